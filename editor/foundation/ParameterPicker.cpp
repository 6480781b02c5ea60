/*
 * Lets the user search the parameter catalog and pick one binding, which is left in
 * selectedBinding when the dialog is accepted. Search text and the DeviceFilter's device id both
 * feed ParameterPicker::filter, which has the model narrow its rows. BindingDelegate draws each
 * row with one chip per protocol and reports a clicked chip to choose; pressing Enter in the list
 * reaches choose through a menu. While the model is loading, the list and device filter are
 * disabled, and the loaded signal rebuilds the device filter and filters again.
 */
#include "foundation/ParameterPicker.h"

#include "foundation/EditorApp.h"
#include "foundation/catalog/ParameterPickerModel.h"
#include "foundation/UiHelpers.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

// The id is -1 for all devices, 0 for the registered parameters and otherwise a product id. The
// whole picker relies on these two special values.
const int DEVICE_ID_ROLE = Qt::UserRole;
const int DEVICE_SEARCH_ROLE = Qt::UserRole + 1;

QString pickerTr(const char* text) { return QCoreApplication::translate("ParameterPicker", text); }

// The width of a protocol chip's label area.
int chipWidth(const QFontMetrics& metrics)
{
    // All chips share the width of the longest protocol name, with a floor of 40 pixels, so they
    // line up from row to row.
    return std::max(40, metrics.horizontalAdvance(QStringLiteral("NRPN")));
}

} // namespace

// ---- DeviceSearchProxy -----------------------------------------------------

void DeviceSearchProxy::setWords(const QStringList& words)
{
    // The proxy keeps its old result until the filter is invalidated, so the words must be stored
    // first.
    m_words = words;
    invalidateFilter();
}

// The "All devices" row passes whatever the words are, so a search can be left again from the
// list. Other rows must contain every word as a substring, and an empty word list accepts them
// all. Comparison is case-sensitive because the text and the words are normalised before they get
// here.
bool DeviceSearchProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (index.data(DEVICE_ID_ROLE).toInt() == -1)
        return true;
    const QString text = index.data(DEVICE_SEARCH_ROLE).toString();
    return std::all_of(m_words.cbegin(), m_words.cend(),
                       [&](const QString& word) { return text.contains(word, Qt::CaseSensitive); });
}

// ---- DeviceFilter ----------------------------------------------------------

DeviceFilter::DeviceFilter(const QVector<ParameterPickerDevice>& devices, int deviceId,
                           QWidget* parent)
    : QPushButton(parent), m_devices(new QStandardItemModel(this))
{
    setObjectName(QStringLiteral("deviceFilter"));
    setAccessibleName(pickerTr("Device"));
    // In a dialog, an auto-default button would be clicked by Enter in the search field and open
    // the popup.
    setAutoDefault(false);
    // The label's length is ignored for the width, so a long device name does not stretch the
    // dialog.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    auto addRow = [this](const QString& label, int id, const QVariant& search) {
        auto* item = new QStandardItem(label);
        item->setData(id, DEVICE_ID_ROLE);
        item->setData(search, DEVICE_SEARCH_ROLE);
        item->setEditable(false);
        m_devices->appendRow(item);
    };
    // This row has to stay first: searchChanged skips row 0 when looking for a match, and the loop
    // at the end of the constructor starts at row 1.
    addRow(pickerTr("All devices"), -1, QVariant());
    const QString rpn = pickerTr("Registered Parameters (RPN)");
    addRow(rpn, 0, normalizePickerText(rpn));
    for (const ParameterPickerDevice& device : devices)
        addRow(device.label, device.productId, device.searchText);

    // As a child of the button, the popup is destroyed with it when the picker swaps in a new
    // filter.
    m_popup = new QFrame(this, Qt::Popup);
    m_popup->setObjectName(QStringLiteral("devicePopup"));
    m_popup->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(m_popup);
    m_search = new QLineEdit(m_popup);
    m_search->setObjectName(QStringLiteral("deviceSearch"));
    m_search->setPlaceholderText(pickerTr("Search devices..."));
    m_search->setClearButtonEnabled(true);
    // The filter lets eventFilter take Escape and Down before the line edit does.
    m_search->installEventFilter(this);
    layout->addWidget(m_search);
    m_list = new QListView(m_popup);
    m_list->setObjectName(QStringLiteral("deviceResults"));
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_proxy = new DeviceSearchProxy(this);
    m_proxy->setSourceModel(m_devices);
    m_list->setModel(m_proxy);
    layout->addWidget(m_list);

    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString& t) { searchChanged(t); });
    connect(m_search, &QLineEdit::returnPressed, this,
            [this]() { chooseIndex(m_list->currentIndex()); });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& i) { chooseIndex(i); });
    // activated covers choosing a row from the keyboard, which clicked does not report.
    connect(m_list, &QListView::activated, this, [this](const QModelIndex& i) { chooseIndex(i); });
    connect(this, &QPushButton::clicked, this, [this]() { openPopup(); });

    // "All devices" is set first and stays when the wanted id is not in the list, for instance
    // before the catalog has loaded.
    setDevice(-1, pickerTr("All devices"));
    for (int row = 1; row < m_devices->rowCount(); ++row) {
        const QStandardItem* item = m_devices->item(row);
        if (item->data(DEVICE_ID_ROLE).toInt() == deviceId) {
            setDevice(deviceId, item->text());
            break;
        }
    }
}

