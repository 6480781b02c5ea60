/*
 * Presents one pipe of a document as a three-column tree, with parameter rows and their MIDI
 * mappings as child rows, and writes edits back. setModelData points the model at a pipe and
 * builds the rows; setData turns an edit into an update that performUpdate hands to the document.
 * Changes reported by the document's signals replace m_currentPipe, the record the cells are
 * answered from. Pipes whose parameters depend on a value have their rows compared again from the
 * event loop, so a burst of signals costs one refresh. The snapshot record holds what an open
 * editor started from and is the base of its undo step.
 */
#include "pipes/properties/PipeModel.h"

#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "foundation/ParameterPicker.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "pipes/ILiveDeviceInfo.h"
#include "pipes/MappableParams.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueKinds.h"
#include "pipes/models/ModelPipeFactory.h"
#include "pipes/properties/ParamDelegate.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QFontMetrics>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

using midilib::MidiMappings;

namespace {

// The settings key of the splitter's saved state; savePreviewState writes it and
// createPreviewAndToolbar reads it, so both must use the same key.
const char PREVIEW_SECTION_KEY[] = "previewSection";

constexpr ParamIndex CC_RESOLUTION_PARAM = midilib::cc_param::RESOLUTION;
constexpr ParamIndex NOTE_LOOKUP_KIND_PARAM = midilib::note_lookup_param::SUB_TYPE;
constexpr ParamIndex NOTE_LOOKUP_DEGREE_COUNT_PARAM = midilib::note_lookup_param::DEGREE_COUNT;

// The kind of a Limiter, Rescale and Equalizer that works on one controller,
// the Transform message kind and value source of a Control Change, and the
// Randomizer type that randomizes a controller.
constexpr unsigned RESCALE_LIMITER_CC_KIND = 1;
constexpr unsigned EQUALIZER_CC_KIND = 2;
constexpr unsigned TRANSFORM_CONTROL_CHANGE = 3;
constexpr unsigned TRANSFORM_DROP_MODE = 3;
constexpr unsigned RANDOMIZER_CC_TYPE = 4;

// The chooser dialogs used unless setChooserDialogs installs others. Both calls block in a nested
// event loop, so the document can change or go away before they return.
class ModalChooserDialogs : public IChooserDialogs
{
public:
    int execPicker(ParameterPicker& picker) override { return picker.exec(); }
    void warning(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    }
};

// Returns the pointer by reference so that setChooserDialogs can replace it. The function-local
// statics are built on first use, which avoids any dependence on the start-up order of other
// files. Nothing here deletes the installed object, so whoever installs one must keep it alive
// while it is set.
IChooserDialogs*& chooserDialogs()
{
    static ModalChooserDialogs modal;
    static IChooserDialogs* dialogs = &modal;
    return dialogs;
}

// Starts as an empty std::function; until setPreviewFactory fills it, createPreview returns null
// and the pipe is shown without a preview.
PipeModel::PreviewFactory& previewFactory()
{
    static PipeModel::PreviewFactory factory;
    return factory;
}

// Whether an edit lies within the limits of the row's edit value. The edit
// is read as the handler reads it, as the edit value's kind; kinds without
// numeric limits always fit.
bool withinEditLimits(const QVariant& limits, const QVariant& edit)
{
    // The limits decide how the edit is read, not the type the edit arrives in. An edit that
    // cannot be converted reads as a default-constructed value and is then checked like any other.
    const int kind = limits.userType();
    if (kind == qMetaTypeId<IntegerValue>()) {
        const IntegerValue l = limits.value<IntegerValue>();
        const int32_t v = edit.value<IntegerValue>().value;
        return v >= l.min && v <= l.max;
    }
    if (kind == qMetaTypeId<OptionalNoteValue>()) {
        const OptionalNoteValue l = limits.value<OptionalNoteValue>();
        const int32_t v = edit.value<OptionalNoteValue>().value;
        // -1 stands for "no note" and is accepted although it may lie outside min and max.
        return v == -1 || (v >= l.min && v <= l.max);
    }
    if (kind == qMetaTypeId<NoteValue>()) {
        const NoteValue l = limits.value<NoteValue>();
        const int32_t v = edit.value<NoteValue>().value;
        return v >= l.min && v <= l.max;
    }
    if (kind == qMetaTypeId<RealValue>()) {
        const RealValue l = limits.value<RealValue>();
        const double v = edit.value<RealValue>().value;
        // Half a step of slack: the text editors round to their decimals.
        const double slack = l.step / 2;
        // With limits 0 to 1 and a step of 0.1 the slack is 0.05, so 1.04 passes and 1.06 is
        // refused.
        return v >= l.min - slack && v <= l.max + slack;
    }
    if (kind == qMetaTypeId<ComboValue>()) {
        const int32_t v = edit.value<ComboValue>().value;
        // A combo value is a position in the label list: with three labels 0 to 2 fit, and an
        // empty list accepts nothing.
        return v >= 0 && v < limits.value<ComboValue>().labels.size();
    }
    if (kind == qMetaTypeId<RangeValue>()) {
        const RangeValue l = limits.value<RangeValue>();
        // One reversed or out-of-range pair refuses the whole edit; an empty list of ranges
        // passes.
        for (const RangeValue::Range& range : edit.value<RangeValue>().ranges)
            if (range.first > range.second || range.first < l.min || range.second > l.max)
                return false;
    }
    return true;
}

bool isCCPipe(unsigned type) { return type >= midilib::PIPE_CC && type <= midilib::PIPE_CC_NRPN; }

// The pipes whose set of parameters follows the value of another parameter.
bool isConditional(unsigned type) { return isCCPipe(type) || type == midilib::PIPE_NOTE_LOOKUP; }

// The condition parameter whose value differs between two records of one pipe.
ParamIndex changedCondition(const pipe_t& before, const pipe_t& after)
{
    // A changed type gives no condition, because the two records then have no parameter in common
    // to compare. refreshConditionalProperties notices the new type by itself and rebuilds the
    // rows.
    const unsigned type = before.getType();
    if (type != after.getType())
        return NO_PARAM_INDEX;
    if (type == midilib::PIPE_NOTE_LOOKUP) {
        if (midilib::pipeNLUGetType(before) != midilib::pipeNLUGetType(after))
            return NOTE_LOOKUP_KIND_PARAM;
        if (midilib::pipeNLUGetDegreeCount(before) != midilib::pipeNLUGetDegreeCount(after))
            return NOTE_LOOKUP_DEGREE_COUNT_PARAM;
        return NO_PARAM_INDEX;
    }
    if (isCCPipe(type)
        && midilib::pipeCCNRPNGetResolution(before) != midilib::pipeCCNRPNGetResolution(after))
        return CC_RESOLUTION_PARAM;
    return NO_PARAM_INDEX;
}

// The record in a document item's data; all zero when it holds none.
pipe_t recordOf(const QVariant& value)
{
    return value.userType() == qMetaTypeId<pipe_t>() ? value.value<pipe_t>() : pipe_t{};
}

// Empty text means the parameter is active. The callers test for emptiness, so the text is both
// the explanation shown to the user and the flag that decides hiding and editing.
QString inactiveTextOf(const pipe_t& pipe, const IParam& param)
{
    return inactiveParamText(pipe, param.getParamIndex(), param.isEnabled(pipe));
}

// Compares the exact stored type. QVariant::canConvert would also accept values that merely
// convert, and those must not be treated as the kind itself.
template <typename T> bool holds(const QVariant& value)
{
    return value.userType() == qMetaTypeId<T>();
}

} // namespace

