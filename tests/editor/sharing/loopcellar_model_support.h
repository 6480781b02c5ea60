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
    // answer 500 once, pages in tricklePages trickle once (tricklingReply).
    void servePresets(int total, std::set<int> failPages = {}, std::set<int> tricklePages = {});
    // The detail record of preset `id` with one file served under /files/.
    void serveDetail(int id, const QByteArray& file);
    bool waitForState(LoopcellarModel& model, LoopcellarModel::State state);
    // Sets the deadlines of pages, artwork and files (their minimum) short.
    static void setDeadlines(std::chrono::milliseconds deadline);

    std::atomic<int> m_pagesServed{0};
};

// The reply sent one byte at a time, so slowly that the whole takes about
// 20 s; no read waits long.
tvtest::FakeResponse tricklingReply(tvtest::FakeResponse reply);

} // namespace lctest
