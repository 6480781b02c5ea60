// The preset and backup file dialogs over a host that is not the window: the
// default folder read from the settings and moved by the files the user
// chooses, and the save dialog's questions by file kind.

#include "DocumentTestSupport.h"

#include "app/IPresetFileDialogsHost.h"
#include "app/PresetFileDialogs.h"
#include "foundation/EditorApp.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class FileDialogsHost : public IPresetFileDialogsHost
{
public:
    EditorDialogs& dialogs() override { return scripted; }
    QWidget* mainWidget() override { return nullptr; }
    const QString& fileName() const override { return name; }
    bool isUntitled() const override { return untitled; }

    ScriptedDialogs scripted;
    QString name = QStringLiteral("New Pipeline");
    bool untitled = true;
};

QString savedDefaultDir()
{
    return EditorApp::getSettings()->value(QStringLiteral("defaultDir")).toString();
}

} // namespace

TEST(PresetFileDialogs, TheDefaultFolderComesFromTheSettingsAndFollowsChosenFiles)
{
    clearEditorSettings();
    FileDialogsHost host;
    PresetFileDialogs files(host);
    QTemporaryDir saved;
    QTemporaryDir elsewhere;

    // A saved folder that exists is taken; a gone one gives the documents folder.
    EditorApp::getSettings()->setValue(QStringLiteral("defaultDir"), saved.path());
    files.loadDefaultDirSettings();
    EXPECT_EQ(files.defaultDir(), QDir(saved.path()).absolutePath());
    EditorApp::getSettings()->setValue(QStringLiteral("defaultDir"),
                                       saved.filePath(QStringLiteral("gone")));
    files.loadDefaultDirSettings();
    EXPECT_EQ(
        files.defaultDir(),
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).absolutePath());
    files.updateDefaultDirFromFile(saved.filePath(QStringLiteral("a.tvp")));
    EXPECT_EQ(savedDefaultDir(), QDir(saved.path()).absolutePath());

    // Open starts there and moves the folder to the chosen file's; a
    // cancelled dialog and an example leave it.
    QString name;
    EXPECT_FALSE(files.promptFileName(false, true, name, PresetFileDialogs::FILE_PRESET, false));
    host.scripted.openAnswers.push_back(elsewhere.filePath(QStringLiteral("x.tvp")));
    EXPECT_TRUE(files.promptFileName(false, true, name, PresetFileDialogs::FILE_PRESET, true));
    EXPECT_FALSE(name.isEmpty());
    EXPECT_EQ(files.defaultDir(), QDir(saved.path()).absolutePath());
    host.scripted.openAnswers.push_back(elsewhere.filePath(QStringLiteral("backup.tvd")));
    EXPECT_TRUE(files.promptFileName(false, true, name, PresetFileDialogs::FILE_BACKUP, false));
    EXPECT_EQ(files.defaultDir(), QDir(elsewhere.path()).absolutePath());
    EXPECT_EQ(savedDefaultDir(), files.defaultDir());

    ASSERT_EQ(host.scripted.openCalls.size(), 3u);
    const FileDialogCall& preset = host.scripted.openCalls[0];
    EXPECT_EQ(preset.caption, QStringLiteral("Open"));
    EXPECT_EQ(preset.dir, QDir(saved.path()).absolutePath());
    EXPECT_EQ(preset.filter, QStringLiteral("Tolvane Presets (*.tvp *.json)"));
    EXPECT_EQ(host.scripted.openCalls[1].dir, PresetFileDialogs::getExampleDir());
    EXPECT_EQ(host.scripted.openCalls[2].filter, QStringLiteral("Tolvane Data (*.tvd)"));
}

TEST(PresetFileDialogs, SaveAsksWhileUntitledAndProposesTheNameOfTheKind)
{
    clearEditorSettings();
    FileDialogsHost host;
    PresetFileDialogs files(host);
    QTemporaryDir dir;
    files.updateDefaultDirFromFile(dir.filePath(QStringLiteral("any")));
    const QString folder = QDir(dir.path()).absolutePath();

    // Save without asking: a named document needs no dialog.
    QString name;
    host.untitled = false;
    EXPECT_FALSE(files.promptFileName(true, false, name, PresetFileDialogs::FILE_PRESET, false));
    EXPECT_TRUE(host.scripted.saveCalls.empty());

    // An untitled one asks, proposing its name in the default folder.
    host.untitled = true;
    host.scripted.saveAnswers.push_back({folder + QStringLiteral("/mine"), {}});
    EXPECT_TRUE(files.promptFileName(true, false, name, PresetFileDialogs::FILE_PRESET, false));
    EXPECT_EQ(name, folder + QStringLiteral("/mine.tvp"));
    ASSERT_EQ(host.scripted.saveCalls.size(), 1u);
    EXPECT_EQ(host.scripted.saveCalls[0].caption, QStringLiteral("Save As"));
    EXPECT_EQ(host.scripted.saveCalls[0].dir, folder + QStringLiteral("/New Pipeline"));

    // A backup proposes a dated name and takes the backup suffix.
    QTemporaryDir other;
    host.scripted.saveAnswers.push_back({other.filePath(QStringLiteral("hub")), {}});
    EXPECT_TRUE(files.promptFileName(true, true, name, PresetFileDialogs::FILE_BACKUP, false));
    EXPECT_EQ(name, other.filePath(QStringLiteral("hub.tvd")));
    ASSERT_EQ(host.scripted.saveCalls.size(), 2u);
    const FileDialogCall& backup = host.scripted.saveCalls[1];
    EXPECT_TRUE(backup.dir.startsWith(folder + QStringLiteral("/Tolvane Data ")))
        << backup.dir.toStdString();
    EXPECT_TRUE(backup.dir.endsWith(QStringLiteral(".tvd")));
    EXPECT_EQ(backup.filter, QStringLiteral("Tolvane Data (*.tvd)"));
    EXPECT_EQ(files.defaultDir(), QDir(other.path()).absolutePath());

    // A cancelled dialog chooses nothing and keeps the folder.
    EXPECT_FALSE(files.promptFileName(true, true, name, PresetFileDialogs::FILE_PRESET, false));
    EXPECT_EQ(files.defaultDir(), QDir(other.path()).absolutePath());
}
