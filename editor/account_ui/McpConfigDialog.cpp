/*
 * Drives a command-line utility through one shared QProcess to check, link and unlink AI tools,
 * and mirrors its answers in a table, a status line and button states. Each request goes through
 * startProcess(), which records the running command; the finish handler uses that record to choose
 * the parser and the next step. A successful check replaces the tool list and then preloads the
 * manual instructions, while bulk work runs as a queue, one process per tool. A failure drops the
 * queue, and every ending resets the command before the user can go on.
 */
#include "account_ui/McpConfigDialog.h"

#include "account_ui/ManualInstructionsDialog.h"
#include "account_ui/Ui_McpConfigDialog.h"
#include "foundation/tvbrowser.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>

namespace {

const char* const kAiToolsPageUrl = "https://www.zubrik.com/tolvane/docs/ai-tools/";

// Output of nothing but whitespace becomes an empty string, which lets onProcessFinished() fall
// through to its next source of an error text.
QString trimmedOutput(const QByteArray& bytes) { return QString::fromUtf8(bytes).trimmed(); }

McpConfigDialog::ToolInfo toRow(const TolvaneMcpToolInfo& tool)
{
    // The values are matched by position, so their order must follow the order of ToolInfo's
    // fields.
    return {tool.id,         tool.name,        tool.website, tool.state,
            tool.configPath, tool.configPaths, tool.error,   tool.restartToApply};
}

} // namespace

McpConfigDialog::McpConfigDialog(bool aiToolsEnabled, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui_McpConfigDialog>()), m_aiToolsEnabled(aiToolsEnabled)
{
    ui->setupUi(this);
    connect(ui->moreInfoText, &QLabel::linkActivated, this,
            [](const QString& link) { tvbrowser::open(QUrl(link)); });
    ui->moreInfoText->setText(
        tr("More information <a href=\"%1\">here</a>.").arg(QString::fromLatin1(kAiToolsPageUrl)));
    // Set before toggled is connected below, so the starting value does not run
    // onAiToolsEnabledToggled().
    ui->aiToolsEnabled->setChecked(m_aiToolsEnabled);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    prepareTable();

    // Single shot: each startProcess() arms it anew for one run, and the end of that run stops it.
    m_processTimer.setSingleShot(true);
    m_processTimer.setInterval(PROCESS_TIMEOUT_MS);
    connect(&m_processTimer, &QTimer::timeout, this, &McpConfigDialog::onProcessTimedOut);
    connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &McpConfigDialog::onProcessFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &McpConfigDialog::onProcessError);
    connect(ui->aiToolsEnabled, &QCheckBox::toggled, this,
            &McpConfigDialog::onAiToolsEnabledToggled);
    connect(ui->btnRefresh, &QPushButton::clicked, this, &McpConfigDialog::onRefreshClicked);
    connect(ui->btnManualInstructions, &QPushButton::clicked, this,
            &McpConfigDialog::onManualInstructionsClicked);
    connect(ui->btnUpdateAll, &QPushButton::clicked, this, &McpConfigDialog::onUpdateAllClicked);
    connect(ui->btnLinkAll, &QPushButton::clicked, this, &McpConfigDialog::onInstallAllClicked);
    connect(ui->btnUnlinkAll, &QPushButton::clicked, this, &McpConfigDialog::onUninstallAllClicked);
    updateControls();
    updateStatusLabel();
}