// The model starts with a header item and no rows; setModelData fills it. The header item stays
// for the model's lifetime as the root, and supplies the column count and the header texts.
PipeModel::PipeModel(QObject* parent, QVBoxLayout* layout, QSplitter* splitter,
                     ParamDelegate& delegate, const IPipeNameProvider& names)
    : QAbstractTableModel(parent), m_nameProvider(&names), m_delegate(&delegate),
      m_root(std::make_unique<HeaderItem>()), m_layout(layout), m_splitter(splitter)
{}

// Without a delegate there is no view either: hasDelegateParent returns false, so inactive
// parameters keep their rows, and without layout and splitter no toolbar or preview is made.
PipeModel::PipeModel(QObject* parent, const IPipeNameProvider& names)
    : QAbstractTableModel(parent), m_nameProvider(&names), m_delegate(nullptr),
      m_root(std::make_unique<HeaderItem>()), m_layout(nullptr), m_splitter(nullptr)
{}

// The splitter state is saved while the preview is still one of its widgets. Deleting the preview
// first would take it out of the splitter, and the stored state would lack its size.
PipeModel::~PipeModel()
{
    if (m_preview) {
        savePreviewState();
        delete m_preview;
    }
    delete m_actionToolbar;
}

void PipeModel::registerMetaTypes()
{
    // Registration by name lets these types travel through queued signals and be looked up by
    // their name at run time. Calling this again is harmless, since Qt returns the existing id.
    registerValueKinds();
    qRegisterMetaType<pipe_t>("pipe_t");
    qRegisterMetaType<MidiMappings::param_info_t>("param_info_t");
    qRegisterMetaType<EnumDefinitionPtr>("EnumDefinitionPtr");
    qRegisterMetaType<PipeParamDependencies>("PipeParamDependencies");
    qRegisterMetaType<MappingOp>("MappingOp");
    qRegisterMetaType<pipe_id_t>("pipe_id_t");
    qRegisterMetaType<uint16_t>("uint16_t");
}

void PipeModel::setPreviewFactory(PreviewFactory factory) { previewFactory() = std::move(factory); }

void PipeModel::setChooserDialogs(IChooserDialogs* dialogs)
{
    // Passing null goes back to the modal dialogs, so a caller can undo its own installation
    // without having kept the earlier pointer.
    static ModalChooserDialogs modal;
    chooserDialogs() = dialogs ? dialogs : &modal;
}

QSet<ParamIndex> PipeModel::supportedMappingParams(const pipe_t& pipe)
{
    return ::supportedMappingParams(pipe);
}

// ---------------------------------------------------------------------------
// Rebuilding the rows

void PipeModel::setModelData(pipe_id_t pipeId, PipelineModel* document, ILiveDeviceInfo* info,
                             uint16_t mappingLimit)
{
    // The former document is cut off before the new one is connected; otherwise its signals would
    // go on changing rows that show another document. Rebuilds call this method again with the
    // same document, and Qt::UniqueConnection keeps those calls from adding a second connection.
    if (m_document && m_document != document)
        disconnect(m_document, nullptr, this, nullptr);
    QModelIndex documentIndex;
    if (document) {
        connect(document, &PipelineModel::versionChanged, this,
                &PipeModel::onDocumentVersionChanged, Qt::UniqueConnection);
        connect(document, &QAbstractItemModel::dataChanged, this, &PipeModel::onModelDataChanged,
                Qt::UniqueConnection);
        connect(document, &PipelineModel::paramChanged, this, &PipeModel::onParamChanged,
                Qt::UniqueConnection);
        documentIndex = document->getIndex(pipeId);
    }
    m_documentIndex = documentIndex;

    // Both comparisons need the former pipe id, document and m_rebuildPipe, so they must run
    // before the members are assigned below. A pipe that keeps its id but changes its type counts
    // as another pipe, since its preview and actions no longer fit.
    const bool otherDocument = document != m_document;
    const bool recreate = pipeId != m_pipeId
                          || (document && pipeId != 0
                              && document->getPipe(pipeId).getType() != m_rebuildPipe.getType());
    if (recreate)
        m_pendingCondition = NO_PARAM_INDEX;

    m_pipeId = pipeId;
    m_document = document;
    m_mappingLimit = mappingLimit;
    m_deviceInfo = info;
    m_pipes = document ? &document->getPipes() : nullptr;
    m_mappings = document ? &document->getMappings() : nullptr;
    // Counts with the mapping limit and document just assigned, so it may not move above those
    // assignments.
    recomputeFreeMappingSlots();
    updateMappingEnabled();

    if (m_delegate)
        m_delegate->setModelData(pipeId, document, info, m_nameProvider);

    // While this flag is set, onPipeChanged neither queues a refresh nor announces rows. Row
    // signals inside beginResetModel and endResetModel would break the protocol that attached
    // views rely on.
    m_resetting = true;
    beginResetModel();
    m_previewPending = false;
    m_refreshAfterPreview = false;
    // A rebuild of the rows keeps an editor's record; another pipe drops it.
    if (recreate || otherDocument)
        m_snapshotTaken = false;
    m_mousePressedIndex = QModelIndex();
    m_root->removeChildren();
    // Preview and toolbar outlive a rebuild of the same pipe, so a changed parameter does not make
    // them flicker or lose their state.
    if (recreate)
        dropPreviewAndToolbar();

    if (pipeId != 0 && document) {
        m_currentPipe = m_pipes->at(pipeId);
        // Remembers the record these rows were built from. refreshConditionalProperties compares
        // later records with it to tell whether the row structure still fits, and the next call
        // here compares the type.
        m_rebuildPipe = m_currentPipe;
        const PipeParamMappings grouped = groupedMappings();
        m_modelPipe = createModelPipe(m_currentPipe, this, grouped);
        if (isCCPipe(m_currentPipe.getType()))
            widenMapColumn();
        if (recreate)
            createPreviewAndToolbar();
        const bool hideInactive = hasDelegateParent();
        for (IParam* param : m_modelPipe->getParams()) {
            if (!param)
                continue;
            const ParamIndex paramIndex = param->getParamIndex();
            const bool mapped = grouped.count(paramIndex) != 0;
            // An inactive parameter that still has mappings keeps its row, because its mapping
            // child rows are where the user can remove them. Without a view nothing is hidden.
            if (hideInactive && !mapped && !inactiveTextOf(m_currentPipe, *param).isEmpty())
                continue;
            auto* row = new ParamItem(*param, *m_modelPipe, m_root.get(), m_currentPipe);
            m_root->appendChild(row);
            const auto range = grouped.equal_range(paramIndex);
            for (auto it = range.first; it != range.second; ++it)
                row->prependChild(new MappingItem(it->second, m_document, row));
        }
        // Fetches the live values for the new rows and brings the mapping rows up to date. The
        // queued refresh and the row signals are suppressed because m_resetting is still set.
        onPipeChanged(pipeId, m_currentPipe);
    } else {
        m_modelPipe.reset();
    }

    endResetModel();
    m_resetting = false;
    // Sent after the reset and outside it; the preview repaints on layoutChanged.
    signalLayoutChanged();
}

void PipeModel::refreshParameterCatalog()
{
    // Rebuilds the rows with the arguments already in force. The id and document are unchanged, so
    // preview and toolbar stay unless the type of the pipe has changed.
    setModelData(m_pipeId, m_document, m_deviceInfo, m_mappingLimit);
}

