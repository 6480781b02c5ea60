/*
 * Shows an integer as a labelled segment text and keeps three routes to a new value in step:
 * typing, stepping and the popup list. Typed text passes through numericText() before it is parsed
 * or validated, so a label and a bare number are handled alike. Opening the popup rebuilds
 * m_listed with one entry per row, and choose() later uses the row as an index into it. After a
 * step, a choice or a focus change the number is selected again, ready to be overtyped.
 */
#include "pipes/editors/EnumSpinBox.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QToolButton>

#include <algorithm>

namespace {
const int kMinPopupWidth = 280;
const int kMaxListHeight = 276;
const int kPopupFrame = 4;
const int kButtonWidth = 20;
} // namespace

EnumSpinBox::EnumSpinBox(EnumDefinitionPtr definition, QWidget* parent)
    : QSpinBox(parent), m_definition(std::move(definition)), m_button(new QToolButton(this)),
      m_popup(new QListWidget(this))
{
    m_button->setArrowType(Qt::DownArrow);
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setToolTip(tr("Choose value"));
    m_button->setAccessibleName(tr("Choose value"));
    connect(m_button, &QToolButton::clicked, this, [this] { showPopup(); });

    // The popup flag makes the list a window of its own although the spin box stays its parent and
    // owner. It takes the focus while open, so its keys reach the spin box only through the event
    // filter.
    m_popup->setWindowFlags(Qt::Popup);
    m_popup->hide();
    m_popup->installEventFilter(this);
    connect(m_popup, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { choose(m_popup->row(item)); });
    // Without tracking, typed text does not become the value until editing ends or interpretText()
    // runs.
    setKeyboardTracking(false);
}

QString EnumSpinBox::textFromValue(int value) const { return m_definition->format(value); }

QString EnumSpinBox::numericText(const QString& text) const
{
    // With a segment labelled "Saw", "Saw (12)" has 8 characters and a prefix of 5, so mid(5, 2)
    // gives "12". A label the definition does not hold stays in the text, and the number parse
    // then fails.
    for (const EnumSegment& s : m_definition->segments) {
        const QString prefix = s.label + QStringLiteral(" (");
        if (text.startsWith(prefix) && text.endsWith(QLatin1Char(')')))
            return text.mid(prefix.size(), text.size() - prefix.size() - 1);
    }
    return text;
}

int EnumSpinBox::valueFromText(const QString& text) const
{
    bool ok = false;
    const int n = numericText(text).trimmed().toInt(&ok, 10);
    // Unreadable text falls back to the current value instead of 0.
    return ok ? n : value();
}

QValidator::State EnumSpinBox::validate(QString& text, int&) const
{
    // The base class gets a copy holding only the number, so its range check works on that and the
    // shown text is left as typed.
    QString number = numericText(text);
    int pos = number.size();
    return QSpinBox::validate(number, pos);
}

void EnumSpinBox::stepBy(int steps)
{
    // Commits a number that is typed but still pending; otherwise the step would start from the
    // old value.
    interpretText();
    setValue(m_definition->step(value(), steps, minimum(), maximum()));
    selectNumber();
}

QAbstractSpinBox::StepEnabled EnumSpinBox::stepEnabled() const
{
    // Judged from the text, so a pending number counts. A step that returns its own start means
    // there is no stop that way.
    const int v = valueFromText(lineEdit()->text());
    StepEnabled e = StepNone;
    if (m_definition->step(v, 1, minimum(), maximum()) != v)
        e |= StepUpEnabled;
    if (m_definition->step(v, -1, minimum(), maximum()) != v)
        e |= StepDownEnabled;
    return e;
}

void EnumSpinBox::selectNumber()
{
    const QString text = lineEdit()->text();
    if (text == QString::number(value())) {
        lineEdit()->selectAll();
        return;
    }
    // Starts at the closing bracket and walks left over digits: in "Saw (12)" end is 7 and start
    // 5, which selects "12".
    const int end = std::max(0, int(text.size()) - 1);
    int start = end;
    while (start > 0 && text.at(start - 1).isDigit())
        --start;
    lineEdit()->setSelection(start, end - start);
}

