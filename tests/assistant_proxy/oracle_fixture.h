/*
 * Builds the world each test runs in and the shortcuts to drive it. SetUp() starts the service and
 * the editor, signIn() seeds an account and tells the service about it, and call() sends a message
 * through a client made on first use. stored() and edit() reach the same state through stores of
 * their own, beside the client. Settings in config have to be changed before the first call, or
 * after freshFolder() has dropped the client.
 */
#pragma once

// A signed-in installation in a temporary state folder, the fake assistant
// service and the editor's renewal route, and the assistant client between
// them, all in the test's process. The wall clock is fixed.

#include "account/AccountClock.h"
#include "account/Config.h"
#include "account/DorezoStore.h"
#include "account/MemorySecrets.h"
#include "assistant_proxy/oracle/oracle_client.h"
#include "tests/support/account/SignedInAccount.h"
#include "tests/support/http/assistant/fake_assistant_service.h"
#include "tests/support/http/assistant/fake_renewal_editor.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace oracletest {

// Inline, so all files that include this share one clock value. nowSeconds() gives 1900000000 for
// it.
inline qint64 fixedNowMs = 1'900'000'000'000;
inline qint64 fixedClock() { return fixedNowMs; }
inline qint64 nowSeconds() { return fixedNowMs / 1000; }

// One shared in-memory keychain behind the per-call stores the client makes.
class SharedSecrets : public tvaccount::SecretStore
{
public:
    explicit SharedSecrets(tvaccount::SecretStore& inner) : m_inner(inner) {}
    bool get(const QString& k, QByteArray& v, QString& e, bool* nf = nullptr) override
    {
        return m_inner.get(k, v, e, nf);
    }
    bool put(const QString& k, const QByteArray& v, QString& e) override
    {
        return m_inner.put(k, v, e);
    }
    bool remove(const QString& k, QString& e) override { return m_inner.remove(k, e); }

private:
    // Not owned: a wrapper can go away with its store while the keychain and its entries stay.
    tvaccount::SecretStore& m_inner;
};

class OracleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The value can be changed by a test, so it is set again for each one.
        fixedNowMs = 1'900'000'000'000;
        tvaccount::setWallClockForTesting(&fixedClock);
        ASSERT_TRUE(dir.isValid());
        qputenv("TOLVANE_MCP_STATE_DIR", (dir.path() + "/mcp").toUtf8());
        config = tvaccount::testing::testConfig(dir.path() + "/account");
        ASSERT_TRUE(service.start());
        // The address is known only once the service has started.
        config.dorezoMcpUrl = service.url();
        ASSERT_TRUE(editor.start());
    }
    void TearDown() override
    {
        // The client goes first, while the clock and the services it may still be using are in
        // place.
        client.reset();
        tvaccount::setWallClockForTesting(nullptr);
        qunsetenv("TOLVANE_MCP_STATE_DIR");
    }

    void signIn(qint64 lifetime = 3600)
    {
        QString error;
        ASSERT_TRUE(
            tvaccount::testing::seedSignedInAccount(config, secrets, account, error, lifetime))
            << error.toStdString();
        // Uses what the seeding has just filled in, so both sides start from the same chain token
        // at position 0.
        service.setInstallation({account.installationId, account.jkt, account.chain, 0});
        service.acceptToken(account.token);
    }

    // A new state folder for the next case of a table: the same services,
    // another installation, a new client.
    void freshFolder()
    {
        // The client was made for the old folder. The counters of the service and the editor run
        // on, so tests compare differences.
        client.reset();
        service.clearHeaderFault();
        config.stateDir = dir.path() + "/account-" + QString::number(++folders);
    }

    tvoracle::Client& oracle()
    {
        if (!client)
            client = std::make_unique<tvoracle::Client>(config, factory());
        return *client;
    }
    tvoracle::Client::SecretsFactory factory()
    {
        // Each store gets a wrapper it can own, while the entries stay in the fixture's one
        // keychain.
        return [this] { return std::make_unique<SharedSecrets>(secrets); };
    }

    tvoracle::UpstreamResponse call(const std::string& message,
                                    tvoracle::ForwardOptions options = {})
    {
        tvoracle::UpstreamResponse reply = oracle().forward(message, options);
        expectNoSecret(reply);
        return reply;
    }
    static std::string toolCall(const std::string& tool, int id = 1,
                                const std::string& version = "")
    {
        std::string meta;
        // Without a version the message has no "_meta" at all. With one, it goes inside "params",
        // after "arguments".
        if (!version.empty())
            meta = R"(,"_meta":{"io.modelcontextprotocol/protocolVersion":")" + version + "\"}";
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id)
               + R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":{})"
               + meta + "}}";
    }

    tvaccount::DorezoState stored()
    {
        tvaccount::DorezoStore store(config, secrets);
        tvaccount::DorezoState state;
        QString error;
        // The result is ignored on purpose: expectNoSecret() also calls this before sign-in, and
        // then works with the empty state.
        store.read(state, error);
        return state;
    }
    void edit(const std::function<void(QJsonObject&)>& change)
    {
        tvaccount::DorezoStore store(config, secrets);
        tvaccount::DorezoState state;
        QString error;
        ASSERT_TRUE(store.read(state, error));
        change(state.payload);
        ASSERT_TRUE(store.save(state, error)) << error.toStdString();
    }

    // No token, proof or nonce ever reaches a reply or an error text.
    void expectNoSecret(const tvoracle::UpstreamResponse& reply)
    {
        std::vector<std::string> secretsSeen{account.token.toStdString()};
        // After a renewal the stored token differs from the one of sign-in, so both are looked
        // for.
        const tvaccount::DorezoState state = stored();
        for (const char* key : {"token", "nonce"}) {
            const std::string value = state.payload.value(key).toString().toStdString();
            if (!value.empty())
                secretsSeen.push_back(value);
        }
        for (const auto& request : service.signedRequests())
            secretsSeen.push_back(request.header("DPoP"));
        for (const std::string& secret : secretsSeen) {
            // An empty string is found in any text at position 0 and would fail each check.
            if (secret.empty())
                continue;
            EXPECT_EQ(reply.error.find(secret), std::string::npos);
            EXPECT_EQ(reply.body.find(secret), std::string::npos);
            for (const std::string& message : reply.messages)
                EXPECT_EQ(message.find(secret), std::string::npos);
        }
    }

    QTemporaryDir dir;
    tvaccount::Config config;
    tvaccount::MemorySecrets secrets;
    tvaccount::testing::SignedInAccount account;
    tvtest::FakeAssistantService service;
    tvtest::FakeRenewalEditor editor;
    // Declared after the services and the keychain, so it is destroyed before them.
    std::unique_ptr<tvoracle::Client> client;
    int folders = 0;
};

} // namespace oracletest
