/*
 * Holds plain pointers to the widgets and layouts of the form, which are unset until setupUi() has
 * run and are owned by the dialog through Qt's parent tree, so they must not be used once it is
 * gone.
 */
#pragma once

class QCheckBox;
class QDialog;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

// The form of the AI-tools dialog, built in code.
class Ui_McpConfigDialog
{
public:
    QVBoxLayout* verticalLayout;
    QCheckBox* aiToolsEnabled;
    QGroupBox* groupBox;
    QVBoxLayout* verticalLayout_2;
    QTableWidget* toolsTable;
    QLabel* statusLabel;
    QHBoxLayout* actionsLayout;
    QPushButton* btnRefresh;
    QPushButton* btnUpdateAll;
    QPushButton* btnLinkAll;
    QPushButton* btnUnlinkAll;
    QPushButton* btnManualInstructions;
    QHBoxLayout* horizontalLayout_2;
    QFrame* moreInfoFrame;
    QHBoxLayout* moreInfoLayout;
    QLabel* moreInfoText;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};
