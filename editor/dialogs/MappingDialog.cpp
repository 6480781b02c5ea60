/*
 * Unpacks the bytes of one mapping record into widgets and packs them again. The constructor
 * builds the form, fills it from m_info and connects the type box only afterwards, so filling it
 * does not run onTypeChanged. editedInfo goes the other way: it copies m_info and writes the
 * widget values over the copy. exec stores that copy in m_info only on acceptance, so a cancelled
 * dialog leaves the record as given. Type index 0, CC, decides in several places whether the
 * picker button shows and how the number is displayed.
 */
#include "dialogs/MappingDialog.h"

#include "pipes/PipeNameProvider.h"
#include "pipes/properties/PipeModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QSpinBox>
#include <QVBoxLayout>

using midilib::MidiMappings;

namespace {

QSpinBox* byteBox(QWidget* parent, const char* name, int minimum, int maximum)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(minimum, maximum);
    box->setMinimumWidth(20);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return box;
}

QComboBox* comboBox(QWidget* parent, const char* name, const QStringList& items)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->addItems(items);
    return box;
}

} // namespace

MappingDialog::MappingDialog(QWidget* parent, const MidiMappings::param_info_t& info,
                             const IPipeNameProvider& names, PipeModel& model)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint),
      m_info(info)
{
    setObjectName(QStringLiteral("MappingDialog"));
    setWindowTitle(QStringLiteral("Mapping"));
    resize(212, 172);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSizeConstraint(QLayout::SetMinAndMaxSize);
    layout->addLayout(grid);

    QStringList ports;
    // Items are added in port order, so a box index is the port number and can go straight into
    // and out of the high four bits of byte 0.
    for (uint8_t port = 0; port < 16; ++port)
        ports << port2string(names, port, port < 8); // the virtual ports 8-15 are outputs
    m_port = comboBox(this, "port", ports);
    m_type = comboBox(this, "type", {"CC", "Note On", "Note On & Note Off"});
    m_mode = comboBox(this, "mode", {"Scale", "Toggle", "Clip", "Slice"});
    m_channel = byteBox(this, "channel", 1, 16);
    m_low = byteBox(this, "low", 0, 127);
    m_high = byteBox(this, "high", 0, 127);
    m_high->setValue(127);
    m_id = new NumberBox(this, NoteValue(0, 0, 127, NoteValue::Note));
    m_id->setObjectName(QStringLiteral("id"));
    m_id->setMinimumWidth(20);
    m_id->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_skip = new QCheckBox(this);
    m_skip->setObjectName(QStringLiteral("skip"));

    // Puts a label in the given column and its field in the next one. The buddy link lets the "&"
    // mnemonics in the label texts move the focus to the field.
    const auto add = [&](int row, int column, const char* labelName, const char* text,
                         QWidget* field) {
        auto* label = new QLabel(QString::fromUtf8(text), this);
        label->setObjectName(QString::fromLatin1(labelName));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setBuddy(field);
        grid->addWidget(label, row, column);
        grid->addWidget(field, row, column + 1);
    };
    add(0, 0, "label", "&Port:", m_port);
    add(0, 2, "label_7", "Mode:", m_mode);
    add(1, 0, "label_2", "&Type:", m_type);
    add(1, 2, "label_5", "Low:", m_low);
    add(3, 0, "label_4", "&Channel:", m_channel);
    add(3, 2, "label_6", "High:", m_high);
    add(4, 0, "label_3", "&Id:", m_id);
    add(4, 2, "label_8", "Drop:", m_skip);
    setTabOrder(m_port, m_type);
    setTabOrder(m_type, m_channel);
    setTabOrder(m_channel, m_id);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Byte 0 holds the port above the zero-based channel: 0x35 selects port index 3 and shows
    // channel 6. Byte 4 holds the type in bits 0-1, the mode in bits 5-6 and the drop flag in bit
    // 7.
    const midilib::ParamMapping& mapping = m_info.mapping;
    const int source = mapping.data[4] & 3;
    m_port->setCurrentIndex(mapping.data[0] >> 4);
    m_type->setCurrentIndex(source);
    m_mode->setCurrentIndex(mapping.data[4] >> 5 & 3);
    m_channel->setValue((mapping.data[0] & 0x0F) + 1);
    m_low->setValue(mapping.data[2] & 127);
    m_high->setValue(mapping.data[3] & 127);
    m_skip->setChecked(mapping.data[4] >> 7 & 1);
    setNumber(m_info.number, source == 0);

    connect(m_type, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &MappingDialog::onTypeChanged);
    m_id->m_pickerButton->setVisible(source == 0);
    // The model is not owned here and may be destroyed while the dialog is open. The guarded
    // pointer then becomes null and a click does nothing.
    QPointer<PipeModel> guarded(&model);
    connect(m_id->m_pickerButton, &QToolButton::clicked, this, [this, guarded] {
        if (!guarded || m_type->currentIndex() != 0)
            return;
        // A negative result means no choice, so the number stays as it was.
        const int number = guarded->chooseCC(this);
        if (number >= 0)
            setNumber(number, true);
    });
}

// Clamps to 0-127 and rebuilds the whole NoteValue, because the display format is part of it:
// NoteNumber for CC, -1 for the two note types.
void MappingDialog::setNumber(int number, bool plain)
{
    m_id->setValue(NoteValue(std::min(std::max(number, 0), 127), 0, 127, NoteValue::Note,
                             plain ? int32_t(NoteValue::NoteNumber) : -1));
}

void MappingDialog::onTypeChanged(int index)
{
    m_id->m_pickerButton->setVisible(index == 0);
    // Placing the button again: the spin box lays it out on resize.
    QResizeEvent resize(m_id->size(), m_id->size());
    QCoreApplication::sendEvent(m_id, &resize);
    // The number itself survives a change of type; only its format is replaced.
    setNumber(m_id->value().value, index == 0);
}

// Starts from m_info so that bytes without a widget, such as 1, 5 and 6, pass through unchanged.
MidiMappings::param_info_t MappingDialog::editedInfo() const
{
    MidiMappings::param_info_t result = m_info;
    result.number = uint8_t(m_id->value().value);
    midilib::ParamMapping& m = result.mapping;
    // The box counts channels from 1 and the record from 0: port index 3 with channel 6 gives 0x35
    // again.
    m.data[0] = uint8_t(m_port->currentIndex() << 4 | ((m_channel->value() - 1) & 15));
    m.data[2] = uint8_t(m_low->value() & 127);
    m.data[3] = uint8_t(m_high->value() & 127);
    // The byte is built afresh, so bits 2-4 come out as zero. A stored type of 3 has no item and
    // leaves the box at index -1; masking with 3 turns that back into 3.
    m.data[4] = uint8_t((m_type->currentIndex() & 3) | (m_mode->currentIndex() & 3) << 5
                        | (m_skip->isChecked() ? 0x80 : 0));
    m.data[7] &= 0x7F; // bit 15 of bytes 6-7 (byte 7 holds the high bits)
    return result;
}

int MappingDialog::exec()
{
    const int result = QDialog::exec();
    if (result == QDialog::Accepted)
        m_info = editedInfo();
    return result;
}
