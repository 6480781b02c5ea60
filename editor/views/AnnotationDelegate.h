#pragma once

#include <QFont>
#include <QStyledItemDelegate>

class PipelineView;
class QTextEdit;

// Paints the grid's comment rows word-wrapped across the row and edits them
// in a multi-line editor that refuses text beyond the bytes the document
// allows (UTF-8). Enter commits, Shift+Enter breaks the line, Escape drops.
class AnnotationDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit AnnotationDelegate(PipelineView* view);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    QFont scaledFont() const;
    void checkLimit(QTextEdit* editor) const;

    PipelineView* m_view;
    QFont m_font;
};
