// scripts/run-editor as `make run` starts it: Ctrl+C closes the editor as
// Exit does, with its settings written, and the script ends with code 0; on
// a virtual display of its own the display outlives the Ctrl+C until the
// editor is gone, and the script leaves nothing behind.

#include "EditorProcessSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

struct ScriptRun
{
    QTemporaryDir home;
    QProcess process;

    // `terminal`: under `script`, which gives the run a terminal of its own,
    // the way a user's shell starts `make run`.
    void start(bool virtualDisplay, bool terminal)
    {
        process.setProcessEnvironment(isolatedEditorEnvironment(home.path(), !virtualDisplay));
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QString script = QStringLiteral(TV_RUN_EDITOR_SCRIPT);
        // setsid makes the run a process group of its own, as the terminal's
        // foreground job is, so that Ctrl+C can be sent to that group alone.
        if (terminal)
            process.start(QStringLiteral("setsid"),
                          {QStringLiteral("script"), QStringLiteral("-qefc"),
                           QStringLiteral("'%1' '%2'").arg(script, editorBuildFolder()),
                           QStringLiteral("/dev/null")});
        else
            process.start(QStringLiteral("setsid"), {script, editorBuildFolder()});
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    QString settingsFile() const
    {
        return home.filePath(QStringLiteral("config/Zubrik/tolvane-editor.conf"));
    }
    // The editor writes its installation id once its event loop runs.
    bool waitForEditor()
    {
        for (int i = 0; i < 400; ++i) {
            if (QFileInfo::exists(settingsFile()))
                return true;
            if (process.waitForFinished(25))
                return false;
        }
        return false;
    }
    // SIGTERM first: the script then stops the display it started, which
    // lives in a session of its own.
    ~ScriptRun()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(-pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(10000)) {
            ::kill(-pid_t(process.processId()), SIGKILL);
            process.waitForFinished(5000);
        }
    }
};

TEST(RunEditorScript, CtrlCEndsTheEditorWithSettingsWrittenAndExitsZero)
{
    const bool haveXvfb = !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
    const bool haveScript = !QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty();
    const struct
    {
        const char* name;
        bool virtualDisplay;
        bool terminal;
    } cases[] = {
        {"offscreen", false, false},
        {"virtual display", true, false},
        {"virtual display in a terminal", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.virtualDisplay && !haveXvfb) || (c.terminal && !haveScript))
            continue;
        ScriptRun run;
        run.start(c.virtualDisplay, c.terminal);
        ASSERT_TRUE(run.waitForEditor()) << run.process.readAll().constData();
        if (c.terminal)
            run.process.write("\x03"); // the terminal turns it into SIGINT
        else
            ::kill(-pid_t(run.process.processId()), SIGINT);
        ASSERT_TRUE(run.process.waitForFinished(15000));
        const QString output = QString::fromLocal8Bit(run.process.readAll());
        EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(run.process.exitCode(), 0) << output.toStdString();
        EXPECT_FALSE(output.contains(QLatin1String("X11 connection"))) << output.toStdString();
        if (c.virtualDisplay) {
            EXPECT_TRUE(output.contains(QLatin1String("Ctrl+C"))) << output.toStdString();
        }
        QSettings settings(run.settingsFile(), QSettings::IniFormat);
        EXPECT_TRUE(settings.value(QStringLiteral("initialRunComplete")).toBool());
        EXPECT_FALSE(settings.value(QStringLiteral("mainwindow/geometry")).toByteArray().isEmpty());
        // The script's own folder (the display's cookie) is gone.
        EXPECT_TRUE(QDir(run.home.filePath(QStringLiteral("tmp")))
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                        .isEmpty());
    }
}

} // namespace
