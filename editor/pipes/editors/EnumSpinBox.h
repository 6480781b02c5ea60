#pragma once

#include "pipes/enum_definition.h"

#include <QSpinBox>
#include <QVector>

class QListWidget;
class QToolButton;

// A spin box over the value names of an external device's parameter: shows
// "Label (value)", steps from stop to stop, and lists the named segments in
// a popup (F4, Alt+Down or the arrow button). No meta-object of its own, so
// its texts translate in the context of QSpinBox.
class EnumSpinBox : public QSpinBox
{
public:
    // `definition` is never null.
    EnumSpinBox(EnumDefinitionPtr definition, QWidget* parent = nullptr);

    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
    void stepBy(int steps) override;

    // The number inside "Label (number)", else the text itself.
    QString numericText(const QString& text) const;
    void selectNumber();
    void showPopup();
    void choose(int row);
    bool popupVisible() const;

    // The popup's size for `rows` rows of `rowHeight`: at least 280 wide,
    // at most the available width, and at most 276 + 4 high.
    static QSize popupSize(int spinWidth, int rows, int rowHeight, const QRect& available);

protected:
    StepEnabled stepEnabled() const override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EnumDefinitionPtr m_definition;
    QToolButton* m_button;
    QListWidget* m_popup;
    QVector<EnumSegment> m_listed;
};
