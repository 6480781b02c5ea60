// The update check's controller without a main window: the newer-version
// rule, where offers and the "up to date" note go, the news kept at
// start-up and the message's settings, and a check against a build that
// knows no update service.

#include "AppTestSupport.h"
#include "DocumentTestSupport.h"

#include "../online/news_signing.h"

#include "RecordingUpdatesHost.h"

#include "app/UpdatesController.h"
#include "online/EditorTelemetry.h"

#include <tolvane_version.h>

#include <gtest/gtest.h>

namespace {

// Fixture that runs an UpdatesController against a recording host, so a test can feed it releases,
// news or settings and then read back what it offered, showed or reported. The host keeps boxes,
// offers and message states until a test clears them, which is why the loops over cases empty
// those lists at the start of each pass.
class UpdatesControllerTest : public ::testing::Test
{
protected:
    // Stored settings outlive a controller, so they are cleared on both sides of a test. This body
    // runs after the members are built; while they are being built, it is the clearing in the
    // previous test's destructor that counts.
    UpdatesControllerTest() { clearEditorSettings(); }
    ~UpdatesControllerTest() override { clearEditorSettings(); }

    static latest_version_info_t releases(const std::string& editor, bool editorImportant,
                                          const std::string& firmware, bool firmwareImportant)
    {
        latest_version_info_t info;
        info.editorVersion = editor;
        info.editorImportant = editorImportant;
        info.firmwareVersion = firmware;
        info.firmwareImportant = firmwareImportant;
        return info;
    }
    // Joins every recorded box into one string, so a single comparison checks title, text and
    // number of boxes. With no box the result is empty, which is how a case states that nothing
    // may be shown.
    QString boxTexts() const
    {
        QStringList out;
        for (const ShownBox& box : host.boxes.shown)
            out << box.title + QStringLiteral(" / ") + box.text;
        return out.join(QStringLiteral(" | "));
    }

