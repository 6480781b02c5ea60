/*
 * Replaces the 2 x 16 names of one set in a single step; the old names are read from the document
 * at construction, before any redo.
 */
#include "document/commands/SetPortNamesCommand.h"

#include "document/PipelineModel.h"

SetPortNamesCommand::SetPortNamesCommand(PipelineModel* document, bool set,
                                         const QString (*names)[16])
    : m_document(document), m_set(set)
{
    for (int dir = 0; dir < 2; ++dir)
        for (int port = 0; port < 16; ++port)
            m_new[dir][port] = names[dir][port];
    document->getPortNames(m_old, set);
}

void SetPortNamesCommand::undo() { m_document->doSetPortNames(m_set, m_old); }

void SetPortNamesCommand::redo() { m_document->doSetPortNames(m_set, m_new); }