// The id is kept as a dynamic property written by setDevice, so label and id change together.
int DeviceFilter::deviceId() const { return property("deviceId").toInt(); }

// Changes only what is shown and stored. It does not call deviceChanged; a caller that wants the
// results filtered must do that itself.
void DeviceFilter::setDevice(int id, const QString& label)
{
    setProperty("deviceId", id);
    setText(label + QLatin1Char(' ') + ARROW_DOWN);
    setToolTip(label);
}

void DeviceFilter::openPopup()
{
    // Clearing the field empties the proxy's words through textChanged, so the loop below can find
    // the current device among all rows.
    m_search->clear();
    // The popup is at least 360 pixels wide even under a narrower button.
    m_popup->resize(std::max(width(), 360), 320);
    m_popup->move(mapToGlobal(rect().bottomLeft()));
    for (int row = 0; row < m_proxy->rowCount(); ++row) {
        const QModelIndex index = m_proxy->index(row, 0);
        if (index.data(DEVICE_ID_ROLE).toInt() == deviceId()) {
            m_list->setCurrentIndex(index);
            m_list->scrollTo(index);
            break;
        }
    }
    m_popup->show();
    m_search->setFocus();
}

void DeviceFilter::searchChanged(const QString& text)
{
    m_proxy->setWords(pickerSearchWords(text));
    const int visible = m_proxy->rowCount();
    // Row 0 is "All devices" under any search, so with two or more rows the first real match is
    // row 1. A search that matches three devices shows four rows and selects the second; one that
    // matches none selects "All devices". Enter then takes that row.
    if (visible > 0)
        m_list->setCurrentIndex(m_proxy->index(visible >= 2 ? 1 : 0, 0));
}

void DeviceFilter::chooseIndex(const QModelIndex& index)
{
    // Enter in the search field passes the list's current index, which may be invalid; the popup
    // then stays open.
    if (!index.isValid())
        return;
    setDevice(index.data(DEVICE_ID_ROLE).toInt(), index.data(Qt::DisplayRole).toString());
    m_popup->hide();
    setFocus();
    if (deviceChanged)
        deviceChanged();
}

bool DeviceFilter::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true keeps the key from the line edit: Escape closes the popup without a choice,
    // and Down moves on to the list.
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            m_popup->hide();
            setFocus();
            return true;
        }
        if (key == Qt::Key_Down) {
            m_list->setFocus();
            return true;
        }
    }
    return QPushButton::eventFilter(watched, event);
}

