#pragma once

// The hub's microtuning slots: shows each slot as Scala text, fills a slot
// from a .scl file (written to the hub at once) and saves a slot as one.

#include <QDialog>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class TolvaneSync;

class Ui_Microtunings
{
public:
    QLabel* label;
    QComboBox* slot;
    QPlainTextEdit* contents;
    QPushButton* btnImport;
    QPushButton* btnExport;
    QPushButton* btnClose;

    void setupUi(QDialog* dialog);
};

class MicrotuningsDialog : public QDialog
{
    Q_OBJECT
public:
    // Larger files are no tuning: they are refused before they are read.
    static constexpr qint64 MAX_FILE_BYTES = 1 << 20;
    // The hub takes writes into slots 0..7 only.
    static constexpr int WRITABLE_SLOTS = 8;

    MicrotuningsDialog(QWidget* parent, TolvaneSync& sync);

    const Ui_Microtunings& ui() const { return m_ui; }

public slots:
    void indexChanged(int index);
    void importScala();
    void exportScala();

protected:
    // The file dialogs and the error box; the window and tests replace them.
    virtual QString askOpenFileName(const QString& caption, const QString& filter);
    virtual QString askSaveFileName(const QString& caption, const QString& filter);
    virtual void showError(const QString& title, const QString& text);

private:
    Ui_Microtunings m_ui;
    TolvaneSync& m_sync;
};
