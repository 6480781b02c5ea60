/*
 * Checks the server's life from start to stop: the discovery file it publishes, the address it
 * listens on, the token it demands and the requests it turns away. Most tests compare the server's
 * own state with the discovery file, read afresh by discovery(). Where a regular HTTP client would
 * be in the way, rawExchange() writes bytes straight to a socket, and listeningAddresses() asks
 * the kernel which addresses are bound.
 */
#include "local_api_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TolvaneMcpCurrentEditor discovery()
{
    TolvaneMcpCurrentEditor record;
    readTolvaneMcpCurrentEditor(record);
    return record;
}

int portOf(const QString& baseUrl) { return baseUrl.section(':', -1).toInt(); }

// The local addresses that listen on `port`, from /proc/net/tcp{,6}.
QStringList listeningAddresses(int port)
{
    QStringList addresses;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The kernel tables print ports as four upper-case hex digits: 8080 is looked up as 1F90.
        const QString hexPort = QStringLiteral("%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QStringList fields =
                QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // Field 1 is the local address with its port and field 3 the socket state, where 0A
            // means listening. The size test skips the empty piece after the last line break, and
            // the heading line drops out because its second word doesn't end in the port.
            if (fields.size() > 3 && fields[1].endsWith(QLatin1Char(':') + hexPort)
                && fields[3] == QLatin1String("0A"))
                addresses.append(fields[1].section(':', 0, 0));
        }
    }
    return addresses;
}

