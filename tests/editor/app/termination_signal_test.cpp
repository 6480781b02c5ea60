// The real program ended by SIGTERM, SIGINT or SIGHUP with an unsaved
// change: it never waits on a prompt (also with the update offer's modal
// window up), writes the preset to a recovery file first, writes its
// settings, stops its local API and removes the discovery file, and exits 0.

#include "AppTestSupport.h"
#include "EditorProcessSupport.h"

#include "device/DummySync.h"
#include "document/RecoveryFile.h"
#include "document/PipelineModel.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <sys/stat.h>
#include <tolvane_version.h>

namespace {

const char kDescription[] = "Kept through a signal";

// True when the binary preset at `path` reads back with the description.
void expectRecoveredPreset(const QString& path)
{
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QUndoStack undo;
    DummySync sync;
    PipelineModel model(nullptr, &undo, 256, 256, nullptr, nullptr, sync, nullptr);
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QDataStream stream(&in);
    ASSERT_TRUE(model.load(stream));
    EXPECT_EQ(model.getDescription(), QLatin1String(kDescription));
}

struct SignalRun
{
    QTemporaryDir home;
    QProcess process;
    QString token;
    QString baseUrl;

    QString path(const char* relative) const { return home.filePath(QLatin1String(relative)); }
    QString settingsFile() const { return path("config/Zubrik/tolvane-editor.conf"); }
    QString discoveryFile() const { return path("mcp/current-editor.json"); }
    QString recoveryFolder() const { return path("data/Zubrik/Tolvane Editor/recovery"); }

    // The local API on; without the version seen last, the start-up shows
    // the update offer (the news window), modally.
    void seedSettings(bool updateOfferUp)
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("aiToolsEnabled"), true);
        if (!updateOfferUp)
            settings.setValue(QStringLiteral("version3/editorVersion"),
                              QStringLiteral(TOLVANE_VERSION));
    }

    // `script`: through scripts/run-editor on its own virtual display, in a
    // process group of its own as a terminal's foreground job is.
    void start(bool script)
    {
        process.setProcessEnvironment(isolatedEditorEnvironment(home.path(), !script));
        if (script)
            process.start(QStringLiteral("setsid"),
                          {QStringLiteral(TV_RUN_EDITOR_SCRIPT), editorBuildFolder()});
        else
            process.start(QStringLiteral(TV_EDITOR_PROGRAM), QStringList());
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    // The discovery file appears once the local API listens.
    bool waitForLocalApi()
    {
        for (int i = 0; i < 1200; ++i) {
            QFile file(discoveryFile());
            if (file.open(QIODevice::ReadOnly)) {
                const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
                token = record.value(QStringLiteral("authToken")).toString();
                baseUrl = record.value(QStringLiteral("baseUrl")).toString();
                if (!token.isEmpty() && !baseUrl.isEmpty())
                    return true;
            }
            if (process.waitForFinished(25))
                return false;
        }
        return false;
    }

    // Changes the description through the local API; true once the window
    // reports the change as unsaved.
    bool makeUnsavedChange()
    {
        const QUrl url(baseUrl);
        httplib::Client client(url.host().toStdString(), url.port());
        client.set_read_timeout(30, 0);
        const httplib::Headers auth{{"X-Tolvane-Auth", token.toStdString()}};
        const QJsonObject patch{
            {"expectedRevision", 0},
            {"patch", QJsonArray{QJsonObject{
                          {"op", "replace"}, {"path", "/description"}, {"value", kDescription}}}}};
        const auto applied = client.Post(
            "/api/v1/apply-preset-patch", auth,
            QJsonDocument(patch).toJson(QJsonDocument::Compact).toStdString(), "application/json");
        if (!applied || applied->status != 200)
            return false;
        const auto status = client.Get("/api/v1/status", auth);
        if (!status || status->status != 200)
            return false;
        const QJsonObject answer =
            QJsonDocument::fromJson(QByteArray::fromStdString(status->body)).object();
        return answer.value(QStringLiteral("unsavedChanges"))
            .toObject()
            .value(QStringLiteral("windowModified"))
            .toBool();
    }

    void signal(int number)
    {
        // The run script's whole group, as Ctrl+C reaches a foreground job.
        const pid_t pid = pid_t(process.processId());
        ::kill(process.program() == QLatin1String("setsid") ? -pid : pid, number);
    }

    ~SignalRun()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        const pid_t pid = pid_t(process.processId());
        const bool group = process.program() == QLatin1String("setsid");
        ::kill(group ? -pid : pid, SIGKILL);
        process.waitForFinished(5000);
    }
};

