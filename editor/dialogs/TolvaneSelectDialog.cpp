/*
 * Lists the hubs a finder reports and keeps that list current until one is chosen. Each pass runs
 * as a loop: the worker scans and emits finished, the dialog updates its rows, and a single-shot
 * timer starts the next pass. Rows are tied to hub names and are never removed, only disabled, so
 * a stored row number stays right for the dialog's whole life. Accepting or rejecting leads to a
 * cleanup that closes ports of hubs that were not chosen.
 */
#include "dialogs/TolvaneSelectDialog.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

// The header declares m_ownFinder before m_finder, and this initialisation depends on that order,
// since the pointer is taken from the finished finder.
RefreshWorker::RefreshWorker(ICommAPI& api)
    : m_ownFinder(std::make_unique<TolvaneFinder>(api)), m_finder(m_ownFinder.get())
{
    m_finder->setListener(this);
}

RefreshWorker::RefreshWorker(TolvaneFinder& finder) : m_finder(&finder)
{
    m_finder->init();
    m_finder->setListener(this);
}

// A borrowed finder outlives the worker, so it must not keep a pointer to it. An owned finder
// still exists here, as members are destroyed after this body.
RefreshWorker::~RefreshWorker() { m_finder->setListener(nullptr); }

// Called back by the finder; the lists are copied so that the dialog can read them once the scan
// has returned.
void RefreshWorker::onTolvaneDevicesChanged(const std::vector<TolvaneFinder::Tolvane>& added,
                                            const std::vector<TolvaneFinder::Tolvane>& removed)
{
    m_added = added;
    m_removed = removed;
}

// The lists are cleared first so that a scan reporting no change does not repeat the changes of
// the pass before. finished is emitted after the scan, when the lists and the finder's devices
// belong together.
void RefreshWorker::doWork()
{
    m_added.clear();
    m_removed.clear();
    m_finder->scan(true, nullptr, nullptr);
    emit finished();
}

void Ui_TolvaneSelectionDialog::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("TolvaneSelectionDialog"));
    dialog->resize(466, 277);
    auto* verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    auto* gridLayout = new QGridLayout();
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    statusText = new QLabel(dialog);
    statusText->setObjectName(QStringLiteral("statusText"));
    gridLayout->addWidget(statusText, 0, 0);
    tolvaneList = new QListWidget(dialog);
    tolvaneList->setObjectName(QStringLiteral("tolvaneList"));
    gridLayout->addWidget(tolvaneList, 1, 0);
    verticalLayout->addLayout(gridLayout);

    auto* hboxLayout = new QHBoxLayout();
    hboxLayout->setObjectName(QStringLiteral("hboxLayout"));
    hboxLayout->setSpacing(6);
    hboxLayout->setContentsMargins(0, 0, 0, 0);
    hboxLayout->addItem(new QSpacerItem(131, 31, QSizePolicy::Expanding, QSizePolicy::Minimum));
    okButton = new QPushButton(dialog);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setAutoDefault(false);
    okButton->setDefault(true);
    hboxLayout->addWidget(okButton);
    cancelButton = new QPushButton(dialog);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    hboxLayout->addWidget(cancelButton);
    verticalLayout->addLayout(hboxLayout);

    retranslateUi(dialog);
    // Only Cancel is connected here. OK needs the selected name stored before the dialog closes,
    // so the dialog connects it to its own ok().
    QObject::connect(cancelButton, &QPushButton::clicked, dialog, &QDialog::reject);
}

void Ui_TolvaneSelectionDialog::retranslateUi(QDialog* dialog)
{
    auto tr = [](const char* text) {
        return QCoreApplication::translate("TolvaneSelectionDialog", text);
    };
    dialog->setWindowTitle(tr("Connect"));
    statusText->setText(tr("Looking for Tolvane devices..."));
    okButton->setText(tr("OK"));
    cancelButton->setText(tr("Cancel"));
}

TolvaneSelectDialog::TolvaneSelectDialog(QWidget* parent, ICommAPI& api, const std::string& name,
                                         bool autoSelect, const TolvaneFinder::Tolvane* liveHub)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_api(api), m_worker(api), m_chosenName(name), m_autoSelect(autoSelect)
{
    setUp(liveHub);
}

TolvaneSelectDialog::TolvaneSelectDialog(QWidget* parent, TolvaneFinder& finder, ICommAPI& api,
                                         const std::string& name, bool autoSelect,
                                         const TolvaneFinder::Tolvane* liveHub)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_api(api), m_worker(finder), m_chosenName(name), m_autoSelect(autoSelect)
{
    setUp(liveHub);
}

// Shared by both constructors. The live hub is handed to the finder before the first scan, and the
// signals are connected before doWork, because finished is emitted inside that call and fills the
// list.
void TolvaneSelectDialog::setUp(const TolvaneFinder::Tolvane* liveHub)
{
    if (liveHub) {
        m_liveHub = *liveHub;
        m_worker.finder().setConnectedHub(*liveHub);
    }
    m_ui.setupUi(this);
    m_timer.setSingleShot(true);
    connect(m_ui.okButton, &QPushButton::clicked, this, &TolvaneSelectDialog::ok);
    connect(m_ui.tolvaneList, &QListWidget::itemDoubleClicked, this, &TolvaneSelectDialog::ok);
    connect(m_ui.tolvaneList, &QListWidget::itemSelectionChanged, this,
            &TolvaneSelectDialog::selectionChanged);
    connect(&m_timer, &QTimer::timeout, this, &TolvaneSelectDialog::refresh);
    connect(&m_worker, &RefreshWorker::finished, this, &TolvaneSelectDialog::refreshFinished);
    connect(this, &QDialog::accepted, this, &TolvaneSelectDialog::cleanup);
    connect(this, &QDialog::rejected, this, &TolvaneSelectDialog::cleanup);
    m_timer.stop();
    // Runs the first scan during construction. With m_autoSelect and a single hub the dialog is
    // therefore already accepted before exec() is called.
    m_worker.doWork();
    // Without a preselected row no selection signal has fired, so OK has to be disabled here.
    selectionChanged();
}

