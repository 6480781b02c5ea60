// Guarded local API edits of comment rows on a given document.
#include "localapi/LocalApiCommentEdits.h"

#include "localapi/LocalApiOperationSupport.h"
#include "foundation/UiHelpers.h"
#include "mcp_shared/tolvane_pipeline_address.h"

using namespace localapiops;

namespace {

// `comment` as a non-empty string.
bool readComment(const QJsonObject& request, QString& text, int& status, QJsonObject& answer)
{
    const QJsonValue comment = request.value(QStringLiteral("comment"));
    if (!comment.isString()) {
        answer = fail(status, 400, QStringLiteral("comment must be a string."));
        return false;
    }
    text = comment.toString();
    if (text.isEmpty()) {
        answer = fail(status, 400, QStringLiteral("comment must be a non-empty string."));
        return false;
    }
    return true;
}

// Reads the revision at the time of the call, so it must run after the edit for the answer to
// describe the edited document.
QJsonObject commentDone(const RevisionAndAddress& common, const char* operation,
                        const PipelineModel& model)
{
    return QJsonObject{{QStringLiteral("ok"), true},
                       {QStringLiteral("address"), common.address},
                       {QStringLiteral("operation"), QString::fromLatin1(operation)},
                       {QStringLiteral("revision"), revisionValue(model)}};
}

// Both figures are bytes, not characters. The caller works out the remaining space, because an
// update may also reuse the bytes of the text it replaces.
QString commentSpaceText(size_t remaining, const QString& text)
{
    return QStringLiteral("Comment exceeds the remaining comment space of %1 bytes (%2 used).")
        .arg(remaining)
        .arg(utf8BytesUsed(text));
}

// What a comment edit has read once its members, its revision and its
// address passed.
struct CommentEdit
{
    RevisionAndAddress common;
    QString text;
    // Stays -1 until openCommentEdit() has parsed the address; use it only after that returned
    // true.
    qint32 row = -1;

    QJsonObject refuse(int& status, const QString& message) const
    {
        return refuseAsked(status, common, message);
    }
};

// The checks every comment edit opens with, in their order; the text only
// where the edit takes one. On false `answer` is the refusal.
bool openCommentEdit(const PipelineModel& model, const QJsonObject& request, bool takesText,
                     CommentEdit& edit, int& status, QJsonObject& answer)
{
    // A removal skips the text check, so a comment member in its body is neither required nor
    // looked at, and the text stays empty.
    if (!readRevisionAndAddress(request, edit.common, status, answer)
        || (takesText && !readComment(request, edit.text, status, answer)))
        return false;
    // Checked before the address is parsed, because a row number means something only in the
    // revision the caller saw; after other edits it could point at a different row.
    if (!localApiRevisionMatches(model, edit.common.expected)) {
        answer = revisionMismatch(status, model, edit.common.expected,
                                  {{"address", edit.common.address}});
        return false;
    }
    // The parser needs somewhere to put the column, but comment edits go by the row alone.
    qint32 column = -1;
    QString error;
    if (!parseTolvaneSingleSegmentAddressValue(edit.common.address, edit.row, column, &error)) {
        answer = refuseAsked(status, edit.common, error);
        return false;
    }
    return true;
}

// Why `row` is not a comment row an update or removal can address; empty
// when it is one. `verb` opens the message ("Update", "Remove").
QString commentRowError(const MidiPipelineTableModel& grid, qint32 row, const char* verb)
{
    // The range check has to come first: the cast below would wrap a large row, so 65536 would be
    // looked up as row 0.
    if (row >= grid.getRowCount())
        return QStringLiteral("%1 comment address row is out of range.").arg(QLatin1String(verb));
    if (grid.getRowType(uint16_t(row)) != MidiPipelineTableModel::ROW_COMMENT)
        return QStringLiteral("%1 comment address row does not reference a comment.")
            .arg(QLatin1String(verb));
    return QString();
}

} // namespace

