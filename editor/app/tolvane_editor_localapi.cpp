// The main window's side of the local API, whose routes run in
// editor/localapi/ with the window as their host (ILocalApiHost): the pipe
// addresses resolved against the open document, the grid's selection, what
// a connect changes in the window itself, and the clearing of the probe
// history.
#include "app/tolvane_editor.h"

#include "localapi/LocalApiDocumentReads.h"
#include "localapi/LocalApiReaders.h"
#include "views/PipelineView.h"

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

// Document and hub state -----------------------------------------------------

ILocalApiHost::DocumentState tolvane_editor::localApiDocumentState() const
{
    return {
        m_fileName,        m_untitled, m_savedVersion, m_pipelineModified, m_descriptionModified,
        isWindowModified()};
}

bool tolvane_editor::holdModifiedMarks(bool held)
{
    const bool was = m_updateGuard;
    m_updateGuard = held;
    return was;
}

void tolvane_editor::finalizeLocalApiConnectedPresetState()
{
    if (!m_document)
        return;
    m_document->setMaxPipes(pipeCapacity());
    m_hubDescription = m_document->getDescription();
    m_savedVersion = m_sync.isModified() ? -1 : qint64(m_document->version());
    setFilename(PresetFileDialogs::timeStampedName(QStringLiteral("Tolvane")));
    m_untitled = true; // after the name: a new name marks the document as named
    showHubPresetState();
    onVersionChanged(m_document->version());
    m_descriptionModified = false;
    if (!m_updateGuard) {
        setWindowModified(m_pipelineModified);
        m_sync.setModified(m_pipelineModified || m_descriptionModified);
    }
}

// Selection and probe history ------------------------------------------------

QModelIndex tolvane_editor::localApiSelection() const
{
    return m_ui.pipelineView ? m_ui.pipelineView->getLastSelection() : QModelIndex();
}

void tolvane_editor::clearStoredProbeHistory()
{
    m_probeSlotLeases.clear();
    m_probeFeed.clearStoredProbeHistory();
}
