// The document life cycle: New, Open, Save and Save As, loading a preset into
// a detached document, installing and committing it, and downloading the
// hub's live pipeline.
#include "app/tolvane_editor.h"

#include "device/DummySync.h"
#include "document/CommentBudget.h"
#include "monitor/EventMonitor.h"
#include "pipes/properties/PipeModel.h"
#include "views/PipelineView.h"

#include <QApplication>
#include <QLabel>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextCursor>

namespace {

// A preset file is a few kilobytes; anything far larger is refused before a
// reader could allocate for counts read from it.
constexpr qint64 kMaxPresetBytes = 4 * 1024 * 1024;

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

} // namespace

// Stands in for an error text between loadPresetFileIntoModel, which sets it when the file can't
// be opened, and openDocumentFromFile, which turns it into its own message. Another caller of the
// loader has to make the same check, or the user would be shown the bare marker.
const char* const tolvane_editor::OPEN_FAILED_MARKER = "__OPEN_FAILED__";

uint16_t tolvane_editor::parameterCapacity() const
{
    return m_sync.isConnected() ? m_sync.getMaxParams() : 512;
}

// Without a hub the limit is 256, the size the models are built with. With a hub its own limit
// applies, so each path that installs a document passes this value to setMaxPipes afterwards.
uint16_t tolvane_editor::pipeCapacity() const
{
    return m_sync.isConnected() ? m_sync.getMaxPipes() : 256;
}

// The hub's live preset shown as the document: its slot in the status bar,
// its description in the editor, unmodified.
void tolvane_editor::showHubPresetState()
{
    // The preset slot is counted from zero, so slot 0 is shown as "Current Preset: 1".
    m_currentPresetLabel->setText(
        QStringLiteral("Current Preset: %1").arg(unsigned(m_sync.getCurrentPreset()) + 1));
    m_currentPresetLabelAction->setVisible(true);
    // Set before the editor is filled, so that the hub's text already counts as the accepted one
    // when the editor reports its change.
    m_lastDescription = m_hubDescription;
    if (!m_hubDescription.isEmpty()) {
        m_ui.edit->setPlainText(m_hubDescription);
        m_ui.edit->document()->clearUndoRedoStacks();
        m_ui.edit->document()->setModified(false);
    } else {
        clearDescriptionEditor(*m_ui.edit);
    }
}

// Leaves m_document null, so every caller has to install a new document right after it. Deleting
// the document also ends the signal connections made in initModel, which is why each new document
// goes through initModel again.
void tolvane_editor::dropCurrentModel()
{
    if (!m_document)
        return;
    // The grid and the properties model let go of the document before it is deleted; otherwise
    // they would keep pointers to a dead object.
    m_ui.pipelineView->setPipelineModel(nullptr);
    m_ui.pipelineView->setPipelineMenuHandler(nullptr);
    m_ui.pipelineView->setPipelineUIActions(nullptr);
    m_pipeModel->setModelData(0, nullptr, &m_liveInfo, 0);
    delete m_document;
    m_document = nullptr;
    // The grid lost its selection without a report: the panes follow it.
    onSelectedPipeChanged(QModelIndex(), midilib::pipe_t{}, 0);
}

