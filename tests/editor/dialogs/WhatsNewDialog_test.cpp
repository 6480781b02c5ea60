// The news dialog offscreen: the changelog's Markdown from the entries, the
// section filter of the two check boxes, the update notice, the message
// viewer, what every close records, and a screenshot.

#include "dialogs/WhatsNewDialog.h"

#include "foundation/EditorApp.h"
#include "foundation/LCDescriptionBrowser.h"
#include "online/EditorTelemetry.h"

#include <tolvane_version.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A malformed document fails the test and prints its text, yet the helper still returns: it uses
// EXPECT because ASSERT can't be used in a function that returns a value.
NewsDocument parse(const std::string& json)
{
    NewsDocument document;
    document.Parse(json.c_str());
    EXPECT_FALSE(document.HasParseError()) << json;
    return document;
}

// The discussion argument is raw JSON and brings its own quotes, which separates two cases: an
// empty string leaves the key out, while a pair of quotes writes an empty link. Nothing is
// escaped, so a quote or backslash in the text would break the document.
std::string message(const std::string& text, const std::string& tags,
                    const std::string& discussion = "\"https://forum/t\"")
{
    std::string out = "{\"text\": \"" + text + "\", ";
    if (!discussion.empty())
        out += "\"discussion_url\": " + discussion + ", ";
    return out + "\"tags\": [" + tags + "]}";
}

// The result is one object; callers join several with a comma to give a message more than one tag.
std::string tag(const std::string& name, const std::string& version)
{
    return "{\"name\": \"" + name + "\", \"version\": \"" + version + "\"}";
}

// Builds a document with a single date. The messages keep their order, which matters where a later
// one replaces an earlier one, and an empty vector gives a date with an empty message list.
std::string news(const std::string& date, const std::vector<std::string>& messages)
{
    std::string list;
    for (const std::string& m : messages)
        list += (list.empty() ? "" : ", ") + m;
    return "{\"entries\": {\"" + date + "\": {\"messages\": [" + list + "]}}}";
}

// Compares against the version the tests were built with and drops the two newer flags, so a test
// that needs them calls changelogMarkdown itself. An empty firmware stands for no hub.
std::string markdown(const std::string& json, const QString& firmware = QString(),
                     bool builtInNewer = false)
{
    bool editorNewer = false, firmwareNewer = false;
    return WhatsNewDialog::changelogMarkdown(parse(json), QStringLiteral(TOLVANE_VERSION), firmware,
                                             builtInNewer, editorNewer, firmwareNewer);
}

// Collects telemetry events in the order they are sent. The observer captures this object's
// address, so a Recorder must stay where it was built for as long as it is registered.
struct Recorder
{
    Recorder()
    {
        EditorTelemetry::setObserver([this](const EditorEvent& e) { events.push_back(e); });
    }
    // Detaches the observer before the event list is destroyed; otherwise a later event would be
    // pushed into a dead object.
    ~Recorder() { EditorTelemetry::setObserver(nullptr); }
    QStringList names() const
    {
        QStringList out;
        for (const EditorEvent& e : events)
            out << e.getName();
        return out;
    }
    std::vector<EditorEvent> events;
};

// Members are destroyed in reverse order, so the recorder lets go of the observer before the
// telemetry object goes away.
class WhatsNew : public ::testing::Test
{
protected:
    // Removing the group key removes the keys below it too, including the geometry that a closing
    // dialog stores. Without this, one test's window size would carry over into the next.
    void SetUp() override { EditorApp::getSettings()->remove(QStringLiteral("whatsnew")); }
    EditorTelemetry telemetry;
    Recorder recorder;
};

} // namespace

// Compares the whole output, so the order and blank lines count as well. Editor 1.17.1 is above
// the running 1.17.0 and gets Newer; firmware 1.9.0 equals the hub's and gets Current. The date
// opens a shared section because it holds both kinds, and the last end marker closes it.
TEST(WhatsNewChangelog, OneDateWithBothMessagesIsWrittenInFull)
{
    const std::string json =
        news("2024.05.01", {message("Faster", tag("editor", "1.17.1")),
                            message("Quieter", tag("firmware", "1.9.0"), "\"https://forum/f\"")});
    EXPECT_EQ(markdown(json, QStringLiteral("1.9.0")),
              "<div>_BOTH_</div>#2024.05.01\n\n"
              "<div>_EDITOR_</div>### Newer Editor 1.17.1\n\nFaster\n\n"
              "[Discussion](https://forum/t)\n\n<div>_END_</div>\n"
              "<div>_FIRMWARE_</div>\n### Current Firmware 1.9.0\n\nQuieter\n\n"
              "[Discussion](https://forum/f)\n\n<div>_END_</div>\n"
              "<div>_END_</div>");
}

