#pragma once
// The prompts and the file of File -> Export/Import Everything, replaceable
// so that tests answer them and make writes fail.

#include <QSaveFile>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

struct BackupPrompts
{
    enum class Box { Information, Critical, Warning };
    std::function<void(QWidget* parent, Box box, const QString& title, const QString& text)> message;
    // Yes (true) or No.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> question;
    std::function<QString(QWidget* parent, const QString& dir)> saveFileName;
    std::function<QString(QWidget* parent, const QString& dir)> openFileName;
    // The file an export writes through: it replaces the target only when committed.
    std::function<std::unique_ptr<QSaveFile>(const QString& path)> saveFile;

    static BackupPrompts standard();
    static BackupPrompts& current();
};
