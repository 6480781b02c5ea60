#pragma once

// The "MIDI Monitor" panel: the probe events of the selected pipe behind the
// filter proxy, each group row followed by the rows of its further events,
// a tempo read-out from MIDI clocks, Clear and a settings menu (raw display,
// filters, CSV export).

#include "monitor/EventMonitorFlatModel.h"
#include "monitor/EventMonitorProxyModel.h"

#include <QSettings>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class EventModel;
class QAbstractItemModel;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;

// Paints the monitor's notice rows (behind, caught up) as one message
// across the Type, Incoming and Outgoing cells.
class EventMonitorItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The message of a notice row, empty for every other row.
    static QString noticeText(const QModelIndex& index);
};

class EventMonitor : public QWidget
{
    Q_OBJECT
public:
    // Milliseconds since the epoch; tests set their own.
    using Clock = std::function<qint64()>;

    // Tempo from clock tick times (3125 ticks a second, 24 clocks a beat).
    class BpmMonitor
    {
    public:
        explicit BpmMonitor(Clock clock) : m_clock(std::move(clock)) {}
        void clear() { m_clockTicks.clear(); }
        void addClockEvent(unsigned int ticks);
        double update();
        void setClock(Clock clock) { m_clock = std::move(clock); }

    private:
        Clock m_clock;
        std::vector<uint32_t> m_clockTicks;
        qint64 m_lastClockMs = 0;
    };

    // The file and message dialogs the export uses; tests replace them.
    struct Dialogs
    {
        std::function<QString(QWidget* parent, const QString& caption, const QString& dir,
                              const QString& filter)>
            saveFileName;
        std::function<void(QWidget* parent, const QString& title, const QString& text)> critical;
        // Answers a filter dialog in place of the user: true accepts it.
        std::function<bool(QWidget* dialog)> runFilterDialog;
    };
    static void setDialogs(const Dialogs& dialogs);
    static Dialogs defaultDialogs();

    static constexpr const char* CsvFilter = "CSV files (*.csv)";

    explicit EventMonitor(QWidget* parent = nullptr);
    ~EventMonitor() override;

    void setModel(EventModel* model, const QAbstractItemModel* pipeModel);
    void loadPositionSettings(const QSettings& settings);
    void writePositionSettings(QSettings& settings) const;
    void setTimestampBaseTicks(unsigned int ticks);
    void clearTimestampBaseTicks();
    bool hasTimestampBase() const { return m_hasBase; }

    void setClock(Clock clock);
    EventMonitorProxyModel& proxy() { return m_proxy; }
    // The rows shown, over proxy(): a group row, then its event rows.
    const EventMonitorFlatModel& rows() const { return m_rows; }
    QTableView* eventView() const { return m_view; }
    QLabel* bpmLabel() const { return m_bpm; }
    QPushButton* clearButton() const { return m_clear; }
    QPushButton* settingsButton() const { return m_settings; }
    // The settings menu as it would open now (caller owns it).
    QMenu* createSettingsMenu();
    // The tempo timer's work: the read-out, then hidden-window handling.
    void tempoTick();

public slots:
    void onDpiChanged(qreal dpi);
    void refreshData();
    void showSettingsMenu();
    void exportCsv();
    void promptFilters(bool incoming);

signals:
    void focusGained();
    void visibilityChanged(bool visible);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void collectClocks(const QModelIndex& parent, int first, int last);
    void clearTempo();
    void fitRowHeight();
    void shareIncomingWidth();

    QTableView* m_view = nullptr;
    QLabel* m_bpm = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_settings = nullptr;
    EventMonitorItemDelegate* m_delegate = nullptr;
    EventModel* m_model = nullptr;
    EventMonitorProxyModel m_proxy;
    EventMonitorFlatModel m_rows;
    BpmMonitor m_bpmMonitor;
    QTimer m_tempoTimer;
    bool m_autoScroll = true;
    bool m_hasBase = false;
    // Incoming keeps half the room right of Type until a width is given.
    bool m_incomingShared = true;
    bool m_sharingWidth = false;
};
