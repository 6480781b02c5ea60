// The download runs behind a progress dialog that pumps the event loop; a
// download the user gave up on is discarded, never waited for.
#include "app/ParameterDatabaseUpdate.h"

#include "app/EditorDialogs.h"
#include "app/IUpdatesHost.h"
#include "foundation/ProgressDialogs.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/ParameterCatalogStorage.h"
#include "foundation/catalog/ParameterPickerModel.h"
#include "online/EditorEventFactory.h"
#include "online/EditorTelemetry.h"
#include "online/WebGetTask.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QUuid>

namespace {

const Qt::WindowFlags kProgressFlags = Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint;

} // namespace

// Only references are stored, so the host and the telemetry object must outlive this one.
ParameterDatabaseUpdate::ParameterDatabaseUpdate(IUpdatesHost& host, EditorTelemetry& telemetry)
    : m_host(host), m_telemetry(telemetry)
{}

// Runs one whole update before it returns: a nested event loop waits for the task or for Cancel,
// then `result` is settled and handed to the closing telemetry record. The active catalog is
// switched only in the branch where the download ended without error and brought new data.
void ParameterDatabaseUpdate::run()
{
    QWidget* const parent = m_host.mainWidget();
    const QString title = tr("Update CC NRPN Database");
    if (!m_source.isConfigured()) {
        m_host.dialogs().showMessage(
            parent, QMessageBox::Information, title,
            tr("No source of CC NRPN definitions is set in this build. Your "
               "current definitions have not changed."));
        return;
    }
    // Asked at the start and again at the end, since events handled in between can change the
    // answer. The closing record needs both answers to be yes, so it is not sent without its start
    // record.
    const auto telemetryOn = [this] {
        return m_telemetry.isInitialized() && m_telemetry.isEnabled();
    };
    const bool tracking = telemetryOn();
    const QString runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString currentPath = ParameterCatalog::defaultDatabasePath();
    // Read before anything is installed: the task receives it as the local timestamp, and both
    // telemetry records name it as the old release.
    const QDateTime currentRelease = ParameterCatalogStorage::releaseDate(currentPath);
    QDateTime newRelease;
    QElapsedTimer clock;
    clock.start();
    if (tracking)
        m_telemetry.track(
            EditorEventFactory::makeParameterDatabaseUpdateStart(runId, currentRelease));

    SizedProgressDialog dialog(tr("Checking CC NRPN definitions..."), tr("Cancel"), 0, 100, parent,
                               kProgressFlags);
    dialog.setWindowTitle(title);
    dialog.setWindowModality(Qt::ApplicationModal);
    // With auto close and auto reset on, QProgressDialog resets and hides itself once the value
    // reaches the maximum; here it stays up until the loop ends.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setValue(0);

    // The task gets no parent. Every path from here ends at discard(), and the task's result
    // fields are read before that call.
    auto* task = new WebGetTask(m_source.downloadUrl(), nullptr);
    task->m_catalogDownload = true;
    task->m_maxSize = ParameterCatalogStorage::MAX_DATABASE_SIZE;
    task->m_localTimestamp = currentRelease;
    QEventLoop loop;
    bool canceled = false;
    bool settingValue = false;
    QObject::connect(task, &WebGetTask::finished, &loop, &QEventLoop::quit);
    QObject::connect(task, &WebGetTask::progressMaximumChanged, &dialog, [&](int maximum) {
        dialog.setLabelText(tr("Downloading CC NRPN definitions..."));
        dialog.setMaximum(maximum);
    });
    // Setting a value runs events, so a later value can arrive meanwhile:
    // it is only a hint and is dropped.
    QObject::connect(task, &WebGetTask::progressChanged, &dialog, [&](int value) {
        if (settingValue)
            return;
        settingValue = true;
        dialog.setValue(value);
        settingValue = false;
    });
    // Quitting the loop here makes Cancel take effect without waiting for the task's finished
    // signal. The flag is tested before m_error below, so a canceled task is not reported as a
    // failed download.
    QObject::connect(&dialog, &QProgressDialog::canceled, &loop, [&] {
        canceled = true;
        task->cancel();
        loop.quit();
    });

    emit runningChanged(true);
    dialog.show();
    task->start();
    loop.exec();
    emit runningChanged(false);
    dialog.hide();

    const char* result = "canceled";
    int code = 0;
    QString failure;
    if (canceled) {
        result = "canceled";
    } else if (task->m_error != 0) {
        result = "download_failed";
        code = task->m_error;
        m_host.dialogs().showMessage(parent, QMessageBox::Warning, title,
                                     tr("The database download failed (error %1). Your current "
                                        "definitions have not changed.")
                                         .arg(code));
    } else {
        // Parsed for an up-to-date answer too, so the closing record can carry that release; after
        // a cancel or a failed download newRelease stays a null date.
        newRelease = ParameterCatalogStorage::parseHttpDate(task->m_lastModified);
        QString error;
        QString installed;
        if (task->m_notModified) {
            result = "up_to_date";
        } else {
            installed = ParameterCatalogStorage::install(
                task->m_data, newRelease, ParameterCatalogStorage::userDirectory(), &error);
            // An empty path stops at install_failed without calling configureDatabase(); otherwise
            // that call decides between activation_failed and updated. Both steps report through
            // the same `error`, which the warning below shows.
            result = installed.isEmpty()                                       ? "install_failed"
                     : !ParameterCatalog::configureDatabase(installed, &error) ? "activation_failed"
                                                                               : "updated";
        }
        // `result` is a C string, so the test for "updated" uses qstrcmp; == would compare
        // addresses.
        if (task->m_notModified) {
            m_host.dialogs().showMessage(parent, QMessageBox::Information, title,
                                         tr("Your CC NRPN definitions are already up to date."));
        } else if (qstrcmp(result, "updated") == 0) {
            if (const ParameterCatalog* catalog = ParameterCatalog::defaultCatalog())
                ParameterPickerModel::prepare(*catalog);
            emit catalogInstalled();
            m_host.dialogs().showMessage(parent, QMessageBox::Information, title,
                                         tr("CC NRPN definitions have been updated."));
        } else {
            m_host.dialogs().showMessage(
                parent, QMessageBox::Warning, title,
                tr("The database update could not be installed. Your current "
                   "definitions have not changed.\n\n%1")
                    .arg(error));
        }
    }
    WebGetTask::discard(task);
    if (tracking && telemetryOn())
        m_telemetry.track(EditorEventFactory::makeParameterDatabaseUpdateDone(
            runId, result, clock.elapsed(), code, currentRelease, newRelease));
}
