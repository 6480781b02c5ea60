// The visible half of the AI-tools dialog: the table of tools, its row
// buttons and the status texts under it.
#include "account_ui/McpConfigDialog.h"

#include "account_ui/ToolLinkItemDelegate.h"
#include "account_ui/Ui_McpConfigDialog.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

namespace {

// Falls through to the raw state, so a value without a label here is still visible in the table.
QString stateLabel(const QString& state)
{
    if (state == QLatin1String("configured"))
        return QStringLiteral("Linked");
    if (state == QLatin1String("unconfigured"))
        return QStringLiteral("Unlinked");
    if (state == QLatin1String("outdated"))
        return QStringLiteral("Outdated");
    if (state == QLatin1String("not_detected"))
        return QStringLiteral("Not detected");
    if (state == QLatin1String("error"))
        return QStringLiteral("Error");
    return state;
}

// An outdated tool still has its link, so it counts as linked and is offered "Unlink" rather than
// "Link".
bool isLinked(const QString& state)
{
    return state == QLatin1String("configured") || state == QLatin1String("outdated");
}

} // namespace

// Expects the three columns to exist already, since the resize modes are set per section.
void McpConfigDialog::prepareTable()
{
    QTableWidget* table = ui->toolsTable;
    QHeaderView* header = table->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->verticalHeader()->hide();
    // Without tracking, Qt sends mouse moves only while a button is held, and the link column
    // could not change the cursor on hover.
    table->setMouseTracking(true);
    table->viewport()->setMouseTracking(true);
    table->setRowCount(0);
    // The view does not take ownership of its delegates; passing the table as parent is what frees
    // them.
    table->setItemDelegateForColumn(0, new ToolLinkItemDelegate(table));
    table->setItemDelegateForColumn(1, new NoFocusItemDelegate(table));
    table->setItemDelegateForColumn(2, new NoFocusItemDelegate(table));
    // The label text is built as a status line, a blank line and a restart line, so room for three
    // lines keeps the layout steady when the last one is empty.
    ui->statusLabel->setMinimumHeight(3 * ui->statusLabel->fontMetrics().lineSpacing());
}

// Rebuilds each row from m_tools. The buttons get their enabled state here, so a change of the
// switch or of the busy state needs another call.
void McpConfigDialog::refreshTable()
{
    QTableWidget* table = ui->toolsTable;
    table->setRowCount(m_tools.size());
    const bool ready = m_aiToolsEnabled && !isBusy();
    for (int row = 0; row < m_tools.size(); ++row) {
        // A copy, because the click handler below keeps it and m_tools may have changed by the
        // time of the click.
        const ToolInfo tool = m_tools[row];
        auto* name = new QTableWidgetItem(tool.name);
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        name->setToolTip(toolNameTooltip(tool));
        name->setData(Qt::UserRole + 1, tool.website);
        QFont font = name->font();
        font.setUnderline(true);
        name->setFont(font);
        table->setItem(row, 0, name);

        auto* status = new QTableWidgetItem(stateLabel(tool.state));
        status->setFlags(status->flags() & ~Qt::ItemIsEditable);
        status->setToolTip(statusTooltip(tool));
        table->setItem(row, 1, status);

        auto* action = new QTableWidgetItem;
        action->setFlags(action->flags() & ~Qt::ItemIsEditable);
        table->setItem(row, 2, action);
        // Must come before the early continue: a row that had a button and now has a state without
        // one, such as not_detected, would otherwise keep the old button.
        table->removeCellWidget(row, 2);
        const QString buttonText = actionButtonText(tool);
        if (buttonText.isEmpty())
            continue;
        auto* button = new QPushButton(buttonText, table);
        button->setEnabled(ready);
        connect(button, &QPushButton::clicked, this, [this, tool] {
            // A button exists only for unconfigured, configured and outdated, so anything but
            // unconfigured here means unlink.
            const bool link = tool.state == QLatin1String("unconfigured");
            emit telemetryActionRequested(
                link ? QStringLiteral("install") : QStringLiteral("uninstall"), tool.id);
            startSingleToolOperation(link ? Install : Uninstall, tool.id);
        });
        table->setCellWidget(row, 2, button);
    }
    table->resizeRowsToContents();
}

QString McpConfigDialog::toolNameTooltip(const ToolInfo& tool) const { return tool.website; }

