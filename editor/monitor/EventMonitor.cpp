/*
 * Builds the MIDI monitor window: a tempo display and buttons above a table of events. Rows flow
 * from the EventModel given to setModel through m_proxy, which holds the filters, the decoding
 * choice and the timestamp base, and through m_rows, which flattens them for the view. Beside that
 * path, rows inserted into the model are searched for MIDI clocks, and a half-second timer turns
 * their ticks into the tempo shown. The settings menu changes the proxy and starts the CSV export,
 * while the load and write methods carry widths and filters between sessions.
 */
#include "monitor/EventMonitor.h"

#include "monitor/EventCsvWriter.h"
#include "monitor/EventModel.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextStream>
#include <QTableView>
#include <QVBoxLayout>

using midilib::midi_event_t;

namespace {

// Ticks of the event timestamps, 3125 to the second, the rate the tempo formula also uses.
constexpr unsigned TicksPerTwoSeconds = 6250;
// Measured on the host's clock, not in event ticks, since no new ticks arrive once the clock
// stops.
constexpr qint64 ClockTimeoutMs = 2500;

// One set for all monitors, made on first use. It is returned by reference so that setDialogs can
// replace it.
EventMonitor::Dialogs& dialogs()
{
    static EventMonitor::Dialogs current = EventMonitor::defaultDialogs();
    return current;
}

// The type is checked first because the same columns also hold parameter changes, counts and empty
// cells. Code index 15 marks a single-byte USB-MIDI packet, and 0xF8 is the MIDI timing clock.
bool isClock(const QVariant& value)
{
    if (value.userType() != qMetaTypeId<midi_event_t>())
        return false;
    const midi_event_t event = value.value<midi_event_t>();
    return event.cin() == 15 && event.data(0) == 0xF8;
}

// The message class each message box stands for, in the dialog's grid order.
struct MessageBox
{
    const char* name;
    const char* text;
    int messageClass;
    int row;
    int column;
};
// The third value is the bit number in the message masks. Those masks are saved in the settings,
// so renumbering a class would change the meaning of stored filters. The order of entries matters
// less: it only has to be the same for creating the boxes and for reading them back.
const MessageBox messageBoxes[] = {
    {"cbNoteOn", "&Note On", 0, 0, 0},
    {"cbPitchBend", "Pitch &Bend", 5, 0, 1},
    {"cbMTC", "MIDI Ti&mecode", 8, 0, 2},
    {"cbClock", "Cloc&k", 12, 0, 3},
    {"cbActiveSense", "Acti&ve Sensing", 16, 0, 4},
    {"cbNoteOff", "Note &Off", 1, 1, 0},
    {"cbProgramChange", "&Program Change", 4, 1, 1},
    {"cbSPP", "Son&g Position Pointer", 9, 1, 2},
    {"cbStart", "&Start", 13, 1, 3},
    {"cbReset", "&Reset", 17, 1, 4},
    {"cbChannelPressure", "C&hannel Pressure", 2, 2, 0},
    {"cbPolyAft", "Poly &Aftertouch", 6, 2, 1},
    {"cbSongSel", "Song Se&lect", 10, 2, 2},
    {"cbContinue", "Cont&inue", 14, 2, 3},
    {"cbControlChange", "&Control Change", 3, 3, 0},
    {"cbSysEx", "SysE&x", 7, 3, 1},
    {"cbTuneReq", "Tune Re&quest", 11, 3, 2},
    {"cbStop", "S&top", 15, 3, 3},
};

// The digit keys serve as shortcuts: 1 to 9 for the first nine channels and 0 for channel 10.
// Channels 11 to 16 have none, as no digit is left.
QString channelBoxText(int n)
{
    if (n <= 9)
        return QStringLiteral("Ch &%1").arg(n);
    if (n == 10)
        return QStringLiteral("Ch 1&0");
    return QStringLiteral("Ch %1").arg(n);
}

QPushButton* plainButton(const char* name, const char* text, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    // Dialog buttons are auto-default unless told otherwise; without this, Enter could press a
    // select button instead of OK.
    button->setAutoDefault(false);
    return button;
}

// The "Filter" dialog; its boxes are named so that tests find them.
class FilterSelection : public QDialog
{
public:
    // A set bit means filtered out, so a checked box hides its channel or message class.
    FilterSelection(QWidget* parent, unsigned int messageMask, unsigned short channelMask)
        : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                              | Qt::WindowCloseButtonHint)
    {
        setObjectName(QStringLiteral("FilterSelection"));
        setWindowTitle(QStringLiteral("Filter"));
        setFixedSize(658, 317);
        auto* layout = new QVBoxLayout(this);

        auto* channelLabel = new QLabel(QStringLiteral("Select channels to filter out:"), this);
        channelLabel->setObjectName(QStringLiteral("label_2"));
        layout->addWidget(channelLabel);
        auto* channels = new QGridLayout;
        for (int n = 1; n <= 16; ++n) {
            auto* box = new QCheckBox(channelBoxText(n), this);
            box->setObjectName(QStringLiteral("cbCh%1").arg(n));
            // Channel n is bit n - 1: a mask of 0x0201 checks channels 1 and 10.
            box->setChecked(channelMask >> (n - 1) & 1u);
            // Two rows of eight, so channel 9 starts the second row.
            channels->addWidget(box, (n - 1) / 8, (n - 1) % 8);
            m_channelBoxes.push_back(box);
        }
        layout->addLayout(channels);
        // Has to follow the loop: the button handlers keep a copy of the box list as it is at this
        // call.
        layout->addLayout(selectRow("btnSelectAllCh", "btnSelectNoCh", m_channelBoxes, nullptr));

        auto* messageLabel = new QLabel(QStringLiteral("Select messages to filter out:"), this);
        messageLabel->setObjectName(QStringLiteral("label"));
        layout->addWidget(messageLabel);
        auto* messages = new QGridLayout;
        for (const MessageBox& spec : messageBoxes) {
            auto* box = new QCheckBox(QString::fromLatin1(spec.text), this);
            box->setObjectName(QString::fromLatin1(spec.name));
            box->setChecked(messageMask >> spec.messageClass & 1u);
            messages->addWidget(box, spec.row, spec.column);
            m_messageBoxes.push_back(box);
        }
        layout->addLayout(messages);

        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        ok->setObjectName(QStringLiteral("okButton"));
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        // OK goes into the select row behind its stretch and Cancel is added after it, so both sit
        // together at the right.
        auto* bottom = selectRow("btnSelectAllMsg", "btnSelectNoMsg", m_messageBoxes, ok);
        bottom->addWidget(cancel);
        layout->addLayout(bottom);
    }