void tolvane_editor::newDocument()
{
    // A false result ends the call before anything has changed, so the current document, its undo
    // steps and its name stay.
    if (!handleStoreScenario(STORE_NEW_OR_OPEN))
        return;
    // The old document shares this stack, so its steps are removed while the document they belong
    // to still exists.
    m_undoStack->clear();
    m_propertiesState.clear();
    // Read before the drop, while there is still a document to ask. A document with no more than
    // one used pipe counts as empty.
    const bool wasNotEmpty = m_document && m_document->getUsedPipeCount() > 1;
    dropCurrentModel();
    // No ordinary version equals -1, so after replacing a document with, say, five used pipes the
    // new one is marked modified by onVersionChanged below. With 0 it is unmodified as long as its
    // version is 0.
    m_savedVersion = wasNotEmpty ? -1 : 0;
    setFilename(QStringLiteral("New Pipeline"));
    // Has to follow setFilename, since onFilenameChanged clears the flag for every new name.
    m_untitled = true;

    m_document = new PipelineModel(this, m_undoStack, 256, parameterCapacity(), nullptr, nullptr,
                                   m_sync, &m_insertFlows);
    initModel(Annotations());

    m_sync.setProbedPipeId(0, 0);
    m_ui.eventMonitor->clearTimestampBaseTicks();
    clearStoredProbeHistory();
    m_probeFeed.eventModel().clear();

    // The new model gets its listeners only further down, so the emptying of the pipeline is
    // reported to the hub's listener here, as one bracketed change.
    midilib::MidiPipes::IListener* listener = m_sync.getPipesListener();
    listener->onBeginChanges();
    listener->onClearPipes();
    listener->onEndChanges();

    m_document->setMidiPipesListener(m_sync.getPipesListener());
    m_document->setMidiMappingsParamListener(m_sync.getMappingsListener());
    m_document->setMaxPipes(pipeCapacity());

    m_lastDescription.clear();
    clearDescriptionEditor(*m_ui.edit);
    onDescriptionChanged();
    m_hubDescription.clear();

    // Agrees with m_savedVersion above: onVersionChanged at the end works the pipeline mark out
    // again from the version, and a different value here would not last.
    m_pipelineModified = wasNotEmpty;
    m_descriptionModified = false;
    refreshModifiedMark();

    m_ui.pipelineView->clearSelection();
    onVersionChanged(m_document->version());
}

void tolvane_editor::openDocument() { _openDocument(false); }

void tolvane_editor::openExample() { _openDocument(true); }

void tolvane_editor::_openDocument(bool example)
{
    QString name;
    if (!m_fileDialogs.promptFileName(false, true, name, PresetFileDialogs::FILE_PRESET, example))
        return;
    // An example leaves the default folder where the user's files are.
    m_fileDialogs.setKeepDefaultDir(example);
    // commitLoadedDocument reads the keep flag during this call, so the flag must be set before it
    // and dropped after it.
    openDocumentFromFile(name);
    m_fileDialogs.setKeepDefaultDir(false);
}

// Reads the file into a detached document first, so a refused file leaves the open document and
// its undo steps alone. True means the file was loaded and installed; a failed upload to the hub
// afterwards is reported to the user but does not change the result.
bool tolvane_editor::openDocumentFromFile(const QString& path)
{
    if (!handleStoreScenario(STORE_NEW_OR_OPEN))
        return false;
    PipelineModel* document = createDetachedPipelineModel(m_undoStack);
    applyCommentBudget(*document);
    QString error;
    if (loadPresetFileIntoModel(*document, path, &error)) {
        // Ownership passes on here: the loaded document becomes m_document. On the failure path
        // below it was never installed, so it is deleted here.
        commitLoadedDocument(document, path);
        return true;
    }
    delete document;
    if (error == QLatin1String(OPEN_FAILED_MARKER))
        m_dialogs->showMessage(
            this, QMessageBox::Critical, QStringLiteral("Error"),
            QStringLiteral("File %1 couldn't be opened for reading!").arg(native(path)));
    else
        showPresetLoadError(path, error);
    return false;
}

void tolvane_editor::saveDocument()
{
    QString name;
    // A false result does not end the save: a document that already has a name goes on to be
    // written under it. Only one with no name, or one still untitled, stops at the next check.
    if (m_fileDialogs.promptFileName(true, false, name, PresetFileDialogs::FILE_PRESET, false))
        setFilename(name);
    if (m_fileName.isEmpty() || m_untitled)
        return;
    // A target that can't be opened for writing leads to Save As, where the user can pick another
    // place, instead of an error message.
    std::unique_ptr<QSaveFile> file = m_files->openForWriting(m_fileName);
    if (!file) {
        saveAsDocument();
        return;
    }
    if (!writeDocumentFile(*file))
        return;
    // From now on this version is the unmodified one: saved at version 12, a report of 13 sets the
    // mark and a report of 12 clears it. A failed write returns earlier, so the document stays
    // marked.
    m_savedVersion = qint64(m_document->version());
    // The earlier guard value is put back at the end rather than false, so a hold taken by a
    // caller outlives the save. Only the window's mark is cleared here; the hub is not told.
    const bool guard = m_updateGuard;
    m_updateGuard = true;
    m_pipelineModified = false;
    m_descriptionModified = false;
    setWindowModified(false);
    m_updateGuard = guard;
}

