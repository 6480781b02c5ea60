// The test programs' settings folder leaves nothing behind: settings written
// as the application ends land before the folder goes, and a child of a
// test program (a death test run again, which ends without destructors)
// keeps its folder inside its parent's.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
const char kChildVariable[] = "TV_SETTINGS_FOLDER_CHILD";
}

TEST(TestSettingsFolder, ARunLeavesNothingInTheTemporaryFolder)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "the child's own run";
    QTemporaryDir temporary;
    QTemporaryDir runtime;
    ASSERT_TRUE(temporary.isValid() && runtime.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), temporary.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
    env.remove(QStringLiteral("TV_TEST_PARENT_SETTINGS")); // a program of its own
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=TestSettingsFolderChild.*")});
    ASSERT_TRUE(child.waitForFinished(60000)); // a hang bound
    const QByteArray said = child.readAllStandardOutput() + child.readAllStandardError();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << said.constData();
    ASSERT_EQ(child.exitCode(), 0) << said.constData();
    ASSERT_TRUE(said.contains("[  PASSED  ] 1 test")) << said.constData();
    EXPECT_EQ(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

TEST(TestSettingsFolderChild, WritesSettingsAsItEndsAndRunsADeathTest)
{
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "run by TestSettingsFolder.ARunLeavesNothingInTheTemporaryFolder";
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            QSettings().setValue(QStringLiteral("death test"), 1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // Written when the application object deletes its children.
    auto* settings = new QSettings(QCoreApplication::instance());
    settings->setValue(QStringLiteral("at the end"), 1);
}