PipeParamMappings PipeModel::groupedMappings() const
{
    // Groups the pipe's mapping entries by the parameter they drive. A parameter can have several:
    // entries on parameters 4, 7 and 4 give two under 4 and one under 7, which is why the callers
    // walk an equal_range.
    PipeParamMappings grouped;
    if (!m_mappings || m_pipeId == 0)
        return grouped;
    for (const MidiMappings::param_info_t& info : m_mappings->getPipeParams(m_pipeId))
        grouped.emplace(ParamIndex(info.mapping.getParam()), info);
    return grouped;
}

void PipeModel::recomputeFreeMappingSlots()
{
    // The limit itself is exclusive: with a limit of 32, a count of 31 leaves a free slot and 32
    // does not. Without a document there is none.
    m_freeMappingSlots = m_document && m_document->getMappings().calcUsedCount() < m_mappingLimit;
}

void PipeModel::widenMapColumn()
{
    QTreeView* view = qobject_cast<QTreeView*>(delegateView());
    if (!view)
        return;
    const int needed = view->fontMetrics().horizontalAdvance(tr("Select..."))
                       + view->style()->pixelMetric(QStyle::PM_ButtonMargin) + 4;
    // The column is widened but never narrowed, so a width chosen by the user survives if the
    // button fits. With a text of 60 pixels and a margin of 8 the need is 72: a column of 50 grows
    // to 72, one of 100 stays.
    if (view->columnWidth(2) < needed)
        view->setColumnWidth(2, needed);
}

void PipeModel::signalLayoutChanged()
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

// ---------------------------------------------------------------------------
// Preview and action toolbar

QWidget* PipeModel::createPreview(const pipe_t& pipe) const
{
    // The preview becomes a child of the model's parent widget and needs a splitter to live in, so
    // a model without either gets none.
    if (!QObject::parent() || !m_splitter || !previewFactory())
        return nullptr;
    return previewFactory()(*this, pipe, qobject_cast<QWidget*>(QObject::parent()));
}

void PipeModel::createPreviewAndToolbar()
{
    m_preview = createPreview(m_currentPipe);
    if (m_preview) {
        m_splitter->addWidget(m_preview);
        // Restored after the preview was added, since a splitter state holds one size for each
        // widget it contains.
        m_splitter->restoreState(
            EditorApp::getSettings()->value(PREVIEW_SECTION_KEY, QByteArray()).toByteArray());
        connect(this, &QAbstractItemModel::layoutChanged, m_preview.data(),
                qOverload<>(&QWidget::update));
    }
    const QStringList actions = m_modelPipe->getActions();
    if (!m_layout || actions.isEmpty())
        return;
    m_actionToolbar = new QToolBar(qobject_cast<QWidget*>(QObject::parent()));
    for (const QString& name : actions) {
        QAction* action = m_actionToolbar->addAction(name);
        // The name is captured by value because the list it comes from ends with this function,
        // while the action can be triggered much later.
        connect(action, &QAction::triggered, this, [this, name] { runAction(name); });
    }
    m_layout->insertWidget(0, m_actionToolbar);
}

void PipeModel::dropPreviewAndToolbar()
{
    // Saves before deleting, as the destructor does, so the next preview opens at the size the
    // user left.
    if (m_preview) {
        savePreviewState();
        delete m_preview;
    }
    delete m_actionToolbar;
}

void PipeModel::savePreviewState() const
{
    if (m_splitter)
        EditorApp::getSettings()->setValue(PREVIEW_SECTION_KEY, m_splitter->saveState());
}

void PipeModel::runAction(const QString& name)
{
    if (!m_modelPipe)
        return;
    // An action starts from the record as it is, not from an editor's snapshot, so its undo step
    // returns to the state just before the click. The invalid index says that no single cell was
    // edited, and a plain parameter change then refreshes the whole layout.
    update_t update = m_modelPipe->getActionUpdate(m_currentPipe, name);
    update.pipe = m_currentPipe;
    performUpdate(update, QModelIndex());
}

// ---------------------------------------------------------------------------
// Applying updates

bool PipeModel::performUpdate(const update_t& update, const QModelIndex& index)
{
    m_lastUpdateError.clear();
    if (m_delegate)
        m_delegate->setUpdatingIndex(index);
    // Clears the delegate's updating index on every way out, including the early returns below.
    // The index is not persistent, so left in place it could name a row that a later rebuild has
    // freed.
    struct UpdatingIndexReset
    {
        ParamDelegate* delegate;
        ~UpdatingIndexReset()
        {
            if (delegate)
                delegate->setUpdatingIndex(QModelIndex());
        }
    } reset{m_delegate};

    // The action runs before the emptiness test, so an update can consist of an action alone. Such
    // an update returns false, because no parameter of the record was written.
    if (update.action)
        update.action(*this);
    if (update.isEmpty() || !m_document)
        return false;
    const std::vector<PipelineModel::ParamChange> changes(update.params.begin(),
                                                          update.params.end());
    // An edit of a row that the pipe would not take (a setter that refuses
    // the value) is no change: no undo step, no version. A live parameter's
    // value lives on the hub, not in the record. A commit after live
    // previews finds the value stored already; it is still the change from
    // the record the editor opened on.
    if (ParamItem* row = index.isValid() ? paramRowOf(index) : nullptr) {
        const IParam& param = row->getInfo();
        const bool live = param.isLiveOnly() || (param.getFlags() & PARAM_FLAG_INVALIDATES_LAYOUT);
        // Say an editor opened at 10 and its last preview stored 40. The commit of 40 changes
        // nothing in the stored record, but update.pipe still holds 10 and differs from it, so the
        // commit goes through and gets its undo step.
        const bool previewed = !update.noUndo && update.pipe != m_document->getPipe(m_pipeId);
        if (!live && !previewed && !m_document->changesRecord(m_pipeId, changes))
            return false;
    }
    // The change may rebuild the rows (a parameter with flag 0x10 through
    // the document's change signal); `index` then names a freed row.
    const QPersistentModelIndex edited(index);
    // The document signals during modifyPipe. With this flag followInSnapshot ignores those
    // signals; otherwise the model's own preview would be merged into the snapshot and the undo
    // step would lose the value the editor opened on.
    m_applying = true;
    const bool applied = m_document->modifyPipe(m_pipeId, update.pipe, changes, update.noUndo,
                                                m_verifyPipeState, &m_lastUpdateError);
    m_applying = false;
    if (!applied)
        return false;

    // Reads the record back from the document instead of assuming the requested value, so the
    // cells show what was really stored.
    m_currentPipe = m_document->getPipe(m_pipeId);
    // A preview away from the opened record holds the rows until it is
    // committed or reverted.
    m_previewPending = update.noUndo && edited.isValid() && m_currentPipe != m_snapshotPipe;
    m_previewPipe = m_currentPipe;
    // Catches up on a refresh that refreshConditionalProperties put off while the preview was
    // pending. It is queued, so the editor can finish closing before its row may be replaced.
    if (!m_previewPending && m_refreshAfterPreview) {
        m_refreshAfterPreview = false;
        queueConditionalRefresh(NO_PARAM_INDEX);
    }
    if (update.noUndo && edited.isValid()) {
        // A live preview leaves the rows as they are: a rebuild would take
        // the open editor away without its commit or revert, and the
        // previewed value would stay without an undo step. The commit
        // rebuilds what the value changes.
        emit dataChanged(edited, edited, {Qt::EditRole});
    } else if (isConditional(m_currentPipe.getType())) {
        queueConditionalRefresh(NO_PARAM_INDEX);
    } else if (!update.rebuildRows) {
        if (edited.isValid())
            emit dataChanged(edited, edited, {Qt::EditRole});
        else if (index.isValid())
            ; // the rows were rebuilt, and the views were told
        else
            signalLayoutChanged();
    } else {
        // Collects the mappings before the rebuild and strikes out the parameters that are still
        // mappable afterwards. What is left belongs to parameters that vanished or can no longer
        // be mapped: with mappings on 3 and 5, and 5 gone after the change, the entry on 5 is
        // removed.
        PipeParamMappings orphans = groupedMappings();
        refreshParameterCatalog();
        if (m_modelPipe)
            for (const IParam* param : m_modelPipe->getParams())
                if (param && param->isMappable())
                    orphans.erase(param->getParamIndex());
        for (const auto& entry : orphans)
            m_document->unmapParam(entry.second.number, entry.second.index);
        // The rebuilt rows still list the removed mappings under parameters
        // that stopped being mappable; an Unmap there would hit a reused entry.
        if (!orphans.empty())
            onPipeChanged(m_pipeId, m_currentPipe);
    }
    if (m_preview)
        m_preview->update();
    return true;
}

