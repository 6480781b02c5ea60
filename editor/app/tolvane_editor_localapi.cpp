// The main window's side of the local API: the change journal that turns
// every edit and status change into resource notifications, and the
// operations the server's routes run on this thread.
#include "app/tolvane_editor.h"

#include "localapi/LocalApiDocumentReads.h"
#include "localapi/LocalApiReaders.h"
#include "localapi/TolvaneLocalApiServer.h"

#include <QJsonArray>

using midilib::pipe_t;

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

// onVersionChanged marks them, then its status refresh marks them again.
void tolvane_editor::markLocalApiDocumentChanged()
{
    markLocalApiResourcesChanged(localApiResourceUris());
}

QJsonObject tolvane_editor::buildLocalApiResourceChanges(quint64 sinceSeq) const
{
    return localApiChanges.buildLocalApiResourceChanges(sinceSeq, localApiChangeSeq);
}

// Pipe addresses against the open document ----------------------------------

bool tolvane_editor::resolveLocalApiPipeLocation(int row, int column, QModelIndex& index,
                                                 uint8_t& pipeId, pipe_t& pipe,
                                                 QString& error) const
{
    return resolvePipeLocationInModel(m_document, row, column, index, pipeId, pipe, error);
}

bool tolvane_editor::resolveLocalApiPipeAddress(const QJsonValue& address, int& row, int& column,
                                                QString& error) const
{
    return resolvePipeAddressInModel(m_document, address, row, column, error);
}
