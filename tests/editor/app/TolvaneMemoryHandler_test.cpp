// The whole-device backup file: the writer's layout for each file version,
// the reader's defaults, clamps and rejections, and a round trip of a preset
// with pipes and comments. Files are built here field by field, apart from
// the writer, so the two cannot share a mistake.

#include "BackupFiles.h"

#include "app/TolvaneMemoryHandler.h"
#include "device/DummySync.h"
#include "device/transport/serial_frame.h"
#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"

#include <QBuffer>
#include <QDataStream>
#include <QUndoStack>

#include <gtest/gtest.h>

using midilib::MidiPipeFactory;

namespace {

// One backup file as its format lays it out.
struct TvdFile
{
    qint32 magic = 0x5A554244;
    // Later fields are written or left out by this number in build(), so changing it alone gives a
    // well-formed older file.
    quint16 version = 278;
    qint8 mode = 2;
    qint8 mask = 0x0F;
    QByteArray message = QByteArray("\xF0\x7F\xF7", 3);
    qint8 channel = 3;
    qint8 port = 2;
    qint8 flags = 1;
    qint8 latest = 5;
    qint16 vendor = 0x1234;
    qint16 product = 0x5678;
    QString deviceName = QStringLiteral("Stage hub");
    QString defaultIn0 = QStringLiteral("Keys");
    // Both counts are free to be wrong: build() writes as many entries as it announces, so a bad
    // count is the file's only fault.
    int presets = 2;
    QString presetName = QStringLiteral("Lead");
    QString presetOut3 = QStringLiteral("Synth");
    // One comment "hi" under key 5: count, UTF-8 text, 0xFF, key high, key low.
    QByteArray comments = QByteArray("\x01hi\xFF\x00\x05", 6);
    // Written as it stands into every preset, so all presets of one file share the same pipes.
    QByteArray body = emptyBody();
    int microtunings = 1;
    QString tuningName = QStringLiteral("Just");
    QString tuningText = QStringLiteral("2\n100.000000\n1200.000000\n");
    bool corruptChecksum = false;

    static QByteArray emptyBody()
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << qint32(0) << qint32(0); // no pipelines, no mappings
        return bytes;
    }

    // The order in the file is not the order in which fields joined the format: the USB ids,
    // present from 272, come before the names, present from 264. A version 264 file thus has
    // flags, latest preset and names, but no USB ids and no comments.
    QByteArray build() const
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Writes 2 x 16 names, direction first, with one filled in. The rest must be null strings,
        // not merely empty ones: QDataStream stores a null QString as the length 0xFFFFFFFF and an
        // empty one as 0, and the writer test compares bytes.
        const auto names = [&](int dir, int port, const QString& name) {
            for (int d = 0; d < 2; ++d)
                for (int p = 0; p < 16; ++p)
                    out << (d == dir && p == port ? name : QString());
        };
        out << magic << qint16(version) << mode << mask << message << channel << port;
        if (version >= 263)
            out << flags << latest;
        if (version >= 272)
            out << vendor << product;
        if (version >= 264) {
            out << deviceName;
            names(0, 0, defaultIn0);
        }
        out << qint32(presets);
        for (int i = 0; i < presets; ++i) {
            out << presetName;
            if (version >= 264)
                names(1, 3, presetOut3);
            if (version >= 276)
                out << comments;
            // Raw bytes without a length in front, unlike the comments above, which are streamed
            // as a QByteArray with a 32-bit length.
            out.writeRawData(body.constData(), body.size());
        }
        out << qint32(microtunings);
        for (int i = 0; i < microtunings; ++i)
            out << tuningName << tuningText;
        // The sum covers every byte from the magic to the last tuning, so it has to be taken after
        // those fields and before its own two bytes are added.
        const uint16_t sum =
            fletcher16(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()));
        // Only the lowest bit of the sum changes; everything before it stays well formed, so the
        // checksum comparison alone can reject the file.
        out << qint16(corruptChecksum ? sum ^ 1 : sum);
        return bytes;
    }

    // The record the file holds, as the writer takes it.
    TolvaneDump dump() const
    {
        // Body, comment bytes and tuning text are not translated: the record gets no pipes, the
        // comment "hi" and the scale 100, 1200 whatever those fields hold. A test that changes
        // them cannot compare this record with build().
        TolvaneDump d;
        d.valid = true;
        d.formatVersion = version;
        d.settings.buttonMode = uint8_t(mode);
        d.settings.buttonMask = uint8_t(mask);
        d.settings.customButtonMessage.assign(message.cbegin(), message.cend());
        d.settings.presetChangeChannel = uint8_t(channel);
        d.settings.presetChangePort = uint8_t(port);
        d.settings.flags0 = uint8_t(flags);
        d.settings.latestPreset = uint8_t(latest);
        d.settings.usbVendorId = uint16_t(vendor);
        d.settings.usbProductId = uint16_t(product);
        d.deviceName = deviceName;
        d.defaultPortNames[0][0] = defaultIn0;
        for (int i = 0; i < presets; ++i) {
            DumpPreset preset;
            preset.description = presetName;
            preset.portNames[1][3] = presetOut3;
            preset.comments.set(5, QStringLiteral("hi"));
            d.presets.push_back(preset);
        }
        for (int i = 0; i < microtunings; ++i)
            d.microtunings.push_back({{100.0f, 1200.0f}, tuningName});
        return d;
    }
};

