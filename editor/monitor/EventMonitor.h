#pragma once

#include <QSettings>
#include <QWidget>

#include <cstdint>

class EventModel;
class QAbstractItemModel;
class QTableView;

// The MIDI monitor panel. For now a table over the event model with no
// filters or columns of its own; it keeps the time base it is given.
class EventMonitor : public QWidget
{
    Q_OBJECT
public:
    explicit EventMonitor(QWidget* parent = nullptr);

    void setModel(EventModel* events, QAbstractItemModel* properties);
    void loadPositionSettings(QSettings& settings);
    void writePositionSettings(QSettings& settings);
    void setTimestampBaseTicks(uint32_t ticks);
    void clearTimestampBaseTicks();
    bool hasTimestampBase() const { return m_hasBase; }

public slots:
    void onDpiChanged(qreal dpi);
    void refreshData();

signals:
    void focusGained();
    void visibilityChanged(bool visible);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    QTableView* m_view = nullptr;
    uint32_t m_baseTicks = 0;
    bool m_hasBase = false;
};
