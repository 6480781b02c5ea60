/*
 * Shows the Loopcellar panel, where presets are searched, sorted and downloaded. Showing the
 * widget initialises the model, whose state signals then switch between a status message and the
 * search controls with the list. Search text, tag clicks and the sort box all become QueryParams
 * that go to the model. Rows that arrive teach the panel the ids behind category, tag and author
 * slugs, which later searches use. Activating a preset disables the panel until its download is
 * reported, and the outcome is passed on through patchDownloaded.
 */
#include "sharing/LoopcellarBrowser.h"

#include "foundation/EditorApp.h"
#include "foundation/UiHelpers.h"
#include "sharing/loopcellar/ServiceSettings.h"
#include "sharing/loopcellar/api_common.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>
#include <cstring>

using loopcellar::QueryParams;
using loopcellar::TaxonomyInline;
using Model = LoopcellarModel;

namespace {

// One sort choice: the label takes its arrow through %1, and setting is the text kept in the
// user's settings.
struct SortEntry
{
    const char* label;
    bool down;
    const char* setting;
};
// The position of an entry serves as combo box index and as OrderBy value at once, and
// orderByToPS() relies on descending and ascending alternating for each field. New entries must
// keep to that pattern. The labels are only marked for translation here; tr() is applied when the
// combo box is filled.
const SortEntry SORTS[LoopcellarBrowser::OB_COUNT] = {
    {QT_TRANSLATE_NOOP("LoopcellarBrowser", "Modified %1"), true, "modified_desc"},
    {QT_TRANSLATE_NOOP("LoopcellarBrowser", "Modified %1"), false, "modified_asc"},
    {QT_TRANSLATE_NOOP("LoopcellarBrowser", "Views %1"), true, "view_count_desc"},
    {QT_TRANSLATE_NOOP("LoopcellarBrowser", "Views %1"), false, "view_count_asc"},
    {QT_TRANSLATE_NOOP("LoopcellarBrowser", "Downloads %1"), true, "download_count_desc"},
    {QT_TRANSLATE_NOOP("LoopcellarBrowser", "Downloads %1"), false, "download_count_asc"},
    {QT_TRANSLATE_NOOP("LoopcellarBrowser", "Likes %1"), true, "like_count_desc"},
    {QT_TRANSLATE_NOOP("LoopcellarBrowser", "Likes %1"), false, "like_count_asc"},
};

// The list also holds rows that are not presets. Selection, activation and slug collection use
// this test to pass over them, and an invalid index counts as no preset.
bool isPresetRow(const QModelIndex& index)
{
    return index.isValid() && index.data(Model::ROLE_TYPE).toInt() == Model::TYPE_ITEM;
}

} // namespace

// Null and unknown text fall back to newest first. No setting is the beginning of another, so the
// order of the comparisons doesn't matter: "like_count_asc" can only match entry 7.
LoopcellarBrowser::OrderBy toOrderBy(const char* text)
{
    if (!text)
        return LoopcellarBrowser::OB_MODIFIED_DESC;
    // Each value compared over its own length: anything may follow it.
    for (int i = 0; i < LoopcellarBrowser::OB_COUNT; ++i)
        if (std::strncmp(text, SORTS[i].setting, std::strlen(SORTS[i].setting)) == 0)
            return LoopcellarBrowser::OrderBy(i);
    return LoopcellarBrowser::OB_MODIFIED_DESC;
}

// ---- list view

LoopcellarListView::LoopcellarListView(QWidget* parent) : QListView(parent) {}

void LoopcellarListView::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    const QModelIndex under = indexAt(event->pos());
    // Repaints only when the pointer reaches another row. Calling update() before storing the new
    // index is fine, as it merely schedules the painting.
    if (under != m_hovered) {
        viewport()->update();
        m_hovered = under;
    }
}

void LoopcellarListView::enterEvent(QEvent* event)
{
    QListView::enterEvent(event);
    // Without tracking, Qt reports mouse moves only while a button is held, and the hovered row
    // would not follow the pointer.
    setMouseTracking(true);
}

void LoopcellarListView::leaveEvent(QEvent* event)
{
    QListView::leaveEvent(event);
    setMouseTracking(false);
    m_hovered = QModelIndex();
    viewport()->update();
}

