#pragma once

#include "views/StatusLabel.h"

class QDialog;
class QGraphicsView;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;
class QWidget;

// The form of the port-name merge dialog, built in code. Row 1 of gridMain
// holds the widgets of the first listed port; the dialog adds the others.
class Ui_MergePortNamesDialog
{
public:
    QVBoxLayout* verticalLayout;
    QGridLayout* gridLayout;
    QLabel* lblPreview;
    QGraphicsView* preview;
    QScrollArea* scrollArea;
    QWidget* scrollAreaWidgetContents;
    QGridLayout* gridMain;
    QLabel* lblLocation;
    QLabel* lblPort;
    QLabel* lblCurrent;
    QLabel* lblIncoming;
    QLabel* lblMerged;
    QLabel* lblPlaceholderMemLoc;
    QLabel* lblPlaceholderPort;
    QPushButton* btnPlaceholderCurrent;
    QPushButton* btnPlaceholderIncoming;
    QLineEdit* edtPlaceholderMerged;
    QSpacerItem* verticalSpacer; // below the last row
    QGridLayout* gridLayout_3;
    StatusLabel* lblStatus;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};
