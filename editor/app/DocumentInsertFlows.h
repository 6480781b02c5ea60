#pragma once

#include "document/IDuplicateCornerCaseHandler.h"
#include "document/IModelDataProvider.h"
#include "document/PipelineModel.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

class EditorTelemetry;
class ICommonEditorActions;
class IDocumentInsertHost;
class ILiveDeviceInfo;
class QByteArray;
class QImage;
class QMimeData;
class QPixmap;

namespace loopcellar {
struct File;
struct PatchExtended;
} // namespace loopcellar

// Merging another preset into the main window's document: Append from File,
// preset files dropped on the window or the grid, shared presets from the
// browser, the insert preview run and the merge result messages. The grids'
// menus and drops and the document's duplication ask it for files, previews
// and answers.
class DocumentInsertFlows : public QObject,
                            public IModelDataProvider,
                            public IDuplicateCornerCaseHandler
{
    Q_OBJECT
public:
    // `info` and `actions` serve the preview window.
    DocumentInsertFlows(IDocumentInsertHost& host, EditorTelemetry& telemetry,
                        ILiveDeviceInfo& info, ICommonEditorActions& actions);

    // Runs the preview of `incoming`, which it takes: the document to merge,
    // null when the user cancelled or the main document went meanwhile.
    QSharedPointer<PipelineModel>
    showInsertPreviewModel(InsertScenario scenario, PipelineAskReason reason,
                           PipelineModel* incoming, const QString& name, uint16_t freePipes,
                           uint16_t freeMappings, const loopcellar::PatchExtended* patch,
                           const QImage& image);
    QSharedPointer<PipelineModel> createInsertPreviewModelFromFile(const QString& path,
                                                                   InsertScenario scenario,
                                                                   PipelineAskReason reason,
                                                                   const QString& name);
    // Before the row of `at`; appended when `at` is invalid or the last row.
    bool insertDocumentFromFile(const QString& path, const QModelIndex& at);
    static bool shouldInsertDroppedPreset(Qt::KeyboardModifiers modifiers);
    static bool tryGetSupportedDroppedFile(const QMimeData* mime, QString& path);
    static bool isSupportedPresetFile(const QString& path);

    // IModelDataProvider
    QString askForPipelineFile() override;
    QWidget* getParentWidget() override;
    QSharedPointer<PipelineModel> doInsertPreview(InsertScenario scenario, PipelineAskReason reason,
                                                  QIODevice& file, const QString& name,
                                                  uint16_t freePipes, uint16_t freeMappings,
                                                  const loopcellar::PatchExtended* patch,
                                                  const QImage& image) override;
    void handleDroppedPresetFile(const QModelIndex& index, const QString& path,
                                 Qt::KeyboardModifiers modifiers) override;
    void showInsertMessageIfNeeded(PipelineModel::InsertResult result) const override;

    // IDuplicateCornerCaseHandler
    bool askForDuplicateResolution(uint16_t freePipes, uint16_t rowPipes) const override;

public slots:
    void appendFromFile();
    // The hub's current preset or stored preset `slot` (0 to 7) appended
    // through the document's own insert of a hub preset.
    void appendFromCurrentPreset();
    void appendFromPreset(quint8 slot);
    // A shared preset downloaded from the browser (appended) or dropped from
    // it on the grid.
    void onLoopcellarPatchDownloaded(const loopcellar::PatchExtended& patch, const QImage& image,
                                     const QPixmap& pixmap, int result,
                                     const loopcellar::File& file, const QByteArray& data);
    void onLoopcellarPatchDropped(const QModelIndex& at, const loopcellar::PatchExtended& patch,
                                  const QImage& image, const QPixmap& pixmap, int result,
                                  const loopcellar::File& file, const QByteArray& data);

signals:
    // The window's DPI; an open preview follows it.
    void dpiChanged(qreal dpi);

private:
    // A document of its own for a preset to preview, with the undo stack it
    // owns and the preview's comment budget.
    PipelineModel* newIncomingDocument();
    // The preset file opened through the host's files; null, with the box
    // shown, when it cannot be read.
    std::unique_ptr<QIODevice> openPresetFile(const QString& path);
    // Merges a confirmed preview into the current document.
    PipelineModel::InsertResult mergeInsertPreview(const QModelIndex& at, PipelineModel& incoming);
    // The insert result, INSERT_NOTHING when nothing was merged.
    PipelineModel::InsertResult
    handleLoopcellarPatchInsert(const QModelIndex& at, const loopcellar::PatchExtended& patch,
                                const QImage& image, const QPixmap& pixmap, int result,
                                const loopcellar::File& file, const QByteArray& data);

    IDocumentInsertHost& m_host;
    EditorTelemetry& m_telemetry;
    ILiveDeviceInfo& m_info;
    ICommonEditorActions& m_actions;
};
