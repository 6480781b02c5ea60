// JSON save and open as a fixpoint: what the editor writes validates and
// opens, opening it and saving again gives the same text, and the keys of
// one pipe read the same whatever their order in the file.

#include "PropertiesFixture.h"
#include "RandomEditor.h"

#include "document/json/EmbeddedPresetSchema.h"
#include "pipes/ValueFormatters.h"
#include "pipes/models/transform.h"

#include "pipe_library/midi_pipe_params.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>

#include <iostream>
#include <random>

using namespace properties;

namespace transform_param = midilib::transform_param;

namespace {

// Sends pipe records through the JSON writer and reader and compares what comes out. Records from
// the factories, from random edits or with bytes set by hand are placed in a fresh document,
// saved, checked against the schema, opened in a second document and saved again; the two texts
// must match byte for byte, and for some records the pipe stores must too. Other tests skip the
// document and import or export a single record, or feed in texts that must be refused and compare
// the messages. Tests that need the schema fill its cache first.
QByteArray storeBytes(const PipelineModel& document)
{
    QByteArray bytes;
    const midilib::MidiPipes& pipes = document.getPipes();
    // Ids start at 1: the tests read id 0 as "not placed", so slot 0 is left out. The bytes are
    // joined in id order, so two stores are equal only if the same records have the same ids.
    for (uint16_t id = 1; id < pipes.getCount(); ++id)
        bytes.append(reinterpret_cast<const char*>(pipes.at(uint8_t(id)).data),
                     sizeof(pipe_t::data));
    return bytes;
}

// Where two texts part, with a little of each.
std::string difference(const QByteArray& a, const QByteArray& b)
{
    // Stops at the first differing byte, or at the end of the shorter text when one is the start
    // of the other.
    int at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    // Shows up to 80 bytes before the parting point and 80 from it on. Texts that part at 200 are
    // shown from 120 to 279; those that part at 30 are shown from 0, as the start is held at zero.
    const int from = std::max(0, at - 80);
    return "at " + std::to_string(at) + ":\n  " + a.mid(from, 160).toStdString() + "\n  "
           + b.mid(from, 160).toStdString();
}

// Adds whole-document saving and opening to the fixture without a view. The inherited document is
// used for single imports and for the edit through the pane's model; round trips use a Document of
// their own, so that no pipe, undo step or version carries over from one to the next.
class PresetJsonFixpointTest : public ViewlessPropertiesTest
{
protected:
    struct Document
    {
        // The undo stack and the sync must stay declared before the document: it is given both
        // when it is built, and being destroyed first it never outlives them.
        QUndoStack undo;
        RecordingSync sync;
        PipelineModel doc{nullptr, &undo, 256, 512, nullptr, nullptr, sync, nullptr};
        Document() { doc.setAnnotationSizeLimit(1024); }
    };

    // Each record in a row of its own, after an Input when it is no source.
    static void fill(PipelineModel& document, const std::vector<pipe_t>& records)
    {
        // A source can open a row, so it is added with no parent index. Any other record first
        // gets a row with an Input and is then placed in the column after it, which makes it the
        // second pipe of its row.
        for (const pipe_t& record : records) {
            uint8_t id = 0;
            if (record.isEventSource()) {
                id = document.getAt(document.addNewPipe(record, QModelIndex(), true));
            } else {
                const QModelIndex input =
                    document.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
                const int column = document.getTableModel().getColumns(uint16_t(input.row()));
                id = document.getAt(
                    document.addNewPipe(record, document.index(input.row(), column), true));
            }
            // Only notes the failure and goes on with the next record, so one run names every
            // record that could not be placed.
            EXPECT_NE(id, 0) << "not placed";
        }
    }

    // A failed save marks the test as failed but still returns what the buffer holds, so a
    // comparison after it may fail as well. Warnings are handed over only when the caller asks for
    // them.
    QByteArray save(const PipelineModel& document, QStringList* warnings = nullptr)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QString error;
        EXPECT_TRUE(document.saveJson(buffer, names, nullptr, &error, warnings))
            << error.toStdString();
        return buffer.data();
    }

    // Passes the reader's answer on without judging it, because some tests expect a refusal and
    // then look at the error text.
    bool open(PipelineModel& document, const QByteArray& text, QString* error)
    {
        QBuffer buffer;
        buffer.setData(text);
        buffer.open(QIODevice::ReadOnly);
        return document.loadJson(buffer, names, nullptr, error, nullptr, nullptr);
    }