// Writes and commits in one step, and reports any failure itself, so callers simply stop on false.
// The message names m_fileName, which therefore has to be set before the call.
bool tolvane_editor::writeDocumentFile(QSaveFile& file)
{
    QString error;
    bool ok = savePipelineToDevice(*m_document, file, m_liveInfo, m_liveInfo, &error);
    // The target is replaced only when every byte reached the disk; until
    // then the previous file stays as it was.
    if (ok && !m_files->commit(file)) {
        ok = false;
        error = QStringLiteral("Error when saving preset data.");
    }
    if (ok)
        return true;
    // A cancelled QSaveFile can no longer be committed, so a partly written preset never takes the
    // place of the earlier file.
    file.cancelWriting();
    QString message = QStringLiteral("Error when saving to %1!").arg(native(m_fileName));
    if (!error.isEmpty())
        message += QStringLiteral("\n\n") + error;
    m_dialogs->showMessage(this, QMessageBox::Critical, QStringLiteral("Error"), message);
    return false;
}

void tolvane_editor::saveAsDocument()
{
    QString name;
    if (!m_fileDialogs.promptFileName(true, true, name, PresetFileDialogs::FILE_PRESET, false))
        return;
    setFilename(name);
    std::unique_ptr<QSaveFile> file = m_files->openForWriting(m_fileName);
    if (!file) {
        m_dialogs->showMessage(
            this, QMessageBox::Critical, QStringLiteral("Error"),
            QStringLiteral("File %1 couldn't be opened for writing!").arg(native(m_fileName)));
        return;
    }
    if (!writeDocumentFile(*file))
        return;
    m_savedVersion = qint64(m_document->version());
    // Unlike plain assignments, these setters go through refreshModifiedMark, so the window and
    // the hub both get the new state unless the guard is held.
    setPipelineModified(false);
    setDescriptionModified(false);
}

bool tolvane_editor::savePipelineToDevice(PipelineModel& document, QIODevice& file,
                                          IPipeNameProvider& names, ILiveDeviceInfo& info,
                                          QString* error)
{
    // The target's name decides the format; a save file names its target.
    QString target;
    // QSaveFile is not a QFile, so each needs its own cast. A device that is neither leaves the
    // name empty and is written in the binary format.
    if (auto* save = qobject_cast<QSaveFile*>(&file))
        target = save->fileName();
    else if (auto* plain = qobject_cast<QFile*>(&file))
        target = plain->fileName();
    // Case does not matter: "Set.JSON" is written as JSON, and every name without that ending goes
    // through QDataStream.
    if (target.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)) {
        QStringList warnings;
        const bool ok = document.saveJson(file, names, &info, error, &warnings);
        if (ok && !warnings.isEmpty())
            m_dialogs->showMessage(this, QMessageBox::Warning, QStringLiteral("Warning"),
                                   warnings.join(QLatin1Char('\n')));
        return ok;
    }
    QDataStream out(&file);
    // The stream keeps write failures in its status, so the model's own result is not enough to
    // call the save good.
    const bool ok = document.save(out) && out.status() == QDataStream::Ok;
    if (!ok && error)
        *error = QStringLiteral("Error when saving preset data.");
    return ok;
}

void tolvane_editor::setFilename(const QString& name)
{
    m_fileName = name;
    emit filenameChanged(name);
}

void tolvane_editor::onFilenameChanged(const QString& name)
{
    // Qt shows its modified sign where "[*]" stands, so setWindowModified needs it in the title.
    // Only the file part of the path is used: "sets/Live.json" gives "Live.json".
    setWindowTitle(QStringLiteral("Tolvane Editor - %1[*]").arg(QFileInfo(name).fileName()));
    m_untitled = false;
}

void tolvane_editor::updateWindowTitle() { onFilenameChanged(m_fileName); }

void tolvane_editor::refreshModifiedMark()
{
    // While the guard is held the two flags may still change, but neither the window nor the hub
    // hears of it. Releasing the guard does not catch up by itself; that takes another refresh.
    if (m_updateGuard)
        return;
    const bool modified = m_pipelineModified || m_descriptionModified;
    setWindowModified(modified);
    m_sync.setModified(modified);
}