QSize EnumSpinBox::popupSize(int spinWidth, int rows, int rowHeight, const QRect& available)
{
    const int width = std::min(std::max(spinWidth, kMinPopupWidth), available.width());
    // The product is taken in 64 bits so that many rows cannot overflow before the cap. 10 rows of
    // 20 give 204, 20 rows give 280.
    const int height =
        int(std::min<qint64>(qint64(rows) * rowHeight, kMaxListHeight)) + kPopupFrame;
    return QSize(width, height);
}

void EnumSpinBox::showPopup()
{
    m_listed = m_definition->clipped(minimum(), maximum());
    m_popup->clear();
    int current = 0;
    for (int i = 0; i < m_listed.size(); ++i) {
        const EnumSegment& s = m_listed.at(i);
        const QString range = s.min == s.max ? QString::number(s.min)
                                             : QStringLiteral("%1\u2013%2").arg(s.min).arg(s.max);
        m_popup->addItem(QStringLiteral("%1 (%2)").arg(s.label, range));
        if (current == 0 && s.min <= value() && value() <= s.max)
            current = i;
    }
    // Leaves before the row height is asked for, which needs at least one row.
    if (m_listed.isEmpty())
        return;
    m_popup->setCurrentRow(current);

    const QRect available = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize size = popupSize(width(), m_popup->count(), m_popup->sizeHintForRow(0), available);
    QPoint pos = mapToGlobal(rect().bottomLeft());
    // Shifts the popup left until its right edge fits; the clamp that follows lets the left edge
    // win when both cannot.
    int x = std::min(pos.x(), available.x() + available.width() - size.width());
    x = std::max(x, available.left());
    int y = pos.y();
    // With no room below, the popup's bottom goes to the top of the spin box.
    if (y + size.height() > available.y() + available.height())
        y = mapToGlobal(QPoint(0, 0)).y() - size.height();
    y = std::max(y, available.top());
    m_popup->setGeometry(QRect(QPoint(x, y), size));
    m_popup->show();
    m_popup->setFocus();
}

void EnumSpinBox::choose(int row)
{
    // A row of -1, when nothing is current, changes no value but still closes the popup.
    if (row >= 0 && row < m_listed.size())
        setValue(EnumDefinition::select(m_listed.at(row), value()));
    m_popup->hide();
    setFocus();
    selectNumber();
}

bool EnumSpinBox::popupVisible() const { return m_popup->isVisible(); }

void EnumSpinBox::resizeEvent(QResizeEvent* event)
{
    QSpinBox::resizeEvent(event);
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QRect r =
        style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, this);
    // For a field ending at 99 the button covers 80 to 99 and the edit stops at 79. This must
    // follow the base call, which lays the edit out over the full field.
    m_button->setGeometry(QRect(QPoint(r.right() - (kButtonWidth - 1), r.top()), r.bottomRight()));
    lineEdit()->setGeometry(QRect(r.topLeft(), QPoint(r.right() - kButtonWidth, r.bottom())));
}

void EnumSpinBox::focusInEvent(QFocusEvent* event)
{
    QSpinBox::focusInEvent(event);
    selectNumber();
}

void EnumSpinBox::keyPressEvent(QKeyEvent* event)
{
    // Caught before the base class, which would take Down as a step.
    if (event->key() == Qt::Key_F4
        || (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier))) {
        showPopup();
        event->accept();
        return;
    }
    QSpinBox::keyPressEvent(event);
}

bool EnumSpinBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_popup && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        // Returning true keeps the key from the list as well; other keys, such as the arrows, go
        // on to it.
        case Qt::Key_Return:
        case Qt::Key_Enter: choose(m_popup->currentRow()); return true;
        case Qt::Key_Escape:
            m_popup->hide();
            setFocus();
            return true;
        default: break;
        }
    }
    return QSpinBox::eventFilter(watched, event);
}
