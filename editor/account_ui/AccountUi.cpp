#include "account_ui/AccountUi.h"

#include <QAction>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QToolBar>

AccountUi::AccountUi(QMainWindow* window, QToolBar* toolbar, QAction* aiToolsAction)
    : QObject(window), m_model(new QStandardItemModel(this))
{
    setObjectName(QStringLiteral("tolvaneAccountUi"));
    m_signIn = new QAction(tr("Sign In"), this);
    m_signIn->setObjectName(QStringLiteral("actionAccountSignIn"));
    m_signIn->setVisible(false);
    if (toolbar)
        toolbar->insertAction(aiToolsAction, m_signIn);
}

QAbstractItemModel* AccountUi::accountStateModel() const { return m_model; }

void AccountUi::openAccount() {}
