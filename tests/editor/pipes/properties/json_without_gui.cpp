// The pipe JSON functions under a QCoreApplication, as the fuzz targets and
// the window-less callers run them: describe, export, import and the patch of
// a document's pipe need no GUI application, for a record of every type.

#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/properties/PipeModel.h"
#include "tests/support/midilib/type_records.h"

#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipe_params.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QUndoStack>

#include <gtest/gtest.h>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

class PipeJsonWithoutGui : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        midilib::midilib_init();
        PipeModel::registerMetaTypes();
    }

    void SetUp() override
    {
        ASSERT_EQ(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), nullptr)
            << "this suite runs under a QCoreApplication";
    }

    // The record's cell in the document: an event source alone, anything
    // else after an Input.
    uint8_t add(const pipe_t& record)
    {
        if (record.isEventSource())
            return doc.getAt(doc.addNewPipe(record, QModelIndex(), true));
        const QModelIndex input =
            doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
        return doc.getAt(doc.addNewPipe(record, doc.index(input.row(), 1), true));
    }

    QUndoStack stack;
    DummySync sync;
    PipelineModel doc{nullptr, &stack, 256, 512, nullptr, nullptr, sync, nullptr};
    BasePipeNameProvider names;
};

TEST_F(PipeJsonWithoutGui, EveryTypeDescribesExportsImportsAndPatches)
{
    for (const NamedRecord& row : factoryRecordsOfEveryType()) {
        SCOPED_TRACE(row.name);
        const uint8_t id = add(row.record);
        ASSERT_NE(id, 0);
        const pipe_t record = doc.getPipe(id);
        QString error;

        QJsonArray described;
        EXPECT_TRUE(PipeModel::describePipeJsonParameters(id, &doc, nullptr, names, record,
                                                          described, &error, nullptr))
            << error.toStdString();

        QJsonObject parameters;
        ASSERT_TRUE(PipeModel::exportPipeJson(id, &doc, nullptr, names, record, parameters,
                                              nullptr, nullptr, &error))
            << error.toStdString();

        pipe_t imported = MidiPipeFactory::createOutput(5);
        EXPECT_TRUE(PipeModel::importPipeJson(0, &doc, nullptr, names, record, parameters,
                                              imported, nullptr, &error,
                                              record.isEventSource()))
            << error.toStdString();

        // Its own parameters patched back change no stored value; a live
        // one (a clock's "started") is refused without a hub, with a message.
        error.clear();
        const bool patched = PipeModel::applyPipeJsonParameters(id, &doc, nullptr, names,
                                                                parameters, &error, true);
        EXPECT_TRUE(patched || !error.isEmpty());
        EXPECT_EQ(doc.getPipe(id), record);
    }
}

TEST_F(PipeJsonWithoutGui, PatchAndImportChangeTheValue)
{
    const uint8_t id = add(MidiPipeFactory::createTranspose(2));
    QString error;
    ASSERT_TRUE(PipeModel::applyPipeJsonParameters(id, &doc, nullptr, names,
                                                   QJsonObject{{"semitones", -5}}, &error, true))
        << error.toStdString();
    EXPECT_EQ(midilib::pipeTransposeGetSemitones(doc.getPipe(id)), -5);
    stack.undo();
    EXPECT_EQ(midilib::pipeTransposeGetSemitones(doc.getPipe(id)), 2);

    pipe_t out = MidiPipeFactory::createOutput(5);
    ASSERT_TRUE(PipeModel::importPipeJson(0, &doc, nullptr, names,
                                          MidiPipeFactory::createTranspose(0),
                                          QJsonObject{{"semitones", 7}}, out, nullptr, &error,
                                          false))
        << error.toStdString();
    EXPECT_EQ(midilib::pipeTransposeGetSemitones(out), 7);
}

} // namespace