    // Box i belongs to entry i of messageBoxes, because the constructor adds them in table order.
    // With only Clock (12) and Stop (15) checked, the result is 0x9000.
    unsigned int messageMask() const
    {
        unsigned int mask = 0;
        for (size_t i = 0; i < m_messageBoxes.size(); ++i)
            if (m_messageBoxes[i]->isChecked())
                mask |= 1u << messageBoxes[i].messageClass;
        return mask;
    }

    unsigned short channelMask() const
    {
        unsigned short mask = 0;
        for (size_t n = 0; n < m_channelBoxes.size(); ++n)
            if (m_channelBoxes[n]->isChecked())
                mask |= uint16_t(1u << n);
        return mask;
    }

private:
    QHBoxLayout* selectRow(const char* all, const char* none, const std::vector<QCheckBox*>& boxes,
                           QPushButton* ok)
    {
        auto* row = new QHBoxLayout;
        auto* selectAll = plainButton(all, "Select All", this);
        auto* selectNone = plainButton(none, "Select None", this);
        connect(selectAll, &QPushButton::clicked, this, [boxes] {
            for (QCheckBox* box : boxes)
                box->setChecked(true);
        });
        connect(selectNone, &QPushButton::clicked, this, [boxes] {
            for (QCheckBox* box : boxes)
                box->setChecked(false);
        });
        row->addWidget(selectAll);
        row->addWidget(selectNone);
        row->addStretch();
        if (ok)
            row->addWidget(ok);
        return row;
    }

    std::vector<QCheckBox*> m_channelBoxes;
    std::vector<QCheckBox*> m_messageBoxes;
};

// Reaches the descendants that exist at the time of the call, but not the object itself. Children
// that are not widgets get no filter, yet their own children are still visited.
void installFilterRecursively(QObject* object, QObject* filter)
{
    for (QObject* child : object->children()) {
        if (child->isWidgetType())
            child->installEventFilter(filter);
        installFilterRecursively(child, filter);
    }
}

} // namespace

// ---------------------------------------------------------------------------

