/*
 * Brings the pipelines of another preset into the open document by way of a preview window. Files,
 * dropped files and shared patches are first loaded into a detached model;
 * showInsertPreviewModel() shows it and hands it back only if the user accepted,
 * mergeInsertPreview() puts it into the document, and showInsertMessageIfNeeded() tells of limits
 * that were hit. Inserting the hub's own presets starts at the document's menu action instead,
 * which gets this object as its handler. Along the way an empty pointer stands for "nothing to
 * merge", and it turns into INSERT_NOTHING.
 */
#include "app/DocumentInsertFlows.h"

#include "app/EditorDialogs.h"
#include "app/IDocumentInsertHost.h"
#include "app/InsertPreview.h"
#include "document/CommentBudget.h"
#include "foundation/EditorApp.h"
#include "online/EditorEventFactory.h"
#include "online/EditorTelemetry.h"
#include "sharing/loopcellar/Records.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QUndoStack>
#include <QUrl>

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// A result of -1 records a preset that could not be loaded, sent with empty statistics because no
// preview was shown. Otherwise it is the preview's own result, or 0 where showInsertPreviewModel()
// overrules it.
void trackInsertPreview(EditorTelemetry& telemetry, IModelDataProvider::InsertScenario scenario,
                        int result, const insert_preview_stats_t& stats)
{
    telemetry.track(EditorEventFactory::makeInsertPreviewShown(int(scenario), result, stats));
}

} // namespace

DocumentInsertFlows::DocumentInsertFlows(IDocumentInsertHost& host, EditorTelemetry& telemetry,
                                         ILiveDeviceInfo& info, ICommonEditorActions& actions)
    : m_host(host), m_telemetry(telemetry), m_info(info), m_actions(actions)
{}

// The caller owns the returned model and must delete it or hand it on. It has an undo stack of its
// own, so edits made in the preview stay out of the main document's history.
PipelineModel* DocumentInsertFlows::newIncomingDocument()
{
    auto* undo = new QUndoStack;
    PipelineModel* incoming = m_host.createDetachedPipelineModel(undo);
    undo->setParent(incoming); // the stack ends with its document
    applyCommentBudget(*incoming);
    return incoming;
}

// On failure the user has already been told, so callers just return when they get null.
std::unique_ptr<QIODevice> DocumentInsertFlows::openPresetFile(const QString& path)
{
    std::unique_ptr<QIODevice> file = m_host.presetFiles().openForReading(path);
    if (!file)
        m_host.dialogs().showMessage(
            m_host.mainWidget(), QMessageBox::Critical, QStringLiteral("Error"),
            QStringLiteral("File %1 couldn't be opened for reading!").arg(native(path)));
    return file;
}

// An empty string means that no file was chosen.
QString DocumentInsertFlows::askForPipelineFile()
{
    QString name;
    return m_host.promptPresetFileToRead(name) ? name : QString();
}

QWidget* DocumentInsertFlows::getParentWidget() { return m_host.mainWidget(); }

// Reads the binary preset format from an open device; JSON presets go through
// createInsertPreviewModelFromFile(). The device is closed here after reading, so a caller cannot
// read on from it.
QSharedPointer<PipelineModel>
DocumentInsertFlows::doInsertPreview(InsertScenario scenario, PipelineAskReason reason,
                                     QIODevice& in, const QString& name, uint16_t freePipes,
                                     uint16_t freeMappings, const loopcellar::PatchExtended* patch,
                                     const QImage& image)
{
    // A device that is not open for reading ends the call with no box and no telemetry.
    if (!in.isOpen() || !in.isReadable())
        return {};
    PipelineModel* incoming = newIncomingDocument();
    QDataStream stream(&in);
    const bool read = incoming->load(stream);
    in.close();
    if (!read) {
        m_host.dialogs().showMessage(m_host.mainWidget(), QMessageBox::Critical,
                                     QStringLiteral("Error"),
                                     QStringLiteral("Preset couldn't be loaded!"));
        // Until showInsertPreviewModel() takes the model over, each way out has to delete it.
        delete incoming;
        trackInsertPreview(m_telemetry, scenario, -1, insert_preview_stats_t{});
        return {};
    }
    return showInsertPreviewModel(scenario, reason, incoming, name, freePipes, freeMappings, patch,
                                  image);
}

