/*
 * Draws comment rows as wrapped text and runs the text editor that changes them. createEditor
 * attaches a byte-length validator, the last valid text and a cursor record to the editor as
 * properties, and checkLimit uses them after each change to keep the new text or put the old one
 * back. Return and Escape are caught in eventFilter, which commits or drops the text and closes
 * the editor; setModelData then writes a committed text to the model. The view is told when
 * editing starts, how many bytes are in use after a change, and when editing ends.
 */
#include "views/AnnotationDelegate.h"

#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "foundation/Validators.h"
#include "views/PipelineView.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

namespace {

constexpr int kCommentRowType = 1;
// Height of the rectangle the text is measured in, not a limit on its characters.
constexpr int NO_TEXT_LIMIT = 10000;

// The cursor last seen while the text was within the limit.
struct CursorRecord
{
    int position = 0;
    int anchor = 0;
};

// Null while checkLimit is putting a text back, so callers must test for it.
CursorRecord* cursorRecordOf(const QTextEdit* editor)
{
    return static_cast<CursorRecord*>(editor->property("cur").value<void*>());
}

void remember(QTextEdit* editor)
{
    if (CursorRecord* record = cursorRecordOf(editor)) {
        record->position = editor->textCursor().position();
        record->anchor = editor->textCursor().anchor();
    }
}

StringLengthInBytesValidator* validatorOf(const QTextEdit* editor)
{
    return static_cast<StringLengthInBytesValidator*>(editor->property("validator").value<void*>());
}

} // namespace

AnnotationDelegate::AnnotationDelegate(PipelineView* view) : QStyledItemDelegate(view), m_view(view)
{
    m_font.setFamily(QStringLiteral("Arial,Helvetica,sans-serif"));
    const double dpi = EditorApp::getDpi(view);
    const double size = QFont().pointSizeF();
    // A 10 point default font at 192 dpi becomes 5 points; a dpi of zero or less counts as 96.
    m_font.setPointSizeF(((96.0 / (dpi > 0 ? dpi : 96.0)) * size / 1.2) * 1.2);
    // The view as context: its destructor cuts what reaches it.
    connect(this, &QAbstractItemDelegate::closeEditor, view,
            [view] { emit view->commentEditingEnded(); });
}

QFont AnnotationDelegate::scaledFont() const
{
    // Scales a copy, so m_font keeps its base size and repeated calls do not add up.
    QFont font(m_font);
    font.setPointSizeF(m_font.pointSizeF() * EditorApp::getScaleFactor(m_view));
    return font;
}

QSize AnnotationDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const double s = EditorApp::getScaleFactor(m_view);
    if (index.data(PipelineModel::RowTypeRole).toInt() != kCommentRowType)
        return QSize(qRound(32 * s), qRound(40 * s));
    const int width = m_view->viewport()->width();
    const QFontMetrics metrics(scaledFont());
    // The width leaves out the same left and right insets that paint uses, so the lines break in
    // the same places and the measured height fits the drawn text.
    const QRect text =
        metrics.boundingRect(QRect(0, 0, width - int(3 * s) - int(4 * s), NO_TEXT_LIMIT),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                             index.sibling(index.row(), 0).data(Qt::DecorationRole).toString());
    return QSize(width, text.height() + 2 * int(4 * s));
}

void AnnotationDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    // Column 0 draws the text for the whole row; the other columns add nothing.
    if (index.column() != 0)
        return;
    const double s = EditorApp::getScaleFactor(m_view);
    const QModelIndex head = index.sibling(index.row(), 0);
    int dx = 0;
    int dy = 0;
    m_view->getDisplayShift(dx, dy, head);
    const QSize size = sizeHint(option, head);
    // The width comes from sizeHint, which gives the viewport's width for a comment row, and not
    // from the cell's own rectangle. Only the vertical shift is applied.
    const QRect rect(option.rect.left(), option.rect.top() + dy, size.width(), size.height());
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->fillRect(rect, option.palette.brush(QPalette::Base));
    if (selected)
        painter->fillRect(rect, QColor(133, 224, 189));
    painter->setFont(scaledFont());
    painter->setPen(selected ? QColor(22, 22, 22) : option.palette.color(QPalette::Text));
    painter->drawText(rect.adjusted(int(3 * s), int(4 * s), -int(4 * s), -int(4 * s)),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      head.data(Qt::DecorationRole).toString());
    painter->restore();
}

