// The main window's side of the local API: the change journal that turns
// every edit and status change into resource notifications, and the
// operations the server's routes run on this thread.
#include "app/tolvane_editor.h"

#include "localapi/LocalApiReaders.h"
#include "localapi/TolvaneLocalApiServer.h"

#include <QJsonArray>

namespace {

// The document and hub operations behind these routes are not built yet;
// each answers as an internal failure, never with made-up data.
QString notAvailable() { return QStringLiteral("This operation is not available yet."); }

QJsonObject unavailableRead(QString& error)
{
    error = notAvailable();
    return QJsonObject();
}

QJsonObject unavailableBody(int& status)
{
    status = 503;
    return makeApiErrorObject(notAvailable());
}

} // namespace

const QStringList& tolvane_editor::localApiResourceUris()
{
    static const QStringList uris{
        QStringLiteral("tolvane-mcp://status"),
        QStringLiteral("tolvane-mcp://document-snapshot"),
        QStringLiteral("tolvane-mcp://document-snapshot-with-port-options"),
        QStringLiteral("tolvane-mcp://current-preset"),
        QStringLiteral("tolvane-mcp://port-names"),
    };
    return uris;
}

void tolvane_editor::markLocalApiResourceChanged(const QString& uri)
{
    ++localApiChangeSeq;
    localApiChanges.append(localApiChangeSeq, uri);
    if (m_localApi)
        m_localApi->notifyResourceChanged(localApiChangeSeq, uri);
}

void tolvane_editor::markLocalApiResourcesChanged(const QStringList& uris)
{
    for (const QString& uri : uris)
        markLocalApiResourceChanged(uri);
}

// The status refresh of the same edit (onVersionChanged) marks them again.
void tolvane_editor::markLocalApiDocumentChanged()
{
    markLocalApiResourcesChanged(localApiResourceUris());
}

QJsonObject tolvane_editor::buildLocalApiResourceChanges(quint64 sinceSeq) const
{
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("sinceSeq"), QString::number(sinceSeq)},
        {QStringLiteral("latestSeq"), QString::number(localApiChangeSeq)},
        {QStringLiteral("changedResources"),
         QJsonArray::fromStringList(localApiChanges.changedSince(sinceSeq))},
    };
}

QJsonObject tolvane_editor::buildLocalApiStatus() const
{
    return makeApiErrorObject(notAvailable());
}

QJsonObject tolvane_editor::buildLocalApiProbeSlots(QString& error)
{
    return unavailableRead(error);
}

QJsonObject tolvane_editor::buildLocalApiProbeEvents(int, quint64, quint64, QString& error)
{
    return unavailableRead(error);
}

QJsonObject tolvane_editor::buildLocalApiAvailableDevices()
{
    return makeApiErrorObject(notAvailable());
}

QJsonObject tolvane_editor::applyLocalApiProbeSlots(const QJsonObject&, int& status)
{
    return unavailableBody(status);
}

QJsonObject tolvane_editor::buildLocalApiConnectAssessment(const QJsonObject&, int& status)
{
    return unavailableBody(status);
}

QJsonObject tolvane_editor::applyLocalApiConnect(const QJsonObject&, int& status)
{
    return unavailableBody(status);
}
