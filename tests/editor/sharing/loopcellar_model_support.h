#pragma once
// A fake sharing service serving paged presets, artwork and files to the
// shared-preset model, and ways to wait on the model without sleeping.
#include "loopcellar_fixture.h"
#include "sharing/LoopcellarModel.h"

#include <QByteArray>
#include <QImage>

#include <atomic>
#include <functional>
#include <set>

namespace lctest {

// PNG bytes of an image w x h whose red channel follows the column.
QByteArray pngBytes(int w, int h);
// Spins the event loop until `done` holds or 10 s pass (a watchdog, not a delay).
bool waitFor(const std::function<bool()>& done);

class LoopcellarModelTest : public LoopcellarServiceTest
{
public:
    void SetUp() override;
    // `total` presets with ids from 1, five per page; pages in failPages
    // answer 500 once.
    void servePresets(int total, std::set<int> failPages = {});
    // The detail record of preset `id` with one file served under /files/.
    void serveDetail(int id, const QByteArray& file);
    bool waitForState(LoopcellarModel& model, LoopcellarModel::State state);

    std::atomic<int> m_pagesServed{0};
};

} // namespace lctest