// Looks for fragments instead of the full text, so each row fixes just the rule in its name. For
// example, of firmware messages 1.8.0 and 1.9.0 under one date, the second must appear and neither
// the text nor the version of the first may remain.
TEST(WhatsNewChangelog, EntriesTable)
{
    const std::string running = TOLVANE_VERSION; // 1.17.0
    struct Case
    {
        const char* name;
        std::string json;
        QString firmware;
        // Every string here must occur in the Markdown, and no string in the next list may; an
        // empty list checks nothing.
        std::vector<std::string> contains;
        std::vector<std::string> absent;
    } cases[] = {
        {"untagged messages give no heading",
         news("2024.01.02", {message("x", tag("other", "1"))}),
         "1.0.0",
         {},
         {"2024.01.02", "x"}},
        {"the second of two firmware messages wins",
         news("2024.01.02", {message("first", tag("firmware", "1.8.0")),
                             message("second", tag("firmware", "1.9.0"))}),
         "",
         {"<div>_FIRMWARE_</div>#2024.01.02", "### Firmware 1.9.0\n\nsecond"},
         {"first", "1.8.0"}},
        {"a message of both kinds is one shared section",
         news("2024.01.02",
              {message("both", tag("editor", "1.17.0") + ", " + tag("firmware", "2.0.0"))}),
         "1.9.0",
         {"<div>_BOTH_</div>#2024.01.02",
          "<div>_BOTH_</div>### Current Editor 1.17.0 & Newer Firmware 2.0.0\n\nboth"},
         {"<div>_FIRMWARE_</div>"}},
        {"an older editor entry has no prefix",
         news("2024.01.02", {message("old", tag("editor", "1.16.9"))}),
         "",
         {"### Editor 1.16.9"},
         {"Newer", "Current"}},
        {"without a hub firmware headings have no prefix",
         news("2024.01.02", {message("fw", tag("firmware", "9.0.0"))}),
         "",
         {"### Firmware 9.0.0"},
         {"Newer", "Current"}},
        {"a message without a discussion link gets none",
         news("2024.01.02", {message("plain", tag("editor", "1.17.0"), "")}),
         "",
         {"plain\n\n<div>_END_</div>"},
         {"Discussion"}},
        {"an empty discussion link is kept",
         news("2024.01.02", {message("empty", tag("editor", "1.17.0"), "\"\"")}),
         "",
         {"[Discussion]()"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string md = markdown(c.json, c.firmware);
        for (const std::string& part : c.contains)
            EXPECT_NE(md.find(part), std::string::npos) << part << "\nin\n" << md;
        for (const std::string& part : c.absent)
            EXPECT_EQ(md.find(part), std::string::npos) << part << "\nin\n" << md;
    }
    // A date without messages adds nothing, not even its heading, so the built-in notice is the
    // entire output.
    EXPECT_EQ(markdown(news("2024.01.02", {}), "", true),
              "**Using built-in changelog, up to version " + running + ".**\n\n");
}

TEST(WhatsNewChangelog, TheFlagsFollowTheEntriesNotTheLatestRecord)
{
    bool editorNewer = false, firmwareNewer = false;
    WhatsNewDialog::changelogMarkdown(
        parse(news("2024.01.02", {message("a", tag("editor", "1.17.0")),
                                  message("b", tag("firmware", "1.9.1"))})),
        QStringLiteral("1.17.0"), QStringLiteral("1.9.0"), false, editorNewer, firmwareNewer);
    EXPECT_FALSE(editorNewer);
    EXPECT_TRUE(firmwareNewer);
}

TEST(WhatsNewFilter, SectionsTable)
{
    // A shared date section with one editor and one firmware section nested in it. With only
    // firmware shown, the outer section stays, the editor part goes up to its own end marker, and
    // H and F remain. The newline after a marker is removed with the marker.
    const std::string both = "<div>_BOTH_</div>\nH<div>_EDITOR_</div>\nE<div>_END_</div>\n"
                             "<div>_FIRMWARE_</div>\nF<div>_END_</div>\n<div>_END_</div>\n";
    const std::string editorOnly = "A<div>_EDITOR_</div>\nE<div>_END_</div>\nB";
    // Hiding has to count nested sections. In the row that expects z, the first end marker closes
    // the inner shared section and the second closes the hidden editor section; stopping at the
    // first would let the second leak out as a closing tag.
    struct Case
    {
        const char* name;
        std::string html;
        bool editor, firmware;
        std::string expected;
    } cases[] = {
        {"all shown: markers become tags", both, true, true,
         "<div class=\"editor firmware\">H<div class=\"editor\">E</div><div "
         "class=\"firmware\">F</div></div>"},
        {"a shared date keeps its heading", both, false, true,
         "<div class=\"editor firmware\">H<div class=\"firmware\">F</div></div>"},
        {"firmware hidden", both, true, false,
         "<div class=\"editor firmware\">H<div class=\"editor\">E</div></div>"},
        {"a hidden section goes with its nested ones",
         "<div>_EDITOR_</div>\nx<div>_BOTH_</div>\ny<div>_END_</div>\n<div>_END_</div>\nz", false,
         true, "z"},
        {"text outside sections stays", editorOnly, false, true, "AB"},
        {"a hidden section left open hides the rest", "A<div>_EDITOR_</div>\nnever closed", false,
         true, "A"},
        {"a marker at the very end", "A<div>_FIRMWARE_</div>", true, true,
         "A<div class=\"firmware\">"},
        {"a hidden marker at the very end", "A<div>_FIRMWARE_</div>", true, false, "A"},
        {"no markers", "plain <b>html</b>", false, false, "plain <b>html</b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WhatsNewDialog::filterSections(c.html, c.editor, c.firmware), c.expected);
    }
}

// Each row combines the newer entries, the hub's firmware and the required flag, then checks the
// notice and what its action button returns from exec.
TEST_F(WhatsNew, NoticeTable)
{
    const std::string newerEditor = message("e", tag("editor", "1.18.0"));
    const std::string newerFirmware = message("f", tag("firmware", "2.0.0"));
    const std::string currentEditor = message("e", tag("editor", TOLVANE_VERSION));
    // This record is the same for all rows. The last row still expects no notice although it names
    // editor 1.18.0, because its only message is for the running version.
    latest_version_info_t latest;
    latest.editorVersion = "1.18.0";
    latest.firmwareVersion = "2.0.0";
    struct Case
    {
        const char* name;
        std::vector<std::string> messages;
        QString hubFirmware;
        // Changes the notice only when the hub's firmware is known and older than an entry; the
        // last two rows set it and still get the plain dialog.
        bool required;
        QString title, info, action, ok;
        int result; // of the action button; -1 when hidden
        // Expected off only in the row where a required firmware update is offered.
        bool editorChecked;
    } cases[] = {
        {"editor and firmware newer",
         {newerEditor, newerFirmware},
         "1.9.0",
         false,
         "Editor Update Required First",
         "<b>New Editor version 1.18.0 is available!</b> (Current version is " TOLVANE_VERSION
         "). <b>New Firmware version 2.0.0 is available too!</b> (Current version is 1.9.0)."
         "<br><br>First, update the Editor. After restarting with the new Editor version, you "
         "will be able to update the Firmware.",
         "&Download Latest Editor",
         "&Cancel",
         4,
         true},
        {"editor newer",
         {newerEditor},
         "",
         false,
         "Editor Update Available",
         "<b>New Editor version 1.18.0 is available!</b> (Current version is " TOLVANE_VERSION
         "). Click the download button below to get the new version. The Editor will close.",
         "&Download Latest Editor",
         "&Cancel",
         4,
         true},
        {"firmware newer",
         {currentEditor, newerFirmware},
         "1.9.0",
         false,
         "Firmware Update Available",
         "<b>New Firmware version 2.0.0 is available!</b> (Current version is 1.9.0). Click the "
         "update button below to upgrade. The Tolvane's memory contents will be backed up and "
         "restored automatically.",
         "Up&date Firmware",
         "&Cancel",
         5,
         true},
        {"firmware required",
         {currentEditor, newerFirmware},
         "1.9.0",
         true,
         "Firmware Update Required!",
         "<b>New Firmware version 2.0.0 is available!</b> <b>It is a required update!</b> "
         "(Current version is 1.9.0). Click the update button below to upgrade. The Tolvane's "
         "memory contents will be backed up and restored automatically.",
         "Up&date Firmware",
         "&Cancel",
         5,
         false},
        {"newer firmware but no hub",
         {newerFirmware},
         "",
         true,
         "What's New?",
         "",
         "",
         "OK",
         -1,
         true},
        {"nothing newer, required asked",
         {currentEditor},
         "2.0.0",
         true,
         "What's New?",
         "",
         "",
         "OK",
         -1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row left its own events behind, and the check for exactly one event below
        // would fail on them.
        recorder.events.clear();
        WhatsNewDialog dialog(nullptr, telemetry);
        dialog.populate(parse(news("2024.01.02", c.messages)), latest, false, c.hubFirmware,
                        WHATS_NEW_MENU, c.required);
        const Ui_WhatsNewDialog& ui = dialog.ui();
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(ui.btnOk->text(), c.ok);
        EXPECT_EQ(ui.cbEditor->isChecked(), c.editorChecked);
        // The dialog isn't shown yet, so isVisible would be false for every child; isHidden tells
        // whether the widget itself was hidden.
        EXPECT_EQ(ui.infoLabel->isHidden(), c.result < 0);
        EXPECT_EQ(ui.btnAction->isHidden(), c.result < 0);
        // Populating sends this event by itself, before exec. It must be an ASSERT because the
        // next line reads the first event.
        ASSERT_EQ(recorder.names(), QStringList{QStringLiteral("wn_shown")});
        EXPECT_EQ(recorder.events[0]["fr"], QVariant(c.required)) << "firmware required sent";
        if (c.result < 0)
            continue;
        EXPECT_EQ(ui.infoLabel->text(), c.info);
        EXPECT_EQ(ui.btnAction->text(), c.action);
        int result = -1;
        // exec blocks in its own event loop, so the click is queued first and runs once that loop
        // starts. Clicking after exec would never be reached.
        QTimer::singleShot(0, ui.btnAction, &QPushButton::click);
        result = dialog.exec();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(recorder.names().last(), QStringLiteral("wn_closed"));
    }
}

TEST_F(WhatsNew, BothBoxesOffShowTheBlankPageAndEitherBringsTheChangelogBack)
{
    WhatsNewDialog dialog(nullptr, telemetry);
    dialog.populate(parse(news("2024.01.02", {message("Editor text", tag("editor", "1.16.0")),
                                              message("Firmware text", tag("firmware", "1.0.0"))})),
                    latest_version_info_t(), false, QString(), WHATS_NEW_MENU, false);
    const Ui_WhatsNewDialog& ui = dialog.ui();
    ASSERT_TRUE(dialog.page().contains(QStringLiteral("Editor text")));
    EXPECT_TRUE(dialog.page().startsWith(
        QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" "
                       "href=\"tvi:///style_with_lists\" /></head><body>")));
    EXPECT_TRUE(dialog.page().endsWith(QStringLiteral("</body></html>")));

    // setChecked emits its signal at once, so the page is already rebuilt on the next line without
    // running an event loop.
    ui.cbEditor->setChecked(false);
    EXPECT_FALSE(dialog.page().contains(QStringLiteral("Editor text")));
    EXPECT_TRUE(dialog.page().contains(QStringLiteral("Firmware text")));
    ui.cbFirmware->setChecked(false);
    EXPECT_TRUE(dialog.page().contains(QStringLiteral("<p>You are curious! :)</p>")));
    EXPECT_FALSE(dialog.page().contains(QStringLiteral("Firmware text")));
    // Reads the widget as well, to show that the new page reached the browser and not just the
    // stored string.
    EXPECT_TRUE(ui.browser->toPlainText().contains(QStringLiteral("You are curious! :)")));
    ui.cbFirmware->setChecked(true);
    EXPECT_TRUE(dialog.page().contains(QStringLiteral("Firmware text")));
    EXPECT_FALSE(dialog.page().contains(QStringLiteral("curious")));
}

// An empty title falls back to a default that includes the quotation marks. Unlike populate,
// populateLatestMessage sends no shown event, so the close is the only one recorded.
TEST_F(WhatsNew, MessageViewerTitlesAndEveryCloseIsRecorded)
{
    struct Case
    {
        const char* title;
        QString expected;
    } cases[] = {{"", QStringLiteral("\"What's New?\"")}, {"Service notice", "Service notice"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // SetUp runs once per test, not per row. Without this the geometry stored by the first
        // close would satisfy the check in the second row.
        EditorApp::getSettings()->remove(QStringLiteral("whatsnew"));
        recorder.events.clear();
        WhatsNewDialog dialog(nullptr, telemetry);
        dialog.populateLatestMessage(QStringLiteral("<p>Maintenance <b>tonight</b></p>"),
                                     QString::fromLatin1(c.title));
        const Ui_WhatsNewDialog& ui = dialog.ui();
        EXPECT_EQ(dialog.windowTitle(), c.expected);
        // The list type is spelled out because the pointers have different widget classes, from
        // which a plain braced list can't deduce one type.
        for (QWidget* hidden : std::initializer_list<QWidget*>{
                 ui.lblShow, ui.btnAction, ui.cbEditor, ui.cbFirmware, ui.infoLabel})
            EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
        EXPECT_EQ(ui.btnOk->text(), QStringLiteral("OK"));
        EXPECT_EQ(ui.browser->toPlainText(), QStringLiteral("Maintenance tonight"));
        QTimer::singleShot(0, ui.btnOk, &QPushButton::click);
        EXPECT_EQ(dialog.exec(), 0);
        EXPECT_EQ(recorder.names(), QStringList{QStringLiteral("wn_closed")});
        EXPECT_FALSE(EditorApp::getSettings()
                         ->value(QStringLiteral("whatsnew/geometry"))
                         .toByteArray()
                         .isEmpty());
    }
}

// With a parent of 1000 by 800 the dialog takes 40% of the width and half the height, 400 by 400.
// Centring gives x = 100 + (1000 - 400) / 2 = 400 and y = 100 + (800 - 400) / 2 = 300.
TEST_F(WhatsNew, FirstShowFillsPartOfTheParentThenTheStoredGeometryWins)
{
    QWidget parent;
    parent.setGeometry(100, 100, 1000, 800);
    {
        WhatsNewDialog first(&parent, telemetry);
        EXPECT_EQ(first.size(), QSize(400, 400));
        EXPECT_EQ(first.pos(), QPoint(400, 300)) << "centred in the parent";
        // Differs from the default 400 by 400, so the second dialog can have this size only from
        // the stored geometry.
        first.resize(620, 410);
        // Closing stores the geometry, and it has to happen before the second dialog is
        // constructed, since its size is checked without a show.
        first.done(0);
    }
    WhatsNewDialog second(&parent, telemetry);
    EXPECT_EQ(second.size(), QSize(620, 410));
}

TEST_F(WhatsNew, Screenshot)
{
    QWidget parent;
    parent.setGeometry(0, 0, 1600, 1000);
    WhatsNewDialog dialog(&parent, telemetry);
    latest_version_info_t latest;
    latest.editorVersion = "1.18.0";
    // Editor 1.18.0 is newer and firmware 1.9.0 matches the hub, so the picture includes the
    // editor notice and its action button.
    dialog.populate(
        parse(news("2024.05.01", {message("Faster *grid* drawing", tag("editor", "1.18.0")),
                                  message("Quieter clock", tag("firmware", "1.9.0"))})),
        latest, false, QStringLiteral("1.9.0"), WHATS_NEW_AUTOMATIC, false);
    dialog.show();
    // The layout checks below need the final geometry, which is settled once the window has been
    // shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QImage shot = dialog.grab().toImage();
    const QString path = QStringLiteral(TV_SCREENSHOT_DIR "/whats_new_dialog.png");
    ASSERT_TRUE(shot.save(path));
    const Ui_WhatsNewDialog& ui = dialog.ui();
    // Half of the parent's 1000 is exact, while 40% of its 1600, or 640, is only a lower limit for
    // the width.
    EXPECT_EQ(shot.height(), 500);
    EXPECT_GE(shot.width(), 640) << "the button row may ask for more";
    // The browser above the notice, the notice above the buttons, the action
    // left of OK, all inside the window.
    EXPECT_LT(ui.browser->geometry().bottom(), ui.infoLabel->geometry().top());
    EXPECT_LT(ui.infoLabel->geometry().bottom(), ui.btnOk->geometry().top());
    EXPECT_LT(ui.btnAction->geometry().right(), ui.btnOk->geometry().left());
    EXPECT_LE(ui.btnOk->geometry().right(), dialog.width());
    // The page is drawn in the browser's base colour, not left blank or black.
    const QPoint inside = ui.browser->geometry().topLeft() + QPoint(6, ui.browser->height() - 8);
    // Samples a point 6 pixels from the browser's left edge and 8 above its bottom, where the
    // short changelog leaves just background. Widget and image coordinates agree only at a device
    // pixel ratio of 1.
    EXPECT_EQ(shot.pixelColor(inside), ui.browser->palette().color(QPalette::Base));
    EXPECT_TRUE(ui.browser->toPlainText().contains(QStringLiteral("Newer Editor 1.18.0")));
}
