// Merging another preset into the document: Append from File, preset files
// dropped on the window or the grid, the insert preview run and the merge
// result messages.
#include "app/tolvane_editor.h"

#include "app/InsertPreview.h"
#include "foundation/EditorApp.h"
#include "online/EditorEventFactory.h"

#include <QAction>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

void trackInsertPreview(EditorTelemetry& telemetry, IModelDataProvider::InsertScenario scenario,
                        int result, const insert_preview_stats_t& stats)
{
    telemetry.track(EditorEventFactory::makeInsertPreviewShown(int(scenario), result, stats));
}

} // namespace

QString tolvane_editor::askForPipelineFile()
{
    QString name;
    return m_fileDialogs.promptFileName(false, true, name, PresetFileDialogs::FILE_PRESET, false)
               ? name
               : QString();
}

QSharedPointer<PipelineModel>
tolvane_editor::doInsertPreview(InsertScenario scenario, PipelineAskReason reason, QIODevice& in,
                                const QString& name, uint16_t freePipes, uint16_t freeMappings,
                                const loopcellar::PatchExtended* patch, const QImage& image)
{
    if (!in.isOpen() || !in.isReadable())
        return {};
    auto* undo = new QUndoStack;
    PipelineModel* incoming = createDetachedPipelineModel(undo);
    undo->setParent(incoming); // the stack ends with its document
    incoming->setAnnotationSizeLimit(1024);
    QDataStream stream(&in);
    const bool read = incoming->load(stream);
    in.close();
    if (!read) {
        m_dialogs->showMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                               QStringLiteral("Preset couldn't be loaded!"));
        delete incoming;
        trackInsertPreview(m_telemetry, scenario, -1, insert_preview_stats_t{});
        return {};
    }
    return showInsertPreviewModel(scenario, reason, incoming, name, freePipes, freeMappings, patch,
                                  image);
}

QSharedPointer<PipelineModel>
tolvane_editor::showInsertPreviewModel(InsertScenario scenario, PipelineAskReason reason,
                                       PipelineModel* incoming, const QString& name,
                                       uint16_t freePipes, uint16_t freeMappings,
                                       const loopcellar::PatchExtended* patch, const QImage& image)
{
    if (!incoming || !m_document)
        return {};
    incoming->setAllowedActions(PipelineModel::ACTION_REMOVE | PipelineModel::ACTION_EDIT
                                | PipelineModel::ACTION_COMMENT);
    const bool connectedAtStart = m_sync.isConnected();
    const QList<QAction*> zoom = {m_ui.action50,  m_ui.action75,  m_ui.action100, m_ui.action125,
                                  m_ui.action150, m_ui.action175, m_ui.action200};
    const QList<QAction*> noteValues = {m_ui.actionNoteNumber, m_ui.actionMiddleC_C3,
                                        m_ui.actionMiddleC_C4, m_ui.actionMiddleC_C5};
    auto* preview = new InsertPreview(zoom, noteValues, this, this, *incoming, *m_document,
                                      *incoming->getUndoStack(), freePipes, freeMappings, patch,
                                      image, connectedAtStart, this, Qt::Window);
    QPointer<PipelineModel> current = m_document;
    const QString word =
        reason == REASON_APPEND ? QStringLiteral("Append") : QStringLiteral("Insert");
    preview->setWindowTitle(QStringLiteral("%1 %2...").arg(word, name));
    preview->setMainButtonText(word);
    preview->setModelDataProvider(this);
    connect(&m_sync, &TolvaneSync::statusChanged, preview, &InsertPreview::onSyncStatusChanged);
    connect(incoming, &PipelineModel::versionChanged, preview,
            &InsertPreview::onDocumentVersionChanged);
    connect(this, &tolvane_editor::dpiChanged, preview, &InsertPreview::onDpiChanged);
    preview->onSyncStatusChanged(m_sync.getStatus());
    preview->onDocumentVersionChanged(incoming->version());
    if (m_sync.getStatus() == TolvaneSync::STATUS_BOOTLOADER)
        preview->disableInsert();

    // A local loop until the preview closes: the main window stays
    // responsive and nothing spins. The preview closes itself when the
    // main document goes away.
    preview->setWindowModality(Qt::WindowModal);
    QEventLoop loop;
    connect(preview, &InsertPreview::finished, &loop, &QEventLoop::quit);
    m_dialogs->presentWindow(*preview);
    if (!preview->isFinished())
        loop.exec();

    m_ui.actionShowTooltips->setChecked(EditorApp::shouldShowPipeTooltips());
    int result = preview->result();
    if (!current || current != m_document || (connectedAtStart && !m_sync.isConnected()))
        result = 0;
    trackInsertPreview(m_telemetry, scenario, result, preview->stats());
    delete preview;
    if (result != 1 || incoming->isEmpty()) {
        delete incoming;
        return {};
    }
    return QSharedPointer<PipelineModel>(incoming);
}