QString EventMonitorItemDelegate::noticeText(const QModelIndex& index)
{
    // The flat rows give a child row no parent to recognize it by, so its level tells it from a
    // group row. Only group rows can be notices.
    if (!index.isValid() || index.parent().isValid()
        || index.data(EventMonitorFlatModel::LevelRole).toInt() != 0)
        return QString();
    // The raw role yields the event type itself, which can be compared whatever text the cell
    // displays.
    const QVariant type =
        index.sibling(index.row(), EventModel::TypeColumn).data(EventMonitorProxyModel::RawRole);
    const unsigned value = type.value<ProbeDecoder::EventType>();
    if (value == ProbeDecoder::MonitorBehind)
        return QStringLiteral("Monitor behind...");
    if (value == ProbeDecoder::MonitorCaughtUp)
        return QStringLiteral("Monitor caught up, %1 input and %2 output events not shown.")
            .arg(index.sibling(index.row(), EventModel::IncomingColumn).data().toUInt())
            .arg(index.sibling(index.row(), EventModel::OutgoingColumn).data().toUInt());
    return QString();
}

void EventMonitorItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    // Column 0 keeps its ordinary timestamp; the notice covers the columns from Type onwards.
    const QString notice = index.column() == 0 ? QString() : noticeText(index);
    auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    if (notice.isEmpty() || !view) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // One rectangle from the left of the Type cell to the viewport's right
    // edge, painted clipped to this cell, so the three cells join up.
    const QRect typeCell = view->visualRect(index.sibling(index.row(), EventModel::TypeColumn));
    QStyleOptionViewItem wide = option;
    initStyleOption(&wide, index);
    // With the text removed, the style draws only the row's background and selection; the notice
    // is drawn separately below.
    wide.text.clear();
    wide.backgroundBrush = QBrush();
    wide.rect = QRect(QPoint(typeCell.left(), option.rect.top()),
                      QPoint(view->viewport()->rect().right(), option.rect.bottom()));
    QStyle* style = view->style();
    painter->save();
    // The painter is shared with the other cells, so the clip and pen are undone by the restore at
    // the end.
    painter->setClipRect(option.rect);
    style->drawControl(QStyle::CE_ItemViewItem, &wide, painter, view);
    // Taken from the wide rectangle, which is the same for each of the cells. The text therefore
    // starts at one place for all of them, and a letter cut off at one cell's edge continues in
    // the next.
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &wide, view);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(textRect, int(Qt::AlignLeft | Qt::AlignVCenter), notice);
    painter->restore();
}

// ---------------------------------------------------------------------------

void EventMonitor::BpmMonitor::addClockEvent(unsigned int ticks)
{
    // Two times are kept: the event's ticks to measure the tempo, and the host's time to notice
    // that the clock has stopped.
    m_clockTicks.push_back(ticks);
    m_lastClockMs = m_clock();
}

// Returns the tempo averaged over the last two seconds of clocks, or 0.0 when there are too few to
// measure. It also discards the older clocks, so calling it changes the state.
double EventMonitor::BpmMonitor::update()
{
    if (m_clock() - m_lastClockMs >= ClockTimeoutMs) {
        // Forgetting the old clocks keeps a pause from being averaged into the tempo when the
        // clock starts again.
        m_clockTicks.clear();
        return 0.0;
    }
    if (m_clockTicks.size() < 2)
        return 0.0;
    const uint32_t newest = m_clockTicks.back();
    // The ticks are unsigned, so early in a session the subtraction would wrap: at tick 5000 the
    // limit is 0.
    const uint32_t oldestKept = newest < TicksPerTwoSeconds ? 0 : newest - TicksPerTwoSeconds;
    // Stops at the first clock inside the window, which relies on ticks being added in rising
    // order. The newest clock always passes the test, so the list does not become empty.
    const auto keep = std::find_if(m_clockTicks.begin(), m_clockTicks.end(),
                                   [oldestKept](uint32_t t) { return t >= oldestKept; });
    m_clockTicks.erase(m_clockTicks.begin(), keep);
    const size_t n = m_clockTicks.size();
    // Equal first and last ticks would make the span zero and the division below meaningless.
    if (n < 2 || newest == m_clockTicks.front())
        return 0.0;
    const uint32_t span = newest - m_clockTicks.front();
    // MIDI sends 24 clocks per quarter note, and n clocks enclose n - 1 intervals, so beats per
    // minute are (n - 1) / 24 * 60 * 3125 / span, where 60 / 24 is the 2.5. For example, 97 clocks
    // spanning 6250 ticks give 2.5 * 96 * 3125 / 6250 = 120.
    return 2.5 * double(n - 1) * 3125.0 / double(span);
}

