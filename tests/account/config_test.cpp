/*
 * Checks how Config builds its addresses from an auth origin and a web origin, and where it puts
 * the account's state. The hub, account page, audience and MCP addresses derive from the web
 * origin, while the state directory comes from the platform's data location. One test changes
 * process-wide environment variables and has to restore them before it ends.
 */
#include "account/Config.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using tvaccount::Config;

TEST(AccountConfig, OriginsGiveTheServiceAddresses)
{
    const Config a = Config::forOrigins("https://auth.example.test", "https://www.example.test");
    EXPECT_EQ(a.editorVersion, "1.17.0");
    EXPECT_EQ(a.authBaseUrl, "https://auth.example.test");
    EXPECT_EQ(a.hubBaseUrl, "https://www.example.test/tolvane/hub/");
    EXPECT_EQ(a.accountPageUrl, "https://www.example.test/account/");
    // The audience has to equal the hub address exactly, trailing slash included.
    EXPECT_EQ(a.accessTokenAudience, a.hubBaseUrl);
    EXPECT_EQ(a.dorezoMcpUrl, "https://www.example.test/tolvane/dorezo/v1.17.0/mcp");
    EXPECT_EQ(a.stateDir, Config::current().stateDir);
}

// This build names no service: every address is empty, never a bare path.
TEST(AccountConfig, CurrentNamesNoServiceByDefault)
{
    const Config a = Config::current();
    const Config b = Config::current();
    EXPECT_EQ(a.stateDir, b.stateDir);
    EXPECT_EQ(a.editorVersion, "1.17.0");
    EXPECT_EQ(a.authBaseUrl, "");
    EXPECT_EQ(a.hubBaseUrl, "");
    EXPECT_EQ(a.accountPageUrl, "");
    EXPECT_EQ(a.accessTokenAudience, "");
    EXPECT_EQ(a.dorezoMcpUrl, "");

    // An empty origin empties just the addresses built from it, so one half can be configured
    // without the other.
    const Config webOnly = Config::forOrigins("", "https://www.example.test");
    EXPECT_EQ(webOnly.authBaseUrl, "");
    EXPECT_FALSE(webOnly.hubBaseUrl.isEmpty());
    const Config authOnly = Config::forOrigins("https://auth.example.test", "");
    EXPECT_EQ(authOnly.hubBaseUrl, "");
    EXPECT_EQ(authOnly.dorezoMcpUrl, "");
}

TEST(AccountConfig, StateDirFollowsTheDataLocationAndIsNeverRedirected)
{
    QTemporaryDir data;
    // A null result means the variable was unset, which differs from set but empty. The restore
    // below relies on that.
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const Config before = Config::current();
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    // Variables that might look like overrides change nothing.
    qputenv("TOLVANE_ACCOUNT_AUTH_BASE_URL", "http://127.0.0.1:1");
    // The data location is looked up on this call, so the variable set above already counts.
    const Config config = Config::current();
    EXPECT_EQ(config.stateDir, data.path() + "/Zubrik/Tolvane Editor/account");
    EXPECT_EQ(config.authBaseUrl, before.authBaseUrl);
    qunsetenv("TOLVANE_ACCOUNT_AUTH_BASE_URL");
    // Later tests in the same process would otherwise use a directory that is deleted with this
    // test.
    if (savedData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedData);
}

TEST(AccountConfig, EndpointJoinsWithOneSlash)
{
    Config config;
    config.hubBaseUrl = "https://www.example.test/tolvane/hub/";
    EXPECT_EQ(config.endpoint("/v1/logout"), "https://www.example.test/tolvane/hub/v1/logout");
    // Without the trailing slash the base must give the same join, neither doubling nor losing the
    // slash.
    config.hubBaseUrl = "http://127.0.0.1:8080/tolvane/hub";
    EXPECT_EQ(config.endpoint("/v1/logout"), "http://127.0.0.1:8080/tolvane/hub/v1/logout");
}
