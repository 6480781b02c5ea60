#pragma once

// The main window's file dialogs, message boxes and preset-file access, each
// behind one virtual call so that tests choose the answers and the failures
// (CI runs as root: permissions alone never make a write fail there).

#include <QMessageBox>
#include <QString>

#include <memory>

class QAbstractButton;
class QDialog;
class QIODevice;
class QMenu;
class QAction;
class QPoint;
class QSaveFile;
class QWidget;

class EditorDialogs
{
public:
    virtual ~EditorDialogs() = default;

    virtual QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter, QString* selectedFilter);
    virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter, QString* selectedFilter);
    // A box with one OK button.
    virtual void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                             const QString& text);
    // Runs a prepared box modally; the button that closed it, null when none.
    virtual QAbstractButton* run(QMessageBox& box);
    // Asks with Yes and No buttons, No the default; true when Yes closed the box.
    bool confirm(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                 const QString& text);
    // Shows a window-modal dialog; the caller waits for its finished signal.
    virtual void present(QDialog& dialog);
    // Shows a window-modal window; the caller waits until it is closed.
    virtual void presentWindow(QWidget& window);
    // Runs a dialog modally; its result code.
    virtual int exec(QDialog& dialog);
    // Runs a popup menu at a screen position; the entry chosen, null when none.
    virtual QAction* popup(QMenu& menu, const QPoint& at);
};

class PresetFiles
{
public:
    virtual ~PresetFiles() = default;

    // Opened read-only, or null: only regular files are opened (a FIFO would
    // block until a writer appears, a folder never reads).
    virtual std::unique_ptr<QIODevice> openForReading(const QString& path);
    // Writes go to a temporary file beside the target; the target changes
    // only on a successful commit.
    virtual std::unique_ptr<QSaveFile> openForWriting(const QString& path);
    virtual bool commit(QSaveFile& file);
};
