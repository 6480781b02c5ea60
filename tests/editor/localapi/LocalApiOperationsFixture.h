#pragma once

// A document for the guarded local API edits, without a window: two
// pipelines around a comment, requests written as JSON text with the
// current revision filled in, and checks that a refusal left the binary
// form and the undo stack exactly as they were.

#include "localapi/LocalApiCommentEdits.h"
#include "localapi/LocalApiPipeEdits.h"
#include "localapi/LocalApiRowEdits.h"
#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipes/PipeNameProvider.h"
#include "tests/support/document/document_fakes.h"
#include "tests/support/editor/local_api_edits.h"

#include <QBuffer>
#include <QDataStream>
#include <QJsonDocument>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// [[row, column]]
inline QJsonArray cellAddress(int row, int column) { return QJsonArray{QJsonArray{row, column}}; }

// Everything an edit may change: the binary form and the undo stack.
struct DocumentState
{
    QByteArray bytes;
    int steps = 0;
    int index = 0;
    size_t version = 0;
};

class LocalApiOperationsTest : public ::testing::Test
{
protected:
    explicit LocalApiOperationsTest(uint16_t pipes = 256, uint16_t mappings = 64)
        : doc(nullptr, &stack, pipes, mappings, nullptr, nullptr, sync, nullptr)
    {
        doc.setAnnotationSizeLimit(1024);
    }

    // Row 0: Input A, Transpose, Output B; row 1: the comment "note";
    // row 2: Input C, Transpose. Starts with an empty undo stack.
    void buildDocument()
    {
        const QModelIndex first =
            doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
        ASSERT_TRUE(first.isValid());
        doc.addNewPipe(MidiPipeFactory::createTranspose(2), doc.index(0, 1), true);
        doc.addNewPipe(MidiPipeFactory::createOutput(1), doc.index(0, 2), true);
        doc.addNewPipe(MidiPipeFactory::createInput(2), QModelIndex(), true);
        doc.addNewPipe(MidiPipeFactory::createTranspose(5), doc.index(1, 1), true);
        doc.addAnnotation(doc.index(1, 0), QStringLiteral("note"), false);
        stack.clear();
        ASSERT_EQ(rowKinds(), (QList<int>{0, 1, 0}));
        ASSERT_EQ(grid().getColumns(0), 3);
        ASSERT_EQ(grid().getColumns(2), 2);
    }

    MidiPipelineTableModel& grid() { return doc.getTableModel(); }

    QList<int> rowKinds()
    {
        QList<int> kinds;
        for (uint16_t r = 0; r < grid().getRowCount(); ++r)
            kinds << grid().getRowType(r);
        return kinds;
    }

    DocumentState state()
    {
        DocumentState s;
        QDataStream out(&s.bytes, QIODevice::WriteOnly);
        EXPECT_TRUE(doc.save(out));
        s.steps = stack.count();
        s.index = stack.index();
        s.version = doc.version();
        return s;
    }

    void expectUnchanged(const DocumentState& before, const std::string& name)
    {
        const DocumentState after = state();
        EXPECT_TRUE(after.bytes == before.bytes) << name << ": the document changed";
        EXPECT_EQ(after.steps, before.steps) << name << ": the undo stack changed";
        EXPECT_EQ(after.index, before.index) << name;
        EXPECT_EQ(after.version, before.version) << name;
    }

    // Exactly one new undo step, which takes the document back whole.
    void expectOneStep(const DocumentState& before, const std::string& name)
    {
        const DocumentState after = state();
        EXPECT_FALSE(after.bytes == before.bytes) << name << ": nothing changed";
        EXPECT_EQ(after.index, before.index + 1) << name << ": not one undo step";
        EXPECT_EQ(after.steps, before.index + 1) << name;
        EXPECT_NE(after.version, before.version) << name;
        stack.undo();
        const DocumentState undone = state();
        EXPECT_TRUE(undone.bytes == before.bytes) << name << ": undo did not restore the document";
        EXPECT_EQ(undone.version, before.version) << name;
        stack.redo();
        EXPECT_TRUE(state().bytes == after.bytes) << name << ": redo differs";
    }

    // The request of `json` with `expectedRevision` set to the current
    // revision (plus `revisionOffset`) unless the text sets it itself.
    QJsonObject request(const char* json, int revisionOffset = 0)
    {
        QJsonParseError error{};
        QJsonObject object = QJsonDocument::fromJson(QByteArray(json), &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
        if (!object.contains(QStringLiteral("expectedRevision")))
            object.insert(QStringLiteral("expectedRevision"),
                          qint64(doc.version()) + revisionOffset);
        return object;
    }

    using Operation = std::function<QJsonObject(const QJsonObject&, int&)>;

    // Edit `which` on this document; the port names of `provider` when given.
    Operation operation(LocalApiEdit which, const IPipeNameProvider* provider = nullptr)
    {
        return [this, which, provider](const QJsonObject& body, int& status) {
            return runLocalApiEdit(which, doc, body, status, sync, &info,
                                   provider ? *provider : names);
        };
    }

    // One row of an operation's table: a request, the status and the error
    // text (empty for a success), and whether the document changes.
    struct Case
    {
        const char* name;
        std::string json;
        int status;
        const char* error;
        bool changes = false;
        int revisionOffset = 0;
    };

    // Runs every case on a fresh copy of the start state; a refusal must
    // leave everything as it was, a success that changes must be one step.
    void runTable(const std::vector<Case>& cases, const Operation& operation,
                  const std::function<void(const Case&, const QJsonObject&)>& more = {})
    {
        const QByteArray start = state().bytes;
        for (const Case& c : cases) {
            restore(start);
            const DocumentState before = state();
            int status = 0;
            const QJsonObject answer = operation(request(c.json.c_str(), c.revisionOffset), status);
            EXPECT_EQ(status, c.status) << c.name << ": " << toText(answer);
            if (c.status == 200) {
                EXPECT_TRUE(answer.value(QStringLiteral("ok")).toBool()) << c.name;
                EXPECT_EQ(answer.value(QStringLiteral("revision")).toDouble(),
                          double(doc.version()))
                    << c.name;
                if (c.changes)
                    expectOneStep(before, c.name);
                else
                    expectUnchanged(before, c.name);
            } else {
                EXPECT_FALSE(answer.value(QStringLiteral("ok")).toBool(true)) << c.name;
                EXPECT_EQ(answer.value(QStringLiteral("error")).toString(),
                          QString::fromUtf8(c.error))
                    << c.name;
                expectUnchanged(before, c.name);
            }
            if (more)
                more(c, answer);
        }
        restore(start);
    }

    // Loads a binary form and forgets the undo history.
    void restore(const QByteArray& bytes)
    {
        QByteArray copy = bytes;
        QDataStream in(&copy, QIODevice::ReadOnly);
        ASSERT_TRUE(doc.load(in));
        stack.clear();
    }

    // The id of the pipe's mapping in `slot`, 0 when it has none there.
    int mappingIdInSlot(uint8_t pipeId, int slot)
    {
        for (const auto& listed : doc.getMappings().getPipeParams(pipeId))
            if (listed.number == slot)
                return listed.index;
        return 0;
    }

    static std::string toText(const QJsonObject& object)
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    }

    QUndoStack stack;
    DummySync sync;
    BasePipeNameProvider names;
    FakeLiveDeviceInfo info;
    PipelineModel doc;
};