// ---------------------------------------------------------------------------
// Following the document and the hub

void PipeModel::queueConditionalRefresh(ParamIndex condition)
{
    // Several signals can arrive for one change, and the rows may not be rebuilt in the middle of
    // them. The work therefore waits for the event loop, and calls made while one is queued merely
    // update the pending condition.
    if (m_resetting || m_refreshing || !m_modelPipe || !isConditional(m_currentPipe.getType()))
        return;
    if (condition != NO_PARAM_INDEX)
        m_pendingCondition = condition;
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // The model is the timer's context object, so a model destroyed before the timer fires is not
    // called. If a flush is followed by a new request, the older timer may serve it; the later one
    // then finds the flag clear and does nothing.
    QTimer::singleShot(0, this, [this] {
        // Already run by flushConditionalRefresh.
        if (!m_refreshQueued)
            return;
        m_refreshQueued = false;
        refreshConditionalProperties();
    });
}

void PipeModel::followInSnapshot(const pipe_t& before, const pipe_t& after)
{
    // A change by another path while an editor holds its record: the commit
    // is measured without it, so its undo leaves that change alone.
    if (!m_snapshotTaken || m_applying)
        return;
    // Copies just the bits that changed. If a byte goes from 0x12 to 0x1A, the changed bit is
    // 0x08; a snapshot byte of 0x52 becomes 0x5A and keeps its own difference in the other bits.
    for (std::size_t i = 0; i < sizeof(m_snapshotPipe.data); ++i) {
        const uint8_t changed = uint8_t(before.data[i] ^ after.data[i]);
        m_snapshotPipe.data[i] =
            uint8_t((m_snapshotPipe.data[i] & ~changed) | (after.data[i] & changed));
    }
}

void PipeModel::flushConditionalRefresh()
{
    // Runs a queued refresh at once, for callers that need rows matching the record now. Clearing
    // the flag first turns the timer still under way into a no-op.
    if (!m_refreshQueued)
        return;
    m_refreshQueued = false;
    refreshConditionalProperties();
}

void PipeModel::onModelDataChanged(QModelIndex topLeft, QModelIndex bottomRight, QVector<int>)
{
    if (!m_documentIndex.isValid())
        return;
    const int row = m_documentIndex.row();
    const int column = m_documentIndex.column();
    // The document reports a rectangle of changed cells; changes that do not cover this pipe's
    // cell are ignored.
    if (row < topLeft.row() || row > bottomRight.row() || column < topLeft.column()
        || column > bottomRight.column())
        return;
    const pipe_t pipe = recordOf(m_documentIndex.data(PipelineModel::PipeRecordRole));
    // changedCondition and followInSnapshot both compare with the former record, so m_currentPipe
    // may be replaced only after them. Assigned earlier, both would see no difference, and a later
    // commit would undo the foreign change too.
    const ParamIndex condition = changedCondition(m_currentPipe, pipe);
    followInSnapshot(m_currentPipe, pipe);
    m_currentPipe = pipe;
    queueConditionalRefresh(condition);
    const int rows = m_root->childCount();
    if (rows > 0)
        emit dataChanged(index(0, 1), index(rows - 1, 1), {Qt::DecorationRole});
}

void PipeModel::onParamChanged(QModelIndex index, ParamIndex idx)
{
    // The document signals for all its pipes. A conditional pipe waits for the queued refresh,
    // while another pipe rebuilds its rows at once, but only when the changed parameter carries
    // PARAM_FLAG_REBUILDS_ROWS.
    if (!m_documentIndex.isValid() || m_documentIndex != index)
        return;
    if (isConditional(m_currentPipe.getType())) {
        queueConditionalRefresh(idx);
        return;
    }
    if (!m_modelPipe)
        return;
    for (const IParam* param : m_modelPipe->getParams())
        if (param && param->getParamIndex() == idx
            && (param->getFlags() & PARAM_FLAG_REBUILDS_ROWS)) {
            // This rebuild can happen inside performUpdate's call to modifyPipe. It frees the
            // rows, and the loop's parameter list goes with them, so the method must return right
            // away.
            refreshParameterCatalog();
            return;
        }
}

void PipeModel::onDocumentVersionChanged(size_t)
{
    // The number of used mappings can change with any version, also through edits of other pipes,
    // so the free slots are counted again here.
    recomputeFreeMappingSlots();
    updateMappingEnabled();
    queueConditionalRefresh(NO_PARAM_INDEX);
}

void PipeModel::onPipeChanged(QModelIndex idx)
{
    if (!idx.isValid() || !idx.model())
        return;
    const pipe_id_t pipeId = pipe_id_t(idx.data(PipelineModel::PipeIdRole).toUInt() & 0xFF);
    onPipeChanged(pipeId, recordOf(idx.data(PipelineModel::PipeRecordRole)));
}

void PipeModel::onPipeChanged(pipe_id_t pipeId, pipe_t pipe)
{
    // Pipe id 0 means no pipe. It is refused explicitly because m_pipeId is 0 as well while the
    // model shows nothing.
    if (pipeId == 0 || pipeId != m_pipeId)
        return;
    const ParamIndex condition = changedCondition(m_currentPipe, pipe);
    followInSnapshot(m_currentPipe, pipe);
    m_currentPipe = pipe;
    queueConditionalRefresh(condition);
    const bool conditional = isConditional(m_currentPipe.getType());
    // A conditional pipe stops here, since its set of rows may be about to change. The queued
    // refresh comes back to this method with m_refreshing set and then updates the existing rows.
    if (conditional && !m_resetting && !m_refreshing)
        return;

    const bool rowsMoved = updateLiveValuesAndMappingRows(pipeId);
    if (m_preview)
        m_preview->update();
    if (m_resetting)
        return;
    const int rows = m_root->childCount();
    if (conditional) {
        if (rows > 0)
            emit dataChanged(index(0, 0), index(rows - 1, 2));
    } else if (!rowsMoved) {
        // Inserted or removed rows were announced one by one; this covers the case in which only
        // values changed.
        signalLayoutChanged();
    }
}