McpConfigDialog::~McpConfigDialog()
{
    // The child is a member: end it before its signals could reach a half-destroyed dialog.
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        // kill() only requests the end; the wait lets the child go before the QProcess member is
        // destroyed, but holds up the GUI thread for at most one second.
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

void McpConfigDialog::setUtilityLocator(std::function<QString()> locator)
{
    m_utilityLocator = std::move(locator);
}

QString McpConfigDialog::configUtilityPath() const
{
    // The locator is asked on each start, so its answer may change between runs. With none set,
    // the default lookup is used.
    return m_utilityLocator ? m_utilityLocator() : tolvaneMcpConfigUtilityPath();
}

QVariantMap McpConfigDialog::buildToolStatesVariantMap() const
{
    // Keyed by tool id: if two rows shared an id, the later one's state would win.
    QVariantMap states;
    for (const ToolInfo& tool : m_tools)
        states.insert(tool.id, tool.state);
    return states;
}

bool McpConfigDialog::hasLinkedTools() const
{
    // An outdated tool is still linked, so it counts here. queueBulkOperations() uses the same
    // pair of states for unlinking, and the two must agree.
    return hasState(QStringLiteral("configured")) || hasState(QStringLiteral("outdated"));
}

void McpConfigDialog::showEvent(QShowEvent* event)
{
    // Showing the dialog again does not repeat the check. If the switch is off at first, the check
    // waits until it is turned on, either here or in onAiToolsEnabledToggled().
    QDialog::showEvent(event);
    if (m_aiToolsEnabled && !m_initialCheckStarted)
        startInitialCheck();
}

void McpConfigDialog::closeEvent(QCloseEvent* event)
{
    // A running command keeps the dialog open, so its result still has a place to go. reject()
    // applies the same rule to Escape, which does not come as a close event.
    if (isBusy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void McpConfigDialog::reject()
{
    if (!isBusy())
        QDialog::reject();
}

void McpConfigDialog::startInitialCheck()
{
    // Marked before the start, so even a check that fails at once is not started again by the next
    // show event.
    m_initialCheckStarted = true;
    startCheck();
}

void McpConfigDialog::startCheck()
{
    if (!m_aiToolsEnabled)
        return;
    // A new check makes the cached instructions stale. They are fetched again by the preload after
    // a successful check, or by the next click on the button if the check failed.
    m_manualInstructionsLoaded = false;
    startProcess(Check, buildArguments(Check, QString()));
}

// Install with the id "abc" gives: install --tool abc. An empty id leaves out --tool, as for
// Check. The two manual commands share their arguments and differ only in how the result is
// handled.
QStringList McpConfigDialog::buildArguments(CommandType command, const QString& toolId) const
{
    QStringList arguments;
    switch (command) {
    case Check: arguments << QStringLiteral("check"); break;
    case Install: arguments << QStringLiteral("install"); break;
    case Uninstall: arguments << QStringLiteral("uninstall"); break;
    case ManualPreload:
    case Manual: arguments << QStringLiteral("manual"); break;
    case None: break;
    }
    if (!toolId.isEmpty())
        arguments << QStringLiteral("--tool") << toolId;
    return arguments;
}

// Common entry for all commands. It does not test the AI-tools switch, which is what lets the
// unlinking run after the switch has been turned off; startCheck() makes that test itself.
void McpConfigDialog::startProcess(CommandType command, const QStringList& arguments)
{
    const QString path = configUtilityPath();
    if (path.isEmpty()) {
        finishCurrentOperationWithError(
            QStringLiteral("tolvane-mcp-config was not found next to Tolvane Editor."));
        return;
    }
    // Must be set before start(): onProcessError() ignores errors while the command is None, so a
    // failed start would otherwise go unreported.
    m_currentCommand = command;
    // The manual commands do not refresh the status line as they start, so a preload does not
    // disturb the result of the check before it.
    if (command != ManualPreload && command != Manual)
        updateStatusLabel();
    updateControls();
    m_processTimedOut = false;
    m_process.setProgram(path);
    m_process.setArguments(tolvaneMcpConfigUtilityArguments(arguments));
    m_process.start(QIODevice::ReadWrite);
    m_processTimer.start();
}

void McpConfigDialog::startSingleToolOperation(CommandType command, const QString& toolId)
{
    // Drops what is left of a bulk run, so that onProcessFinished() does not carry on with it
    // after this one tool.
    m_queue.clear();
    m_bulkOperationLabel.clear();
    startProcess(command, buildArguments(command, toolId));
}

// The label is part of the logic, not just text: with Install, "Updating" picks outdated tools and
// "Linking" unconfigured ones. For one tool each in configured, outdated and unconfigured,
// Updating queues 1, Linking 1 and Uninstall 2. Translating the label would make Install queue
// nothing.
int McpConfigDialog::queueBulkOperations(CommandType command, const QVector<ToolInfo>& tools,
                                         const QString& label)
{
    m_queue.clear();
    m_bulkOperationLabel = label;
    for (const ToolInfo& tool : tools) {
        const bool linked =
            tool.state == QLatin1String("configured") || tool.state == QLatin1String("outdated");
        const bool qualifies =
            command == Uninstall ? linked
            : command != Install ? false
            : label == QLatin1String("Updating")
                ? tool.state == QLatin1String("outdated")
                : label == QLatin1String("Linking") && tool.state == QLatin1String("unconfigured");
        if (qualifies)
            m_queue.append({command, tool.id});
    }
    // Counted before the start, which takes the first entry off: with three tools queued the
    // result is 3 though two remain. It is the number queued, not the number that succeeded.
    const int count = m_queue.size();
    if (count > 0)
        startNextQueuedOperation();
    return count;
}

void McpConfigDialog::startNextQueuedOperation()
{
    if (m_queue.isEmpty()) {
        startCheck();
        return;
    }
    // Only one operation runs at a time, as there is a single process; onProcessFinished() calls
    // back here after each success.
    const QueuedOperation next = m_queue.takeFirst();
    startProcess(next.command, buildArguments(next.command, next.toolId));
}

void McpConfigDialog::onUpdateAllClicked()
{
    if (queueBulkOperations(Install, m_tools, QStringLiteral("Updating")) > 0)
        emit telemetryActionRequested(QStringLiteral("update_all"), QString());
}

void McpConfigDialog::onInstallAllClicked()
{
    if (queueBulkOperations(Install, m_tools, QStringLiteral("Linking")) > 0)
        emit telemetryActionRequested(QStringLiteral("install_all"), QString());
}

void McpConfigDialog::onUninstallAllClicked()
{
    if (queueBulkOperations(Uninstall, m_tools, QStringLiteral("Unlinking")) > 0)
        emit telemetryActionRequested(QStringLiteral("uninstall_all"), QString());
}

void McpConfigDialog::onRefreshClicked() { startCheck(); }

void McpConfigDialog::onAiToolsEnabledToggled(bool checked)
{
    // Nothing to do when the box merely comes back to the value already in force.
    if (checked == m_aiToolsEnabled)
        return;
    if (!checked && hasLinkedTools()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Disable AI Tools"),
                        QStringLiteral("Disable AI Tools?"), QMessageBox::Yes | QMessageBox::No,
                        this);
        box.setInformativeText(QStringLiteral("All linked AI tools will be unlinked."));
        // Enter alone must not unlink everything, so No is the default.
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes) {
            // Puts the tick back without sending toggled to any listener, as the switch never
            // really changed.
            const QSignalBlocker blocker(ui->aiToolsEnabled);
            ui->aiToolsEnabled->setChecked(m_aiToolsEnabled);
            return;
        }
    }
    // Taken over before the steps below, since startCheck() returns at once while the switch is
    // off.
    m_aiToolsEnabled = checked;
    updateControls();
    updateStatusLabel();
    if (checked && !m_initialCheckStarted)
        startInitialCheck();
    // The user has agreed to this above. The tools are unlinked one by one with the switch already
    // off, so the buttons stay disabled throughout.
    if (!checked && hasLinkedTools()
        && queueBulkOperations(Uninstall, m_tools, QStringLiteral("Unlinking")) > 0)
        emit telemetryActionRequested(QStringLiteral("uninstall_all"), QString());
}

void McpConfigDialog::showManualInstructions()
{
    emit telemetryActionRequested(QStringLiteral("manual_instructions_shown"), QString());
    ManualInstructionsDialog dialog(m_manualInstructions.mcpCommand, m_manualInstructions.mcpArgs,
                                    m_manualInstructions.dorezoCommand,
                                    m_manualInstructions.dorezoArgs, this);
    dialog.exec();
}

void McpConfigDialog::onManualInstructionsClicked()
{
    // Usually answered from the cache that the preload filled; otherwise the utility is run and
    // the instructions open when it finishes.
    if (m_manualInstructionsLoaded) {
        showManualInstructions();
        return;
    }
    m_bulkOperationLabel.clear();
    startProcess(Manual, {QStringLiteral("manual")});
}

// Runs after each successful check, which has cleared the loaded flag, so the cache follows the
// latest check.
void McpConfigDialog::startManualInstructionsPreload()
{
    if (m_manualInstructionsLoaded)
        return;
    m_bulkOperationLabel.clear();
    startProcess(ManualPreload, {QStringLiteral("manual")});
}

bool McpConfigDialog::parseToolsPayload(const QByteArray& payload, CommandType command,
                                        QVector<ToolInfo>& rows, int& rejected,
                                        QString& error) const
{
    TolvaneMcpToolParseResult result;
    // The utility reports a tool's state under a different key for a check than for an install or
    // uninstall.
    const QString stateKey =
        command == Check ? QStringLiteral("mcp_state") : QStringLiteral("status");
    if (!parseTolvaneMcpToolsPayload(payload, stateKey, result, &error))
        return false;
    // Reached only after a successful parse, so on failure the caller's rows and rejected count
    // are left as they were.
    rows.clear();
    for (const TolvaneMcpToolInfo& tool : result.tools)
        rows.append(toRow(tool));
    rejected = result.invalidCount;
    return true;
}

bool McpConfigDialog::parseToolOperationPayload(const QByteArray& payload, ToolInfo& entry,
                                                int& rejected, QString& error) const
{
    QVector<ToolInfo> rows;
    if (!parseToolsPayload(payload, m_currentCommand, rows, rejected, error))
        return false;
    // Only valid entries are counted: one valid and one rejected entry passes with rejected at 1,
    // while none or two valid ones are an error, since an operation concerns one tool.
    if (rows.size() != 1) {
        error = QStringLiteral(
            "tolvane-mcp-config returned an unexpected number of valid tool results.");
        return false;
    }
    entry = rows.first();
    return true;
}

void McpConfigDialog::onProcessTimedOut()
{
    // The timer may fire after the process has ended, for instance when a start failed at once;
    // there is nothing to stop then.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Set before kill(), because the kill itself raises a crash error. The flag makes
    // onProcessError() skip that, and onProcessFinished() then reports the timeout.
    m_processTimedOut = true;
    m_process.kill();
}

// A process that fails to start never emits finished(), so this handler has to end the operation
// itself.
void McpConfigDialog::onProcessError(QProcess::ProcessError)
{
    if (m_processTimedOut || m_currentCommand == None)
        return;
    m_processTimer.stop();
    finishCurrentOperationWithError(m_process.errorString());
}

void McpConfigDialog::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    m_processTimer.stop();
    // Kept in a local, because clearProcessState() resets the member to None while the command is
    // still needed below.
    const CommandType command = m_currentCommand;
    const QByteArray out = m_process.readAllStandardOutput();
    const QByteArray err = m_process.readAllStandardError();
    // Tested before the exit status, as a killed process would also match the next test and get a
    // less helpful message.
    if (m_processTimedOut) {
        m_processTimedOut = false;
        finishCurrentOperationWithError(
            QStringLiteral("tolvane-mcp-config did not finish within %1 seconds and was stopped.")
                .arg(m_processTimer.interval() / 1000.0));
        return;
    }
    // Both tests are needed, since the exit code means nothing after a crash. The message comes
    // from standard error, then standard output, then a fixed text.
    if (exitCode != 0 || exitStatus != QProcess::NormalExit) {
        QString message = trimmedOutput(err);
        if (message.isEmpty())
            message = trimmedOutput(out);
        if (message.isEmpty())
            message = QStringLiteral("tolvane-mcp-config failed");
        finishCurrentOperationWithError(message);
        return;
    }
    QString error;
    switch (command) {
    case Check: {
        QVector<ToolInfo> rows;
        int rejected = 0;
        if (!parseToolsPayload(out, Check, rows, rejected, error)) {
            finishCurrentOperationWithError(error);
            return;
        }
        clearProcessState();
        m_invalidToolEntryCount = rejected;
        applyTools(rows);
        m_statusMessage = summaryStatusText();
        updateStatusLabel();
        // Comes last because it reuses the same process and sets a new current command, which
        // clearProcessState() would wipe out.
        startManualInstructionsPreload();
        return;
    }
    case ManualPreload:
    case Manual: {
        TolvaneMcpManualInstructions instructions;
        if (!parseTolvaneMcpManualInstructionsPayload(out, instructions, &error)) {
            // Nobody asked for the preload, so its failure stays silent; a later click runs the
            // command again and shows the error.
            if (command == Manual)
                finishCurrentOperationWithError(error);
            else
                clearProcessState();
            return;
        }
        m_manualInstructions = instructions;
        m_manualInstructionsLoaded = true;
        // Must come before the instructions are shown: that call blocks until their dialog is
        // closed, and the finished command would count as current all that time.
        clearProcessState();
        if (command == Manual)
            showManualInstructions();
        return;
    }
    case Install:
    case Uninstall: {
        ToolInfo entry;
        int rejected = 0;
        if (!parseToolOperationPayload(out, entry, rejected, error)) {
            finishCurrentOperationWithError(error);
            return;
        }
        m_invalidToolEntryCount = rejected;
        if (entry.restartToApply)
            rememberRestartRecommendation(entry);
        updateToolState(entry);
        // The command is not reset between queued tools, so the dialog goes straight from one run
        // to the next.
        if (!m_queue.isEmpty()) {
            startNextQueuedOperation();
            return;
        }
        // Set first, because clearProcessState() refreshes the status line as its last step. No
        // new check follows; updateToolState() has already brought the row up to date.
        m_statusMessage = doneStatusText();
        clearProcessState();
        return;
    }
    case None: return;
    }
}

