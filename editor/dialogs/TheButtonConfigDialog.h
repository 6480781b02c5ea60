#pragma once

// The hub-wide settings: what the held button sends and where, the Program
// Change input that switches presets, the power-up preset, the hub's name and
// (through UsbOverridesDialog) its USB ids. HexValidator checks the ids.

#include "foundation/Validators.h"

#include <QDialog>
#include <QValidator>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// The button's hold action as the hub stores it.
enum HubComButtonMode : unsigned {
    HCBM_RESET_CONTROLLERS = 0,
    HCBM_SYSTEM_RESET = 1,
    HCBM_ALL_NOTES_OFF = 2,
    HCBM_CUSTOM_MESSAGE = 3,
};

// A 16-bit id as exactly four hex digits, with or without "0x".
class HexValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString& text, int& pos) const override;
};

class Ui_TheButton
{
public:
    QRadioButton* modeNotesOff;
    QRadioButton* modeResetSys;
    QRadioButton* modeResetCtrl;
    QRadioButton* modeCustomMsg;
    QCheckBox* ports[8]; // MIDI_A..MIDI_D, USB_A..USB_D
    QLineEdit* HexData;
    QLineEdit* BytesRemaining;
    QComboBox* inputPort;
    QSpinBox* inputChannel;
    QLineEdit* deviceName;
    QComboBox* initialPreset;
    QPushButton* editUsbOverrides;
    QPushButton* okButton;
    QPushButton* cancelButton;

    void setupUi(QDialog* dialog);
};

class TheButtonConfigDialog : public QDialog
{
    Q_OBJECT
public:
    enum ValidationResult : int {
        VALID = 0,
        ODD_LENGTH = 1,
        NOT_HEX = 2,
        TOO_LONG = 3,
    };

    TheButtonConfigDialog(QWidget* parent, HubComButtonMode mode, unsigned char mask,
                          const std::vector<unsigned char>& customMessage,
                          unsigned int maxCustomMessageSize, unsigned char portAndChannel,
                          unsigned char flags0, QString name, const QString& namePlaceholder,
                          unsigned short vid, unsigned short pid, bool usbOverridesSupported);

    HubComButtonMode getMode() const;
    unsigned char getMask() const;
    std::vector<unsigned char> getCustomMessage() const;
    unsigned char getPortAndChannel() const;
    unsigned char getFlags0() const;
    QString getName() const;
    unsigned short getVid() const { return m_vid; }
    unsigned short getPid() const { return m_pid; }

    static QString encodeToHex(const std::vector<unsigned char>& bytes);
    static std::vector<unsigned char> decodeFromHex(const QString& text);
    static ValidationResult validateHexData(const QString& text, unsigned int maxLength);
    static QString validation2str(ValidationResult result);

    const Ui_TheButton& ui() const { return m_ui; }

public slots:
    void onCustomModeToggled(bool on);
    void onHexDataChanged(const QString& text);
    void onUsbOverridesClicked();
    void done(int result) override;

protected:
    // The refusal of OK; a box with an OK button (tests take the text).
    virtual void showError(const QString& title, const QString& text);
    // Runs the USB overrides dialog modally.
    virtual int runUsbOverrides(QDialog& dialog);

private:
    Ui_TheButton m_ui;
    TolvaneNameValidator m_nameValidator;
    unsigned int m_maxCustomMessageSize;
    unsigned short m_vid;
    unsigned short m_pid;
};

class Ui_UsbOverrides
{
public:
    QLineEdit* vid;
    QLineEdit* pid;
    QLabel* label_3;
    QPushButton* ok;
    QPushButton* cancel;

    void setupUi(QDialog* dialog);
};

class UsbOverridesDialog : public QDialog
{
    Q_OBJECT
public:
    UsbOverridesDialog(QWidget* parent, unsigned short vid, unsigned short pid);
    unsigned short getVendorId() const;
    unsigned short getProductId() const;
    const Ui_UsbOverrides& ui() const { return m_ui; }

public slots:
    void updateOk();

private:
    Ui_UsbOverrides m_ui;
    HexValidator m_validator;
};