// ---------------------------------------------------------------------------

EventMonitor::Dialogs EventMonitor::defaultDialogs()
{
    Dialogs d;
    d.saveFileName = [](QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, dir, filter);
    };
    d.critical = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::critical(parent, title, text, QMessageBox::Ok);
    };
    // Takes a plain QWidget because FilterSelection is known only inside this source file. The
    // cast requires that the widget passed really is a QDialog.
    d.runFilterDialog = [](QWidget* dialog) {
        return static_cast<QDialog*>(dialog)->exec() == QDialog::Accepted;
    };
    return d;
}

// Affects monitors that are already open too, as the functions are looked up at each use.
void EventMonitor::setDialogs(const Dialogs& replacement) { dialogs() = replacement; }

// The order matters: first the widgets, then the event filter on them, then the model chain, then
// the connections to it. Events appear only after setModel supplies the source.
EventMonitor::EventMonitor(QWidget* parent)
    : QWidget(parent), m_proxy(this), m_rows(this),
      m_bpmMonitor([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    setObjectName(QStringLiteral("EventMonitor"));
    setWindowTitle(QStringLiteral("MIDI Monitor"));
    resize(473, 300);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(12);
    auto* label = new QLabel(QStringLiteral("BPM:"), this);
    label->setObjectName(QStringLiteral("label"));
    label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    m_bpm = new QLabel(QStringLiteral("0.0"), this);
    m_bpm->setObjectName(QStringLiteral("bpm"));
    m_bpm->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    m_bpm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_clear = new QPushButton(QStringLiteral("&Clear"), this);
    m_clear->setObjectName(QStringLiteral("clear"));
    m_settings = new QPushButton(QStringLiteral("&Settings..."), this);
    m_settings->setObjectName(QStringLiteral("settings"));
    row->addWidget(label);
    row->addWidget(m_bpm);
    row->addWidget(m_clear);
    row->addWidget(m_settings);
    row->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addLayout(row);

    // A table over the flat rows rather than a tree: a tree view lays out
    // every expanded row again on each insertion, a table only what it paints.
    // Set up to look and behave as the tree did: whole-row single selection,
    // no grid, no row header, left-aligned column titles, the last column
    // stretched, rows as high as a tree's uniform rows.
    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("eventView"));
    m_view->setStyleSheet(QString());
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setTabKeyNavigation(false);
    m_view->setShowGrid(false);
    m_view->setWordWrap(false);
    m_view->setCornerButtonEnabled(false);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = m_view->horizontalHeader();
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    header->setSectionsMovable(true);
    // Dragging Incoming by hand ends the equal sharing of the width, while m_sharingWidth marks
    // the resizes made by shareIncomingWidth itself. A change of Timestamp or Type alters the room
    // left, so it is shared out again. Outgoing just follows and is ignored.
    connect(header, &QHeaderView::sectionResized, this, [this](int column) {
        if (column == EventModel::IncomingColumn) {
            if (!m_sharingWidth)
                m_incomingShared = false;
        } else if (column < EventModel::IncomingColumn) {
            shareIncomingWidth();
        }
    });
    // The columns come into being with the model, which is the first moment their width can be
    // shared.
    connect(header, &QHeaderView::sectionCountChanged, this, &EventMonitor::shareIncomingWidth);
    layout->addWidget(m_view);
    setTabOrder(m_clear, m_settings);
    setTabOrder(m_settings, m_view);

    // Called once the widgets exist, so that the view and its viewport are included; eventFilter
    // needs both.
    installFilterRecursively(this, this);

    m_rows.setSourceModel(&m_proxy);
    m_view->setModel(&m_rows);
    m_delegate = new EventMonitorItemDelegate(m_view);
    m_view->setItemDelegate(m_delegate);

    // Whether the view is at its end has to be noted before the insertion, since the new rows
    // raise the maximum. Scrolling is per pixel, so up to three pixels short of the end still
    // counts.
    connect(&m_rows, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        const QScrollBar* bar = m_view->verticalScrollBar();
        m_autoScroll = bar && bar->value() >= bar->maximum() - 3;
    });
    connect(&m_rows, &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_autoScroll)
            m_view->scrollToBottom();
    });
    // The tempo history is cleared here as well, because a model without rows does not emit
    // cleared.
    connect(m_clear, &QPushButton::pressed, this, [this] {
        if (m_model) {
            m_model->clear();
            m_bpmMonitor.clear();
        }
    });
    connect(m_settings, &QPushButton::released, this, &EventMonitor::showSettingsMenu);
    connect(&m_tempoTimer, &QTimer::timeout, this, &EventMonitor::tempoTick);
    m_tempoTimer.setInterval(500);

    // Sets the initial row height and tempo width; the argument is not used.
    onDpiChanged(0);
}