bool PipeModel::updateLiveValuesAndMappingRows(pipe_id_t pipeId)
{
    // Live parameters keep their value outside the record, so it is fetched from the device again
    // on each pass; without a device they show 0.
    if (m_modelPipe)
        for (IParam* param : m_modelPipe->getParams())
            if (LiveParam* live = asLiveParam(param))
                live->setLiveValue(int32_t(
                    m_deviceInfo ? m_deviceInfo->fetchPipeParam(pipeId, live->getParamIndex())
                                 : 0));
    if (!m_mappings)
        return false;

    // While resetting, the rows are announced by the reset itself.
    const bool announce = !m_resetting;
    const PipeParamMappings grouped = groupedMappings();
    bool rowsMoved = false;
    for (int r = 0; r < m_root->childCount(); ++r) {
        ParamItem* row = topRow(r);
        const QModelIndex parentIndex = index(r, 0);
        const auto range = grouped.equal_range(row->getInfo().getParamIndex());
        std::vector<MidiMappings::param_info_t> wanted;
        for (auto it = range.first; it != range.second; ++it)
            wanted.push_back(it->second);
        // Orders the entries by their number; stable_sort leaves entries with equal numbers in the
        // table's order.
        std::stable_sort(wanted.begin(), wanted.end(),
                         [](const auto& a, const auto& b) { return a.number < b.number; });
        const auto wantedEntry = [&wanted](unsigned short entry) {
            return std::find_if(wanted.begin(), wanted.end(),
                                [entry](const auto& w) { return w.index == entry; });
        };

        QSet<unsigned short> present;
        for (int c = 0; c < row->childCount(); ++c)
            present.insert(static_cast<MappingItem*>(row->child(c))->getInfo().index);

        // Runs from the last child to the first, so removing one does not shift the positions
        // still to be visited. The item is taken out of its parent before it is deleted, between
        // the begin and end signals.
        for (int c = row->childCount() - 1; c >= 0; --c) {
            auto* child = static_cast<MappingItem*>(row->child(c));
            if (wantedEntry(child->getInfo().index) != wanted.end())
                continue;
            if (announce)
                beginRemoveRows(parentIndex, c, c);
            row->removeChild(child);
            delete child;
            if (announce)
                endRemoveRows();
            rowsMoved = true;
        }
        for (int c = 0; c < row->childCount(); ++c) {
            auto* child = static_cast<MappingItem*>(row->child(c));
            // The lookup cannot fail here, because the loop above removed the children without a
            // wanted entry. An existing item takes the new data in place, which keeps its model
            // indexes valid.
            child->setInfo(*wantedEntry(child->getInfo().index));
            if (announce)
                emit dataChanged(index(c, 0, parentIndex), index(c, 1, parentIndex));
        }
        for (const MidiMappings::param_info_t& entry : wanted) {
            if (present.contains(entry.index))
                continue;
            // Finds the place that keeps the children ordered by number, behind those with an
            // equal one. With children 3 and 7, an entry numbered 5 goes to position 1.
            int at = 0;
            while (at < row->childCount()
                   && static_cast<MappingItem*>(row->child(at))->getInfo().number <= entry.number)
                ++at;
            if (announce)
                beginInsertRows(parentIndex, at, at);
            row->insertChild(at, new MappingItem(entry, m_document, row));
            if (announce)
                endInsertRows();
            rowsMoved = true;
        }
    }
    // Added or removed mapping rows mean that the number of used table entries may have changed,
    // so the free slots are counted again.
    if (rowsMoved) {
        recomputeFreeMappingSlots();
        updateMappingEnabled();
    }
    return rowsMoved;
}

void PipeModel::refreshConditionalProperties()
{
    if (!m_document || m_pipeId == 0 || !m_modelPipe || !isConditional(m_currentPipe.getType())
        || !m_document->getIndex(m_pipeId).isValid())
        return;
    // Rebuilt rows would close the open editor without its commit or revert.
    // A change by another path (undo, the hub, the local API) ends the
    // preview: the rows follow the record it made. So does the editor's
    // close: a revert to a value shown clamped (a degree count of 1 shown as
    // 2) leaves a record the editor did not open on, and no commit follows.
    if (m_previewPending && m_currentPipe == m_previewPipe && m_delegate
        && m_delegate->hasOpenEditor()) {
        // The refresh is postponed, not dropped: performUpdate queues it again once a write ends
        // the preview.
        m_refreshAfterPreview = true;
        return;
    }
    m_previewPending = false;
    m_refreshAfterPreview = false;

    const PipeParamMappings grouped = groupedMappings();
    const QSharedPointer<BasePipe> fresh = createModelPipe(m_currentPipe, this, grouped);
    const bool hideInactive = hasDelegateParent();
    // Works out which parameters a rebuild would show, with the same hiding rule as setModelData.
    // The two rules must stay equal; otherwise the lists would differ each time and every refresh
    // would rebuild the rows.
    QVector<ParamIndex> wanted;
    for (const IParam* param : fresh->getParams()) {
        if (!param)
            continue;
        if (hideInactive && !grouped.count(param->getParamIndex())
            && !inactiveTextOf(m_currentPipe, *param).isEmpty())
            continue;
        wanted.append(param->getParamIndex());
    }
    QVector<ParamIndex> shown;
    for (int r = 0; r < m_root->childCount(); ++r)
        shown.append(topRow(r)->getInfo().getParamIndex());

    const unsigned type = m_currentPipe.getType();
    // These changes call for a rebuild even if the parameter indexes stay the same, because the
    // same index can then stand for a differently built parameter.
    const bool structureChanged =
        type != m_rebuildPipe.getType() || m_currentPipe.isModifier() != m_rebuildPipe.isModifier()
        || (type == midilib::PIPE_NOTE_LOOKUP
            && midilib::pipeNLUGetType(m_currentPipe) != midilib::pipeNLUGetType(m_rebuildPipe));

    // A mapping in progress ends when its parameter has become inactive, since the row can no
    // longer be mapped and may be about to disappear.
    if (m_beingMappedIndex.isValid()
        && !data(m_beingMappedIndex, InactiveTextRole).toString().isEmpty())
        stopMapping();

    // A rebuild is the costly way, because it resets the model. If the same parameters are shown
    // in the same order, the items stay and only their values and mapping rows are updated.
    if (structureChanged || wanted != shown) {
        rebuildKeepingViewState();
        return;
    }
    m_refreshing = true;
    onPipeChanged(m_pipeId, m_currentPipe);
    m_refreshing = false;
    const int rows = m_root->childCount();
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, 2));
}

