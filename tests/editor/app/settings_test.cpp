// The window's settings: the first-run layout, restore after close, and a
// damaged settings file.

#include "AppTestSupport.h"

#include "online/EditorTelemetry.h"

#include <QDockWidget>
#include <QFontMetrics>
#include <QTreeView>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

// Checks what a window takes from the stored settings when it is built and what it writes back on
// a change or on closing. Each test starts from cleared settings, stores its own values if it
// needs them, and only then builds the editor, because the window reads them during construction.
// A restart is played by letting one editor go out of scope and building another over the same
// store. That store outlives each window, so some tests put switches back at their end.
TEST(EditorSettingsTest, FirstRunCoversNinetyByEightyPercentCentred)
{
    clearEditorSettings();
    EditorUnderTest editor;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The float factors are kept because they decide the rounding: 0.9f is slightly below 0.9, so
    // a width of 800 gives 719.99998 and is cut to 719, not 720. 0.8f is slightly above 0.8, so a
    // height of 600 gives 480.
    const QSize expected(int(double(0.9f) * available.width()),
                         int(double(0.8f) * available.height()));
    EXPECT_EQ(editor.window->size(), expected);
    EXPECT_EQ(editor.window->geometry().center(), available.center());
    // Building the window does not mark the first run as done; closing it does.
    EXPECT_FALSE(EditorApp::getSettings()->contains(QStringLiteral("initialRunComplete")));
    editor.window->close();
    EXPECT_TRUE(EditorApp::getSettings()->value(QStringLiteral("initialRunComplete")).toBool());
}

TEST(EditorSettingsTest, RestoresZoomNoteStyleTooltipsAndSizeAfterClose)
{
    clearEditorSettings();
    {
        // The inner scope destroys this window before the second one is built, so the values can
        // reach the second only through what was stored.
        EditorUnderTest editor;
        editor.window->show();
        editor.window->resize(700, 500);
        editor.window->zoom(150);
        editor.window->setNoteValueDisplay(3);
        // This flips the switch rather than setting it; tooltips are on after cleared settings, so
        // they are off from here.
        editor.window->toggleShowTooltips();
        editor.window->close();
    }
    {
        EditorUnderTest editor;
        EXPECT_EQ(editor.window->zoomPercent(), 150u);
        EXPECT_TRUE(editor.window->ui().action150->isChecked());
        EXPECT_TRUE(editor.window->ui().actionMiddleC_C3->isChecked());
        EXPECT_FALSE(EditorApp::shouldShowPipeTooltips());
        EXPECT_FALSE(editor.window->ui().actionShowTooltips->isChecked());
        EXPECT_EQ(editor.window->size(), QSize(700, 500));
        // Zoom and tooltips go back to their defaults, 100 and on. The tooltip switch is read
        // through EditorApp and not through the window, so it matters to more than this editor.
        editor.window->zoom(100);
        editor.window->toggleShowTooltips();
        editor.window->setNoteValueDisplay(2);
    }
}

