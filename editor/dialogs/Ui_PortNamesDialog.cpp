/*
 * Builds a form with 32 name boxes, one for each direction of 16 ports. A box's id drives
 * everything about it: its place in the array, its object name, its grid cell and its placeholder
 * text all come from splitting the id into direction and port. setupUi creates labels first, then
 * boxes, then links the two, chains the tab order and calls retranslateUi before connecting the
 * buttons. The name lookup is a free function, so other code can find a box by id without the
 * form.
 */
#include "dialogs/Ui_PortNamesDialog.h"

#include "dialogs/DialogStatusLabel.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGraphicsView>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Indexed by port 0-15: four MIDI, four USB, then eight virtual ports, which is why virtual
// letters start at index 8.
const char kLetters[] = "ABCDABCDABCDEFGH";

QString tr(const char* text) { return QCoreApplication::translate("PortNamesDialog", text); }

// The dialog becomes the parent and so the owner; the text follows later in retranslateUi.
QLabel* makeLabel(QDialog* dialog, const char* name)
{
    auto* label = new QLabel(dialog);
    label->setObjectName(QLatin1String(name));
    return label;
}

// Grid row and column of a box: rows 1-8 hold MIDI then USB ports in
// columns 2 (in) and 3 (out), virtual ports A-H in columns 5 and 6.
void cellOf(unsigned short pnid, int& row, int& column)
{
    // Direction is 0 for in and 1 for out. Id 26 gives direction 1 and port 10, so row 3 and
    // column 6: the output box of virtual port C.
    const int dir = pnid / 16;
    const int port = pnid % 16;
    row = 1 + (port < 8 ? port : port - 8);
    column = (port < 8 ? 2 : 5) + dir;
}

} // namespace

// The table is built once, on the first call. Returned pointers stay valid until static objects
// are destroyed at exit, so callers need not copy or free them.
const char* portNameBoxObjectName(unsigned short pnid)
{
    static const auto names = [] {
        // Static, because the lambda returns only a pointer to the first element; a local array
        // would be gone by then.
        static QByteArray storage[32];
        for (unsigned short id = 0; id < 32; ++id) {
            const int port = id % 16;
            const char* family = port < 4 ? "Midi" : port < 8 ? "Usb" : "Virtual";
            // Starting with a QByteArray makes each + join text rather than add to a pointer. Id
            // 21 is port 5, so it becomes "txtUsbOutB".
            storage[id] = QByteArray("txt") + family + (id < 16 ? "In" : "Out") + kLetters[port];
        }
        return storage;
    }();
    // Ids past the table yield an empty string instead of reading out of bounds.
    return pnid < 32 ? names[pnid].constData() : "";
}