void McpConfigDialog::rememberRestartRecommendation(const ToolInfo& entry)
{
    m_restartRecommendedTools.append(entry.name);
    updateStatusLabel();
}

// Changes the matching row in place and keeps its name and website. An id that is not in the table
// is ignored.
void McpConfigDialog::updateToolState(const ToolInfo& entry)
{
    for (ToolInfo& row : m_tools) {
        if (row.id != entry.id)
            continue;
        row.state = entry.state;
        row.configPath = entry.configPath;
        row.configPaths = entry.configPaths;
        row.error = entry.error;
        row.restartToApply = entry.restartToApply;
        refreshTable();
        // Follows refreshTable(), so that the buttons in the table cells get the right enabled
        // state too.
        updateControls();
        return;
    }
}

void McpConfigDialog::applyTools(const QVector<ToolInfo>& rows)
{
    m_tools = rows;
    refreshTable();
    updateControls();
}

void McpConfigDialog::finishCurrentOperationWithError(const QString& message)
{
    // One failure ends the whole bulk run: the remaining tools are not tried, while those already
    // done keep their new state.
    m_queue.clear();
    m_bulkOperationLabel.clear();
    clearProcessState();
    // Set after clearProcessState(), so the label has to be refreshed once more to show the
    // message.
    m_statusMessage = message;
    updateStatusLabel();
}

