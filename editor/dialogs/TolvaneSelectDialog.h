#pragma once

// The modal hub chooser of the connect command: lists every hub a finder sees
// on the ports, rescans one second after each scan was handled, and hands the
// chosen hub back. The ports of every listed hub but the chosen one (and the
// live session's) are closed when it closes.

#include "device/protocol/tolvane_finder.h"

#include <QDialog>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

// One scan pass: the finder's scan, with what it found and lost.
class RefreshWorker : public QObject, public TolvaneFinder::IListener
{
    Q_OBJECT
public:
    explicit RefreshWorker(ICommAPI& api);
    // Scans with a finder someone else owns (the main window's), from an
    // empty list.
    explicit RefreshWorker(TolvaneFinder& finder);
    ~RefreshWorker() override;

    void onTolvaneDevicesChanged(const std::vector<TolvaneFinder::Tolvane>& added,
                                 const std::vector<TolvaneFinder::Tolvane>& removed) override;

    std::vector<TolvaneFinder::Tolvane> getAllDevices() const { return m_finder->getTolvanes(); }
    const std::vector<TolvaneFinder::Tolvane>& getAdded() const { return m_added; }
    const std::vector<TolvaneFinder::Tolvane>& getRemoved() const { return m_removed; }
    TolvaneFinder& finder() { return *m_finder; }

signals:
    void finished();

public slots:
    void doWork();

private:
    std::unique_ptr<TolvaneFinder> m_ownFinder;
    TolvaneFinder* m_finder;
    std::vector<TolvaneFinder::Tolvane> m_added;
    std::vector<TolvaneFinder::Tolvane> m_removed;
};

class Ui_TolvaneSelectionDialog
{
public:
    QLabel* statusText;
    QListWidget* tolvaneList;
    QPushButton* okButton;
    QPushButton* cancelButton;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

class TolvaneSelectDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int RESCAN_MS = 1000;

    // `liveHub`: the hub a live session holds, if any; scans leave its ports
    // alone and closing never closes them.
    TolvaneSelectDialog(QWidget* parent, ICommAPI& api, const std::string& name, bool autoSelect,
                        const TolvaneFinder::Tolvane* liveHub = nullptr);
    // The same over a finder on `api` that the caller owns.
    TolvaneSelectDialog(QWidget* parent, TolvaneFinder& finder, ICommAPI& api,
                        const std::string& name, bool autoSelect,
                        const TolvaneFinder::Tolvane* liveHub = nullptr);
    ~TolvaneSelectDialog() override;

    bool getDevice(TolvaneFinder::Tolvane& out) const;
    bool findDevice(TolvaneFinder::Tolvane& out, const std::string& name) const;

    const Ui_TolvaneSelectionDialog& ui() const { return m_ui; }
    const QTimer& rescanTimer() const { return m_timer; }
    const std::string& chosenName() const { return m_chosenName; }

public slots:
    void refresh();
    void selectionChanged();
    void refreshFinished();
    void ok();
    void cleanup();

private:
    void onTolvaneDevicesChanged(const std::vector<TolvaneFinder::Tolvane>& added,
                                 const std::vector<TolvaneFinder::Tolvane>& removed);
    bool isLiveHubPort(const CommHandle& port) const;
    void setUp(const TolvaneFinder::Tolvane* liveHub);

    ICommAPI& m_api;
    RefreshWorker m_worker;
    Ui_TolvaneSelectionDialog m_ui;
    QTimer m_timer;
    std::map<std::string, int> m_rows;
    std::string m_chosenName;
    std::vector<TolvaneFinder::Tolvane> m_devices;
    std::optional<TolvaneFinder::Tolvane> m_liveHub;
    bool m_firstRefresh = true;
    bool m_stop = false;
    bool m_autoSelect;
};
