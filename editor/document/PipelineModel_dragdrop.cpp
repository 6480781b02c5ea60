// The document's drag and drop: the drag data it writes, the readers shared
// with the view's drop preview, the drop checks, and the drops themselves,
// each one undo step.

#include "document/DocumentPrompts.h"
#include "document/PipelineModel.h"
#include "document/commands/AddNewPipeCommand.h"
#include "document/commands/MapCommand.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_fields.h"
#include "sharing/LoopcellarFileMimeData.h"
#include "sharing/LoopcellarMetaTypes.h"

#include <QCoreApplication>
#include <QImage>
#include <QMimeData>
#include <QPixmap>
#include <QRandomGenerator>
#include <QUndoStack>

#include <map>
#include <memory>

using midilib::pipe_t;

namespace {

// Passed to hasCapability before a comment drop is accepted. It is only asked while connected; an
// unconnected document takes comments without it.
constexpr int COMMENT_CAPABILITY = 8;

// Matches either the mime class itself or data that merely announces the preset format.
// canDropMimeData and dropLoopcellarPreset still insist on the class, because the contents are
// fetched through its retrieveData.
bool isSharedPreset(const QMimeData* data)
{
    return qobject_cast<const LoopcellarFileMimeData*>(data) != nullptr
           || data->hasFormat(MIME_LOOPCELLAR_PRESET);
}

// Gives "1 mapping" for one and "2 mappings" for two. The caller asks for the text only when lost
// is above 0.
QString lostMappingsText(int lost)
{
    return QStringLiteral("Out of mappings memory! %1 mapping%2 couldn't be set.")
        .arg(lost)
        .arg(lost > 1 ? QStringLiteral("s") : QString());
}

} // namespace

// Callers get a usable reference whether or not prompts were set on the document, so none of them
// tests for null.
IDocumentPrompts& PipelineModel::prompts() const
{
    return m_prompts ? *m_prompts : defaultDocumentPrompts();
}

// Drag data reaches other programs: a random id tells documents apart as
// well as the process id and the document's address would, without
// handing out an address.
int64_t PipelineModel::getOwnerId() const
{
    // Zero means no id has been drawn yet. Setting the lowest bit keeps a drawn id from being 0,
    // so it is drawn once and then stays the same for the document's lifetime.
    if (m_ownerId == 0)
        m_ownerId = int64_t(QRandomGenerator::global()->generate64() | 1u);
    return m_ownerId;
}

// Lists the formats that carry content of their own. The owner id and the mappings travel beside
// them and mean nothing alone.
QStringList PipelineModel::mimeTypes() const
{
    return {QString::fromLatin1(pipedrag::MIME_PIPES), QString::fromLatin1(pipedrag::MIME_COMMENT)};
}