QWidget* AnnotationDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex& index) const
{
    const QVariant text = index.data(Qt::EditRole);
    // A cell whose edit data is not a string gets no editor.
    if (text.userType() != QMetaType::QString)
        return nullptr;
    const unsigned limit = index.data(PipelineModel::RemainingCommentSpaceRole).toUInt();
    auto* validator = new StringLengthInBytesValidator(limit);
    auto* editor = new QTextEdit(parent);
    editor->setPlaceholderText(QStringLiteral("Comment..."));
    editor->setAcceptRichText(false);
    editor->installEventFilter(const_cast<AnnotationDelegate*>(this));
    editor->setPlainText(text.toString());
    editor->moveCursor(QTextCursor::End);
    // Runs on a later pass of the event loop, once the view has finished opening the editor. With
    // the editor as context, the call is dropped if the editor goes first.
    QTimer::singleShot(0, editor, &QTextEdit::selectAll);
    auto* record = new CursorRecord;
    record->position = editor->textCursor().position();
    record->anchor = editor->textCursor().anchor();
    editor->setProperty("last_valid_str", text.toString());
    editor->setProperty("cur", QVariant::fromValue<void*>(record));
    editor->setProperty("validator", QVariant::fromValue<void*>(validator));
    editor->setProperty("limit", limit);

    // Connected after the first text and the properties are set: checkLimit reads the validator
    // without a null test.
    connect(editor, &QTextEdit::textChanged, this, [this, editor] { checkLimit(editor); });
    // Slots run in the order they were connected, so checkLimit has already cut the text back and
    // wrapped it to the viewport when the height is read here.
    connect(editor, &QTextEdit::textChanged, editor, [editor] {
        editor->setMinimumHeight(int(editor->document()->size().height())
                                 + 2 * editor->frameWidth());
    });
    // Cursor moves made while the text is over the limit are not recorded, so the record still
    // holds the last valid place when checkLimit needs it.
    const auto track = [this, editor] {
        QString current = editor->toPlainText();
        int pos = 0;
        if (validatorOf(editor)->validate(current, pos) != QValidator::Invalid
            && cursorRecordOf(editor)) {
            remember(editor);
            m_view->hideCommentLengthExceededTooltip();
        }
    };
    connect(editor, &QTextEdit::selectionChanged, this, track);
    connect(editor, &QTextEdit::cursorPositionChanged, this, track);
    // The properties hold bare pointers that free nothing, so both objects are deleted along with
    // the editor.
    connect(editor, &QObject::destroyed, editor, [validator, record] {
        delete validator;
        delete record;
    });
    emit m_view->commentEditingStarted();
    return editor;
}

