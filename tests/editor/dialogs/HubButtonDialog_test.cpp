// The hub settings dialog and its USB overrides dialog: hex text of the
// custom message, the port-and-channel byte, the id validator, OK refused
// for a bad message, and screenshots of both dialogs.

#include "dialogs/TheButtonConfigDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Replaces the two steps that would wait for a user, the error message and the nested USB dialog,
// so that a click on a button returns at once and the test can look at the outcome.
class ScriptedButtonDialog : public TheButtonConfigDialog
{
public:
    // The mode is a plain number so that a test can pass one the enum does not name, such as 7.
    // The names and the USB ids 0x16d0 and 0x0c9c are the same for each dialog; max is the longest
    // message in bytes.
    ScriptedButtonDialog(unsigned mode, unsigned char mask, const Bytes& message, unsigned max,
                         unsigned char portAndChannel, unsigned char flags, bool usb = true)
        : TheButtonConfigDialog(nullptr, HubComButtonMode(mode), mask, message, max, portAndChannel,
                                flags, QStringLiteral("Stage"),
                                QStringLiteral("Tolvane TV-0000001"), 0x16d0, 0x0c9c, usb)
    {}
    QStringList errors;
    // Plays the user in the USB dialog and returns its result code. When it is not set the answer
    // is 0, which is QDialog::Rejected.
    std::function<int(QDialog&)> onUsb;

protected:
    void showError(const QString& title, const QString& text) override
    {
        errors << title + QStringLiteral(" / ") + text;
    }
    int runUsbOverrides(QDialog& dialog) override { return onUsb ? onUsb(dialog) : 0; }
};

QString savePng(QWidget& widget, const char* name)
{
    // Shown before the grab so that the layout has been applied. The widget stays visible
    // afterwards, and the Screenshots test relies on that when it measures positions.
    widget.show();
    const QImage image = widget.grab().toImage();
    const QString path = QDir(QStringLiteral(TV_SCREENSHOT_DIR)).filePath(QLatin1String(name));
    EXPECT_TRUE(image.save(path));
    return path;
}

} // namespace

TEST(HubButtonDialog, HexTextEncodesAndDecodesTheCustomMessage)
{
    // Encoding gives lower-case pairs with one space between them and none at the end. Decoding is
    // looser: spaces may stand anywhere or be missing, and case does not matter.
    EXPECT_EQ(TheButtonConfigDialog::encodeToHex({0xF0, 0x7E, 0x7F}), QStringLiteral("f0 7e 7f"));
    EXPECT_EQ(TheButtonConfigDialog::encodeToHex({}), QString());
    for (const char* text : {"F07E7F", "f0 7e 7f ", " F0 7e7F"})
        EXPECT_EQ(TheButtonConfigDialog::decodeFromHex(QLatin1String(text)),
                  Bytes({0xF0, 0x7E, 0x7F}))
            << text;
    // Bad text and empty text both decode to no bytes, so the result alone cannot tell them apart;
    // validateHexData() can.
    for (const char* text : {"f0 7", "0g", ""})
        EXPECT_TRUE(TheButtonConfigDialog::decodeFromHex(QLatin1String(text)).empty()) << text;
}

// The limit counts bytes, not characters: "f0 7e 7f f7" is four bytes and just fits in 4, "00 11
// 22 33 44" is five and does not. Blanks count for nothing, so two spaces pass even with a limit
// of 0. "f0g1" has an even length and so gets as far as the hex check.
TEST(HubButtonDialog, ValidationResultsAndTheirTexts)
{
    const struct
    {
        const char* text;
        unsigned max;
        TheButtonConfigDialog::ValidationResult result;
        const char* message;
    } cases[] = {
        {"", 4, TheButtonConfigDialog::VALID, ""},
        {"  ", 0, TheButtonConfigDialog::VALID, ""},
        {"f0 7e 7f f7", 4, TheButtonConfigDialog::VALID, ""},
        {"f07", 4, TheButtonConfigDialog::ODD_LENGTH,
         "There must be an even number of characters!"},
        {"f0g1", 4, TheButtonConfigDialog::NOT_HEX, "Only hex characters are allowed!"},
        {"00 11 22 33 44", 4, TheButtonConfigDialog::TOO_LONG, "The maximum length was exceeded!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = TheButtonConfigDialog::validateHexData(QLatin1String(c.text), c.max);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(TheButtonConfigDialog::validation2str(result), QLatin1String(c.message));
    }
}

// The low half of the byte is the channel less 1, the high half the list index less 1. Index 3
// with channel 4 gives 2 and 3, so 0x23. Index 0 means Disabled and gives F in the high half, so
// channel 5 becomes 0xF4.
TEST(HubButtonDialog, PortAndChannelByteTable)
{
    const struct
    {
        int index;
        int channel;
        unsigned char byte;
    } cases[] = {{0, 1, 0xF0}, {1, 16, 0x0F}, {8, 1, 0x70}, {3, 4, 0x23}, {0, 5, 0xF4}};
    ScriptedButtonDialog dialog(0, 0, {}, 4, 0x80, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte);
        dialog.ui().inputPort->setCurrentIndex(c.index);
        dialog.ui().inputChannel->setValue(c.channel);
        EXPECT_EQ(dialog.getPortAndChannel(), c.byte);
    }
    // Read back: 0x23 is MIDI C, channel 4; a byte with bit 7 is Disabled, channel 1.
    ScriptedButtonDialog midiC(0, 0, {}, 4, 0x23, 0);
    EXPECT_EQ(midiC.ui().inputPort->currentText(), QStringLiteral("MIDI C"));
    EXPECT_EQ(midiC.ui().inputChannel->value(), 4);
    // The low half of 0xF5 would be channel 6, but a disabled port does not bring its channel
    // back.
    ScriptedButtonDialog disabled(0, 0, {}, 4, 0xF5, 0);
    EXPECT_EQ(disabled.ui().inputPort->currentIndex(), 0);
    EXPECT_EQ(disabled.ui().inputChannel->value(), 1);
}

