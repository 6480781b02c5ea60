#include "account/Config.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using tvaccount::Config;

TEST(AccountConfig, CurrentIsTheBuildsOwnRecord)
{
    const Config a = Config::current();
    const Config b = Config::current();
    EXPECT_EQ(a.hubBaseUrl, b.hubBaseUrl);
    EXPECT_EQ(a.stateDir, b.stateDir);
    EXPECT_EQ(a.editorVersion, "1.17.0");
    EXPECT_TRUE(a.authBaseUrl.startsWith("https://"));
    EXPECT_FALSE(a.authBaseUrl.endsWith("/"));
    EXPECT_TRUE(a.hubBaseUrl.startsWith("https://"));
    EXPECT_TRUE(a.hubBaseUrl.endsWith("/tolvane/hub/"));
    EXPECT_TRUE(a.accountPageUrl.endsWith("/account/"));
    EXPECT_EQ(a.accessTokenAudience, a.hubBaseUrl);
    EXPECT_TRUE(a.dorezoMcpUrl.endsWith("/tolvane/dorezo/v1.17.0/mcp"));
    EXPECT_EQ(a.dorezoMcpUrl.left(a.dorezoMcpUrl.indexOf("/tolvane/")),
              a.hubBaseUrl.left(a.hubBaseUrl.indexOf("/tolvane/")));
}

TEST(AccountConfig, StateDirFollowsTheDataLocationAndIsNeverRedirected)
{
    QTemporaryDir data;
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const Config before = Config::current();
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    // Variables that might look like overrides change nothing.
    qputenv("TOLVANE_ACCOUNT_AUTH_BASE_URL", "http://127.0.0.1:1");
    const Config config = Config::current();
    EXPECT_EQ(config.stateDir, data.path() + "/Zubrik/Tolvane Editor/account");
    EXPECT_EQ(config.authBaseUrl, before.authBaseUrl);
    qunsetenv("TOLVANE_ACCOUNT_AUTH_BASE_URL");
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
    config.hubBaseUrl = "http://127.0.0.1:8080/tolvane/hub";
    EXPECT_EQ(config.endpoint("/v1/logout"), "http://127.0.0.1:8080/tolvane/hub/v1/logout");
}
