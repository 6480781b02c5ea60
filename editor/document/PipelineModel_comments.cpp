// The document's comments (the preset's annotations, one undo step each)
// and its description.
#include "document/PipelineModel.h"

#include "document/commands/AddCommentCommand.h"
#include "document/commands/AddInitialCommentCommand.h"
#include "document/commands/RemoveCommentCommand.h"
#include "document/commands/SetCommentCommand.h"
#include "document/commands/SetDescriptionCommand.h"

#include <QUndoStack>

#include <algorithm>
#include <vector>

namespace {

// doSetComment reads this from a row lookup as "no comment here". The keys searched by
// chooseCommentKey stop at low byte 0xFE, so its search cannot pick this value for a new comment.
constexpr uint16_t NO_KEY = 0xFFFF;
// The hub's capability bit for comments.
constexpr int COMMENT_CAPABILITY = 8;

} // namespace

// Comments ---------------------------------------------------------------------------------

bool PipelineModel::canAddInitialComment(QString* reason) const
{
    // The capability is asked only of a connected device; while disconnected, just the size limit
    // decides.
    if (isConnected() && !sync().hasCapability(COMMENT_CAPABILITY)) {
        if (reason)
            *reason = QStringLiteral("The current device does not support annotations.");
        return false;
    }
    if (getAnnotations().getRemainingSpace(getAnnotationSizeLimit()) == 0) {
        if (reason)
            *reason = QStringLiteral(
                "Imported preset comments exceed the annotation capacity of the current device or profile.");
        return false;
    }
    return true;
}

// Passing true for the direction loses nothing: chooseCommentKey falls back to the other side, so
// whether a free key exists does not depend on which way it looks first.
bool PipelineModel::canAddComment(const QModelIndex& index, QString* reason) const
{
    if (!index.isValid()) {
        if (reason)
            *reason =
                QStringLiteral("Failed to locate the imported pipeline for comment insertion.");
        return false;
    }
    // The refusal text has already been filled in by the callee.
    if (!canAddInitialComment(reason))
        return false;
    // A row whose two pipelines have every key between them taken has no
    // place left for a comment either.
    if (m_tableModel.getRemainingAnnotationSpace(index.row()) == 0
        || chooseCommentKey(index, true) == NO_COMMENT_KEY) {
        if (reason)
            *reason = QStringLiteral(
                "Imported preset comments exceed the annotation capacity of the current device or profile.");
        return false;
    }
    return true;
}

unsigned long PipelineModel::getRemainingAnnotationSpaceRaw() const
{
    return getAnnotations().getRemainingSpaceRaw(getAnnotationSizeLimit());
}

// Returns a free key in the 0xFF keys that share the base's high byte, or NO_COMMENT_KEY when all
// are taken. With base 0x0205, searching upward while 0x0205 and 0x0206 are used gives 0x0207; if
// everything up to 0x02FE is used, the second search goes down and tries 0x0204. An invalid or
// out-of-range index uses base 0xFF00.
uint16_t PipelineModel::chooseCommentKey(const QModelIndex& index, bool upward) const
{
    const Annotations& comments = getAnnotations();
    uint16_t base = 0xFF00;
    if (index.isValid() && index.row() < m_tableModel.getRowCount()) {
        const uint16_t row = static_cast<uint16_t>(index.row());
        base = m_tableModel.getSortOrderByRow(row);
        if (m_tableModel.getRowType(row) == MidiPipelineTableModel::ROW_PIPELINE)
            base &= 0xFF00;
    }
    // The comment stays between the two pipelines around the row: on a key
    // with the base's high byte, short of the low byte 0xFF that is the next
    // pipeline's own. The search runs the asked way from the base and, when
    // that side of the gap is full, the other way.
    const int first = base & 0xFF00;
    const int last = first | 0xFE;
    // A base ending in 0xFF lies outside the range, and both searches would stop before testing a
    // single key. Clamping makes 0x02FF start at 0x02FE.
    const int start = std::min<int>(base, last);
    const auto search = [&](bool up) {
        for (int key = start; key >= first && key <= last; key += up ? 1 : -1)
            if (!comments.contains(static_cast<uint16_t>(key)))
                return static_cast<uint16_t>(key);
        return NO_COMMENT_KEY;
    };
    const uint16_t key = search(upward);
    return key != NO_COMMENT_KEY ? key : search(!upward);
}