EventMonitor::~EventMonitor() = default;

void EventMonitor::setClock(Clock clock) { m_bpmMonitor.setClock(std::move(clock)); }

void EventMonitor::setModel(EventModel* model, const QAbstractItemModel* pipeModel)
{
    m_model = model;
    connect(model, &EventModel::cleared, this, &EventMonitor::clearTempo);
    m_bpmMonitor.clear();
    m_proxy.setSourceModel(model);
    m_proxy.setPipeModel(pipeModel);
    m_autoScroll = false;
    // Listens to the model rather than the proxy, so clocks count towards the tempo even when a
    // filter hides them.
    connect(model, &QAbstractItemModel::rowsInserted, this, &EventMonitor::collectClocks);
}

// Resets the label at once instead of leaving the old tempo up until the next timer tick.
void EventMonitor::clearTempo()
{
    m_bpmMonitor.clear();
    m_bpm->setText(QStringLiteral("0.0"));
}

void EventMonitor::collectClocks(const QModelIndex& parent, int first, int last)
{
    if (parent.isValid())
        return; // children joining a group later are not counted
    // A clock that is passed on appears in both columns, and counting both would falsify the
    // tempo. Incoming is therefore searched only when the inserted rows hold no outgoing clock.
    for (int column : {int(EventModel::OutgoingColumn), int(EventModel::IncomingColumn)}) {
        bool found = false;
        const auto test = [&](const QModelIndex& cell) {
            if (isClock(m_model->data(cell))) {
                // The time is taken from the row of the cell itself, so a clock in a child row
                // counts with its own ticks.
                m_bpmMonitor.addClockEvent(m_model->data(cell.sibling(cell.row(), 0)).toUInt());
                found = true;
            }
        };
        for (int r = first; r <= last; ++r) {
            const QModelIndex group = m_model->index(r, column);
            test(group);
            // EventModel places child rows under column 0 only; asked about another column it
            // reports none.
            const QModelIndex groupFirst = m_model->index(r, 0);
            for (int c = 0, n = m_model->rowCount(groupFirst); c < n; ++c)
                test(m_model->index(c, column, groupFirst));
        }
        if (found)
            return;
    }
}

void EventMonitor::setTimestampBaseTicks(unsigned int ticks)
{
    m_proxy.setTimestampBaseTicks(ticks); // refreshes the view
    m_hasBase = true;
}

void EventMonitor::clearTimestampBaseTicks()
{
    m_proxy.clearTimestampBaseTicks();
    m_hasBase = false;
}

void EventMonitor::refreshData() { m_proxy.refreshData(); }

void EventMonitor::fitRowHeight()
{
    // The height a tree view's uniform rows take: the item size of one line of text.
    QStyleOptionViewItem option;
    option.initFrom(m_view);
    option.font = m_view->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("0");
    const int height = m_view->style()
                           ->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), m_view)
                           .height();
    // The header's own minimum could be taller than a line of text and would then hold the rows
    // up, so it is set as well.
    m_view->verticalHeader()->setMinimumSectionSize(height);
    m_view->verticalHeader()->setDefaultSectionSize(height);
}

