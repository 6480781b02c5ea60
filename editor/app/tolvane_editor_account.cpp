// The main window's side of the account menu.
#include "account_ui/AccountUi.h"
#include "app/HelpPages.h"
#include "app/tolvane_editor.h"

void tolvane_editor::initAccount()
{
    // The sign-in button goes just before AI Tools.
    m_accountUi = new AccountUi(this, m_ui.toolBar, m_ui.actionAITools);
    connect(m_accountUi, &AccountUi::contextHelpRequested, this,
            [this] { setHelpPath(HelpPages::getHelpPath(HelpPages::HELP_ACCOUNT)); });
}
