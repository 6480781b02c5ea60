// The real program started as a child: clean shut-down with settings
// written, and the command-line errors that end it before any window.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Starts the built editor as a child process whose home, configuration, data and state directories
// all lie in one temporary directory, so it neither reads nor changes the user's own settings.
// After start() a test waits for the child to end, or asks it to with SIGTERM, and then reads the
// exit code, the error output and the settings file.
struct ChildRun
{
    // Declared before the process, so the directory is removed only after the process object is
    // gone.
    QTemporaryDir home;
    QProcess process;

    void start(const QStringList& arguments)
    {
        // Begins with the caller's environment, so variables not replaced below still reach the
        // child.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("TOLVANE_MCP_STATE_DIR"), home.filePath(QStringLiteral("mcp")));
        // Qt's offscreen platform lets the editor run without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TV_EDITOR_PROGRAM), arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    QString settingsFile() const
    {
        // Must agree with the XDG_CONFIG_HOME value that start() sets.
        return home.filePath(QStringLiteral("config/Zubrik/tolvane-editor.conf"));
    }
    // Covers tests that leave early on a failed assertion: a child still running is killed and
    // waited for before its home is deleted.
    ~ChildRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

} // namespace

TEST(EditorProcessTest, StartsAndShutsDownWithSettingsWritten)
{
    ChildRun run;
    run.start({});
    // Give it time to reach the event loop, then ask it to close.
    ASSERT_FALSE(run.process.waitForFinished(1500))
        << run.process.readAllStandardError().constData();
    ::kill(pid_t(run.process.processId()), SIGTERM);
    ASSERT_TRUE(run.process.waitForFinished(10000));
    // A child ended by the signal itself would report a crash, so this shows that SIGTERM was
    // turned into an orderly close.
    EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process.exitCode(), 0);
    QSettings settings(run.settingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(settings.value(QStringLiteral("initialRunComplete")).toBool());
    // A missing key would read as 0, so 100 proves the zoom was written.
    EXPECT_EQ(settings.value(QStringLiteral("mainwindow/zoom")).toUInt(), 100u);
    EXPECT_FALSE(settings.value(QStringLiteral("mainwindow/geometry")).toByteArray().isEmpty());
    EXPECT_FALSE(settings.value(QStringLiteral("guid")).toString().isEmpty());
}

TEST(EditorProcessTest, ParameterDatabaseErrorsEndWithOneLineAndExitCode2)
{
    const struct
    {
        const char* name;
        QStringList arguments;
        const char* expected;
    } cases[] = {
        {"no value", {QStringLiteral("--nrpndb")}, ""},
        {"missing file",
         {QStringLiteral("--nrpndb=/nonexistent/tolvane/ccnrpn.db")},
         "Cannot load parameter database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildRun run;
        run.start(c.arguments);
        ASSERT_TRUE(run.process.waitForFinished(10000));
        EXPECT_EQ(run.process.exitCode(), 2);
        QStringList lines;
        // Qt may print QStandardPaths notices of its own; they are dropped so that only the
        // editor's lines are counted.
        for (const QString& line :
             QString::fromUtf8(run.process.readAllStandardError()).split('\n'))
            if (!line.isEmpty() && !line.startsWith(QLatin1String("QStandardPaths:")))
                lines << line;
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].contains(QLatin1String(c.expected))) << lines[0].toStdString();
        // No window was made, so nothing was written.
        EXPECT_FALSE(QFile::exists(run.settingsFile()));
    }
}
