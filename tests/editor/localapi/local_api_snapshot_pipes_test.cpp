// The snapshot's pipe objects are made with one export context and one walk
// of the mapping table for the whole document; each must be exactly what
// the pipe's own export gives, mappings and port options included.

#include "../pipes/properties/RandomEditor.h"

#include "localapi/LocalApiDocumentReads.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <memory>

namespace {

using properties::BareOwner;
using properties::mappingOf;
using properties::RandomEditor;

// Fills a document with pipes of the factory's types, takes its JSON snapshot and compares each
// cell with an object put together from that pipe's own export, then compares the directly written
// text with the snapshot object's compact text. Each test creates `doc` first; the helpers then
// place pipes in it, map their parameters and build the expected object from its current state.
// The undo stack and the sync outlive a single document, so the stack is cleared before one
// document replaces another.
class LocalApiSnapshotPipes : public ::testing::Test
{
protected:
    uint8_t placeAfterInput(const pipe_t& record, uint8_t port)
    {
        // An event source goes in without an input before it, and `port` is then unused.
        if (record.isEventSource())
            return doc->getAt(doc->addNewPipe(record, QModelIndex(), true));
        const QModelIndex input =
            doc->addNewPipe(MidiPipeFactory::createInput(port), QModelIndex(), true);
        // The column count of the new input's row is the index just past its last cell, so the
        // record lands directly behind the input.
        const int column = doc->getTableModel().getColumns(uint16_t(input.row()));
        return doc->getAt(doc->addNewPipe(record, doc->index(input.row(), column), true));
    }

    // The caller's `slot` runs on from pipe to pipe, so the mappings differ between pipes as well
    // as between parameters.
    void mapEveryParameter(uint8_t id, unsigned& slot)
    {
        // Declared before the pipe object that gets its address, so it is destroyed after it.
        BareOwner owner(false);
        const pipe_t record = doc->getPipe(id);
        const QSharedPointer<BasePipe> pipe = createModelPipe(record, &owner);
        for (const IParam* param : pipe->getParams()) {
            if (!param || !param->isMappable() || !param->isEnabled(record) || param->isLiveOnly())
                continue;
            // All values derive from one counter. For k = 130 the slot is 2, the two values after
            // the parameter are 2, then come 1 and 2, and the last two are 30 and 117. The last
            // lies between 68 and 127 and the one before it between 0 and 49, so they never cross.
            // Slots repeat after 128 mappings.
            const unsigned k = slot++;
            doc->map(id, uint8_t(k % 128),
                     mappingOf(id, param->getParamIndex(), uint8_t(k % 16), uint8_t(k % 16), k % 3,
                               k % 4, uint8_t(k % 50), uint8_t(127 - k % 60)));
        }
    }

    // The pipe object through the single pipe's export.
    QJsonObject ownExport(int row, int column)
    {
        const uint8_t id = doc->getTableModel().getAt(uint16_t(row), uint16_t(column));
        const pipe_t pipe = doc->getPipe(id);
        QJsonObject parameters;
        QJsonArray mappings;
        QString error;
        EXPECT_TRUE(PipeModel::exportPipeJson(id, doc.get(), nullptr, names, pipe, parameters,
                                              &mappings, nullptr, &error))
            << error.toStdString();
        // QJsonObject keeps its keys sorted, so the order of insertion here has no effect on the
        // compared text.
        QJsonObject object{
            {QStringLiteral("address"), QJsonArray{QJsonArray{row, column}}},
            {QStringLiteral("type"), PipelineModel::jsonTypeName(pipe)},
            {QStringLiteral("parameters"), parameters},
            {QStringLiteral("mappings"), mappings},
        };
        // The member is present for broken pipes alone; writing false for the others would already
        // make the texts differ.
        if (pipe.isBroken())
            object.insert(QStringLiteral("broken"), true);
        QJsonObject options;
        describePipePortOptionsInModel(doc.get(), names, id, pipe, options);
        if (!options.isEmpty())
            object.insert(QStringLiteral("portOptions"), options);
        return object;
    }

