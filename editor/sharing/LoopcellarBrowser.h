/*
 * Declares the widgets of the preset-sharing panel: a specialised list view and the panel around
 * it. The panel holds the model itself and exposes it with the item delegate and the child
 * widgets, while slots take in model state, downloads and user input. Search text and the chosen
 * sort order are turned into one set of query parameters, and finished downloads leave the panel
 * as a signal.
 */
#pragma once

#include "sharing/LoopcellarItemDelegate.h"
#include "sharing/LoopcellarModel.h"

#include <QListView>
#include <QSettings>
#include <QWidget>

#include <map>
#include <string>
#include <utility>

class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The result list: the busy and error rows never stay current or selected,
// and cards are repainted as the pointer crosses rows (they decide hover at
// paint time).
class LoopcellarListView : public QListView
{
    Q_OBJECT
public:
    explicit LoopcellarListView(QWidget* parent = nullptr);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    bool m_correctingCurrent = false;
    bool m_correctingSelection = false;
    // A plain QModelIndex is not adjusted when rows are inserted or removed, so it must not be
    // kept as a lasting reference to an item.
    QModelIndex m_hovered;
};

// The preset-sharing browser panel: a search line with a small query
// language, eight sort orders and the list of preset cards. With no sharing
// service configured in this build it says so and contacts nothing.
class LoopcellarBrowser : public QWidget
{
    Q_OBJECT
public:
    // The values run from 0, with the descending order of each measure directly before its
    // ascending one. OB_COUNT must stay last: with eight orders before it, its value is 8, and
    // valid orders are 0 to 7.
    enum OrderBy {
        OB_MODIFIED_DESC,
        OB_MODIFIED_ASC,
        OB_VIEW_COUNT_DESC,
        OB_VIEW_COUNT_ASC,
        OB_DOWNLOAD_COUNT_DESC,
        OB_DOWNLOAD_COUNT_ASC,
        OB_LIKE_COUNT_DESC,
        OB_LIKE_COUNT_ASC,
        OB_COUNT
    };
    // Makes the enumerator names readable through QMetaEnum, so renaming an enumerator also
    // changes the text by which it is known there.
    Q_ENUM(OrderBy)

    struct Ui
    {
        QVBoxLayout* verticalLayoutMain;
        QFrame* statusFrame;
        QVBoxLayout* verticalLayout;
        QLabel* statusLabel;
        QHBoxLayout* horizontalLayout;
        QLineEdit* txtSearch;
        QPushButton* btnSearch;
        QLabel* orderByLabel;
        QComboBox* orderBy;
        LoopcellarListView* lcview;
    };

    explicit LoopcellarBrowser(QWidget* parent = nullptr);
    ~LoopcellarBrowser() override;

    // A null path is stored as an empty string, because assigning a null pointer to a std::string
    // is undefined behaviour.
    void setCaBundlePath(const char* path) { m_caBundlePath = path ? path : ""; }
    void setCaBundlePath(const QString& path) { m_caBundlePath = path.toStdString(); }
    void loadPositionSettings(const QSettings& settings);
    void writePositionSettings(QSettings& settings) const;
    OrderBy getOrderBy() const;
    void applyParams(loopcellar::QueryParams& params) const;
    // Splits a combined order into the two values a query uses: the field to sort by and the
    // direction.
    static std::pair<loopcellar::QueryParams::OrderBy, loopcellar::QueryParams::Order>
    orderByToPS(OrderBy orderBy);
    // The query the search line's text stands for (sort order included).
    loopcellar::QueryParams paramsForSearch(const QString& text) const;
    static bool serviceConfigured();
    static QString notConfiguredText();

    LoopcellarModel& model() { return m_model; }
    LoopcellarItemDelegate* delegate() const { return m_delegate; }
    const Ui& ui() const { return m_ui; }

signals:
    void patchDownloaded(const loopcellar::PatchExtended& patch, const QImage& image,
                         const QPixmap& thumbnail, loopcellar::result_t code,
                         const loopcellar::File& file, const QByteArray& data);
    void pressed(const QModelIndex& index);
    void invalidateLayout();

public slots:
    void searchForTag(const loopcellar::TaxonomyInline& tag, LoopcellarItemDelegate::TagType type);
    void resetQuery();
    void onDpiChanged(double dpi);

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void onStateChanged(LoopcellarModel::State state);
    void onProgressIndicatorUpdated(char progress);
    void onSearchClicked();
    void onRetryClicked(const QString& link);
    void onRowsInserted(const QModelIndex& parent, int first, int last);
    void onOrderByIndexChanged(int index);
    void onOrderByChanged(LoopcellarBrowser::OrderBy orderBy);
    void onPatchActivated(const QModelIndex& index);
    void onPatchDownloaded(const QPersistentModelIndex& index, loopcellar::result_t code,
                           const loopcellar::PatchExtended& patchEx, const QByteArray& data);

private:
    void remember(const loopcellar::TaxonomyInline& entry);
    void startSearch(const loopcellar::QueryParams& params);
    void setControlsVisible(bool visible);
    void enableClearButton();

    Ui m_ui;
    LoopcellarItemDelegate* m_delegate = nullptr;
    std::map<int, loopcellar::TaxonomyInline> m_taxonomiesById;
    // Leads from a slug to an id, which is also the key type of m_taxonomiesById, so a slug
    // reaches its full entry in two steps.
    std::map<QString, int> m_idsBySlug;
    std::string m_caBundlePath;
    // Held by value and declared last, so it is destroyed first, before the other members and
    // before the QWidget base deletes any child widgets.
    LoopcellarModel m_model;
};

LoopcellarBrowser::OrderBy toOrderBy(const char* text);

// Lets the type travel in a QVariant. The macro has to stand outside any namespace and after the
// full definition of the type.
Q_DECLARE_METATYPE(loopcellar::File)
