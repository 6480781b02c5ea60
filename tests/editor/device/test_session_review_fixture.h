#pragma once
// A live session connected to the fake hub itself (no patch between them):
// a driven clock and the direct link, so time-outs pass at once, and a count
// of the error signals.
#include "device/session/Synchronization.h"

#include "tests/support/device/fake_clock.h"
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace reviewtest {

class HubSession : public ::testing::Test
{
public:
    explicit HubSession(const FakeHub::Profile &p = FakeHub::Profile::firmwareVersion(1, 17, 0)) : clock(1), api(clock), hub("TV-0000001", p)
    {
        hub.attach(api);
        api.refresh();
        sync = std::make_unique<TolvaneSync>(clock, SessionLink::DIRECT);
        QObject::connect(sync.get(), &TolvaneSync::errorOccured, &context,
                         [this](int code, bool, int) { errors.push_back(code); });
    }
    TolvaneSync::ConnectResult connect()
    {
        version_info_t hw, fw;
        HubComMode mode = HCM_APPLICATION;
        return sync->connect(hw, fw, mode, TolvaneSync::PURPOSE_NORMAL, hub.port(), hub.port());
    }
    // Requests of one command code the hub took since `from`.
    int requestsOf(uint8_t command, size_t from) const
    {
        int n = 0;
        for (size_t i = from; i < hub.requests().size(); ++i)
            n += hub.requests()[i][0] == command;
        return n;
    }

    FakeClock clock;
    FakeCommAPI api;
    FakeHub hub;
    std::unique_ptr<TolvaneSync> sync;
    QObject context;
    std::vector<int> errors;
};

} // namespace reviewtest
