/*
 * Shows two MCP commands and their extra arguments in read-only fields, each with a button that
 * copies it to the clipboard. The Ui_ class creates the widgets, their layout and tab order and
 * then sets the translated texts; the dialog's constructor fills in the values, hides argument
 * rows that have nothing to show and connects the buttons. The height is fitted to the content at
 * the first show, and after that the minimum height follows the width, because the help text
 * wraps.
 */
#include "account_ui/ManualInstructionsDialog.h"

#include "foundation/tvbrowser.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char* const kAiToolsPageUrl = "https://www.zubrik.com/tolvane/docs/ai-tools/";

// Creates a child of `parent`, which owns it, under an object name that findChild() and style
// sheets can use.
template <typename Widget> Widget* named(QWidget* parent, const char* name)
{
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace

// Must run before any of the widget pointers is used. retranslateUi() comes last because it writes
// to widgets created throughout this function.
void Ui_ManualInstructionsDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("ManualInstructionsDialog"));
    dialog->resize(851, 284);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    helpLabel = named<QLabel>(dialog, "helpLabel");
    helpLabel->setWordWrap(true);
    verticalLayout->addWidget(helpLabel);

    gridLayout = new QGridLayout;
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    // Takes the member pointers by reference and sets them, so one call fills a whole grid row:
    // label, field and button in columns 0, 1 and 2. The field takes the spare width, while the
    // button keeps its own size.
    const auto row = [&](int r, QLabel*& label, const char* labelName, QLineEdit*& edit,
                         const char* editName, QPushButton*& button, const char* buttonName) {
        label = named<QLabel>(dialog, labelName);
        edit = named<QLineEdit>(dialog, editName);
        edit->setReadOnly(true);
        edit->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
        button = named<QPushButton>(dialog, buttonName);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        label->setBuddy(edit);
        gridLayout->addWidget(label, r, 0);
        gridLayout->addWidget(edit, r, 1);
        gridLayout->addWidget(button, r, 2);
    };
    row(0, mcpLabel, "mcpLabel", mcpValueEdit, "mcpValueEdit", copyMcpButton, "copyMcpButton");
    row(1, mcpArgLabel, "mcpArgLabel", mcpArgEdit, "mcpArgEdit", copyMcpArgButton,
        "copyMcpArgButton");
    row(2, dorezoLabel, "dorezoLabel", dorezoValueEdit, "dorezoValueEdit", copyDorezoButton,
        "copyDorezoButton");
    row(3, dorezoArgLabel, "dorezoArgLabel", dorezoArgEdit, "dorezoArgEdit", copyDorezoArgButton,
        "copyDorezoArgButton");
    verticalLayout->addLayout(gridLayout);
    verticalLayout->addStretch();

    horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    label = named<QLabel>(dialog, "label");
    label->setTextFormat(Qt::RichText);
    // With external links on, QLabel would open the address itself and not emit linkActivated,
    // which the constructor connects to tvbrowser::open().
    label->setOpenExternalLinks(false);
    horizontalLayout->addWidget(label);
    horizontalLayout->addStretch();
    closeButton = named<QPushButton>(dialog, "closeButton");
    horizontalLayout->addWidget(closeButton);
    verticalLayout->addLayout(horizontalLayout);
    // Reacts to the press, so the dialog closes before the mouse button is released.
    QObject::connect(closeButton, &QPushButton::pressed, dialog, &QDialog::reject);

    // Each call puts its second widget right after its first, so the calls must follow the chain
    // from top to bottom. Hidden argument rows are skipped when tabbing.
    QWidget::setTabOrder(mcpValueEdit, copyMcpButton);
    QWidget::setTabOrder(copyMcpButton, mcpArgEdit);
    QWidget::setTabOrder(mcpArgEdit, copyMcpArgButton);
    QWidget::setTabOrder(copyMcpArgButton, dorezoValueEdit);
    QWidget::setTabOrder(dorezoValueEdit, copyDorezoButton);
    QWidget::setTabOrder(copyDorezoButton, dorezoArgEdit);
    QWidget::setTabOrder(dorezoArgEdit, copyDorezoArgButton);
    QWidget::setTabOrder(copyDorezoArgButton, closeButton);
    retranslateUi(dialog);
}

// Sets just the fixed texts and leaves the command fields alone, so it can be called again after a
// language change without losing the values.
void Ui_ManualInstructionsDialog::retranslateUi(QDialog* dialog)
{
    // The context is part of the key under which translations are looked up; changing it would
    // leave the texts untranslated.
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("ManualInstructionsDialog", text);
    };
    dialog->setWindowTitle(tr("Manual MCP Instructions"));
    helpLabel->setText(tr(
        "Configure one Tolvane MCP command and one Tolvane Dorezo MCP command in your tool of choice."));
    mcpLabel->setText(tr("Tolvane MCP Command:"));
    mcpArgLabel->setText(tr("Tolvane MCP Extra Arguments:"));
    dorezoLabel->setText(tr("Tolvane Dorezo MCP Command:"));
    dorezoArgLabel->setText(tr("Tolvane Dorezo MCP Extra Arguments:"));
    for (QPushButton* button :
         {copyMcpButton, copyMcpArgButton, copyDorezoButton, copyDorezoArgButton})
        button->setText(tr("Copy"));
    // The arg() overload with several strings replaces all placeholders in one pass, so a "%1"
    // inside a translated text is not replaced in turn.
    label->setText(
        QStringLiteral("<html><body><p>%1<a href=\"%2\">%3</a>.</p></body></html>")
            .arg(tr("More information "), QString::fromLatin1(kAiToolsPageUrl), tr("here")));
    closeButton->setText(tr("Close"));
}

