// The window's side of the local API's document routes: they run in
// LocalApiDocumentOperations with the window as their host.
#include "app/tolvane_editor.h"

#include "localapi/LocalApiDocumentOperations.h"
#include "views/PipelineView.h"

QModelIndex tolvane_editor::localApiSelection() const
{
    return m_ui.pipelineView ? m_ui.pipelineView->getLastSelection() : QModelIndex();
}

QJsonObject tolvane_editor::buildLocalApiCurrentPreset(QString& error)
{
    return LocalApiDocumentOperations(*this).buildLocalApiCurrentPreset(error);
}

QJsonObject tolvane_editor::buildLocalApiPortNames(QString& error)
{
    return LocalApiDocumentOperations(*this).buildLocalApiPortNames(error);
}

QJsonObject tolvane_editor::buildLocalApiDocumentSnapshot(QString& error, bool withPortOptions)
{
    return LocalApiDocumentOperations(*this).buildLocalApiDocumentSnapshot(error, withPortOptions);
}

QJsonObject tolvane_editor::buildLocalApiPipePortOptionsResource(int row, int column,
                                                                 QString& error)
{
    return LocalApiDocumentOperations(*this).buildLocalApiPipePortOptionsResource(row, column,
                                                                                  error);
}

QJsonObject tolvane_editor::buildLocalApiPipeMappingsResource(int row, int column, QString& error)
{
    return LocalApiDocumentOperations(*this).buildLocalApiPipeMappingsResource(row, column, error);
}

QJsonObject tolvane_editor::applyLocalApiApplyPresetPatch(const QJsonObject& body, int& status)
{
    return LocalApiDocumentOperations(*this).applyLocalApiApplyPresetPatch(body, status);
}

QJsonObject tolvane_editor::applyLocalApiSetPortNames(const QJsonObject& body, int& status)
{
    return LocalApiDocumentOperations(*this).applyLocalApiSetPortNames(body, status);
}
