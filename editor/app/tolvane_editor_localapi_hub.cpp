// The window's side of the local API's hub routes, which run in
// LocalApiHubOperations with the window as their host: what a connect
// changes in the window itself.
#include "app/tolvane_editor.h"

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
