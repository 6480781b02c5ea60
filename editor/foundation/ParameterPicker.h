/*
 * Declares the widgets of the parameter browser: a dialog with a result list, a button with its
 * own pop-up list that yields a device id, and a delegate that paints protocol chips and handles
 * the mouse on them. A choice leaves the delegate through its Choose callback as a row and a
 * protocol name, the same arguments that ParameterPicker::choose takes.
 */
#pragma once

// The modal "Parameter Browser": search, device filter, the matching
// parameters with one chip per protocol, and the chosen binding record.

#include "foundation/catalog/ParameterPickerSnapshot.h"

#include <QDialog>
#include <QJsonObject>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>

#include <functional>

class IParameterCatalog;
class ParameterPickerModel;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QStandardItemModel;
class QTimer;
class QToolButton;

class DeviceSearchProxy : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setWords(const QStringList& words);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    // QSortFilterProxyModel asks filterAcceptsRow again only after its filter is invalidated, so a
    // change to these words must be followed by that to reach the view.
    QStringList m_words;
};

// A button showing the chosen device, with a searchable pop-up list.
class DeviceFilter : public QPushButton
{
public:
    DeviceFilter(const QVector<ParameterPickerDevice>& devices, int deviceId, QWidget* parent);

    // A plain callback, not a signal: it has one receiver, and a second assignment replaces the
    // first. It is empty until assigned, and an empty std::function must not be called.
    std::function<void()> deviceChanged;

    int deviceId() const;
    void setDevice(int id, const QString& label);
    void openPopup();

    QFrame* popup() const { return m_popup; }
    QLineEdit* popupSearch() const { return m_search; }
    QListView* popupList() const { return m_list; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void searchChanged(const QString& text);
    void chooseIndex(const QModelIndex& index);

    QFrame* m_popup;
    QLineEdit* m_search;
    QListView* m_list;
    DeviceSearchProxy* m_proxy;
    QStandardItemModel* m_devices;
};

class BindingDelegate : public QStyledItemDelegate
{
public:
    using Choose = std::function<void(int row, const QString& protocol)>;

    BindingDelegate(Choose choose, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Chip i of n in a row rectangle.
    static QRect chipRect(const QRect& row, const QFontMetrics& metrics, int n, int i);

private:
    QStringList protocolsOf(const QModelIndex& index) const;

    Choose m_choose;
    // A persistent index follows its row when rows move and turns invalid on a model reset, which
    // ParameterPickerModel::filter does on each call. A press remembered across a new search
    // therefore cannot match another row.
    QPersistentModelIndex m_pressed;
    // The value -1 stands for no chip, as chips count from 0.
    int m_pressedChip = -1;
};

class ParameterPicker : public QDialog
{
public:
    ParameterPicker(const IParameterCatalog& catalog, quint16 productId, bool ccOnly,
                    QWidget* parent = nullptr, bool rpnFirst = false);

    void filter();
    void chooseCurrent();
    void choose(int row, const QString& protocol);
    // QDialog routes both accept() and reject() through done(), so this override sees either
    // outcome.
    void done(int result) override;
    void loadPositionSettings();
    void writePositionSettings();

    QJsonObject selectedBinding;

    ParameterPickerModel* model() const { return m_model; }
    DeviceFilter* deviceFilter() const { return m_deviceFilter; }
    QTimer* filterTimer() const { return m_filterTimer; }

private:
    void connectDeviceFilter();
    void updateEnabled();

    ParameterPickerModel* m_model;
    QLineEdit* m_search;
    DeviceFilter* m_deviceFilter;
    QListView* m_results;
    QLabel* m_status;
    QToolButton* m_clear;
    QTimer* m_filterTimer;
    int m_initialDevice;
};
