// The hub routes over HTTP on the real window: the offline answers with
// their statuses, the account's part of the status, and connects and probe
// reads against a fake hub.

#include "local_api_fixture.h"

#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include "localapi/LocalApiAccountSeam.h"

#include <QRegularExpression>

namespace {

// Puts the fake `api` in place of the window's port access for each test, so the hubs a test
// attaches to `api` are what the window's scans and connects find, and a test that attaches none
// runs with no device.
class LocalApiHubRoutes : public LocalApiFixture
{
protected:
    void SetUp() override
    {
        LocalApiFixture::SetUp();
        window->hubConnection().setCommApi(api);
    }
    // Undoes SetUp in reverse: the session disconnects while the fake is still installed, then the
    // connection is taken off the fake, and the base part comes last because both earlier steps
    // still use `window`.
    void TearDown() override
    {
        window->session().disconnect();
        window->hubConnection().resetCommApi();
        LocalApiFixture::TearDown();
    }

    // As a member it outlives TearDown, so the window's connection has been taken off it before it
    // is destroyed.
    FakeCommAPI api{IDeviceClock::system()};
};

} // namespace

// With no hub attached the plain reads still succeed, while bad parameters give 400, a device that
// cannot be found 404 and an action that needs a live session 409. The last row names a device
// that does not exist and also has a wrongly typed flag: the 400 shows that the types are checked
// before the search.
TEST_F(LocalApiHubRoutes, OfflineAnswersAndTheirStatuses)
{
    const struct
    {
        const char* method;
        const char* target;
        const char* body;
        int status;
        const char* error; // null: a success
    } cases[] = {
        {"GET", "/api/v1/probe-slots", nullptr, 200, nullptr},
        {"GET", "/api/v1/probe-events?slot=0", nullptr, 200, nullptr},
        {"GET", "/api/v1/probe-events?slot=4", nullptr, 400, "Probe slot is out of range."},
        {"GET", "/api/v1/probe-events?slot=1&maxGroups=0", nullptr, 400,
         "maxGroups query parameter must be greater than zero."},
        {"GET", "/api/v1/probe-events?slot=1&maxGroups=99999999999", nullptr, 400,
         "maxGroups query parameter must be a non-negative integer."},
        {"GET", "/api/v1/probe-events?slot=1&sinceSeq=-1", nullptr, 400,
         "sinceSeq query parameter must be a non-negative integer."},
        {"GET", "/api/v1/probe-events?slot=x", nullptr, 400,
         "slot query parameter must be a non-negative integer."},
        {"POST", "/api/v1/probe-slots", R"({"slot":1,"expectedRevision":0})", 409,
         "A connected Tolvane firmware session is required."},
        {"GET", "/api/v1/available-devices", nullptr, 200, nullptr},
        {"POST", "/api/v1/connect-assessment", "{}", 400,
         "serial or name must be provided to identify the target Tolvane device."},
        {"POST", "/api/v1/connect", R"({"serial":null})", 400,
         "serial must be a string when provided."},
        {"POST", "/api/v1/connect", R"({"serial":"TV-0000009"})", 404,
         "Requested Tolvane device was not found."},
        {"POST", "/api/v1/connect", R"({"serial":"TV-0000009","name":"x"})", 404,
         "Requested Tolvane device was not found."},
        {"POST", "/api/v1/connect", R"({"name":"x","confirmReplace":"true"})", 400,
         "confirmReplace must be a boolean when provided."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const LocalApiAnswer answer =
            QByteArray(c.method) == "GET" ? get(c.target) : post(c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        // A missing `ok` reads as false, so a success row needs a real true in the answer.
        EXPECT_EQ(answer.json().value("ok").toBool(), c.error == nullptr) << answer.body;
        if (c.error) {
            EXPECT_EQ(answer.json().value("error").toString(), QString::fromLatin1(c.error));
        }
    }
    const QJsonObject devices = get("/api/v1/available-devices").json();
    // The default of -1 keeps a missing count from passing as the expected 0.
    EXPECT_EQ(devices.value("deviceCount").toInt(-1), 0);
    // A missing key would read as undefined, not null, so the answer has to carry the key itself.
    EXPECT_TRUE(devices.value("currentDevice").isNull());
}

// Each case restarts the server with a fixed account answer and then reads the status. Only a JSON
// true counts as signed in: the string "yes" and an empty object both come out as false.
TEST_F(LocalApiHubRoutes, StatusReadsTheAccountOnTheWorker)
{
    const struct
    {
        const char* name;
        QJsonObject account;
        bool signedIn;
    } cases[] = {
        {"signed out", QJsonObject{{"signedIn", false}}, false},
        {"signed in", QJsonObject{{"signedIn", true}, {"email", "a@b.c"}}, true},
        {"not a boolean", QJsonObject{{"signedIn", "yes"}}, false},
        {"unreadable", QJsonObject(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The seam is replaced while the server is stopped, so no request runs across the change.
        server().stop();
        LocalApiAccountSeam seam = LocalApiAccountSeam::platform();
        // This store finds no secret and refuses to keep one, so the result does not depend on
        // credentials held by the machine that runs the test.
        seam.secretStore = [] {
            struct NoSecrets : tvaccount::SecretStore
            {
                bool get(const QString&, QByteArray&, QString&, bool*) override { return false; }
                bool put(const QString&, const QByteArray&, QString&) override { return false; }
                bool remove(const QString&, QString&) override { return true; }
            };
            return std::unique_ptr<tvaccount::SecretStore>(new NoSecrets);
        };
        // `c` refers to the element in `cases`, not to a copy made by the loop, so the captured
        // reference stays good after the iteration ends.
        seam.status = [&c](const tvaccount::Config&, tvaccount::SecretStore&) { return c.account; };
        server().setAccountSeam(seam);
        ASSERT_TRUE(server().start());
        const LocalApiAnswer answer = get("/api/v1/status");
        ASSERT_EQ(answer.status, 200) << answer.body;
        const QJsonObject status = answer.json();
        EXPECT_EQ(status.value("signedIn"), QJsonValue(c.signedIn));
        EXPECT_TRUE(status.value("hasModel").toBool());
        EXPECT_FALSE(status.value("connected").toBool(true));
        EXPECT_TRUE(status.value("currentDevice").isNull());
        EXPECT_EQ(status.value("syncStatusName").toString(), QStringLiteral("not_connected"));
        EXPECT_TRUE(status.value("documentVersion").isString());
        EXPECT_FALSE(status.contains("email")) << "nothing else of the account";
    }
}

// The session's waits pump no events, so two connects sent at once are
// served one after the other: the second finds the hub connected.
TEST_F(LocalApiHubRoutes, TwoConnectsAtOnceConnectOnce)
{
    FakeHub hub{"TV-0000001"};
    hub.attach(api);
    const httplib::Headers headers = auth();
    const auto connect = [headers](httplib::Client& client) {
        return client.Post("/api/v1/connect", headers, R"({"serial":"TV-0000001"})",
                           "application/json");
    };
    auto first = sendAsync(base(), connect);
    auto second = sendAsync(base(), connect);
    // 75 s is longer than the client's 2 s connect and 70 s read timeouts together, so a stalled
    // request normally ends as a failed answer with status -1 before the pumping gives up.
    ASSERT_TRUE(pumpUntilReady(first, 75000));
    ASSERT_TRUE(pumpUntilReady(second, 75000));
    QStringList states{first.get().json().value("state").toString(),
                       second.get().json().value("state").toString()};
    // Either request may be served first, so the two states are sorted into a fixed order before
    // the comparison.
    states.sort();
    EXPECT_EQ(states, (QStringList{"already_connected", "equivalent_applied"}));
    EXPECT_TRUE(window->session().isConnected());

    const QJsonObject status = get("/api/v1/status").json();
    EXPECT_TRUE(status.value("connected").toBool());
    EXPECT_EQ(status.value("currentDevice").toObject().value("serial").toString(),
              QStringLiteral("TV-0000001"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Tolvane \\d{4}\\.\\d\\d\\.\\d\\d "))
                    .match(status.value("filename").toString())
                    .hasMatch());
    const QJsonObject devices = get("/api/v1/available-devices").json();
    EXPECT_EQ(devices.value("deviceCount").toInt(), 1);
    EXPECT_TRUE(devices.value("devices").toArray()[0].toObject().value("connected").toBool());
    // `hub` is a local and is gone before TearDown runs, so the session lets go of it here, ahead
    // of the detach.
    window->session().disconnect();
    hub.detach();
}

// A device list scans every port; afterwards only the hub the session holds
// keeps its ports open, so a hub the editor is not connected to stays free.
TEST_F(LocalApiHubRoutes, DeviceListsLeaveOnlyTheConnectedHubOpen)
{
    FakeHub first{"TV-0000001"};
    FakeHub second{"TV-0000002"};
    first.attach(api);
    second.attach(api);
    const auto open = [this](const FakeHub& hub) { return api.isOpen(hub.port().handle); };

    const LocalApiAnswer offline = get("/api/v1/available-devices");
    // Counting two devices proves that the scan reached both hubs, so the closed ports checked
    // next were closed by the scan's end and not simply overlooked by it.
    ASSERT_EQ(offline.json().value("deviceCount").toInt(), 2) << offline.body;
    EXPECT_FALSE(open(first));
    EXPECT_FALSE(open(second));

    const LocalApiAnswer connect = post("/api/v1/connect", R"({"serial":"TV-0000002"})");
    ASSERT_EQ(connect.json().value("state").toString(), QStringLiteral("equivalent_applied"))
        << connect.body;
    EXPECT_FALSE(open(first));
    EXPECT_TRUE(open(second));

    const LocalApiAnswer connected = get("/api/v1/available-devices");
    EXPECT_EQ(connected.json().value("deviceCount").toInt(), 2) << connected.body;
    EXPECT_FALSE(open(first));
    EXPECT_TRUE(open(second)) << "the session's own ports stay open";
    EXPECT_TRUE(window->session().isConnected());
    window->session().disconnect();
}