    // Parses the written bytes again instead of checking an object in memory, so that the schema
    // judges what a file would really hold.
    static bool validates(const QByteArray& text, QString* error)
    {
        return validatePresetDocumentAgainstEmbeddedSchema(QJsonDocument::fromJson(text), error,
                                                           nullptr);
    }

    // The text written for the records, checked against the schema, opened
    // and written again: the same text, and the store the file gives.
    void expectFixpoint(const std::vector<pipe_t>& records, bool sameStore,
                        QStringList* warnings = nullptr)
    {
        // The steps depend on each other: the text of the first document is the only thing the
        // second one gets, so anything the writer leaves out shows up as a different second text
        // or store.
        Document first;
        fill(first.doc, records);
        const QByteArray text = save(first.doc, warnings);
        QString error;
        EXPECT_TRUE(validates(text, &error)) << error.toStdString();
        Document second;
        // A fatal failure here leaves only this helper. The calling test goes on with its next
        // record.
        ASSERT_TRUE(open(second.doc, text, &error)) << error.toStdString() << "\n"
                                                    << text.toStdString();
        const QByteArray again = save(second.doc);
        EXPECT_TRUE(again == text) << difference(text, again);
        // Callers pass false where the text rightly says less than the store, as with sources
        // written as arguments or limits written rounded. The text must still be stable then, but
        // the bytes may differ.
        if (sameStore) {
            EXPECT_EQ(storeBytes(second.doc), storeBytes(first.doc));
        }
    }

    // The record `importPipeJson` builds from the default record of the
    // type and `parameters`, as the preset reader does.
    pipe_t imported(const pipe_t& base, const QJsonObject& parameters, bool firstInRow)
    {
        // Starts from a zeroed record, so nothing of an earlier import can show through. The last
        // argument says whether the pipe stands first in its row, which the LFO cases need in both
        // forms.
        pipe_t out{};
        QString error;
        EXPECT_TRUE(PipeModel::importPipeJson(0, &doc, nullptr, names, base, parameters, out,
                                              nullptr, &error, firstInRow))
            << error.toStdString();
        return out;
    }
};

pipe_t lfoModifier()
{
    pipe_t pipe = MidiPipeFactory::createLFO();
    // Replaces only the type bits of the flags byte and keeps the other flags as the factory set
    // them.
    pipe.data[midilib::PIPE_BYTE_FLAGS] =
        static_cast<unsigned char>((pipe.data[midilib::PIPE_BYTE_FLAGS] & ~midilib::PIPE_TYPE_MASK)
                                   | midilib::PIPE_LFO_MODIFIER);
    return pipe;
}

} // namespace

TEST_F(PresetJsonFixpointTest, EveryTransformWhatTypeSetThroughTheModelSavesAndOpens)
{
    ASSERT_TRUE(prewarmEmbeddedPresetSchemaCache());
    const pipe_t base = MidiPipeFactory::createTransform();
    // Runs over the constants from note on to reset, both included, so a type added between them
    // is covered without a change here.
    for (int what = midilib::TRANSFORM_NOTE_ON; what <= midilib::TRANSFORM_RESET; ++what) {
        SCOPED_TRACE(transformItemTypeLabel(what));
        RandomEditor editor(base, 1);
        ASSERT_TRUE(editor.placed());
        // The type is changed through the model, not with the bare setter, so that the sources the
        // new type lacks can move along with it. That is why the store itself can be asked to
        // survive the round trip.
        editor.setThroughModel(transform_param::WHAT,
                               QVariant::fromValue(transformItemTypeCombo(what)));
        ASSERT_EQ(midilib::pipeTransformGetWhat(editor.record()), unsigned(what));
        expectFixpoint({editor.record()}, true);
    }
}