// ---- BindingDelegate -------------------------------------------------------

BindingDelegate::BindingDelegate(Choose choose, QObject* parent)
    : QStyledItemDelegate(parent), m_choose(std::move(choose))
{}

// An index from another model or an outdated row yields no protocols, so editorEvent finds no chip
// there.
QStringList BindingDelegate::protocolsOf(const QModelIndex& index) const
{
    const auto* model = qobject_cast<const ParameterPickerModel*>(index.model());
    if (!model || index.row() < 0 || index.row() >= model->rowCount())
        return {};
    return ParameterPickerModel::protocols(model->item(index.row()));
}

// Chips are laid out leftwards from the row's right edge, each taking w + 26 pixels. With w 40, a
// right edge of 699 and two chips, x is 567 and 633, so the chips span 559 to 618 and 625 to 684.
// Both paint and editorEvent use this rectangle, so the drawn chip and its click area agree.
QRect BindingDelegate::chipRect(const QRect& row, const QFontMetrics& metrics, int n, int i)
{
    const int w = chipWidth(metrics);
    const int h = std::max(18, metrics.height());
    const int x = row.right() + (i - n) * (w + 26);
    const int c = (row.top() + row.bottom()) / 2 - (h + 10) / 2;
    return QRect(QPoint(x - 8, c), QPoint(x + w + 11, c + h + 9));
}

QSize BindingDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // Three text lines plus 24 pixels for the margins. The row itself is not consulted, which the
    // list's uniform item sizes depend on.
    return QSize(360, 3 * option.fontMetrics.height() + 24);
}

void BindingDelegate::paint(QPainter* painter, const QStyleOptionViewItem& baseOption,
                            const QModelIndex& index) const
{
    const auto* model = qobject_cast<const ParameterPickerModel*>(index.model());
    if (!model || index.row() >= model->rowCount())
        return;
    const ParameterPickerItem& item = model->item(index.row());
    QStyleOptionViewItem option = baseOption;
    initStyleOption(&option, index);
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    QPoint cursor(-1, -1);
    if (view)
        cursor = view->viewport()->mapFromGlobal(QCursor::pos());
    // Hover is worked out again from the real cursor position, the same point that is tested
    // against each chip below. Without a view the point stays at (-1, -1).
    option.state &= ~QStyle::State_MouseOver;
    if (option.rect.contains(cursor))
        option.state |= QStyle::State_MouseOver;
    const ListItemColors colors = listItemColors(option);
    const QRect r = option.rect;
    painter->save();
    painter->fillRect(r, colors.background);

    const QStringList protocols = ParameterPickerModel::protocols(item);
    const int n = protocols.size();
    const QFontMetrics& fm = option.fontMetrics;
    const int w = chipWidth(fm);
    const int line = fm.height();
    // The text stops 12 pixels before the first chip and leaves the bottom line free for the
    // addresses.
    const QRect text(QPoint(r.left() + 10, r.top() + 5),
                     QPoint(r.right() - 20 - n * (w + 26), r.bottom() - line - 9));

    QFont bold = option.font;
    bold.setWeight(QFont::Bold);
    painter->setFont(bold);
    painter->setPen(colors.text);
    painter->drawText(
        text, Qt::AlignLeft | Qt::AlignTop,
        QFontMetrics(bold).elidedText(item.parameterName, Qt::ElideRight, text.width()));

    painter->setFont(option.font);
    painter->setPen(colors.secondaryText);
    const QString second =
        item.standard ? pickerTr("Standard RPN")
                      : QStringList{item.manufacturerName, item.productName, item.section}.join(
                          QLatin1String(" / "));
    painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom,
                      fm.elidedText(second, Qt::ElideRight, text.width()));

    QFont small = option.font;
    // A font sized in pixels has no positive point size, so its pixel size is scaled instead and
    // kept at 8 or more.
    if (small.pointSizeF() > 0)
        small.setPointSizeF(small.pointSizeF() * 0.85);
    else
        small.setPixelSize(std::max(8, qRound(small.pixelSize() * 0.85)));
    painter->setFont(small);
    const QRect addresses(QPoint(r.left() + 10, r.bottom() - line - 4),
                          QPoint(r.right() - 10, r.bottom() - 5));
    painter->drawText(
        addresses, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(small).elidedText(item.addresses, Qt::ElideRight, addresses.width()));
    // The painter is restored before the chips are drawn, so the style does not inherit the small
    // font and secondary colour.
    painter->restore();

    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    for (int i = 0; i < n; ++i) {
        QStyleOptionButton button;
        button.rect = chipRect(r, fm, n, i);
        button.text = protocols.at(i);
        button.palette = option.palette;
        button.state = QStyle::State_Enabled;
        // A chip looks pressed only while it is the one remembered by editorEvent.
        button.state |= (m_pressed.isValid() && m_pressed == index && m_pressedChip == i)
                            ? QStyle::State_Sunken
                            : QStyle::State_Raised;
        if (button.rect.contains(cursor))
            button.state |= QStyle::State_MouseOver;
        style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
    }
}

