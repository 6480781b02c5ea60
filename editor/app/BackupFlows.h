#pragma once

#include "app/TolvaneMemoryHandler.h"

class IBackupFlowsHost;
class TolvaneSync;

// File -> Export/Import Everything: the whole hub to a .tvd file and back,
// over any session; the window's own through the menu. Also the memory
// handler of the firmware upgrade's backup and restore.
class BackupFlows : public TolvaneMemoryHandler
{
public:
    // `live` is the window's own session: an import into it reloads the
    // document through the host.
    BackupFlows(IBackupFlowsHost& host, TolvaneSync& live);
    ~BackupFlows() = default;

    void exportAllFrom(TolvaneSync& session);
    void importAllInto(TolvaneSync& session);
    // The import with the session's monitor paused; the error mask.
    int doImportAll(const TolvaneDump& dump, TolvaneSync& session) override;

    void exportAll() { exportAllFrom(m_live); }
    void importAll() { importAllInto(m_live); }

private:
    IBackupFlowsHost& m_host;
    TolvaneSync& m_live;
};
