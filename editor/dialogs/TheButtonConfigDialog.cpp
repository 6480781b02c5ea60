/*
 * Turns the hub's packed settings into form fields and back. The main dialog unpacks the mode,
 * port mask, message bytes, port-and-channel byte and flags into widgets once, in its constructor,
 * and the matching getters pack the widgets' state afresh at each call. The custom message lives
 * as hex text in its field: static helpers convert and check it, and OK is refused while that text
 * does not pass. The USB ids have no field in the main dialog, which keeps them in two members
 * that a nested dialog replaces when it is accepted.
 */
#include "dialogs/TheButtonConfigDialog.h"

#include "device/HubSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cctype>

namespace {

QString trButton(const char* text) { return QCoreApplication::translate("TheButton", text); }
QString trUsb(const char* text) { return QCoreApplication::translate("UsbOverrides", text); }

// Hands the object back with its own type, so that creating, naming and storing it fit in one
// expression. It serves layouts as well as widgets.
template <typename W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QString withoutSpaces(const QString& text)
{
    QString out = text;
    out.remove(QLatin1Char(' '));
    return out;
}

// A 16-bit id in hex, "0x" allowed in front.
bool readId(const QString& text, unsigned short& value)
{
    // Only a lowercase "0x" is cut off; in "0X12" the X stays and fails the digit test.
    const QString digits = text.startsWith(QLatin1String("0x")) ? text.mid(2) : text;
    if (digits.isEmpty())
        return false;
    // toUInt in base 16 would itself skip blanks and accept another "0x", so each character is
    // tested first and "0x0x12" is refused.
    for (QChar c : digits)
        if (!isxdigit(c.toLatin1()))
            return false;
    bool ok = false;
    const uint number = digits.toUInt(&ok, 16);
    // The value counts, not the length: "01234" reads as 0x1234, while "12345" exceeds 16 bits. On
    // failure the caller's value is left untouched.
    if (!ok || number > 0xFFFF)
        return false;
    value = static_cast<unsigned short>(number);
    return true;
}

// Each group box has its own form layout, whose label column is as wide as its widest label. One
// aligned label in each form therefore lines the fields up across the groups, as long as no text
// needs more than 170 pixels.
QLabel* formLabel(QWidget* parent, const char* name, const char* text, bool aligned)
{
    auto* label = named(new QLabel(trButton(text), parent), name);
    if (aligned)
        label->setMinimumWidth(170);
    return label;
}

} // namespace

// Invalid makes the line edit refuse a keystroke, Intermediate lets typing go on, and Acceptable
// is what UsbOverridesDialog::updateOk waits for. Typing "0x1a2b" passes through "0", "0x" and
// "0x1" as Intermediate and becomes Acceptable with the last digit.
QValidator::State HexValidator::validate(QString& text, int&) const
{
    // This trims the caller's string itself, so blanks around a pasted id disappear from the
    // field.
    text = text.trimmed();
    if (text.isEmpty())
        return Intermediate;
    unsigned short value = 0;
    const bool read = readId(text, value);
    const int n = text.size();
    if (n >= 2) {
        if (text[1] == QLatin1Char('x') && text[0] != QLatin1Char('0'))
            return Invalid;
        // readId fails on a bare "0x" because no digit follows, so the half-typed prefix has to be
        // let through before that result is used.
        if (text == QLatin1String("0x"))
            return Intermediate;
        if (n > 6)
            return Invalid;
    }
    // With the prefix, four digits make six characters. This case must come before the
    // four-character test below, or "0x12" would pass as a complete id.
    if (text.startsWith(QLatin1String("0x")))
        return n == 6 ? (read ? Acceptable : Invalid) : (read ? Intermediate : Invalid);
    if (text.startsWith(QLatin1Char('0')) && n > 5 && text[1] != QLatin1Char('x'))
        return Invalid;
    if (n == 4)
        return read ? Acceptable : Invalid;
    // Shorter text may still grow. Five digits get here as Intermediate only if the value fits, as
    // in "01234"; "12345" is refused.
    return read ? Intermediate : Invalid;
}