// A chip counts as clicked when the left button is pressed and released on the same chip of the
// same row. Events on a chip are consumed by returning true; others return false and are left to
// the view.
bool BindingDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                  const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QStringList protocols = protocolsOf(index);
    int chip = -1;
    for (int i = 0; i < protocols.size(); ++i) {
        if (chipRect(option.rect, option.fontMetrics, protocols.size(), i).contains(mouse->pos())) {
            chip = i;
            break;
        }
    }
    if (chip < 0) {
        // Pressing or releasing beside the chips forgets the earlier press, so a later release
        // cannot complete it.
        m_pressed = QPersistentModelIndex();
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        // The index is persistent, so it follows its row when rows move and turns invalid when the
        // row is removed.
        m_pressed = index;
        m_pressedChip = chip;
        return true;
    }
    const bool same = m_pressed.isValid() && m_pressed == index && m_pressedChip == chip;
    // The press is cleared before the callback, which may close the dialog.
    m_pressed = QPersistentModelIndex();
    if (same && m_choose)
        m_choose(index.row(), protocols.at(chip));
    return true;
}

// ---- ParameterPicker -------------------------------------------------------

ParameterPicker::ParameterPicker(const IParameterCatalog& catalog, quint16 productId, bool ccOnly,
                                 QWidget* parent, bool rpnFirst)
    : QDialog(parent)
{
    setWindowTitle(pickerTr("Parameter Browser"));
    resize(740, 520);
    setMinimumSize(480, 320);
    auto* layout = new QVBoxLayout(this);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("parameterSearch"));
    m_search->setPlaceholderText(pickerTr("Search parameters, synths, manufacturers..."));
    m_search->setClearButtonEnabled(true);
    layout->addWidget(m_search);

    m_model = new ParameterPickerModel(catalog, ccOnly, this);

    // The request for registered parameters wins over a product id, and a product id of 0 means no
    // device filter.
    m_initialDevice = rpnFirst ? 0 : productId != 0 ? int(productId) : -1;
    auto* deviceRow = new QHBoxLayout;
    deviceRow->addWidget(new QLabel(pickerTr("Device:"), this));
    m_deviceFilter = new DeviceFilter(m_model->currentSnapshot()->devices, m_initialDevice, this);
    deviceRow->addWidget(m_deviceFilter, 1);
    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("clearDevice"));
    m_clear->setText(pickerTr("x"));
    m_clear->setToolTip(pickerTr("Clear device filter"));
    m_clear->setAccessibleName(pickerTr("Clear device filter"));
    deviceRow->addWidget(m_clear);
    layout->addLayout(deviceRow);
    // setDevice does not notify, so the callback is called by hand to filter again and disable
    // this button.
    connect(m_clear, &QToolButton::clicked, this, [this]() {
        m_deviceFilter->setDevice(-1, pickerTr("All devices"));
        if (m_deviceFilter->deviceChanged)
            m_deviceFilter->deviceChanged();
    });
    connectDeviceFilter();
    updateEnabled();

    // DeviceFilter copies its device list when constructed, so a new one is built once the catalog
    // is there. The initial device is applied again, since the first list may not have contained
    // it; no choice of the user is lost because filter and clear button were disabled until now.
    connect(m_model, &ParameterPickerModel::loaded, this, [this, deviceRow]() {
        auto* fresh = new DeviceFilter(m_model->currentSnapshot()->devices, m_initialDevice, this);
        // replaceWidget hands the old layout item to the caller, who must delete it. The old
        // widget is not part of that item and is deleted separately.
        delete deviceRow->replaceWidget(m_deviceFilter, fresh);
        delete m_deviceFilter;
        m_deviceFilter = fresh;
        connectDeviceFilter();
        updateEnabled();
        filter();
    });

    m_results = new QListView(this);
    m_results->setObjectName(QStringLiteral("parameterResults"));
    m_results->setAccessibleName(pickerTr("Parameters; press Enter to choose a protocol"));
    // Without tracking, the view gets move events only while a button is held, and the hover would
    // not follow the mouse.
    m_results->setMouseTracking(true);
    m_results->setUniformItemSizes(true);
    m_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_results->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_results->setModel(m_model);
    // The view does not take ownership of a delegate, so it is made the parent as well.
    m_results->setItemDelegate(new BindingDelegate(
        [this](int row, const QString& protocol) { choose(row, protocol); }, m_results));
    layout->addWidget(m_results, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("parameterStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    // Otherwise Enter in the search field could press Cancel and close the dialog.
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    m_filterTimer = new QTimer(this);
    m_filterTimer->setSingleShot(true);
    // Each keystroke restarts the timer, so the model is filtered once typing has paused for 100
    // ms.
    m_filterTimer->setInterval(100);
    connect(m_filterTimer, &QTimer::timeout, this, [this]() { filter(); });
    connect(m_search, &QLineEdit::textChanged, m_filterTimer, qOverload<>(&QTimer::start));
    // Enter does not wait for the timer: the list is brought up to date first and then focused, so
    // a second Enter acts on the current results.
    connect(m_search, &QLineEdit::returnPressed, this, [this]() {
        m_filterTimer->stop();
        filter();
        m_results->setFocus();
    });

    // Return and the keypad's Enter are separate keys. The widget context limits both to the list,
    // leaving Enter in the search field to returnPressed.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(key, m_results);
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, [this]() { chooseCurrent(); });
    }

    // The first filtering has to wait until here, because it uses the list and the status label.
    filter();
    m_search->setFocus();
    loadPositionSettings();
}

