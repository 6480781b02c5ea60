/*
 * Holds the state that ties the dialog's child processes to what the user sees. There is one
 * QProcess, one timer and one m_currentCommand; while that command is not None the dialog counts
 * as busy and the row buttons are built disabled. The table and the status label are drawn from
 * m_tools, m_bulkOperationLabel, m_statusMessage and m_restartRecommendedTools, so a change to one
 * of these stays invisible until refreshTable() or updateStatusLabel() runs again.
 */
#pragma once

#include "mcp_shared/tolvane_mcp_config_utility.h"

#include <QDialog>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QVector>

#include <functional>
#include <memory>

// A forward declaration is enough for the unique_ptr member as long as the destructor is defined
// where the full type is known.
class Ui_McpConfigDialog;

// The "AI Tool Configuration" dialog: the AI-tools switch, and linking the
// two MCP servers into the AI tools found on this computer. Every change
// is made by tolvane-mcp-config, one child process at a time.
class McpConfigDialog : public QDialog
{
    Q_OBJECT
public:
    struct ToolInfo
    {
        QString id;
        QString name;
        QString website;
        // The table has labels for configured, unconfigured, outdated, not_detected and error;
        // other text is shown unchanged and gets no row button.
        QString state;
        // Fallback for the status tooltip, used when configPaths is empty.
        QString configPath;
        QStringList configPaths;
        QString error;
        bool restartToApply = false;
    };
    // None doubles as the idle marker that isBusy() tests. Updating has no value of its own: the
    // status texts recognise it as Install together with the bulk label "Updating".
    enum CommandType {
        None = 0,
        Check = 1,
        ManualPreload = 2,
        Manual = 3,
        Install = 4,
        Uninstall = 5
    };
    struct QueuedOperation
    {
        CommandType command = None;
        QString toolId;
    };
    // A utility that has not finished by then is stopped and reported.
    static constexpr int PROCESS_TIMEOUT_MS = 60000;

    McpConfigDialog(bool aiToolsEnabled, QWidget* parent);
    ~McpConfigDialog() override;

    bool aiToolsEnabled() const { return m_aiToolsEnabled; }
    QVariantMap toolStates() const { return buildToolStatesVariantMap(); }
    int invalidToolEntryCount() const { return m_invalidToolEntryCount; }
    bool isBusy() const { return m_currentCommand != None; }

    // Where the utility is looked for (tolvaneMcpConfigUtilityPath() unless set).
    void setUtilityLocator(std::function<QString()> locator);
    // Sets the interval without starting the timer; if the timer is already running, Qt begins the
    // wait again with the new interval.
    void setProcessTimeout(int milliseconds) { m_processTimer.setInterval(milliseconds); }

    // Used by the table's row buttons.
    void startSingleToolOperation(CommandType command, const QString& toolId);
    void updateControls();

signals:
    void telemetryActionRequested(const QString& action, const QString& toolId);

public slots:
    void onAiToolsEnabledToggled(bool checked);
    void onRefreshClicked();
    void onManualInstructionsClicked();
    void onUpdateAllClicked();
    void onInstallAllClicked();
    void onUninstallAllClicked();
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onProcessError(QProcess::ProcessError error);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void showEvent(QShowEvent* event) override;

private:
    // The operations.
    void startInitialCheck();
    void startCheck();
    void startProcess(CommandType command, const QStringList& arguments);
    QStringList buildArguments(CommandType command, const QString& toolId) const;
    int queueBulkOperations(CommandType command, const QVector<ToolInfo>& tools,
                            const QString& label);
    void startNextQueuedOperation();
    void startManualInstructionsPreload();
    void showManualInstructions();
    bool parseToolsPayload(const QByteArray& payload, CommandType command, QVector<ToolInfo>& rows,
                           int& rejected, QString& error) const;
    bool parseToolOperationPayload(const QByteArray& payload, ToolInfo& entry, int& rejected,
                                   QString& error) const;
    void updateToolState(const ToolInfo& entry);
    void applyTools(const QVector<ToolInfo>& rows);
    void rememberRestartRecommendation(const ToolInfo& entry);
    void finishCurrentOperationWithError(const QString& message);
    void clearProcessState();
    void onProcessTimedOut();
    QString configUtilityPath() const;
    QVariantMap buildToolStatesVariantMap() const;
    bool hasLinkedTools() const;

    // The table and its texts.
    void prepareTable();
    void refreshTable();
    void updateStatusLabel();
    QString toolNameTooltip(const ToolInfo& tool) const;
    QString statusTooltip(const ToolInfo& tool) const;
    QString actionButtonText(const ToolInfo& tool) const;
    QString activeStatusText() const;
    QString summaryStatusText() const;
    QString doneStatusText() const;
    QString restartStatusText() const;
    bool hasState(const QString& state) const;
    int detectedToolCount() const;
    int configuredToolCount() const;

    std::unique_ptr<Ui_McpConfigDialog> ui;
    QProcess m_process;
    QTimer m_processTimer;
    bool m_processTimedOut = false;
    std::function<QString()> m_utilityLocator;
    QVector<ToolInfo> m_tools;
    QVector<QueuedOperation> m_queue;
    // Compared letter for letter with "Updating", "Linking" and "Unlinking" when a status text is
    // chosen, so a changed spelling must be changed there too. It takes precedence over
    // m_currentCommand in doneStatusText().
    QString m_bulkOperationLabel;
    // Shown when the current command has no text of its own; empty selects the summary of m_tools
    // instead.
    QString m_statusMessage;
    // May hold a name twice; restartStatusText() removes duplicates from a copy.
    QStringList m_restartRecommendedTools;
    int m_invalidToolEntryCount = 0;
    TolvaneMcpManualInstructions m_manualInstructions;
    bool m_manualInstructionsLoaded = false;
    CommandType m_currentCommand = None;
    bool m_aiToolsEnabled = false;
    bool m_initialCheckStarted = false;
};