TEST_F(PresetJsonFixpointTest, ASourceTheWhatTypeLacksIsWrittenAsItsArgumentWithAWarning)
{
    ASSERT_TRUE(prewarmEmbeddedPresetSchemaCache());
    // As a download from the hub may hold it: What = Clock with the default
    // sources, put straight into the store.
    pipe_t clock = MidiPipeFactory::createTransform();
    // The bare setter changes the type alone and leaves the sources behind, which is the state
    // this test needs.
    midilib::pipeTransformSetWhat(clock, midilib::TRANSFORM_CLOCK);
    // Makes sure of the starting point: if the default channel source were already an argument,
    // the checks below would pass without any rewriting.
    ASSERT_EQ(midilib::pipeTransformGetChannelSource(clock),
              unsigned(midilib::TRANSFORM_SOURCE_INCOMING_CHANNEL));
    QStringList warnings;
    Document first;
    fill(first.doc, {clock});
    const QByteArray text = save(first.doc, &warnings);
    QString error;
    EXPECT_TRUE(validates(text, &error)) << error.toStdString();
    // Pipe 0 of the row is the Input that was added in front, so the Transform is pipe 1. The
    // warning below counts from one and calls the same pipe "Row 1 pipe 2".
    const QJsonObject parameters = QJsonDocument::fromJson(text)
                                       .object()["rows"]
                                       .toArray()[0]
                                       .toObject()["pipes"]
                                       .toArray()[1]
                                       .toObject()["parameters"]
                                       .toObject();
    EXPECT_EQ(parameters["outputChannelSource"].toString(), QStringLiteral("channelArg"));
    EXPECT_EQ(parameters["outputData1Source"].toString(), QStringLiteral("arg1"));
    EXPECT_EQ(parameters["outputData2Source"].toString(), QStringLiteral("arg2"));
    // All three sources are rewritten, yet the whole list must be this one message: warnings are
    // given per pipe, not per source.
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Row 1 pipe 2: sources its input type lacks are "
                                                   "written as their arguments.")});
    Document second;
    ASSERT_TRUE(open(second.doc, text, &error)) << error.toStdString();
    QStringList again;
    // The opened text already holds the arguments, so the second save has nothing left to rewrite
    // and must not warn again.
    const QByteArray resaved = save(second.doc, &again);
    EXPECT_TRUE(resaved == text) << difference(text, resaved);
    EXPECT_TRUE(again.isEmpty());

    // Every What type with the sources it lacks: the text validates and is a fixpoint.
    for (int what = midilib::TRANSFORM_NOTE_ON; what <= midilib::TRANSFORM_RESET; ++what) {
        SCOPED_TRACE(transformItemTypeLabel(what));
        for (unsigned source = midilib::TRANSFORM_SOURCE_DATA1;
             source <= midilib::TRANSFORM_SOURCE_INCOMING_CHANNEL; ++source) {
            pipe_t record = MidiPipeFactory::createTransform();
            midilib::pipeTransformSetWhat(record, uint8_t(what));
            // One source value goes into all three places at once, so each place meets each value
            // in the range, including values the type does have.
            midilib::pipeTransformSetValueSource1(record, uint8_t(source));
            midilib::pipeTransformSetValueSource2(record, uint8_t(source));
            midilib::pipeTransformSetChannelSource(record, uint8_t(source));
            // The stores are not compared: a source the type lacks comes back as an argument, so
            // the bytes differ although the text stays the same.
            expectFixpoint({record}, false);
        }
    }
}

// The strictest round trip, as the stores must match byte for byte. The reader therefore has to
// hand out the ids in the same order as the placing did: the Input first, then the record.
TEST_F(PresetJsonFixpointTest, EveryTypesDefaultRecordSavesAndOpensToTheSameStore)
{
    ASSERT_TRUE(prewarmEmbeddedPresetSchemaCache());
    std::vector<NamedRecord> types = factoryRecordsOfEveryType();
    types.push_back({"CC LFO modifier", lfoModifier()});
    for (const NamedRecord& type : types) {
        SCOPED_TRACE(type.name);
        // The Scale Remap kind of the note lookups is read as the Scale Remap
        // pipe of that name, so only its text comes back.
        expectFixpoint({type.record}, std::string(type.name) != "Scale Remap kind");
    }
}

