// MIDI learn from the fake hub behind the busy dialog.
#include "dialogs/MidiLearn.h"
#include "foundation/ProgressDialogs.h"

#include "../device/hub_session.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace sessiontest;

namespace {

// SetUp connects the hub session and installs an observer that records how the busy dialog looks
// when it is handed over, since learnFrom returns only once the learn has ended. A test uses
// onShown to schedule what happens during that wait.
class LearnFlow : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_EQ(session.connect(), TolvaneSync::CONNECT_OK);
        // The observer is kept outside the fixture and captures this, so TearDown has to clear it;
        // otherwise a later learnFrom would call into a destroyed fixture.
        MidiLearn::setDialogObserver([this](SizedProgressDialog& busy) {
            shownVisible = busy.isVisible();
            label = busy.labelText();
            dialog = &busy;
            if (onShown)
                onShown(busy);
        });
    }
    void TearDown() override { MidiLearn::setDialogObserver(nullptr); }

    static int visibleBusyDialogs()
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<QProgressDialog*>(w) && w->isVisible();
        return n;
    }

    QWidget parent;
    HubSession session;
    std::function<void(SizedProgressDialog&)> onShown;
    bool shownVisible = false;
    QString label;
    SizedProgressDialog* dialog = nullptr;
};

} // namespace

TEST_F(LearnFlow, NoteOnFromPortTwoChannelTen)
{
    // 0x99 is a note-on with channel nibble 9, the tenth channel counted from one; 60 is the note
    // and 100 the velocity.
    const uint32_t noteOn = midilib::midi_make_event(1, 9, 0x99, 60, 100).toUint();
    onShown = [&](SizedProgressDialog&) {
        // A zero timer fires from the event loop, so the value reaches the hub after the observer
        // has returned.
        QTimer::singleShot(0, [&] { session.hub.setValue(32, noteOn); });
    };
    midilib::midi_event_t event;
    ASSERT_TRUE(MidiLearn::learnFrom(*session.sync, &parent, event));
    EXPECT_EQ(event.toUint(), noteOn);
    EXPECT_EQ(event.data(0), 0x99);
    EXPECT_EQ(event.data(1), 60);
    EXPECT_TRUE(shownVisible);
    EXPECT_EQ(label,
              QStringLiteral("Mapping... Send a Note or CC message to any Tolvane input port."));
    EXPECT_EQ(visibleBusyDialogs(), 0);
    EXPECT_TRUE(session.errors.empty());
}

TEST_F(LearnFlow, CancelEndsTheWaitAndClosesTheDialog)
{
    onShown = [&](SizedProgressDialog& busy) {
        // With the dialog as context, the callback is dropped if the dialog is destroyed first. A
        // failed ASSERT_NE leaves just this lambda, not the test.
        QTimer::singleShot(10, &busy, [&busy] {
            QPushButton* cancel = busy.findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            cancel->click();
        });
    };
    midilib::midi_event_t event;
    EXPECT_FALSE(MidiLearn::learnFrom(*session.sync, &parent, event));
    EXPECT_EQ(visibleBusyDialogs(), 0);
    EXPECT_TRUE(session.errors.empty());
    EXPECT_TRUE(session.sync->isFwConnected()) << "the session goes on";
}

TEST_F(LearnFlow, HubThatStopsAnsweringGivesOneErrorAndClosesTheDialog)
{
    onShown = [&](SizedProgressDialog&) {
        // The fault starts after the dialog is up, so connecting in SetUp is unaffected.
        QTimer::singleShot(0, [&] { session.hub.addFault({FakeHub::Fault::Drop, -1, -1}); });
    };
    midilib::midi_event_t event;
    EXPECT_FALSE(MidiLearn::learnFrom(*session.sync, &parent, event));
    EXPECT_EQ(visibleBusyDialogs(), 0);
    // learnFrom returns false here as it does for a cancel; the error and the lost connection tell
    // the two apart.
    EXPECT_EQ(session.errors.size(), 1u);
    EXPECT_EQ(session.sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
}