// Keeps the selection on preset rows. When another kind of row gets selected, the selection is
// cleared and the current preset, if there is one, is selected again.
void LoopcellarListView::selectionChanged(const QItemSelection& selected,
                                          const QItemSelection& deselected)
{
    if (!m_correctingSelection && !selected.indexes().isEmpty()
        && !isPresetRow(selected.indexes().first())) {
        // The two corrections below call this method again. The flag sends those nested calls to
        // the base class, which is also why the outer call can return without passing on its own
        // change.
        m_correctingSelection = true;
        selectionModel()->clearSelection();
        if (isPresetRow(currentIndex()))
            selectionModel()->select(currentIndex(), QItemSelectionModel::Select);
        m_correctingSelection = false;
        return;
    }
    QListView::selectionChanged(selected, deselected);
}

// Sends the current index back to where it was when it would land on a row that is no preset. The
// flag works as in selectionChanged().
void LoopcellarListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    if (!m_correctingCurrent && current.isValid() && !isPresetRow(current)) {
        m_correctingCurrent = true;
        // NoUpdate moves the current index alone and leaves the selection untouched.
        selectionModel()->setCurrentIndex(previous, QItemSelectionModel::NoUpdate);
        // The refused row can't become current, so the view is scrolled to the end explicitly to
        // keep the bottom of the list in reach.
        scrollToBottom();
        m_correctingCurrent = false;
        return;
    }
    QListView::currentChanged(current, previous);
}

// ---- panel

