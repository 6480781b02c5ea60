/*
 * Sizes a progress dialog to its message, but no wider than the top-level window above it, or the
 * primary screen if it has no parent. updateSize() runs at construction, on show, on layout
 * requests and when that window is resized. Label and dialog work together: the label limits its
 * hint by the dialog's maximum width, and the dialog's hint builds on the label's. BProgressDialog
 * adds its own handling of Cancel, Escape and showing.
 */
#include "foundation/ProgressDialogs.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>

#include <algorithm>

ProgressMessageLabel::ProgressMessageLabel(SizedProgressDialog* dialog)
    : QLabel(dialog), m_dialog(dialog)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

QSize ProgressMessageLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = metrics.size(Qt::TextExpandTabs, text()).width() + 2 * margin();
    // Keeps 64 pixels of the maximum width free: in a window 800 wide, a text of 1000 is cut to
    // 736 and wraps. The lower bound of 1 covers windows narrower than that reserve.
    width = std::max(1, std::min(width, m_dialog->maximumDialogWidth() - 64));
    const int height = std::max(metrics.height(), heightForWidth(width));
    return QSize(width, height);
}

SizedProgressDialog::SizedProgressDialog(QWidget* parent, Qt::WindowFlags flags)
    : QProgressDialog(parent, flags)
{
    init();
}

SizedProgressDialog::SizedProgressDialog(const QString& labelText, const QString& cancelButtonText,
                                         int minimum, int maximum, QWidget* parent,
                                         Qt::WindowFlags flags)
    : QProgressDialog(labelText, cancelButtonText, minimum, maximum, parent, flags)
{
    init();
}

void SizedProgressDialog::init()
{
    // Watching the top-level window lets the width limit follow its size; see eventFilter().
    if (QWidget* top = topAncestor())
        top->installEventFilter(this);
    // The text must be read first, because setLabel() deletes the label that holds it.
    const QString text = labelText();
    auto* label = new ProgressMessageLabel(this);
    label->setText(text);
    setLabel(label);
    updateSize();
}

QWidget* SizedProgressDialog::topAncestor() const
{
    QWidget* top = parentWidget();
    while (top && top->parentWidget())
        top = top->parentWidget();
    return top;
}

int SizedProgressDialog::maximumDialogWidth() const
{
    if (QWidget* top = topAncestor())
        return top->width();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry().width();
    return 640;
}

void SizedProgressDialog::updateSize()
{
    const int reference = maximumDialogWidth();
    // The minimum is capped too, so it cannot exceed the maximum: in a window 300 wide both become
    // 300.
    setMinimumSize(std::min(360, reference), 120);
    setMaximumWidth(reference);
    resize(sizeHint());
}

QSize SizedProgressDialog::sizeHint() const
{
    const QSize hint = QProgressDialog::sizeHint();
    // The cap is applied last and wins over the 360 minimum.
    return QSize(std::min(maximumDialogWidth(), std::max(360, hint.width())),
                 std::max(120, hint.height()));
}

bool SizedProgressDialog::event(QEvent* event)
{
    // Qt posts this request when a child's size hint changes, for example after a new message. The
    // base handling runs first, then the dialog is fitted to the new hint.
    if (event->type() == QEvent::LayoutRequest) {
        const bool result = QWidget::event(event);
        updateSize();
        return result;
    }
    return QProgressDialog::event(event);
}

bool SizedProgressDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == topAncestor())
        updateSize();
    return QDialog::eventFilter(watched, event);
}

void SizedProgressDialog::showEvent(QShowEvent* event)
{
    updateSize();
    QProgressDialog::showEvent(event);
}

BProgressDialog::BProgressDialog(QWidget* parent, Qt::WindowFlags flags)
    : SizedProgressDialog(parent, flags)
{
    init();
}

BProgressDialog::BProgressDialog(const QString& labelText, const QString& cancelButtonText,
                                 int minimum, int maximum, QWidget* parent, Qt::WindowFlags flags)
    : SizedProgressDialog(labelText, cancelButtonText, minimum, maximum, parent, flags)
{
    init();
}

// Each constructor calls the init() of its own class, so the sizing is set up before this runs.
// QProgressDialog connects canceled() to cancel() during its construction, which is why it can be
// undone here.
void BProgressDialog::init()
{
    // The owner decides what Cancel does.
    disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
}

bool BProgressDialog::event(QEvent* event)
{
    // Accepting the key here keeps it from QDialog's key handling, which would reject the dialog.
    if (event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return SizedProgressDialog::event(event);
}

void BProgressDialog::showEvent(QShowEvent* event)
{
    SizedProgressDialog::showEvent(event);
    // Emitted after the base has sized the dialog and handled the event. It can come more than
    // once, as each new showing sends another show event.
    emit shown();
}