// Runs on each text change. A text within the limit becomes the new fallback together with its
// cursor; one beyond it is replaced by the previous fallback.
void AnnotationDelegate::checkLimit(QTextEdit* editor) const
{
    StringLengthInBytesValidator* validator = validatorOf(editor);
    QString text = editor->toPlainText();
    int pos = 0;
    if (validator->validate(text, pos) != QValidator::Invalid) {
        editor->setProperty("last_valid_str", text);
        remember(editor);
    } else {
        // Back to the last text within the limit, the cursor where it was.
        const QRect cursorRect = editor->cursorRect();
        CursorRecord* record = cursorRecordOf(editor);
        // With the record detached, the cursor signals raised below neither overwrite it nor hide
        // the tooltip that is about to be shown. It is attached again once the cursor is in place.
        editor->setProperty("cur", QVariant::fromValue<void*>(nullptr));
        {
            // Without this, setPlainText would emit textChanged and enter checkLimit again.
            const QSignalBlocker quiet(editor);
            editor->setPlainText(editor->property("last_valid_str").toString());
        }
        // Uses the cursor rectangle taken before the text was replaced, so the tooltip appears
        // under the place where the user was typing.
        m_view->showCommentLengthExceededTooltip(
            editor->viewport()->mapToGlobal(QPoint(cursorRect.center().x(), cursorRect.bottom())));
        if (record) {
            QTextCursor cursor = editor->textCursor();
            const int end = editor->toPlainText().size();
            // Setting the anchor first and then moving with KeepAnchor rebuilds the selection:
            // anchor 2 and position 5 select the three characters between. Both are capped at the
            // end of the restored text.
            cursor.setPosition(std::min(record->anchor, end));
            cursor.setPosition(std::min(record->position, end), QTextCursor::KeepAnchor);
            editor->setTextCursor(cursor);
        }
        editor->setProperty("cur", QVariant::fromValue<void*>(record));
    }
    // Sent on both paths and counted from the editor's present text, so a refused change reports
    // the size of the restored text.
    emit m_view->commentEdited(size_t(validator->bytesUsed(editor->toPlainText())),
                               size_t(editor->property("limit").toULongLong()));
    editor->document()->setTextWidth(editor->viewport()->width());
}

void AnnotationDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* text = qobject_cast<QTextEdit*>(editor)) {
        // Setting an equal text again would lose the cursor and selection and raise textChanged
        // for nothing.
        if (text->toPlainText() != index.data(Qt::EditRole).toString())
            text->setPlainText(index.data(Qt::EditRole).toString());
    }
}

void AnnotationDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                      const QModelIndex& index) const
{
    auto* text = qobject_cast<QTextEdit*>(editor);
    if (!text)
        return;
    model->setData(index, text->toPlainText(), Qt::EditRole);
    model->submit();
    // The new text may wrap to another number of lines, so the row's height has to be asked for
    // again.
    emit const_cast<AnnotationDelegate*>(this)->sizeHintChanged(index);
}

void AnnotationDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem&,
                                              const QModelIndex& index) const
{
    const QRect viewport = m_view->viewport()->rect();
    QRect rect = m_view->visualRect(index.sibling(index.row(), 0));
    rect.setLeft(std::max(rect.left(), viewport.left()));
    rect.setTop(std::max(rect.top(), viewport.top()));
    // Stretches the editor from the first cell to the viewport's edge: in a viewport 300 pixels
    // wide, right() is 299 and the editor ends at 298.
    rect.setRight(viewport.right() - 1);
    rect.setBottom(std::min(rect.bottom(), viewport.bottom() - 1));
    // Applied after the clipping, so a row cut off by the viewport's lower edge still gets an
    // editor of usable height, even if it reaches past that edge.
    rect.setHeight(std::max(rect.height(), int(40 * EditorApp::getScaleFactor(m_view))));
    editor->setGeometry(rect);
    if (auto* text = qobject_cast<QTextEdit*>(editor)) {
        text->setLineWrapMode(QTextEdit::FixedPixelWidth);
        // Read after setGeometry, because the wrap width depends on the editor's new size.
        text->setLineWrapColumnOrWidth(text->viewport()->width());
    }
}

bool AnnotationDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                     const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonDblClick && (index.flags() & Qt::ItemIsEditable))
        m_view->edit(index);
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool AnnotationDelegate::eventFilter(QObject* object, QEvent* event)
{
    auto* editor = qobject_cast<QTextEdit*>(object);
    if (editor && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && !(key->modifiers() & Qt::ShiftModifier)) {
            // The commit must come before the close, as the text is read from the editor. With
            // Shift held this branch is skipped and the key goes on to the editor.
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
            m_view->setFocus();
            m_view->doItemsLayout();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            // No commitData is sent, so the model keeps its text.
            emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
            m_view->setFocus();
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}