    // Members are destroyed in reverse order, so the document goes before the stack and the sync
    // it was built with.
    QUndoStack stack;
    RecordingSync sync;
    std::unique_ptr<PipelineModel> doc;
    BasePipeNameProvider names;
};

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST_F(LocalApiSnapshotPipes, EachIsWhatThePipesOwnExportGives)
{
    struct Case
    {
        const char* name;
        // Called after `doc` has been replaced; the lambdas reach it through the fixture, so they
        // fill the current document.
        std::function<void()> fill;
    };
    const std::vector<Case> presets = {
        {"every type's default record, all mapped",
         [&] {
             unsigned slot = 0;
             uint8_t port = 0;
             // The port number wraps, so the seventeenth type uses port 0 again.
             for (const NamedRecord& type : factoryRecordsOfEveryType())
                 mapEveryParameter(placeAfterInput(type.record, uint8_t(port++ % 16)), slot);
         }},
        {"random valid edits of every type, every other one mapped",
         [&] {
             // Fixed seeds, one per editor, counted up from 11.
             uint32_t seed = 11;
             unsigned slot = 5;
             uint8_t port = 0;
             for (const NamedRecord& type : factoryRecordsOfEveryType())
                 for (int i = 0; i < 3; ++i) {
                     RandomEditor editor(type.record, seed++);
                     // A failed assertion returns from this lambda alone; the test goes on with
                     // the pipes placed so far.
                     ASSERT_TRUE(editor.placed());
                     editor.edit();
                     const uint8_t id = placeAfterInput(editor.record(), uint8_t(port++ % 16));
                     // The second of the three records stays unmapped, so pipes with an empty
                     // mappings array are compared too.
                     if (i != 1)
                         mapEveryParameter(id, slot);
                 }
         }},
    };
    for (const Case& preset : presets) {
        SCOPED_TRACE(preset.name);
        // On the second pass the stack still holds the steps of the first document, which the next
        // assignment destroys.
        stack.clear();
        doc = std::make_unique<PipelineModel>(nullptr, &stack, 256, 512, nullptr, nullptr, sync,
                                              nullptr);
        preset.fill();
        ASSERT_GT(doc->getMappings().calcUsedCount(), 0);
        QString error;
        const QJsonObject snapshot = buildLocalApiDocumentSnapshotOfModel(
            doc.get(), nullptr, names, QStringLiteral("p"), QJsonValue::Null, true, error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        int pipes = 0;
        int mapped = 0;
        for (const QJsonValue& row : snapshot.value(QStringLiteral("rows")).toArray()) {
            const QJsonObject object = row.toObject();
            // The row number is the one the snapshot states, not the position in the array, so a
            // wrong number leads to another pipe's export and a mismatch.
            const int at = object.value(QStringLiteral("row")).toInt();
            const QJsonArray cells = object.value(QStringLiteral("pipes")).toArray();
            for (int column = 0; column < cells.size(); ++column) {
                SCOPED_TRACE(QStringLiteral("row %1 column %2").arg(at).arg(column).toStdString());
                const QJsonObject pipe = cells.at(column).toObject();
                EXPECT_EQ(compact(pipe).toStdString(),
                          compact(ownExport(at, column)).toStdString());
                ++pipes;
                mapped += pipe.value(QStringLiteral("mappings")).toArray().isEmpty() ? 0 : 1;
            }
        }
        // Without these lower bounds an empty or short snapshot would pass, since the loop above
        // would compare little or nothing.
        EXPECT_GT(pipes, 40);
        EXPECT_GT(mapped, 20);

        // The answer's text, written as it goes, is the object's text.
        for (const bool withPortOptions : {false, true}) {
            SCOPED_TRACE(withPortOptions ? "with port options" : "without port options");
            const QJsonObject object =
                buildLocalApiDocumentSnapshotOfModel(doc.get(), nullptr, names, QStringLiteral("p"),
                                                     QJsonValue::Null, withPortOptions, error);
            // Old content shows whether the writer replaces the text or appends to it.
            QByteArray text = "stale";
            EXPECT_TRUE(writeLocalApiDocumentSnapshotText(doc.get(), nullptr, names,
                                                          QStringLiteral("p"), QJsonValue::Null,
                                                          withPortOptions, text, error));
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            EXPECT_EQ(text.toStdString(), compact(object).toStdString());
        }
    }
}

// Texts that need escapes, an empty comment row, a selection, a broken pipe
// and a file name: the written text is the object's, byte for byte.
TEST_F(LocalApiSnapshotPipes, TheWrittenTextIsTheObjectsText)
{
    doc =
        std::make_unique<PipelineModel>(nullptr, &stack, 256, 512, nullptr, nullptr, sync, nullptr);
    doc->setAnnotationSizeLimit(1024);
    pipe_t broken = MidiPipeFactory::createTranspose(2);
    // Setting the flag with OR keeps the other bits of the byte; the pipe object then carries the
    // "broken" member.
    broken.data[midilib::PIPE_BYTE_FLAGS] |= midilib::PIPE_BROKEN_FLAG;
    placeAfterInput(broken, 3);
    placeAfterInput(MidiPipeFactory::createOutput(2), 1);
    // The quotes, backslash, tab, control character and newline need escapes in JSON; the
    // multi-byte characters check that UTF-8 comes out the same on both paths.
    doc->getTableModel().setAnnotation(0, QString::fromUtf8("\"quoted\" \\ tab\t \xEF\xBB\xBF "
                                                            "\xC3\xA9 \x01 line\nend"));
    doc->getTableModel().setAnnotation(512, QString());
    doc->setDescription(QString::fromUtf8("Set \xE2\x80\x94 \"live\"\r\n"), false);
    const QJsonValue selected = QJsonArray{QJsonArray{1, 1}};
    const QString filename = QString::fromUtf8("d\xC3\xA9mo \"1\".tvp");
    for (const bool withPortOptions : {false, true}) {
        SCOPED_TRACE(withPortOptions ? "with port options" : "without port options");
        QString error;
        const QJsonObject object = buildLocalApiDocumentSnapshotOfModel(
            doc.get(), nullptr, names, filename, selected, withPortOptions, error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // The selection names row 1, column 1, so row 1 has to be a pipeline and not the comment.
        ASSERT_TRUE(object.value(QStringLiteral("rows"))
                        .toArray()
                        .at(1)
                        .toObject()
                        .contains(QStringLiteral("pipes")));
        QByteArray text;
        EXPECT_TRUE(writeLocalApiDocumentSnapshotText(doc.get(), nullptr, names, filename, selected,
                                                      withPortOptions, text, error));
        EXPECT_EQ(text.toStdString(), compact(object).toStdString());
    }

    QString error;
    QByteArray text = "stale";
    // Without a model the call fails, and the old text is cleared so that it can't be taken for an
    // answer.
    EXPECT_FALSE(writeLocalApiDocumentSnapshotText(nullptr, nullptr, names, filename, selected,
                                                   false, text, error));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(error, QLatin1String("No pipeline model is available."));
}

} // namespace
