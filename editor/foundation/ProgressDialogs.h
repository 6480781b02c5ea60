#pragma once

#include <QLabel>
#include <QProgressDialog>

class SizedProgressDialog;

// The message of a SizedProgressDialog: one line as wide as its text allows.
class ProgressMessageLabel : public QLabel
{
public:
    explicit ProgressMessageLabel(SizedProgressDialog* dialog);
    QSize sizeHint() const override;

private:
    SizedProgressDialog* m_dialog;
};

// A progress dialog that sizes itself to its message, within the width of
// its top-level window (or the screen).
class SizedProgressDialog : public QProgressDialog
{
public:
    explicit SizedProgressDialog(QWidget* parent = nullptr,
                                 Qt::WindowFlags flags = Qt::WindowFlags());
    SizedProgressDialog(const QString& labelText, const QString& cancelButtonText, int minimum,
                        int maximum, QWidget* parent = nullptr,
                        Qt::WindowFlags flags = Qt::WindowFlags());

    int maximumDialogWidth() const;
    void updateSize();
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void init();
    QWidget* topAncestor() const;
};

// A progress dialog whose Cancel does not hide it and that Escape never
// closes; shown() tells that it is on screen.
class BProgressDialog : public SizedProgressDialog
{
    Q_OBJECT
public:
    explicit BProgressDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    BProgressDialog(const QString& labelText, const QString& cancelButtonText, int minimum,
                    int maximum, QWidget* parent = nullptr,
                    Qt::WindowFlags flags = Qt::WindowFlags());

signals:
    void shown();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void init();
};