// The newest version, each version at which build() adds fields (276, 272, 264, 263), and 262,
// which has none of them.
const quint16 kVersions[] = {278, 276, 272, 264, 263, 262};
// The default scale text is the 6-decimal form of older files; the writer
// writes up to 9 significant digits.
const QString kWrittenTuningText = QStringLiteral("2\n100\n1200\n");

} // namespace

TEST(TolvaneMemoryHandlerTest, WriterLaysOutTheFieldsOfEachVersion)
{
    for (quint16 version : kVersions) {
        SCOPED_TRACE(version);
        TvdFile file;
        file.version = version;
        // The writer prints 100 where the default text has 100.000000, so the byte comparison
        // needs the short form.
        file.tuningText = kWrittenTuningText;
        bool ok = false;
        // Hex text keeps a mismatch readable, since the files hold zero bytes.
        EXPECT_EQ(writeBackup(file.dump(), &ok).toHex(), file.build().toHex());
        EXPECT_TRUE(ok);
    }
}

TEST(TolvaneMemoryHandlerTest, WriterRefusesWithoutWriting)
{
    TvdFile file;
    TolvaneDump invalid = file.dump();
    invalid.valid = false;
    // Starts as true, so a false afterwards can only come from writeDump's answer.
    bool ok = true;
    EXPECT_TRUE(writeBackup(invalid, &ok).isEmpty());
    EXPECT_FALSE(ok);
    // A record whose retrieval failed part-way holds only part of the hub.
    TolvaneDump cutShort = file.dump();
    cutShort.incomplete = true;
    ok = true;
    EXPECT_TRUE(writeBackup(cutShort, &ok).isEmpty());
    EXPECT_FALSE(ok);

    // The record itself is valid here, so the refusal must come from the device: one buffer is
    // open for reading only, the other was never opened.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_FALSE(BackupHandler().writeDump(readOnly, file.dump()));
    QBuffer closed;
    EXPECT_FALSE(BackupHandler().writeDump(closed, file.dump()));
}

TEST(TolvaneMemoryHandlerTest, ReaderKeepsOrDefaultsTheFieldsOfEachVersion)
{
    for (quint16 version : kVersions) {
        SCOPED_TRACE(version);
        TvdFile file;
        file.version = version;
        const TolvaneDump dump = readBackup(file.build());
        ASSERT_TRUE(dump.valid);
        // The reader reports 278 for every version it reads, so a record from an old file is
        // written back in the newest layout unless formatVersion is changed.
        EXPECT_EQ(dump.formatVersion, 278);
        EXPECT_EQ(dump.settings.buttonMode, 2u);
        EXPECT_EQ(dump.settings.customButtonMessage.size(), 3u);
        EXPECT_EQ(dump.settings.flags0, version >= 263 ? 1 : 0);
        EXPECT_EQ(dump.settings.latestPreset, version >= 263 ? 5 : 0);
        // Files older than 272 carry no USB ids, and the reader fills in 5840 and 3228. Version
        // 264, for instance, keeps its names and flags but gets these two defaults and no
        // comments.
        EXPECT_EQ(dump.settings.usbVendorId, version >= 272 ? 0x1234 : 5840);
        EXPECT_EQ(dump.settings.usbProductId, version >= 272 ? 0x5678 : 3228);
        EXPECT_EQ(dump.deviceName, version >= 264 ? file.deviceName : QString());
        EXPECT_EQ(dump.defaultPortNames[0][0], version >= 264 ? file.defaultIn0 : QString());
        ASSERT_EQ(dump.presets.size(), 2u);
        EXPECT_EQ(dump.presets[1].description, file.presetName);
        EXPECT_EQ(dump.presets[1].portNames[1][3], version >= 264 ? file.presetOut3 : QString());
        EXPECT_EQ(dump.presets[1].comments.text(5),
                  version >= 276 ? QStringLiteral("hi") : QString());
        ASSERT_EQ(dump.microtunings.size(), 1u);
        EXPECT_EQ(dump.microtunings[0].description, file.tuningName);
        EXPECT_EQ(dump.microtunings[0].scale, (std::vector<float>{100.0f, 1200.0f}));
    }
}

