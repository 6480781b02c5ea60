#pragma once

#include "online/CatalogDownloadConfig.h"

#include <QObject>

class EditorTelemetry;
class IUpdatesHost;

// Help -> Update CC NRPN Database: the parameter catalog's newest release
// downloaded (unless the one installed is as new), installed beside the
// user's data and made the active catalog, with its outcome told in a box
// and recorded as telemetry while that is on.
class ParameterDatabaseUpdate : public QObject
{
    Q_OBJECT
public:
    ParameterDatabaseUpdate(IUpdatesHost& host, EditorTelemetry& telemetry);

    // The release's source; tests point it at a fake. Default: the build's.
    void setSource(const CatalogDownloadConfig& source) { m_source = source; }
    void run();

signals:
    // Around the download; the menu entry is off meanwhile.
    void runningChanged(bool running);
    // Another catalog is active, its picker rows prepared: what shows its
    // names reads them again.
    void catalogInstalled();

private:
    IUpdatesHost& m_host;
    EditorTelemetry& m_telemetry;
    CatalogDownloadConfig m_source = CatalogDownloadConfig::fromBuild();
};
