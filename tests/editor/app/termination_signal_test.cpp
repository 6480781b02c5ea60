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
#include <QDateTime>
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

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tolvane_version.h>
#include <unistd.h>

namespace {

const char kDescription[] = "Kept through a signal";

// True when the binary preset at `path` reads back with the description.
void expectRecoveredPreset(const QString& path, const QString& description = kDescription)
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
    EXPECT_EQ(model.getDescription(), description);
}

// The second a logout signals every editor in.
QDateTime fixedStamp() { return QDateTime(QDate(2026, 12, 28), QTime(12, 43, 30)); }

unsigned folderMode(const QString& folder)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

// The process's open sockets.
std::set<int> openSockets()
{
    std::set<int> sockets;
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files)) {
        struct stat info = {};
        if (::fstat(name.toInt(), &info) == 0 && S_ISSOCK(info.st_mode))
            sockets.insert(name.toInt());
    }
    return sockets;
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

// Two editors of one user with unsaved untitled work end in the same second
// (a logout): each keeps its own recovery file, and each names its own.
TEST(TerminationSignal, TwoEditorsEndingTogetherKeepOneRecoveryFileEach)
{
    QTemporaryDir home;
    const QStringList editors{QStringLiteral("Editor one's work"),
                              QStringLiteral("Editor two's work")};
    std::vector<std::unique_ptr<QProcess>> processes;
    QString folder;
    for (const QString& description : editors) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = isolatedEditorEnvironment(home.path(), true);
        env.insert(QStringLiteral("TV_RECOVERY_CHILD"), description);
        process->setProcessEnvironment(env);
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=TerminationSignalChild.*")});
        ASSERT_TRUE(process->waitForStarted(5000));
        processes.push_back(std::move(process));
    }
    struct Reap
    {
        ~Reap()
        {
            for (auto& process : processes) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        std::vector<std::unique_ptr<QProcess>>& processes;
    } reap{processes};
    // Each says where it keeps its recovery files once its loop runs.
    const QRegularExpression readyLine(QStringLiteral("(?:^|\n)ready ([^\n]*)\n"));
    for (auto& process : processes) {
        QString said;
        QRegularExpressionMatch ready;
        while (!(ready = readyLine.match(said)).hasMatch() && process->waitForReadyRead(30000))
            said += QString::fromLocal8Bit(process->readAllStandardOutput());
        ASSERT_TRUE(ready.hasMatch()) << said.toStdString()
                                      << process->readAllStandardError().constData();
        folder = ready.captured(1);
    }
    for (auto& process : processes)
        ::kill(pid_t(process->processId()), SIGTERM);
    QStringList written;
    for (auto& process : processes) {
        ASSERT_TRUE(process->waitForFinished(30000)); // a hang bound
        const QString errors = QString::fromLocal8Bit(process->readAllStandardError());
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(process->exitCode(), 0) << errors.toStdString();
        const QRegularExpressionMatch kept =
            QRegularExpression(QStringLiteral("Unsaved changes written to (.*\\.tvp)\n"))
                .match(errors);
        ASSERT_TRUE(kept.hasMatch()) << errors.toStdString();
        written << kept.captured(1);
    }
    EXPECT_NE(written[0], written[1]);
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files.size(), 2) << files.join(QLatin1Char('|')).toStdString();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(written[i].toStdString());
        EXPECT_TRUE(written[i].contains(QStringLiteral("20261228-124330")));
        expectRecoveredPreset(written[i], editors[i]);
    }
    EXPECT_EQ(folderMode(folder), 0700u);
}