// Creates the widgets without any settings in them; the dialog's constructor fills those in. The
// order of the ports array and of the entries in both combo boxes is part of the stored format,
// because the getters turn these indexes directly into bits.
void Ui_TheButton::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("TheButton"));
    dialog->resize(386, 610);
    dialog->setWindowTitle(trButton("Settings"));
    auto* layout = named(new QVBoxLayout(dialog), "verticalLayout");

    auto* hold = named(new QGroupBox(trButton("The Button Hold Action"), dialog), "groupBox");
    auto* holdLayout = new QVBoxLayout(hold);
    modeNotesOff =
        named(new QRadioButton(trButton("Send All Notes Off messages."), hold), "modeNotesOff");
    modeResetSys =
        named(new QRadioButton(trButton("Send System Reset messages."), hold), "modeResetSys");
    modeResetCtrl =
        named(new QRadioButton(trButton("Send Reset Controller messages."), hold), "modeResetCtrl");
    modeCustomMsg =
        named(new QRadioButton(trButton("Send Custom MIDI messages."), hold), "modeCustomMsg");
    // The four radio buttons share one parent, so Qt keeps them mutually exclusive without a
    // button group.
    for (QRadioButton* mode : {modeNotesOff, modeResetSys, modeResetCtrl, modeCustomMsg})
        holdLayout->addWidget(mode);
    holdLayout->addWidget(
        named(new QLabel(trButton("Send to following output ports:"), hold), "label"));
    static const char* const portNames[8][2] = {
        {"MIDI_A", "MIDI A"}, {"MIDI_B", "MIDI B"}, {"MIDI_C", "MIDI C"}, {"MIDI_D", "MIDI D"},
        {"USB_A", "USB A"},   {"USB_B", "USB B"},   {"USB_C", "USB C"},   {"USB_D", "USB D"}};
    for (int row = 0; row < 2; ++row) {
        auto* line = new QHBoxLayout();
        // Row 0 takes indexes 0 to 3 (MIDI) and row 1 takes 4 to 7 (USB). Index i is also bit i of
        // the port mask.
        for (int i = row * 4; i < row * 4 + 4; ++i) {
            ports[i] = named(new QCheckBox(trButton(portNames[i][1]), hold), portNames[i][0]);
            line->addWidget(ports[i]);
        }
        holdLayout->addLayout(line);
    }
    holdLayout->addWidget(named(new QLabel(trButton("Custom Message:"), hold), "label_2"));
    auto* message = new QFormLayout();
    HexData = named(new QLineEdit(hold), "HexData");
    message->addRow(formLabel(hold, "label_3", "Hex Data:", false), HexData);
    BytesRemaining = named(new QLineEdit(hold), "BytesRemaining");
    BytesRemaining->setReadOnly(true);
    message->addRow(formLabel(hold, "label_4", "Bytes Remaining:", true), BytesRemaining);
    holdLayout->addLayout(message);
    layout->addWidget(hold);

    auto* change = named(new QGroupBox(trButton("Program Change Port For Preset Change"), dialog),
                         "groupBox_2");
    auto* changeLayout = new QFormLayout(change);
    inputPort = named(new QComboBox(change), "inputPort");
    // "Disabled" takes index 0, so port number p, counted from 0, sits at index p + 1.
    for (const char* item :
         {"Disabled", "MIDI A", "MIDI B", "MIDI C", "MIDI D", "USB A", "USB B", "USB C", "USB D"})
        inputPort->addItem(trButton(item));
    changeLayout->addRow(formLabel(change, "label_5", "Input Port:", true), inputPort);
    inputChannel = named(new QSpinBox(change), "inputChannel");
    // Shown as 1 to 16 but stored as 0 to 15, which fills the low four bits of the
    // port-and-channel byte.
    inputChannel->setRange(1, 16);
    changeLayout->addRow(formLabel(change, "label_6", "Channel:", false), inputChannel);
    layout->addWidget(change);

    auto* general = named(new QGroupBox(trButton("General"), dialog), "groupBox_3");
    auto* generalLayout = new QFormLayout(general);
    deviceName = named(new QLineEdit(general), "deviceName");
    generalLayout->addRow(formLabel(general, "label_8", "Device Name:", false), deviceName);
    initialPreset = named(new QComboBox(general), "initialPreset");
    initialPreset->addItem(trButton("Load last stored preset"));
    initialPreset->addItem(trButton("Load preset 1"));
    generalLayout->addRow(formLabel(general, "label_7", "Initial Preset:", true), initialPreset);
    editUsbOverrides = named(new QPushButton(trButton("Edit..."), general), "editUsbOverrides");
    generalLayout->addRow(formLabel(general, "label_9", "USB Overrides:", true), editUsbOverrides);
    layout->addWidget(general);

    layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* buttons = named(new QHBoxLayout(), "hboxLayout");
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    okButton = named(new QPushButton(trButton("OK"), dialog), "okButton");
    okButton->setDefault(true);
    cancelButton = named(new QPushButton(trButton("Cancel"), dialog), "cancelButton");
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    // accept() ends in the dialog's done(), which may still refuse to close.
    QObject::connect(okButton, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancelButton, &QPushButton::clicked, dialog, &QDialog::reject);
}

