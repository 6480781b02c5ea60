/*
 * A test builds a ScriptedEditor, queues answers in the deques, drives the window, then reads back
 * what was recorded. The window owns both doubles, the scripted dialogs and the faulty preset
 * files, while the fixture keeps raw pointers to steer them. Answers are taken front first, one
 * per dialog, and an empty queue acts like a cancel, so they must be queued before the action that
 * opens the dialog.
 */
#pragma once

// The main window's dialogs and preset files under a test's control: the
// answers of file dialogs and message boxes come from a script, every box is
// recorded, and file access fails where the test says.

#include "AppTestSupport.h"

#include "app/EditorDialogs.h"
#include "pipe_library/midi_pipe_factory.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QDataStream>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>

// GoogleTest finds this overload by argument-dependent lookup, so a failed comparison shows
// readable text; the quotes make an empty string visible.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

struct ShownBox
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Button texts keep their mnemonic ampersands. The default button's text stays empty when the box
// names none.
struct AskedBox
{
    QString title;
    QString text;
    QStringList buttons;
    QString defaultButton;
};

struct FileDialogCall
{
    QString caption;
    QString dir;
    QString filter;
};

class ScriptedDialogs : public EditorDialogs
{
public:
    struct SaveAnswer
    {
        QString path;
        QString filter; // the filter the user picked; empty keeps the proposed one
    };

    // An empty string queued here reads the same as a cancelled dialog, but still uses up one
    // answer.
    std::deque<QString> openAnswers;
    std::deque<SaveAnswer> saveAnswers;
    // The text of the button to click in the next prompts; empty closes the
    // box without a button.
    std::deque<QString> promptAnswers;
    std::vector<FileDialogCall> openCalls;
    std::vector<FileDialogCall> saveCalls;
    std::vector<ShownBox> shown;
    std::vector<AskedBox> asked;
    // Without a hook a presented dialog is rejected, so a test that needs it accepted must set
    // this.
    std::function<void(QDialog&)> onPresent;
    // Without a hook a presented window is closed at once.
    std::function<void(QWidget&)> onPresentWindow;

    QString getOpenFileName(QWidget*, const QString& caption, const QString& dir,
                            const QString& filter, QString*) override
    {
        // Recorded before the queue is looked at, so cancelled dialogs count as calls too.
        openCalls.push_back({caption, dir, filter});
        if (openAnswers.empty())
            return {};
        const QString answer = openAnswers.front();
        openAnswers.pop_front();
        return answer;
    }
    QString getSaveFileName(QWidget*, const QString& caption, const QString& dir,
                            const QString& filter, QString* selected) override
    {
        saveCalls.push_back({caption, dir, filter});
        if (saveAnswers.empty())
            return {};
        const SaveAnswer answer = saveAnswers.front();
        saveAnswers.pop_front();
        // The proposed filter is left untouched when the script names none or the caller passed no
        // place for it.
        if (!answer.filter.isEmpty() && selected)
            *selected = answer.filter;
        return answer.path;
    }
    void showMessage(QWidget*, QMessageBox::Icon icon, const QString& title,
                     const QString& text) override
    {
        shown.push_back({icon, title, text});
    }
    QAbstractButton* run(QMessageBox& box) override
    {
        AskedBox record{box.windowTitle(), box.text(), {}, {}};
        for (QAbstractButton* button : box.buttons())
            record.buttons << button->text();
        if (box.defaultButton())
            record.defaultButton = box.defaultButton()->text();
        // The record goes in before an answer is chosen, so a prompt with no scripted answer is
        // still seen by the test.
        asked.push_back(record);
        QString answer;
        if (!promptAnswers.empty()) {
            answer = promptAnswers.front();
            promptAnswers.pop_front();
        }
        // The match is on the full text, ampersand included, as in "&Discard". A text that fits no
        // button gives nullptr, just as closing the box does.
        for (QAbstractButton* button : box.buttons())
            if (button->text() == answer)
                return button;
        return nullptr;
    }
    void present(QDialog& dialog) override
    {
        if (onPresent)
            onPresent(dialog);
        else
            dialog.reject();
    }
    void presentWindow(QWidget& window) override
    {
        if (onPresentWindow)
            onPresentWindow(window);
        else
            window.close();
    }
};

// A save file whose writes fail once `budget` bytes were written.
class FailingSaveFile : public QSaveFile
{
public:
    FailingSaveFile(const QString& name, qint64 budget) : QSaveFile(name), m_budget(budget) {}

protected:
    qint64 writeData(const char* data, qint64 len) override
    {
        // A write that would pass the budget is refused whole and leaves the budget as it was.
        // With 16 bytes, writes of 10 and 6 succeed and the next single byte returns -1.
        if (len > m_budget)
            return -1;
        m_budget -= len;
        return QSaveFile::writeData(data, len);
    }

private:
    qint64 m_budget;
};

class FaultyPresetFiles : public PresetFiles
{
public:
    // One fault holds at a time, and it stays in force for later calls until the test sets
    // another.
    enum Fault { NONE, OPEN_READ, OPEN_WRITE, WRITE, COMMIT };
    Fault fault = NONE;
    int writesOpened = 0;

    std::unique_ptr<QIODevice> openForReading(const QString& path) override
    {
        return fault == OPEN_READ ? nullptr : PresetFiles::openForReading(path);
    }
    std::unique_ptr<QSaveFile> openForWriting(const QString& path) override
    {
        // Counts attempts, so an opening that is made to fail is included.
        ++writesOpened;
        if (fault == OPEN_WRITE)
            return nullptr;
        if (fault != WRITE)
            return PresetFiles::openForWriting(path);
        // The file opens normally, so the caller meets the failure only while writing, once a
        // write goes past 16 bytes.
        auto file = std::make_unique<FailingSaveFile>(path, 16);
        if (!file->open(QIODevice::WriteOnly))
            return nullptr;
        return file;
    }
    bool commit(QSaveFile& file) override
    {
        if (fault == COMMIT) {
            // After cancelWriting, commit discards the temporary file instead of renaming it over
            // the target, so the caller sees a real failed save.
            file.cancelWriting();
            file.commit();
            return false;
        }
        return PresetFiles::commit(file);
    }
};

// A main window whose dialogs and files the test holds.
struct ScriptedEditor : EditorUnderTest
{
    ScriptedEditor()
    {
        auto d = std::make_unique<ScriptedDialogs>();
        // The raw pointer is taken before the move, which empties `d`. The new dialogs replace the
        // quiet ones installed by the base constructor.
        dialogs = d.get();
        window->setDialogs(std::move(d));
        auto f = std::make_unique<FaultyPresetFiles>();
        files = f.get();
        window->setPresetFiles(std::move(f));
    }
    PipelineModel& doc() { return *window->document(); }
    // One more pipeline: an input and an output.
    void addPipeline(uint8_t port)
    {
        const QModelIndex at =
            doc().addNewPipe(midilib::MidiPipeFactory::createInput(port), QModelIndex(), true);
        // A failed assertion leaves this helper only; the calling test runs on unless it checks
        // for fatal failures itself.
        ASSERT_TRUE(at.isValid());
    }
    // Both pointers are usable only while the window lives and keeps these doubles; a test that
    // resets the window must not touch them afterwards.
    ScriptedDialogs* dialogs = nullptr;
    FaultyPresetFiles* files = nullptr;
};

// A file that cannot be opened and an empty file both give an empty array.
inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening for writing truncates what was there, and the file is closed on return, so the bytes can
// be read back at once.
inline void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