void EventMonitor::shareIncomingWidth()
{
    // Outgoing, the last column, stretches over the rest; both get the same.
    const QHeaderView* header = m_view->horizontalHeader();
    // Before the model has supplied its columns there is no Incoming section to resize.
    if (!m_incomingShared || header->count() <= EventModel::OutgoingColumn)
        return;
    // In a viewport 473 wide with 100 each for Timestamp and Type, 273 remain: Incoming gets 136
    // and Outgoing stretches over 137. If the room is too small or negative, Incoming keeps the
    // header's minimum size.
    const int room = m_view->viewport()->width() - header->sectionSize(0) - header->sectionSize(1);
    const int width = std::max(room / 2, header->minimumSectionSize());
    if (header->sectionSize(EventModel::IncomingColumn) == width)
        return;
    // Tells the sectionResized handler that this resize is not the user's; otherwise it would end
    // the sharing.
    m_sharingWidth = true;
    m_view->setColumnWidth(EventModel::IncomingColumn, width);
    m_sharingWidth = false;
}

void EventMonitor::onDpiChanged(qreal)
{
    fitRowHeight();
    // Wide enough for a three-digit tempo, so the buttons beside it do not move as the figure
    // changes.
    m_bpm->setMinimumWidth(QFontMetrics(m_view->font()).horizontalAdvance(QStringLiteral("120.0")));
    m_bpm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

bool EventMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // The list's rows are as high as its font's text, which a tree view
    // would have followed by itself.
    if (watched == m_view
        && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        fitRowHeight();
    // Watching the viewport rather than the window also catches a scroll bar appearing or going
    // away.
    if (watched == m_view->viewport() && event->type() == QEvent::Resize)
        shareIncomingWidth();
    // Focus that arrives by keyboard or window activation is not reported. The event is only
    // observed here and goes on to its widget.
    if (event->type() == QEvent::FocusIn
        && static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason)
        emit focusGained();
    return QWidget::eventFilter(watched, event);
}

void EventMonitor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Undoes the single-shot mode that hideEvent sets; without this the tempo would be updated
    // only once.
    m_tempoTimer.setSingleShot(false);
    m_tempoTimer.start(500);
    emit visibilityChanged(true);
}

void EventMonitor::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The next tick runs at once and, finding the window hidden, reports it.
    m_tempoTimer.setSingleShot(true);
    // Being single-shot, the timer then rests while the window is hidden. If the window is shown
    // again before that tick, showEvent restarts the timer and no hiding is reported.
    m_tempoTimer.start(0);
}

void EventMonitor::tempoTick()
{
    const QString text = QString::number(m_bpmMonitor.update(), 'f', 1);
    // The text is set only when it differs, sparing the label a needless update twice a second.
    if (m_bpm->text() != text)
        m_bpm->setText(text);
    // Hidden at this point means that this is the tick hideEvent asked for.
    if (!isVisible())
        emit visibilityChanged(false);
}

// Built afresh for each use, so the check marks reflect the proxy's current state. The caller is
// to delete the menu, as showSettingsMenu does on returning from exec.
QMenu* EventMonitor::createSettingsMenu()
{
    auto* menu = new QMenu(m_settings);
    QAction* raw = menu->addAction(QStringLiteral("&Raw Display"));
    raw->setCheckable(true);
    // Raw display is the opposite of decoding, hence the negation here and in the handler.
    raw->setChecked(!m_proxy.getDecodeEvents());
    connect(raw, &QAction::triggered, this,
            [this](bool checked) { m_proxy.setDecodeEvents(!checked); });
    QAction* incoming = menu->addAction(QStringLiteral("&Incoming Filters..."));
    incoming->setCheckable(true);
    // The mark shows that some message class or channel is being filtered. Choosing the entry also
    // toggles the mark, which does not matter because the menu is discarded afterwards.
    incoming->setChecked(m_proxy.getIncomingMask() != 0 || m_proxy.getIncomingChMask() != 0);
    connect(incoming, &QAction::triggered, this, [this] { promptFilters(true); });
    QAction* outgoing = menu->addAction(QStringLiteral("&Outgoing Filters..."));
    outgoing->setCheckable(true);
    outgoing->setChecked(m_proxy.getOutgoingMask() != 0 || m_proxy.getOutgoingChMask() != 0);
    connect(outgoing, &QAction::triggered, this, [this] { promptFilters(false); });
    menu->addSeparator();
    QAction* csv = menu->addAction(QStringLiteral("Export as &CSV..."));
    connect(csv, &QAction::triggered, this, &EventMonitor::exportCsv);
    return menu;
}

void EventMonitor::showSettingsMenu()
{
    std::unique_ptr<QMenu> menu(createSettingsMenu());
    menu->exec(m_settings->mapToGlobal(m_settings->rect().bottomLeft()));
}