// Raw bytes to the server; the head of its answer (the server keeps the
// connection open for the next request, so only the head is waited for).
std::string rawExchange(int port, const std::string& bytes, int readTimeoutMs = 5000)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. The limit
        // holds for each recv call, not for the whole exchange.
        timeval timeout{readTimeoutMs / 1000, (readTimeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        char buffer[4096];
        ssize_t n;
        // Ends at the blank line that closes the head, or when recv returns 0 for a closed
        // connection or -1 for a timeout. The caller then gets whatever has arrived, which is an
        // empty string if connecting failed.
        while (answer.find("\r\n\r\n") == std::string::npos
               && (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
            answer.append(buffer, size_t(n));
    }
    ::close(fd);
    return answer;
}

const QRegularExpression
    UUID_TEXT(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

} // namespace

using LocalApiServerTest = LocalApiFixture;

TEST_F(LocalApiServerTest, PublishesAnOwnerOnlyDiscoveryFileAndListensOnLoopbackOnly)
{
    const QString path = tolvaneMcpCurrentEditorFilePath();
    ASSERT_TRUE(path.startsWith(stateDir.path()));
    // The struct keyword is needed because a function named stat exists too.
    struct stat info
    {
    };
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const TolvaneMcpCurrentEditor record = discovery();
    EXPECT_EQ(record.baseUrl, server().baseUrl());
    EXPECT_TRUE(record.baseUrl.startsWith("http://127.0.0.1:"));
    EXPECT_EQ(record.authToken, server().authToken());
    EXPECT_TRUE(UUID_TEXT.match(record.authToken).hasMatch());
    EXPECT_TRUE(UUID_TEXT.match(record.ownerId).hasMatch());
    EXPECT_NE(record.ownerId, record.authToken);
    EXPECT_EQ(record.pid, qint32(QCoreApplication::applicationPid()));
    EXPECT_EQ(listeningAddresses(portOf(record.baseUrl)), QStringList{"0100007F"});
}

TEST_F(LocalApiServerTest, HealthNeedsNoTokenAndEveryOtherRouteTheExactOne)
{
    const httplib::Headers wrong{{"X-Tolvane-Auth", "wrong"}};
    LocalApiAnswer health = send([&](httplib::Client& c) { return c.Get("/healthz", wrong); });
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, R"({"ok":true})");

    const std::string token = server().authToken().toStdString();
    const std::string upper = server().authToken().toUpper().toStdString();
    struct Case
    {
        const char* name;
        httplib::Headers headers;
    } cases[] = {
        {"no header", {}},
        {"empty", {{"X-Tolvane-Auth", ""}}},
        {"upper-cased", {{"X-Tolvane-Auth", upper}}},
        // Blanks around a header value are not part of it in HTTP (the
        // library drops them as every HTTP parser must): padding that
        // reaches the check is anything else.
        {"padded", {{"X-Tolvane-Auth", "\"" + token + "\""}}},
        {"suffixed", {{"X-Tolvane-Auth", token + "0"}}},
        {"one character short", {{"X-Tolvane-Auth", token.substr(1)}}},
        {"another header", {{"Authorization", token}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With the right token the status route answers 503 while the window isn't ready, so a 401
        // here shows that the token is checked first.
        for (const char* path : {"/api/v1/status", "/api/v1/mcp-resource-changes"}) {
            const LocalApiAnswer answer =
                send([&](httplib::Client& client) { return client.Get(path, c.headers); });
            EXPECT_EQ(answer.status, 401);
            EXPECT_EQ(answer.body, R"({"error":"Unauthorized.","ok":false})");
        }
        const LocalApiAnswer answer = send([&](httplib::Client& client) {
            return client.Post("/api/v1/mcp-sessions/register", c.headers, "{}",
                               "application/json");
        });
        EXPECT_EQ(answer.status, 401);
    }
    // The header name is matched in any case; the token itself is not.
    const LocalApiAnswer lowerName = send([&](httplib::Client& c) {
        return c.Get("/api/v1/mcp-resource-changes", {{"x-tolvane-auth", token}});
    });
    EXPECT_EQ(lowerName.status, 200);
}

TEST_F(LocalApiServerTest, StartTwiceKeepsEverythingAndARestartMakesAllNew)
{
    const QString url = server().baseUrl();
    const QString token = server().authToken();
    const TolvaneMcpCurrentEditor first = discovery();
    EXPECT_TRUE(server().start());
    EXPECT_EQ(server().baseUrl(), url);
    EXPECT_EQ(server().authToken(), token);
    EXPECT_EQ(discovery(), first);

    server().stop();
    EXPECT_FALSE(server().isRunning());
    EXPECT_TRUE(server().baseUrl().isEmpty());
    EXPECT_TRUE(server().authToken().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(tolvaneMcpCurrentEditorFilePath()));
    server().stop(); // stopped already: nothing happens

    ASSERT_TRUE(server().start());
    const TolvaneMcpCurrentEditor second = discovery();
    EXPECT_NE(second.ownerId, first.ownerId);
    EXPECT_NE(second.authToken, token);
    EXPECT_EQ(second.baseUrl, server().baseUrl());
    // The old token gets 401 from the restarted server, so a client has to read the discovery file
    // again after a restart.
    const LocalApiAnswer old = send([&](httplib::Client& c) {
        return c.Get("/api/v1/mcp-resource-changes", {{"X-Tolvane-Auth", token.toStdString()}});
    });
    EXPECT_EQ(old.status, 401);
}

// A plain stop() removes the discovery file, as the restart test shows. Here the file holds
// another owner's record and has to stay. The copied record keeps this process's pid, so the pid
// alone can't decide whether the file is removed.
TEST_F(LocalApiServerTest, ASecondEditorsDiscoveryFileSurvivesTheFirstOnesStop)
{
    TolvaneMcpCurrentEditor other = discovery();
    other.ownerId = QStringLiteral("00000000-0000-0000-0000-000000000002");
    other.authToken = QStringLiteral("00000000-0000-0000-0000-000000000003");
    other.baseUrl = QStringLiteral("http://127.0.0.1:1");
    ASSERT_TRUE(writeTolvaneMcpCurrentEditor(other));
    server().stop();
    EXPECT_EQ(discovery(), other);
}

// Each stop() comes directly after a start(), when the listen thread may hardly have begun. A stop
// that missed such a thread would show up as a hang.
TEST_F(LocalApiServerTest, StopRightAfterStartEndsTheListenThread)
{
    for (int i = 0; i < 20; ++i) {
        server().stop();
        ASSERT_TRUE(server().start());
    }
    server().stop();
    EXPECT_FALSE(server().isRunning());
}

TEST_F(LocalApiServerTest, TheWindowStartsAndStopsTheServerWithTheAiToolsSwitch)
{
    window->setAiToolsEnabled(false);
    EXPECT_FALSE(server().isRunning());
    EXPECT_FALSE(QFileInfo::exists(tolvaneMcpCurrentEditorFilePath()));
    window->setAiToolsEnabled(true);
    EXPECT_TRUE(server().isRunning());
    EXPECT_EQ(discovery().baseUrl, server().baseUrl());
}

TEST_F(LocalApiServerTest, OversizedAndMalformedRequestsAreRefusedWithoutHarm)
{
    const int port = portOf(server().baseUrl());
    const std::string token = server().authToken().toStdString();
    // A declared body over the cap is refused before a byte of it is read.
    const std::string huge = rawExchange(
        port, "POST /api/v1/apply-preset-patch HTTP/1.1\r\nHost: x\r\nX-Tolvane-Auth: " + token
                  + "\r\nContent-Type: application/json\r\nContent-Length: 100000000000\r\n\r\n");
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. No
    // body bytes were sent, which means the declared length alone brought the 413.
    EXPECT_EQ(huge.rfind("HTTP/1.1 413", 0), 0u) << huge;
    // A chunked request declares no total length. The chunk size is hexadecimal, so 100000
    // announces 1,048,576 bytes, and the refusal comes although none of them follow.
    const std::string chunked =
        rawExchange(port, "POST /api/v1/mcp-sessions/delete HTTP/1.1\r\nHost: x\r\nX-Tolvane-Auth: "
                              + token + "\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n");
    EXPECT_EQ(chunked.rfind("HTTP/1.1 413", 0), 0u) << chunked;
    const std::string longHeader = rawExchange(port, "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: "
                                                         + std::string(100000, 'a') + "\r\n\r\n");
    EXPECT_EQ(longHeader.rfind("HTTP/1.1 400", 0), 0u) << longHeader;
    // The length is given because the bytes include a zero; without it the string would end there
    // and lose the closing blank line.
    const std::string garbage = rawExchange(port, std::string("\x16\x03\x01\x02\x00\r\n\r\n", 9));
    EXPECT_EQ(garbage.rfind("HTTP/1.1 400", 0), 0u) << garbage;
    for (const std::string& answer : {huge, chunked, longHeader, garbage})
        EXPECT_EQ(answer.find(token), std::string::npos);

    // Many connections that come and go leave the server answering.
    for (int i = 0; i < 10000; ++i) {
        // Each descriptor is closed in the same pass, so the test doesn't use up its own supply
        // over 10,000 rounds.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::close(fd);
    }
    EXPECT_EQ(get("/healthz", false).status, 200);
}
