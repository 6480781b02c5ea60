#pragma once

#include <QObject>

class QAbstractItemModel;
class QAction;
class QMainWindow;
class QStandardItemModel;
class QToolBar;

// The account menu and its toolbar button. For now: the hidden sign-in
// button before the AI-tools action and an empty account state model.
class AccountUi : public QObject
{
    Q_OBJECT
public:
    AccountUi(QMainWindow* window, QToolBar* toolbar, QAction* aiToolsAction);

    QAbstractItemModel* accountStateModel() const;
    QAction* signInAction() const { return m_signIn; }

public slots:
    void openAccount();

signals:
    void contextHelpRequested();

private:
    QAction* m_signIn = nullptr;
    QStandardItemModel* m_model = nullptr;
};
