// A backup taken from a hub whose pipeline format is older than 260 (the
// format before a pipe record carried bytes 8 and 9, which older firmware
// reports as 0) is written in that format's record layout, so that its own
// reader, which upgrades such records, reads it back.

#include "BackupFiles.h"

#include "app/TolvaneMemoryHandler.h"
#include "pipe_library/midi_pipe_factory.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <cstring>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

// A store holding one pipeline Input 1 -> Transpose +3 -> Output 2 in slots
// 1 to 3, as a download fills it.
QSharedPointer<HeapPipes> onePipeline()
{
    QSharedPointer<HeapPipes> store(new HeapPipes(256, 512));
    const pipe_t chain[] = {MidiPipeFactory::createInput(1), MidiPipeFactory::createTranspose(3),
                            MidiPipeFactory::createOutput(2)};
    for (unsigned i = 0; i < 3; ++i) {
        pipe_t p = chain[i];
        p.data[8] = 0;
        p.data[9] = 0;
        p.data[midilib::PIPE_BYTE_NEXT] = i < 2 ? uint8_t(i + 2) : 0;
        store->at(uint8_t(i + 1)) = p;
    }
    unsigned char heads[midilib::MIDI_PIPE_HEADS] = {};
    heads[1] = 1;
    store->setPipeData(store->getPipes(), store->MidiPipes::getCount(), heads, nullptr);
    return store;
}

} // namespace

TEST(BackupFileOldFormat, BackupOfAnOldFormatHubReadsBack)
{
    for (uint16_t version : {uint16_t(0), uint16_t(259), uint16_t(260), uint16_t(278)}) {
        SCOPED_TRACE(version);
        TolvaneDump dump;
        dump.valid = true;
        dump.formatVersion = version;
        DumpPreset preset;
        preset.pipes = onePipeline();
        dump.presets.push_back(preset);
        dump.microtunings.push_back({});

        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        ASSERT_TRUE(BackupHandler().writeDump(buffer, dump));
        buffer.seek(0);
        const TolvaneDump again = BackupHandler().readDump(buffer);
        ASSERT_TRUE(again.valid);
        ASSERT_TRUE(again.presets[0].pipes);
        const HeapPipes& pipes = *again.presets[0].pipes;
        EXPECT_EQ(pipes.MidiPipes::calcUsedCount(), 4u);
        const uint8_t first = pipes.getPipeline(1);
        ASSERT_NE(first, 0);
        EXPECT_EQ(pipes.at(first).getType(), dump.presets[0].pipes->at(1).getType());
        const uint8_t second = pipes.at(first).getNext();
        EXPECT_EQ(pipes.at(second).getType(), dump.presets[0].pipes->at(2).getType());
        EXPECT_EQ(0, std::memcmp(pipes.at(second).data, dump.presets[0].pipes->at(2).data, 8));
    }
}