void tolvane_editor::setPipelineModified(bool modified)
{
    m_pipelineModified = modified;
    refreshModifiedMark();
}

void tolvane_editor::setDescriptionModified(bool modified)
{
    m_descriptionModified = modified;
    refreshModifiedMark();
}

void tolvane_editor::clearDescriptionEditor(QPlainTextEdit& editor)
{
    QTextCursor cursor(editor.document());
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    // Removing text through a cursor is an undoable step, so the stacks are cleared to keep the
    // old text from coming back by Undo.
    editor.document()->clearUndoRedoStacks();
    editor.document()->setModified(false);
    // setModified reports only a change of state, so the signal is sent by hand for listeners that
    // would otherwise hear nothing, as when the editor was already empty.
    emit editor.modificationChanged(false);
}

void tolvane_editor::onDocumentVersionChanged(size_t version)
{
    // The question has to come before onVersionChanged, which marks this very version and would
    // make the answer meaningless. The earlier quiet state is restored afterwards, so nested
    // reports don't end an outer one.
    const bool wasQuiet =
        m_localApiOperations.setMarksQuiet(m_localApiOperations.isMarkedVersion(version));
    onVersionChanged(version);
    m_localApiOperations.setMarksQuiet(wasQuiet);
}

// Settles the pipeline mark by comparing the version with m_savedVersion, so code that installs a
// document sets m_savedVersion before calling this.
void tolvane_editor::onVersionChanged(size_t version)
{
    m_localApiOperations.markDocumentVersion(version);
    setPipelineModified(qint64(version) != m_savedVersion);
    firePipelineChanged();
    updateDocumentActionStates();
    onSyncStatusChanged(m_sync.getStatus());
}

void tolvane_editor::firePipelineChanged() { updatePaletteStates(); }

PipelineModel* tolvane_editor::createDetachedPipelineModel(QUndoStack* undoStack)
{
    // With a DummySync behind it, the document can be filled without reaching the hub. The
    // constructor takes only a reference, so bindOwnedSync hands over the shared pointer; without
    // it the sync would be destroyed when this function returns.
    QSharedPointer<ISync> detached(new DummySync);
    auto* document = new PipelineModel(this, undoStack, 256, parameterCapacity(), nullptr, nullptr,
                                       *detached, &m_insertFlows);
    document->bindOwnedSync(detached);
    applyCommentBudget(*document);
    return document;
}

bool tolvane_editor::loadPresetIntoModel(PipelineModel& document, QIODevice& in, bool json,
                                         QString* error)
{
    if (error)
        error->clear();
    // Exactly 4194304 bytes still pass, one more is refused. The error stays empty, so the user
    // gets the message without a reason. A sequential device can't tell its full size and skips
    // the check.
    if (!in.isSequential() && in.size() > kMaxPresetBytes)
        return false;
    if (json) {
        // The reader adds no undo step, so a detached document that is
        // refused and deleted leaves the shared stack as it was.
        QStringList warnings;
        const bool ok = document.loadJson(in, m_liveInfo, &m_liveInfo, error, nullptr, &warnings);
        // A refused file gets its error alone.
        if (ok && !warnings.isEmpty())
            m_dialogs->showMessage(this, QMessageBox::Warning, QStringLiteral("Warning"),
                                   warnings.join(QLatin1Char('\n')));
        return ok;
    }
    QDataStream stream(&in);
    QString reason;
    if (document.load(stream, &reason))
        return true;
    if (error)
        *error = reason;
    return false;
}

bool tolvane_editor::loadPresetFileIntoModel(PipelineModel& document, const QString& path,
                                             QString* error)
{
    std::unique_ptr<QIODevice> file = m_files->openForReading(path);
    if (!file) {
        if (error)
            *error = QString::fromLatin1(OPEN_FAILED_MARKER);
        return false;
    }
    const bool ok =
        loadPresetIntoModel(document, *file, PresetFileDialogs::isJsonPresetFile(path), error);
    file->close();
    return ok;
}

