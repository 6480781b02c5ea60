// The official SDK client connects to tolvane-dorezo's main body over
// stdio, with the fake assistant service behind it, and lists the tools.
#include "tests/support/http/assistant/fake_assistant_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(DorezoSdkClient, ListsThePublicToolsOverStdio)
{
    tvtest::FakeAssistantService service;
    ASSERT_TRUE(service.start());
    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // State and secrets are kept under the temporary directory, so the test leaves the user's own
    // untouched and they are removed with `dir`.
    environment.insert("TOLVANE_TEST_DOREZO_STATE", dir.path() + "/account");
    environment.insert("TOLVANE_TEST_DOREZO_URL", service.url());
    environment.insert("TOLVANE_TEST_DOREZO_SECRETS", dir.path() + "/keychain");
    QProcess node;
    node.setProcessEnvironment(environment);
    // Error output goes to the test's own, so standard output holds nothing but the JSON array
    // parsed below.
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(TOLVANE_NODE_PROGRAM, {TOLVANE_SDK_CLIENT_SCRIPT, TOLVANE_DOREZO_TEST_HOST});
    ASSERT_TRUE(node.waitForStarted(10000));
    // The script gets no input; closing the channel lets it see the end at once.
    node.closeWriteChannel();
    ASSERT_TRUE(node.waitForFinished(60000));
    EXPECT_EQ(node.exitCode(), 0);
    const QJsonArray names = QJsonDocument::fromJson(node.readAllStandardOutput()).array();
    QStringList listed;
    for (const QJsonValue& name : names)
        listed << name.toString();
    QStringList expected;
    for (const std::string& name : tvtest::fakeAssistantPublicTools())
        expected << QString::fromStdString(name);
    // The lists are compared in order, so a tool that is missing, repeated or moved fails the
    // test.
    EXPECT_EQ(listed, expected);
}