// Serves both directions. The dialog starts from the present masks, and these are written back
// only if it is accepted.
void EventMonitor::promptFilters(bool incoming)
{
    const unsigned int messageMask =
        incoming ? m_proxy.getIncomingMask() : m_proxy.getOutgoingMask();
    const unsigned short channelMask =
        incoming ? m_proxy.getIncomingChMask() : m_proxy.getOutgoingChMask();
    FilterSelection dialog(this, messageMask, channelMask);
    if (!dialogs().runFilterDialog(&dialog))
        return;
    if (incoming) {
        m_proxy.setIncomingMask(dialog.messageMask());
        m_proxy.setIncomingChMask(dialog.channelMask());
    } else {
        m_proxy.setOutgoingMask(dialog.messageMask());
        m_proxy.setOutgoingChMask(dialog.channelMask());
    }
}

void EventMonitor::exportCsv()
{
    // "(*.csv)": a filter without the star would show only files named ".csv".
    const QString path = dialogs().saveFileName(this, QStringLiteral("Export as CSV..."), QString(),
                                                QString::fromLatin1(CsvFilter));
    // A cancelled file dialog returns an empty path.
    if (path.isEmpty())
        return;
    // Through a temporary file, so a failed export leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        dialogs().critical(this, QStringLiteral("Error"),
                           QStringLiteral("File %1 couldn't be opened for writing!")
                               .arg(QDir::toNativeSeparators(path)));
        return;
    }
    QTextStream out(&file);
    // From the rows shown: asked for the rows under every group, the filter
    // proxy would keep mappings that make each later batch cost more.
    writeEventCsv(m_rows, out);
    // The stream buffers its text, so the rest must reach the file before commit puts it in place
    // of the target.
    out.flush();
    file.commit();
}

// Widths take hold only for columns the view already has. A value without a saved setting falls
// back to the current width, to decoding switched on or to no filters.
void EventMonitor::loadPositionSettings(const QSettings& settings)
{
    const auto width = [&](const char* key, int column) {
        m_view->setColumnWidth(column,
                               settings
                                   .value(QStringLiteral("event_monitor/") + QLatin1String(key),
                                          m_view->columnWidth(column))
                                   .toInt());
    };
    width("timestamp_width", 0);
    width("type_width", 1);
    // Marked here explicitly, because a saved width equal to the current one causes no resize
    // signal. Without a saved width, the line below sets the column to the width it already has
    // and the sharing goes on.
    if (settings.contains(QStringLiteral("event_monitor/incoming_width")))
        m_incomingShared = false;
    width("incoming_width", 2);
    const auto value = [&](const char* key, const QVariant& fallback) {
        return settings.value(QStringLiteral("event_monitor/") + QLatin1String(key), fallback);
    };
    m_proxy.setDecodeEvents(value("decode_events", true).toBool());
    m_proxy.setIncomingMask(value("incoming_filter_mask", 0u).toUInt());
    // Cut to 16 bits, one for each MIDI channel.
    m_proxy.setIncomingChMask(uint16_t(value("incoming_ch_mask", 0).toUInt()));
    m_proxy.setOutgoingMask(value("outgoing_filter_mask", 0u).toUInt());
    m_proxy.setOutgoingChMask(uint16_t(value("outgoing_ch_mask", 0).toUInt()));
}

// The group supplies the same event_monitor/ prefix that loadPositionSettings spells out in its
// keys, so a key has to be renamed in both methods.
void EventMonitor::writePositionSettings(QSettings& settings) const
{
    settings.beginGroup(QStringLiteral("event_monitor"));
    settings.setValue(QStringLiteral("timestamp_width"), m_view->columnWidth(0));
    settings.setValue(QStringLiteral("type_width"), m_view->columnWidth(1));
    settings.setValue(QStringLiteral("incoming_width"), m_view->columnWidth(2));
    settings.setValue(QStringLiteral("decode_events"), m_proxy.getDecodeEvents());
    settings.setValue(QStringLiteral("incoming_filter_mask"), m_proxy.getIncomingMask());
    settings.setValue(QStringLiteral("incoming_ch_mask"), int(m_proxy.getIncomingChMask()));
    settings.setValue(QStringLiteral("outgoing_filter_mask"), m_proxy.getOutgoingMask());
    settings.setValue(QStringLiteral("outgoing_ch_mask"), int(m_proxy.getOutgoingChMask()));
    settings.endGroup();
}