// Out-of-range values do not make the file invalid, but they are not treated alike: a mode above 3
// and a channel above 15 become 0, a port above 15 becomes 15, and a message over 255 bytes is
// dropped whole rather than cut.
TEST(TolvaneMemoryHandlerTest, ReaderClampsSettingsOutOfRange)
{
    // One byte over the limit; the first case below holds the 255 bytes that are still kept.
    const QByteArray longMessage(256, '\x01');
    const struct
    {
        const char* name;
        // Signed like the file's fields, so port 200 is stored as -56. The expected 15 shows that
        // the reader must take the byte as unsigned; read as negative it would not be above the
        // range.
        qint8 mode, channel, port;
        QByteArray message;
        uint8_t wantMode, wantChannel, wantPort;
        size_t wantMessage;
    } cases[] = {
        {"in range", 3, 15, 15, QByteArray(255, '\x02'), 3, 15, 15, 255},
        {"mode 4 and up", 4, 0, 0, QByteArray("\x01", 1), 0, 0, 0, 1},
        {"channel 20, port 200", 1, 20, qint8(200), QByteArray("\x01", 1), 1, 0, 15, 1},
        {"empty message", 1, 0, 0, QByteArray(""), 1, 0, 0, 0},
        {"message over 255 bytes", 1, 0, 0, longMessage, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TvdFile file;
        file.mode = c.mode;
        file.channel = c.channel;
        file.port = c.port;
        file.message = c.message;
        const TolvaneDump dump = readBackup(file.build());
        ASSERT_TRUE(dump.valid);
        EXPECT_EQ(dump.settings.buttonMode, c.wantMode);
        EXPECT_EQ(dump.settings.presetChangeChannel, c.wantChannel);
        EXPECT_EQ(dump.settings.presetChangePort, c.wantPort);
        EXPECT_EQ(dump.settings.customButtonMessage.size(), c.wantMessage);
    }
}

TEST(TolvaneMemoryHandlerTest, ReaderRejectsBrokenFiles)
{
    // The change is made before build() computes the checksum, so the sum fits the altered file
    // and the rejection has to come from the changed field itself.
    const auto with = [](auto change) {
        TvdFile file;
        change(file);
        return file.build();
    };
    QByteArray flipped = TvdFile().build();
    // Changed after the checksum was computed. Byte 40 lies in the device name, which starts at
    // byte 27 with two bytes per character: the "h" of "hub" becomes "x". The file still parses,
    // so only the checksum can tell.
    flipped[40] = char(flipped[40] ^ 0x10);
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"wrong magic", with([](TvdFile& f) { f.magic = 0x5A554245; })},
        {"version 279", with([](TvdFile& f) { f.version = 279; })},
        {"no presets", with([](TvdFile& f) { f.presets = 0; })},
        {"nine presets", with([](TvdFile& f) { f.presets = 9; })},
        {"no microtunings", with([](TvdFile& f) { f.microtunings = 0; })},
        {"seventeen microtunings", with([](TvdFile& f) { f.microtunings = 17; })},
        {"comments that do not parse",
         with([](TvdFile& f) { f.comments = QByteArray("\x02hi\xFF\x00\x05", 6); })},
        {"a preset body that does not load",
         with([](TvdFile& f) { f.body = QByteArray("\x7F\xFF\xFF\xFF", 4); })},
        {"checksum differs", with([](TvdFile& f) { f.corruptChecksum = true; })},
        {"one byte changed", flipped},
        {"cut short", TvdFile().build().chopped(7)},
        {"two bytes", QByteArray("ZU")},
        {"empty", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the valid flag is checked; the other fields of a rejected record are not relied on.
        EXPECT_FALSE(readBackup(c.bytes).valid);
    }
}

TEST(TolvaneMemoryHandlerTest, PresetWithPipesRoundTripsAndTheSharedStoreStaysAsItWas)
{
    QUndoStack stack;
    DummySync sync;
    PipelineModel document(nullptr, &stack, 256, 512, nullptr, nullptr, sync, nullptr);
    const QModelIndex input =
        document.addNewPipe(MidiPipeFactory::createInput(2), QModelIndex(), true);
    // Inserted at column 1, between the input and the output that came with it, which makes the
    // three pipes counted below.
    document.addNewPipe(MidiPipeFactory::createTranspose(5), document.index(input.row(), 1), true);
    TvdFile file;
    file.tuningText = kWrittenTuningText;
    // The default body of two zero counts has to go; the model's own save supplies the bytes
    // instead, so this is the one file here whose pipes are not laid out by hand.
    file.body.clear();
    QDataStream body(&file.body, QIODevice::WriteOnly);
    ASSERT_TRUE(document.getTableModel().save(body));

    const QByteArray bytes = file.build();
    const TolvaneDump dump = readBackup(bytes);
    ASSERT_TRUE(dump.valid);
    ASSERT_TRUE(dump.presets[0].pipes);
    EXPECT_EQ(dump.presets[0].pipes->MidiPipes::calcUsedCount(), 3u);
    // A deep copy of the memory of all 256 pipe slots, taken before writing, so any change the
    // writer makes to the store shows up, even in unused slots.
    const auto before = QByteArray(reinterpret_cast<const char*>(dump.presets[0].pipes->getPipes()),
                                   int(sizeof(midilib::pipe_t) * 256));

    // Writing goes through a copy of the record, while the last check looks at the original's
    // pipes.
    TolvaneDump again = dump;
    again.formatVersion = file.version;
    EXPECT_EQ(writeBackup(again).toHex(), bytes.toHex());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(dump.presets[0].pipes->getPipes()),
                         int(sizeof(midilib::pipe_t) * 256)),
              before);
}