TolvaneSelectDialog::~TolvaneSelectDialog() { m_timer.stop(); }

// Gives false when the chosen name is not among the hubs of the latest scan.
bool TolvaneSelectDialog::getDevice(TolvaneFinder::Tolvane& out) const
{
    return findDevice(out, m_chosenName);
}

// Looks only at the latest scan, so a hub that has vanished is not found even though its row
// remains. out is written only on success.
bool TolvaneSelectDialog::findDevice(TolvaneFinder::Tolvane& out, const std::string& name) const
{
    for (const TolvaneFinder::Tolvane& hub : m_devices)
        if (hub.name == name) {
            out = hub;
            return true;
        }
    return false;
}

void TolvaneSelectDialog::refresh()
{
    m_timer.stop();
    m_worker.doWork();
}

// The first pass fills the list from all known hubs and preselects the name given to the
// constructor; later passes apply only the differences.
void TolvaneSelectDialog::refreshFinished()
{
    m_devices = m_worker.getAllDevices();
    if (m_firstRefresh) {
        m_firstRefresh = false;
        for (const TolvaneFinder::Tolvane& hub : m_devices) {
            if (m_rows.count(hub.name))
                continue; // one row per display name
            m_ui.tolvaneList->addItem(QString::fromStdString(hub.name));
            const int row = m_ui.tolvaneList->count() - 1;
            m_rows[hub.name] = row;
            if (hub.name == m_chosenName)
                m_ui.tolvaneList->selectionModel()->select(m_ui.tolvaneList->model()->index(row, 0),
                                                           QItemSelectionModel::Select);
        }
    } else {
        onTolvaneDevicesChanged(m_worker.getAdded(), m_worker.getRemoved());
    }
    // Returns before the timer is started, so no further scan follows an automatic choice.
    if (m_autoSelect && m_rows.size() == 1) {
        m_chosenName = m_rows.begin()->first;
        accept();
        return;
    }
    if (!m_rows.empty())
        m_ui.statusText->setText(QCoreApplication::translate("TolvaneSelectionDialog",
                                                             "Select the Tolvane to connect to:"));
    // The delay starts after the scan was handled, so a slow scan cannot make passes pile up. ok()
    // sets m_stop to prevent a restart.
    if (!m_stop)
        m_timer.start(RESCAN_MS);
}

// Applies one scan's changes without moving any row. If hubs A and B hold rows 0 and 1 and B
// disappears, row 1 is greyed out; when B returns, the same row is enabled again.
void TolvaneSelectDialog::onTolvaneDevicesChanged(
    const std::vector<TolvaneFinder::Tolvane>& added,
    const std::vector<TolvaneFinder::Tolvane>& removed)
{
    QListWidget& list = *m_ui.tolvaneList;
    for (const TolvaneFinder::Tolvane& hub : added) {
        const auto row = m_rows.find(hub.name);
        if (row == m_rows.end()) {
            list.addItem(QString::fromStdString(hub.name));
            m_rows[hub.name] = list.count() - 1;
        } else {
            QListWidgetItem* item = list.item(row->second);
            item->setFlags(item->flags() | Qt::ItemIsEnabled);
        }
    }
    for (const TolvaneFinder::Tolvane& hub : removed) {
        const auto row = m_rows.find(hub.name);
        if (row == m_rows.end())
            continue;
        QListWidgetItem* item = list.item(row->second);
        // Deselecting triggers selectionChanged, which disables OK, so a vanished hub cannot stay
        // chosen.
        if (item->isSelected())
            item->setSelected(false);
        item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    }
}

void TolvaneSelectDialog::selectionChanged()
{
    m_ui.okButton->setEnabled(!m_ui.tolvaneList->selectionModel()->selectedIndexes().isEmpty());
}

// The name must be stored before accept(), because cleanup runs from the accepted signal and
// spares the hub with that name.
void TolvaneSelectDialog::ok()
{
    m_stop = true;
    m_timer.stop();
    const QModelIndexList selected = m_ui.tolvaneList->selectionModel()->selectedIndexes();
    // No row has the number -1, so an empty selection leaves the chosen name empty.
    const int row = selected.isEmpty() ? -1 : selected.first().row();
    m_chosenName.clear();
    for (const auto& entry : m_rows)
        if (entry.second == row)
            m_chosenName = entry.first;
    accept();
}

bool TolvaneSelectDialog::isLiveHubPort(const CommHandle& port) const
{
    return m_liveHub && (port == m_liveHub->input || port == m_liveHub->output);
}

// Runs after OK and Cancel alike. After Cancel m_chosenName may still be the name given to the
// constructor, and that hub's ports are then left alone too.
void TolvaneSelectDialog::cleanup()
{
    for (const auto& entry : m_rows) {
        if (entry.first == m_chosenName)
            continue;
        TolvaneFinder::Tolvane hub;
        // A row may belong to a hub the latest scan no longer lists; there are no ports to look up
        // for it.
        if (!findDevice(hub, entry.first))
            continue;
        for (const CommHandle& port : {hub.input, hub.output}) {
            // The live session's ports stay open, whatever the scan listed.
            if (!port.isUsable() || isLiveHubPort(port))
                continue;
            if (m_api.isOpen(port.handle))
                m_api.close(port.handle);
        }
    }
}