TEST_F(PresetJsonFixpointTest, RandomPresetsOfEveryTypeAreAFixpoint)
{
    ASSERT_TRUE(prewarmEmbeddedPresetSchemaCache());
    std::vector<NamedRecord> types = factoryRecordsOfEveryType();
    types.push_back({"CC LFO modifier", lfoModifier()});
    constexpr int PRESETS_PER_TYPE = 8;
    constexpr int RECORDS_PER_PRESET = 4;
    uint32_t seed = 7300;
    // The range is printed before the loop so that a run can be repeated from its log. With 10
    // types and 8 presets each it reads 7300 to 7379.
    std::cout << "seeds " << seed << " to " << seed + types.size() * PRESETS_PER_TYPE - 1
              << ", one per preset\n";
    for (const NamedRecord& type : types) {
        for (int preset = 0; preset < PRESETS_PER_TYPE; ++preset) {
            SCOPED_TRACE(testing::Message() << type.name << ", seed " << seed);
            std::vector<pipe_t> records;
            for (int i = 0; i < RECORDS_PER_PRESET; ++i) {
                // Each record starts again from the default of its type, so edits do not pile up
                // from one record to the next.
                RandomEditor editor(type.record, seed);
                ASSERT_TRUE(editor.placed());
                // Half as the panel's dependency order would set them, half
                // in any order.
                if (i % 2 == 0)
                    editor.edit();
                else
                    editor.editInAnyOrder(12);
                records.push_back(editor.record());
            }
            // Moves on once per preset, not per record, which keeps the seeds inside the printed
            // range.
            ++seed;
            // Goes through the round trip step by step instead of calling the shared helper,
            // because the second document is needed again below.
            Document first;
            fill(first.doc, records);
            const QByteArray text = save(first.doc);
            QString error;
            EXPECT_TRUE(validates(text, &error)) << error.toStdString();
            Document second;
            ASSERT_TRUE(open(second.doc, text, &error)) << error.toStdString();
            const QByteArray again = save(second.doc);
            EXPECT_TRUE(again == text) << difference(text, again);
            // Once the texts differ, replacing the document would only report the same fault a
            // second time.
            if (again != text)
                continue;
            // The same text replacing the document it opened changes nothing.
            const size_t version = second.doc.version();
            QBuffer buffer;
            buffer.setData(text);
            buffer.open(QIODevice::ReadOnly);
            ASSERT_TRUE(second.doc.replacePresetJson(buffer, names, nullptr, &error, nullptr))
                << error.toStdString();
            // Neither the opening nor the replacement may leave an undo step. Otherwise, reloading
            // an unchanged file would give the user something to undo.
            EXPECT_EQ(second.undo.count(), 0);
            EXPECT_EQ(second.doc.version(), version);
        }
    }
}

TEST_F(PresetJsonFixpointTest, KeysReadTheSameInEitherOrder)
{
    // Keys of one pipe: read together, they give what reading first the key
    // the other depends on, then the other, gives; independent keys give the
    // same in either order. The record each row starts from is the
    // default of its type, placed as the reader places it.
    const pipe_t lfo = MidiPipeFactory::createLFO();
    const pipe_t transform = MidiPipeFactory::createTransform();
    // Each row names the key that the other depends on first. The LFO phase appears both with and
    // without a pipe in front, as the flag for the row position is part of the import.
    const struct
    {
        const char* name;
        pipe_t base;
        bool firstInRow;
        const char* first; // the key read first in the sequence
        QJsonValue firstValue;
        const char* second;
        QJsonValue secondValue;
    } cases[] = {
        {"LFO phase, waveform Noise", lfo, false, "waveform", "noise", "phase", 358.6},
        {"LFO source phase, waveform Noise", lfo, true, "waveform", "noise", "phase", 90.0},
        {"LFO started, sync", lfo, false, "syncToBPM", true, "started", true},
        {"LFO output, sync", lfo, false, "syncToBPM", true, "outputEnabled", false},
        {"LFO rate, sync", lfo, false, "syncToBPM", true, "rate", "1/8"},
        {"LFO depth 0, Sample & Hold", lfo, false, "waveform", "sampleAndHold", "depth", 0},
        {"LFO depth 5, Sample & Hold", lfo, false, "waveform", "sampleAndHold", "depth", 5},
        {"LFO depth 255, Sample & Hold", lfo, false, "waveform", "sampleAndHold", "depth", 255},
        {"LFO depth %, mode", lfo, false, "mode", "activeMod", "depth", 150},
        {"LFO duty, waveform PWM", lfo, false, "waveform", "PWM", "dutyCycle", 12.16},
        {"LFO CC, depth", lfo, false, "CC", 9, "depth", 17},
        {"Transform What, channel source", transform, false, "inputType", "clock",
         "outputChannelSource", "channelArg"},
        {"Transform What, data 2 source", transform, false, "inputType", "programChange",
         "outputData2Source", "arg1"},
        {"Transform Into, arg 1", transform, false, "outputType", "controlChange", "arg1", 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString first = QString::fromLatin1(c.first);
        const QString second = QString::fromLatin1(c.second);
        // A QJsonObject keeps its keys sorted, so the order in the table is lost here: "phase"
        // comes before "waveform" although it depends on it. A reader that simply took the keys as
        // they come would read the phase against the old waveform.
        const pipe_t together = imported(
            c.base, QJsonObject{{first, c.firstValue}, {second, c.secondValue}}, c.firstInRow);
        // The inner import reads the first key into the default record, and the outer one reads
        // the second key on top of that result. A key that is absent must therefore leave its
        // value in the base record alone.
        const pipe_t inSequence = imported(imported(c.base, {{first, c.firstValue}}, c.firstInRow),
                                           {{second, c.secondValue}}, c.firstInRow);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(together.data), 11),
                  QByteArray(reinterpret_cast<const char*>(inSequence.data), 11));
        // What was read is what the export writes back.
        QJsonObject parameters;
        QString error;
        ASSERT_TRUE(PipeModel::exportPipeJson(0, nullptr, nullptr, names, together, parameters,
                                              nullptr, nullptr, &error))
            << error.toStdString();
        // The JSON values must be equal, not merely close: a duty cycle of 12.16 has to come back
        // as 12.16, and the rate "1/8" as that text, not as a number.
        EXPECT_EQ(parameters.value(first), c.firstValue);
        EXPECT_EQ(parameters.value(second), c.secondValue);
    }
}

