#pragma once

#include <QString>

class IPresetFileDialogsHost;

// The open and save dialogs of presets and backups and the default folder
// they start in: read from the settings at start-up, moved to the folder of
// each file the user opens, saves or drops, and written back each time.
class PresetFileDialogs
{
public:
    // The file kind of a dialog.
    enum FileExtension : int { FILE_PRESET = 1, FILE_BACKUP = 2 };

    explicit PresetFileDialogs(IPresetFileDialogsHost& host) : m_host(host) {}

    // Runs the open (save false) or save dialog; true when a name was chosen,
    // then in `name`. Save without `ask` asks only while the document is
    // untitled. An example's dialog starts in the examples folder and leaves
    // the default folder.
    bool promptFileName(bool save, bool ask, QString& name, FileExtension kind, bool example);
    // The example presets, beside the help pages.
    static QString getExampleDir();
    static bool isJsonPresetFile(const QString& path);
    // "<prefix> <date> <time>": the name of what comes from the hub.
    static QString timeStampedName(const QString& prefix);

    QString defaultDir() const { return m_defaultDir; }
    // The saved folder, the documents folder when it is gone.
    void loadDefaultDirSettings();
    void updateDefaultDirFromFile(const QString& path);
    void writeDefaultDirSettings();
    // While set, a document committed from a file leaves the default folder
    // where it is (an example's).
    void setKeepDefaultDir(bool keep) { m_keepDefaultDir = keep; }
    bool keepsDefaultDir() const { return m_keepDefaultDir; }

private:
    IPresetFileDialogsHost& m_host;
    QString m_defaultDir;
    bool m_keepDefaultDir = false;
};