void McpConfigDialog::clearProcessState()
{
    m_currentCommand = None;
    updateControls();
    updateStatusLabel();
}

// Works everything out from the current state, so it can be called at any time; it must be called
// after a change to the switch, the command or the tool states.
void McpConfigDialog::updateControls()
{
    const bool busy = isBusy();
    const bool ready = m_aiToolsEnabled && !busy;
    ui->aiToolsEnabled->setEnabled(!busy);
    ui->btnOk->setEnabled(!busy);
    ui->btnCancel->setEnabled(!busy);
    // Follows the switch alone, so the group does not grey out as a whole during a run; its
    // buttons are disabled one by one below.
    ui->groupBox->setEnabled(m_aiToolsEnabled);
    ui->btnRefresh->setEnabled(ready);
    ui->btnManualInstructions->setEnabled(ready);
    ui->btnUpdateAll->setEnabled(ready && hasState(QStringLiteral("outdated")));
    ui->btnLinkAll->setEnabled(ready && hasState(QStringLiteral("unconfigured")));
    ui->btnUnlinkAll->setEnabled(ready && hasLinkedTools());
    for (int row = 0; row < ui->toolsTable->rowCount(); ++row) {
        // A cell without a widget gives null, so rows with no button are skipped.
        if (QWidget* button = ui->toolsTable->cellWidget(row, 2))
            button->setEnabled(ready);
    }
}
