// Pieces of the start-up that run inside the process: the message filter,
// the telemetry switch's order and the work queued for after the window's
// first paint.

#include "AppTestSupport.h"

#include "document/json/EmbeddedPresetSchema.h"
#include "localapi/TolvaneLocalApiServer.h"
#include "online/EditorTelemetry.h"

#include <QFontDatabase>
#include <QTest>

#include <tolvane_version.h>

#include <gtest/gtest.h>

namespace {

QStringList g_seen;

// Each message is stored as its numeric Qt type, a colon and its text, so a qDebug line begins
// with "0:" and a qWarning line with "1:". The checks can thus tell the same words apart by
// severity.
void capture(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    g_seen << QStringLiteral("%1:%2").arg(int(type)).arg(text);
}

} // namespace

TEST(EditorStartupTest, MessageFilterDropsOnlyTheTwoCollationWarnings)
{
    // The capturing handler goes in first because the editor's handler passes the messages it
    // keeps to the one it finds installed. In the reverse order, capture would replace the filter
    // and see all four messages.
    const QtMessageHandler before = qInstallMessageHandler(capture);
    installEditorMessageHandler();
    g_seen.clear();
    qWarning("Numeric mode unsupported in the posix collation implementation");
    qWarning("Case insensitive sorting unsupported in the posix collation implementation");
    // Near misses that must get through: the first has a dropped text but debug severity, the
    // second is a warning with one character more. A filter matching on text alone, or on the
    // start of the text, would lose one of them.
    qDebug("Numeric mode unsupported in the posix collation implementation");
    qWarning("Numeric mode unsupported in the posix collation implementation!");
    qInstallMessageHandler(before);
    EXPECT_EQ(
        g_seen,
        (QStringList{
            QStringLiteral("0:Numeric mode unsupported in the posix collation implementation"),
            QStringLiteral("1:Numeric mode unsupported in the posix collation implementation!")}));
}

TEST(EditorStartupTest, UntickingTelemetryRecordsFirstThenStopsTheCollectorThenTelemetry)
{
    clearEditorSettings();
    EditorUnderTest editor;
    tolvane_editor& window = *editor.window;
    window.telemetrySwitch().init(true);
    window.localApiServer()->setTelemetryEnabled(true);
    // Ticked before the observer is set, so this change is not noted, and the untick below is a
    // real change of state.
    window.ui().actionSendAnonymousTelemetry->setChecked(true);

    QStringList order;
    // Both states are read while the event is being recorded, so the text shows what was still on
    // at that moment. Had either been stopped first, its figure would be 0.
    EditorTelemetry::setObserver([&](const EditorEvent& event) {
        if (event.getName() == QLatin1String("setting_change"))
            order << QStringLiteral("event collector=%1 telemetry=%2")
                         .arg(window.localApiServer()->isTelemetryEnabled())
                         .arg(window.telemetry().isEnabled());
    });
    window.ui().actionSendAnonymousTelemetry->setChecked(false);
    // QAction signals only a change of state, so the repeated untick must add no second event.
    window.ui().actionSendAnonymousTelemetry->setChecked(false);
    // The observer holds references to locals of this test and must be gone before they are.
    EditorTelemetry::setObserver(nullptr);

    EXPECT_EQ(order, QStringList{QStringLiteral("event collector=1 telemetry=1")});
    EXPECT_FALSE(window.localApiServer()->isTelemetryEnabled());
    EXPECT_FALSE(window.telemetry().isEnabled());
    EXPECT_EQ(EditorApp::getSettings()->value(QStringLiteral("sendAnonymousTelemetry")).toBool(),
              false);
    // Opting out clears the consent but leaves an identifier stored under "guid".
    EXPECT_FALSE(EditorApp::getSettings()->value(QStringLiteral("guid")).toString().isEmpty());
}

TEST(EditorStartupTest, TheApplicationFontShipsInTheResources)
{
    initEditorResources();
    const int id = QFontDatabase::addApplicationFont(
        QStringLiteral(":/tolvane_editor/Resources/CircularXXTT-Book.ttf"));
    // addApplicationFont answers -1 when it cannot load the file; the lines below need a valid id.
    ASSERT_NE(id, -1);
    EXPECT_FALSE(QFontDatabase::applicationFontFamilies(id).isEmpty());
    QFontDatabase::removeApplicationFont(id);
}

namespace {

// Counts the paints a widget receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        // An event filter runs before the widget handles the event, so a paint is counted as it
        // arrives; returning false lets the widget still paint.
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

} // namespace