// Shows where the link is stored, one path per line; tools that are not linked get no tooltip.
QString McpConfigDialog::statusTooltip(const ToolInfo& tool) const
{
    if (!isLinked(tool.state))
        return QString();
    return tool.configPaths.isEmpty() ? tool.configPath : tool.configPaths.join(QLatin1Char('\n'));
}

// An empty result tells refreshTable() to leave the row without a button.
QString McpConfigDialog::actionButtonText(const ToolInfo& tool) const
{
    if (tool.state == QLatin1String("unconfigured"))
        return QStringLiteral("Link");
    return isLinked(tool.state) ? QStringLiteral("Unlink") : QString();
}

bool McpConfigDialog::hasState(const QString& state) const
{
    return std::any_of(m_tools.begin(), m_tools.end(),
                       [&](const ToolInfo& tool) { return tool.state == state; });
}

// Everything except not_detected counts, including error and states without a label.
int McpConfigDialog::detectedToolCount() const
{
    return int(std::count_if(m_tools.begin(), m_tools.end(), [](const ToolInfo& tool) {
        return tool.state != QLatin1String("not_detected");
    }));
}

int McpConfigDialog::configuredToolCount() const
{
    return int(std::count_if(m_tools.begin(), m_tools.end(),
                             [](const ToolInfo& tool) { return isLinked(tool.state); }));
}

// With the states configured, outdated, unconfigured and not_detected this gives "Found 3 tools, 2
// linked."; a count of 1 drops the plural "s".
QString McpConfigDialog::summaryStatusText() const
{
    const int detected = detectedToolCount();
    return QStringLiteral("Found %1 tool%2, %3 linked.")
        .arg(QString::number(detected), detected == 1 ? QString() : QStringLiteral("s"),
             QString::number(configuredToolCount()));
}

// Empty for None and for the two manual-instruction commands, which makes updateStatusLabel() fall
// back to the stored message. During a check the summary still describes the current m_tools.
QString McpConfigDialog::activeStatusText() const
{
    switch (m_currentCommand) {
    case Check: return summaryStatusText();
    case Install:
        return m_bulkOperationLabel == QLatin1String("Updating") ? QStringLiteral("Updating...")
                                                                 : QStringLiteral("Linking...");
    case Uninstall: return QStringLiteral("Unlinking...");
    default: return QString();
    }
}

// The label is tested first because an update runs as Install and would otherwise read "Linking".
// Without a label the text depends on m_currentCommand, so call this before that is reset to None.
QString McpConfigDialog::doneStatusText() const
{
    if (m_bulkOperationLabel == QLatin1String("Updating"))
        return QStringLiteral("Updating... Done!");
    if (m_bulkOperationLabel == QLatin1String("Linking"))
        return QStringLiteral("Linking... Done!");
    if (m_bulkOperationLabel == QLatin1String("Unlinking"))
        return QStringLiteral("Unlinking... Done!");
    if (m_currentCommand == Install)
        return QStringLiteral("Linking... Done!");
    if (m_currentCommand == Uninstall)
        return QStringLiteral("Unlinking... Done!");
    return summaryStatusText();
}

// Works on a copy, so m_restartRecommendedTools keeps its order and duplicates: B, A, B becomes
// "A, B".
QString McpConfigDialog::restartStatusText() const
{
    if (m_restartRecommendedTools.isEmpty())
        return QString();
    QStringList names = m_restartRecommendedTools;
    names.removeDuplicates();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::localeAwareCompare(a, b) < 0;
    });
    return QStringLiteral("Restart recommended for: %1").arg(names.join(QStringLiteral(", ")));
}

// Picks by priority: the running command's text, then the stored message or summary, then the
// disabled notice. A running unlink therefore stays visible even when the AI tools are switched
// off.
void McpConfigDialog::updateStatusLabel()
{
    QString text = activeStatusText();
    if (text.isEmpty()) {
        if (m_aiToolsEnabled || isBusy())
            text = m_statusMessage.isEmpty() ? summaryStatusText() : m_statusMessage;
        else
            text = QStringLiteral("AI Tools are disabled.");
    }
    // The two-argument arg() fills both places in one pass, so a "%2" inside a status message is
    // not mistaken for a placeholder.
    ui->statusLabel->setText(QStringLiteral("%1\n\n%2").arg(text, restartStatusText()));
}