TEST_F(PresetJsonFixpointTest, LfoRatesWrittenAndReadBackStayPut)
{
    // Every free rate the store holds, from 1/1024 Hz to 30 Hz: what is
    // written reads back to a rate written the same.
    const pipe_t base = MidiPipeFactory::createLFO();
    int drifting = 0;
    // The stored unit is 1/1024 Hz, so 1024 stands for 1 Hz and the last value, 30720, for 30 Hz.
    // That still fits the 16 bits of the setter. Zero is not part of the range.
    for (unsigned stored = 1; stored <= 30 * 1024; ++stored) {
        pipe_t record = base;
        midilib::pipeLFOSetRate(record, uint16_t(stored));
        QJsonObject written;
        ASSERT_TRUE(PipeModel::exportPipeJson(0, nullptr, nullptr, names, record, written, nullptr,
                                              nullptr, nullptr));
        // Reads into the default record, not the one that was written, so the rate can come from
        // the text alone.
        const pipe_t read = imported(base, {{"rate", written["rate"]}}, true);
        QJsonObject again;
        ASSERT_TRUE(PipeModel::exportPipeJson(0, nullptr, nullptr, names, read, again, nullptr,
                                              nullptr, nullptr));
        // Compares the written forms, not the stored numbers: two neighbouring rates may share a
        // text as long as it reads back to itself. The counter goes up for every drifting rate,
        // but only the first five are reported, which keeps a broken conversion from printing
        // thousands of lines.
        if (again["rate"] != written["rate"] && ++drifting <= 5)
            ADD_FAILURE() << "stored " << stored << " writes " << written["rate"].toDouble()
                          << ", reads back as " << again["rate"].toDouble();
    }
    EXPECT_EQ(drifting, 0);
}

TEST_F(PresetJsonFixpointTest, EveryRealValueAtItsLimitsSavesAndOpens)
{
    // A limit finer than the value's decimals (the Micro Scale's lowest base
    // frequency is the float 0.1) is written rounded and must still read.
    ASSERT_TRUE(prewarmEmbeddedPresetSchemaCache());
    std::vector<NamedRecord> types = factoryRecordsOfEveryType();
    types.push_back({"CC LFO modifier", lfoModifier()});
    BareOwner owner(false);
    // Counts the limits tried, for the check at the end.
    int limits = 0;
    for (const NamedRecord& type : types) {
        const QSharedPointer<BasePipe> model = createModelPipe(type.record, &owner);
        for (const IParam* param : model->getParams()) {
            // The list of parameters may hold null entries. Live-only parameters and those the
            // default record has disabled are passed over.
            if (!param || param->isLiveOnly() || !param->isEnabled(type.record))
                continue;
            const QVariant current = param->getEditValue(type.record);
            if (jsonValueKindOf(current) != JsonValueKind::Real)
                continue;
            // The edit value carries its own range along with the number, so the limits come from
            // the parameter and need no table here.
            const RealValue real = current.value<RealValue>();
            for (const double limit : {real.min, real.max}) {
                SCOPED_TRACE(testing::Message()
                             << type.name << " " << param->getName(type.record).toStdString()
                             << " at " << limit);
                // A new editor for each limit, so the upper one is not set on a record that was
                // already moved to the lower one.
                RandomEditor editor(type.record, 1);
                // Copies the whole value and changes only the number, so the range and the other
                // settings stay those of the parameter.
                RealValue value = real;
                value.value = limit;
                editor.setThroughModel(param->getParamIndex(), QVariant::fromValue(value));
                // The float nearest to 0.1 is about 0.1000000015. Written as 0.1 it reads back
                // slightly below the limit it came from, and the reader must accept it all the
                // same. The stored bytes need not match after such rounding.
                expectFixpoint({editor.record()}, false);
                ++limits;
            }
        }
    }
    // Guards against an empty run: if no parameter counted as real, the loops above would check
    // nothing and still pass.
    EXPECT_GT(limits, 10);
}