TEST(EditorSettingsTest, GarbageValuesFallBackToDefaultsAndKeepTheRest)
{
    clearEditorSettings();
    {
        auto settings = EditorApp::getSettings();
        // With the first run marked as done, the window takes the path that restores stored
        // values, which is where the bad ones are met.
        settings->setValue(QStringLiteral("initialRunComplete"), true);
        settings->setValue(QStringLiteral("mainwindow/geometry"), QStringLiteral("not a geometry"));
        settings->setValue(QStringLiteral("mainwindow/savestate"), 42);
        settings->setValue(QStringLiteral("mainwindow/zoom"), QStringLiteral("huge"));
        settings->setValue(QStringLiteral("mainwindow/note_style"), QStringLiteral("C9"));
        settings->setValue(QStringLiteral("mainwindow/showTooltips"), QStringLiteral("perhaps"));
        settings->setValue(QStringLiteral("mainwindow/size"), QStringLiteral("x"));
        settings->setValue(QStringLiteral("propertieswindow/nameWidth"), QStringLiteral("wide"));
        settings->setValue(QStringLiteral("sendAnonymousTelemetry"), QStringLiteral("maybe"));
        settings->setValue(QStringLiteral("aiToolsEnabled"), QStringLiteral("sometimes"));
        settings->setValue(QStringLiteral("version/automaticUpdateCheck"), QStringLiteral("?"));
        settings->setValue(QStringLiteral("version3/lastMessageVersion"), QStringLiteral("seven"));
        // A key the window has no use for; it shows at the end that bad neighbours do not make the
        // window empty the store.
        settings->setValue(QStringLiteral("unrelated/key"), QStringLiteral("kept"));
        settings->sync();
    }
    EditorUnderTest editor;
    EXPECT_EQ(editor.window->zoomPercent(), 100u);
    EXPECT_TRUE(editor.window->ui().actionMiddleC_C4->isChecked());
    EXPECT_TRUE(EditorApp::shouldShowPipeTooltips());
    EXPECT_TRUE(editor.window->ui().actionSendAnonymousTelemetry->isChecked());
    EXPECT_TRUE(editor.window->aiTools().enabled());
    EXPECT_TRUE(editor.window->ui().actionAutomaticUpdateCheck->isChecked());
    // Closing writes the window's own settings, so the unrelated key is checked after that write
    // and not only after loading.
    editor.window->close();
    EXPECT_EQ(EditorApp::getSettings()->value(QStringLiteral("unrelated/key")).toString(),
              QStringLiteral("kept"));
}