// Takes over the incoming model: it is deleted when the preview is not accepted, and otherwise
// returned in a shared pointer that deletes it after the merge. The call blocks in a local event
// loop, so the document or the connection may change before it returns; both are checked again
// afterwards.
QSharedPointer<PipelineModel> DocumentInsertFlows::showInsertPreviewModel(
    InsertScenario scenario, PipelineAskReason reason, PipelineModel* incoming, const QString& name,
    uint16_t freePipes, uint16_t freeMappings, const loopcellar::PatchExtended* patch,
    const QImage& image)
{
    PipelineModel* document = m_host.document();
    if (!incoming || !document)
        return {};
    TolvaneSync& sync = m_host.session();
    // The preview allows removing, editing and commenting, so the user can trim the pipelines
    // before they are merged.
    incoming->setAllowedActions(PipelineModel::ACTION_REMOVE | PipelineModel::ACTION_EDIT
                                | PipelineModel::ACTION_COMMENT);
    const bool connectedAtStart = sync.isConnected();
    auto* preview = new InsertPreview(m_host.previewZoomActions(), m_host.previewNoteValueActions(),
                                      &m_info, &m_actions, *incoming, *document,
                                      *incoming->getUndoStack(), freePipes, freeMappings, patch,
                                      image, connectedAtStart, m_host.mainWidget(), Qt::Window);
    // Becomes null if the main document is destroyed while the loop runs, where a plain pointer
    // would dangle.
    QPointer<PipelineModel> current = document;
    const QString word =
        reason == REASON_APPEND ? QStringLiteral("Append") : QStringLiteral("Insert");
    preview->setWindowTitle(QStringLiteral("%1 %2...").arg(word, name));
    preview->setMainButtonText(word);
    preview->setModelDataProvider(this);
    // The preview is the receiver in these connections, so they end when it is deleted, although
    // the session and this object live on.
    connect(&sync, &TolvaneSync::statusChanged, preview, &InsertPreview::onSyncStatusChanged);
    connect(incoming, &PipelineModel::versionChanged, preview,
            &InsertPreview::onDocumentVersionChanged);
    connect(this, &DocumentInsertFlows::dpiChanged, preview, &InsertPreview::onDpiChanged);
    // The signals report only later changes, so the present status and version are passed in once
    // by hand.
    preview->onSyncStatusChanged(sync.getStatus());
    preview->onDocumentVersionChanged(incoming->version());
    if (sync.getStatus() == TolvaneSync::STATUS_BOOTLOADER)
        preview->disableInsert();

    // A local loop until the preview closes: the main window stays
    // responsive and nothing spins. The preview closes itself when the
    // main document goes away.
    preview->setWindowModality(Qt::WindowModal);
    QEventLoop loop;
    connect(preview, &InsertPreview::finished, &loop, &QEventLoop::quit);
    m_host.dialogs().presentWindow(*preview);
    // A preview that finished while being presented has already sent finished(). Entering the loop
    // then would wait for a quit that never comes.
    if (!preview->isFinished())
        loop.exec();

    m_host.refreshShowTooltipsAction();
    int result = preview->result();
    // An accepted preview counts as refused if the document was destroyed or replaced meanwhile,
    // or if a hub connected at the start is now gone. Starting without a hub is fine: the
    // connection is then not asked for.
    if (!current || current != m_host.document() || (connectedAtStart && !sync.isConnected()))
        result = 0;
    trackInsertPreview(m_telemetry, scenario, result, preview->stats());
    // The preview refers to the incoming model and its undo stack, so it goes first.
    delete preview;
    // A preview from which the user removed everything is treated like a cancelled one.
    if (result != 1 || incoming->isEmpty()) {
        delete incoming;
        return {};
    }
    return QSharedPointer<PipelineModel>(incoming);
}

// Loads through the host, which reads JSON as well as binary presets, and then joins the common
// path. The free pipe and mapping counts come from the main document, as that is where the result
// must fit.
QSharedPointer<PipelineModel>
DocumentInsertFlows::createInsertPreviewModelFromFile(const QString& path, InsertScenario scenario,
                                                      PipelineAskReason reason, const QString& name)
{
    const std::unique_ptr<QIODevice> file = openPresetFile(path);
    if (!file)
        return {};
    PipelineModel* incoming = newIncomingDocument();
    QString error;
    const bool ok = m_host.loadPresetIntoModel(*incoming, *file, m_host.isJsonPreset(path), &error);
    file->close();
    if (!ok) {
        m_host.showPresetLoadError(path, error);
        delete incoming;
        trackInsertPreview(m_telemetry, scenario, -1, insert_preview_stats_t{});
        return {};
    }
    PipelineModel* document = m_host.document();
    return showInsertPreviewModel(scenario, reason, incoming, name,
                                  document->getBuilder().getUnusedPipeCount(),
                                  document->getMappings().calcUnusedCount(), nullptr, QImage());
}

