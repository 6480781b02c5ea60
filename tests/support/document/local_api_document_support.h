#pragma once

// A window-less document for the local API's document operations: a
// capacity-form document over a recording session, the synced name provider
// the window would be, and the binary form to compare before and after.

#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipes/PipeNameProvider.h"
#include "tests/support/document/recording_sync.h"

#include <QBuffer>
#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QJsonValue& value, std::ostream* os)
{
    *os << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}
inline void PrintTo(const QJsonObject& value, std::ostream* os)
{
    *os << QJsonDocument(value).toJson(QJsonDocument::Compact).toStdString();
}

using midilib::MidiPipeFactory;

// A document's binary form, to compare states by.
inline QByteArray binaryOf(const PipelineModel& doc)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    EXPECT_TRUE(doc.save(out));
    return bytes;
}

class LocalApiDocumentTest : public ::testing::Test
{
protected:
    LocalApiDocumentTest() : doc(nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr)
    {
        doc.setAnnotationSizeLimit(1024);
    }

    MidiPipelineTableModel& grid() { return doc.getTableModel(); }

    // A new Input pipeline below every row; its grid row.
    int addInput(uint8_t port)
    {
        const QModelIndex at =
            doc.addNewPipe(MidiPipeFactory::createInput(port), QModelIndex(), true);
        EXPECT_TRUE(at.isValid());
        return int(doc.getIndex(grid().getAt(uint16_t(at.row()), 0)).row());
    }
    void append(int row, const midilib::pipe_t& pipe)
    {
        doc.addNewPipe(pipe, doc.index(row, grid().getColumns(uint16_t(row))), true);
    }
    // Comment "top", an Input-Transpose-Output pipeline, comment "bottom".
    void buildSmallPreset()
    {
        const int row = addInput(4);
        append(row, MidiPipeFactory::createTranspose(3));
        append(row, MidiPipeFactory::createOutput(1));
        grid().setAnnotation(0, QStringLiteral("top"));
        grid().setAnnotation(512, QStringLiteral("bottom"));
        ASSERT_EQ(grid().getRowCount(), 3);
        ASSERT_EQ(grid().getRowType(1), MidiPipelineTableModel::ROW_PIPELINE);
        stack.clear();
    }
    QByteArray binary() const { return binaryOf(doc); }
    static QJsonObject parse(const char* text)
    {
        return QJsonDocument::fromJson(QByteArray(text)).object();
    }
    int revision() const { return int(doc.version()); }

    QUndoStack stack;
    RecordingSync sync;
    PipelineModel doc;
    SyncedPipeNameProvider names{sync, &doc};
};