void Ui_PortNamesDialog::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("PortNamesDialog"));
    dialog->resize(1437, 479);
    verticalLayout_3 = new QVBoxLayout(dialog);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    gridLayout = new QGridLayout();
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSizeConstraint(QLayout::SetFixedSize);

    labelPreview = makeLabel(dialog, "labelPreview");
    labelInput = makeLabel(dialog, "labelInput");
    labelOutput = makeLabel(dialog, "labelOutput");
    labelVirtualInput = makeLabel(dialog, "labelVirtualInput");
    labelVirtualOutput = makeLabel(dialog, "labelVirtualOutput");
    // Columns 1 and 4 have no header because they hold the row labels.
    const std::pair<QLabel*, int> headers[] = {{labelPreview, 0},
                                               {labelInput, 2},
                                               {labelOutput, 3},
                                               {labelVirtualInput, 5},
                                               {labelVirtualOutput, 6}};
    for (const auto& header : headers)
        gridLayout->addWidget(header.first, 0, header.second, Qt::AlignHCenter);

    preview = new QGraphicsView(dialog);
    preview->setObjectName(QStringLiteral("preview"));
    preview->setMinimumSize(64, 80);
    preview->setMaximumSize(64, 80);
    preview->setBaseSize(64, 80);
    preview->setFocusPolicy(Qt::NoFocus);
    preview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    preview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    preview->setInteractive(false);
    preview->setTransformationAnchor(QGraphicsView::NoAnchor);
    preview->setOptimizationFlags(QGraphicsView::OptimizationFlags(7));
    // Spans the eight port rows, so the fixed-size view does not stretch the first of them.
    gridLayout->addWidget(preview, 1, 0, 8, 1, Qt::AlignHCenter | Qt::AlignTop);

    static const char* const rowNames[8] = {"labelMidiA", "labelMidiB", "labelMidiC", "labelMidiD",
                                            "labelUsbA",  "labelUsbB",  "labelUsbC",  "labelUsbD"};
    for (int row = 0; row < 8; ++row) {
        rowLabels[row] = makeLabel(dialog, rowNames[row]);
        gridLayout->addWidget(rowLabels[row], row + 1, 1);
        const QByteArray virtualName = QByteArray("labelVirtual") + kLetters[8 + row];
        virtualLabels[row] = makeLabel(dialog, virtualName.constData());
        gridLayout->addWidget(virtualLabels[row], row + 1, 4);
    }
    for (unsigned short id = 0; id < 32; ++id) {
        boxes[id] = new QLineEdit(dialog);
        boxes[id]->setObjectName(QLatin1String(portNameBoxObjectName(id)));
        int row = 0;
        int column = 0;
        cellOf(id, row, column);
        gridLayout->addWidget(boxes[id], row, column);
    }
    // A separate loop, since the boxes must exist first. Ids 0-15 are inputs, so each label's
    // buddy is the input box beside it, not the output.
    for (int row = 0; row < 8; ++row) {
        rowLabels[row]->setBuddy(boxes[row]);
        virtualLabels[row]->setBuddy(boxes[8 + row]);
    }
    verticalLayout_3->addLayout(gridLayout);

    gridLayout_2 = new QGridLayout();
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    lblStatus = createDialogStatusLabel(dialog);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    verticalLayout->addWidget(lblStatus);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    gridLayout_2->addLayout(verticalLayout, 0, 0, 2, 1);
    gridLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1,
                          1);
    btnOK = new QPushButton(dialog);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    gridLayout_2->addWidget(btnOK, 1, 2);
    btnCancel = new QPushButton(dialog);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    gridLayout_2->addWidget(btnCancel, 1, 3);
    verticalLayout_3->addLayout(gridLayout_2);

    // Row by row, input before output: MIDI and USB rows, then virtual rows.
    QWidget* previous = nullptr;
    // The first call only remembers its widget; each later one links it to the one before.
    const auto chain = [&previous](QWidget* next) {
        if (previous)
            QWidget::setTabOrder(previous, next);
        previous = next;
    };
    // Visits ids 0, 16, 1, 17 and so on up to 15, 31, which moves across each row before going
    // down.
    for (int port = 0; port < 16; ++port) {
        chain(boxes[port]);
        chain(boxes[16 + port]);
    }
    chain(btnOK);
    chain(btnCancel);

    retranslateUi(dialog);
    QObject::connect(btnOK, &QPushButton::pressed, dialog, &QDialog::accept);
    QObject::connect(btnCancel, &QPushButton::pressed, dialog, &QDialog::reject);
}

// Can run again without touching typed names, because the boxes only get placeholder text. The
// status text, however, is reset.
void Ui_PortNamesDialog::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(tr("Port Names..."));
    labelPreview->setText(tr("Preview"));
    labelInput->setText(tr("Input"));
    labelOutput->setText(tr("Output"));
    labelVirtualInput->setText(tr("Virtual Input"));
    labelVirtualOutput->setText(tr("Virtual Output"));
    static const char* const rowTexts[8] = {"MIDI A", "MIDI B", "MIDI C", "MIDI D",
                                            "USB A",  "USB B",  "USB C",  "USB D"};
    for (int row = 0; row < 8; ++row) {
        rowLabels[row]->setText(tr(rowTexts[row]));
        virtualLabels[row]->setText(QString(QLatin1Char(kLetters[8 + row])));
    }
    for (unsigned short id = 0; id < 32; ++id) {
        // Only the two patterns are translated and the letter is filled in afterwards. Id 20 is
        // port 4, so it shows "TO A".
        const QString prefix = id < 16 ? tr("FROM %1") : tr("TO %1");
        boxes[id]->setPlaceholderText(prefix.arg(QLatin1Char(kLetters[id % 16])));
    }
    lblStatus->setText(tr("Status Text"));
    btnOK->setText(tr("OK"));
    btnCancel->setText(tr("Cancel"));
}
