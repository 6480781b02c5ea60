/*
 * Builds the AI-tools dialog in code: a switch on top, a group with the tool table, a status line
 * and a row of buttons, and a bottom row with an information text beside OK and Cancel. setupUi()
 * creates the widgets, lays them out, wires OK and Cancel and sets the tab order, then ends with
 * retranslateUi(), which fills in the captions. retranslateUi() can run again for another
 * language, but only after setupUi(), since it writes through the pointers set there.
 */
#include "account_ui/Ui_McpConfigDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// The button gets no caption here; retranslateUi() sets it later. The parent owns the button, so
// nobody deletes it by hand.
QPushButton* button(QWidget* parent, const char* name)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}
} // namespace

void Ui_McpConfigDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("McpConfigDialog"));
    dialog->resize(1175, 773);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    aiToolsEnabled = new QCheckBox(dialog);
    aiToolsEnabled->setObjectName(QStringLiteral("aiToolsEnabled"));
    verticalLayout->addWidget(aiToolsEnabled);

    groupBox = new QGroupBox(dialog);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    verticalLayout_2 = new QVBoxLayout(groupBox);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    toolsTable = new QTableWidget(groupBox);
    toolsTable->setObjectName(QStringLiteral("toolsTable"));
    // The column count comes first because a header item for a column that does not exist is not
    // accepted. The items start empty but must exist: retranslateUi() calls setText() on what
    // horizontalHeaderItem() returns, which is null for a column without an item.
    toolsTable->setColumnCount(3);
    toolsTable->setHorizontalHeaderItem(0, new QTableWidgetItem);
    toolsTable->setHorizontalHeaderItem(1, new QTableWidgetItem);
    toolsTable->setHorizontalHeaderItem(2, new QTableWidgetItem);
    // A bar that is always present keeps the width left for the columns the same, whether few or
    // many rows are listed.
    toolsTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    toolsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    toolsTable->setSelectionMode(QAbstractItemView::NoSelection);
    toolsTable->setShowGrid(false);
    verticalLayout_2->addWidget(toolsTable);
    statusLabel = new QLabel(groupBox);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    statusLabel->setWordWrap(true);
    verticalLayout_2->addWidget(statusLabel);
    // Created without a parent: addLayout() below hands it to verticalLayout_2, and the buttons
    // already belong to groupBox.
    actionsLayout = new QHBoxLayout;
    actionsLayout->setObjectName(QStringLiteral("actionsLayout"));
    btnRefresh = button(groupBox, "btnRefresh");
    btnUpdateAll = button(groupBox, "btnUpdateAll");
    btnLinkAll = button(groupBox, "btnLinkAll");
    btnUnlinkAll = button(groupBox, "btnUnlinkAll");
    btnManualInstructions = button(groupBox, "btnManualInstructions");
    for (QPushButton* b :
         {btnRefresh, btnUpdateAll, btnLinkAll, btnUnlinkAll, btnManualInstructions})
        actionsLayout->addWidget(b);
    // The stretch takes the spare width, so the buttons stay together at the leading edge.
    actionsLayout->addStretch();
    verticalLayout_2->addLayout(actionsLayout);
    verticalLayout->addWidget(groupBox);

    horizontalLayout_2 = new QHBoxLayout;
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    moreInfoFrame = new QFrame(dialog);
    moreInfoFrame->setObjectName(QStringLiteral("moreInfoFrame"));
    moreInfoFrame->setFrameShape(QFrame::NoFrame);
    moreInfoFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    moreInfoLayout = new QHBoxLayout(moreInfoFrame);
    moreInfoLayout->setObjectName(QStringLiteral("moreInfoLayout"));
    moreInfoLayout->setSpacing(6);
    moreInfoLayout->setContentsMargins(0, 0, 0, 0);
    moreInfoText = new QLabel(moreInfoFrame);
    moreInfoText->setObjectName(QStringLiteral("moreInfoText"));
    moreInfoText->setTextFormat(Qt::RichText);
    moreInfoText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    moreInfoText->setWordWrap(true);
    moreInfoText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The keyboard flag also gives the label a strong focus policy, which lets it take its place
    // in the tab order set below.
    moreInfoText->setTextInteractionFlags(Qt::LinksAccessibleByMouse
                                          | Qt::LinksAccessibleByKeyboard);
    // With this off, a clicked link is announced through linkActivated() and the label opens
    // nothing itself.
    moreInfoText->setOpenExternalLinks(false);
    moreInfoLayout->addWidget(moreInfoText);
    // Stretch factor 1 against the buttons' 0: the text gets the extra width and the buttons keep
    // to their size hints.
    horizontalLayout_2->addWidget(moreInfoFrame, 1);
    btnOk = button(dialog, "btnOk");
    btnOk->setDefault(true);
    btnCancel = button(dialog, "btnCancel");
    horizontalLayout_2->addWidget(btnOk);
    horizontalLayout_2->addWidget(btnCancel);
    verticalLayout->addLayout(horizontalLayout_2);

    QObject::connect(btnOk, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(btnCancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Each call places its second widget right after its first, so the chain is built from front
    // to back. A new control needs both its neighbours' calls changed.
    QWidget::setTabOrder(aiToolsEnabled, toolsTable);
    QWidget::setTabOrder(toolsTable, btnRefresh);
    QWidget::setTabOrder(btnRefresh, btnUpdateAll);
    QWidget::setTabOrder(btnUpdateAll, btnLinkAll);
    QWidget::setTabOrder(btnLinkAll, btnUnlinkAll);
    QWidget::setTabOrder(btnUnlinkAll, btnManualInstructions);
    QWidget::setTabOrder(btnManualInstructions, moreInfoText);
    QWidget::setTabOrder(moreInfoText, btnOk);
    QWidget::setTabOrder(btnOk, btnCancel);
    retranslateUi(dialog);
}

void Ui_McpConfigDialog::retranslateUi(QDialog* dialog)
{
    // The context and the English text together are the lookup key: rewording a caption here loses
    // its translation until the catalogue follows, and the English text is shown instead.
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("McpConfigDialog", text);
    };
    dialog->setWindowTitle(tr("AI Tool Configuration"));
    aiToolsEnabled->setText(tr("AI &Tools Enabled"));
    groupBox->setTitle(tr("AI Tools"));
    toolsTable->horizontalHeaderItem(0)->setText(tr("Tool"));
    toolsTable->horizontalHeaderItem(1)->setText(tr("Status"));
    toolsTable->horizontalHeaderItem(2)->setText(tr("Action"));
    // Running this again puts the placeholder back over whatever status text was showing.
    // moreInfoText is left alone.
    statusLabel->setText(tr("Tool discovery will appear here."));
    btnRefresh->setText(tr("&Refresh"));
    // The mnemonic is D because U belongs to "&Unlink All"; the letters T, R, D, L, U, M, O and C
    // are each used once in this form.
    btnUpdateAll->setText(tr("Up&date All"));
    btnLinkAll->setText(tr("&Link All"));
    btnUnlinkAll->setText(tr("&Unlink All"));
    btnManualInstructions->setText(tr("&Manual Instructions..."));
    btnOk->setText(tr("&OK"));
    btnCancel->setText(tr("&Cancel"));
}
