// The window's side of the local API's hub routes against fake hubs under
// the real session: the device list, the connect assessment and the connect
// with its answers, the probe slots with their leases on a test clock, the
// probe events and the status.

#include "HubTestSupport.h"
#include "localapi/LocalApiDocumentReads.h"

#include "online/EditorTelemetry.h"
#include "online/TelemetryIntake.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds a request from name and value pairs. If a name is given twice, the later value replaces
// the earlier one.
QJsonObject body(std::initializer_list<QPair<QString, QJsonValue>> members)
{
    QJsonObject object;
    for (const auto& member : members)
        object.insert(member.first, member.second);
    return object;
}

// A scripted editor with a fake hub, extended by direct calls to the connect and assessment
// operations and by a clock that the test sets through nowMs.
struct HubApiWindow : HubScriptedEditor
{
    HubApiWindow()
    {
        // The lambda keeps a pointer to this object and reads nowMs on every call. The object must
        // therefore stay where it was built and not be copied or moved.
        window->probeSlotLeases().setClock([this] { return nowMs; });
    }

    QJsonObject connect(const QJsonObject& request, int& status)
    {
        // The status is preset to 200, so an operation that leaves it alone counts as a success. A
        // value the test put there before the call does not survive.
        status = 200;
        return window->localApiOperations().applyLocalApiConnect(request, status);
    }
    QJsonObject assess(const QJsonObject& request, int& status)
    {
        status = 200;
        return window->localApiOperations().buildLocalApiConnectAssessment(request, status);
    }
    // Gives the hub's live preset one pipeline the window's new document
    // does not have.
    void makeHubPresetDiffer()
    {
        // The hub and the window both start with equivalent presets, so this first connect goes
        // through without confirmReplace. A failed ASSERT in this helper ends the helper, not the
        // test.
        int status = 0;
        connect(body({{"serial", "TV-0000001"}}), status);
        ASSERT_TRUE(session().isConnected());
        // Added while connected, so the edit reaches the hub's live preset as well as the
        // document.
        addPipeline(3);
        // Counted now, while the document still shows what the hub holds; a few lines below it is
        // replaced by a new one.
        hubPipes = doc().getUsedPipeCount();
        // Both modified marks, the session's and the window's, are cleared so that neither the
        // disconnect nor the new document finds unsaved work.
        session().setModified(false);
        window->setPipelineModified(false);
        // The session ends before the new document is made. In the other order the new document
        // would be made while connected, and the hub's preset could lose the difference built
        // above.
        session().disconnect();
        window->newDocument();
        ASSERT_EQ(doc().getUsedPipeCount(), 1);
    }

    qint64 nowMs = 1000000;
    // The number of used pipes in the hub's preset, set by makeHubPresetDiffer(). The new document
    // has 1, so tests can tell by the count which of the two the window shows.
    int hubPipes = 0;
};

class LocalApiHub : public ::testing::Test
{
protected:
    void SetUp() override { clearEditorSettings(); }
    tolvane_editor& window() { return *w.window; }
    HubApiWindow w;
};

} // namespace

TEST_F(LocalApiHub, OfflineStatusAndDeviceAnswers)
{
    const QJsonObject status = window().localApiOperations().buildLocalApiStatus();
    EXPECT_TRUE(status.value("hasModel").toBool());
    // The default passed to toBool() is the opposite of the expected value, here and in the other
    // checks for false. A missing field or one of the wrong type would read as true and fail. The
    // -1 given to toInt() does the same for numbers.
    EXPECT_FALSE(status.value("connected").toBool(true));
    EXPECT_TRUE(status.value("currentDevice").isNull());
    EXPECT_EQ(status.value("syncStatusName").toString(), QStringLiteral("not_connected"));
    // The version is sent twice in different forms: documentVersion as a string and revision as a
    // number.
    EXPECT_TRUE(status.value("documentVersion").isString());
    EXPECT_EQ(status.value("revision").toInt(-1), int(window().document()->version()));
    EXPECT_TRUE(status.contains("rowCount"));
    // Every capacity field, as the document reads give them.
    QJsonObject capacity;
    // The expected fields come from the function that the document reads use, so the status is
    // compared with it field by field instead of with numbers written here. The size check keeps
    // the loop from passing on an empty object.
    appendLocalApiCapacityFields(*window().document(), capacity);
    ASSERT_EQ(capacity.size(), 16);
    for (auto field = capacity.begin(); field != capacity.end(); ++field)
        EXPECT_EQ(status.value(field.key()), field.value()) << field.key().toStdString();
    EXPECT_FALSE(status.value("unsavedChanges").toObject().value("requiresConfirmation").toBool());

    // Unplugged: no hub is listed, and every target lookup fails.
    w.hub.detach();
    const QJsonObject devices = window().localApiOperations().buildLocalApiAvailableDevices();
    EXPECT_EQ(devices.value("deviceCount").toInt(-1), 0);
    EXPECT_TRUE(devices.value("currentDevice").isNull());
    EXPECT_FALSE(devices.value("connected").toBool(true));
}

