/*
 * Passes each dialog call to the matching Qt call and opens preset files, with a failed open
 * coming back as null and no message of its own. showMessage and confirm both end in run, so an
 * override of run answers them too. present and presentWindow return as soon as the window is
 * shown, while run, exec and popup block in a nested event loop. Preset writes take two steps:
 * openForWriting, then commit on the same file.
 */
#include "app/EditorDialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QSaveFile>

QString EditorDialogs::getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter, QString* selectedFilter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter, selectedFilter);
}

QString EditorDialogs::getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter, QString* selectedFilter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter);
}

void EditorDialogs::showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    run(box);
}

QAbstractButton* EditorDialogs::run(QMessageBox& box)
{
    box.exec();
    return box.clickedButton();
}

bool EditorDialogs::confirm(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                            const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    // Compares with the box's own Yes button, so No, Escape and a null from run all count as a
    // refusal.
    return run(box) == box.button(QMessageBox::Yes);
}

void EditorDialogs::present(QDialog& dialog) { dialog.show(); }

void EditorDialogs::presentWindow(QWidget& window) { window.show(); }

int EditorDialogs::exec(QDialog& dialog) { return dialog.exec(); }

QAction* EditorDialogs::popup(QMenu& menu, const QPoint& at) { return menu.exec(at); }

std::unique_ptr<QIODevice> PresetFiles::openForReading(const QString& path)
{
    const QFileInfo info(path);
    // isFile follows symbolic links, so a link to a regular file passes and a missing path fails
    // here.
    if (!info.isFile())
        return nullptr;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return nullptr;
    return file;
}

std::unique_ptr<QSaveFile> PresetFiles::openForWriting(const QString& path)
{
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly))
        return nullptr;
    return file;
}

// After a failed write commit returns false and the target keeps its old content.
bool PresetFiles::commit(QSaveFile& file) { return file.commit(); }