// Unlike addCommentAt, this does not announce an inserted row to the views, and it does nothing
// when no key is free.
void PipelineModel::insertComment(const QModelIndex& index, const QString& text, bool upward)
{
    const uint16_t key = chooseCommentKey(index, upward);
    if (key == NO_COMMENT_KEY)
        return;
    m_tableModel.setAnnotation(key, text);
    sendAnnotations();
}

// The chosen key is returned even if the text is empty and addCommentAt therefore stored nothing;
// NO_COMMENT_KEY means there was no room.
uint16_t PipelineModel::doAddComment(const QModelIndex& index, const QString& text, bool upward)
{
    const uint16_t key = chooseCommentKey(index, upward);
    if (key != NO_COMMENT_KEY)
        addCommentAt(key, text);
    return key;
}

void PipelineModel::addCommentAt(uint16_t key, const QString& text)
{
    if (text.isEmpty())
        return;
    // A key that already holds a comment keeps its row, so the text is replaced without announcing
    // an insertion.
    if (getAnnotations().contains(key)) {
        m_tableModel.setAnnotation(key, text);
        sendAnnotations();
        return;
    }
    // The new row goes before the first row whose sort order is not below the key. With rows at
    // 0x0000, 0x0100 and 0x0200, key 0x0105 lands at row 2; a key above them all is appended.
    int row = 0;
    while (row < m_tableModel.getRowCount()
           && m_tableModel.getSortOrderByRow(static_cast<uint16_t>(row)) < key)
        ++row;
    // Qt needs the position announced before the row count changes, so the row is worked out first
    // and the store is altered only between the begin and end calls.
    beginInsertRows(QModelIndex(), row, row);
    m_tableModel.setAnnotation(key, text);
    sendAnnotations();
    endInsertRows();
}

void PipelineModel::removeCommentAt(uint16_t key)
{
    // This check also guards the search below: for an absent key it would run to the row count,
    // and a row that does not exist would be announced as removed.
    if (!getAnnotations().contains(key))
        return;
    int row = 0;
    while (row < m_tableModel.getRowCount()
           && m_tableModel.getAnnotationSortOrderByRow(static_cast<uint16_t>(row)) != key)
        ++row;
    beginRemoveRows(QModelIndex(), row, row);
    m_tableModel.setAnnotation(key, QString());
    sendAnnotations();
    endRemoveRows();
}

void PipelineModel::doSetComment(const QModelIndex& index, const QString& text)
{
    const uint16_t key =
        m_tableModel.getAnnotationSortOrderByRow(static_cast<uint16_t>(index.row()));
    // 0xFFFF is also a possible key value, so the row is rejected only if no comment is really
    // stored under it.
    if (key == NO_KEY && !getAnnotations().contains(key))
        return;
    // Clearing the text takes the whole row away, which needs the removal signals rather than
    // dataChanged.
    if (text.isEmpty()) {
        removeCommentAt(key);
        return;
    }
    m_tableModel.setAnnotation(key, text);
    sendAnnotations();
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1),
                     {Qt::DecorationRole});
}

void PipelineModel::doRemoveComment(const QModelIndex& index)
{
    removeCommentAt(m_tableModel.getAnnotationSortOrderByRow(static_cast<uint16_t>(index.row())));
}

// Key 0 is the lowest possible, which puts this comment ahead of all higher sort orders.
void PipelineModel::doAddInitialComment(const QString& text) { addCommentAt(0, text); }

void PipelineModel::doRemoveInitialComment() { removeCommentAt(0); }