void tolvane_editor::showPresetLoadError(const QString& path, const QString& error)
{
    // Path and reason are filled in by a single arg call, so a path that contains "%2" is shown as
    // it is and does not swallow the reason.
    const QString text =
        error.isEmpty()
            ? QStringLiteral("File %1 couldn't be loaded!").arg(native(path))
            : QStringLiteral("File %1 couldn't be loaded:\n%2").arg(native(path), error);
    m_dialogs->showMessage(this, QMessageBox::Critical, QStringLiteral("Error"), text);
}

// Takes ownership of a detached document and moves it to the live hub connection. The undo stack
// is left alone, so the caller clears it first, before the old document is deleted here.
void tolvane_editor::replaceCurrentModel(PipelineModel* document)
{
    m_propertiesState.clear();
    dropCurrentModel();
    m_document = document;
    m_document->bindSync(m_sync);
    // initModel gives the annotations back to the same document, so they are copied first and the
    // source can't change while it is being set.
    initModel(Annotations(m_document->getAnnotations()));
    m_document->setMidiPipesListener(m_sync.getPipesListener());
    m_document->setMidiMappingsParamListener(m_sync.getMappingsListener());
    m_document->setMaxPipes(pipeCapacity());
}

// Expects the new document in m_document and the old one already dropped. It runs once for each
// installed document; a second run would double the connections.
void tolvane_editor::initModel(const Annotations& annotations)
{
    PipelineModel* document = m_document;
    document->setPipeNameProvider(&m_liveInfo);
    document->setPipePropertiesStateStore(&m_propertiesState);
    applyCommentBudget(*document);
    document->setAnnotations(annotations);

    connect(document, &PipelineModel::versionChanged, this,
            &tolvane_editor::onDocumentVersionChanged);
    connect(document, &PipelineModel::pipeTouched, this, &tolvane_editor::onSelectedPipeChanged);
    connect(document, &PipelineModel::latestMapping, this, &tolvane_editor::onLatestMapping);
    // After every view and proxy has taken the reset.
    connect(document, &QAbstractItemModel::modelReset, this,
            &tolvane_editor::reselectAfterDocumentReset, Qt::QueuedConnection);
    connect(document, &PipelineModel::descriptionChanged, this,
            &tolvane_editor::onDescriptionChanged);
    connect(document, &PipelineModel::pipeChanged, m_ui.pipelineView,
            qOverload<const QModelIndex&>(&PipelineView::onPipeChanged));
    connect(document, &PipelineModel::pipeChanged, m_pipeModel,
            qOverload<QModelIndex>(&PipeModel::onPipeChanged));
    connect(document, qOverload<const QModelIndex&>(&PipelineModel::pipeSelectionChanged),
            m_ui.pipelineView, &PipelineView::onPipeSelectionChanged);
    // These two run the other way, from the hub to the document. A detached document has not been
    // through here, so live edits can't reach it while it is loading.
    connect(&m_sync, &TolvaneSync::pipeChanged, document, &PipelineModel::onPipeChanged);
    connect(&m_sync, &TolvaneSync::pipelineChanged, document, &PipelineModel::onPipelineChanged);
    connect(document, &QAbstractItemModel::dataChanged, this,
            &tolvane_editor::onPipelineModelDataChanged);
    // The palette follows every structural change, also those that keep the
    // version (a hub's own edits).
    connect(document, &QAbstractItemModel::rowsInserted, this,
            &tolvane_editor::updatePaletteStates);
    connect(document, &QAbstractItemModel::rowsRemoved, this, &tolvane_editor::updatePaletteStates);
    connect(document, &QAbstractItemModel::dataChanged, this, &tolvane_editor::updatePaletteStates);
    connect(document, &PipelineModel::loopcellarPresetDropped, &m_insertFlows,
            &DocumentInsertFlows::onLoopcellarPatchDropped);
    connect(m_ui.actionDeleteAllComments, &QAction::triggered, document,
            &PipelineModel::deleteAllAnnotations);
    // The menu action outlives the document, so the document is the context object although the
    // lambda uses only the window. The connection then ends with the document instead of adding up
    // with each New or Open.
    connect(m_ui.actionDeleteAllComments, &QAction::triggered, document,
            [this] { m_ui.actionCopyComment->setEnabled(false); });

    m_ui.pipelineView->setPipelineMenuHandler(document);
    m_ui.pipelineView->setPipelineUIActions(document);
    // The views come last, when the names, comment limits, annotations and connections they draw
    // on are in place.
    m_ui.pipelineView->setPipelineModel(document);
    m_pipeModel->setModelData(0, document, &m_liveInfo, document->getMappings().getMappableCount());
}

