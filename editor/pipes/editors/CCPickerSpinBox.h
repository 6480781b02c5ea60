#pragma once

#include <QCoreApplication>
#include <QLineEdit>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QToolButton>

// A spin box with a small "..." button at the right end of its edit field
// that opens a controller chooser. The button's clicked signal is the
// caller's to connect. Declares no signals or slots, so the meta-object is
// the spin box's own; serves QSpinBox in the properties view and NoteSpinBox
// in the mapping dialog.
template <typename SpinBox> class CCPickerSpinBoxBase : public SpinBox
{
public:
    explicit CCPickerSpinBoxBase(QWidget* parent = nullptr) : SpinBox(parent) { makeButton(); }
    // For spin boxes built with a value (NoteSpinBox).
    template <typename Value>
    CCPickerSpinBoxBase(QWidget* parent, const Value& value) : SpinBox(parent, value)
    {
        makeButton();
    }
    ~CCPickerSpinBoxBase() override = default;

    QToolButton* m_pickerButton = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        SpinBox::resizeEvent(event);
        placePickerButton();
    }

private:
    void makeButton()
    {
        m_pickerButton = new QToolButton(this);
        m_pickerButton->setObjectName(QStringLiteral("chooseCC"));
        m_pickerButton->setText(QStringLiteral("..."));
        const QString tip = QCoreApplication::translate("CCPickerSpinBoxBase", "Choose CC");
        m_pickerButton->setToolTip(tip);
        m_pickerButton->setAccessibleName(tip);
        m_pickerButton->setFocusPolicy(Qt::NoFocus);
    }

    void placePickerButton()
    {
        QStyleOptionSpinBox option;
        this->initStyleOption(&option);
        const QRect field = this->style()->subControlRect(QStyle::CC_SpinBox, &option,
                                                          QStyle::SC_SpinBoxEditField, this);
        const int w = m_pickerButton->isHidden() ? 0 : m_pickerButton->sizeHint().width();
        m_pickerButton->setGeometry(QRect(QPoint(field.right() - w + 1, field.top()),
                                          QPoint(field.right(), field.bottom())));
        QRect edit = field;
        edit.setRight(field.right() - w);
        this->lineEdit()->setGeometry(edit);
    }
};
