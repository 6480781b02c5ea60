// The whole-device backup file over full records: a backup of eight presets
// with several pipelines and mappings each and sixteen microtunings is read
// back valid and written again byte for byte; a change of any one byte of a
// written file makes it invalid; a record is read from the device's position.

#include "BackupFiles.h"

#include "app/TolvaneMemoryHandler.h"
#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"

#include <QBuffer>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cstring>

using midilib::MidiPipeFactory;
using midilib::ParamMapping;

namespace {

QByteArray write(const TolvaneDump& dump)
{
    bool ok = false;
    const QByteArray bytes = writeBackup(dump, &ok);
    EXPECT_TRUE(ok);
    return bytes;
}

ParamMapping ccMapping(uint8_t cc, uint8_t param)
{
    ParamMapping m = ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED);
    m.data[0] = uint8_t(1 << 4);
    m.data[2] = cc;
    m.data[3] = 127;
    m.data[5] = param;
    return m;
}

// A document of `rows` pipelines with a mapping on each transpose, copied
// into a store the way a download fills one.
QSharedPointer<HeapPipes> downloadedPreset(int rows)
{
    QUndoStack stack;
    DummySync sync;
    PipelineModel document(nullptr, &stack, 256, 512, nullptr, nullptr, sync, nullptr);
    for (int r = 0; r < rows; ++r) {
        const QModelIndex input =
            document.addNewPipe(MidiPipeFactory::createInput(uint8_t(r % 4)), QModelIndex(), true);
        const QModelIndex transpose = document.addNewPipe(
            MidiPipeFactory::createTranspose(int8_t(r + 1)), document.index(input.row(), 1), true);
        document.addNewPipe(MidiPipeFactory::createOutput(uint8_t(r % 4)),
                            document.index(transpose.row(), 2), true);
        const uint8_t id = document.getAt(transpose);
        EXPECT_NE(document.map(id, uint8_t(r), ccMapping(uint8_t(10 + r), 1)), 0);
    }
    QSharedPointer<HeapPipes> store(new HeapPipes(256, 512));
    const midilib::MidiPipes& pipes = document.getPipes();
    std::memcpy(store->getPipes(), pipes.getPipes(), sizeof(midilib::pipe_t) * pipes.getCount());
    store->setPipeData(store->getPipes(), store->MidiPipes::getCount(), pipes.getHeads(), nullptr);
    store->copyFrom(document.getMappings());
    return store;
}

TolvaneDump fullDump(int presets, int microtunings)
{
    TolvaneDump dump;
    dump.valid = true;
    dump.formatVersion = TolvaneMemoryHandler::FILE_VERSION;
    dump.settings.latestPreset = 3;
    dump.settings.customButtonMessage = {0xB0, 0x10, 0x7F};
    dump.deviceName = QStringLiteral("Hub");
    dump.defaultPortNames[1][15] = QStringLiteral("Out P");
    for (int p = 0; p < presets; ++p) {
        DumpPreset preset;
        preset.pipes = downloadedPreset(p + 1);
        preset.description = QStringLiteral("preset %1").arg(p);
        preset.portNames[0][p] = QStringLiteral("In %1").arg(p);
        preset.comments.set(quint16(p), QStringLiteral("note"));
        dump.presets.push_back(preset);
    }
    for (int m = 0; m < microtunings; ++m)
        dump.microtunings.push_back({{float(m), 1200.0f}, QStringLiteral("t%1").arg(m)});
    return dump;
}

} // namespace

TEST(BackupFileRoundTrip, FullBackupReadsBackAndWritesTheSameBytes)
{
    const TolvaneDump dump = fullDump(8, 16);
    const QByteArray bytes = write(dump);
    const TolvaneDump again = readBackup(bytes);
    ASSERT_TRUE(again.valid);
    ASSERT_EQ(again.presets.size(), 8u);
    for (int p = 0; p < 8; ++p) {
        SCOPED_TRACE(p);
        ASSERT_TRUE(again.presets[size_t(p)].pipes);
        EXPECT_EQ(again.presets[size_t(p)].pipes->MidiPipes::calcUsedCount(),
                  dump.presets[size_t(p)].pipes->MidiPipes::calcUsedCount());
        EXPECT_EQ(again.presets[size_t(p)].pipes->MidiMappings::calcUsedCount(), unsigned(p + 1));
    }
    EXPECT_EQ(again.microtunings.size(), 16u);
    EXPECT_EQ(write(again).toHex(), bytes.toHex());
}

TEST(BackupFileRoundTrip, AnyOneByteChangedMakesTheFileInvalid)
{
    const QByteArray bytes = write(fullDump(1, 1));
    ASSERT_TRUE(readBackup(bytes).valid);
    // A change by one keeps no Fletcher-16 sum, so every position must tell.
    for (int i = 0; i < bytes.size(); ++i) {
        QByteArray changed = bytes;
        changed[i] = char(changed[i] ^ 0x01);
        if (readBackup(changed).valid)
            ADD_FAILURE() << "byte " << i << " of " << bytes.size() << " changed, still valid";
    }
}

TEST(BackupFileRoundTrip, RecordIsReadFromTheDevicePosition)
{
    const QByteArray bytes = write(fullDump(2, 1));
    QBuffer buffer;
    buffer.setData(QByteArray("prefix") + bytes);
    buffer.open(QIODevice::ReadOnly);
    ASSERT_TRUE(buffer.seek(6));
    const TolvaneDump dump = BackupHandler().readDump(buffer);
    ASSERT_TRUE(dump.valid);
    EXPECT_EQ(dump.presets.size(), 2u);
    EXPECT_EQ(dump.presets[1].portNames[0][1], QStringLiteral("In 1"));
    EXPECT_EQ(dump.defaultPortNames[1][15], QStringLiteral("Out P"));
    EXPECT_EQ(dump.settings.customButtonMessage, (std::vector<uint8_t>{0xB0, 0x10, 0x7F}));
}

// Scale values as a hub reports them (whole 1/32768-cent units; fine ones
// below 16 cents in the even slots, up to two octaves in the odd ones) come
// back from the file exactly.
TEST(BackupFileRoundTrip, MicrotuningValuesComeBackExactly)
{
    TolvaneDump dump = fullDump(1, 0);
    for (int slot = 0; slot < 16; ++slot) {
        DumpMicrotuning m;
        for (uint64_t k = 0; k < 127; ++k) {
            const uint64_t range = slot % 2 ? 2400u * 32768u : 16u * 32768u;
            // The first value of each slot is its number + 1 units: the
            // smallest ones print with an exponent.
            const uint64_t units =
                k == 0 ? uint64_t(slot) + 1 : (uint64_t(slot) * 127 + k) * 104729u % range;
            m.scale.push_back(float(double(units) / 32768));
        }
        dump.microtunings.push_back(m);
    }
    const TolvaneDump again = readBackup(write(dump));
    ASSERT_TRUE(again.valid);
    ASSERT_EQ(again.microtunings.size(), 16u);
    int changed = 0;
    for (size_t slot = 0; slot < 16; ++slot)
        for (size_t k = 0; k < 127; ++k)
            changed += again.microtunings[slot].scale.at(k) != dump.microtunings[slot].scale[k];
    EXPECT_EQ(changed, 0);
}