QSharedPointer<PipelineModel>
tolvane_editor::createInsertPreviewModelFromFile(const QString& path, InsertScenario scenario,
                                                 PipelineAskReason reason, const QString& name)
{
    std::unique_ptr<QIODevice> file = m_files->openForReading(path);
    if (!file) {
        m_dialogs->showMessage(
            this, QMessageBox::Critical, QStringLiteral("Error"),
            QStringLiteral("File %1 couldn't be opened for reading!").arg(native(path)));
        return {};
    }
    auto* undo = new QUndoStack;
    PipelineModel* incoming = createDetachedPipelineModel(undo);
    undo->setParent(incoming); // the stack ends with its document
    incoming->setAnnotationSizeLimit(1024);
    QString error;
    const bool ok =
        loadPresetIntoModel(*incoming, *file, PresetFileDialogs::isJsonPresetFile(path), &error);
    file->close();
    if (!ok) {
        showPresetLoadError(path, error);
        delete incoming;
        trackInsertPreview(m_telemetry, scenario, -1, insert_preview_stats_t{});
        return {};
    }
    return showInsertPreviewModel(scenario, reason, incoming, name,
                                  m_document->getBuilder().getUnusedPipeCount(),
                                  m_document->getMappings().calcUnusedCount(), nullptr, QImage());
}

bool tolvane_editor::insertDocumentFromFile(const QString& path, const QModelIndex& at)
{
    const PipelineAskReason reason =
        !at.isValid() || at.row() + 1 == m_document->rowCount() ? REASON_APPEND : REASON_INSERT;
    QSharedPointer<PipelineModel> preview = createInsertPreviewModelFromFile(
        path, SCENARIO_MAIN_WINDOW, reason, QFileInfo(path).completeBaseName());
    const PipelineModel::InsertResult result =
        preview ? mergeInsertPreview(at, *preview) : PipelineModel::INSERT_NOTHING;
    showInsertMessageIfNeeded(result);
    return result != PipelineModel::INSERT_NOTHING;
}

void tolvane_editor::appendFromFile()
{
    const QString path = askForPipelineFile();
    if (path.isEmpty())
        return;
    const QString name = QFileInfo(path).completeBaseName();
    QSharedPointer<PipelineModel> preview;
    if (PresetFileDialogs::isJsonPresetFile(path)) {
        // The dialog lists JSON presets, so they are read as JSON here too,
        // as dropped files are.
        preview = createInsertPreviewModelFromFile(path, SCENARIO_MAIN_WINDOW, REASON_APPEND, name);
    } else {
        std::unique_ptr<QIODevice> file = m_files->openForReading(path);
        if (!file) {
            m_dialogs->showMessage(
                this, QMessageBox::Critical, QStringLiteral("Error"),
                QStringLiteral("File %1 couldn't be opened for reading!").arg(native(path)));
            return;
        }
        preview = doInsertPreview(SCENARIO_MAIN_WINDOW, REASON_APPEND, *file, name,
                                  m_document->getBuilder().getUnusedPipeCount(),
                                  m_document->getMappings().calcUnusedCount(), nullptr, QImage());
    }
    const PipelineModel::InsertResult result =
        preview ? mergeInsertPreview(QModelIndex(), *preview) : PipelineModel::INSERT_NOTHING;
    showInsertMessageIfNeeded(result);
}