LoopcellarBrowser::LoopcellarBrowser(QWidget* parent) : QWidget(parent), m_model(this)
{
    setWindowTitle(tr("Loopcellar"));
    m_ui.verticalLayoutMain = new QVBoxLayout(this);
    m_ui.verticalLayoutMain->setObjectName(QStringLiteral("verticalLayoutMain"));
    m_ui.verticalLayoutMain->setSpacing(8);
    m_ui.verticalLayoutMain->setContentsMargins(0, 0, 0, 0);

    // This frame takes the place of the controls and the list while there is nothing to browse;
    // setControlsVisible() shows one or the other.
    m_ui.statusFrame = new QFrame(this);
    m_ui.statusFrame->setObjectName(QStringLiteral("statusFrame"));
    m_ui.statusFrame->setFrameShape(QFrame::StyledPanel);
    m_ui.statusFrame->setFrameShadow(QFrame::Sunken);
    m_ui.statusFrame->setAutoFillBackground(true);
    m_ui.statusFrame->setBackgroundRole(QPalette::Base);
    m_ui.verticalLayout = new QVBoxLayout(m_ui.statusFrame);
    m_ui.verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_ui.verticalLayout->setSpacing(0);
    m_ui.verticalLayout->setContentsMargins(0, 0, 0, 0);
    m_ui.statusLabel = new QLabel(tr("Loading Loopcellar... -"), m_ui.statusFrame);
    m_ui.statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_ui.statusLabel->setAlignment(Qt::AlignCenter);
    m_ui.statusLabel->setWordWrap(true);
    m_ui.statusLabel->setForegroundRole(QPalette::Text);
    m_ui.verticalLayout->addWidget(m_ui.statusLabel);
    m_ui.verticalLayoutMain->addWidget(m_ui.statusFrame);

    m_ui.horizontalLayout = new QHBoxLayout();
    m_ui.horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    m_ui.txtSearch = new QLineEdit(this);
    m_ui.txtSearch->setObjectName(QStringLiteral("txtSearch"));
    m_ui.txtSearch->setPlaceholderText(tr("Search presets..."));
    m_ui.txtSearch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_ui.btnSearch = new QPushButton(tr("Search"), this);
    m_ui.btnSearch->setObjectName(QStringLiteral("btnSearch"));
    m_ui.orderByLabel = new QLabel(tr("Sort:"), this);
    m_ui.orderByLabel->setObjectName(QStringLiteral("orderByLabel"));
    m_ui.orderBy = new QComboBox(this);
    m_ui.orderBy->setObjectName(QStringLiteral("orderBy"));
    // Filled before its signal is connected: adding the first item changes the current index from
    // -1 to 0, which would otherwise start a search during construction.
    for (const SortEntry& entry : SORTS)
        m_ui.orderBy->addItem(tr(entry.label).arg(entry.down ? ARROW_DOWN : ARROW_UP));
    m_ui.orderBy->setFixedHeight(m_ui.btnSearch->sizeHint().height());
    m_ui.orderByLabel->setBuddy(m_ui.orderBy);
    m_ui.horizontalLayout->addWidget(m_ui.txtSearch);
    m_ui.horizontalLayout->addWidget(m_ui.btnSearch);
    m_ui.horizontalLayout->addWidget(m_ui.orderByLabel);
    m_ui.horizontalLayout->addWidget(m_ui.orderBy);
    m_ui.verticalLayoutMain->addLayout(m_ui.horizontalLayout);

    m_ui.lcview = new LoopcellarListView(this);
    m_ui.lcview->setObjectName(QStringLiteral("lcview"));
    m_ui.lcview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_ui.lcview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_ui.lcview->setAutoScroll(true);
    m_ui.lcview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ui.lcview->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_ui.lcview->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_ui.lcview->setSelectionRectVisible(true);
    m_ui.verticalLayoutMain->addWidget(m_ui.lcview);
    setTabOrder(m_ui.txtSearch, m_ui.btnSearch);
    setTabOrder(m_ui.btnSearch, m_ui.orderBy);
    setTabOrder(m_ui.orderBy, m_ui.lcview);

    m_delegate = new LoopcellarItemDelegate(m_ui.lcview);
    connect(m_ui.orderBy, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &LoopcellarBrowser::onOrderByIndexChanged);
    // The status text may contain a link; onRetryClicked() reacts to the one named "retry".
    connect(m_ui.statusLabel, &QLabel::linkActivated, this, &LoopcellarBrowser::onRetryClicked);
    connect(m_ui.txtSearch, &QLineEdit::returnPressed, this, &LoopcellarBrowser::onSearchClicked);
    connect(m_ui.btnSearch, &QPushButton::clicked, this, &LoopcellarBrowser::onSearchClicked);
    connect(&m_model, &Model::stateChanged, this, &LoopcellarBrowser::onStateChanged);
    connect(&m_model, &Model::progressIndicatorUpdated, this,
            &LoopcellarBrowser::onProgressIndicatorUpdated);
    connect(&m_model, &Model::rowsInserted, this, &LoopcellarBrowser::onRowsInserted);
    connect(&m_model, &Model::fileDownloaded, this, &LoopcellarBrowser::onPatchDownloaded);
    // Connected before setModel() below. Qt calls directly connected slots in the order of
    // connection, so the delegate learns of a change before the view reacts to it.
    connect(&m_model, &Model::dataChanged, m_delegate, &LoopcellarItemDelegate::invalidateData);
    connect(&m_model, &Model::layoutChanged, m_delegate, &LoopcellarItemDelegate::invalidateLayout);
    connect(&m_model, &Model::modelReset, m_delegate, &LoopcellarItemDelegate::invalidateLayout);
    // Queued: the new search starts after the delegate's event handling.
    connect(m_delegate, &LoopcellarItemDelegate::tagClicked, this, &LoopcellarBrowser::searchForTag,
            Qt::QueuedConnection);
    connect(this, &LoopcellarBrowser::invalidateLayout, m_delegate,
            &LoopcellarItemDelegate::invalidateLayout);
    m_ui.lcview->setModel(&m_model);
    m_ui.lcview->setItemDelegate(m_delegate);
    connect(m_ui.lcview, &QListView::activated, this, &LoopcellarBrowser::onPatchActivated);
    connect(m_ui.lcview, &QListView::pressed, this, &LoopcellarBrowser::pressed);

    // Gives the model the sort order shown in the box, so its default query agrees with the panel
    // from the start.
    QueryParams defaults;
    applyParams(defaults);
    m_model.setDefaultParams(defaults);
    // Called by hand because no signal has announced the state the model starts in.
    onStateChanged(m_model.getState());
}

// The model is a member and is destroyed right after this body, while the view, a child widget,
// lives until the QWidget destructor. Both model and delegate are therefore detached first, and
// the delegate only deleted once the view has let go of it.
LoopcellarBrowser::~LoopcellarBrowser()
{
    m_ui.lcview->setItemDelegate(nullptr);
    delete m_delegate;
    m_ui.lcview->setModel(nullptr);
}

// An empty host name is what marks a build without the service.
bool LoopcellarBrowser::serviceConfigured() { return !loopcellar::loopcellarHost().empty(); }

QString LoopcellarBrowser::notConfiguredText()
{
    return tr("The Loopcellar sharing service is not configured in this build.");
}

// Initialisation waits until the panel is first shown, and is requested again on later shows.
// Without a configured host only the explanation appears, except in UI test mode, which goes on to
// init() regardless.
void LoopcellarBrowser::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!serviceConfigured() && !m_model.isUiTestMode()) {
        m_ui.statusLabel->setText(notConfiguredText());
        return;
    }
    m_model.init(m_caBundlePath.c_str());
}