// Loading the stored switch is no change by the user: nothing is recorded or
// written until the user flips it.
TEST(EditorSettingsTest, LoadingTheTelemetrySwitchRecordsAndWritesNothing)
{
    const QString key = QStringLiteral("sendAnonymousTelemetry");
    const struct
    {
        const char* name;
        QVariant stored; // invalid: absent
        bool loaded;
    } cases[] = {
        {"absent", QVariant(), true},
        {"stored true", QVariant(true), true},
        {"stored false", QVariant(false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearEditorSettings();
        // The absent case must leave the key out altogether, since the check after loading
        // compares whether the key exists.
        if (c.stored.isValid()) {
            EditorApp::getSettings()->setValue(key, c.stored);
            EditorApp::getSettings()->sync();
        }
        QStringList changes;
        // Installed before the window is built, so a change recorded during loading would be
        // caught. Only setting_change events are kept, each with its "t" value.
        EditorTelemetry::setObserver([&](const EditorEvent& event) {
            if (event.getName() == QLatin1String("setting_change"))
                changes << QStringLiteral("t=%1").arg(event["t"].toBool());
        });
        EditorUnderTest editor;
        tolvane_editor& window = *editor.window;
        EXPECT_TRUE(changes.isEmpty()) << changes.join(", ").toStdString();
        EXPECT_EQ(window.ui().actionSendAnonymousTelemetry->isChecked(), c.loaded);
        // Loading a default must not store it: in the absent case the switch shows true and the
        // key is still missing.
        EXPECT_EQ(EditorApp::getSettings()->contains(key), c.stored.isValid());

        // The user's change is recorded and written.
        window.telemetrySwitch().init(c.loaded);
        // Triggering the action flips it as a user's click would. From absent or true the stored
        // value becomes false, and from false it becomes true.
        window.ui().actionSendAnonymousTelemetry->trigger();
        // The observer writes to a list that lives only for this pass, so it is removed before the
        // list goes away.
        EditorTelemetry::setObserver(nullptr);
        // One flip gives exactly one event, with none left over from loading.
        EXPECT_EQ(changes.size(), 1);
        EXPECT_EQ(EditorApp::getSettings()->value(key).toBool(), !c.loaded);
    }
}

TEST(EditorSettingsTest, FirstRunTicksShowTooltipsAsTooltipsAreOn)
{
    clearEditorSettings();
    EditorUnderTest editor;
    EXPECT_TRUE(EditorApp::shouldShowPipeTooltips());
    EXPECT_TRUE(editor.window->ui().actionShowTooltips->isChecked());
    // One press switches both off together.
    editor.window->ui().actionShowTooltips->trigger();
    EXPECT_FALSE(EditorApp::shouldShowPipeTooltips());
    EXPECT_FALSE(editor.window->ui().actionShowTooltips->isChecked());
    // The second press switches tooltips on again for whatever runs after this test.
    editor.window->ui().actionShowTooltips->trigger();
}

// The rule looks at the stored widths: the header widens a narrower column to
// its minimum section size, so the widths read back never show them.
TEST(EditorSettingsTest, StoredColumnWidthsBelowFourResetTheColumnLayout)
{
    // One width that is too small resets both columns: with 100 and 3 the name width is usable,
    // yet it goes back to the default along with the value width. With 120 and 250 both are taken
    // as stored.
    const struct
    {
        const char* name;
        int nameWidth;
        int valueWidth;
        bool reset;
    } cases[] = {
        {"name 2", 2, 100, true},      {"value 3", 100, 3, true},      {"both 0", 0, 0, true},
        {"both 100", 100, 100, false}, {"value 250", 120, 250, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearEditorSettings();
        auto settings = EditorApp::getSettings();
        // Marks the first run as done, so that the stored widths are considered instead of the
        // first-run layout.
        settings->setValue(QStringLiteral("initialRunComplete"), true);
        settings->setValue(QStringLiteral("propertieswindow/nameWidth"), c.nameWidth);
        settings->setValue(QStringLiteral("propertieswindow/valueWidth"), c.valueWidth);
        settings->sync();
        EditorUnderTest editor;
        const QTreeView* properties = editor.window->ui().properties;
        const QFontMetrics metrics(properties->font());
        // The default widths follow the font, so they are measured with the view's own font
        // instead of being written as pixel numbers.
        const int resetName =
            metrics.horizontalAdvance(QStringLiteral("Manual Retrigger") + QString(8, ' '));
        const int resetValue =
            metrics.horizontalAdvance(QStringLiteral("AAAAAAAAAAAA") + QString(3, ' '));
        if (c.reset) {
            EXPECT_EQ(properties->columnWidth(0), resetName);
            EXPECT_EQ(properties->columnWidth(1), resetValue);
        } else {
            EXPECT_EQ(properties->columnWidth(0), c.nameWidth);
            EXPECT_EQ(properties->columnWidth(1), c.valueWidth);
        }
    }
}

// The menu's automatic-check entry loads the stored switch and writes the
// user's change at once; the next window starts with it.
TEST(EditorSettingsTest, TheAutomaticCheckEntryFollowsTheStoredSwitchAndWritesItsChange)
{
    const QString key = QStringLiteral("version/automaticUpdateCheck");
    clearEditorSettings();
    // Stored as off, the opposite of the default, so an unticked entry proves that the value was
    // read.
    EditorApp::getSettings()->setValue(key, false);
    {
        EditorUnderTest editor;
        QAction* entry = editor.window->ui().actionAutomaticUpdateCheck;
        EXPECT_FALSE(entry->isChecked());
        EXPECT_FALSE(editor.window->updates().isAutomaticCheckOn());
        entry->trigger();
        EXPECT_TRUE(editor.window->updates().isAutomaticCheckOn());
        // Read while the window is still open, which shows that the change is written at once and
        // does not wait for the close.
        EXPECT_TRUE(EditorApp::getSettings()->value(key).toBool());
    }
    EditorUnderTest next;
    EXPECT_TRUE(next.window->ui().actionAutomaticUpdateCheck->isChecked());
    // Removes the stored switch so that it does not carry over into a later test.
    clearEditorSettings();
}
