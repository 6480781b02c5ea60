/*
 * Gathers the local API's routes in one object and keeps the journal of changed resources. The
 * routes hold no logic of their own: they pass the host, its document or the probe leases to the
 * hub, probe and document operations. A change mark takes the next sequence number, enters the
 * journal and is then announced by the server when there is one. The quiet flag holds back the
 * marks made through markDocumentVersion and markResourcesUnlessQuiet, but not those made
 * directly.
 */
#include "localapi/LocalApiRouteOperations.h"

#include "localapi/LocalApiDocumentOperations.h"
#include "localapi/LocalApiHubOperations.h"
#include "localapi/LocalApiProbeOperations.h"
#include "localapi/TolvaneLocalApiServer.h"

// Only stores what it is given and calls nothing on the host or the leases, so neither has to be
// ready for use yet.
LocalApiRouteOperations::LocalApiRouteOperations(QObject& context, ILocalApiHost& host,
                                                 ProbeSlotLeases& leases)
    : m_context(context), m_host(host), m_leases(leases)
{}

// The change journal -----------------------------------------------------------

const QStringList& LocalApiRouteOperations::localApiResourceUris()
{
    // Built once, on the first call. This is the set that one document change marks, so an entry
    // added here gets its own number and notification on every such change.
    static const QStringList uris{
        QStringLiteral("tolvane-mcp://status"),
        QStringLiteral("tolvane-mcp://document-snapshot"),
        QStringLiteral("tolvane-mcp://document-snapshot-with-port-options"),
        QStringLiteral("tolvane-mcp://current-preset"),
        QStringLiteral("tolvane-mcp://port-names"),
    };
    return uris;
}

// The number goes up before it is used, and each resource gets its own: with the counter at 7, a
// document change takes 8 to 12 for the five resources. The journal entry is made before the
// server is told, so a client that reacts at once can already find it.
void LocalApiRouteOperations::markLocalApiResourceChanged(const QString& uri)
{
    ++m_changeSeq;
    m_changes.append(m_changeSeq, uri);
    // Without a server the change is still numbered and recorded, and can be read later through
    // buildLocalApiResourceChanges.
    if (m_server)
        m_server->notifyResourceChanged(m_changeSeq, uri);
}

void LocalApiRouteOperations::markLocalApiResourcesChanged(const QStringList& uris)
{
    for (const QString& uri : uris)
        markLocalApiResourceChanged(uri);
}

void LocalApiRouteOperations::markLocalApiDocumentChanged()
{
    markLocalApiResourcesChanged(localApiResourceUris());
}

// While marks are quiet, m_markedVersion keeps its old value too, so it names the last version
// that was really announced from here.
void LocalApiRouteOperations::markDocumentVersion(size_t version)
{
    if (m_marksQuiet)
        return;
    m_markedVersion = version;
    markLocalApiDocumentChanged();
}

void LocalApiRouteOperations::markResourcesUnlessQuiet()
{
    if (!m_marksQuiet)
        markLocalApiDocumentChanged();
}

// Returns the former setting so that a caller can put it back, which keeps nested quiet sections
// working: the inner one restores true, the outer one false. Marks skipped meanwhile are not
// queued, so whoever ends the quiet time has to mark the change.
bool LocalApiRouteOperations::setMarksQuiet(bool quiet)
{
    const bool was = m_marksQuiet;
    m_marksQuiet = quiet;
    return was;
}

// The counter lives here and not in the journal, so the current number is passed along with the
// client's.
QJsonObject LocalApiRouteOperations::buildLocalApiResourceChanges(quint64 sinceSeq) const
{
    return m_changes.buildLocalApiResourceChanges(sinceSeq, m_changeSeq);
}

// Hub -------------------------------------------------------------------------

QJsonObject LocalApiRouteOperations::buildLocalApiStatus() const
{
    return LocalApiHubOperations::buildLocalApiStatusPayload(
        m_host.localApiDocumentState(), m_host.session(), m_host.targetDevice(),
        m_host.isConnectInProgress(), m_host.document());
}

