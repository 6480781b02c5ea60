// Binary presets: the writer's bytes, round trips, older versions, the legacy
// record upgrade, and loads that fail without touching the document.
#include "document_fixture.h"
#include "record_makers.h"

#include "device/HeapPipes.h"
#include "document/PipeRecordUpgrade.h"
#include "pipe_library/midi_pipe_fields.h"

#include <QBuffer>

#include <cstring>
#include <string>

using midilib::ParamMapping;

namespace {

// Exercises the binary preset format in both directions, by comparing saved bytes, loading them
// into a second document and hand-writing streams in older or damaged forms. The random filler
// gives the round-trip tests their content, while the header and stored-record helpers build old
// files piece by piece, in the order the loader reads them. Record upgrades are also run alone,
// through a write and a read of a single record. Pipe ids and links may change on a load, so the
// tests compare sizes or visible rows after the first round trip and exact bytes only after the
// second.
class BinaryPreset : public DocumentTest
{
protected:
    // The two sizes match those of Other below, so a preset saved by one document fits the tables
    // of the other.
    BinaryPreset() : DocumentTest(256, 64, false) {}

    // A random document: pipelines of every type, mappings, comments, names.
    void fill(std::mt19937& r)
    {
        static const auto makers = recordMakers();
        // These are attempts, not pipes: an add can be refused, or undone again below, so the
        // number of pipes that remain depends on the seed.
        for (int i = 0; i < 120; ++i) {
            const pipe_t record = makers[r() % makers.size()](r);
            const int rows = grid().getRowCount();
            QModelIndex target;
            // About one draw in three leaves the target invalid. Otherwise the column may be one
            // past the row's last pipe, which makes appending as possible as inserting.
            if (rows && r() % 3) {
                const int row = int(r() % rows);
                target = doc.index(row, int(r() % (grid().getColumns(uint16_t(row)) + 1)));
            }
            // The add returns nothing that is used here, so a moved stack index is the sign that a
            // command was pushed. Without this check a refused add would make the undo below take
            // back an earlier, good step.
            const int steps = stack.index();
            doc.addNewPipe(record, target, true);
            // Only stores that verify: the grid lets a pipe follow an Output.
            midilib::MidiPipeline check;
            if (stack.index() != steps
                && (midilib::MidiPipeline::load(check, &doc.getPipes(), &doc.getMappings(), nullptr,
                                                nullptr)
                    != 0))
                stack.undo();
        }
        // Random ids run from 1 to 255 because 0 stands for an empty cell. Ids that are not in the
        // grid are skipped, so fewer than 30 mappings may result.
        for (int i = 0; i < 30; ++i) {
            const uint8_t pipe = uint8_t(1 + r() % 255);
            if (!doc.getIndex(pipe).isValid())
                continue;
            // Starts from the unmapped value so that the bytes not set here have a defined
            // content. Byte 1 is left alone: it carries the pipe's id, which map gets as its own
            // argument.
            ParamMapping m = ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED);
            m.data[0] = uint8_t(r());
            m.data[2] = uint8_t(r() % 128);
            m.data[3] = 127;
            m.data[4] = uint8_t(r() % 3);
            m.data[5] = uint8_t(r() % 8);
            doc.map(pipe, uint8_t(r() % 128), m);
        }
        doc.setDescription(QStringLiteral("preset %1").arg(r()));
        // Only one of the 32 names gets a text. The others stay null strings, so the writer meets
        // both kinds.
        QString names[2][16];
        names[r() % 2][r() % 16] = QStringLiteral("port %1").arg(r() % 100);
        doc.setPortNames(r() % 2, names, false);
        if (grid().getRowCount())
            doc.insertComment(doc.index(0, 0), QStringLiteral("note %1").arg(r()), r() % 2);
        doc.insertComment(QModelIndex(), QStringLiteral("end"), false);
    }

    // Writes the part common to the hand-built presets: four bytes of magic, two of version, then
    // the description as a length and UTF-16 text. For "old" that is 4 + 2 + 4 + 6 = 16 bytes, and
    // callers append the rest.
    QByteArray header(qint16 version)
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << PipelineModel::PRESET_MAGIC << version << QStringLiteral("old");
        return bytes;
    }
};