// Turns the selected cells into drag data that the caller then owns. A null result means there is
// nothing to drag. The row type of the first cell decides whether a comment or a list of pipes is
// written, so a mixed selection follows its first cell.
QMimeData* PipelineModel::mimeData(const QModelIndexList& indexes) const
{
    if (!(m_allowedActions & ACTION_DRAG) || indexes.isEmpty())
        return nullptr;
    QModelIndexList cells = indexes;
    const QModelIndex& first = indexes.front();
    const int kind = data(first, RowTypeRole).toInt();
    const int rows = m_tableModel.getRowCount();
    // Needs exactly one selected cell in column 0 of an existing pipeline row. With several cells
    // selected, just those cells are dragged.
    if (cells.size() == 1 && first.column() == 0 && first.row() >= 0 && first.row() < rows
        && kind == MidiPipelineTableModel::ROW_PIPELINE) {
        // The first cell of a pipeline drags the whole pipeline.
        cells.clear();
        const uint16_t row = uint16_t(first.row());
        // Stops at the first cell without a pipe, since an id of 0 marks an empty cell and would
        // make the loop below give up the whole drag.
        for (uint16_t c = 0; c < m_tableModel.getColumns(row) && m_tableModel.getAt(row, c); ++c)
            cells.append(index(row, c));
    }
    // Held by a unique_ptr so that the early null returns below free it; release() hands it over
    // on success.
    auto mime = std::make_unique<QMimeData>();
    // Written for pipes and comments alike. A reader compares it with its own id to decide whether
    // the source row and column mean anything in its grid.
    mime->setData(pipedrag::MIME_OWNER, pipedrag::writeOwner(getOwnerId()));
    if (kind == MidiPipelineTableModel::ROW_COMMENT) {
        // Must come before the cast to uint16_t below, which would wrap a negative row into a
        // large one.
        if (first.row() < 0 || first.row() >= rows)
            return nullptr;
        mime->setData(pipedrag::MIME_COMMENT,
                      pipedrag::writeComment(
                          first.row(), m_tableModel.getAnnotationByRow(uint16_t(first.row()))));
        return mime.release();
    }
    std::vector<pipe_t> records;
    // Keyed by a record's place in the drag, not by its pipe id, because ids belong to this
    // document's store. The third record taken has key 2, and dropMimeData looks its mappings up
    // under i == 2.
    std::map<int, std::vector<pipedrag::Mapping>> mappings;
    int column = -1;
    int row = -1;
    for (const QModelIndex& cell : cells) {
        // Skips cells outside the grid, among them the empty row after the last pipeline, whose
        // row equals rows.
        if (cell.row() < 0 || cell.column() < 0 || !cell.model() || cell.row() >= rows)
            continue;
        const uint8_t id = m_tableModel.getAt(uint16_t(cell.row()), uint16_t(cell.column()));
        pipe_t pipe = m_pipes.at(id);
        // A single empty cell in the selection cancels the drag as a whole instead of leaving a
        // gap in the records.
        if (id == 0 || pipe.getType() == midilib::PIPE_EMPTY)
            return nullptr;
        // The source position is that of the first record taken, which need not be the first
        // selected cell if that one was skipped above.
        if (records.empty()) {
            column = cell.column();
            row = cell.row();
        }
        const int ordinal = int(records.size());
        // Clears the link in the copy only; the stored pipe keeps its own. The order of the
        // records carries the sequence instead.
        pipe.data[midilib::PIPE_BYTE_NEXT] = 0;
        records.push_back(pipe);
        for (const auto& info : m_mappings.getPipeParams(id))
            mappings[ordinal].emplace_back(info.number, info.mapping);
    }
    if (records.empty())
        return nullptr;
    mime->setData(pipedrag::MIME_PIPES, pipedrag::writePipes(column, row, records));
    mime->setData(pipedrag::MIME_MAPPINGS, pipedrag::writeMappings(mappings));
    return mime.release();
}

// Returns the dragged pipes in order, or an empty list when there are none to read. The row and
// column are reported even for another document's data, so a caller has to look at foreign before
// using them as a position in this grid. Both mappings and foreign may be null when the caller
// doesn't need them.
std::vector<pipe_t> PipelineModel::decodeMimeData(const QMimeData* data,
                                                  pipedrag::Mappings* mappings, bool* foreign,
                                                  int& row, int& column) const
{
    row = -1;
    column = -1;
    if (!data)
        return {};
    // Settled before the pipes are read, so it is set even when the result is empty. A missing,
    // unreadable or different owner id all count as foreign.
    if (foreign) {
        int64_t owner = 0;
        *foreign = !(data->hasFormat(pipedrag::MIME_OWNER)
                     && pipedrag::readOwner(data->data(pipedrag::MIME_OWNER), owner)
                     && owner == getOwnerId());
    }
    pipedrag::Pipes pipes;
    if (!data->hasFormat(pipedrag::MIME_PIPES)
        || !pipedrag::readPipes(data->data(pipedrag::MIME_PIPES),
                                m_tableModel.builder().getPipeCount(), pipes))
        return {};
    row = pipes.row;
    column = pipes.column;
    // The mappings don't influence the result: the pipes are returned even if no mapping could be
    // read. Without the mapping format the caller's container is left as it was.
    if (mappings && data->hasFormat(pipedrag::MIME_MAPPINGS)) {
        mappings->clear();
        pipedrag::readMappings(data->data(pipedrag::MIME_MAPPINGS), pipes.records.size(),
                               m_mappings.getCount(), *mappings);
    }
    return pipes.records;
}