QJsonObject LocalApiRouteOperations::buildLocalApiAvailableDevices()
{
    // The operations object lives for this one call, so nothing is carried from one request to the
    // next except through the host.
    return LocalApiHubOperations(m_host).buildLocalApiAvailableDevices();
}

QJsonObject LocalApiRouteOperations::buildLocalApiConnectAssessment(const QJsonObject& body,
                                                                    int& status)
{
    return LocalApiHubOperations(m_host).buildLocalApiConnectAssessment(body, status);
}

QJsonObject LocalApiRouteOperations::applyLocalApiConnect(const QJsonObject& body, int& status)
{
    return LocalApiHubOperations(m_host).applyLocalApiConnect(body, status);
}

// Probe slots -------------------------------------------------------------------

QJsonObject LocalApiRouteOperations::buildLocalApiProbeSlots(QString& error)
{
    // The document may be null; the slots are then listed with null addresses.
    return LocalApiProbeOperations::buildLocalApiProbeSlots(m_leases, m_host.document(), error);
}

QJsonObject LocalApiRouteOperations::buildLocalApiProbeEvents(int slot, quint64 sinceSeq,
                                                              quint64 maxGroups, QString& error)
{
    return LocalApiProbeOperations::buildLocalApiProbeEvents(m_leases, m_host.document(), slot,
                                                             sinceSeq, maxGroups, error);
}

QJsonObject LocalApiRouteOperations::applyLocalApiProbeSlots(const QJsonObject& body, int& status)
{
    // The firmware state is asked for on every request and passed on as the busy flag, which turns
    // the set into a 409.
    return LocalApiProbeOperations::applyLocalApiProbeSlots(
        m_leases, m_host.document(), m_host.isFirmwareOperationRunning(), body, status);
}

// Document ---------------------------------------------------------------------

QJsonObject LocalApiRouteOperations::buildLocalApiCurrentPreset(QString& error)
{
    return LocalApiDocumentOperations(m_host).buildLocalApiCurrentPreset(error);
}

QJsonObject LocalApiRouteOperations::buildLocalApiPortNames(QString& error)
{
    return LocalApiDocumentOperations(m_host).buildLocalApiPortNames(error);
}

QJsonObject LocalApiRouteOperations::buildLocalApiDocumentSnapshot(QString& error,
                                                                   bool withPortOptions)
{
    return LocalApiDocumentOperations(m_host).buildLocalApiDocumentSnapshot(error, withPortOptions);
}

QByteArray LocalApiRouteOperations::buildLocalApiDocumentSnapshotText(QString& error,
                                                                      bool withPortOptions)
{
    return LocalApiDocumentOperations(m_host).buildLocalApiDocumentSnapshotText(error,
                                                                                withPortOptions);
}

QJsonObject LocalApiRouteOperations::buildLocalApiPipePortOptionsResource(int row, int column,
                                                                          QString& error)
{
    return LocalApiDocumentOperations(m_host).buildLocalApiPipePortOptionsResource(row, column,
                                                                                   error);
}

QJsonObject LocalApiRouteOperations::buildLocalApiPipeMappingsResource(int row, int column,
                                                                       QString& error)
{
    return LocalApiDocumentOperations(m_host).buildLocalApiPipeMappingsResource(row, column, error);
}

// Makes no change mark at this level, unlike applyLocalApiSetPortNames.
QJsonObject LocalApiRouteOperations::applyLocalApiApplyPresetPatch(const QJsonObject& body,
                                                                   int& status)
{
    return LocalApiDocumentOperations(m_host).applyLocalApiApplyPresetPatch(body, status);
}

// Marks the document resources itself after a successful answer, and does so even while marks are
// quiet. A refusal makes no mark.
QJsonObject LocalApiRouteOperations::applyLocalApiSetPortNames(const QJsonObject& body, int& status)
{
    const QJsonObject answer =
        LocalApiDocumentOperations(m_host).applyLocalApiSetPortNames(body, status);
    // Also when nothing changed or only the hub's defaults did (no new
    // revision): clients refresh on these marks.
    if (status == 200 && answer.value(QStringLiteral("ok")).toBool())
        markLocalApiDocumentChanged();
    return answer;
}
