#pragma once

#include "document/IPipePropertiesStateStore.h"
#include "device/session/Synchronization.h"

#include <QSet>

#include <map>

class PipeModel;
class QModelIndex;
class QObject;
class QTreeView;

// The properties pane's expanded rows, kept per pipe: taken when the pane
// leaves a pipe or resets, given back when it shows the pipe again, and
// handed to the document's add and remove commands for undo and redo.
class PropertiesPaneState : public IPipePropertiesStateStore
{
public:
    // Follows the view's expansions and the model's resets from now on,
    // for as long as `context` lives.
    void attach(QObject* context, QTreeView* view, PipeModel* model);
    // Forgets every pipe's rows (another document).
    void clear() { m_expandedProperties.clear(); }
    // Before the pane shows another pipe: the old one's rows are kept, and
    // the reset that follows takes none.
    void captureBeforeSelectionChange();

    // IPipePropertiesStateStore
    QByteArray serializePipePropertiesState(uint8_t pipeId) override;
    void restoreSerializedPipePropertiesState(uint8_t pipeId, const QByteArray& state) override;
    void clearSerializedPipePropertiesState(uint8_t pipeId) override;

private:
    QSet<int> collectExpandedPropertyParamIndices() const;
    void capturePipePropertiesState(pipe_id_t pipeId);
    void restoreCurrentPipePropertiesState();
    void updateExpandedPropertyParamIndex(const QModelIndex& index, bool expanded);

    QTreeView* m_view = nullptr;
    PipeModel* m_pipeModel = nullptr;
    std::map<pipe_id_t, QSet<int>> m_expandedProperties;
    bool m_propertiesSelectionCaptured = false;
    bool m_restoringProperties = false;
    bool m_propertiesRestorePending = false;
};
