#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The form of the manual set-up instructions, built in code.
class Ui_ManualInstructionsDialog
{
public:
    QVBoxLayout* verticalLayout;
    QLabel* helpLabel;
    QGridLayout* gridLayout;
    QLabel* mcpLabel;
    QLineEdit* mcpValueEdit;
    QPushButton* copyMcpButton;
    QLabel* mcpArgLabel;
    QLineEdit* mcpArgEdit;
    QPushButton* copyMcpArgButton;
    QLabel* dorezoLabel;
    QLineEdit* dorezoValueEdit;
    QPushButton* copyDorezoButton;
    QLabel* dorezoArgLabel;
    QLineEdit* dorezoArgEdit;
    QPushButton* copyDorezoArgButton;
    QHBoxLayout* horizontalLayout;
    QLabel* label;
    QPushButton* closeButton;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

// How to set the two MCP servers up by hand in an AI tool: each command and
// its arguments in a read-only field with a Copy button.
class ManualInstructionsDialog : public QDialog
{
    Q_OBJECT
public:
    ManualInstructionsDialog(const QString& mcpCommand, const QStringList& mcpArgs,
                             const QString& dorezoCommand, const QStringList& dorezoArgs,
                             QWidget* parent);
    ~ManualInstructionsDialog() override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateMinimumHeight();

    std::unique_ptr<Ui_ManualInstructionsDialog> ui;
    bool m_heightFitted = false;
};