// A second document over the same fixture's capacities.
struct Other
{
    // The stack and the synchronizer must be declared before the document, which takes both in its
    // constructor. Members are built in this order and destroyed in reverse, so the two also
    // outlive the document.
    QUndoStack stack;
    RecordingSync sync;
    PipelineModel doc{nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr};
    Other() { doc.setAnnotationSizeLimit(1024); }
};

// The parameter is a reference to an array of exactly ten bytes. A shorter initializer such as {1,
// 0} is therefore filled up with zeros and the copy cannot read past its source. The type is
// written after the copy.
pipe_t stored(unsigned type, const uint8_t (&bytes)[10])
{
    pipe_t p{};
    std::memcpy(p.data, bytes, 10);
    p.data[midilib::PIPE_BYTE_FLAGS] = uint8_t(type);
    return p;
}

// A record in the form of its format version: before 260 a type word and
// bytes 0 to 7 only.
void writeStored(QDataStream& out, const pipe_t& p, uint16_t version)
{
    if (version >= 260) {
        writePipeRecord(out, p);
        return;
    }
    // The low six bits keep their place and the top two move up to bits 14 and 15 of the word. A
    // byte of 0x45 becomes 0x4005.
    out << qint16(uint16_t(p.data[10] & 0x3F) | uint16_t(p.data[10] & 0xC0) << 8);
    // Each group packs four bytes with the first one lowest, and the stream then writes the number
    // highest byte first. Bytes 1, 2, 3, 4 become 0x04030201 and stand in the stream as 04 03 02
    // 01.
    for (int group = 0; group < 2; ++group)
        out << qint32(uint32_t(p.data[4 * group]) | uint32_t(p.data[4 * group + 1]) << 8
                      | uint32_t(p.data[4 * group + 2]) << 16
                      | uint32_t(p.data[4 * group + 3]) << 24);
}

// Takes a record through the stream in its version's form and back through the upgrading reader.
// The result is a list because one old record can turn into two pipes. Expecting the end of the
// stream proves that the reader took exactly the bytes written, as one too few or too many would
// shift every later record in a preset.
QList<UpgradedPipe> upgraded(const pipe_t& p, uint16_t version)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    writeStored(out, p, version);
    QDataStream in(bytes);
    const QList<UpgradedPipe> items = readPipeRecord(in, version);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(in.atEnd());
    return items;
}

} // namespace

TEST_F(BinaryPreset, EmptyDocumentWritesTheGoldenBytes)
{
    // Magic, then version 0x0116 = 278, then FFFFFFFF, which is how QDataStream writes a null
    // string: here the description.
    QByteArray golden = QByteArray::fromHex("5A55424D0116FFFFFFFF");
    // One null string for each port name, 64 in all. An empty string that is not null would be
    // written as a length of 0 and change these bytes.
    for (int i = 0; i < 64; ++i)
        golden += QByteArray::fromHex("FFFFFFFF");
    // The comments as a byte array of length 1 holding 00, then a row count of 0 and a mapping
    // count of 0. The total is 4 + 2 + 4 + 256 + 5 + 4 + 4 = 279 bytes.
    golden += QByteArray::fromHex("0000000100"
                                  "00000000"
                                  "00000000");
    const QByteArray bytes = saved(doc);
    EXPECT_EQ(bytes.size(), 279);
    EXPECT_EQ(bytes.toHex(), golden.toHex());
}

TEST_F(BinaryPreset, SaveLoadSaveIsByteIdentical)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 r(seed);
        Other a;
        doc.getUndoStack()->clear();
        // Loading the preset of a fresh document empties this one, so each seed starts from
        // nothing and a failing seed can be repeated alone.
        ASSERT_TRUE(loaded(doc, saved(Other().doc)));
        fill(r);
        // Guards the test itself: if most random adds were refused, the comparisons below would
        // pass on a nearly empty document.
        EXPECT_GT(doc.getUsedPipeCount(), 12);
        const QByteArray first = saved(doc);
        ASSERT_TRUE(loaded(a.doc, first));
        const QByteArray second = saved(a.doc);
        // Pipe ids and list links are the new table's; everything else stays.
        EXPECT_EQ(second.size(), first.size());
        Other b;
        ASSERT_TRUE(loaded(b.doc, second));
        // The ids in the second file were already given out by a load, so another load and save
        // must reproduce it byte for byte. The first file carries ids from random editing and is
        // compared by size only.
        EXPECT_EQ(saved(b.doc).toHex(), second.toHex());
        EXPECT_EQ(a.doc.getDescription(), doc.getDescription());
        EXPECT_EQ(a.doc.getAnnotations(), doc.getAnnotations());
        EXPECT_EQ(a.doc.getMappings().calcUsedCount(), doc.getMappings().calcUsedCount());
        // The synchronizer must have received the loaded comments too, not just the model.
        EXPECT_EQ(a.sync.annotations, doc.getAnnotations());
    }
}