bool DocumentInsertFlows::insertDocumentFromFile(const QString& path, const QModelIndex& at)
{
    // An invalid index means the end of the document, and so does its last row: with 5 rows, row 4
    // gives REASON_APPEND and row 2 gives REASON_INSERT. The reason decides the wording of the
    // preview's title and button; the place itself comes from the index.
    const PipelineAskReason reason = !at.isValid() || at.row() + 1 == m_host.document()->rowCount()
                                         ? REASON_APPEND
                                         : REASON_INSERT;
    QSharedPointer<PipelineModel> preview = createInsertPreviewModelFromFile(
        path, SCENARIO_MAIN_WINDOW, reason, QFileInfo(path).completeBaseName());
    const PipelineModel::InsertResult result =
        preview ? mergeInsertPreview(at, *preview) : PipelineModel::INSERT_NOTHING;
    showInsertMessageIfNeeded(result);
    return result != PipelineModel::INSERT_NOTHING;
}

void DocumentInsertFlows::appendFromFile()
{
    const QString path = askForPipelineFile();
    if (path.isEmpty())
        return;
    const QString name = QFileInfo(path).completeBaseName();
    QSharedPointer<PipelineModel> preview;
    if (m_host.isJsonPreset(path)) {
        // The dialog lists JSON presets, so they are read as JSON here too,
        // as dropped files are.
        preview = createInsertPreviewModelFromFile(path, SCENARIO_MAIN_WINDOW, REASON_APPEND, name);
    } else {
        // Binary presets take the stream route of doInsertPreview(), which reports a load failure
        // with its own box.
        const std::unique_ptr<QIODevice> file = openPresetFile(path);
        if (!file)
            return;
        PipelineModel* document = m_host.document();
        preview = doInsertPreview(SCENARIO_MAIN_WINDOW, REASON_APPEND, *file, name,
                                  document->getBuilder().getUnusedPipeCount(),
                                  document->getMappings().calcUnusedCount(), nullptr, QImage());
    }
    const PipelineModel::InsertResult result =
        preview ? mergeInsertPreview(QModelIndex(), *preview) : PipelineModel::INSERT_NOTHING;
    showInsertMessageIfNeeded(result);
}

void DocumentInsertFlows::appendFromCurrentPreset()
{
    if (PipelineModel* document = m_host.document())
        document->executeMenuAction(*this, document->rowCount(), 0,
                                    IPipelineMenuHandler::MENU_INSERT_CURRENT_PRESET);
}

// Slots count from 0 to 7 and are added to the first menu action, so slot 3 runs
// MENU_INSERT_STORED_PRESET_FIRST + 3. This needs the eight actions to stay consecutive; a slot of
// 8 or more is ignored.
void DocumentInsertFlows::appendFromPreset(quint8 slot)
{
    PipelineModel* document = m_host.document();
    if (document && slot < 8)
        document->executeMenuAction(
            *this, document->rowCount(), 0,
            IPipelineMenuHandler::MenuAction(IPipelineMenuHandler::MENU_INSERT_STORED_PRESET_FIRST
                                             + slot));
}

PipelineModel::InsertResult DocumentInsertFlows::mergeInsertPreview(const QModelIndex& at,
                                                                    PipelineModel& preview)
{
    PipelineModel* document = m_host.document();
    return document->insertModelAt(document->getBuilder().getPipeCount(), at, preview);
}

// Results without a case here, INSERT_NOTHING among them, show no box, so callers can pass on any
// result.
void DocumentInsertFlows::showInsertMessageIfNeeded(PipelineModel::InsertResult result) const
{
    switch (result) {
    case PipelineModel::INSERT_NO_PIPE_CAPACITY:
        m_host.dialogs().showMessage(
            m_host.mainWidget(), QMessageBox::Warning, QStringLiteral("Warning"),
            QStringLiteral("The pipelines couldn't be inserted as the number of "
                           "pipes in a preset can't go beyond 255."));
        break;
    case PipelineModel::INSERT_MAPPINGS_LOST: {
        TolvaneSync& sync = m_host.session();
        m_host.dialogs().showMessage(
            m_host.mainWidget(), QMessageBox::Warning, QStringLiteral("Warning"),
            QStringLiteral("The pipelines were inserted, but not all mapped parameters could be "
                           "imported, as their count reached the limit of %1 in a preset.")
                .arg(sync.isConnected() ? int(sync.getMaxParams()) - 1 : 511));
        break;
    }
    case PipelineModel::INSERT_NOT_ALLOWED:
        m_host.dialogs().showMessage(
            m_host.mainWidget(), QMessageBox::Critical, QStringLiteral("Error"),
            QStringLiteral("Inserting pipelines is not allowed by policy."));
        break;
    default: break;
    }
}