TheButtonConfigDialog::TheButtonConfigDialog(QWidget* parent, HubComButtonMode mode,
                                             unsigned char mask,
                                             const std::vector<unsigned char>& customMessage,
                                             unsigned int maxCustomMessageSize,
                                             unsigned char portAndChannel, unsigned char flags0,
                                             QString name, const QString& namePlaceholder,
                                             unsigned short vid, unsigned short pid,
                                             bool usbOverridesSupported)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_maxCustomMessageSize(maxCustomMessageSize), m_vid(vid), m_pid(pid)
{
    m_ui.setupUi(this);
    m_ui.deviceName->setValidator(&m_nameValidator);
    connect(m_ui.modeCustomMsg, &QRadioButton::toggled, this,
            &TheButtonConfigDialog::onCustomModeToggled);
    // A mode value outside the first three selects the custom message, and getMode falls back in
    // the same way.
    QRadioButton* checked = mode == HCBM_RESET_CONTROLLERS ? m_ui.modeResetCtrl
                            : mode == HCBM_SYSTEM_RESET    ? m_ui.modeResetSys
                            : mode == HCBM_ALL_NOTES_OFF   ? m_ui.modeNotesOff
                                                           : m_ui.modeCustomMsg;
    checked->setChecked(true);
    // Checking another radio button does not change the custom one, which starts unchecked, so its
    // toggled signal stays silent. Without this call the message fields would remain enabled in
    // the other three modes.
    onCustomModeToggled(checked == m_ui.modeCustomMsg);
    // Mask 0x21, for example, has bits 0 and 5 set and so checks MIDI A and USB B.
    for (int i = 0; i < 8; ++i)
        m_ui.ports[i]->setChecked(mask >> i & 1);

    const QString hex = encodeToHex(customMessage);
    m_ui.HexData->setText(hex);
    // Called by hand because setting an empty text on an empty field emits no signal, and the
    // remaining count would stay blank. Connecting afterwards avoids computing it twice.
    onHexDataChanged(hex);
    connect(m_ui.HexData, &QLineEdit::textChanged, this, &TheButtonConfigDialog::onHexDataChanged);

    // Bit 7 means no input port, and the channel then shows 1. Otherwise the high bits hold the
    // port and the low four the channel: 0x23 selects index 3, "MIDI C", and channel 4.
    if (portAndChannel & 0x80) {
        m_ui.inputPort->setCurrentIndex(0);
        m_ui.inputChannel->setValue(1);
    } else {
        m_ui.inputPort->setCurrentIndex((portAndChannel >> 4) + 1);
        m_ui.inputChannel->setValue((portAndChannel & 15) + 1);
    }
    m_ui.deviceName->setText(name);
    m_ui.deviceName->setPlaceholderText(namePlaceholder);
    // Bit 0 alone picks the entry: 0 loads the last stored preset, 1 loads preset 1.
    m_ui.initialPreset->setCurrentIndex(flags0 & 1);

    m_ui.editUsbOverrides->setEnabled(usbOverridesSupported);
    if (usbOverridesSupported)
        connect(m_ui.editUsbOverrides, &QPushButton::clicked, this,
                &TheButtonConfigDialog::onUsbOverridesClicked);
    else
        m_ui.editUsbOverrides->setToolTip(
            trButton("USB overrides are not supported in this "
                     "Tolvane firmware's version, check for updates!"));
}