void PipeModel::rebuildKeepingViewState()
{
    // A model reset makes the view lose its expanded rows, current cell and scroll position. They
    // are noted by parameter index and mapping entry, which survive the rebuild, and not by model
    // index, which does not.
    QTreeView* view = qobject_cast<QTreeView*>(delegateView());
    int scroll = 0;
    QSet<ParamIndex> expanded;
    ParamIndex focus = m_pendingCondition;
    // A current row is found again also when its parameter has no
    // ParamIndex (the catalog "Parameter" row); a pending condition of -1 is none.
    bool hasFocus = focus != NO_PARAM_INDEX;
    // 0 means that the current row was a parameter and not one of its mappings.
    unsigned short entry = 0;
    int column = 0;
    if (view) {
        scroll = view->verticalScrollBar()->value();
        for (int r = 0; r < m_root->childCount(); ++r)
            if (view->isExpanded(index(r, 0)))
                expanded.insert(topRow(r)->getInfo().getParamIndex());
        QModelIndex current = view->currentIndex();
        if (current.isValid() && current.model() == this) {
            column = current.column();
            if (itemOf(current)->itemType() == IPropertiesItem::MAPPING_ITEM) {
                entry = static_cast<MappingItem*>(itemOf(current))->getInfo().index;
                current = parent(current);
            }
            focus = paramRowOf(current)->getInfo().getParamIndex();
            hasFocus = true;
        }
    }
    // The mapping is stopped while its row still exists; after the rebuild m_beingMappedIndex
    // would no longer name it.
    if (m_beingMappedIndex.isValid())
        stopMapping();

    refreshParameterCatalog();
    if (!view)
        return;

    QModelIndex target;
    for (int r = 0; r < m_root->childCount(); ++r) {
        const ParamIndex paramIndex = topRow(r)->getInfo().getParamIndex();
        view->setExpanded(index(r, 0), expanded.contains(paramIndex));
        if (!target.isValid() && hasFocus && paramIndex == focus)
            target = index(r, 0);
    }
    // If the row that was current is gone, the condition parameter that caused the change becomes
    // the current one, so the keyboard focus stays near the edit.
    if (!target.isValid() && m_pendingCondition != NO_PARAM_INDEX)
        target = findParamByIndex(m_pendingCondition);
    if (target.isValid()) {
        if (entry != 0) {
            const ParamItem* row = topRow(target.row());
            for (int c = 0; c < row->childCount(); ++c)
                if (static_cast<MappingItem*>(row->child(c))->getInfo().index == entry) {
                    target = index(c, 0, target);
                    break;
                }
        }
        // The indexes found so far lie in column 0; this moves to the column the user was in.
        if (target.column() != column)
            target = sibling(target.row(), column, target);
        view->setCurrentIndex(target);
    }
    // Set last, because setCurrentIndex may scroll the view to the current cell.
    view->verticalScrollBar()->setValue(scroll);
}

// ---------------------------------------------------------------------------
// Choosing a catalog parameter or a CC number

void PipeModel::chooseParameter()
{
    if (!m_document || m_pipeId == 0)
        return;
    const uint8_t type = m_currentPipe.getType();
    if (type != midilib::PIPE_CC && type != midilib::PIPE_CC_RPN && type != midilib::PIPE_CC_NRPN)
        return;
    if (!m_document->getIndex(m_pipeId).isValid())
        return;
    // The dialog runs its own event loop, during which the document can be changed or destroyed.
    // The record and version are noted before it opens, and the QPointer turns null if the
    // document goes.
    const pipe_t remembered = m_currentPipe;
    QPointer<PipelineModel> document(m_document);
    const size_t version = m_document->version();
    QWidget* parent = qobject_cast<QWidget*>(delegateView());
    ParameterPicker picker(*m_document->parameterCatalog(),
                           midilib::pipeCCNRPNGetProductId(remembered), false, parent,
                           type == midilib::PIPE_CC_RPN);
    const int result = chooserDialogs()->execPicker(picker);
    if (!document || result != QDialog::Accepted)
        return;
    QString error;
    // A changed version means that the choice was made against an outdated preset, so nothing is
    // applied and the user is asked to start again.
    if (document->version() == version)
        document->applyCatalogBinding(m_pipeId, picker.selectedBinding, &error, &remembered);
    else
        error = tr("The preset changed while choosing the parameter. Please reopen the picker.");
    if (!error.isEmpty())
        chooserDialogs()->warning(parent, tr("Choose Parameter"), error);
}

int PipeModel::chooseCC(QWidget* parent) const
{
    // Returns the chosen controller number, or -1 if there is no document, the dialog was
    // cancelled, or the document changed or went away meanwhile. Callers must test for -1 before
    // they use it as a value.
    if (!m_document)
        return -1;
    QPointer<PipelineModel> document(m_document);
    const size_t version = m_document->version();
    ParameterPicker picker(*m_document->parameterCatalog(), 0, true, parent, false);
    const int result = chooserDialogs()->execPicker(picker);
    if (result != QDialog::Accepted || !document || document->version() != version)
        return -1;
    const QJsonObject& binding = picker.selectedBinding;
    // The resolution tells which half of the binding carries the number: 1 takes "lsb", any other
    // value takes "msb". A missing entry reads as 0.
    const int resolution = binding.value(QStringLiteral("tolvane_resolution")).toInt(0);
    return binding.value(resolution == 1 ? QStringLiteral("lsb") : QStringLiteral("msb")).toInt(0);
}

// ---------------------------------------------------------------------------
// Owner of the model pipes

QString PipeModel::catalogParameterName(const pipe_t& pipe) const
{
    // A model without document falls back to the default catalog, so parameter names can be shown
    // there too.
    const IParameterCatalog* catalog =
        m_document ? m_document->parameterCatalog() : ParameterCatalog::defaultCatalog();
    const QString name = catalog->parameterName(pipe);
    return name.isEmpty() ? tr("Custom") : name;
}

bool PipeModel::hasDelegateParent() const { return delegateView() != nullptr; }

QObject* PipeModel::delegateView() const { return m_delegate ? m_delegate->parent() : nullptr; }

// ---------------------------------------------------------------------------
// Item model

IPropertiesItem* PipeModel::itemOf(const QModelIndex& index) const
{
    // An invalid index stands for the invisible root, as usual in Qt models, so the row functions
    // need no special case for the top level.
    return index.isValid() ? static_cast<IPropertiesItem*>(index.internalPointer()) : m_root.get();
}

ParamItem* PipeModel::paramRowOf(const QModelIndex& index) const
{
    IPropertiesItem* item = itemOf(index);
    // A mapping row leads to the parameter it belongs to. The header item is neither kind and
    // gives null, which the callers test for.
    if (item->itemType() == IPropertiesItem::MAPPING_ITEM)
        item = item->parent();
    return item->itemType() == IPropertiesItem::PARAM_ITEM ? static_cast<ParamItem*>(item)
                                                           : nullptr;
}

ParamItem* PipeModel::topRow(int row) const { return static_cast<ParamItem*>(m_root->child(row)); }

QModelIndex PipeModel::findParamByIndex(ParamIndex paramIndex) const
{
    for (int r = 0; r < m_root->childCount(); ++r)
        if (topRow(r)->getInfo().getParamIndex() == paramIndex)
            return index(r, 0);
    return QModelIndex();
}

QModelIndex PipeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    // The index stores an IPropertiesItem pointer, and itemOf casts the void pointer back to that
    // same type. Passing a pointer to a derived class to createIndex could give another address
    // and break the cast.
    IPropertiesItem* child = itemOf(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex PipeModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    IPropertiesItem* parentItem = itemOf(index)->parent();
    // Parameter rows hang below the root item, which has no index of its own, so their parent is
    // the invalid index.
    if (!parentItem || parentItem == m_root.get())
        return QModelIndex();
    return createIndex(parentItem->row(), 0, parentItem);
}

QModelIndex PipeModel::sibling(int row, int column, const QModelIndex& index) const
{
    // QAbstractTableModel's own version ignores the parent and would answer for a mapping row with
    // a top-level cell.
    return this->index(row, column, parent(index));
}

// Overridden because QAbstractTableModel reports no children for a valid index, and views would
// then never offer to expand a parameter's mappings.
bool PipeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

int PipeModel::rowCount(const QModelIndex& parent) const
{
    // Children hang below column 0 alone, the convention tree views expect.
    if (parent.column() > 0)
        return 0;
    return itemOf(parent)->childCount();
}

int PipeModel::columnCount(const QModelIndex& parent) const
{
    return itemOf(parent)->columnCount();
}

QVariant PipeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0)
        return QVariant();
    return m_root->data(*this, static_cast<unsigned long>(section), DATA_DISPLAY);
}

