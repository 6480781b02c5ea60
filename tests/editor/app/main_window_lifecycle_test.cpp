// The main window's closing and its probe batch queue.

#include "AppTestSupport.h"

#include "monitor/EventMonitor.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/editors/PipeIconCache.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// A window whose unsaved-changes prompt answers as the test says.
class PromptingEditor : public tolvane_editor
{
public:
    // What the prompt returns: false stands for a user who cancels, which keeps the window open.
    bool answer = true;
    // The scenarios asked for, in call order. An empty list proves that the prompt was never
    // reached.
    QList<int> asked;
    // Replaces the prompt, so closing does not block on a dialog that nobody answers.
    bool handleStoreScenario(StoreScenario scenario) override
    {
        asked << int(scenario);
        return answer;
    }
};

// Sets up the resources, the test mode and the locator before the window is built, so that its
// constructor already finds them.
struct PromptingEditorUnderTest
{
    PromptingEditorUnderTest()
    {
        initEditorResources();
        qApp->setProperty("editorUiTestMode", true);
        tolvane_editor::setConfigUtilityLocator([] { return QString(); });
        window = std::make_unique<PromptingEditor>();
        // The cast is not checked at run time: the test program's application object has to be an
        // EditorApp.
        static_cast<EditorApp*>(qApp)->setEditorWnd(window.get());
    }
    ~PromptingEditorUnderTest()
    {
        // The application lets go of the window before it is destroyed, so nothing can reach it
        // through the application meanwhile.
        static_cast<EditorApp*>(qApp)->setEditorWnd(nullptr);
        window.reset();
        tolvane_editor::setConfigUtilityLocator(nullptr);
    }
    std::unique_ptr<PromptingEditor> window;
};

ProbeDecoder::event_t incoming(uint32_t ticks)
{
    ProbeDecoder::event_t event;
    event.ticks = ticks;
    event.direction = ProbeDecoder::Incoming;
    return event;
}

// First and last sequence are both inclusive: two events are 1 to 2, a single one has the same
// number twice.
ProbeBatchMetadata batch(uint8_t slot, uint64_t first, uint64_t last)
{
    ProbeBatchMetadata metadata;
    metadata.slot = slot;
    metadata.firstSequence = first;
    metadata.lastSequence = last;
    metadata.pipeId = 1;
    return metadata;
}

} // namespace

