// The AI-tools switch as the window shows it: the toolbar action that
// follows the tools' states (AiToolsState), the local API server that
// follows the switch, and the AI Tools dialog; and the account menu, whose
// sign-in button sits beside AI Tools.
#include "app/tolvane_editor.h"

#include "app/HelpPages.h"
#include "account_ui/AccountUi.h"
#include "account_ui/McpConfigDialog.h"
#include "localapi/TolvaneLocalApiServer.h"
#include "online/EditorEventFactory.h"

#include <QAction>

// The locator is kept by AiToolsState itself, not by this window. configureAiTools reads it back
// and hands it to the dialog, so it has to be set before the dialog opens.
void tolvane_editor::setConfigUtilityLocator(std::function<QString()> locator)
{
    AiToolsState::setUtilityLocator(std::move(locator));
}

void tolvane_editor::setAiToolsEnabled(bool enabled)
{
    // The server and the toolbar are touched when setEnabled returns true, and left as they are
    // otherwise.
    if (m_aiTools.setEnabled(enabled))
        applyAiToolsEnabledState();
}

void tolvane_editor::applyAiToolsEnabledState()
{
    // The toolbar comes before the server check, so that it follows the switch in a window without
    // a local API server too.
    updateAiToolsToolbarAction();
    if (!m_localApi)
        return;
    if (m_aiTools.enabled())
        m_localApi->start();
    else
        m_localApi->stop();
}

void tolvane_editor::updateAiToolsToolbarAction()
{
    QAction* action = m_ui.actionAITools;
    // With the tools on and their states known, one linked tool and none outdated hide the action.
    // It shows when no tool is linked, or when some tool is outdated, and then with the "(Update)"
    // text.
    action->setVisible(m_aiTools.enabled() && m_aiTools.statesKnown()
                       && (m_aiTools.someToolOutdated() || !m_aiTools.someToolLinked()));
    action->setText(m_aiTools.someToolOutdated() ? QStringLiteral("AI Tools (Update)")
                                                 : QStringLiteral("AI Tools"));
}

void tolvane_editor::trackOnInitialized()
{
    m_telemetry.track(EditorEventFactory::makeOnInitialized(
        m_aiTools.toolStates(), m_aiTools.rejectedEntries(), m_aiTools.enabled()));
}

void tolvane_editor::configureAiTools()
{
    setHelpPath(HelpPages::getHelpPath(HelpPages::HELP_AI_TOOLS));
    McpConfigDialog dialog(m_aiTools.enabled(), this);
    dialog.setUtilityLocator(AiToolsState::utilityLocator());
    connect(&dialog, &McpConfigDialog::telemetryActionRequested, this,
            [this](const QString& action, const QString& target) {
                // The pointers lead into temporary byte arrays that live until this statement
                // ends. Keeping one in a variable for a later call would leave it dangling.
                m_telemetry.track(EditorEventFactory::makeAiConfigActionTriggered(
                    action.toUtf8().constData(), target.toUtf8().constData()));
            });
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // A cancelled dialog passes the present value back, so the switch keeps its setting. The tool
    // states below are taken over either way, because the dialog may have learned them before it
    // was cancelled.
    setAiToolsEnabled(accepted ? dialog.aiToolsEnabled() : m_aiTools.enabled());
    m_aiTools.updateStates(dialog.toolStates(), dialog.invalidToolEntryCount());
    // Sent last, so that the event carries the switch and the states as the dialog left them.
    m_telemetry.track(EditorEventFactory::makeAiConfigClosed(
        m_aiTools.toolStates(), m_aiTools.rejectedEntries(), m_aiTools.enabled()));
}

// Account ---------------------------------------------------------------------

void tolvane_editor::initAccount()
{
    // The sign-in button goes just before AI Tools.
    m_accountUi = new AccountUi(this, m_ui.toolBar, m_ui.actionAITools);
    connect(m_accountUi, &AccountUi::contextHelpRequested, this,
            [this] { setHelpPath(HelpPages::getHelpPath(HelpPages::HELP_ACCOUNT)); });
}