// True only if the user chose the partial copy; Cancel gives false. The button names what would
// fit: 1 free pipe reads "first pipe", 3 read "first 3 pipes".
bool DocumentInsertFlows::askForDuplicateResolution(uint16_t freePipes, uint16_t rowPipes) const
{
    QMessageBox box(m_host.mainWidget());
    box.setWindowTitle(QStringLiteral("Not Enough Space"));
    box.setText(QStringLiteral("There's not enough space for duplicating %1 pipe%2 row. How to "
                               "proceed?")
                    .arg(rowPipes)
                    .arg(rowPipes == 1 ? QString() : QStringLiteral("s")));
    QPushButton* duplicate =
        box.addButton(freePipes == 1 ? QStringLiteral("&Duplicate first pipe")
                                     : QStringLiteral("&Duplicate first %1 pipes").arg(freePipes),
                      QMessageBox::ActionRole);
    box.addButton(QStringLiteral("&Cancel"), QMessageBox::RejectRole);
    return m_host.dialogs().run(box) == duplicate;
}

// Looks only at what follows the last dot, in any case: "lead.v2.TVP" passes. The content is
// judged later, when the file is loaded.
bool DocumentInsertFlows::isSupportedPresetFile(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    return suffix.compare(QLatin1String("tvp"), Qt::CaseInsensitive) == 0
           || suffix.compare(QLatin1String("json"), Qt::CaseInsensitive) == 0;
}

// Accepts exactly one local file of a supported kind. The path is written only on success, so a
// caller's value survives a refusal.
bool DocumentInsertFlows::tryGetSupportedDroppedFile(const QMimeData* mime, QString& path)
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

// True asks for an insert, false for opening the file in place of the document. The keys passed in
// and those held at this moment are both looked at, and either is enough.
bool DocumentInsertFlows::shouldInsertDroppedPreset(Qt::KeyboardModifiers modifiers)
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

void DocumentInsertFlows::handleDroppedPresetFile(const QModelIndex& at, const QString& path,
                                                  Qt::KeyboardModifiers modifiers)
{
    if (path.isEmpty())
        return;
    // Done before the file is read, so the default folder follows the drop even if loading then
    // fails.
    m_host.updateDefaultDirFromFile(path);
    if (shouldInsertDroppedPreset(modifiers))
        insertDocumentFromFile(path, at);
    else
        m_host.openDocumentFromFile(path);
}

// Serves both patch slots below: a valid index is a drop at that row, an invalid one appends to
// the end. The pixmap and file arguments are not used, which is why the slots pass empty ones.
PipelineModel::InsertResult DocumentInsertFlows::handleLoopcellarPatchInsert(
    const QModelIndex& at, const loopcellar::PatchExtended& patch, const QImage& image,
    const QPixmap&, int result, const loopcellar::File&, const QByteArray& data)
{
    // The browser reports failed downloads itself.
    if (result < 0)
        return PipelineModel::INSERT_NOTHING;
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return PipelineModel::INSERT_NOTHING;
    const bool dropped = at.isValid();
    // Recorded before the data is parsed, so a patch that turns out unreadable is counted as shown
    // too.
    m_telemetry.track(EditorEventFactory::makePatchShown(patch, dropped));
    const PipelineAskReason reason =
        !at.isValid() || at.row() + 1 == at.model()->rowCount() ? REASON_APPEND : REASON_INSERT;
    const QString name = QString::fromStdString(patch.title).toUpper();
    // The document's reader refuses anything that is not a preset; the
    // preview then says so and nothing is merged.
    PipelineModel* document = m_host.document();
    QSharedPointer<PipelineModel> preview = doInsertPreview(
        SCENARIO_SHARED_PRESET, reason, buffer, name, document->getBuilder().getUnusedPipeCount(),
        document->getMappings().calcUnusedCount(), &patch, image);
    const PipelineModel::InsertResult inserted =
        preview ? mergeInsertPreview(at, *preview) : PipelineModel::INSERT_NOTHING;
    // A cancelled or unreadable preview gives INSERT_NOTHING and leaves no second event; other
    // outcomes are sent along as a number.
    if (inserted != PipelineModel::INSERT_NOTHING)
        m_telemetry.track(EditorEventFactory::makePatchImported(patch, dropped, int(inserted)));
    showInsertMessageIfNeeded(inserted);
    return inserted;
}

void DocumentInsertFlows::onLoopcellarPatchDownloaded(const loopcellar::PatchExtended& patch,
                                                      const QImage& image, const QPixmap&,
                                                      int result, const loopcellar::File&,
                                                      const QByteArray& data)
{
    handleLoopcellarPatchInsert(QModelIndex(), patch, image, QPixmap(), result, loopcellar::File(),
                                data);
}

void DocumentInsertFlows::onLoopcellarPatchDropped(const QModelIndex& at,
                                                   const loopcellar::PatchExtended& patch,
                                                   const QImage& image, const QPixmap&, int result,
                                                   const loopcellar::File&, const QByteArray& data)
{
    handleLoopcellarPatchInsert(at, patch, image, QPixmap(), result, loopcellar::File(), data);
}