PipelineModel::InsertResult tolvane_editor::mergeInsertPreview(const QModelIndex& at,
                                                               PipelineModel& preview)
{
    return m_document->insertModelAt(m_document->getBuilder().getPipeCount(), at, preview);
}

void tolvane_editor::showInsertMessageIfNeeded(PipelineModel::InsertResult result) const
{
    switch (result) {
    case PipelineModel::INSERT_NO_PIPE_CAPACITY:
        m_dialogs->showMessage(const_cast<tolvane_editor*>(this), QMessageBox::Warning,
                               QStringLiteral("Warning"),
                               QStringLiteral("The pipelines couldn't be inserted as the number of "
                                              "pipes in a preset can't go beyond 255."));
        break;
    case PipelineModel::INSERT_MAPPINGS_LOST:
        m_dialogs->showMessage(
            const_cast<tolvane_editor*>(this), QMessageBox::Warning, QStringLiteral("Warning"),
            QStringLiteral("The pipelines were inserted, but not all mapped parameters could be "
                           "imported, as their count reached the limit of %1 in a preset.")
                .arg(m_sync.isConnected() ? int(m_sync.getMaxParams()) - 1 : 511));
        break;
    case PipelineModel::INSERT_NOT_ALLOWED:
        m_dialogs->showMessage(const_cast<tolvane_editor*>(this), QMessageBox::Critical,
                               QStringLiteral("Error"),
                               QStringLiteral("Inserting pipelines is not allowed by policy."));
        break;
    default: break;
    }
}

bool tolvane_editor::isSupportedPresetFile(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    return suffix.compare(QLatin1String("tvp"), Qt::CaseInsensitive) == 0
           || suffix.compare(QLatin1String("json"), Qt::CaseInsensitive) == 0;
}

bool tolvane_editor::tryGetSupportedDroppedFile(const QMimeData* mime, QString& path)
{
    if (!mime || !mime->hasUrls())
        return false;
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return false;
    const QString local = urls.first().toLocalFile();
    if (!isSupportedPresetFile(local))
        return false;
    path = local;
    return true;
}

bool tolvane_editor::shouldInsertDroppedPreset(Qt::KeyboardModifiers modifiers)
{
    const auto held = [](Qt::KeyboardModifiers m) {
        if (m & Qt::MetaModifier)
            return true;
#ifdef Q_OS_LINUX
        // Desktops on Linux often keep the Super key for themselves.
        if ((m & Qt::ControlModifier) && (m & Qt::AltModifier))
            return true;
#endif
        return false;
    };
    return held(modifiers) || held(QGuiApplication::queryKeyboardModifiers());
}

void tolvane_editor::handleDroppedPresetFile(const QModelIndex& at, const QString& path,
                                             Qt::KeyboardModifiers modifiers)
{
    if (path.isEmpty())
        return;
    m_fileDialogs.updateDefaultDirFromFile(path);
    if (shouldInsertDroppedPreset(modifiers))
        insertDocumentFromFile(path, at);
    else
        openDocumentFromFile(path);
}

void tolvane_editor::dragEnterEvent(QDragEnterEvent* event)
{
    QString path;
    if (!tryGetSupportedDroppedFile(event->mimeData(), path)) {
        QMainWindow::dragEnterEvent(event);
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void tolvane_editor::dragMoveEvent(QDragMoveEvent* event)
{
    QString path;
    if (!tryGetSupportedDroppedFile(event->mimeData(), path)) {
        QMainWindow::dragMoveEvent(event);
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void tolvane_editor::dropEvent(QDropEvent* event)
{
    QString path;
    if (!tryGetSupportedDroppedFile(event->mimeData(), path)) {
        QMainWindow::dropEvent(event);
        return;
    }
    handleDroppedPresetFile(QModelIndex(), path, event->keyboardModifiers());
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