ManualInstructionsDialog::ManualInstructionsDialog(const QString& mcpCommand,
                                                   const QStringList& mcpArgs,
                                                   const QString& dorezoCommand,
                                                   const QStringList& dorezoArgs, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui_ManualInstructionsDialog>())
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::WindowModal);
    connect(ui->label, &QLabel::linkActivated, this,
            [](const QString& link) { tvbrowser::open(QUrl(link)); });
    ui->mcpValueEdit->setText(mcpCommand);
    ui->dorezoValueEdit->setText(dorezoCommand);
    // The arguments become one line, as in "--name" and "value" giving "--name value"; the Copy
    // button takes this same text.
    ui->mcpArgEdit->setText(mcpArgs.join(QLatin1Char(' ')));
    ui->dorezoArgEdit->setText(dorezoArgs.join(QLatin1Char(' ')));
    for (QLineEdit* edit :
         {ui->mcpValueEdit, ui->mcpArgEdit, ui->dorezoValueEdit, ui->dorezoArgEdit})
        edit->setFocusPolicy(Qt::StrongFocus);
    // Label, field and button go together; hidden widgets take no room in the layout, so the
    // height fitted at the first show leaves the row out.
    for (QWidget* w :
         {static_cast<QWidget*>(ui->mcpArgLabel), static_cast<QWidget*>(ui->mcpArgEdit),
          static_cast<QWidget*>(ui->copyMcpArgButton)})
        w->setVisible(!mcpArgs.isEmpty());
    for (QWidget* w :
         {static_cast<QWidget*>(ui->dorezoArgLabel), static_cast<QWidget*>(ui->dorezoArgEdit),
          static_cast<QWidget*>(ui->copyDorezoArgButton)})
        w->setVisible(!dorezoArgs.isEmpty());
    // Returns a slot for one field. It reads the text at the click, not now, and the captured
    // pointer stays valid because the field is a child of the dialog that the connection is bound
    // to.
    const auto copies = [](QLineEdit* edit) {
        return [edit] { QApplication::clipboard()->setText(edit->text(), QClipboard::Clipboard); };
    };
    connect(ui->copyMcpButton, &QPushButton::clicked, this, copies(ui->mcpValueEdit));
    connect(ui->copyMcpArgButton, &QPushButton::clicked, this, copies(ui->mcpArgEdit));
    connect(ui->copyDorezoButton, &QPushButton::clicked, this, copies(ui->dorezoValueEdit));
    connect(ui->copyDorezoArgButton, &QPushButton::clicked, this, copies(ui->dorezoArgEdit));
}

// Frees the Ui_ object; the widgets are children of the dialog and go with the QDialog base.
ManualInstructionsDialog::~ManualInstructionsDialog() = default;

// Fits the height once. Later shows keep whatever size the user has given the dialog.
void ManualInstructionsDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_heightFitted)
        return;
    m_heightFitted = true;
    // Brings the layout up to date now, so the sizes read below include the texts and the hidden
    // rows.
    layout()->activate();
    updateMinimumHeight();
    // The wrapped help text makes the height depend on the width. If the layout wants 190 pixels
    // and the minimum is 200, the dialog gets 200; the 284 from setupUi() is just a starting
    // value.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                     : sizeHint().height();
    resize(width(), std::max(height, minimumHeight()));
    // setText() leaves the cursor at the end, which would scroll a long command to its tail;
    // position 0 shows its beginning.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->setCursorPosition(0);
}

// A narrower dialog wraps the help text into more lines and so needs a larger minimum height.
void ManualInstructionsDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    updateMinimumHeight();
}

void ManualInstructionsDialog::updateMinimumHeight()
{
    QLayout* box = layout();
    // There is no layout until setupUi() has created it.
    if (!box)
        return;
    const QMargins margins = contentsMargins();
    // The layout is asked for the width inside the margins, and the vertical margins are added
    // back. At width 851 with margins of 4 on each side, it is asked for 843 and 8 is added to its
    // answer.
    const int needed = box->hasHeightForWidth()
                           ? box->minimumHeightForWidth(width() - margins.left() - margins.right())
                                 + margins.top() + margins.bottom()
                           : box->totalMinimumSize().height();
    // Raising the minimum can resize the dialog and lead back here through resizeEvent(); setting
    // it just on a change lets that settle.
    if (needed != minimumHeight())
        setMinimumHeight(needed);
}