// The row is written only on success, so callers start it at -1. A missing comment format is left
// to readComment, which then gets empty bytes.
bool PipelineModel::decodeCommentMimeData(const QMimeData* data, QString& text, int& row) const
{
    int32_t at = -1;
    if (!data || !pipedrag::readComment(data->data(pipedrag::MIME_COMMENT), at, text))
        return false;
    row = at;
    return true;
}

// Lets the view's preview learn what is dragged without decoding every pipe. The outputs are reset
// first, so a false return comes with DRAGGED_NOTHING, an empty pipe and position -1, -1. A shared
// preset sets only the type.
bool PipelineModel::peekMimeDataDragInfo(const QMimeData* data, int& row, int& column,
                                         DraggedContentType& type, pipe_t& first) const
{
    type = DRAGGED_NOTHING;
    first = pipe_t{};
    row = -1;
    column = -1;
    if (!data)
        return false;
    if (isSharedPreset(data)) {
        type = DRAGGED_PRESET;
        return true;
    }
    if (data->hasFormat(pipedrag::MIME_PIPES)) {
        int32_t c = -1;
        int32_t r = -1;
        // The position goes into locals first, so that it reaches the caller only once the owner
        // is known to be this document.
        if (!pipedrag::peekPipes(data->data(pipedrag::MIME_PIPES), c, r, first)) {
            first = pipe_t{};
            return false;
        }
        type = DRAGGED_PIPES;
        int64_t owner = 0;
        const bool own = data->hasFormat(pipedrag::MIME_OWNER)
                         && pipedrag::readOwner(data->data(pipedrag::MIME_OWNER), owner)
                         && owner == getOwnerId();
        // For another document's pipes the row and column stay at -1, since they would name some
        // unrelated cell of this grid.
        if (own) {
            row = r;
            column = c;
        }
        return true;
    }
    if (data->hasFormat(pipedrag::MIME_COMMENT)) {
        QString text;
        int at = -1;
        if (!decodeCommentMimeData(data, text, at))
            return false;
        type = DRAGGED_COMMENT;
        int64_t owner = 0;
        const bool own = data->hasFormat(pipedrag::MIME_OWNER)
                         && pipedrag::readOwner(data->data(pipedrag::MIME_OWNER), owner)
                         && owner == getOwnerId();
        if (own) {
            row = at;
            // A comment is addressed by its row alone, so its column is reported as 0.
            column = 0;
        }
        return true;
    }
    return false;
}

Qt::DropActions PipelineModel::supportedDragActions() const
{
    Qt::DropActions actions;
    if (m_allowedActions & ACTION_DRAG) {
        actions |= Qt::MoveAction;
        const auto& builder = m_tableModel.builder();
        // A copy takes new pipes out of the store, so it is offered only with permission to add
        // and at least one free pipe. A move needs neither.
        if ((m_allowedActions & ACTION_ADD) && builder.getUsedPipeCount() < builder.getPipeCount())
            actions |= Qt::CopyAction;
    }
    return actions;
}

// Dragging and dropping follow the same permissions, and sharing one method keeps them from
// drifting apart.
Qt::DropActions PipelineModel::supportedDropActions() const { return supportedDragActions(); }