void LoopcellarBrowser::loadPositionSettings(const QSettings& settings)
{
    const QString value =
        settings.value(QStringLiteral("loopcellar/order_by"), QStringLiteral("modified_desc"))
            .toString();
    // If this changes the index, the combo box signal also updates the model's default query and
    // starts a search through onOrderByChanged(). If the index stays the same, nothing is started.
    m_ui.orderBy->setCurrentIndex(toOrderBy(value.toUtf8().constData()));
}

// Stores the setting text, not the index. The group and key together form the
// "loopcellar/order_by" that loadPositionSettings() reads.
void LoopcellarBrowser::writePositionSettings(QSettings& settings) const
{
    settings.beginGroup(QStringLiteral("loopcellar"));
    settings.setValue(QStringLiteral("order_by"), QString::fromLatin1(SORTS[getOrderBy()].setting));
    settings.endGroup();
}

// A combo box without a selection reports -1, which is treated as newest first.
LoopcellarBrowser::OrderBy LoopcellarBrowser::getOrderBy() const
{
    const int i = m_ui.orderBy->currentIndex();
    return i >= 0 && i < OB_COUNT ? OrderBy(i) : OB_MODIFIED_DESC;
}

// Splits the position into field and direction. For 5, 5 / 2 gives field 2, the download count,
// and the odd remainder means ascending, which agrees with entry 5 of SORTS.
std::pair<QueryParams::OrderBy, QueryParams::Order> LoopcellarBrowser::orderByToPS(OrderBy orderBy)
{
    static const QueryParams::OrderBy fields[] = {
        QueryParams::ORDERBY_MODIFIED, QueryParams::ORDERBY_VIEW_COUNT,
        QueryParams::ORDERBY_DOWNLOAD_COUNT, QueryParams::ORDERBY_LIKE_COUNT};
    const int i = std::clamp(int(orderBy), 0, OB_COUNT - 1);
    return {fields[i / 2], i % 2 == 0 ? QueryParams::DESC : QueryParams::ASC};
}

// Sets the sort order alone, so filters already present in params survive.
void LoopcellarBrowser::applyParams(QueryParams& params) const
{
    const auto [field, order] = orderByToPS(getOrderBy());
    params.setOrderBy(field).setOrder(order);
}

// Splits the text at spaces and sorts the words into filters and free text. With "category:drums
// funky", a known slug "drums" becomes an id filter and "funky" the search string; if "drums" is
// unknown, the search string is "drums funky".
QueryParams LoopcellarBrowser::paramsForSearch(const QString& text) const
{
    QueryParams params;
    QueryParams::Ids categories, authors;
    QStringList words;
    bool hasBefore = false, hasAfter = false;
    int64_t before = 0, after = 0;
    // Slugs are known only from rows received so far. An unknown one is searched for as an
    // ordinary word, without its prefix, so the input still has an effect.
    const auto lookup = [&](const QString& slug, QueryParams::Ids& ids) {
        const auto found = m_idsBySlug.find(slug);
        if (found != m_idsBySlug.end())
            ids.push_back(found->second);
        else
            words << slug;
    };
    // A negative result from the parser means that the text was no usable time.
    const auto readTime = [](const QString& value, int64_t& target) {
        const QByteArray utf8 = value.toUtf8();
        return loopcellar::ISO8601ToTimestamp(target, utf8.constData(), std::size_t(utf8.size()))
               >= 0;
    };
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The number given to mid() is the length of the prefix including its colon, 9 for
        // "category:", and must change along with it.
        if (word.startsWith(QLatin1String("category:")))
            lookup(word.mid(9), categories);
        else if (word.startsWith(QLatin1String("author:")))
            lookup(word.mid(7), authors);
        else if (word.startsWith(QLatin1String("before:")))
            hasBefore = readTime(word.mid(7), before) || hasBefore;
        else if (word.startsWith(QLatin1String("after:")))
            hasAfter = readTime(word.mid(6), after) || hasAfter;
        else
            words << word;
    }
    // Filters are set only when the text supplied something for them, leaving the others at the
    // defaults of QueryParams.
    if (!categories.empty())
        params.setIncludeCategoryIds(categories);
    if (!authors.empty())
        params.setIncludeAuthorIds(authors);
    if (hasBefore)
        params.setBefore(before);
    if (hasAfter)
        params.setAfter(after);
    if (!words.isEmpty())
        params.setSearchString(words.join(QLatin1Char(' ')).toUtf8().constData());
    applyParams(params);
    return params;
}