void ParameterPicker::connectDeviceFilter()
{
    // The callback belongs to one DeviceFilter object, so it must be set again after each
    // replacement.
    m_deviceFilter->deviceChanged = [this]() {
        m_clear->setEnabled(!m_model->isLoading() && m_deviceFilter->deviceId() >= 0);
        filter();
    };
}

void ParameterPicker::updateEnabled()
{
    m_deviceFilter->setEnabled(!m_model->isLoading());
    m_clear->setEnabled(!m_model->isLoading() && m_deviceFilter->deviceId() >= 0);
}

void ParameterPicker::filter()
{
    // Nothing is filtered during loading; the loaded signal calls this method again.
    if (m_model->isLoading()) {
        m_status->setText(pickerTr("Loading parameters..."));
        m_results->setEnabled(false);
        return;
    }
    m_results->setEnabled(true);
    const int device = m_deviceFilter->deviceId();
    m_model->filter(m_search->text(), device);
    // With no rows this index is invalid, which leaves no current item for chooseCurrent.
    m_results->setCurrentIndex(m_model->index(0, 0));
    const int count = m_model->rowCount();
    QString status =
        count > 0 ? pickerTr("%1 parameters").arg(count) : pickerTr("No matching parameters");
    // The registered parameters do not depend on the synth catalog, so its error is not mentioned
    // while device 0 is chosen.
    if (!m_model->currentSnapshot()->error.isEmpty() && device != 0)
        status +=
            QStringLiteral(" \u2014 ")
            + pickerTr(
                "Synth catalog unavailable. Choose Registered Parameters (RPN) for standard controls.");
    m_status->setText(status);
}