    // These four must stay declared above the controller: members are built in declaration order
    // and the controller's initializer takes them all. A test may change target afterwards and
    // expects the controller to see the change.
    RecordingUpdatesHost host;
    TolvaneSync session;
    TolvaneFinder::Tolvane target;
    EditorTelemetry telemetry;
    UpdatesController updates{host, session, target, telemetry};
};

// An ordinary release is offered only to an older version, an important one to any version that
// differs, even a newer one: 1.18.0 is offered an important 1.17.0. An equal version or an empty
// release string gives no offer, important or not.
TEST_F(UpdatesControllerTest, TheNewerVersionRuleTakesImportantReleasesForAnyOtherVersion)
{
    const struct
    {
        const char* name;
        std::string latest;
        bool important;
        const char* current;
        bool offered;
    } cases[] = {
        {"no release known", "", false, "1.0.0", false},
        {"older", "1.17.0", false, "1.16.9", true},
        {"older by a missing part", "1.17.1", false, "1.17", true},
        {"the same", "1.17.0", false, "1.17.0", false},
        {"newer", "1.17.0", false, "1.18.0", false},
        {"newer, the release important", "1.17.0", true, "1.18.0", true},
        {"the same, the release important", "1.17.0", true, "1.17.0", false},
        {"no release known, important", "", true, "1.0.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Editor and firmware get the same release, so one row checks the rule for both types.
        updates.updateVersionInfo(releases(c.latest, c.important, c.latest, c.important));
        const QString current = QString::fromLatin1(c.current);
        EXPECT_EQ(updates.shouldShowUpdateInfo(current, UpdatesController::VT_EDITOR), c.offered);
        EXPECT_EQ(updates.shouldShowUpdateInfo(current, UpdatesController::VT_FIRMWARE), c.offered);
        EXPECT_FALSE(updates.shouldShowUpdateInfo(current, UpdatesController::VT_BOOTLOADER))
            << "no news field fills the bootloader's release";
    }
    EXPECT_STREQ(UpdatesController::vt2str(UpdatesController::VT_EDITOR), "Editor");
    EXPECT_STREQ(UpdatesController::vt2str(UpdatesController::VT_FIRMWARE), "Firmware");
    EXPECT_STREQ(UpdatesController::vt2str(UpdatesController::VT_BOOTLOADER), "Bootloader");
    // 7 is outside the named types and checks the fallback text.
    EXPECT_STREQ(UpdatesController::vt2str(UpdatesController::version_type_e(7)), "<Error>");
}

TEST_F(UpdatesControllerTest, OffersGoToTheNewsDialogAndTheUpToDateNoteToABox)
{
    const struct
    {
        const char* name;
        UpdatesController::version_type_e type;
        const char* current;
        bool hubKnown;
        bool silent;
        bool required;
        // In these rows the result is true exactly when something was shown, be it an offer or a
        // box. A silent up-to-date check and a firmware offer without a hub both give false.
        bool result;
        int scenario; // 0: no news dialog
        QString box;
    } cases[] = {
        {"editor offer", UpdatesController::VT_EDITOR, "1.0.0", false, true, false, true, 4, ""},
        {"editor offer, required", UpdatesController::VT_EDITOR, "1.0.0", false, false, true, true,
         4, ""},
        {"firmware offer for the hub", UpdatesController::VT_FIRMWARE, "1.0.0", true, true, true,
         true, 5, ""},
        {"firmware offer without a hub", UpdatesController::VT_FIRMWARE, "1.0.0", false, false,
         false, false, 0, ""},
        {"up to date, silent", UpdatesController::VT_EDITOR, "2.0.0", false, true, false, false, 0,
         ""},
        {"up to date", UpdatesController::VT_FIRMWARE, "2.0.0", true, false, false, true, 0,
         "Already Up To Date! / The Firmware version 2.0.0 is the latest available!"},
    };
    // Both releases are 2.0.0 and not important, so current 1.0.0 leads to an offer and 2.0.0 to
    // the up-to-date path.
    updates.updateVersionInfo(releases("2.0.0", false, "2.0.0", false));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.offers.clear();
        host.boxes.shown.clear();
        // A default serial number stands for no known hub. Only firmware offers depend on it here;
        // the editor rows are offered without one.
        target.serial = c.hubKnown ? midilib::SerialNum::generate(midilib::SerialNum::DEVICE_TV, 0)
                                   : midilib::SerialNum();
        EXPECT_EQ(
            updates.showUpdateInfo(QString::fromLatin1(c.current), c.type, c.silent, c.required),
            c.result);
        // The expected list has exactly one entry, so a second offer would fail too, and the pair
        // also checks that the required flag reaches the host unchanged.
        if (c.scenario == 0)
            EXPECT_TRUE(host.offers.empty());
        else
            EXPECT_EQ(host.offers, (std::vector<std::pair<int, bool>>{{c.scenario, c.required}}));
        EXPECT_EQ(boxTexts(), c.box);
        if (!host.boxes.shown.empty()) {
            EXPECT_EQ(host.boxes.shown[0].icon, QMessageBox::Information);
        }
    }
}

TEST_F(UpdatesControllerTest, StartUpKeepsTheNewerOfStoredAndBuiltInNewsAndItsMessageState)
{
    const newstest::NewsKey key;
    // Checked before the verification key is replaced, so stopping here leaves the global key as
    // it was.
    ASSERT_TRUE(key.valid());
    const QByteArray savedKey = newsVerificationKey();
    // The documents below are signed with the test's own key, so the matching public half has to
    // be installed before any of them is loaded.
    setNewsVerificationKey(key.publicDer());
    const std::string message =
        R"("message": {"version": 6, "start": "2020-01-01T00:00:00Z", "end": "2099-01-01T00:00:00Z", "title": "Notice", "contents": "<p>Hi</p>"}, )";
    // Builds a signed news document. The extra members are spliced in ahead of others, hence the
    // trailing comma in each piece. Stored copies carry the message and built-in ones do not,
    // which shows where a loaded message came from.
    const auto document = [&](int wversion, bool withMessage) {
        std::string extra = "\"wversion\": " + std::to_string(wversion) + ", ";
        if (withMessage)
            extra += message;
        return QByteArray::fromStdString(key.sign(newstest::documentMembers(extra)));
    };
    const struct
    {
        const char* name;
        int stored;  // wversion, 0: nothing stored
        int builtIn; // 0: a built-in copy that fails its checks
        bool storedValid;
        bool messageValid;
        // On a tie the stored copy wins: 43 against 43 keeps the stored one, while 42 against 43
        // takes the built-in one.
        bool builtInChosen;
    } cases[] = {
        {"stored newer", 44, 43, true, true, false},  {"stored as new", 43, 43, true, true, false},
        {"built-in newer", 42, 43, true, true, true}, {"only built-in", 0, 43, false, false, true},
        {"only stored", 44, 0, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearEditorSettings();
        host.messageStates.clear();
        if (c.stored > 0)
            updates.writeWhatsNewPayload(document(c.stored, true));
        // A second controller plays the next start: it shares only the settings with the one that
        // wrote the payload, so stored news must come from there.
        UpdatesController fresh(host, session, target, telemetry);
        // Set before loading, because with nothing stored the firmware version checked below can
        // only come from this copy.
        fresh.setBuiltInNews(c.builtIn > 0 ? document(c.builtIn, false) : QByteArray("{}"));
        fresh.loadNewsSettings();
        EXPECT_EQ(fresh.isStoredNewsValid(), c.storedValid);
        // The message follows the stored copy even when the built-in one is chosen: stored 42 with
        // built-in 43 still yields a valid message.
        EXPECT_EQ(fresh.latestMessage().isValid(), c.messageValid);
        // Loading must report the message state to the host exactly once, also when there is no
        // message.
        EXPECT_EQ(host.messageStates, std::vector<bool>{c.messageValid});
        EXPECT_EQ(fresh.latestVersion(UpdatesController::VT_FIRMWARE).version,
                  QStringLiteral("1.9.2"));
        bool builtInNewer = false;
        const NewsDocument chosen = fresh.chooseNews(builtInNewer);
        ASSERT_TRUE(chosen.IsObject());
        EXPECT_EQ(chosen["wversion"].GetInt(), c.builtInChosen ? c.builtIn : c.stored);
        // The flag means the built-in copy beat a stored one, so it stays false when nothing is
        // stored, although the built-in copy is chosen.
        EXPECT_EQ(builtInNewer, c.builtInChosen && c.stored > 0);
    }
    setNewsVerificationKey(savedKey);
}

TEST_F(UpdatesControllerTest, SettingsKeepTheVersionsAndTheLastMessageShown)
{
    auto settings = EditorApp::getSettings();
    const struct
    {
        const char* name;
        QVariant stored; // invalid: absent
        int loaded;
    } cases[] = {
        {"absent", QVariant(), -1},
        {"a number", QVariant(7), 7},
        {"a number as text", QVariant(QStringLiteral("8")), 8},
        {"no number", QVariant(QStringLiteral("seven")), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->remove(QStringLiteral("version3/lastMessageVersion"));
        if (c.stored.isValid())
            settings->setValue(QStringLiteral("version3/lastMessageVersion"), c.stored);
        // Loading must replace the value left by the previous row: after 8 was loaded, the text
        // "seven" has to give -1, not 8.
        updates.loadLatestMessageSettings();
        EXPECT_EQ(updates.lastMessageVersion(), c.loaded);
    }

    updates.writeLatestVersions(QString());
    QString firmware, editor;
    updates.readLatestVersions(firmware, editor);
    EXPECT_TRUE(firmware.isEmpty()) << "an empty firmware version is not written";
    EXPECT_EQ(editor, QStringLiteral(TOLVANE_VERSION));
    updates.writeLatestVersions(QStringLiteral("1.9.2"));
    // An empty firmware version must leave the stored one alone, so 1.9.2 written just before
    // survives this call.
    updates.writeLatestVersions(QString());
    updates.readLatestVersions(firmware, editor);
    EXPECT_EQ(firmware, QStringLiteral("1.9.2")) << "kept by a later empty one";
}

TEST_F(UpdatesControllerTest, TheAutomaticCheckSwitchReadsLenientlyAndIsRecordedWhenItChanges)
{
    const QString key = QStringLiteral("version/automaticUpdateCheck");
    const struct
    {
        const char* name;
        QVariant stored; // invalid: absent
        // Only a recognised "off" switches the check off. Text is read without regard to case or
        // surrounding spaces, so " False " is off, while an absent or unreadable value leaves it
        // on.
        bool on;
    } cases[] = {
        {"absent", QVariant(), true},
        {"off", QVariant(false), false},
        {"off as text", QVariant(QStringLiteral(" False ")), false},
        {"zero", QVariant(QStringLiteral("0")), false},
        {"one", QVariant(QStringLiteral("1")), true},
        {"garbage", QVariant(QStringLiteral("?")), true},
    };
    int switches = 0;
    bool recorded = false;
    // The observer holds references to the two locals above, so it has to be removed before this
    // test returns.
    EditorTelemetry::setObserver([&](const EditorEvent& event) {
        if (event.getName() == QLatin1String("setting_change")) {
            ++switches;
            recorded = event["u"].toBool();
        }
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearEditorSettings();
        if (c.stored.isValid())
            EditorApp::getSettings()->setValue(key, c.stored);
        updates.loadVersionSettings();
        EXPECT_EQ(updates.isAutomaticCheckOn(), c.on);

        switches = 0;
        // The key is removed while the controller keeps its loaded value. Setting that same value
        // again must then write nothing, which shows as the key still being absent.
        EditorApp::getSettings()->remove(key);
        updates.setAutomaticCheck(c.on);
        EXPECT_EQ(switches, 0);
        EXPECT_FALSE(EditorApp::getSettings()->contains(key)) << "no change, nothing written";
        // The opposite value is a real change: one event carrying the new state, and the setting
        // written.
        updates.setAutomaticCheck(!c.on);
        EXPECT_EQ(switches, 1);
        EXPECT_EQ(recorded, !c.on);
        EXPECT_EQ(EditorApp::getSettings()->value(key).toBool(), !c.on);
        EXPECT_EQ(updates.isAutomaticCheckOn(), !c.on);
    }
    EditorTelemetry::setObserver(nullptr);
}

TEST_F(UpdatesControllerTest, ABuildWithoutAnUpdateServiceSendsNothingAndSaysSoUnlessSilent)
{
    // A default configuration names no service, so the check must fail and leave settings and
    // stored news untouched, whether silent or not.
    updates.setService(UpdateServiceConfig{});
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "asked");
        host.boxes.shown.clear();
        EXPECT_FALSE(updates.internalCheckForUpdates(silent));
        if (silent) {
            EXPECT_TRUE(host.boxes.shown.empty()) << boxTexts().toStdString();
        } else {
            // Stops the test if the count is wrong, since the lines below index the first box.
            ASSERT_EQ(host.boxes.shown.size(), 1u);
            EXPECT_EQ(host.boxes.shown[0].title, QStringLiteral("Update Check"));
            EXPECT_TRUE(host.boxes.shown[0].text.startsWith(
                QStringLiteral("No update source is set in this build")));
        }
        EXPECT_FALSE(
            EditorApp::getSettings()->contains(QStringLiteral("version/automaticUpdateCheck")));
        EXPECT_TRUE(updates.readWhatsNewPayload().isEmpty());
        EXPECT_FALSE(updates.isStoredNewsValid());
    }
}

} // namespace