// One editor of the test above: an untitled document with an unsaved
// description, its recovery clock fixed, waiting for a signal.
TEST(TerminationSignalChild, AnUntitledEditorWaitsForASignal)
{
    const QString description = qEnvironmentVariable("TV_RECOVERY_CHILD");
    if (description.isEmpty())
        GTEST_SKIP() << "started by TwoEditorsEndingTogetherKeepOneRecoveryFileEach";
    setRecoveryClock(fixedStamp);
    EditorUnderTest editor;
    tolvane_editor& window = *editor.window;
    window.document()->setDescription(description);
    window.setDescriptionModified(true);
    endOnTerminationSignals(*qApp, [&window] { window.endForTerminationSignal(); });
    QTimer::singleShot(0, [] {
        std::printf("ready %s\n", QFile::encodeName(recoveryFolderPath()).constData());
        std::fflush(stdout);
    });
    std::_Exit(QApplication::exec());
}

// Every numbered name taken: the file gets a name of its own and leaves the
// others as they were; the folder, made or found wider, is its owner's only.
TEST(RecoveryFile, WithEveryNumberTakenANewNameIsMadeAndNoFileReplaced)
{
    QTemporaryDir home;
    setRecoveryClock(fixedStamp);
    QUndoStack undo;
    DummySync sync;
    PipelineModel model(nullptr, &undo, 256, 256, nullptr, nullptr, sync, nullptr);
    model.setDescription(QLatin1String(kDescription));
    for (const bool folderThere : {false, true}) {
        SCOPED_TRACE(folderThere ? "a folder open to all" : "no folder yet");
        const QString folder = home.filePath(folderThere ? "open/recovery" : "new/recovery");
        QStringList taken;
        if (folderThere) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            taken << QDir(folder).filePath(QStringLiteral("New Pipeline 20261228-124330.tvp"));
            for (int n = 2; n <= 99; ++n)
                taken << QDir(folder).filePath(
                    QStringLiteral("New Pipeline 20261228-124330 (%1).tvp").arg(n));
            for (const QString& path : taken) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(QFileInfo(path).fileName().toUtf8());
            }
        }
        QString error;
        const QString path = writeRecoveryPreset(model, folder, QStringLiteral("New Pipeline"), &error);
        ASSERT_FALSE(path.isEmpty()) << error.toStdString();
        EXPECT_FALSE(taken.contains(path)) << path.toStdString();
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("New Pipeline 20261228-124330")))
            << path.toStdString();
        expectRecoveredPreset(path);
        for (const QString& old : taken) {
            QFile file(old);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QFileInfo(old).fileName().toUtf8());
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), taken.size() + 1)
            << "no temporary file left";
        EXPECT_EQ(folderMode(folder), 0700u);
    }
    setRecoveryClock(nullptr);
}

// The grace exit after a termination signal says so and fails.
TEST(TerminationSignalDeathTest, AnEndingThatHangsIsCutWithAFailureStatus)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            endOnTerminationSignals(
                *qApp, [] { std::this_thread::sleep_for(std::chrono::hours(1)); },
                std::chrono::milliseconds(50));
            QTimer::singleShot(0, [] { ::raise(SIGTERM); });
            std::_Exit(QApplication::exec());
        },
        ::testing::ExitedWithCode(kTerminationGraceExitStatus), "did not end in time");
}

// The signal pipe: neither end reaches a child process, and a signal never
// blocks on a full pipe nor changes errno for the code it interrupted.
TEST(TerminationSignalDeathTest, SignalPipeIsCloseOnExecNonBlockingAndKeepsErrno)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            const std::set<int> before = openSockets();
            endOnTerminationSignals(*qApp, [] {});
            std::vector<int> made;
            for (int fd : openSockets())
                if (!before.count(fd))
                    made.push_back(fd);
            if (made.size() != 2)
                std::_Exit(2);
            int nonBlocking = 0;
            for (int fd : made) {
                if (!(::fcntl(fd, F_GETFD) & FD_CLOEXEC))
                    std::_Exit(3);
                if (::fcntl(fd, F_GETFL) & O_NONBLOCK)
                    ++nonBlocking;
                // Small buffers fill after a few signals.
                const int small = 1;
                ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            }
            if (nonBlocking == 0)
                std::_Exit(4);
            for (int i = 0; i < 20000; ++i) {
                errno = EDOM;
                ::raise(SIGTERM);
                if (errno != EDOM)
                    std::_Exit(5);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