// The selection and scroll position belong to the previous results, so both are reset for the new
// query.
void LoopcellarBrowser::startSearch(const QueryParams& params)
{
    m_model.startQuery(params);
    m_ui.lcview->clearSelection();
    m_ui.lcview->scrollToTop();
}

void LoopcellarBrowser::onSearchClicked() { startSearch(paramsForSearch(m_ui.txtSearch->text())); }

// Filters by the id of the clicked tag directly, so the query doesn't depend on its slug being
// known. Only afterwards is the search field rewritten to show what was asked for.
void LoopcellarBrowser::searchForTag(const TaxonomyInline& tag,
                                     LoopcellarItemDelegate::TagType type)
{
    QueryParams params;
    QString prefix;
    switch (type) {
    case LoopcellarItemDelegate::TT_CATEGORY:
        params.setIncludeCategoryIds({tag.id});
        prefix = QStringLiteral("category:");
        break;
    case LoopcellarItemDelegate::TT_TAG:
        params.setIncludeTagIds({tag.id});
        prefix = QStringLiteral("tag:");
        break;
    case LoopcellarItemDelegate::TT_AUTHOR:
        params.setIncludeAuthorIds({tag.id});
        prefix = QStringLiteral("author:");
        break;
    // Plain text sets no filter, so the query runs with the sort order alone, and the empty prefix
    // leaves the search field blank.
    case LoopcellarItemDelegate::TT_PLAIN_TEXT: break;
    }
    applyParams(params);
    m_model.startQuery(params);
    QString line;
    const auto known = m_taxonomiesById.find(tag.id);
    if (!prefix.isEmpty() && known != m_taxonomiesById.end())
        line = prefix + QString::fromStdString(known->second.slug);
    // setText() doesn't emit returnPressed, so this starts no second search.
    m_ui.txtSearch->setText(line);
    m_ui.lcview->clearSelection();
    m_ui.lcview->scrollToTop();
}

// Starts an unfiltered search without reading the search field, so it doesn't matter whether the
// clear action has emptied the field yet.
void LoopcellarBrowser::resetQuery()
{
    QueryParams params;
    applyParams(params);
    startSearch(params);
}

void LoopcellarBrowser::onOrderByIndexChanged(int index)
{
    // Qt reports -1 when a combo box loses its selection; that must not be turned into an OrderBy.
    if (index >= 0 && index < OB_COUNT)
        onOrderByChanged(OrderBy(index));
}

// The argument isn't needed, because applyParams() reads the new order from the combo box. The
// model's defaults are updated first, then the current search text is run again in that order.
void LoopcellarBrowser::onOrderByChanged(OrderBy)
{
    QueryParams defaults;
    applyParams(defaults);
    m_model.setDefaultParams(defaults);
    onSearchClicked();
}

// Fills both directions: searchForTag() goes from id to slug, paramsForSearch() from slug to id. A
// later entry with the same key replaces the earlier one.
void LoopcellarBrowser::remember(const TaxonomyInline& entry)
{
    m_taxonomiesById[entry.id] = entry;
    m_idsBySlug[QString::fromStdString(entry.slug)] = entry.id;
}

void LoopcellarBrowser::onRowsInserted(const QModelIndex&, int first, int last)
{
    // Qt passes an inclusive range, so last is a new row as well.
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_model.index(row, 0);
        if (!isPresetRow(index))
            continue;
        const auto patch = index.data(Model::ROLE_PATCH).value<loopcellar::Patch>();
        for (const TaxonomyInline& c : patch.categories)
            remember(c);
        for (const TaxonomyInline& t : patch.tags)
            remember(t);
        // The author is repacked as a taxonomy entry of id, slug and name, so authors go through
        // the same maps as categories and tags.
        remember({patch.author.id, patch.author.slug, patch.author.name});
    }
}

// The status frame is the exact opposite of the other controls, so the panel shows either a
// message or the list, never both.
void LoopcellarBrowser::setControlsVisible(bool visible)
{
    for (QWidget* w :
         {static_cast<QWidget*>(m_ui.txtSearch), static_cast<QWidget*>(m_ui.btnSearch),
          static_cast<QWidget*>(m_ui.orderBy), static_cast<QWidget*>(m_ui.orderByLabel),
          static_cast<QWidget*>(m_ui.lcview)})
        w->setVisible(visible);
    m_ui.statusFrame->setVisible(!visible);
    if (visible)
        enableClearButton();
}

