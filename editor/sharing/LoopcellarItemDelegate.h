/*
 * Turns the rows of one item view into cards, keeping geometry apart from drawing: doPaint
 * receives a finished layout_rects_t and a Patch, so positions have to be settled before it runs.
 * Layouts sit in a mutable cache keyed by width and then by row, which lets the const ensureLayout
 * and getLayout hand out writable entries. Changes in the model come in through the invalidate
 * slots, and clicks go out as signals.
 */
#pragma once

#include "sharing/LoopcellarMetaTypes.h"

#include <QElapsedTimer>
#include <QFont>
#include <QModelIndex>
#include <QPoint>
#include <QRectF>
#include <QStyledItemDelegate>

#include <map>
#include <vector>

class QAbstractItemView;

// Draws each shared preset as a card (thumbnail, title, links, description,
// age and downloads) and the model's busy and error rows as centred text.
// Layouts are computed once per list width and row and cached.
class LoopcellarItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // These values share tag_rect_t::flags with the hover bit and must fit the two bits of
    // TF_TYPE_MASK, so 3 is the highest usable type. A hovered TT_TAG is 2 | 4 = 6, and 6 & 3
    // gives back 2.
    enum TagType { TT_CATEGORY = 0, TT_AUTHOR = 1, TT_TAG = 2, TT_PLAIN_TEXT = 3 };
    Q_ENUM(TagType)
    enum TagFlag { TF_TYPE_MASK = 3, TF_HOVER = 4 };

    struct tag_rect_t
    {
        QRectF rect;
        QString text;
        loopcellar::TaxonomyInline tag;
        int flags = TT_PLAIN_TEXT;
    };
    struct layout_rects_t
    {
        // Starts true so that an entry the cache map has just default-constructed is told apart
        // from one whose rectangles are filled in.
        bool dirty = true;
        QString description;
        QRectF imageRect;
        QRectF titleRect;
        std::vector<tag_rect_t> tags;
        QRectF tagsRect;
        QRectF descriptionRect;
        QRectF metaRect;
        double width = 0;
        double height = 0;
    };

    explicit LoopcellarItemDelegate(QAbstractItemView* view);

    static QString errorText(int code);
    static QString richErrorText(int code);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    layout_rects_t& ensureLayout(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const;
    layout_rects_t& getLayout(int width, int row) const;
    void cleanupOldLayouts(int width) const;
    // How many card layouts have been computed (for tests and benchmarks).
    int layoutsComputed() const { return m_layoutsComputed; }

signals:
    void tagClicked(const loopcellar::TaxonomyInline& tag, LoopcellarItemDelegate::TagType type);
    void pressed(const QModelIndex& index);

public slots:
    void invalidateLayout();
    // Takes the same arguments as QAbstractItemModel::dataChanged, so that signal can be connected
    // to it directly.
    void invalidateData(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                        const QVector<int>& roles = {});

private:
    struct cache_entry_t
    {
        QElapsedTimer idle;
        std::map<int, layout_rects_t> rows;
    };
    QAbstractItemView* view() const;
    double scale(const QStyleOptionViewItem& option) const;
    void doPaint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                 const layout_rects_t& layout, const loopcellar::Patch& patch) const;
    QString specialRowText(const QModelIndex& index) const;

    QFont m_titleFont;
    QFont m_textFont;
    mutable int m_lastWidth = -1;
    // Inserting into a std::map leaves references to its other elements valid, so a held layout
    // ends only when its own entry is erased.
    mutable std::map<int, cache_entry_t> m_layouts;
    QModelIndex m_hoveredTagIndex;
    QPoint m_pressPos;
    mutable int m_layoutsComputed = 0;
};

Q_DECLARE_METATYPE(LoopcellarItemDelegate::TagType)