TEST_F(BinaryPreset, FilePipeNumbersRunAcrossRows)
{
    const int first = addInput(0);
    append(first, MidiPipeFactory::createTranspose(1));
    const int second = addInput(1);
    append(second, MidiPipeFactory::createTranspose(2));
    const uint8_t third = append(second, MidiPipeFactory::createTranspose(3));
    ParamMapping m = ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED);
    m.data[5] = 1;
    ASSERT_NE(doc.map(third, 5, m), 0);
    // The first row holds file numbers 1 and 2, the second 3, 4 and 5, so the mapped third pipe of
    // the second row is number 5. Numbering that restarted on each row would give 3.
    const QByteArray bytes = saved(doc);
    // The last 10 bytes: file number, CC number, the 8-byte entry.
    EXPECT_EQ(uint8_t(bytes[bytes.size() - 10]), 5);
    EXPECT_EQ(uint8_t(bytes[bytes.size() - 9]), 5);
    Other other;
    ASSERT_TRUE(loaded(other.doc, bytes));
    const QModelIndex cell = other.doc.index(1, 2);
    EXPECT_EQ(other.doc.getMappings().getPipeParams(other.doc.getAt(cell)).size(), 1u);
}

TEST_F(BinaryPreset, OlderVersions)
{
    // One row: Input 3 -> Transpose, and one mapping of the Transpose.
    const auto grid = [](QDataStream& out, uint16_t version) {
        // One row, head slot 3, two pipes, then the records in the form of the given version. No
        // comment block comes before it, as these versions have none.
        out << qint32(1) << qint8(3) << qint16(2);
        for (const pipe_t& p :
             {MidiPipeFactory::createInput(3), MidiPipeFactory::createTranspose(4)})
            writeStored(out, p, version);
    };
    struct Case
    {
        const char* name;
        qint16 version;
        bool names;
        bool mappings;
        uint64_t entry;
        uint64_t expected;
    };
    // The entry of version 263 must come through unchanged. In that of 275 the leading 80 becomes
    // 00, C0 becomes 22, FF becomes 7F and the 80 after it becomes 00.
    const Case cases[] = {
        {"257: grid only", 257, false, false, 0, 0},
        {"263: mappings, no names", 263, false, true, 0x000001007F000100ull, 0x000001007F000100ull},
        {"275: old mapping bits", 275, true, true, 0x800001C0FF800100ull, 0x000001227F000100ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = header(c.version);
        {
            QDataStream out(&bytes, QIODevice::Append);
            if (c.names)
                for (int i = 0; i < 64; ++i)
                    out << QStringLiteral("n%1").arg(i);
            grid(out, uint16_t(c.version));
            // One mapping: file pipe number 2, which is the Transpose as second pipe of the only
            // row, CC 7, and the entry as a 64-bit number.
            if (c.mappings)
                out << qint32(1) << qint8(2) << qint8(7) << qint64(c.entry);
        }
        Other other;
        ASSERT_TRUE(loaded(other.doc, bytes));
        EXPECT_EQ(other.doc.getDescription(), QStringLiteral("old"));
        // The first and the last name are checked, n0 and n63, so a shift anywhere in the 2 x 2 x
        // 16 names would show. Without names in the file both must be null or empty.
        EXPECT_EQ(other.doc.getPortName(false, 0, 0), c.names ? QStringLiteral("n0") : QString());
        EXPECT_EQ(other.doc.getPortName(true, 1, 15), c.names ? QStringLiteral("n63") : QString());
        EXPECT_EQ(other.doc.getAnnotationCount(), 0);
        EXPECT_EQ(other.doc.getTableModel().getColumns(0), 2);
        const uint8_t transpose = other.doc.getAt(other.doc.index(0, 1));
        const auto listed = other.doc.getMappings().getPipeParams(transpose);
        ASSERT_EQ(listed.size(), c.mappings ? 1u : 0u);
        if (c.mappings) {
            ParamMapping expected = ParamMapping::fromU64(c.expected);
            // The id in the file's entry need not be the one the loader gave the pipe, so the
            // expected value takes the id found in the grid.
            expected.data[1] = transpose;
            EXPECT_TRUE(listed[0].mapping.sameTarget(expected))
                << std::hex << listed[0].mapping.toU64();
            EXPECT_EQ(listed[0].mapping.isBusy(), expected.isBusy());
            EXPECT_EQ(listed[0].number, 7);
        }
    }
}

TEST(PipeRecordUpgrade, EachRuleOnAHandBuiltRecord)
{
    using namespace midilib;
    // Filter: version 259 splits channel bits off; 258 shifts first.
    {
        // Channel bits start at bit 15 in version 259. With only those set, the type filter
        // disappears and a single channel filter with mask 0x3 takes its place.
        pipe_t f = MidiPipeFactory::createFilterType(0);
        pipeFilterSetMask(f, 0x3u << 15);
        QList<UpgradedPipe> items = upgraded(f, 259);
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].pipe, MidiPipeFactory::createFilterChannels(0x3));
        // Channel and type bits together give two pipes, the channel filter first. In the type
        // mask the old bit 0x40 spreads to bits 7 to 11, which is 0xF80, and bit 0 stays.
        pipeFilterSetMask(f, (0x1u << 15) | 0x40 | 0x1);
        items = upgraded(f, 259);
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0].pipe.getType(), MidiPipeFactory::createFilterChannels(1).getType());
        EXPECT_EQ(pipeFilterGetMask(items[1].pipe), 0xF80u | 0x1u);
        // An empty mask must still give one pipe of the same type, or the record would vanish from
        // its pipeline.
        pipeFilterSetMask(f, 0);
        items = upgraded(f, 259);
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].pipe.getType(), f.getType());
        pipeFilterSetMask(f, 0x2u << 15); // shifted to bit 15 at 258
        items = upgraded(f, 258);
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].pipe, MidiPipeFactory::createFilterChannels(0x1));
    }
    // Clock: listen mask and started from bytes 6 and 7, then durations.
    {
        pipe_t c = MidiPipeFactory::createBPM(false);
        c.data[6] = 0x05;
        c.data[7] = 1;
        const pipe_t out = upgraded(c, 260)[0].pipe;
        EXPECT_EQ(pipeBPMGetListenMask(out), 0x05);
        EXPECT_TRUE(pipeBPMGetStarted(out));
        EXPECT_EQ(pipeBPMGetMeasureDuration(out), 4);
        EXPECT_EQ(pipeBPMGetBeatDuration(out), 2);
    }
    // Transform, first layout: value sources by b0, the remap 4 -> 1; bypass kept.
    {
        // All three Transform layouts share type number 20, so only the version tells them apart:
        // 261 here, then 263 and 270.
        const uint8_t b[10] = {1, 2, 1, 0x85};
        pipe_t t = stored(20, b);
        t.data[10] |= PIPE_BYPASS_FLAG;
        const QList<UpgradedPipe> items = upgraded(t, 261);
        ASSERT_EQ(items.size(), 1);
        const pipe_t& out = items[0].pipe;
        EXPECT_EQ(pipeTransformGetWhat(out), 0);
        EXPECT_EQ(pipeTransformGetInto(out), 3);
        EXPECT_EQ(pipeTransformGetMode(out), 2);
        EXPECT_EQ(pipeTransformGetArg1(out), 5);
        EXPECT_EQ(pipeTransformGetValueSource1(out), 0); // b1 = 2 overrides
        EXPECT_EQ(pipeTransformGetValueSource2(out), 3);
        EXPECT_TRUE(out.isBypassed());
        // A mapping names a parameter by its index, so a changed layout has to report where each
        // index went. Otherwise old mappings would drive the wrong parameter.
        EXPECT_EQ(items[0].paramRemap.at(midilib::ParamIndex(4)), midilib::ParamIndex(1));
        const uint8_t swapped[10] = {1, 0};
        EXPECT_EQ(pipeTransformGetValueSource1(upgraded(stored(20, swapped), 261)[0].pipe), 4);
    }
    // Transform, second and third layouts.
    {
        const uint8_t b[10] = {2, 8, 1, 9, 10, 0x1B};
        const pipe_t out = upgraded(stored(20, b), 263)[0].pipe;
        EXPECT_EQ(pipeTransformGetWhat(out), 3);
        EXPECT_EQ(pipeTransformGetInto(out), 10);
        EXPECT_EQ(pipeTransformGetMode(out), 1);
        EXPECT_EQ(pipeTransformGetArg2(out), 10);
        EXPECT_TRUE(pipeTransformGetPrioritizeRealtime(out));
        EXPECT_EQ(pipeTransformGetValueSource1(out), 1);
        EXPECT_EQ(pipeTransformGetValueSource2(out), 4);
        // The byte 0x3A carries two values: its low half is the channel argument 0x0A, its high
        // half the channel 3 to work with.
        const uint8_t c[10] = {0x00, 0x18, 0x85, 0x86, 0x3A, 0x80, 0x90, 0x81, 0x7F};
        const pipe_t third = upgraded(stored(20, c), 270)[0].pipe;
        EXPECT_EQ(pipeTransformGetWhat(third), 3);
        EXPECT_EQ(pipeTransformGetArg1(third), 5);
        EXPECT_EQ(pipeTransformGetChannelSource(third), 5);
        EXPECT_TRUE(pipeTransformGetWorkWithAnyChannel(third));
        EXPECT_EQ(pipeTransformGetChannelArg(third), 0x0A);
        EXPECT_EQ(pipeTransformGetWorkWithChannel(third), 3);
        EXPECT_TRUE(pipeTransformGetDropInData1Range(third));
        EXPECT_TRUE(pipeTransformGetDropInData2Range(third));
    }
    // LFO: one-shot off up to 263; rate table with sync up to 274.
    {
        pipe_t l = MidiPipeFactory::createLFO();
        // Puts type 15 in by hand and keeps the flag bits above the type mask.
        l.data[10] = uint8_t((l.data[10] & ~PIPE_TYPE_MASK) | 15);
        pipeLFOSetOneShot(l, true);
        pipeLFOSetSyncOn(l, true);
        pipeLFOSetRate(l, 64);
        EXPECT_FALSE(pipeLFOIsOneShot(upgraded(l, 263)[0].pipe));
        // With sync on, the stored rate 64 is translated to 144. With sync off, the same number
        // stays 64.
        EXPECT_EQ(pipeLFOGetRate(upgraded(l, 274)[0].pipe), 144);
        pipeLFOSetSyncOn(l, false);
        EXPECT_EQ(pipeLFOGetRate(upgraded(l, 274)[0].pipe), 64);
    }
    // Micro Scale base note 60 up to 262 only; Dispatcher defaults up to 264.
    {
        pipe_t m = MidiPipeFactory::createMicroScale(0, 2, 0xFFFF);
        pipeMicroScaleSetBaseNote(m, 50);
        // Both sides of the version limit are checked: at 262 the stored 50 is replaced by 60, at
        // 263 it is kept. The Dispatcher's ticks follow the same pattern at 264 and 265.
        EXPECT_EQ(pipeMicroScaleGetBaseNote(upgraded(m, 262)[0].pipe), 60);
        EXPECT_EQ(pipeMicroScaleGetBaseNote(upgraded(m, 263)[0].pipe), 50);
        pipe_t d = MidiPipeFactory::createDispatcher();
        pipeDispatcherSetChordTicks(d, 7);
        const pipe_t out = upgraded(d, 264)[0].pipe;
        EXPECT_EQ(pipeDispatcherGetChordTicks(out), 156);
        EXPECT_EQ(pipeDispatcherGetSurplusChannel(out), -1);
        EXPECT_EQ(pipeDispatcherGetChordTicks(upgraded(d, 265)[0].pipe), 7);
    }
    // Steps per octave and the Scale Remap re-layout up to 276; 277 unchanged.
    {
        pipe_t h = MidiPipeFactory::createArpeggiator();
        pipeArpeggiatorSetStepsPerOctave(h, 19);
        EXPECT_EQ(pipeArpeggiatorGetStepsPerOctave(upgraded(h, 276)[0].pipe), 12);
        pipe_t s{};
        s.data[10] = uint8_t(11 | PIPE_BYPASS_FLAG);
        const uint8_t values[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0};
        scale_remap_114::pipeScaleRemapSetParams(s, values);
        // The old setter wraps the base into one octave, so 14 is kept as 14 - 12 = 2, and the
        // upgraded pipe must show 2 as well.
        scale_remap_114::pipeScaleRemapSetBase(s, 14);
        scale_remap_114::pipeScaleRemapSetTransposeToBase(s, true);
        EXPECT_EQ(scale_remap_114::pipeScaleRemapGetBase(s), 2);
        const QList<UpgradedPipe> items = upgraded(s, 270);
        ASSERT_EQ(items.size(), 1);
        uint8_t entries[16] = {};
        pipeNLUGetParams(items[0].pipe, entries);
        EXPECT_EQ(entries[0], 1);
        EXPECT_EQ(entries[10], 11);
        EXPECT_EQ(entries[12], 0);
        EXPECT_EQ(pipeNLUGetBase(items[0].pipe), 2);
        EXPECT_TRUE(pipeNLUGetTransposeToBase(items[0].pipe));
        EXPECT_TRUE(items[0].pipe.isBypassed());
        // The parameters behind the note entries move up to make room for the longer table: 13
        // goes to 17 and 15 to 18. Index 14 has no successor, so it must be absent from the remap
        // instead of pointing at some other parameter.
        EXPECT_EQ(items[0].paramRemap.at(midilib::ParamIndex(13)), midilib::ParamIndex(17));
        EXPECT_EQ(items[0].paramRemap.at(midilib::ParamIndex(15)), midilib::ParamIndex(18));
        EXPECT_EQ(items[0].paramRemap.count(midilib::ParamIndex(14)), 0u);
        EXPECT_EQ(upgraded(s, 277)[0].pipe, s);
    }
}