TEST(MainWindowLifecycleTest, CloseWritesTheWindowSettingsThenAsksTheStorePrompt)
{
    // The last row answers yes as well, so its empty list, not the answer, shows that skipping
    // bypasses the prompt.
    const struct
    {
        const char* name;
        bool answer;
        bool skipStore;
        bool closes;
        QList<int> asked;
    } cases[] = {
        {"cancelled keeps the window", false, false, false, {1}},
        {"answered yes closes", true, false, true, {1}},
        {"after the editor-update choice no prompt", false, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearEditorSettings();
        PromptingEditorUnderTest editor;
        editor.window->answer = c.answer;
        editor.window->setSkipStoreOnClose(c.skipStore);
        editor.window->show();
        EXPECT_EQ(editor.window->close(), c.closes);
        EXPECT_EQ(editor.window->isVisible(), !c.closes);
        EXPECT_EQ(editor.window->asked, c.asked);
        // Also holds for the cancelled row, so the settings do not wait for a yes.
        EXPECT_TRUE(EditorApp::getSettings()->contains(QStringLiteral("initialRunComplete")));
    }
}

TEST(MainWindowLifecycleTest, ProbeBatchesOfOneTurnAreStoredTogetherAndHigherSlotsIgnored)
{
    clearEditorSettings();
    EditorUnderTest editor;
    tolvane_editor& window = *editor.window;

    // Slot 0 gets three events in two batches, slot 2 gets one, and slot 4 lies past the last
    // slot, which is 3.
    window.onProbedEventsWithMetadata(batch(0, 1, 2), {incoming(10), incoming(20)});
    window.onProbedEventsWithMetadata(batch(0, 3, 3), {incoming(30)});
    window.onProbedEventsWithMetadata(batch(2, 1, 1), {incoming(40)});
    window.onProbedEventsWithMetadata(batch(4, 1, 1), {incoming(50)});
    // Counts batches, not events.
    EXPECT_EQ(window.probeEventFeed().pendingProbeBatchCount(0), 2u);
    EXPECT_EQ(window.probeEventFeed().pendingProbeBatchCount(2), 1u);
    EXPECT_EQ(window.probeEventFeed().pendingProbeBatchCount(4), 0u);
    // Nothing is stored yet: the queue is emptied only when the event loop runs.
    EXPECT_EQ(window.probeEventFeed().probeStore(0).size(), 0u);

    QCoreApplication::processEvents();

    for (unsigned slot = 0; slot < 4; ++slot)
        EXPECT_EQ(window.probeEventFeed().pendingProbeBatchCount(slot), 0u) << "slot " << slot;
    EXPECT_EQ(window.probeEventFeed().probeStore(0).committedSize(), 3u);
    // The third entry came with the second batch, and its order id follows on from the two events
    // of the first.
    EXPECT_EQ(window.probeEventFeed().probeStore(0).groupAt(2)->metadata.firstOrderId, 3u);
    EXPECT_EQ(window.probeEventFeed().probeStore(2).committedSize(), 1u);
    // Both sizes are unsigned, so the sum is 0 only if each of them is.
    EXPECT_EQ(window.probeEventFeed().probeStore(1).size()
                  + window.probeEventFeed().probeStore(3).size(),
              0u);
    // Only slot 0 feeds the monitor's rows.
    EXPECT_EQ(window.probeEventFeed().eventModel().rowCount(), 3);
}

TEST(MainWindowLifecycleTest, HidingTheMonitorDropsSlotZeroOnly)
{
    clearEditorSettings();
    EditorUnderTest editor;
    tolvane_editor& window = *editor.window;
    // This batch is stored and the next one for slot 0 stays pending, so hiding has to drop both
    // kinds.
    window.onProbedEventsWithMetadata(batch(0, 1, 1), {incoming(10)});
    QCoreApplication::processEvents();
    window.onProbedEventsWithMetadata(batch(0, 2, 2), {incoming(20)});
    window.onProbedEventsWithMetadata(batch(1, 1, 1), {incoming(30)});

    // Sent by hand, because the window is never shown here and would not report a change itself.
    emit window.ui().eventMonitor->visibilityChanged(false);

    EXPECT_EQ(window.probeEventFeed().pendingProbeBatchCount(0), 0u);
    EXPECT_EQ(window.probeEventFeed().pendingProbeBatchCount(1), 1u);
    EXPECT_EQ(window.probeEventFeed().probeStore(0).size(), 0u);
    EXPECT_EQ(window.probeEventFeed().eventModel().rowCount(), 0);
    // Runs the turn that was pending at the time of hiding: slot 1 is stored as usual, and nothing
    // of slot 0 comes back.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.probeEventFeed().probeStore(1).committedSize(), 1u);
    EXPECT_EQ(window.probeEventFeed().eventModel().rowCount(), 0);
}

// The process-wide icon cache names pipes through the newest window; a window
// that goes while another stays must not be asked any more (the tests that
// open a second window beside their fixture's do just that).
TEST(MainWindowLifecycleTest, AWindowGoneNoLongerNamesThePipeIcons)
{
    clearEditorSettings();
    const midilib::pipe_t pipe = midilib::MidiPipeFactory::createInput(0);
    // The expected text comes from the base provider, which has no window behind it.
    const QString builtin = BasePipeNameProvider().getPipeText(pipe, false);
    EditorUnderTest first;
    {
        // The inner scope destroys the newer window while the first one is still alive.
        EditorUnderTest second;
        EXPECT_EQ(PipeIconCache::instance()->getTextForPipe(pipe, false, nullptr), builtin);
    }
    EXPECT_EQ(PipeIconCache::instance()->getTextForPipe(pipe, false, nullptr), builtin);
    EXPECT_FALSE(PipeIconCache::instance()->getIconForPipe(pipe, false, nullptr).isNull());
}