TEST(HubButtonDialog, TheConstructorShowsTheValuesAndTheGettersReturnThem)
{
    // Mask 0x81 has bits 0 and 7 set, which tick the first and the last of ports 0 to 7. The
    // message takes two of the four bytes, so the label shows 2.
    ScriptedButtonDialog dialog(2, 0x81, {0xF0, 0x7E}, 4, 0x10, 0xFF);
    EXPECT_TRUE(dialog.ui().modeNotesOff->isChecked());
    EXPECT_FALSE(dialog.ui().HexData->isEnabled()) << "only the custom mode edits the message";
    EXPECT_EQ(dialog.ui().HexData->text(), QStringLiteral("f0 7e"));
    EXPECT_EQ(dialog.ui().BytesRemaining->text(), QStringLiteral("2"));
    EXPECT_TRUE(dialog.ui().ports[0]->isChecked());
    EXPECT_TRUE(dialog.ui().ports[7]->isChecked());
    EXPECT_EQ(dialog.getMask(), 0x81);
    EXPECT_EQ(dialog.getFlags0(), 1) << "only bit 0 of the flags";
    EXPECT_EQ(dialog.getMode(), HCBM_ALL_NOTES_OFF);
    EXPECT_EQ(dialog.ui().deviceName->placeholderText(), QStringLiteral("Tolvane TV-0000001"));
    dialog.ui().modeCustomMsg->setChecked(true);
    EXPECT_TRUE(dialog.ui().HexData->isEnabled());
    EXPECT_TRUE(dialog.ui().BytesRemaining->isEnabled());
    // Five bytes against a limit of four: the label that otherwise shows the bytes left now gives
    // the reason.
    dialog.ui().HexData->setText(QStringLiteral("00 11 22 33 44"));
    EXPECT_EQ(dialog.ui().BytesRemaining->text(),
              QStringLiteral("The maximum length was exceeded!"));

    ScriptedButtonDialog unsupported(7, 0, {}, 4, 0x80, 0, false);
    // The number 7 is not kept: reading the mode back gives the custom mode.
    EXPECT_EQ(unsupported.getMode(), HCBM_CUSTOM_MESSAGE) << "an unknown mode shows as custom";
    EXPECT_FALSE(unsupported.ui().editUsbOverrides->isEnabled());
    EXPECT_EQ(unsupported.ui().editUsbOverrides->toolTip(),
              QStringLiteral("USB overrides are not supported in this Tolvane firmware's "
                             "version, check for updates!"));
}

TEST(HubButtonDialog, OkWithABadMessageKeepsTheDialogOpenWhateverTheMode)
{
    const struct
    {
        const char* text;
        const char* reason;
    } cases[] = {{"f07", "There must be an even number of characters!"},
                 {"f0g1", "Only hex characters are allowed!"},
                 {"00 11 22 33 44", "The maximum length was exceeded!"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new dialog for each case, so the error list starts empty and one click must add
        // exactly one entry.
        ScriptedButtonDialog dialog(3, 0, {}, 4, 0x80, 0);
        // Without this the later visibility check could not show that OK left the dialog open.
        dialog.show();
        dialog.ui().HexData->setText(QLatin1String(c.text));
        dialog.ui().modeResetSys->setChecked(true); // checked in any mode
        dialog.ui().okButton->click();
        // Stops the test here if nothing was reported, since the next check reads the first entry.
        ASSERT_EQ(dialog.errors.size(), 1);
        EXPECT_EQ(dialog.errors[0],
                  QStringLiteral("Error! / Invalid data in custom message detected! %1")
                      .arg(QLatin1String(c.reason)));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.ui().HexData->text(), QLatin1String(c.text));
        // The same dialog must accept once the text is corrected; the failed attempt leaves
        // nothing behind that blocks it.
        dialog.ui().HexData->setText(QStringLiteral("f0 7e"));
        dialog.ui().okButton->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.getCustomMessage(), Bytes({0xF0, 0x7E}));
    }
}

