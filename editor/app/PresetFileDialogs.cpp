/*
 * Asks for the file names of presets and backups and remembers the folder last used. A name chosen
 * in promptFileName() moves the default folder unless it belongs to an example, and the move is
 * written to the settings at once. loadDefaultDirSettings() has to run before the first dialog,
 * because until then the folder is empty and a proposed save path would begin at "/".
 */
#include "app/PresetFileDialogs.h"

#include "app/EditorDialogs.h"
#include "app/HelpPages.h"
#include "app/IPresetFileDialogsHost.h"
#include "foundation/EditorApp.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

const char* const kPresetOpenFilter = "Tolvane Presets (*.tvp *.json)";
const char* const kPresetSaveFilters = "Tolvane Pipelines (*.tvp);;JSON Presets (*.json)";
const char* const kPresetSelectedFilter = "Tolvane Pipelines (*.tvp)";
const char* const kBackupFilter = "Tolvane Data (*.tvd)";
// Dots stand between the time fields because Windows file names cannot contain colons.
const char* const kDateTimeFormat = "yyyy.MM.dd hh.mm.ss";

} // namespace

bool PresetFileDialogs::promptFileName(bool save, bool ask, QString& name, FileExtension kind,
                                       bool example)
{
    const bool preset = kind != FILE_BACKUP;
    if (!save) {
        QString selected;
        const QString folder = example ? getExampleDir() : m_defaultDir;
        // `name` is overwritten even when the dialog is canceled and is then empty; the save
        // branch below leaves it alone on failure.
        name = m_host.dialogs().getOpenFileName(
            m_host.mainWidget(), QStringLiteral("Open"), folder,
            QString::fromLatin1(preset ? kPresetOpenFilter : kBackupFilter), &selected);
        if (!name.isEmpty() && !example)
            updateDefaultDirFromFile(name);
        return !name.isEmpty();
    }
    // False here means that no dialog was shown: the document already has a name and the caller
    // did not insist on asking.
    if (!ask && !m_host.isUntitled())
        return false;
    const QString proposed =
        preset ? m_host.fileName()
               : timeStampedName(QStringLiteral("Tolvane Data")) + QStringLiteral(".tvd");
    QString selected = QString::fromLatin1(preset ? kPresetSelectedFilter : kBackupFilter);
    QString chosen = m_host.dialogs().getSaveFileName(
        m_host.mainWidget(), QStringLiteral("Save As"), m_defaultDir + QLatin1Char('/') + proposed,
        QString::fromLatin1(preset ? kPresetSaveFilters : kBackupFilter), &selected);
    if (chosen.isEmpty())
        return false;
    QString suffix = QStringLiteral(".tvd");
    if (preset) {
        // A typed .json ending wins over the selected filter. "song" becomes "song.json" under the
        // JSON filter, "song.json" stays as it is under the pipelines filter, and "song.tvp" under
        // the JSON filter becomes "song.tvp.json".
        const bool json = selected.contains(QLatin1String("JSON Presets (*.json)"))
                          || (selected.contains(QLatin1String("*.json"))
                              && !selected.contains(QLatin1String("*.tvp")))
                          || isJsonPresetFile(chosen);
        suffix = json ? QStringLiteral(".json") : QStringLiteral(".tvp");
    }
    if (!chosen.endsWith(suffix, Qt::CaseInsensitive))
        chosen += suffix;
    name = chosen;
    if (!example)
        updateDefaultDirFromFile(name);
    return true;
}

QString PresetFileDialogs::timeStampedName(const QString& prefix)
{
    return prefix + QLatin1Char(' ')
           + QDateTime::currentDateTime().toString(QLatin1String(kDateTimeFormat));
}

QString PresetFileDialogs::getExampleDir()
{
    return QDir::cleanPath(HelpPages::docPath() + QStringLiteral("/../examples"));
}

// Goes by the text after the last dot, ignoring case, and not by the contents: "a.JSON" passes,
// "a.json.tvp" does not.
bool PresetFileDialogs::isJsonPresetFile(const QString& path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) == 0;
}

void PresetFileDialogs::loadDefaultDirSettings()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString dir =
        EditorApp::getSettings()->value(QStringLiteral("defaultDir"), documents).toString();
    if (!QDir(dir).exists())
        dir = documents;
    m_defaultDir = QDir(dir).absolutePath();
}

// Does not look at keepsDefaultDir(); a caller that honours that flag tests it first.
void PresetFileDialogs::updateDefaultDirFromFile(const QString& path)
{
    m_defaultDir = QFileInfo(path).absoluteDir().absolutePath();
    writeDefaultDirSettings();
}

void PresetFileDialogs::writeDefaultDirSettings()
{
    EditorApp::getSettings()->setValue(QStringLiteral("defaultDir"), m_defaultDir);
}