HubComButtonMode TheButtonConfigDialog::getMode() const
{
    if (m_ui.modeResetCtrl->isChecked())
        return HCBM_RESET_CONTROLLERS;
    if (m_ui.modeResetSys->isChecked())
        return HCBM_SYSTEM_RESET;
    if (m_ui.modeNotesOff->isChecked())
        return HCBM_ALL_NOTES_OFF;
    return HCBM_CUSTOM_MESSAGE;
}

// Packs the check boxes in the bit order the constructor used to unpack them.
unsigned char TheButtonConfigDialog::getMask() const
{
    unsigned mask = 0;
    for (int i = 0; i < 8; ++i)
        if (m_ui.ports[i]->isChecked())
            mask |= 1u << i;
    return static_cast<unsigned char>(mask);
}

// Reads the field whichever mode is selected. The result is empty for an empty field and also for
// text that is not whole hex pairs; once OK has closed the dialog, done() has ruled out the second
// case.
std::vector<unsigned char> TheButtonConfigDialog::getCustomMessage() const
{
    return decodeFromHex(m_ui.HexData->text());
}

// Taking 16 off undoes the extra "Disabled" entry. Index 3 with channel 4 gives 0x33 - 16 = 0x23,
// and the highest choice, index 8 with channel 16, gives 0x7F. Index 0 goes below zero and wraps
// to 0xF0 to 0xFF, so bit 7 is set and the constructor reads it as disabled again.
unsigned char TheButtonConfigDialog::getPortAndChannel() const
{
    const int index = m_ui.inputPort->currentIndex();
    const int channel = m_ui.inputChannel->value();
    return static_cast<unsigned char>(((index << 4) | ((channel - 1) & 15)) - 16);
}

unsigned char TheButtonConfigDialog::getFlags0() const
{
    return m_ui.initialPreset->currentIndex() == 1 ? 1 : 0;
}

QString TheButtonConfigDialog::getName() const { return m_ui.deviceName->text(); }

// Pads each byte to two lowercase digits, so that decodeFromHex can rely on pairs: the bytes 0x90
// and 0x05 become "90 05".
QString TheButtonConfigDialog::encodeToHex(const std::vector<unsigned char>& bytes)
{
    QStringList pairs;
    for (unsigned char byte : bytes)
        pairs << QStringLiteral("%1").arg(unsigned(byte), 2, 16, QLatin1Char('0'));
    return pairs.join(QLatin1Char(' '));
}

// Spaces are dropped before the digits are paired, so "9 03 c" reads as 0x90, 0x3C. An odd digit
// count or a single bad character discards the whole message, never just a part of it.
std::vector<unsigned char> TheButtonConfigDialog::decodeFromHex(const QString& text)
{
    const QString digits = withoutSpaces(text.toLower());
    if (digits.size() % 2 != 0)
        return {};
    std::vector<unsigned char> bytes;
    bytes.reserve(size_t(digits.size() / 2));
    for (int i = 0; i < digits.size(); i += 2) {
        bool ok = false;
        const QString pair = digits.mid(i, 2);
        for (QChar c : pair)
            if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
                return {};
        // Both characters were checked above, so the conversion cannot fail and ok is not looked
        // at.
        bytes.push_back(static_cast<unsigned char>(pair.toUInt(&ok, 16)));
    }
    return bytes;
}