QString PipeModel::inactiveText(const IParam& param) const
{
    return inactiveTextOf(m_currentPipe, param);
}

bool PipeModel::isCCNumberCell(const IParam& param) const
{
    namespace mp = midilib;
    const pipe_t& pipe = m_currentPipe;
    const ParamIndex p = param.getParamIndex();
    // Limiter and Rescale share this test: the ID is a controller number only when the pipe works
    // on controllers and on one of them rather than on any.
    const auto oneController = [&pipe] {
        return mp::pipeRescaleLimiterGetKind(pipe) == RESCALE_LIMITER_CC_KIND
               && !mp::pipeRescaleLimiterIsAny(pipe);
    };
    switch (pipe.getType()) {
    case mp::PIPE_LFO_SOURCE:
    case mp::PIPE_LFO_MODIFIER: return p == mp::lfo_param::CC;
    case mp::PIPE_CC_REMAP:
        return p >= mp::cc_remap_param::INPUT_LOW && p <= mp::cc_remap_param::OUTPUT_HIGH;
    case mp::PIPE_LIMITER: return p == mp::limiter_param::ID && oneController();
    case mp::PIPE_RESCALE: return p == mp::rescale_param::ID && oneController();
    case mp::PIPE_TRANSFORM:
        if (p == mp::transform_param::DATA_1_RANGE_LOW
            || p == mp::transform_param::DATA_1_RANGE_HIGH)
            return mp::pipeTransformGetWhat(pipe) == TRANSFORM_CONTROL_CHANGE;
        // With the message dropped or turned into something other than a Control Change, the
        // arguments hold no controller number.
        if (mp::pipeTransformGetMode(pipe) == TRANSFORM_DROP_MODE
            || mp::pipeTransformGetInto(pipe) != TRANSFORM_CONTROL_CHANGE)
            return false;
        return (p == mp::transform_param::ARG_2 && mp::pipeTransformGetValueSource1(pipe) == 1)
               || (p == mp::transform_param::ARG_1 && mp::pipeTransformGetValueSource1(pipe) == 0);
    case mp::PIPE_RANDOMIZER:
        return p == mp::randomizer_param::CC
               && mp::pipeRandomizerGetType(pipe) == RANDOMIZER_CC_TYPE;
    case mp::PIPE_EQUALIZER:
        return p == mp::equalizer_param::ID && mp::pipeEqualizerGetKind(pipe) == EQUALIZER_CC_KIND
               && !mp::pipeEqualizerIsAny(pipe);
    case mp::PIPE_CC_BANK:
        return p >= mp::cc_bank_param::FIRST_CC && p <= mp::cc_bank_param::LAST_CC;
    case mp::PIPE_CC: return p == mp::cc_param::PARAM_MSB || p == mp::cc_param::PARAM_LSB;
    case mp::PIPE_CC_RPN:
    case mp::PIPE_CC_NRPN:
        // In the RPN and NRPN pipes the two controller numbers count only for a modifier, and only
        // while their own switch is on.
        return pipe.isModifier()
               && ((p == mp::cc_param::VALUE_LSB_CC && mp::pipeCCNRPNIsValueLSBCCEnabled(pipe))
                   || (p == mp::cc_param::VALUE_MSB_CC && mp::pipeCCNRPNIsValueMSBCCEnabled(pipe)));
    default: return false;
    }
}

bool PipeModel::isCatalogValueCell(const IParam& param) const
{
    // The remainder selects the member of each group of three: resolution 2 matches FIRST_VALUE +
    // 2 and FIRST_VALUE + 5, but not FIRST_VALUE + 3. A model without view never reports such a
    // cell, so it gives plain numbers instead of catalog names.
    const ParamIndex p = param.getParamIndex();
    // The values come in threes (coarse, fine, 14-bit): the one of the resolution.
    return isCCPipe(m_currentPipe.getType()) && p >= midilib::cc_param::FIRST_VALUE
           && p <= midilib::cc_param::LAST_VALUE
           && unsigned((p - midilib::cc_param::FIRST_VALUE) % 3)
                  == midilib::pipeCCNRPNGetResolution(m_currentPipe)
           && hasDelegateParent();
}

QVariant PipeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    IPropertiesItem* item = itemOf(index);
    ParamItem* row = paramRowOf(index);
    if (!row)
        return QVariant();
    const IParam& param = row->getInfo();
    const bool isParamRow = item == row;
    const int column = index.column();
    const QString inactive = inactiveText(param);
    const bool active = inactive.isEmpty();

    // A chooser cell is a "Select..." button and nothing else.
    const bool chooser =
        column == 2 && isParamRow && (param.getFlags() & PARAM_FLAG_CATALOG_PICKER);
    // Answers all roles itself, so the rules for inactive rows and mappings below do not reach
    // this cell.
    if (chooser) {
        switch (role) {
        case Qt::DisplayRole: return QVariant::fromValue(ButtonValue("Select..."));
        case Qt::ToolTipRole:
        case Qt::AccessibleTextRole: return tr("Select parameter...");
        case Qt::CheckStateRole: return index == m_mousePressedIndex;
        case ChooserRole: return true;
        default: return QVariant();
        }
    }

    if (role == CCNumberRole)
        return column == 1 && isParamRow && active && isCCNumberCell(param);
    if (role == ChooserRole)
        return false;
    if (role == CatalogEnumRole || role == Qt::DisplayRole) {
        // A value that the catalog has names for is shown by name. Without a definition, or with a
        // value that is not an integer, the display falls through to the ordinary text;
        // CatalogEnumRole returns what was found, even if that is a null pointer.
        if (column == 1 && isParamRow && active && isCatalogValueCell(param)) {
            const IParameterCatalog* catalog =
                m_document ? m_document->parameterCatalog() : ParameterCatalog::defaultCatalog();
            const EnumDefinitionPtr definition = catalog->enumDefinition(m_currentPipe);
            if (role == CatalogEnumRole)
                return QVariant::fromValue(definition);
            const QVariant edit = row->data(*this, 1, DATA_EDIT);
            if (definition && holds<IntegerValue>(edit))
                return definition->format(edit.value<IntegerValue>().value);
        } else if (role == CatalogEnumRole) {
            return QVariant();
        }
    }
    if (role == InactiveTextRole)
        return inactive;
    // Styles the name and value of an inactive row. Column 2 keeps its normal look, because the
    // mappings there can still be removed. Roles not handled here go on to the general switch.
    if (!active) {
        QWidget* view = qobject_cast<QWidget*>(delegateView());
        switch (role) {
        case Qt::ToolTipRole:
            return inactive
                   + tr(" MIDI mappings are retained. Remove all mappings to hide this parameter.");
        case Qt::FontRole: {
            if (column == 2)
                return QVariant();
            QFont font = view ? view->font() : QApplication::font();
            font.setItalic(true);
            return font;
        }
        case Qt::ForegroundRole: {
            if (column == 2)
                return QVariant();
            const QPalette palette = view ? view->palette() : QApplication::palette();
            return QBrush(palette.color(QPalette::Disabled, QPalette::Text));
        }
        default: break;
        }
    }
    switch (role) {
    case PipeRole: return QVariant::fromValue(m_currentPipe);
    case MappingInfoRole:
        return isParamRow ? QVariant()
                          : QVariant::fromValue(static_cast<MappingItem*>(item)->getInfo());
    case BeingMappedRole: return m_beingMappedIndex == index;
    case MappingEnabledRole: return m_mappingEnabled;
    case ParamIndexRole: return isParamRow ? QVariant(param.getParamIndex()) : QVariant();
    case MappingOpRole:
    case LiveOnlyRole:
    case ParamFlagsRole:
    case DependenciesRole:
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::CheckStateRole: return generalData(index, *item, *row, role);
    case Qt::ToolTipRole:
        // Inactive rows answered above.
        return EditorApp::shouldShowPipeTooltips() ? generalData(index, *item, *row, role)
                                                   : QVariant();
    default: return QVariant();
    }
}