TEST_F(LocalApiHub, TargetAndArgumentErrorsChangeNothing)
{
    // A second hub is plugged in, so a request has to pick its target and cannot succeed just
    // because there is only one.
    FakeHub other{"TV-0000002"};
    other.attach(w.api);
    const size_t version = w.doc().version();
    // The cases separate three outcomes. A field of the wrong type gives 400, and a null serial
    // counts as one, unlike an absent serial. Text that is no serial also gives 400. A well-formed
    // serial or a name that matches no hub gives 404. A serial of blanks is trimmed to nothing, so
    // with an empty name it is answered like an empty request.
    const struct
    {
        const char* name;
        QJsonObject request;
        int status;
        const char* error;
    } cases[] = {
        {"neither", QJsonObject(), 400,
         "serial or name must be provided to identify the target Tolvane device."},
        {"both empty", body({{"serial", "  "}, {"name", ""}}), 400,
         "serial or name must be provided to identify the target Tolvane device."},
        {"serial null", body({{"serial", QJsonValue::Null}}), 400,
         "serial must be a string when provided."},
        {"name a number", body({{"name", 5}}), 400, "name must be a string when provided."},
        {"serial garbage", body({{"serial", "hello"}}), 400,
         "serial must be a valid Tolvane serial string."},
        {"unknown serial", body({{"serial", "TV-0000009"}}), 404,
         "Requested Tolvane device was not found."},
        {"unknown name", body({{"name", "Nowhere"}}), 404,
         "Requested Tolvane device was not found."},
        {"confirmReplace text", body({{"serial", "TV-0000001"}, {"confirmReplace", "yes"}}), 400,
         "confirmReplace must be a boolean when provided."},
        {"confirmDisconnect number", body({{"serial", "TV-0000001"}, {"confirmDisconnect", 1}}),
         400, "confirmDisconnect must be a boolean when provided."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        const QJsonObject answer = w.connect(c.request, status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(answer.value("error").toString(), QString::fromLatin1(c.error));
        EXPECT_FALSE(answer.value("ok").toBool(true));
        // The name of a case decides what is run: names that begin with "confirm" go to connect
        // only, because the assessment is not expected to reject those flags. A new case for a
        // confirm flag has to follow this naming.
        const bool connectOnly = QByteArray(c.name).startsWith("confirm");
        if (!connectOnly) {
            const QJsonObject assessed = w.assess(c.request, status);
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(assessed.value("error").toString(), QString::fromLatin1(c.error));
        }
        // Checked after each case, so a refused request that still connected or edited the
        // document is reported under its own name.
        EXPECT_FALSE(w.session().isConnected());
        EXPECT_EQ(w.doc().version(), version);
    }
    // A padded serial is trimmed; an empty serial lets the name decide.
    int status = 0;
    EXPECT_EQ(w.assess(body({{"serial", " TV-0000002 "}}), status)
                  .value("device")
                  .toObject()
                  .value("serial")
                  .toString(),
              QStringLiteral("TV-0000002"));
    // The name is read from the finder's list before assess() is called, so the list must already
    // hold a hub at this point. The lookups earlier in this test have run by then.
    EXPECT_EQ(
        w.assess(body({{"serial", ""},
                       {"name", QString::fromStdString(window().finder().getTolvanes()[0].name)}}),
                 status)
            .value("state")
            .toString(),
        QStringLiteral("ready"));
}

TEST_F(LocalApiHub, ConnectAsksBeforeReplacingADifferentDocument)
{
    // From here the hub holds more pipes than the window's new document, so connecting would
    // replace one preset with a different one.
    w.makeHubPresetDiffer();
    const size_t version = w.doc().version();
    const QString fileName = window().fileName();
    int status = 0;

    // The question is an answer and not an error: status 200 and ok true, with the state asking
    // for confirmation. Everything the attempt touched must be back as it was, including the
    // session, the ports, the document, the file name and the target device.
    QJsonObject answer = w.connect(body({{"serial", "TV-0000001"}}), status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer.value("state").toString(), QStringLiteral("confirmation_required"));
    EXPECT_TRUE(answer.value("ok").toBool());
    EXPECT_TRUE(answer.value("requiresConfirmation").toBool());
    EXPECT_FALSE(answer.value("connected").toBool(true));
    EXPECT_FALSE(w.session().isConnected()) << "the hub is disconnected again";
    EXPECT_FALSE(w.api.isOpen(w.hub.handle())) << "no port left open";
    EXPECT_EQ(w.doc().version(), version);
    EXPECT_EQ(w.doc().getUsedPipeCount(), 1);
    EXPECT_EQ(window().fileName(), fileName);
    EXPECT_TRUE(window().targetDevice().name.empty());
    EXPECT_FALSE(answer.contains("documentSnapshot")) << "nothing was replaced";

    // The same request with confirmReplace carries the replacement through. Since the presets
    // differed, the state is "applied" and equivalent is false.
    answer = w.connect(body({{"serial", "TV-0000001"}, {"confirmReplace", true}}), status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer.value("state").toString(), QStringLiteral("applied"));
    EXPECT_TRUE(answer.value("applied").toBool());
    EXPECT_FALSE(answer.value("equivalent").toBool(true));
    // The device entry still says not connected after the connect has succeeded; currentDevice is
    // the one that shows the new connection.
    EXPECT_FALSE(answer.value("device").toObject().value("connected").toBool(true));
    EXPECT_TRUE(answer.value("currentDevice").toObject().value("connected").toBool());
    EXPECT_EQ(answer.value("revision").toInt(-1), int(w.doc().version()));
    EXPECT_TRUE(w.session().isConnected());
    EXPECT_EQ(w.doc().getUsedPipeCount(), w.hubPipes) << "the hub's pipeline";
    // The snapshot shows the document as it is after the replacement.
    const QJsonObject snapshot = answer.value("documentSnapshot").toObject();
    // Revision, pipe count and rows are each compared with the live document, so a snapshot built
    // before the replacement would fail here.
    EXPECT_EQ(snapshot.value("revision").toInt(-1), int(w.doc().version()));
    EXPECT_EQ(snapshot.value("usedPipeCount").toInt(-1), w.hubPipes);
    EXPECT_EQ(snapshot.value("rows").toArray().size(), int(w.doc().getTableModel().getRowCount()));
    // Only the shape of the new name is checked, because its digits differ from run to run. The
    // document is untitled and unmodified: it came from the hub and belongs to no file.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^Tolvane \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d$"))
                    .match(window().fileName())
                    .hasMatch())
        << window().fileName().toStdString();
    EXPECT_TRUE(window().isUntitled());
    EXPECT_FALSE(window().isWindowModified());

    // The status now shows the hub; the same connect again changes nothing.
    const QJsonObject status2 = window().localApiOperations().buildLocalApiStatus();
    EXPECT_TRUE(status2.value("connected").toBool());
    EXPECT_EQ(status2.value("currentDevice").toObject().value("serial").toString(),
              QStringLiteral("TV-0000001"));
    EXPECT_EQ(status2.value("syncStatusName").toString(), QStringLiteral("in_sync"));
    EXPECT_EQ(status2.value("usedPipeCount").toInt(-1), w.hubPipes);
    EXPECT_EQ(status2.value("maxPipeCount").toInt(-1), int(w.doc().getPipes().getCount()));
    // The number of requests the hub has received so far. The repeated connect must leave it
    // unchanged, which shows that it is answered without asking the hub anything.
    const size_t traffic = w.hub.requests().size();
    answer = w.connect(body({{"serial", "TV-0000001"}}), status);
    EXPECT_EQ(answer.value("state").toString(), QStringLiteral("already_connected"));
    EXPECT_EQ(w.hub.requests().size(), traffic) << "the scan leaves the session's ports alone";
}

TEST_F(LocalApiHub, AnEquivalentPresetConnectsWithoutConfirmation)
{
    int status = 0;
    // Neither side has been edited, so the hub's preset and the document are equivalent. No
    // confirmReplace is sent and the connect still completes, with a state that differs from
    // "applied" but with applied set to true.
    const QJsonObject answer = w.connect(body({{"serial", "TV-0000001"}}), status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer.value("state").toString(), QStringLiteral("equivalent_applied"));
    EXPECT_TRUE(answer.value("equivalent").toBool());
    EXPECT_TRUE(answer.value("applied").toBool());
    EXPECT_TRUE(w.session().isConnected());
    const QJsonObject snapshot = answer.value("documentSnapshot").toObject();
    EXPECT_EQ(snapshot.value("revision").toInt(-1), int(w.doc().version()));
    EXPECT_EQ(snapshot.value("usedPipeCount").toInt(-1), w.doc().getUsedPipeCount());
}

TEST_F(LocalApiHub, AssessmentStatesAndAnotherHubNeedsConfirmedDisconnect)
{
    FakeHub second{"TV-0000002"};
    second.attach(w.api);
    int status = 0;
    EXPECT_EQ(w.assess(body({{"serial", "TV-0000001"}}), status).value("state").toString(),
              QStringLiteral("ready"));

    // Unsaved work offline: the assessment asks to save it to a file.
    w.addPipeline(2);
    ASSERT_TRUE(window().isWindowModified());
    // Offline, the pipeline just added exists only in the window. The unsaved work is therefore to
    // be saved to a file, not stored to a device.
    QJsonObject answer = w.assess(body({{"serial", "TV-0000001"}}), status);
    EXPECT_EQ(answer.value("state").toString(), QStringLiteral("confirmation_required"));
    EXPECT_TRUE(answer.value("unsavedChanges").toObject().value("saveToFileRequired").toBool());
    EXPECT_FALSE(answer.value("unsavedChanges").toObject().value("storeToDeviceRequired").toBool());

    // confirmReplace gives up the unsaved pipeline, and the document becomes the first hub's
    // preset.
    answer = w.connect(body({{"serial", "TV-0000001"}, {"confirmReplace", true}}), status);
    ASSERT_EQ(answer.value("state").toString(), QStringLiteral("applied")) << status;
    w.addPipeline(4); // the live state now differs from the hub's stored preset
    ASSERT_TRUE(w.session().isModified());

    // Now the unsaved work is in the connected hub's live state, so the advice turns round: store
    // to the device, not save to a file. The target is another hub, so leaving the present one
    // comes before the question of replacing. Asking for the connected hub itself gives
    // already_connected.
    answer = w.assess(body({{"serial", "TV-0000002"}}), status);
    EXPECT_EQ(answer.value("state").toString(), QStringLiteral("disconnect_required"));
    EXPECT_TRUE(answer.value("unsavedChanges").toObject().value("storeToDeviceRequired").toBool());
    EXPECT_FALSE(answer.value("unsavedChanges").toObject().value("saveToFileRequired").toBool());
    EXPECT_EQ(w.assess(body({{"serial", "TV-0000001"}}), status).value("state").toString(),
              QStringLiteral("already_connected"));

    // The connected hub is listed first, marked connected, its ports not probed.
    const QJsonObject devices = window().localApiOperations().buildLocalApiAvailableDevices();
    EXPECT_EQ(devices.value("deviceCount").toInt(), 2);
    // The order of the list matters to these checks: entry 0 must be the connected hub and entry 1
    // the other one.
    const QJsonArray list = devices.value("devices").toArray();
    EXPECT_EQ(list[0].toObject().value("serial").toString(), QStringLiteral("TV-0000001"));
    EXPECT_TRUE(list[0].toObject().value("connected").toBool());
    EXPECT_FALSE(list[1].toObject().value("connected").toBool(true));
    EXPECT_EQ(devices.value("currentDevice").toObject().value("serial").toString(),
              QStringLiteral("TV-0000001"));

    // Without confirmDisconnect the request stops at the question, and the session stays with the
    // first hub.
    answer = w.connect(body({{"serial", "TV-0000002"}}), status);
    EXPECT_EQ(answer.value("state").toString(), QStringLiteral("disconnect_required"));
    EXPECT_EQ(w.session().getSerialNum().c_str(), std::string("TV-0000001"));

    // Two separate consents: confirmDisconnect to leave the first hub, and confirmReplace because
    // the document holds a pipeline that the second hub's preset does not have.
    answer = w.connect(
        body({{"serial", "TV-0000002"}, {"confirmDisconnect", true}, {"confirmReplace", true}}),
        status);
    EXPECT_EQ(answer.value("state").toString(), QStringLiteral("applied"));
    EXPECT_EQ(w.session().getSerialNum().c_str(), std::string("TV-0000002"));
    // w.hub is the first hub, the one the session has just left.
    EXPECT_FALSE(w.api.isOpen(w.hub.handle())) << "the first hub's ports were closed";
}

TEST_F(LocalApiHub, BusyAnswersLeaveTheSessionAlone)
{
    const struct
    {
        const char* name;
        // Turns the busy state on or off in the window it is given.
        std::function<void(tolvane_editor&, bool)> set;
        const char* error;
        // The status expected from the assessment. During a connect it reports busy as a normal
        // answer with 200, but during a firmware update it answers 409. A connect request gets 409
        // in both cases.
        int assessmentStatus;
    } cases[] = {
        {"connect in progress",
         [](tolvane_editor& window, bool on) { window.hubConnection().setConnectInProgress(on); },
         "A connect operation is already in progress.", 200},
        // The update's waits pump events: nothing scans its ports.
        {"firmware update",
         [](tolvane_editor& window, bool on) { window.firmwareFlows().setRunningForTesting(on); },
         "The Tolvane device is busy with a firmware update.", 409},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is on for both calls and is turned off at the end of the pass. The cases share
        // one window, so a state left on would carry over into the next case and could answer with
        // the wrong error text.
        c.set(window(), true);
        int status = 0;
        EXPECT_EQ(w.assess(body({{"serial", "TV-0000001"}}), status).value("state").toString(),
                  QStringLiteral("busy"));
        EXPECT_EQ(status, c.assessmentStatus);
        const QJsonObject answer = w.connect(body({{"serial", "TV-0000001"}}), status);
        EXPECT_EQ(status, 409);
        EXPECT_EQ(answer.value("state").toString(), QStringLiteral("busy"));
        EXPECT_EQ(answer.value("errorCode").toString(), QStringLiteral("busy"));
        EXPECT_EQ(answer.value("error").toString(), QString::fromLatin1(c.error));
        EXPECT_FALSE(w.session().isConnected());
        c.set(window(), false);
    }
}

TEST_F(LocalApiHub, FailedConnectsAndDownloadsLeaveTheDocumentAndNoOpenPort)
{
    const struct
    {
        const char* name;
        // Changes the hub so that the next connect fails. It is applied only after
        // makeHubPresetDiffer(), which itself needs a connect that works.
        std::function<void(FakeHub&)> setUp;
        int status;
        const char* state;
        const char* errorCode;
    } cases[] = {
        {"API level mismatch",
         [](FakeHub& hub) {
             FakeHub::Profile p;
             p.apiLevel = 5;
             hub.setProfile(p);
         },
         502, "connect_error", "incompatible_api_level"},
        {"unsupported hardware",
         [](FakeHub& hub) {
             FakeHub::Profile p;
             p.hardware = fakewire::version(2, 0, 0);
             hub.setProfile(p);
         },
         502, "connect_error", "incompatible_hw_version"},
        // The preset's port names are read only by the download: it fails
        // after the pipes came.
        {"download fails midway", [](FakeHub& hub) { hub.refuseValue(HCV_PRESET_PORT_NAMES); }, 502,
         "download_error", "download_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new window and hub, because the changed profile or the refused value
        // would otherwise remain for the next case.
        HubApiWindow h;
        h.makeHubPresetDiffer();
        c.setUp(h.hub);
        const size_t version = h.doc().version();
        const QString fileName = h.window->fileName();
        int status = 0;
        // confirmReplace is sent so that the attempt does not stop at the question about the
        // differing preset, and the prepared failure is what decides the answer.
        const QJsonObject answer =
            h.connect(body({{"serial", "TV-0000001"}, {"confirmReplace", true}}), status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(answer.value("state").toString(), QLatin1String(c.state));
        EXPECT_EQ(answer.value("errorCode").toString(), QLatin1String(c.errorCode));
        EXPECT_FALSE(answer.value("ok").toBool(true));
        EXPECT_FALSE(answer.value("error").toString().isEmpty());
        // A refused connect also says what was found on the hub: a code, the hardware and firmware
        // versions and the mode. These fields are not checked for the failed download.
        if (QLatin1String(c.state) == QLatin1String("connect_error")) {
            EXPECT_TRUE(answer.contains("lastCode"));
            EXPECT_TRUE(answer.value("hardwareVersion").isString());
            EXPECT_TRUE(answer.value("firmwareVersion").isString());
            EXPECT_TRUE(answer.value("mode").isString());
        }
        EXPECT_FALSE(h.session().isConnected());
        EXPECT_TRUE(h.window->targetDevice().name.empty());
        // This matters most for the download that fails midway: the pipes have already arrived by
        // then, yet the document must not show them.
        EXPECT_EQ(h.doc().version(), version);
        EXPECT_EQ(h.window->fileName(), fileName);
        EXPECT_FALSE(h.api.isOpen(h.hub.handle())) << "no port left open";
        // The caller of the API gets the error in the answer, so the window must not open a dialog
        // for it as well.
        EXPECT_TRUE(h.dialogs->shown.empty()) << "the answer is the one report";
    }
}

// Every connect attempt is one connect event; only the confirmed disconnect
// of another hub is a disconnect event, not the undoing of an unconfirmed
// connect. An already connected hub records nothing.
TEST(LocalApiHubTelemetry, ConnectAndDisconnectEvents)
{
    QTemporaryDir home;
    TelemetryIntake intake = TelemetryIntake::fromBuild();
    intake.baseUrl = "http://127.0.0.1:9"; // nobody answers: events stay queued
    // The data folder below a home of the test's own, the build's intake
    // and no observer again however the test ends.
    struct Restore
    {
        // The name home means two things here. The initializer saves the old HOME value in the
        // member, while in the body home is the parameter, the temporary folder. The save has to
        // happen before qputenv() overwrites the variable.
        Restore(const QTemporaryDir& home, TelemetryIntake& intake) : home(qgetenv("HOME"))
        {
            qputenv("HOME", home.path().toLocal8Bit());
            TelemetryIntake::overrideBuildSettings(&intake);
        }
        ~Restore()
        {
            EditorTelemetry::setObserver(nullptr);
            TelemetryIntake::overrideBuildSettings(nullptr);
            qputenv("HOME", home);
        }
        QByteArray home;
    } restore(home, intake);
    clearEditorSettings();
    QStringList events;
    // Keeps only the names of connect and disconnect events. Other events are ignored, so the
    // lists below can be compared exactly.
    EditorTelemetry::setObserver([&events](const EditorEvent& event) {
        if (event.getName() == QLatin1String("connect")
            || event.getName() == QLatin1String("disconnect"))
            events << event.getName();
    });
    {
        // The window is built only now, after HOME and the intake have been replaced, which a
        // fixture member could not do. The block around it destroys it while the replacements, the
        // observer and the event list still exist.
        HubApiWindow w;
        FakeHub second{"TV-0000002"};
        second.attach(w.api);
        // Done before telemetry is switched on, because this helper connects and disconnects on
        // its own. The list is cleared afterwards so that the steps start from nothing.
        w.makeHubPresetDiffer();
        w.window->telemetrySwitch().init(true);
        ASSERT_TRUE(w.window->telemetry().isInitialized());
        events.clear();

        // Each step starts from the state the one before it left: the first ends disconnected, the
        // second ends connected to the first hub, the third finds that connection, and the fourth
        // moves to the second hub.
        const struct
        {
            const char* name;
            QJsonObject request;
            const char* state;
            // The expected events in order. Changing hubs must record the disconnect before the
            // connect, and an empty list means that the step records neither.
            QStringList events;
        } steps[] = {
            {"unconfirmed", body({{"serial", "TV-0000001"}}), "confirmation_required", {"connect"}},
            {"confirmed",
             body({{"serial", "TV-0000001"}, {"confirmReplace", true}}),
             "applied",
             {"connect"}},
            {"already connected", body({{"serial", "TV-0000001"}}), "already_connected", {}},
            {"another hub",
             body(
                 {{"serial", "TV-0000002"}, {"confirmDisconnect", true}, {"confirmReplace", true}}),
             "applied",
             {"disconnect", "connect"}},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            // Cleared for each step, so the comparison covers only the events of this request.
            events.clear();
            int status = 0;
            EXPECT_EQ(w.connect(step.request, status).value("state").toString(),
                      QLatin1String(step.state));
            EXPECT_EQ(events, step.events);
        }
    }
}