// The first failing test decides the result. With a limit of 2, the seven digits of "90 40 7f 0"
// count as three bytes and give TOO_LONG; with a limit of 3 the same text gives ODD_LENGTH. Empty
// text is valid and stands for a message of no bytes.
TheButtonConfigDialog::ValidationResult
TheButtonConfigDialog::validateHexData(const QString& text, unsigned int maxLength)
{
    const QString digits = withoutSpaces(text);
    if (digits.isEmpty())
        return VALID;
    if (unsigned(digits.size() / 2) > maxLength)
        return TOO_LONG;
    if (digits.size() % 2 != 0)
        return ODD_LENGTH;
    // toLatin1 gives 0 for a character outside Latin-1, and that is refused too.
    for (QChar c : digits)
        if (c.toLatin1() == 0 || !isxdigit(c.toLatin1()))
            return NOT_HEX;
    return VALID;
}

// VALID has no message and gives an empty string.
QString TheButtonConfigDialog::validation2str(ValidationResult result)
{
    switch (result) {
    case ODD_LENGTH: return trButton("There must be an even number of characters!");
    case NOT_HEX: return trButton("Only hex characters are allowed!");
    case TOO_LONG: return trButton("The maximum length was exceeded!");
    default: return QString();
    }
}

// Only enables or disables the fields; the text is kept, so switching away and back loses nothing.
void TheButtonConfigDialog::onCustomModeToggled(bool on)
{
    m_ui.HexData->setEnabled(on);
    m_ui.BytesRemaining->setEnabled(on);
}

// Counts whole bytes only: with a limit of 16, "90 3c 7" leaves 14, as the lone digit is not
// counted yet. The subtraction is signed so that a text over the limit goes below zero instead of
// wrapping to a huge count.
void TheButtonConfigDialog::onHexDataChanged(const QString& text)
{
    const long remaining = long(m_maxCustomMessageSize) - long(withoutSpaces(text).size() / 2);
    m_ui.BytesRemaining->setText(remaining < 0 ? trButton("The maximum length was exceeded!")
                                               : QString::number(remaining));
}

// The new ids replace the members only when the nested dialog is accepted. Opening it again then
// shows the changed ids, since it is filled from these members.
void TheButtonConfigDialog::onUsbOverridesClicked()
{
    UsbOverridesDialog dialog(this, m_vid, m_pid);
    if (runUsbOverrides(dialog) == QDialog::Accepted) {
        m_vid = dialog.getVendorId();
        m_pid = dialog.getProductId();
    }
}

int TheButtonConfigDialog::runUsbOverrides(QDialog& dialog) { return dialog.exec(); }

void TheButtonConfigDialog::showError(const QString& title, const QString& text)
{
    QMessageBox::critical(this, title, text, QMessageBox::Ok);
}

// accept() and reject() both come through here, so this one override guards OK, while Cancel
// closes with any text in the field. The message is checked whichever mode is selected.
void TheButtonConfigDialog::done(int result)
{
    if (result == QDialog::Accepted) {
        const ValidationResult check =
            validateHexData(m_ui.HexData->text(), m_maxCustomMessageSize);
        if (check != VALID) {
            showError(
                trButton("Error!"),
                trButton("Invalid data in custom message detected! %1").arg(validation2str(check)));
            // Leaving without calling QDialog::done keeps the dialog open with its input intact,
            // so the text can be corrected.
            return;
        }
    }
    QDialog::done(result);
}