QJsonObject LocalApiCommentEdits::applyLocalApiInsertCommentToModel(PipelineModel& model,
                                                                    const QJsonObject& request,
                                                                    int& status)
{
    status = 200;
    CommentEdit edit;
    QJsonObject answer;
    if (!openCommentEdit(model, request, true, edit, status, answer))
        return answer;
    const qint32 row = edit.row;
    const QString& text = edit.text;
    const MidiPipelineTableModel& grid = model.getTableModel();
    const int rows = grid.getRowCount();
    // A row equal to the count is allowed and means append. With 3 rows, 0 to 2 insert at that
    // row, 3 appends and 4 is refused.
    if (row > rows)
        return edit.refuse(status, QStringLiteral("Insert comment address row is out of range."));
    // The document drops a comment that does not fit without a word; say so.
    const size_t remaining = grid.getRemainingAnnotationSpace(-1);
    // Only row 0 gets this far in an empty document. There is no row to anchor the comment to, so
    // it takes its own path, with key 0 for the size check.
    if (rows == 0) {
        if (!model.fitsAnnotation(0, text))
            return edit.refuse(status, commentSpaceText(remaining, text));
        model.addInitialAnnotation(text);
        return commentDone(edit.common, "insert", model);
    }
    const bool append = row == rows;
    // Appending skips this test because no row exists there to have a type. Otherwise the target
    // must be a pipeline row, so a comment cannot be inserted at another comment's row.
    if (!append && grid.getRowType(uint16_t(row)) != MidiPipelineTableModel::ROW_PIPELINE)
        return edit.refuse(
            status,
            QStringLiteral(
                "Insert comment address row does not reference a pipeline or append position."));
    const QModelIndex index = model.index(row, 0);
    QString error;
    if (!model.canAddComment(index, &error))
        return edit.refuse(status, error);
    // The key is chosen from the same index and append flag that addAnnotation() gets below, so
    // the size check applies to the place the comment will take. The remaining space worked out
    // earlier only fills the message and does not decide.
    if (!model.fitsAnnotation(model.chooseCommentKey(index, append), text))
        return edit.refuse(status, commentSpaceText(remaining, text));
    model.addAnnotation(index, text, append);
    return commentDone(edit.common, "insert", model);
}

QJsonObject LocalApiCommentEdits::applyLocalApiUpdateCommentToModel(PipelineModel& model,
                                                                    const QJsonObject& request,
                                                                    int& status)
{
    status = 200;
    CommentEdit edit;
    QJsonObject answer;
    if (!openCommentEdit(model, request, true, edit, status, answer))
        return answer;
    const qint32 row = edit.row;
    const QString& text = edit.text;
    const MidiPipelineTableModel& grid = model.getTableModel();
    // Must pass before the lookups below, which cast the row to 16 bits and expect a comment
    // there.
    const QString notAComment = commentRowError(grid, row, "Update");
    if (!notAComment.isEmpty())
        return edit.refuse(status, notAComment);
    // Checked under the comment's existing sort order, so the new text is judged as a replacement
    // and not as an additional comment.
    if (!model.fitsAnnotation(grid.getAnnotationSortOrderByRow(uint16_t(row)), text)) {
        // The comment's own bytes are free for its new text.
        const size_t others = model.getAnnotationSpaceRequired()
                              - size_t(utf8BytesUsed(grid.getAnnotationByRow(uint16_t(row))));
        // With a limit of 100 bytes and 90 in use, 20 of them by this comment, the others take 70
        // and the message offers 30. The comparison below gives 0 when the others already fill the
        // limit, where the unsigned subtraction would wrap to a huge number.
        const size_t limit = model.getAnnotationSizeLimit();
        return edit.refuse(status, commentSpaceText(limit > others ? limit - others : 0, text));
    }
    model.setAnnotation(model.index(row, 0), text);
    return commentDone(edit.common, "update", model);
}

QJsonObject LocalApiCommentEdits::applyLocalApiRemoveCommentToModel(PipelineModel& model,
                                                                    const QJsonObject& request,
                                                                    int& status)
{
    status = 200;
    CommentEdit edit;
    QJsonObject answer;
    // No text is asked for and no space is checked, since a removal stores nothing new.
    if (!openCommentEdit(model, request, false, edit, status, answer))
        return answer;
    const qint32 row = edit.row;
    const MidiPipelineTableModel& grid = model.getTableModel();
    // Keeps a removal from reaching a pipeline row: an address that names one is refused and the
    // document stays as it was.
    const QString notAComment = commentRowError(grid, row, "Remove");
    if (!notAComment.isEmpty())
        return edit.refuse(status, notAComment);
    model.removeAnnotation(model.index(row, 0));
    return commentDone(edit.common, "remove", model);
}
