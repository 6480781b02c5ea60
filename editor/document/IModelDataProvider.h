#pragma once
// Files, previews and messages that the document's menus, insertions and
// drops ask of the editor; its insert flows implement it.

#include "document/PipelineModel.h"

#include <QSharedPointer>
#include <QString>

#include <cstdint>

class QIODevice;
class QImage;
class QWidget;

namespace loopcellar {
struct PatchExtended;
}

class IModelDataProvider
{
public:
    // Why a preset is inserted; passed through to telemetry.
    enum InsertScenario : int {
        SCENARIO_MAIN_WINDOW = 0,
        SCENARIO_DOCUMENT = 1,
        SCENARIO_SHARED_PRESET = 2
    };
    enum PipelineAskReason : int { REASON_INSERT = 0, REASON_APPEND = 1 };

    // The path chosen, empty when the user cancels.
    virtual QString askForPipelineFile() = 0;
    virtual QWidget* getParentWidget() = 0;
    // The document to insert, null when the user cancels or the preset cannot be read.
    virtual QSharedPointer<PipelineModel>
    doInsertPreview(InsertScenario scenario, PipelineAskReason reason, QIODevice& file,
                    const QString& name, uint16_t freePipes, uint16_t freeMappings,
                    const loopcellar::PatchExtended* patch, const QImage& image) = 0;
    virtual void handleDroppedPresetFile(const QModelIndex& index, const QString& path,
                                         Qt::KeyboardModifiers modifiers) = 0;
    virtual void showInsertMessageIfNeeded(PipelineModel::InsertResult result) const = 0;

protected:
    ~IModelDataProvider() = default;
};
