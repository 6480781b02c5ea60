// File -> Export/Import Everything: the whole hub to a .tvd file and back.
#include "app/BackupFlows.h"

#include "app/EditorDialogs.h"
#include "app/IBackupFlowsHost.h"
#include "device/session/Synchronization.h"

#include <QDir>
#include <QMessageBox>
#include <QSaveFile>

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// The boxes of one flow over the window: its notes under the flow's title,
// its failures under "Error".
struct FlowBoxes
{
    // Held by reference: the boxes live on the stack of one flow and must not outlast the host.
    IBackupFlowsHost& host;
    QString title;

    void info(const QString& text) const
    {
        host.dialogs().showMessage(host.mainWidget(), QMessageBox::Information, title, text);
    }
    void error(const QString& text) const
    {
        host.dialogs().showMessage(host.mainWidget(), QMessageBox::Critical,
                                   QStringLiteral("Error"), text);
    }
};

} // namespace

BackupFlows::BackupFlows(IBackupFlowsHost& host, TolvaneSync& live) : m_host(host), m_live(live) {}

// The status is checked before a file name is asked for, and the file is opened before the hub is
// read, so a path that cannot be written is reported without waiting for a dump.
void BackupFlows::exportAllFrom(TolvaneSync& session)
{
    const FlowBoxes boxes{m_host, QStringLiteral("Export")};
    switch (session.getStatus()) {
    case TolvaneSync::STATUS_NOT_CONNECTED:
        boxes.info(QStringLiteral("Export can only be done while connected to Tolvane."));
        return;
    case TolvaneSync::STATUS_BOOTLOADER:
        boxes.info(QStringLiteral("Restart Tolvane to exit bootloader mode first."));
        return;
    default: break;
    }
    QString path;
    // True asks for a name to save to; importAllInto() passes false for one to read. A false
    // return means no name was chosen, and the flow ends without a box.
    if (!m_host.promptBackupFileName(true, path))
        return;
    // Written beside the target and renamed over it only when complete, so a
    // failed export keeps an existing backup as it was.
    const std::unique_ptr<QSaveFile> file = m_host.presetFiles().openForWriting(path);
    if (!file) {
        boxes.error(QStringLiteral("File %1 couldn't be opened for writing!").arg(native(path)));
        return;
    }
    const TolvaneDump dump = session.retrieveDump();
    if (!writeDump(*file, dump) || !m_host.presetFiles().commit(*file)) {
        // Drops the temporary file, so the target is not replaced when the save file goes out of
        // scope.
        file->cancelWriting();
        boxes.error(QStringLiteral("Failed exporting to %1!").arg(native(path)));
    }
}

// The hub is written only in the last step, after the status, the user's consent, the file and the
// dump have each passed. Leaving at any earlier point changes nothing on it.
void BackupFlows::importAllInto(TolvaneSync& session)
{
    const FlowBoxes boxes{m_host, QStringLiteral("Import")};
    // Stricter than the export, which goes ahead in any status but the two it names: an import
    // needs STATUS_IN_SYNC.
    switch (session.getStatus()) {
    case TolvaneSync::STATUS_BOOTLOADER:
        boxes.info(QStringLiteral("Restart Tolvane to exit bootloader mode first."));
        return;
    case TolvaneSync::STATUS_NOT_CONNECTED:
        boxes.info(QStringLiteral("Import can only be done while connected to Tolvane."));
        return;
    case TolvaneSync::STATUS_CONNECTED:
    case TolvaneSync::STATUS_SYNCING:
        boxes.info(QStringLiteral(
            "Tolvane and the Editor are not in sync, please reconnect and try again."));
        return;
    case TolvaneSync::STATUS_IN_SYNC: break;
    default: return;
    }
    if (!m_host.dialogs().confirm(
            m_host.mainWidget(), QMessageBox::Question, QStringLiteral("Import Everything"),
            QStringLiteral("This action will interrupt processing and overwrite "
                           "all memory contents of Tolvane.\n\nAny unexported "
                           "modifications will be discarded.\n\nDo you want to "
                           "continue?")))
        return;
    QString path;
    if (!m_host.promptBackupFileName(false, path))
        return;
    // Only a regular file is opened: opening a FIFO would block.
    const std::unique_ptr<QIODevice> file = m_host.presetFiles().openForReading(path);
    if (!file) {
        boxes.error(QStringLiteral("File %1 couldn't be opened for reading!").arg(native(path)));
        return;
    }
    // The whole file is parsed before the hub is touched, so a damaged backup is refused instead
    // of being half imported.
    const TolvaneDump dump = readDump(*file);
    if (!dump.valid) {
        boxes.error(QStringLiteral("File %1 seems to be corrupted!").arg(native(path)));
        return;
    }
    const int result = doImportAll(dump, session);
    // The error code is shown in hexadecimal without a prefix: a result of 18 appears as 12. Zero
    // means success and shows no box.
    if (result != 0)
        m_host.dialogs().showMessage(
            m_host.mainWidget(), QMessageBox::Warning, QStringLiteral("Error"),
            QStringLiteral("There were issues importing the data, error code: %1")
                .arg(unsigned(result), 0, 16));
}

int BackupFlows::doImportAll(const TolvaneDump& dump, TolvaneSync& session)
{
    // The monitor stays paused until the flag below is cleared, so its polling does not mix with
    // the import. An early return added in between would have to resume it.
    session.pauseMonitor();
    const int result = TolvaneMemoryHandler::doImportAll(dump, session);
    // The document mirrors the window's own session: it shows the live
    // preset the import wrote.
    if (&session == &m_live)
        m_host.liveHubImported();
    // Comes after liveHubImported(), so the session ends up unmodified even if reloading the
    // document marked it. This runs whatever the result was, as does the resume.
    session.setModified(false);
    session.resumeMonitor(TolvaneSync::MONITOR_INTERVAL_MS);
    return result;
}