bool PipelineModel::fitsAnnotation(uint16_t key, const QString& text) const
{
    // The test runs on a copy, so text replacing an existing comment is measured in its place, not
    // on top of it.
    Annotations trial = getAnnotations();
    trial.set(key, text);
    return trial.getSpaceRequired() <= getAnnotationSizeLimit();
}

void PipelineModel::addInitialAnnotation(const QString& text)
{
    if (!fitsAnnotation(0, text))
        return;
    beginUndoMacro(QModelIndex());
    m_undoStack->push(new AddInitialCommentCommand(this, text));
    endUndoMacro(QModelIndex());
}

void PipelineModel::addAnnotation(const QModelIndex& target, const QString& text, bool upward)
{
    // The key serves only the size test; the command receives the target and direction instead.
    const uint16_t key = chooseCommentKey(target, upward);
    if (key == NO_COMMENT_KEY || !fitsAnnotation(key, text))
        return;
    beginUndoMacro(QModelIndex());
    m_undoStack->push(new AddCommentCommand(this, target, text, upward));
    endUndoMacro(QModelIndex());
}

void PipelineModel::removeAnnotation(const QModelIndex& index)
{
    beginUndoMacro(QModelIndex());
    m_undoStack->push(new RemoveCommentCommand(this, index));
    endUndoMacro(QModelIndex());
}

bool PipelineModel::setAnnotation(const QModelIndex& index, const QString& text)
{
    const uint16_t row = static_cast<uint16_t>(index.row());
    // Unchanged text leaves no undo step; true is returned only when a command was pushed.
    if (m_tableModel.getAnnotationByRow(row) == text)
        return false;
    // Non-empty text is accepted only on an existing comment row. Empty text skips the size test
    // because it can only remove.
    if (!text.isEmpty()
        && (m_tableModel.getRowType(row) != MidiPipelineTableModel::ROW_COMMENT
            || !fitsAnnotation(m_tableModel.getAnnotationSortOrderByRow(row), text)))
        return false;
    beginUndoMacro(QModelIndex());
    if (text.isEmpty())
        m_undoStack->push(new RemoveCommentCommand(this, index));
    else
        m_undoStack->push(new SetCommentCommand(this, index, text));
    endUndoMacro(QModelIndex());
    return true;
}

void PipelineModel::deleteAllAnnotations()
{
    if (!(m_allowedActions & ACTION_REMOVE))
        return;
    beginUndoMacro(QModelIndex());
    // Pushing a command runs it at once, so the following row moves into this position. The row
    // number therefore advances only past rows that stay; otherwise the second of two adjacent
    // comments would be skipped.
    for (int row = 0; row < rowCount();) {
        if (m_tableModel.getRowType(static_cast<uint16_t>(row))
            == MidiPipelineTableModel::ROW_COMMENT)
            m_undoStack->push(new RemoveCommentCommand(this, index(row, 0)));
        else
            ++row;
    }
    endUndoMacro(QModelIndex());
}

void PipelineModel::setAnnotations(const Annotations& annotations)
{
    // Comments from the hub are keyed along its own sort orders.
    const std::vector<uint16_t>& keys = m_tableModel.sourceKeys();
    m_tableModel.setAnnotations(
        keys.empty() ? annotations : MidiPipelineTableModel::placeComments(annotations, keys));
    // The source keys are dropped only after placeComments has used them, so they are not applied
    // again to annotations set later.
    m_tableModel.forgetSourceKeys();
    sendAnnotations();
}

// Description ----------------------------------------------------------------------------------

void PipelineModel::setDescription(const QString& text)
{
    if (text == m_description)
        return;
    m_description = text;
    emit descriptionChanged();
}

// Without undo the text is set directly; otherwise the command carries both old and new text, and
// an unchanged text adds no step.
void PipelineModel::setDescription(const QString& text, bool undoable)
{
    if (!undoable) {
        setDescription(text);
        return;
    }
    if (text == m_description)
        return;
    beginUndoMacro(QModelIndex());
    m_undoStack->push(new SetDescriptionCommand(this, m_description, text));
    endUndoMacro(QModelIndex());
}