void ParameterPicker::chooseCurrent()
{
    const QModelIndex current = m_results->currentIndex();
    if (!current.isValid())
        return;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("protocolMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup returns at once, and the rows may change before an entry is clicked. The persistent
    // index follows the row or turns invalid, which the handler checks.
    const QPersistentModelIndex row(current);
    for (const QString& protocol : ParameterPickerModel::protocols(m_model->item(current.row()))) {
        QAction* action = menu->addAction(protocol);
        action->setShortcut(QKeySequence());
        connect(action, &QAction::triggered, this, [this, row, protocol]() {
            if (row.isValid())
                choose(row.row(), protocol);
        });
    }
    const QRect rect = m_results->visualRect(current);
    menu->popup(m_results->viewport()->mapToGlobal(rect.bottomLeft()));
}

// Collects the row's bindings of the given protocol. None does nothing, a single one is accepted
// straight away, and several open a second menu to tell them apart.
void ParameterPicker::choose(int row, const QString& protocol)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    std::vector<QJsonObject> matching;
    for (const PickerBinding& entry : m_model->item(row).bindings) {
        const QJsonObject binding = entry;
        if (binding.value(QLatin1String("type")).toString() == protocol)
            matching.push_back(binding);
    }
    if (matching.empty())
        return;
    if (matching.size() == 1) {
        // The binding is stored before accept, so it is in place when the dialog reports its
        // result.
        selectedBinding = matching.front();
        accept();
        return;
    }
    // Entries are told apart by their numbers: an NRPN binding with msb 1 and lsb 5 starts with
    // "NRPN 1:5".
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QJsonObject& binding : matching) {
        QAction* action =
            menu->addAction(pickerTr("%1 %2:%3 (%4)")
                                .arg(protocol)
                                .arg(binding.value(QLatin1String("msb")).toInt())
                                .arg(binding.value(QLatin1String("lsb")).toInt())
                                .arg(binding.value(QLatin1String("resolution")).toString()));
        action->setShortcut(QKeySequence());
        // The binding is captured by value, because the local vector is gone by the time an entry
        // is clicked.
        connect(action, &QAction::triggered, this, [this, binding]() {
            selectedBinding = binding;
            accept();
        });
    }
    menu->popup(QCursor::pos());
}

// accept and reject both end here, so the geometry is saved for either outcome.
void ParameterPicker::done(int result)
{
    writePositionSettings();
    QDialog::done(result);
}

void ParameterPicker::loadPositionSettings()
{
    auto settings = EditorApp::getSettings();
    settings->beginGroup(QStringLiteral("parameterpickerwindow"));
    const QByteArray geometry = settings->value(QStringLiteral("geometry")).toByteArray();
    settings->endGroup();
    // Missing or unusable geometry falls through to the default placement.
    if (!geometry.isEmpty() && restoreGeometry(geometry))
        return;
    if (QWidget* p = parentWidget()) {
        const QRect outer = p->window()->geometry();
        // The default is 80 % of the parent's window, centred on it: 1000 by 800 gives 800 by 640.
        // Without a parent the constructor's size stays.
        const QSize size(int(float(outer.width()) * 0.8f), int(float(outer.height()) * 0.8f));
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, outer));
    }
}

void ParameterPicker::writePositionSettings()
{
    auto settings = EditorApp::getSettings();
    // Group and key must match those in loadPositionSettings.
    settings->beginGroup(QStringLiteral("parameterpickerwindow"));
    settings->setValue(QStringLiteral("geometry"), saveGeometry());
    settings->endGroup();
}
