// File -> Export/Import Everything: the whole hub to a .tvd file and back.
#include "app/EditorDialogs.h"
#include "app/tolvane_editor.h"

#include <QAction>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

} // namespace

void tolvane_editor::wireBackupActions()
{
    connect(m_ui.actionExportEverything, &QAction::triggered, this, &tolvane_editor::exportAll);
    connect(m_ui.actionImportEverything, &QAction::triggered, this, &tolvane_editor::importAll);
}

void tolvane_editor::exportAll() { exportAllFrom(m_sync); }

void tolvane_editor::importAll() { importAllInto(m_sync); }

void tolvane_editor::exportAllFrom(TolvaneSync& session)
{
    const auto info = [&](const QString& text) {
        m_dialogs->showMessage(this, QMessageBox::Information, QStringLiteral("Export"), text);
    };
    const auto error = [&](const QString& text) {
        m_dialogs->showMessage(this, QMessageBox::Critical, QStringLiteral("Error"), text);
    };
    switch (session.getStatus()) {
    case TolvaneSync::STATUS_NOT_CONNECTED:
        info(QStringLiteral("Export can only be done while connected to Tolvane."));
        return;
    case TolvaneSync::STATUS_BOOTLOADER:
        info(QStringLiteral("Restart Tolvane to exit bootloader mode first."));
        return;
    default: break;
    }
    QString path;
    if (!m_fileDialogs.promptFileName(true, true, path, PresetFileDialogs::FILE_BACKUP, false))
        return;
    // Written beside the target and renamed over it only when complete, so a
    // failed export keeps an existing backup as it was.
    const std::unique_ptr<QSaveFile> file = m_files->openForWriting(path);
    if (!file) {
        error(QStringLiteral("File %1 couldn't be opened for writing!").arg(native(path)));
        return;
    }
    const TolvaneDump dump = session.retrieveDump();
    if (!writeDump(*file, dump) || !m_files->commit(*file)) {
        file->cancelWriting();
        error(QStringLiteral("Failed exporting to %1!").arg(native(path)));
    }
}

void tolvane_editor::importAllInto(TolvaneSync& session)
{
    const auto info = [&](const QString& text) {
        m_dialogs->showMessage(this, QMessageBox::Information, QStringLiteral("Import"), text);
    };
    const auto error = [&](const QString& text) {
        m_dialogs->showMessage(this, QMessageBox::Critical, QStringLiteral("Error"), text);
    };
    switch (session.getStatus()) {
    case TolvaneSync::STATUS_BOOTLOADER:
        info(QStringLiteral("Restart Tolvane to exit bootloader mode first."));
        return;
    case TolvaneSync::STATUS_NOT_CONNECTED:
        info(QStringLiteral("Import can only be done while connected to Tolvane."));
        return;
    case TolvaneSync::STATUS_CONNECTED:
    case TolvaneSync::STATUS_SYNCING:
        info(QStringLiteral(
            "Tolvane and the Editor are not in sync, please reconnect and try again."));
        return;
    case TolvaneSync::STATUS_IN_SYNC: break;
    default: return;
    }
    if (!m_dialogs->confirm(this, QMessageBox::Question, QStringLiteral("Import Everything"),
                            QStringLiteral("This action will interrupt processing and overwrite "
                                           "all memory contents of Tolvane.\n\nAny unexported "
                                           "modifications will be discarded.\n\nDo you want to "
                                           "continue?")))
        return;
    QString path;
    if (!m_fileDialogs.promptFileName(false, true, path, PresetFileDialogs::FILE_BACKUP, false))
        return;
    // Only a regular file is opened: opening a FIFO would block.
    const std::unique_ptr<QIODevice> file = m_files->openForReading(path);
    if (!file) {
        error(QStringLiteral("File %1 couldn't be opened for reading!").arg(native(path)));
        return;
    }
    const TolvaneDump dump = readDump(*file);
    if (!dump.valid) {
        error(QStringLiteral("File %1 seems to be corrupted!").arg(native(path)));
        return;
    }
    const int result = doImportAll(dump, session);
    if (result != 0)
        m_dialogs->showMessage(
            this, QMessageBox::Warning, QStringLiteral("Error"),
            QStringLiteral("There were issues importing the data, error code: %1")
                .arg(unsigned(result), 0, 16));
}

int tolvane_editor::doImportAll(const TolvaneDump& dump, TolvaneSync& session)
{
    session.pauseMonitor();
    const int result = TolvaneMemoryHandler::doImportAll(dump, session);
    // The document mirrors the window's own session: it shows the live
    // preset the import wrote.
    if (&session == &m_sync) {
        download();
        setPipelineModified(false);
        setDescriptionModified(false);
    }
    session.setModified(false);
    session.resumeMonitor(TolvaneSync::MONITOR_INTERVAL_MS);
    return result;
}