TEST(EditorStartupTest, WorkAfterTheFirstPaintRunsOnceAfterItOrAfterTheFallback)
{
    enum class Window { Shown, NeverShown, GoneBeforePainting };
    const struct
    {
        const char* name;
        Window window;
        int expectedRuns;
    } cases[] = {
        {"shown", Window::Shown, 1},
        {"never shown", Window::NeverShown, 1},
        {"gone before painting", Window::GoneBeforePainting, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = std::make_unique<QWidget>();
        window->resize(200, 100);
        PaintCounter counter(*window);
        int runs = 0;
        // Tells work that never ran (-1) from work that ran before any paint (0).
        int paintsAtRun = -1;
        // With 60000 ms the fallback cannot fire within the test, so in the shown case only a
        // paint can start the work. With 50 ms it falls due inside the waits of the other two
        // cases.
        runAfterFirstPaint(
            *window,
            [&] {
                ++runs;
                paintsAtRun = counter.paints;
            },
            c.window == Window::Shown ? 60000 : 50);
        if (c.window == Window::Shown) {
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
            QTRY_COMPARE(runs, 1);
            EXPECT_GE(paintsAtRun, 1);
            // Forces another paint at once; work still tied to painting would run a second time
            // and make runs 2.
            window->repaint();
        } else if (c.window == Window::NeverShown) {
            QTRY_COMPARE(runs, 1);
            // No paint was counted, so the fallback's time must have started the work.
            EXPECT_EQ(paintsAtRun, 0);
        } else {
            // The window goes before the 50 ms are up. The 100 ms wait below outlasts them, so a
            // fallback that ignored the deletion would show up as one run.
            window.reset();
        }
        // Later paints and the fallback's time run nothing more.
        QTest::qWait(100);
        EXPECT_EQ(runs, c.expectedRuns);
    }
}

namespace {

// Notes each dialog run and how often the main window had painted then.
class RecordingDialogs : public QuietDialogs
{
public:
    explicit RecordingDialogs(const PaintCounter& counter) : m_counter(counter) {}
    int exec(QDialog& dialog) override
    {
        // The paint count is reduced to "some" or "no" because the exact number depends on the
        // platform.
        runs << QStringLiteral("%1 after %2 paints")
                    .arg(dialog.objectName())
                    .arg(m_counter.paints > 0 ? QStringLiteral("some") : QStringLiteral("no"));
        // Answers without opening the dialog, so no nested event loop holds up the test.
        return QDialog::Rejected;
    }
    QStringList runs;

private:
    const PaintCounter& m_counter;
};

} // namespace

TEST(EditorStartupTest, AFirstRunShowsTheWhatsNewDialogAfterTheWindowsFirstPaint)
{
    // Without a stored editor version the start-up counts as a first run, which is what brings up
    // the dialog.
    clearEditorSettings();
    EditorUnderTest editor;
    tolvane_editor& window = *editor.window;
    PaintCounter counter(window);
    auto dialogs = std::make_unique<RecordingDialogs>(counter);
    // Ownership moves to the window on the next line; this reference keeps the recorded runs
    // readable while the window holds the object.
    RecordingDialogs& recorded = *dialogs;
    window.setDialogs(std::move(dialogs));

    // The window paints late, as on an X server that answers slowly.
    window.setUpdatesEnabled(false);
    // As start-up leaves it: the preset schema waits for the paint too.
    setEmbeddedPresetSchemaPrewarmDeferred(true);
    showEditorWindow(*static_cast<EditorApp*>(qApp), window);
    // Gives the event loop time to run work that wrongly does not wait for the paint.
    QTest::qWait(50);
    EXPECT_EQ(counter.paints, 0);
    EXPECT_TRUE(recorded.runs.isEmpty());
    EXPECT_TRUE(embeddedPresetSchemaPrewarmDeferred());
    // Allowing updates again schedules the held-back paint, and that releases both the dialog and
    // the schema work.
    window.setUpdatesEnabled(true);
    QTRY_COMPARE(recorded.runs, QStringList{QStringLiteral("WhatsNewDialog after some paints")});
    EXPECT_FALSE(embeddedPresetSchemaPrewarmDeferred());
    // Seen once: the version it was shown for is stored.
    EXPECT_EQ(EditorApp::getSettings()->value(QStringLiteral("version3/editorVersion")).toString(),
              QStringLiteral(TOLVANE_VERSION));
    window.hide();
}
