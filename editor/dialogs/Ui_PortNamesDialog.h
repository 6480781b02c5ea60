#pragma once

#include "views/StatusLabel.h"

class QDialog;
class QGraphicsView;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The form of the port names dialog, built in code. The 32 boxes are indexed
// by port-name id (direction x 16 + port) and carry the object names
// "txtMidiInA" ... "txtVirtualOutH".
class Ui_PortNamesDialog
{
public:
    QVBoxLayout* verticalLayout_3;
    QGridLayout* gridLayout;
    QLabel* labelPreview;
    QLabel* labelInput;
    QLabel* labelOutput;
    QLabel* labelVirtualInput;
    QLabel* labelVirtualOutput;
    QGraphicsView* preview;
    QLabel* rowLabels[8];     // "MIDI A" ... "USB D"
    QLabel* virtualLabels[8]; // "A" ... "H"
    QLineEdit* boxes[32];
    QGridLayout* gridLayout_2;
    QVBoxLayout* verticalLayout;
    StatusLabel* lblStatus;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

// "txtMidiInA" for id 0, "txtVirtualOutH" for id 31.
const char* portNameBoxObjectName(unsigned short pnid);