// Answers for the position under the cursor without changing anything. The tests run from the
// general (permissions, free pipes) to the particular: shared preset, comment, then pipes, where
// the first record decides for all of them. The order of preset, comment and pipes matches the one
// in dropMimeData, so both treat the same data as the same kind.
bool PipelineModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                    int column, const QModelIndex& parent) const
{
    if (!data)
        return false;
    const auto& builder = m_tableModel.builder();
    if (action == Qt::CopyAction
        && (!(m_allowedActions & ACTION_ADD)
            || builder.getUsedPipeCount() >= builder.getPipeCount()))
        return false;
    if (!(m_allowedActions & ACTION_DRAG))
        return false;
    if (isSharedPreset(data))
        return qobject_cast<const LoopcellarFileMimeData*>(data) != nullptr;
    const int rows = m_tableModel.getRowCount();
    if (!data->hasFormat(pipedrag::MIME_PIPES) && data->hasFormat(pipedrag::MIME_COMMENT)) {
        QString text;
        int sourceRow = -1;
        if (!decodeCommentMimeData(data, text, sourceRow))
            return false;
        // Compared in UTF-8 bytes, not characters: a text of three "é" counts as 6.
        if (action == Qt::CopyAction
            && static_cast<unsigned long>(text.toUtf8().size()) > getRemainingAnnotationSpaceRaw())
            return false;
        if (!(m_allowedActions & ACTION_COMMENT))
            return false;
        if (isConnected() && !sync().hasCapability(COMMENT_CAPABILITY))
            return false;
        return m_tableModel.getRemainingAnnotationSpace(sourceRow < rows ? sourceRow : -1) != 0;
    }

    bool foreign = true;
    int sourceRow = -1;
    int sourceColumn = -1;
    const std::vector<pipe_t> records =
        decodeMimeData(data, nullptr, &foreign, sourceRow, sourceColumn);
    if (records.empty())
        return false;
    // A position in another document's grid must not take part in the "stays where it is" tests
    // below.
    if (foreign)
        sourceRow = sourceColumn = -1;
    // Qt passes row and column as -1 for a drop directly on an item; the target is then the parent
    // itself.
    const int r = row != -1 ? row : parent.row();
    const int c = column != -1 ? column : parent.column();
    const pipe_t& first = records.front();
    const bool move = !foreign && action == Qt::MoveAction;

    // Past the last pipeline (the item model's empty row) a dual-role pipe
    // starts a pipeline; inside one it sits as a modifier.
    if ((first.isEventSource() && !first.isDualRole())
        || (first.isDualRole() && (c == 0 || r >= rows))) {
        if (foreign)
            return true;
        // Moving the last pipeline to the end would change nothing. With 4 rows, a pipeline from
        // row 3 is refused at row 3 and at row 4, the empty row.
        if (move && sourceRow == rows - 1 && r >= rows - 1)
            return false;
        return r != sourceRow;
    }

    if (first.getType() == midilib::PIPE_EMPTY)
        return false;
    // Any other pipe needs a cell to go to, unlike an event source, which can start a row of its
    // own.
    if (row == -1 && column == -1 && !parent.isValid())
        return false;
    if (r < 0 || r >= rows)
        return false;
    const uint16_t gridRow = uint16_t(r);
    uint16_t outputColumn = 0;
    // A pipeline that has an output keeps it last. With the output in column 3, a pipe may go to
    // columns 1 to 3, each of them before the output and after the event source, and a second
    // output is refused.
    if (m_tableModel.findPipeByType(outputColumn, gridRow, midilib::PIPE_OUTPUT)) {
        if (first.getType() == midilib::PIPE_OUTPUT)
            return false;
        // Dropping a pipe right behind itself leaves it in place: from column 2, column 3 is the
        // gap at its own right edge.
        if (move && sourceRow == r && c == sourceColumn + 1)
            return false;
        return c >= 1 && c <= outputColumn;
    }
    const int columns = m_tableModel.getColumns(gridRow);
    // Without an output in the row, a new one may only go behind the last pipe, and only if the
    // grid can suggest a port for it.
    if (first.getType() == midilib::PIPE_OUTPUT) {
        if (c < columns)
            return false;
        uint8_t port = 0;
        return m_tableModel.getSuggestedOutputPort(port, midilib::pipeOutputGetDestination(first),
                                                   gridRow);
    }
    // Column 0 belongs to the event source that starts the pipeline.
    if (c == 0)
        return false;
    if (move && sourceRow == r && (c > columns || c == sourceColumn + 1))
        return false;
    return true;
}

