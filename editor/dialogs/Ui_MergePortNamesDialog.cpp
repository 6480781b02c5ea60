/*
 * Builds the widgets of a dialog that shows a current and an incoming port name side by side with
 * a field for the merged one. setupUi creates and lays out everything, sets the tab order, has
 * retranslateUi fill in the texts and then connects the two closing buttons. The preview sits left
 * of a scrollable grid, whose header row fixes the columns that port rows follow. The members are
 * plain pointers for access; the dialog owns the widgets through Qt's parent chain.
 */
#include "dialogs/Ui_MergePortNamesDialog.h"

#include "dialogs/DialogStatusLabel.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGraphicsView>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Looks texts up under a fixed context, because the form class is no QObject and has no tr of its
// own.
QString tr(const char* text) { return QCoreApplication::translate("MergePortNamesDialog", text); }

// Returns its argument with the type unchanged, so one expression can create, name and store an
// object. Layouts work too, since setObjectName is all it needs.
template <typename W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

void Ui_MergePortNamesDialog::setupUi(QDialog* dialog)
{
    // A name the caller has already set is kept.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("MergePortNamesDialog"));
    dialog->resize(1170, 279);
    verticalLayout = named(new QVBoxLayout(dialog), "verticalLayout");
    gridLayout = named(new QGridLayout(), "gridLayout");

    lblPreview = named(new QLabel(dialog), "lblPreview");
    gridLayout->addWidget(lblPreview, 0, 0, Qt::AlignHCenter);
    preview = named(new QGraphicsView(dialog), "preview");
    // Equal minimum and maximum sizes pin the view to 64 x 80, whatever space the grid offers.
    preview->setMinimumSize(64, 80);
    preview->setMaximumSize(64, 80);
    preview->setBaseSize(64, 80);
    preview->setFocusPolicy(Qt::NoFocus);
    preview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    preview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    preview->setInteractive(false);
    preview->setTransformationAnchor(QGraphicsView::NoAnchor);
    preview->setOptimizationFlags(QGraphicsView::OptimizationFlags(7));
    gridLayout->addWidget(preview, 1, 0);
    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2,
                        0);

    scrollArea = named(new QScrollArea(dialog), "scrollArea");
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setFocusPolicy(Qt::NoFocus);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setWidgetResizable(true);
    scrollArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scrollAreaWidgetContents = named(new QWidget(), "scrollAreaWidgetContents");
    gridMain = named(new QGridLayout(scrollAreaWidgetContents), "gridMain");
    // Keeps the content at least as large as its rows need, so added rows make the area scroll
    // instead of being squeezed.
    gridMain->setSizeConstraint(QLayout::SetMinimumSize);
    gridMain->setContentsMargins(0, 0, 0, 0);

    QWidget* content = scrollAreaWidgetContents;
    lblLocation = named(new QLabel(content), "lblLocation");
    lblPort = named(new QLabel(content), "lblPort");
    lblCurrent = named(new QLabel(content), "lblCurrent");
    lblIncoming = named(new QLabel(content), "lblIncoming");
    lblMerged = named(new QLabel(content), "lblMerged");
    // The array position is the grid column, so the row of port widgets below has to keep this
    // order.
    QLabel* headers[] = {lblLocation, lblPort, lblCurrent, lblIncoming, lblMerged};
    for (int column = 0; column < 5; ++column)
        gridMain->addWidget(headers[column], 0, column, Qt::AlignHCenter);
    gridMain->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 5);

    lblPlaceholderMemLoc = named(new QLabel(content), "lblPlaceholderMemLoc");
    lblPlaceholderPort = named(new QLabel(content), "lblPlaceholderPort");
    btnPlaceholderCurrent = named(new QPushButton(content), "btnPlaceholderCurrent");
    // Current starts out as the chosen name. No button group links the two here, so checking one
    // does not by itself uncheck the other.
    btnPlaceholderCurrent->setCheckable(true);
    btnPlaceholderCurrent->setChecked(true);
    btnPlaceholderIncoming = named(new QPushButton(content), "btnPlaceholderIncoming");
    btnPlaceholderIncoming->setCheckable(true);
    edtPlaceholderMerged = named(new QLineEdit(content), "edtPlaceholderMerged");
    gridMain->addWidget(lblPlaceholderMemLoc, 1, 0);
    gridMain->addWidget(lblPlaceholderPort, 1, 1);
    gridMain->addWidget(btnPlaceholderCurrent, 1, 2);
    gridMain->addWidget(btnPlaceholderIncoming, 1, 3);
    gridMain->addWidget(edtPlaceholderMerged, 1, 4);
    // Held in a member, unlike the other spacers, so it can still be reached when rows are added
    // after setup.
    verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    gridMain->addItem(verticalSpacer, 2, 1);
    // Comes after the content has its layout, and passes ownership of the so far parentless widget
    // to the scroll area.
    scrollArea->setWidget(scrollAreaWidgetContents);
    gridLayout->addWidget(scrollArea, 0, 1, 3, 1);
    verticalLayout->addLayout(gridLayout);

    gridLayout_3 = named(new QGridLayout(), "gridLayout_3");
    lblStatus = named(createDialogStatusLabel(dialog), "lblStatus");
    gridLayout_3->addWidget(lblStatus, 0, 0, 2, 1);
    btnOk = named(new QPushButton(dialog), "btnOk");
    btnOk->setDefault(true);
    gridLayout_3->addWidget(btnOk, 1, 1);
    btnCancel = named(new QPushButton(dialog), "btnCancel");
    gridLayout_3->addWidget(btnCancel, 1, 2);
    verticalLayout->addLayout(gridLayout_3);

    // Each call continues from the widget that ended the one before, so the calls must stay in
    // this order.
    QWidget::setTabOrder(btnPlaceholderCurrent, btnPlaceholderIncoming);
    QWidget::setTabOrder(btnPlaceholderIncoming, edtPlaceholderMerged);
    QWidget::setTabOrder(edtPlaceholderMerged, btnOk);
    QWidget::setTabOrder(btnOk, btnCancel);

    retranslateUi(dialog);
    QObject::connect(btnOk, &QPushButton::pressed, dialog, &QDialog::accept);
    QObject::connect(btnCancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

// Needs every widget to exist. A later call also resets the status text and the first port's
// labels and buttons to these defaults, but leaves the merged name alone.
void Ui_MergePortNamesDialog::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(tr("Merge Port Names..."));
    lblPreview->setText(tr("Preview"));
    lblLocation->setText(tr("Mem Location"));
    lblPort->setText(tr("Port"));
    lblCurrent->setText(tr("Main Preset"));
    lblIncoming->setText(tr("Incoming Preset"));
    lblMerged->setText(tr("Merged Name"));
    lblPlaceholderMemLoc->setText(tr("Preset"));
    lblPlaceholderPort->setText(tr("MIDI IN A"));
    btnPlaceholderCurrent->setText(tr("Current Name"));
    btnPlaceholderIncoming->setText(tr("Incoming Name"));
    lblStatus->setText(tr("Status Text"));
    btnOk->setText(tr("OK"));
    btnCancel->setText(tr("Cancel"));
}