TEST_F(PresetJsonFixpointTest, HostileKeysAndValuesAreQuotedInPart)
{
    ASSERT_TRUE(prewarmEmbeddedPresetSchemaCache());
    const QString huge = QString(50 * 1024 * 1024, QLatin1Char('k'));
    const QString long1M = QString(1024 * 1024, QLatin1Char('v'));
    const QString long8M = QString(8 * 1024 * 1024, QLatin1Char('k'));
    // What a message may show of a long text: its first 64 characters and an ellipsis. It fits
    // both the 50 MB and the 8 MB key, since both are made of the same letter.
    const QString start = QString(64, QLatin1Char('k')) + QChar(0x2026);
    // Wraps one pipe in an otherwise valid preset, behind an Input in a single row, so that the
    // hostile part is the only reason to refuse it.
    const auto presetWith = [](const QJsonObject& pipe) {
        return QJsonDocument(
                   QJsonObject{
                       {"version", 1},
                       {"rows", QJsonArray{QJsonObject{
                                    {"rowType", "pipeline"},
                                    {"pipes", QJsonArray{QJsonObject{{"type", "Input"}}, pipe}}}}}})
            .toJson(QJsonDocument::Compact);
    };
    // An empty expected quote means that only the refusal and the size of the messages are checked
    // for that case.
    const struct
    {
        const char* name;
        QByteArray text;
        QString quoted; // what the message holds of the hostile text
    } cases[] = {
        {"50 MB parameter key",
         presetWith({{"type", "Transpose"}, {"parameters", QJsonObject{{huge, 1}}}}), start},
        {"8 MB key at the top",
         QJsonDocument(QJsonObject{{"version", 1}, {"rows", QJsonArray()}, {long8M, 1}})
             .toJson(QJsonDocument::Compact),
         start},
        {"1 MB choice value",
         presetWith({{"type", "Transform"}, {"parameters", QJsonObject{{"mode", long1M}}}}),
         QString()},
        {"1 MB pipe type", presetWith({{"type", long1M}}), QString()},
        {"1 MB port name key",
         QJsonDocument(
             QJsonObject{{"version", 1},
                         {"rows", QJsonArray()},
                         {"portNames", QJsonObject{{"inputs", QJsonObject{{long1M, "x"}}}}}})
             .toJson(QJsonDocument::Compact),
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document target;
        QBuffer buffer;
        buffer.setData(c.text);
        buffer.open(QIODevice::ReadOnly);
        QString error;
        QJsonObject report;
        EXPECT_FALSE(target.doc.loadJson(buffer, names, nullptr, &error, &report, nullptr));
        EXPECT_FALSE(error.isEmpty());
        // The limit is in UTF-8 bytes, where the ellipsis alone takes three. The failure output is
        // cut as well, so that a message that is too long does not flood the log.
        EXPECT_LE(error.toUtf8().size(), 4096) << error.left(200).toStdString();
        // The report has to stay small too, measured in its indented form with all of its fields.
        EXPECT_LE(QJsonDocument(report).toJson().size(), 4096);
        if (!c.quoted.isEmpty()) {
            EXPECT_TRUE(error.contains(c.quoted)) << error.left(300).toStdString();
            EXPECT_TRUE(report.value("message").toString().contains(c.quoted))
                << QJsonDocument(report).toJson().left(400).toStdString();
        }
    }

    // The reader's own messages: a long option or port name is quoted in
    // part, a short one whole, as before.
    BareOwner owner(false);
    const pipe_t transform = MidiPipeFactory::createTransform();
    const QSharedPointer<BasePipe> model = createModelPipe(transform, &owner);
    // Looks the parameter up by its JSON key, so the test does not depend on its place in the
    // list.
    const IParam* mode = nullptr;
    for (const IParam* param : model->getParams())
        if (param && param->getJsonKey(transform) == QStringLiteral("mode"))
            mode = param;
    ASSERT_TRUE(mode);
    // The three lengths lie around the cut: 8 characters and exactly 64 are quoted whole, while
    // anything longer is cut to 64 with an ellipsis added.
    const struct
    {
        QString value;
        QString message;
    } values[] = {
        {QStringLiteral("sideways"),
         QStringLiteral("Unknown option \"sideways\" for parameter \"Mode\".")},
        {QString(64, QLatin1Char('v')),
         QStringLiteral("Unknown option \"%1\" for parameter \"Mode\".")
             .arg(QString(64, QLatin1Char('v')))},
        {long1M, QStringLiteral("Unknown option \"%1\" for parameter \"Mode\".")
                     .arg(QString(64, QLatin1Char('v')) + QChar(0x2026))},
    };
    for (const auto& v : values) {
        QVariant out;
        QString error;
        // Calls the reader's conversion directly, so the message is its own and not one from the
        // schema check that runs when a document is opened.
        EXPECT_FALSE(importParameterValue(v.value, mode->getEditValue(transform), transform, *mode,
                                          &out, &error));
        EXPECT_EQ(error, v.message);
    }
    // The names are given as b, a and listed as a, b, so the message does not depend on the order
    // in which they were found.
    EXPECT_EQ(unknownParametersMessage({QStringLiteral("b"), QStringLiteral("a")}),
              QStringLiteral("Unknown or unavailable pipe parameters: a, b"));
    EXPECT_EQ(unknownParametersMessage({huge}),
              QStringLiteral("Unknown or unavailable pipe parameters: ") + start);
}

TEST_F(PresetJsonFixpointTest, ALongPipeTypeIsRefusedAsAShortUnknownOne)
{
    // The schema pass checks a type name longer than any as a short unknown
    // one: the same text and report, at the same place.
    ASSERT_TRUE(prewarmEmbeddedPresetSchemaCache());
    // Returns the error text and fills the report. Two loads are needed, since the helper for
    // opening takes no report, and each gets a new document so that the second does not depend on
    // the first.
    const auto refusal = [this](const QString& type, QJsonObject* report) {
        const QJsonObject pipeline{
            {"rowType", "pipeline"},
            {"pipes", QJsonArray{QJsonObject{{"type", "Input"}}, QJsonObject{{"type", type}}}}};
        const QByteArray text =
            QJsonDocument(QJsonObject{{"version", 1}, {"rows", QJsonArray{pipeline, pipeline}}})
                .toJson(QJsonDocument::Compact);
        Document target;
        QString error;
        EXPECT_FALSE(open(target.doc, text, &error));
        QBuffer buffer;
        buffer.setData(text);
        buffer.open(QIODevice::ReadOnly);
        Document again;
        again.doc.loadJson(buffer, names, nullptr, nullptr, report, nullptr);
        return error;
    };
    QJsonObject shortReport;
    const QString shortError = refusal(QStringLiteral("Reverb"), &shortReport);
    // The path counts from zero: the first row and its second pipe, the one after the Input.
    EXPECT_TRUE(shortError.contains(QStringLiteral("/rows/0/pipes/1/type")))
        << shortError.toStdString();
    // One length just above the 64 characters that messages quote, and one that is far larger.
    for (const int size : {65, 1024 * 1024}) {
        SCOPED_TRACE(size);
        QJsonObject longReport;
        // The texts can be equal for such different names only if the message does not quote the
        // name at all.
        EXPECT_EQ(refusal(QString(size, QLatin1Char('R')), &longReport), shortError);
        EXPECT_EQ(longReport, shortReport);
    }
}

TEST_F(PresetJsonFixpointTest, TextFieldsTakeWhatUtf8CanHoldAndNoLimitOnPortNames)
{
    ASSERT_TRUE(prewarmEmbeddedPresetSchemaCache());
    const QByteArray head =
        R"({"$schema":"https://www.zubrik.com/schemas/tolvane-preset-v1.schema.json",)";
    const QString longName(2000, QLatin1Char('n'));
    // A QString can hold half of a surrogate pair, but UTF-8 has no form for it, so such a text
    // could not be saved as it was read. Each field that takes free text has a case with a lone
    // half, and the message must say which field it was.
    const struct
    {
        const char* name;
        QByteArray text;
        QString error; // empty: read
    } cases[] = {
        {"lone high surrogate in the description",
         head + R"("description":"a\ud800b","rows":[],"version":1})",
         R"(Preset field "description" contains an unpaired UTF-16 surrogate.)"},
        {"lone low surrogate at the end of the description",
         head + R"("description":"a\udc00","rows":[],"version":1})",
         R"(Preset field "description" contains an unpaired UTF-16 surrogate.)"},
        {"lone surrogate in a port name",
         head
             + R"("description":"","portNames":{"outputs":{"USB B":"\ud83d"}},"rows":[],"version":1})",
         R"(Port name override for "USB B" contains an unpaired UTF-16 surrogate.)"},
        {"lone surrogate in a comment",
         head
             + R"("description":"","rows":[{"comment":"ok","rowType":"comment"},)"
               R"({"comment":"x\ude00","rowType":"comment"}],"version":1})",
         R"(Row 2 comment field contains an unpaired UTF-16 surrogate.)"},
        {"pairs everywhere",
         head
             + R"("description":"\ud83d\ude00","portNames":{"inputs":{"MIDI A":"\ud83c\udfb9"}},)"
               R"("rows":[{"pipes":[{"parameters":{"bypass":false,"source":"MIDI A"},)"
               R"("type":"Input"}],"rowType":"pipeline"},)"
               R"({"comment":"\ud83c\udfb5","rowType":"comment"}],"version":1})",
         QString()},
        {"a port name of 2000 characters",
         head + R"("description":"","portNames":{"inputs":{"MIDI B":")" + longName.toUtf8()
             + R"("}},"rows":[],"version":1})",
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document target;
        QString error;
        const bool read = open(target.doc, c.text, &error);
        // An empty expected error stands for a text that must be read. The next check then also
        // requires that a successful read leaves no error behind.
        EXPECT_EQ(read, c.error.isEmpty()) << error.toStdString();
        EXPECT_EQ(error.toStdString(), c.error.toStdString());
        if (read) {
            // Written as the parser reads it: the escapes as UTF-8.
            EXPECT_EQ(save(target.doc).toStdString(),
                      QJsonDocument::fromJson(c.text).toJson(QJsonDocument::Compact).toStdString());
        }
    }

    // A key given twice: the last holds, as the parser reads it.
    Document twice;
    QString error;
    ASSERT_TRUE(open(twice.doc,
                     head + R"("description":"first","description":"last","rows":[],"version":1})",
                     &error))
        << error.toStdString();
    EXPECT_EQ(twice.doc.getDescription(), QStringLiteral("last"));
}