// Carries out the drop. Presets and comments go to their own methods; pipes are either moved, when
// they come from this document and the action is a move, or added as new pipes in one undo step.
bool PipelineModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                 const QModelIndex& parent)
{
    if (!data)
        return false;
    if (isSharedPreset(data))
        return dropLoopcellarPreset(data, action, row, column, parent);
    if (!data->hasFormat(pipedrag::MIME_PIPES) && data->hasFormat(pipedrag::MIME_COMMENT))
        return dropComment(data, action, row, column, parent);
    if (!data->hasFormat(pipedrag::MIME_PIPES))
        return false;

    // Shift held at the moment of the drop asks for the mappings too. Otherwise they aren't even
    // decoded.
    const bool withMappings = prompts().keyboardModifiers() & Qt::ShiftModifier;
    pipedrag::Mappings mappings;
    bool foreign = true;
    int sourceRow = -1;
    int sourceColumn = -1;
    const std::vector<pipe_t> records =
        decodeMimeData(data, withMappings ? &mappings : nullptr, &foreign, sourceRow, sourceColumn);
    if (records.empty())
        return false;
    const pipe_t& first = records.front();
    int targetRow = row;
    int targetColumn = column;
    // A drop on a cell takes that cell as its target. Without one, only an event source can be
    // placed, because it starts a row of its own.
    if (parent.isValid()) {
        targetRow = parent.row();
        targetColumn = parent.column();
    } else if (!first.isEventSource()) {
        return false;
    }
    const int rows = m_tableModel.getRowCount();
    // No row (empty space below the grid): after every row.
    if (targetRow < 0 || targetRow > rows)
        targetRow = rows;
    // Limits the column to the row's length, so a pipe can be appended but not placed beyond a
    // gap: column 7 in a row of 3 becomes 3. In the empty row it is always 0.
    targetColumn = std::max(
        0, std::min<int>(targetColumn,
                         targetRow < rows ? m_tableModel.getColumns(uint16_t(targetRow)) : 0));
    const QModelIndex target = index(std::min(targetRow, rows), targetColumn);

    const QModelIndex source = foreign ? QModelIndex() : index(sourceRow, sourceColumn);
    // The source must still lie in the grid. The id and the record are read before move(), because
    // afterwards the source cell may hold something else, and pipeTouched reports the pipe that
    // was moved.
    if (action == Qt::MoveAction && !foreign && source.isValid() && sourceRow < rows) {
        const uint8_t id = m_tableModel.getAt(uint16_t(sourceRow), uint16_t(sourceColumn));
        const pipe_t record = m_pipes.at(id);
        move(source, target);
        emit pipeTouched(target, record, id);
        return true;
    }

    // A drop the store cannot take at all leaves no undo step behind.
    if (!(m_allowedActions & ACTION_ADD) || !AddNewPipeCommand(this, first, target, true).canAdd())
        return false;
    beginUndoMacro(target);
    QModelIndex landed;
    int next = targetColumn;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Each record goes behind the one before, in the row where that one
        // landed (a new pipeline lands at a row of the grid's choosing).
        const QModelIndex at = i > 0 && landed.isValid() ? index(landed.row(), ++next) : target;
        uint8_t id = 0;
        addNewPipe(records[i], at, true, &id);
        // An id of 0 means the pipe was not added. The next record is then aimed at the original
        // target again.
        landed = id ? getIndex(id) : QModelIndex();
        if (!landed.isValid() || !withMappings)
            continue;
        // Counted anew for each record, since the commands pushed for earlier ones have used some
        // up. With 2 unused and 3 to set, two are pushed and lost becomes 1.
        unsigned unused = m_mappings.calcUnusedCount();
        int lost = 0;
        const auto range = mappings.equal_range(int(i));
        for (auto it = range.first; it != range.second; ++it) {
            if (unused == 0) {
                ++lost;
                continue;
            }
            --unused;
            m_undoStack->push(
                new MapCommand(&m_tableModel, landed, 0, it->second.first, it->second.second));
        }
        if (lost > 0)
            prompts().warning(EditorApp::getDialogParent(), QStringLiteral("Warning!"),
                              lostMappingsText(lost));
    }
    endUndoMacro(target);
    emit pipeTouched(target, first, getAt(target));
    return true;
}

// Moves a comment of this document, or adds the text as a new comment when it comes from
// elsewhere. An empty text is refused.
bool PipelineModel::dropComment(const QMimeData* data, Qt::DropAction, int row, int,
                                const QModelIndex& parent)
{
    QString text;
    int sourceRow = -1;
    if (!decodeCommentMimeData(data, text, sourceRow) || text.isEmpty())
        return false;
    int64_t owner = 0;
    const bool foreign =
        !(data->hasFormat(pipedrag::MIME_OWNER)
          && pipedrag::readOwner(data->data(pipedrag::MIME_OWNER), owner) && owner == getOwnerId());
    const int rows = m_tableModel.getRowCount();
    // The upper limit is rows, not rows - 1, so the empty row after the last one is a valid
    // target.
    const int targetRow = std::max(0, std::min(parent.isValid() ? parent.row() : row, rows));
    const QModelIndex target = index(targetRow, 0);
    // The source row is looked up again instead of relying on the drag data: if it no longer holds
    // a comment, the dragged text is added as a new one.
    if (!foreign && sourceRow >= 0 && sourceRow < rows
        && m_tableModel.getRowType(uint16_t(sourceRow)) == MidiPipelineTableModel::ROW_COMMENT)
        move(index(sourceRow, 0), target);
    else
        addAnnotation(target, text, true);
    return true;
}

