// File -> Export/Import Everything: the whole hub to a .tvd file and back.
#include "app/tolvane_editor.h"
#include "app/tolvane_editor_backup.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

const char* const kBackupFilter = "Tolvane Data (*.tvd)";

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

} // namespace

BackupPrompts BackupPrompts::standard()
{
    BackupPrompts p;
    p.message = [](QWidget* parent, Box box, const QString& title, const QString& text) {
        switch (box) {
        case Box::Information: QMessageBox::information(parent, title, text); break;
        case Box::Critical: QMessageBox::critical(parent, title, text); break;
        case Box::Warning: QMessageBox::warning(parent, title, text); break;
        }
    };
    p.question = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No)
               == QMessageBox::Yes;
    };
    p.saveFileName = [](QWidget* parent, const QString& dir) {
        QString path = QFileDialog::getSaveFileName(parent, QString(), dir,
                                                    QString::fromLatin1(kBackupFilter));
        if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".tvd");
        return path;
    };
    p.openFileName = [](QWidget* parent, const QString& dir) {
        return QFileDialog::getOpenFileName(parent, QString(), dir,
                                            QString::fromLatin1(kBackupFilter));
    };
    p.saveFile = [](const QString& path) { return std::make_unique<QSaveFile>(path); };
    return p;
}

BackupPrompts& BackupPrompts::current()
{
    static BackupPrompts prompts = standard();
    return prompts;
}

void tolvane_editor::wireBackupActions()
{
    connect(m_ui.actionExportEverything, &QAction::triggered, this, &tolvane_editor::exportAll);
    connect(m_ui.actionImportEverything, &QAction::triggered, this, &tolvane_editor::importAll);
}

void tolvane_editor::exportAll() { exportAllFrom(m_sync); }

void tolvane_editor::importAll() { importAllInto(m_sync); }

void tolvane_editor::exportAllFrom(TolvaneSync& session)
{
    BackupPrompts& prompts = BackupPrompts::current();
    const auto info = [&](const QString& text) {
        prompts.message(this, BackupPrompts::Box::Information, QStringLiteral("Export"), text);
    };
    const auto error = [&](const QString& text) {
        prompts.message(this, BackupPrompts::Box::Critical, QStringLiteral("Error"), text);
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
    const QString path = prompts.saveFileName(this, m_defaultDir);
    if (path.isEmpty())
        return;
    // Written beside the target and renamed over it only when complete, so a
    // failed export keeps an existing backup as it was.
    const std::unique_ptr<QSaveFile> file = prompts.saveFile(path);
    if (!file->open(QIODevice::WriteOnly)) {
        error(QStringLiteral("File %1 couldn't be opened for writing!").arg(native(path)));
        return;
    }
    const TolvaneDump dump = session.retrieveDump();
    if (!writeDump(*file, dump) || !file->commit()) {
        file->cancelWriting();
        error(QStringLiteral("Failed exporting to %1!").arg(native(path)));
    }
}

void tolvane_editor::importAllInto(TolvaneSync& session)
{
    BackupPrompts& prompts = BackupPrompts::current();
    const auto info = [&](const QString& text) {
        prompts.message(this, BackupPrompts::Box::Information, QStringLiteral("Import"), text);
    };
    const auto error = [&](const QString& text) {
        prompts.message(this, BackupPrompts::Box::Critical, QStringLiteral("Error"), text);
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
    if (!prompts.question(this, QStringLiteral("Import Everything"),
                          QStringLiteral("This action will interrupt processing and overwrite all "
                                         "memory contents of Tolvane.\n\nAny unexported "
                                         "modifications will be discarded.\n\nDo you want to "
                                         "continue?")))
        return;
    const QString path = prompts.openFileName(this, m_defaultDir);
    if (path.isEmpty())
        return;
    // Only a regular file is opened: opening a FIFO or a device would block.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        error(QStringLiteral("File %1 couldn't be opened for reading!").arg(native(path)));
        return;
    }
    const TolvaneDump dump = readDump(file);
    if (!dump.valid) {
        error(QStringLiteral("File %1 seems to be corrupted!").arg(native(path)));
        return;
    }
    const int result = doImportAll(dump, session);
    if (result != 0)
        prompts.message(this, BackupPrompts::Box::Warning, QStringLiteral("Error"),
                        QStringLiteral("There were issues importing the data, error code: %1")
                            .arg(unsigned(result), 0, 16));
}

int tolvane_editor::doImportAll(const TolvaneDump& dump, TolvaneSync& session)
{
    session.pauseMonitor();
    const int result = TolvaneMemoryHandler::doImportAll(dump, session);
    // The live preset is read back once the download flow exists; until then
    // the document keeps what it showed.
    session.setModified(false);
    session.resumeMonitor(TolvaneSync::MONITOR_INTERVAL_MS);
    return result;
}