TEST(TerminationSignal, EndsWithoutPromptAfterWritingRecoverySettingsAndDiscovery)
{
    const bool haveXvfb = !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
    const struct
    {
        const char* name;
        bool script;
        bool updateOfferUp;
        int signal;
        bool twice;
    } cases[] = {
        {"SIGTERM", false, false, SIGTERM, false},
        {"SIGHUP with the update offer up", false, true, SIGHUP, false},
        {"SIGTERM twice with the update offer up", false, true, SIGTERM, true},
        {"SIGINT through the run script on its own display", true, true, SIGINT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.script && !haveXvfb)
            continue;
        SignalRun run;
        run.seedSettings(c.updateOfferUp);
        run.start(c.script);
        ASSERT_TRUE(run.waitForLocalApi()) << run.process.readAll().constData();
        ASSERT_TRUE(run.makeUnsavedChange());
        run.signal(c.signal);
        if (c.twice)
            run.signal(c.signal);
        // A hang bound, not a speed figure.
        ASSERT_TRUE(run.process.waitForFinished(30000))
            << run.process.readAllStandardError().constData();
        const QString errors = QString::fromLocal8Bit(run.process.readAllStandardError());
        EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(run.process.exitCode(), 0) << errors.toStdString();

        const QStringList recovered =
            QDir(run.recoveryFolder()).entryList({QStringLiteral("*.tvp")}, QDir::Files);
        ASSERT_EQ(recovered.size(), 1) << errors.toStdString();
        const QString file = QDir(run.recoveryFolder()).filePath(recovered.front());
        EXPECT_TRUE(errors.contains(file)) << errors.toStdString();
        expectRecoveredPreset(file);

        QSettings settings(run.settingsFile(), QSettings::IniFormat);
        EXPECT_TRUE(settings.value(QStringLiteral("initialRunComplete")).toBool());
        EXPECT_FALSE(settings.value(QStringLiteral("mainwindow/geometry")).toByteArray().isEmpty());
        EXPECT_FALSE(QFile::exists(run.discoveryFile()));
    }
}

// The Open dialog's nested event loop: the signal is acted on inside it and
// the process ends with code 0, as start-up runs the window (a child
// process of this test, so that its ending ends nothing else).
TEST(TerminationSignalDeathTest, EndsWhileTheOpenDialogIsUp)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The child runs this body again from the top: it takes the parent's
    // folder from the environment instead of making one of its own.
    const char* kHomeVariable = "TV_TERMINATION_TEST_HOME";
    std::unique_ptr<QTemporaryDir> home;
    if (!qEnvironmentVariableIsSet(kHomeVariable)) {
        home = std::make_unique<QTemporaryDir>();
        qputenv(kHomeVariable, QFile::encodeName(home->path()));
    }
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("HOME", qgetenv(kHomeVariable));
    // The child ends without its clean-up: its own folders go in here too.
    qputenv("TMPDIR", qgetenv(kHomeVariable));
    const QString folder = recoveryFolderPath();
    EXPECT_EXIT(
        {
            EditorUnderTest editor;
            tolvane_editor& window = *editor.window;
            window.setDialogs(std::make_unique<EditorDialogs>());
            window.show();
            window.document()->setDescription(QLatin1String(kDescription));
            window.setDescriptionModified(true);
            if (!window.isWindowModified())
                std::_Exit(5);
            endOnTerminationSignals(*qApp, [&window] { window.endForTerminationSignal(); });
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&poll] {
                if (qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                    poll.stop();
                    ::raise(SIGTERM);
                }
            });
            poll.start(10);
            QTimer::singleShot(0, &window, [&window] { window.openDocument(); });
            std::_Exit(QApplication::exec());
        },
        ::testing::ExitedWithCode(0), "Unsaved changes written to");
    qputenv("HOME", savedHome);
    if (savedTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTemp);
    qunsetenv(kHomeVariable);
    const QStringList recovered = QDir(folder).entryList({QStringLiteral("*.tvp")}, QDir::Files);
    ASSERT_EQ(recovered.size(), 1);
    expectRecoveredPreset(QDir(folder).filePath(recovered.front()));
}

} // namespace