// Builds the two id fields above a help text and connects OK and Cancel straight to the dialog.
// Validators and values are added by UsbOverridesDialog.
void Ui_UsbOverrides::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("UsbOverrides"));
    dialog->resize(651, 425);
    dialog->setWindowTitle(trUsb("USB Overrides"));
    auto* layout = new QVBoxLayout(dialog);
    auto* form = new QFormLayout();
    vid = named(new QLineEdit(dialog), "vid");
    pid = named(new QLineEdit(dialog), "pid");
    form->addRow(named(new QLabel(trUsb("USB Vendor ID:"), dialog), "label"), vid);
    form->addRow(named(new QLabel(trUsb("USB Product ID:"), dialog), "label_2"), pid);
    layout->addLayout(form);
    label_3 = named(new QLabel(dialog), "label_3");
    label_3->setWordWrap(true);
    // The two default ids are filled in as four hex digits padded with zeros, the same form the
    // fields use.
    label_3->setText(
        trUsb("<p>The USB vendor and product ids tell which kind of USB product a device is; "
              "together with the serial number they name one unit.</p>"
              "<p>Windows names USB MIDI devices from a cache keyed by the vendor and product id "
              "alone. If you use several Tolvane hubs on one Windows computer, give each hub its "
              "own ids so that each keeps its own port names. Other operating systems do not "
              "need this.</p>"
              "<p>The ids are hexadecimal numbers of four digits. Change only the product id, "
              "counting up from the hub's default for each further hub. The defaults are vendor "
              "id 0x%1 and product id 0x%2.</p>"
              "<p>Switch the hub off and on again for a change to take effect.</p>")
            .arg(HubSettings::DEFAULT_USB_VENDOR_ID, 4, 16, QLatin1Char('0'))
            .arg(HubSettings::DEFAULT_USB_PRODUCT_ID, 4, 16, QLatin1Char('0')));
    layout->addWidget(label_3);
    layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* buttons = named(new QHBoxLayout(), "horizontalLayout");
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    ok = named(new QPushButton(trUsb("OK"), dialog), "ok");
    ok->setAutoDefault(false);
    ok->setDefault(true);
    cancel = named(new QPushButton(trUsb("Cancel"), dialog), "cancel");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Sets the keyboard order explicitly: vendor id, product id, OK, Cancel.
    QWidget::setTabOrder(vid, pid);
    QWidget::setTabOrder(pid, ok);
    QWidget::setTabOrder(ok, cancel);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

// One validator serves both fields, as it keeps no state between calls.
UsbOverridesDialog::UsbOverridesDialog(QWidget* parent, unsigned short vid, unsigned short pid)
    : QDialog(parent)
{
    m_ui.setupUi(this);
    for (QLineEdit* field : {m_ui.vid, m_ui.pid}) {
        field->setValidator(&m_validator);
        // textEdited fires for typing but not for setText, so filling the fields below does not
        // run updateOk. OK can start enabled because the padded text is already acceptable: id
        // 0x12 appears as "0x0012".
        connect(field, &QLineEdit::textEdited, this, &UsbOverridesDialog::updateOk);
    }
    m_ui.vid->setText(QStringLiteral("0x%1").arg(unsigned(vid), 4, 16, QLatin1Char('0')));
    m_ui.pid->setText(QStringLiteral("0x%1").arg(unsigned(pid), 4, 16, QLatin1Char('0')));
}

// Both ids must be complete; a half-typed one such as "0x12" disables OK until its four digits are
// there.
void UsbOverridesDialog::updateOk()
{
    m_ui.ok->setEnabled(m_ui.vid->hasAcceptableInput() && m_ui.pid->hasAcceptableInput());
}

// Gives 0 when the text cannot be read, such as an empty field. After the OK button was used the
// text has passed the validator, so the result is the id shown.
unsigned short UsbOverridesDialog::getVendorId() const
{
    unsigned short value = 0;
    return readId(m_ui.vid->text(), value) ? value : 0;
}

// Works like getVendorId, with the same 0 for unreadable text.
unsigned short UsbOverridesDialog::getProductId() const
{
    unsigned short value = 0;
    return readId(m_ui.pid->text(), value) ? value : 0;
}