QVariant PipeModel::generalData(const QModelIndex& index, IPropertiesItem& item, ParamItem& row,
                                int role) const
{
    const int column = index.column();
    const bool isParamRow = &item == &row;
    if (role == Qt::CheckStateRole && column == 1) {
        // Buttons and check boxes report whether they are pressed. Other values fall through to
        // the switch below, which returns nothing for this role, so views draw no check mark for
        // them.
        const QVariant display = item.data(*this, 1, DATA_DISPLAY);
        if (holds<ButtonValue>(display) || holds<BoolValue>(display))
            return index == m_mousePressedIndex;
    }
    if (column == 2) {
        // The flags decide whether the Map column has buttons: mapping rows do, parameter rows
        // only if they are active and mappable.
        if (!(flags(index) & Qt::ItemIsEditable))
            return QVariant();
        switch (role) {
        case Qt::ToolTipRole: return getMapColTooltipRole(index);
        case Qt::CheckStateRole: return index == m_mousePressedIndex;
        case MappingOpRole:
            return int(m_beingMappedIndex == index ? m_operationInProgress : MAPPING_OP_NONE);
        // The remaining roles get the display data too, so an edit request on the Map column sees
        // the same buttons as the painter.
        default:
            return postProcess(index, row, isParamRow, item.data(*this, 2, DATA_DISPLAY),
                               Qt::DisplayRole);
        }
    }
    DataType type;
    switch (role) {
    case Qt::DisplayRole: type = DATA_DISPLAY; break;
    case Qt::EditRole: type = DATA_EDIT; break;
    case Qt::ToolTipRole: type = DATA_TOOLTIP; break;
    case LiveOnlyRole: type = DATA_LIVE_ONLY; break;
    case ParamFlagsRole: type = DATA_FLAGS; break;
    case DependenciesRole: type = DATA_DEPENDENCIES; break;
    default: return QVariant();
    }
    return postProcess(index, row, isParamRow,
                       item.data(*this, static_cast<unsigned long>(column), type), role);
}

QVariant PipeModel::postProcess(const QModelIndex& index, const ParamItem& row, bool isParamRow,
                                QVariant value, int role) const
{
    // Explains why a live-only parameter is greyed out, but only if the parameter brings no
    // tooltip of its own.
    if (role == Qt::ToolTipRole && !value.isValid() && isParamRow
        && (row.getInfo().getFlags() & PARAM_FLAG_LIVE_ONLY) && !(flags(index) & Qt::ItemIsEnabled))
        return tr("This parameter can be set only when connected to Tolvane.");
    if (role == Qt::DisplayRole && holds<ComboValue>(value)) {
        const ComboValue combo = value.value<ComboValue>();
        // A combo is shown as its label: with three labels, value 1 gives the second. A value
        // outside the list keeps the whole ComboValue.
        if (combo.value >= 0 && combo.value < combo.labels.size())
            return combo.labels.at(combo.value);
    }
    return value;
}

Qt::ItemFlags PipeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Calls past the direct base class on purpose: QAbstractTableModel::flags adds
    // Qt::ItemNeverHasChildren, which would be untrue for parameters with mapping rows.
    Qt::ItemFlags f = QAbstractItemModel::flags(index);
    const ParamItem* row = paramRowOf(index);
    if (!row)
        return f;
    const IParam& param = row->getInfo();
    const bool isParamRow = itemOf(index) == row;
    const bool active = inactiveText(param).isEmpty();
    switch (index.column()) {
    case 0:
        if (active && isParamRow && !param.isEnabled(m_currentPipe))
            f &= ~Qt::ItemIsEnabled;
        break;
    case 1:
        // Editable and enabled are separate flags, and Qt opens an editor only if both are set. A
        // live-only parameter without connection therefore stays marked as editable, but greyed
        // out and closed to input.
        if (!active) {
            f &= ~(Qt::ItemIsEditable | Qt::ItemIsEnabled);
        } else if (isParamRow) {
            if (param.getParamIndex() != NO_PARAM_INDEX)
                f |= Qt::ItemIsEditable;
            const bool connected = m_document && m_document->isConnected();
            if (!param.isEnabled(m_currentPipe) || (param.isLiveOnly() && !connected))
                f &= ~Qt::ItemIsEnabled;
        }
        break;
    case 2:
        // Mapping rows stay editable even below an inactive parameter, so that its leftover
        // mappings can be unmapped.
        if (!isParamRow || (active && param.isMappable()))
            f |= Qt::ItemIsEditable;
        break;
    default: break;
    }
    return f;
}

bool PipeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid())
        return false;
    IPropertiesItem* item = itemOf(index);
    ParamItem* row = paramRowOf(index);
    if (!row)
        return false;
    const bool active = inactiveText(row->getInfo()).isEmpty();
    switch (role) {
    case Qt::EditRole:
    case PreviewEditRole: {
        if (!active)
            return false;
        // An edit with no editor opened on the record starts from the record
        // as it is; a commit ends the editor's hold on its record.
        if (!m_snapshotTaken)
            m_snapshotPipe = m_currentPipe;
        m_snapshotTaken = role == PreviewEditRole;
        // A commit is computed from the record the editor opened on, a preview from the current
        // one. With an editor opened at 10 and previews of 20 and 30, the commit of 30 is a change
        // from 10 to 30.
        const pipe_t& from = role == Qt::EditRole ? m_snapshotPipe : m_currentPipe;
        // The limits are taken from the same record that the update starts from, since they can
        // depend on the pipe's other values. An edit outside them is refused before anything is
        // written.
        if (item == row && !withinEditLimits(row->getInfo().getEditValue(from), value))
            return false;
        update_t update = item->getParamUpdate(from, value);
        if (role == PreviewEditRole)
            update.noUndo = true;
        // The document gets the snapshot as the state before the change. performUpdate also
        // compares it with the stored record to recognise a commit that follows previews.
        update.pipe = m_snapshotPipe;
        return performUpdate(update, index);
    }
    case MappingOpRole:
        // Only an active parameter row can enter or leave the mapping state; mapping rows are
        // refused.
        if (!active || item != row)
            return false;
        row->setBeingMapped(value.toBool());
        emit dataChanged(index, index, {MappingOpRole});
        if (m_preview)
            m_preview->update();
        return true;
    case PipeRole: {
        // The editor hands over the record it opened on before every preview
        // and commit; changes by other paths since then stay followed.
        const pipe_t opened = recordOf(value);
        // The same opened record arrives repeatedly during one edit. As long as it is unchanged,
        // m_snapshotPipe is kept, because followInSnapshot may have merged other changes into it;
        // a different record starts a new snapshot.
        if (!m_snapshotTaken || opened != m_snapshotOpened)
            m_snapshotPipe = opened;
        m_snapshotOpened = opened;
        m_snapshotTaken = true;
        // The record is merely kept for the edit that follows. No cell has changed, so no signal
        // is sent and false is returned, which callers must not take for a failed edit.
        return false;
    }
    default: return false;
    }
}