void tolvane_editor::commitLoadedDocument(PipelineModel* document, const QString& path)
{
    if (m_sync.isConnected()) {
        QString preset[2][16];
        QString defaults[2][16];
        QString hub[2][16];
        document->getPortNames(preset, false);
        document->getPortNames(defaults, true);
        m_sync.getDefaultPortNames(hub);
        // Keeps the port names the file was made with when the hub's defaults differ. With a file
        // default "Keys", a hub default "Port 1" and no preset name, "Keys" becomes the preset
        // name and "Port 1" the default; a preset name "Lead" would stay. The comparison has to
        // come before the default is overwritten.
        for (int dir = 0; dir < 2; ++dir)
            for (int port = 0; port < 16; ++port) {
                if (defaults[dir][port] != hub[dir][port] && preset[dir][port].isEmpty())
                    preset[dir][port] = defaults[dir][port];
                defaults[dir][port] = hub[dir][port];
            }
        document->setPortNames(false, preset, false);
        document->setPortNames(true, defaults, false);
    }
    m_undoStack->clear();
    replaceCurrentModel(document);
    // The result is not needed: on failure the hub has been disconnected and the user told, and
    // the document stays open either way.
    syncLoadedDocumentToDevice(*m_document);
    if (!m_fileDialogs.keepsDefaultDir())
        m_fileDialogs.updateDefaultDirFromFile(path);
    setFilename(path);

    // The editor takes the loaded text as its accepted text first, so that
    // filling it is no edit of the document.
    m_lastDescription = m_document->getDescription();
    onDescriptionChanged();
    m_ui.edit->document()->clearUndoRedoStacks();
    m_ui.edit->document()->setModified(false);

    m_ui.pipelineView->clearSelection();
    m_sync.setProbedPipeId(0, 0);
    m_ui.eventMonitor->clearTimestampBaseTicks();

    // Set before onVersionChanged below, which compares the document's version with it.
    m_savedVersion = 0;
    const bool guard = m_updateGuard;
    m_updateGuard = true;
    m_pipelineModified = false;
    m_descriptionModified = false;
    setWindowModified(false);
    m_updateGuard = guard;

    onVersionChanged(m_document->version());
    // Comes last because onVersionChanged has just passed its own mark on to the hub.
    m_sync.setModified(false);
}

// Sends pipes and mappings, then port names, then annotations. The first failure disconnects the
// hub, so a partly updated one is not treated as matching the document. With no hub there is
// nothing to send, which counts as success.
bool tolvane_editor::syncLoadedDocumentToDevice(const PipelineModel& document)
{
    DeviceFlowScope flow(*this);
    if (!m_sync.isFwConnected())
        return true;
    int error = 0;
    if (!m_sync.upload(document.getPipes(), document.getMappings(), error) || error != 0) {
        disconnectLocalApiDevice(true);
        m_dialogs->showMessage(
            this, QMessageBox::Critical, QStringLiteral("Error!"),
            QStringLiteral(
                "Uploading the loaded preset to Tolvane failed with error %1. The device "
                "has been disconnected, but the loaded preset remains open in the editor.")
                .arg(error));
        return false;
    }
    QString names[2][16];
    document.getPortNames(names, false);
    for (int dir = 0; dir < 2; ++dir)
        for (uint8_t port = 0; port < 16; ++port) {
            const QString& name = names[dir][port];
            // Only names that differ are sent, so a hub that already has all 32 gets no name
            // writes.
            if (m_sync.getPortName(PortDir(dir), port) == name)
                continue;
            if (!m_sync.setPortName(PortDir(dir), port, name)) {
                disconnectLocalApiDevice(true);
                m_dialogs->showMessage(
                    this, QMessageBox::Critical, QStringLiteral("Error!"),
                    QStringLiteral(
                        "Uploading loaded preset port names to Tolvane failed on %1 port "
                        "%2. The device has been disconnected, but the loaded preset "
                        "remains open in the editor.")
                        .arg(dir == 0 ? QStringLiteral("input") : QStringLiteral("output"))
                        .arg(port + 1));
                return false;
            }
        }
    if (!m_sync.setAnnotations(document.getAnnotations())) {
        disconnectLocalApiDevice(true);
        m_dialogs->showMessage(
            this, QMessageBox::Critical, QStringLiteral("Error!"),
            QStringLiteral("Uploading loaded preset annotations to Tolvane failed. The device has "
                           "been disconnected, but the loaded preset remains open in the editor."));
        return false;
    }
    return true;
}

