// The main window's side of File -> Export/Import Everything (the flows are
// BackupFlows'): the menu entries, the backup file prompt, and the document
// after an import into the window's own hub.
#include "app/tolvane_editor.h"

#include <QAction>

void tolvane_editor::wireBackupActions()
{
    connect(m_ui.actionExportEverything, &QAction::triggered, this,
            [this] { m_backupFlows.exportAll(); });
    connect(m_ui.actionImportEverything, &QAction::triggered, this,
            [this] { m_backupFlows.importAll(); });
}

bool tolvane_editor::promptBackupFileName(bool save, QString& path)
{
    return m_fileDialogs.promptFileName(save, true, path, PresetFileDialogs::FILE_BACKUP, false);
}

void tolvane_editor::liveHubImported()
{
    download();
    setPipelineModified(false);
    setDescriptionModified(false);
}
