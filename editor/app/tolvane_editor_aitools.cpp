// The AI-tools switch, the start-up check through tolvane-mcp-config and
// the toolbar action that follows the tools' states.
#include "app/tolvane_editor.h"

#include "account_ui/McpConfigDialog.h"
#include "foundation/EditorApp.h"
#include "localapi/TolvaneLocalApiServer.h"
#include "mcp_shared/tolvane_mcp_config_utility.h"
#include "online/EditorEventFactory.h"

#include <QAction>

namespace {

std::function<QString()>& utilityLocator()
{
    static std::function<QString()> locator = [] { return tolvaneMcpConfigUtilityPath(); };
    return locator;
}

} // namespace

void tolvane_editor::setConfigUtilityLocator(std::function<QString()> locator)
{
    utilityLocator() = locator ? std::move(locator) : [] { return tolvaneMcpConfigUtilityPath(); };
}

void tolvane_editor::loadAiToolsSettings()
{
    const QVariant value = EditorApp::getSettings()->value(QStringLiteral("aiToolsEnabled"));
    const QString text = value.toString().toLower();
    m_aiToolsEnabled = value.type() == QVariant::Bool   ? value.toBool()
                       : text == QLatin1String("false") ? false
                                                        : aiToolsEnabledDefault();
    m_toolStatesKnown = false;
    m_someToolOutdated = false;
    updateAiToolsToolbarAction();
}

void tolvane_editor::writeAiToolsSettings()
{
    EditorApp::getSettings()->setValue(QStringLiteral("aiToolsEnabled"), m_aiToolsEnabled);
}

void tolvane_editor::setAiToolsEnabled(bool enabled)
{
    if (enabled == m_aiToolsEnabled) {
        writeAiToolsSettings();
        return;
    }
    m_aiToolsEnabled = enabled;
    if (!enabled) {
        m_toolStatesKnown = false;
        m_someToolOutdated = false;
    }
    writeAiToolsSettings();
    updateAiToolsToolbarAction();
    if (m_localApi) {
        if (m_aiToolsEnabled)
            m_localApi->start();
        else
            m_localApi->stop();
    }
}

void tolvane_editor::applyAiToolsEnabledState()
{
    updateAiToolsToolbarAction();
    if (!m_localApi)
        return;
    if (m_aiToolsEnabled)
        m_localApi->start();
    else
        m_localApi->stop();
}

void tolvane_editor::updateAiToolStates(const QMap<QString, QVariant>& states, int count)
{
    ToolStates rebuilt;
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        rebuilt[it.key().toUtf8().toStdString()] = it.value().toString().toUtf8().toStdString();
    m_toolStates = std::move(rebuilt);
    m_rejectedToolEntries = count;
    m_toolStatesKnown = true;
    m_someToolOutdated = false;
    if (m_aiToolsEnabled)
        for (const auto& entry : m_toolStates)
            if (entry.second == "outdated")
                m_someToolOutdated = true;
    updateAiToolsToolbarAction();
}

void tolvane_editor::updateAiToolsToolbarAction()
{
    bool linked = false;
    for (const auto& entry : m_toolStates)
        if (entry.second == "configured" || entry.second == "outdated")
            linked = true;
    QAction* action = m_ui.actionAITools;
    action->setVisible(m_aiToolsEnabled && m_toolStatesKnown && (m_someToolOutdated || !linked));
    action->setText(m_someToolOutdated ? QStringLiteral("AI Tools (Update)")
                                       : QStringLiteral("AI Tools"));
}

void tolvane_editor::trackOnInitialized()
{
    m_telemetry.track(EditorEventFactory::makeOnInitialized(m_toolStates, m_rejectedToolEntries,
                                                            m_aiToolsEnabled));
}

void tolvane_editor::startStartupAiCheck()
{
    const QString utility = m_aiToolsEnabled ? utilityLocator()() : QString();
    if (utility.isEmpty()) {
        m_toolStatesKnown = false;
        m_someToolOutdated = false;
        updateAiToolsToolbarAction();
        trackOnInitialized();
        return;
    }
    m_startupCheck.setProgram(utility);
    m_startupCheck.setArguments(tolvaneMcpConfigUtilityArguments({QStringLiteral("check")}));
    m_startupCheck.start(QIODevice::ReadWrite);
}

void tolvane_editor::onStartupAiCheckFinished(int exitCode, QProcess::ExitStatus status)
{
    const QByteArray output = m_startupCheck.readAllStandardOutput();
    m_startupCheck.readAllStandardError();
    if (exitCode == 0 && status == QProcess::NormalExit) {
        TolvaneMcpToolParseResult result;
        if (parseTolvaneMcpToolsPayload(output, QStringLiteral("mcp_state"), result, nullptr)) {
            QMap<QString, QVariant> states;
            for (const TolvaneMcpToolInfo& tool : result.tools)
                states.insert(tool.id, tool.state);
            updateAiToolStates(states, result.invalidCount);
        }
    }
    trackOnInitialized();
}

void tolvane_editor::onStartupAiCheckError(QProcess::ProcessError)
{
    m_toolStatesKnown = false;
    m_someToolOutdated = false;
    updateAiToolsToolbarAction();
    trackOnInitialized();
}

void tolvane_editor::configureAiTools()
{
    setHelpPath(getHelpPath(HELP_AI_TOOLS));
    McpConfigDialog dialog(m_aiToolsEnabled, this);
    dialog.setUtilityLocator(utilityLocator());
    connect(&dialog, &McpConfigDialog::telemetryActionRequested, this,
            [this](const QString& action, const QString& target) {
                m_telemetry.track(EditorEventFactory::makeAiConfigActionTriggered(
                    action.toUtf8().constData(), target.toUtf8().constData()));
            });
    const bool accepted = dialog.exec() == QDialog::Accepted;
    setAiToolsEnabled(accepted ? dialog.aiToolsEnabled() : m_aiToolsEnabled);
    updateAiToolStates(dialog.toolStates(), dialog.invalidToolEntryCount());
    m_telemetry.track(EditorEventFactory::makeAiConfigClosed(m_toolStates, m_rejectedToolEntries,
                                                             m_aiToolsEnabled));
}