TEST_F(BinaryPreset, FailedLoadsLeaveTheDocumentAsItWas)
{
    const int row = addInput(0);
    const uint8_t transpose = append(row, MidiPipeFactory::createTranspose(1));
    ParamMapping m = ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED);
    m.data[5] = 1;
    doc.map(transpose, 3, m);
    doc.setDescription(QStringLiteral("kept"));
    doc.insertComment(doc.index(0, 0), QStringLiteral("kept too"), false);
    const QByteArray before = saved(doc);

    const QByteArray good = saved(doc);
    // The row count's offset: magic, version, the description as a length and four UTF-16
    // characters, 64 null names of four bytes, and the comment block with its length. After it
    // come the head slot at +4, the pipe count at +5 and the first record at +7. A port name set
    // in this test would shift all of these.
    const int gridAt = 4 + 2 + (4 + 8) + 64 * 4 + 4 + doc.getAnnotations().serialize(1024).size();
    // Overwrites bytes in place and keeps the length, so each case damages one field while
    // everything behind it stays aligned.
    const auto patched = [&](int at, const QByteArray& bytes) {
        QByteArray b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    QByteArray future = good;
    // Byte 5 is the low half of the version, so 0x0116 becomes 0x0117.
    future[5] = char(0x17); // 279
    // Input 0 -> Output 1 -> Transpose: a pipe behind an Output.
    QByteArray behindOutput = header(PipelineModel::PRESET_VERSION);
    {
        QDataStream out(&behindOutput, QIODevice::Append);
        for (int i = 0; i < 64; ++i)
            out << QString();
        out << Annotations().serialize(1024);
        out << qint32(1) << qint8(0) << qint16(3);
        for (const pipe_t& p : {MidiPipeFactory::createInput(0), MidiPipeFactory::createOutput(1),
                                MidiPipeFactory::createTranspose(2)})
            writePipeRecord(out, p);
        out << qint32(0);
    }
    struct Case
    {
        const char* name;
        QByteArray bytes;
        const char* reason; // a part of the reason the load gives
    };
    // Offsets from the end rely on the single mapping: the last 14 bytes are its count (4), pipe
    // number (1), CC number (1) and entry (8). Writing at 14 from the end hits the count, at 9 the
    // CC number. Cutting to 5 bytes leaves half a version, and cutting 3 off the end breaks the
    // entry.
    const Case cases[] = {
        {"bad magic", patched(0, "ZUBX"), "not a preset"},
        {"version 279", future, "newer"},
        {"version 255", patched(4, QByteArray::fromHex("00FF")), "older"},
        {"truncated header", good.left(5), "truncated"},
        {"truncated grid", good.left(gridAt + 10), "truncated"},
        {"truncated mappings", good.left(good.size() - 3), "truncated"},
        {"more pipelines than slots", patched(gridAt, QByteArray::fromHex("00000101")),
         "pipelines"},
        {"head slot 18", patched(gridAt + 4, QByteArray::fromHex("12")), "pipelines"},
        {"pipe count 0", patched(gridAt + 5, QByteArray::fromHex("0000")), "pipelines"},
        {"negative pipe count", patched(gridAt + 5, QByteArray::fromHex("FFFF")), "pipelines"},
        {"first record no event source", patched(gridAt + 7, QByteArray::fromHex("05")),
         "pipelines"},
        {"mapping count above capacity", patched(good.size() - 14, QByteArray::fromHex("00010000")),
         "mappings"},
        {"mapping to CC 200", patched(good.size() - 9, QByteArray::fromHex("C8")), "mappings"},
        {"pipe behind an Output", behindOutput, "Output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int steps = stack.count();
        QString reason;
        {
            QDataStream in(c.bytes);
            EXPECT_FALSE(doc.load(in, &reason));
        }
        // The reason is checked as well as the failure, since a damaged preset could also be
        // refused by another check than the one meant.
        EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << reason.toStdString();
        EXPECT_EQ(saved(doc).toHex(), before.toHex());
        EXPECT_EQ(stack.count(), steps);
        // A refused load must not leave a change bracket open, or the synchronizer would wait for
        // an end that never comes.
        EXPECT_TRUE(listener.balanced());
    }
    // The good bytes still load, in brackets the synchronizer can count.
    listener.reset();
    EXPECT_TRUE(loaded(doc, good));
    EXPECT_TRUE(listener.balanced());
    EXPECT_GE(listener.begins, 1);
    EXPECT_EQ(saved(doc).toHex(), before.toHex());
}

// A load replaces the whole grid: views watching the document, with
// persistent indexes on every cell, see a model whose every index is inside
// it, and none of them names a cell of the old grid.
TEST_F(BinaryPreset, ALoadLeavesNoPersistentIndexOutsideTheModel)
{
    Other small;
    small.doc.addNewPipe(MidiPipeFactory::createInput(3), QModelIndex(), true);
    // Column 1 is one past the row's only pipe, so the Transpose is appended.
    small.doc.addNewPipe(MidiPipeFactory::createTranspose(1), small.doc.index(0, 1), true);
    ASSERT_EQ(small.doc.getTableModel().getColumns(0), 2);
    // The fills add up, as nothing is cleared between them. The document must be larger than the
    // small one for the load to shrink it.
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 r(seed);
        fill(r);
    }
    ASSERT_GT(doc.rowCount(), 4);
    // Created after the fills, so the faults it collects belong to the load.
    ModelWatch watch(&doc);
    QList<QPersistentModelIndex> kept;
    // Runs over the full rectangle of the model, so columns past the end of shorter rows are asked
    // for too.
    for (int row = 0; row < doc.rowCount(); ++row)
        for (int column = 0; column < doc.columnCount(); ++column)
            kept << QPersistentModelIndex(doc.index(row, column));
    ASSERT_TRUE(loaded(doc, saved(small.doc)));
    ASSERT_LE(doc.rowCount(), 2);
    for (const QPersistentModelIndex& index : kept)
        if (index.isValid()) {
            EXPECT_LT(index.row(), doc.rowCount());
            EXPECT_LT(index.column(), doc.columnCount());
        }
    EXPECT_TRUE(watch.faults().isEmpty()) << watch.faults().join('\n').toStdString();
}