TEST_F(PresetJsonFixpointTest, AnInputTypeChosenInThePaneSavesAndOpens)
{
    // As through the window: Input, then Transform, its input type chosen in
    // the properties pane, saved as JSON and opened again.
    ASSERT_TRUE(prewarmEmbeddedPresetSchemaCache());
    for (const int what : {int(midilib::TRANSFORM_PROGRAM_CHANGE), int(midilib::TRANSFORM_CLOCK),
                           int(midilib::TRANSFORM_START)}) {
        SCOPED_TRACE(transformItemTypeLabel(what));
        // The pipe goes into the document of the fixture, which lives through all three rounds.
        const uint8_t id = add(MidiPipeFactory::createTransform());
        show(id);
        // The lookup gives the parameter's row; its value is in column 1.
        const QModelIndex cell = model->findParamByIndex(transform_param::WHAT).siblingAtColumn(1);
        ASSERT_TRUE(cell.isValid());
        // Counted before both writes below, so putting the unchanged record back must not add a
        // step of its own.
        const int steps = stack.count();
        // The delegate stores the record its editor opened on, then commits.
        model->setData(cell, cell.data(PipeModel::PipeRole), PipeModel::PipeRole);
        ASSERT_TRUE(
            model->setData(cell, QVariant::fromValue(transformItemTypeCombo(what)), Qt::EditRole));
        EXPECT_EQ(stack.count(), steps + 1); // the sources move in the same step
        const pipe_t record = doc.getPipe(id);
        EXPECT_EQ(midilib::pipeTransformGetWhat(record), unsigned(what));
        // This is what sets the edit through the model apart from the bare setter: no source is
        // left that the new type lacks, so the save below has nothing to warn about.
        EXPECT_EQ(transformSourcesLackedBy(record, what).size(), 0u);
        QStringList warnings;
        const QByteArray text = save(doc, &warnings);
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        QString error;
        EXPECT_TRUE(validates(text, &error)) << error.toStdString();
        Document opened;
        EXPECT_TRUE(open(opened.doc, text, &error)) << error.toStdString();
        // One undo must bring back the type and the sources together. The pipe itself stays, so
        // later rounds save a document that also holds the earlier Transforms with their default
        // values.
        stack.undo();
        EXPECT_EQ(doc.getPipe(id), MidiPipeFactory::createTransform());
    }
}