// Four hex digits are acceptable, with or without 0x and with blanks around them. Fewer are
// Intermediate, which lets the user type on; Invalid makes a line edit refuse the input. Zeros get
// one digit more: five are still Intermediate, six are Invalid.
TEST(HubButtonDialog, HexValidatorTable)
{
    HexValidator validator;
    const struct
    {
        const char* text;
        QValidator::State state;
    } cases[] = {
        {"0x1234", QValidator::Acceptable},  {"1234", QValidator::Acceptable},
        {"0xbeef", QValidator::Acceptable},  {" 0xBEEF ", QValidator::Acceptable},
        {"0x12", QValidator::Intermediate},  {"12", QValidator::Intermediate},
        {"0x", QValidator::Intermediate},    {"", QValidator::Intermediate},
        {"12345", QValidator::Invalid},      {"1x23", QValidator::Invalid},
        {"0x12345", QValidator::Invalid},    {"0xg123", QValidator::Invalid},
        {"00000", QValidator::Intermediate}, {"000000", QValidator::Invalid},
        {"12g4", QValidator::Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // validate() takes the text and the position by reference, so both must be variables.
        QString text = QLatin1String(c.text);
        int pos = 0;
        EXPECT_EQ(validator.validate(text, pos), c.state);
    }
}

TEST(HubButtonDialog, UsbOverridesAreTakenOnlyWhenAccepted)
{
    ScriptedButtonDialog dialog(0, 0, {}, 4, 0x80, 0);
    dialog.onUsb = [](QDialog& d) {
        // The hook gets a plain QDialog, but the dialog behind it is the USB one, so the cast is
        // valid.
        auto& usb = static_cast<UsbOverridesDialog&>(d);
        EXPECT_EQ(usb.ui().vid->text(), QStringLiteral("0x16d0"));
        EXPECT_EQ(usb.ui().pid->text(), QStringLiteral("0x0c9c"));
        usb.ui().pid->setText(QStringLiteral("0x0c9d"));
        return int(QDialog::Rejected);
    };
    // The click runs the function above before it returns. The id typed there is dropped because
    // the result was Rejected.
    dialog.ui().editUsbOverrides->click();
    EXPECT_EQ(dialog.getPid(), 0x0c9c);
    dialog.onUsb = [](QDialog& d) {
        auto& usb = static_cast<UsbOverridesDialog&>(d);
        // Typed without 0x this time; it is read as hex all the same.
        usb.ui().pid->setText(QStringLiteral("0c9d"));
        return int(QDialog::Accepted);
    };
    dialog.ui().editUsbOverrides->click();
    EXPECT_EQ(dialog.getVid(), 0x16d0);
    EXPECT_EQ(dialog.getPid(), 0x0c9d);

    UsbOverridesDialog usb(nullptr, 4096, 1);
    EXPECT_EQ(usb.ui().vid->text(), QStringLiteral("0x1000"));
    // Two digits are an unfinished id, so OK is off. "0x0012" is the same number written with four
    // digits and turns it on.
    usb.ui().pid->setText(QStringLiteral("0x12"));
    usb.updateOk();
    EXPECT_FALSE(usb.ui().ok->isEnabled());
    usb.ui().pid->setText(QStringLiteral("0x0012"));
    usb.updateOk();
    EXPECT_TRUE(usb.ui().ok->isEnabled());
    EXPECT_EQ(usb.getProductId(), 0x12);
}

TEST(HubButtonDialog, Screenshots)
{
    // Mask 0x11 ticks ports 0 and 4, and three of the sixteen bytes are used.
    ScriptedButtonDialog dialog(3, 0x11, {0xF0, 0x7E, 0x7F}, 16, 0x23, 1);
    savePng(dialog, "hub_settings.png");
    EXPECT_GE(dialog.width(), 386);
    const QRect hex = dialog.ui().HexData->geometry();
    EXPECT_GT(hex.width(), 100);
    // Positions are mapped into the dialog first, as a widget's own y counts from its direct
    // parent. OK must start inside the dialog and lie below the USB button.
    EXPECT_LT(dialog.ui().okButton->mapTo(&dialog, QPoint()).y(), dialog.height());
    EXPECT_GT(dialog.ui().okButton->mapTo(&dialog, QPoint()).y(),
              dialog.ui().editUsbOverrides->mapTo(&dialog, QPoint()).y());

    UsbOverridesDialog usb(nullptr, 0x16d0, 0x0c9c);
    savePng(usb, "usb_overrides.png");
    // This dialog must have exactly this size, while the hub dialog above only has a least width.
    EXPECT_EQ(usb.size(), QSize(651, 425));
    EXPECT_LT(usb.ui().vid->mapTo(&usb, QPoint()).y(), usb.ui().label_3->mapTo(&usb, QPoint()).y());
}
