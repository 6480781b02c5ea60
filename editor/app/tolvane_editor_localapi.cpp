// The main window's side of the local API: the pipe addresses resolved
// against the open document.
#include "app/tolvane_editor.h"

#include "localapi/LocalApiDocumentReads.h"
#include "localapi/LocalApiReaders.h"

using midilib::pipe_t;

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