void tolvane_editor::download()
{
    const bool guard = m_updateGuard;
    // Held until the end, so that nothing on the way overwrites the hub's modified state, which is
    // read further down and decides the document's own.
    m_updateGuard = true;
    m_savedVersion = 0;
    m_hubDescription.clear();
    m_undoStack->clear();
    m_propertiesState.clear();
    dropCurrentModel();

    int error = 0;
    QSharedPointer<HeapPipes> data = m_sync.download(error, 255);
    m_hubDescription = m_sync.downloadDescription(255);
    QString presetNames[2][16];
    if (!m_sync.downloadPresetPortNames(presetNames, 255))
        m_dialogs->showMessage(this, QMessageBox::Critical, QStringLiteral("Error!"),
                               QStringLiteral("Couldn't download preset port names!"));
    QString defaultNames[2][16];
    for (int dir = 0; dir < 2; ++dir)
        for (uint8_t port = 0; port < 16; ++port)
            defaultNames[dir][port] = m_sync.getDefaultPortName(PortDir(dir), port);
    if (error != 0)
        m_dialogs->showMessage(
            this, QMessageBox::Critical, QStringLiteral("Error!"),
            QStringLiteral("Downloaded pipeline verification failed! Error %1.").arg(error));
    // Unsaved changes on the hub give -1, which keeps the document marked as modified when
    // onVersionChanged runs below.
    m_savedVersion = m_sync.isModified() ? -1 : 0;
    m_pipelineModified = m_sync.isModified();

    // A failed or unverified download still ends with an empty document, since the old one is gone
    // and the window needs one.
    if (!data || error != 0) {
        setFilename(QStringLiteral("New Pipeline"));
        m_document = new PipelineModel(this, m_undoStack, 256, parameterCapacity(), nullptr,
                                       nullptr, m_sync, &m_insertFlows);
    } else {
        setFilename(PresetFileDialogs::timeStampedName(QStringLiteral("Tolvane")));
        m_document = new PipelineModel(this, m_undoStack, *data, *data, presetNames, defaultNames,
                                       m_sync, &m_insertFlows);
    }
    initModel(m_sync.getAnnotations());
    m_document->setMidiPipesListener(m_sync.getPipesListener());
    m_document->setMidiMappingsParamListener(m_sync.getMappingsListener());
    m_document->setMaxPipes(pipeCapacity());
    m_document->setDescription(m_hubDescription, false);
    // The time-stamped name is only a suggestion: while this flag is set, saveDocument writes
    // nothing until the user has chosen a file name.
    m_untitled = true;

    showHubPresetState();
    onVersionChanged(m_document->version());
    m_updateGuard = guard;
}

void tolvane_editor::onPipelineModelDataChanged(const QModelIndex& topLeft,
                                                const QModelIndex& bottomRight, const QVector<int>&)
{
    if (!m_document || !m_pipeModel)
        return;
    const QModelIndex shown = m_document->getIndex(m_pipeModel->getPipeId());
    if (!shown.isValid())
        return;
    // Both corners belong to the changed area: for rows 2 to 4 and columns 0 to 3, a pipe at row
    // 4, column 3 refreshes the properties, one at row 5 does not.
    if (shown.row() >= topLeft.row() && shown.row() <= bottomRight.row()
        && shown.column() >= topLeft.column() && shown.column() <= bottomRight.column())
        emit m_pipeModel->layoutChanged();
}