void LoopcellarBrowser::enableClearButton()
{
    // Made when the field first shows: the style's clear icon is looked up in
    // the desktop's icon themes, a search that a start while the browser
    // still loads need not wait for.
    if (m_ui.txtSearch->isClearButtonEnabled())
        return;
    m_ui.txtSearch->setClearButtonEnabled(true);
    // Finds the action by the object name that Qt gives it internally. If the name isn't found,
    // the button still clears the text but doesn't restart the query. The early return above
    // ensures that the connection is made only once.
    if (auto* clear =
            m_ui.txtSearch->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
        connect(clear, &QAction::triggered, this, &LoopcellarBrowser::resetQuery);
}

// Decides what the panel shows. A failed start shows the error in place of the list, while an
// error during a query keeps the list and controls in view.
void LoopcellarBrowser::onStateChanged(Model::State state)
{
    switch (state) {
    case Model::STATE_INITIALIZING_ERROR:
        m_ui.statusLabel->setText(LoopcellarItemDelegate::richErrorText(m_model.getLastError()));
        setControlsVisible(false);
        break;
    case Model::STATE_QUERYING_MORE:
    case Model::STATE_QUERYING_ERROR:
    case Model::STATE_IDLING: setControlsVisible(true); break;
    // The remaining states show the status frame. Its text is replaced only if the service isn't
    // configured; otherwise the progress updates keep it current.
    default:
        if (!serviceConfigured() && !m_model.isUiTestMode())
            m_ui.statusLabel->setText(notConfiguredText());
        setControlsVisible(false);
        break;
    }
}

void LoopcellarBrowser::onProgressIndicatorUpdated(char progress)
{
    const Model::State state = m_model.getState();
    // The state is checked so that a late progress tick can't overwrite an error message in the
    // label.
    if (state == Model::STATE_QUERYING || state == Model::STATE_INITIALIZING)
        m_ui.statusLabel->setText(tr("Loading Loopcellar %1").arg(QChar(progress)));
}

void LoopcellarBrowser::onRetryClicked(const QString& link)
{
    if (link == QLatin1String("retry"))
        m_model.init(m_caBundlePath.c_str());
}

void LoopcellarBrowser::onPatchActivated(const QModelIndex& index)
{
    if (!isPresetRow(index))
        return;
    // Blocks the whole panel so that no second preset can be activated during the download;
    // onPatchDownloaded() lifts this again.
    setEnabled(false);
    // A persistent index follows its row when the model changes and turns invalid if the row is
    // removed, which the download handler checks.
    m_model.downloadPatch(QPersistentModelIndex(index));
}

void LoopcellarBrowser::onPatchDownloaded(const QPersistentModelIndex& index,
                                          loopcellar::result_t code,
                                          const loopcellar::PatchExtended& patchEx,
                                          const QByteArray& data)
{
    // Must come before the index check: if the row vanished during the download, the early return
    // would otherwise leave the panel disabled.
    setEnabled(true);
    if (!index.isValid())
        return;
    const QImage image = index.data(Model::ROLE_IMAGE).value<QImage>();
    const QPixmap thumbnail = index.data(Model::ROLE_THUMBNAIL).value<QPixmap>();
    // Takes the first file of the preset. After a failure, or for a preset without files, an empty
    // File is sent instead, and the signal goes out all the same, so receivers need to look at
    // code.
    const loopcellar::File file =
        code >= 0 && !patchEx.files.empty() ? patchEx.files.front() : loopcellar::File();
    emit patchDownloaded(patchEx, image, thumbnail, code, file, data);
}

// Ignores the passed value and asks EditorApp for the scale of this widget. At a scale of 1.5 the
// minimum height becomes 270.
void LoopcellarBrowser::onDpiChanged(double dpi)
{
    Q_UNUSED(dpi);
    const double s = EditorApp::getScaleFactor(this);
    setMinimumHeight(int(180 * s));
    m_delegate->invalidateLayout();
    m_ui.verticalLayoutMain->setSpacing(4);
    // The margin is 6 pixels at 96 dpi and grows in proportion, so 144 dpi gives 9.
    m_ui.txtSearch->setTextMargins(int(std::lround(6 * EditorApp::getDpi(this) / 96)), 0, 0, 0);
    m_ui.lcview->viewport()->update();
}
