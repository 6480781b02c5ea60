// MIDI learn when the session ends from outside while it polls.
#include "hub_session.h"

#include <QTimer>

using namespace sessiontest;

namespace {

class LearnEndedFromOutside : public SessionTest
{
public:
    void SetUp() override
    {
        api.refresh();
        ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    }
};

} // namespace

// The window disconnects (the hub was unplugged) during the local event loop
// between two polls: the learning ends at once with false instead of polling
// a closed session until the user cancels.
TEST_F(LearnEndedFromOutside, DisconnectEndsTheLearning)
{
    bool rescued = false;
    QTimer::singleShot(0, sync.get(), [this] { sync->disconnect(); });
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, sync.get(), [&] {
        rescued = true;
        sync->cancel();
    });
    rescue.start(500);
    midilib::midi_event_t e;
    EXPECT_FALSE(sync->sniffMidiEvent(e));
    EXPECT_FALSE(rescued) << "the learning went on polling a disconnected session";
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_FALSE(sync->isMonitorActive());
    EXPECT_TRUE(errors.empty());
}