// Checks the preset and announces it with loopcellarPresetDropped; the document itself isn't
// changed here. Returns false if the download failed or the data has another shape.
bool PipelineModel::dropLoopcellarPreset(const QMimeData* data, Qt::DropAction, int row, int column,
                                         const QModelIndex& parent)
{
    if (!data->hasFormat(MIME_LOOPCELLAR_PRESET) || !data->hasFormat(MIME_LOOPCELLAR_RESULT))
        return false;
    const auto* shared = qobject_cast<const LoopcellarFileMimeData*>(data);
    if (!shared)
        return false;
    bool known = false;
    const int code = shared->retrieveData(MIME_LOOPCELLAR_RESULT, QVariant::Invalid).toInt(&known);
    // A result that isn't a number gives 0 from toInt, which would pass as success without this
    // flag.
    if (!known)
        return false;
    if (code < 0) {
        prompts().critical(
            nullptr, QStringLiteral("Error"),
            QStringLiteral("Downloading the preset failed with error %1!").arg(code));
        return false;
    }
    const QVariant patchValue = shared->retrieveData(MIME_LOOPCELLAR_PATCH, QVariant::Invalid);
    if (!patchValue.canConvert<loopcellar::PatchExtended>())
        return false;
    const auto patch = patchValue.value<loopcellar::PatchExtended>();
    // With both at -1 the preset was dropped on the parent cell, or on no cell at all, which
    // leaves the target invalid. Otherwise row and column name the place.
    QModelIndex target;
    if (row == -1 && column == -1)
        target = parent.isValid() ? index(parent.row(), parent.column()) : QModelIndex();
    else
        target = index(row, column);
    // A patch may come without files; the signal then carries a default File instead of reading
    // from an empty list.
    const loopcellar::File file = patch.files.empty() ? loopcellar::File{} : patch.files.front();
    emit loopcellarPresetDropped(target, patch,
                                 shared->retrieveData(MIME_LOOPCELLAR_IMAGE, QVariant::Invalid).value<QImage>(),
                                 shared->retrieveData(MIME_LOOPCELLAR_THUMBNAIL, QVariant::Invalid).value<QPixmap>(),
                                 code, file, data->data(MIME_LOOPCELLAR_PRESET));
    return true;
}

// Called with the data of a finished drag: a pipe dragged out of the view is removed. With Ctrl or
// Alt held, or when the drag ended over the view, nothing happens.
void PipelineModel::dropped(QMimeData* data, Qt::KeyboardModifiers modifiers, bool overView)
{
    const auto& builder = m_tableModel.builder();
    if (!data || !(m_allowedActions & ACTION_DRAG) || !(m_allowedActions & ACTION_ADD)
        || builder.getUsedPipeCount() >= builder.getPipeCount()
        || (modifiers & (Qt::ControlModifier | Qt::AltModifier)) || overView)
        return;
    // Only this document's own drags: the position in another document's
    // data (a preview window's grid) names some other pipe here.
    int row = -1;
    int column = -1;
    bool foreign = true;
    // The order matters: row and column are tested for their range before they are cast to
    // uint16_t for getAt. An id of 0 means the cell is empty by now.
    if (decodeMimeData(data, nullptr, &foreign, row, column).empty() || foreign || row < 0
        || column < 0 || row >= m_tableModel.getRowCount()
        || m_tableModel.getAt(uint16_t(row), uint16_t(column)) == 0)
        return;
    // removePipe announces its rows and columns itself; a layout change
    // around those announcements would break the views' bookkeeping.
    removePipe(index(row, column));
}