namespace {

// The rows as a user sees them: each pipeline's records without their links
// and sort order, each comment's text.
std::string shownRows(const PipelineModel& document)
{
    const MidiPipelineTableModel& grid = document.getTableModel();
    std::string out;
    for (uint16_t row = 0; row < grid.getRowCount(); ++row) {
        if (grid.getRowType(row) == MidiPipelineTableModel::ROW_COMMENT) {
            out += "C " + grid.getAnnotationByRow(row).toStdString() + "\n";
            continue;
        }
        out += "P";
        for (uint16_t column = 0; column < grid.getColumns(row); ++column) {
            // This is a copy, so clearing bytes leaves the grid as it is. The cleared ones are
            // links and sort order, which can differ between two documents that show the same
            // rows.
            pipe_t p = grid.getPipe(grid.getAt(row, column));
            p.data[midilib::PIPE_BYTE_NEXT] = 0;
            if (p.hasNextPipelinePointer())
                p.data[2] = 0;
            if (p.isEventSource())
                p.data[1] = 0;
            out += " ";
            for (unsigned char b : p.data)
                out += std::to_string(int(b)) + ".";
        }
        out += "\n";
    }
    return out;
}

} // namespace

// Random presets handed over from outside as a hub does: sort orders with
// gaps, comments keyed along them and more of them than the hub's budget.
// The document shows them as they stood, and saves and loads them back.
TEST_F(BinaryPreset, StoresFromOutsideWithGapsAndOverfullCommentsSaveAndLoadBack)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 r(seed);
        Other original;
        ASSERT_TRUE(loaded(doc, saved(original.doc)));
        fill(r);
        // Comments over the budget, between random rows.
        for (int i = 0; i < 6; ++i)
            doc.insertComment(doc.index(int(r() % uint32_t(doc.rowCount())), 0),
                              QString(200, QLatin1Char('a' + i)), r() % 2);
        ASSERT_GT(doc.getAnnotations().getSpaceRequired(), doc.getAnnotationSizeLimit());
        const std::string expected = shownRows(doc);

        // The hub's copy: orders with gaps of 1 to 3, comments keyed along them.
        HeapPipes hub(256, 64);
        std::copy(doc.getPipes().getPipes(), doc.getPipes().getPipes() + 256, hub.getPipes());
        for (unsigned head = 0; head < midilib::MIDI_PIPE_HEADS; ++head)
            hub.setPipeline(uint8_t(head), doc.getPipes().getPipeline(uint8_t(head)), false);
        // The cast picks the mapping half of the hub, so that its copyFrom is the one called.
        static_cast<midilib::MidiMappings&>(hub).copyFrom(doc.getMappings());
        const MidiPipelineTableModel& grid = doc.getTableModel();
        Annotations comments;
        unsigned order = 0;
        bool seenPipeline = false;
        uint16_t next = 0;
        for (uint16_t row = 0; row < grid.getRowCount(); ++row) {
            if (grid.getRowType(row) == MidiPipelineTableModel::ROW_PIPELINE) {
                // The first pipeline gets an order from 0 to 2 and each later one is 1 to 3
                // higher, so orders rise strictly, with gaps. The row sequence stays that of the
                // source document.
                order += seenPipeline ? 1 + r() % 3 : r() % 3;
                seenPipeline = true;
                // The order has to fit one byte, and the key computed below must fit 16 bits: 254
                // gives 255 * 256 = 65280, while 255 would wrap to 0.
                ASSERT_LT(order, 255u);
                hub.getPipes()[grid.getAt(row, 0)].data[1] = uint8_t(order);
                // Comments after a pipeline are keyed from (order + 1) * 256 upward, so order 4
                // gives 1280, 1281 and so on. Comments before the first pipeline count from 0.
                next = uint16_t((order + 1) * 256);
            } else {
                comments.set(next++, grid.getAnnotationByRow(row));
            }
        }
        QUndoStack stack2;
        RecordingSync sync2;
        // The hub is passed twice, once for its pipes and once for its mappings. It is declared
        // earlier in the loop body and therefore outlives the document that works on it.
        PipelineModel outside(nullptr, &stack2, hub, hub, nullptr, nullptr, sync2, nullptr);
        outside.setAnnotationSizeLimit(1024);
        outside.setAnnotations(comments);
        EXPECT_EQ(shownRows(outside), expected);

        const QByteArray first = saved(outside);
        Other back;
        QString note;
        {
            QDataStream in(first);
            ASSERT_TRUE(back.doc.load(in, &note));
        }
        // The load succeeds and still fills in a text, so a non-empty reason alone does not mean
        // failure; the return value decides.
        EXPECT_FALSE(note.isEmpty());
        EXPECT_EQ(shownRows(back.doc), expected);
        EXPECT_EQ(back.doc.getAnnotations().size(), outside.getAnnotations().size());
        // Pipe ids and list links are the new table's; a second round trip
        // gives the same bytes.
        const QByteArray second = saved(back.doc);
        EXPECT_EQ(second.size(), first.size());
        Other again;
        ASSERT_TRUE(loaded(again.doc, second));
        EXPECT_TRUE(saved(again.doc) == second);
    }
}
