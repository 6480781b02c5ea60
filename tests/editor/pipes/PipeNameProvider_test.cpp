/*
 * Checks the texts shown for ports and pipes, and which source each port name comes from. Two
 * fakes feed a SyncedPipeNameProvider: FakeSync stands for the connected session and FakeDocument
 * for the open preset, while BasePipeNameProvider knows only built-in names. Tests change the
 * fakes after building the provider and expect the next call to follow, so the provider must read
 * them on each request and not keep copies. Lookups that name one source may come back empty; the
 * effective ones walk on to the built-in name.
 */
#include "device/HeapPipes.h"
#include "pipes/IPipelineModel.h"
#include "device/NullSync.h"
#include "pipes/PipeNameProvider.h"

#include "pipe_library/midi_pipe_fields.h"

#include <gtest/gtest.h>

#include <map>

using midilib::pipe_t;

namespace {

// A session whose connection and default port names the test sets; the
// name provider reads nothing else of it.
class FakeSync : public NullSync
{
public:
    bool connected = false;
    // Keyed by direction and port; a pair with no entry reads as an empty name.
    std::map<std::pair<int, int>, QString> defaults;

    bool isConnected() const override { return connected; }
    QString getDefaultPortName(PortDir dir, uint8_t port) const override
    {
        // A disconnected session gives no names even when the map is filled, so a test can switch
        // state by the flag alone.
        if (!connected || port > 15)
            return QString();
        const auto it = defaults.find({dir, port});
        return it == defaults.end() ? QString() : it->second;
    }
};

class FakeDocument : public IPipelineModel
{
public:
    // The first index is 0 for preset names and 1 for the document's copy of the default names;
    // direction 0 is input and 1 is output.
    QString names[2][2][16]; // [defaults][dir][port]

    QString getPortName(bool defaults, PortDir dir, uint8_t port) const override
    {
        // Values outside the array give an empty name instead of an out-of-bounds read.
        if (dir > 1 || port > 15)
            return QString();
        return names[defaults ? 1 : 0][dir][port];
    }
};

// Byte 10 carries the type code in its low six bits; the two bits above are flags, as
// CaptionOfEveryTypeCode shows. The other bytes start at zero.
pipe_t pipeOfType(unsigned code)
{
    pipe_t p{};
    p.data[10] = uint8_t(code);
    return p;
}

// The port goes in through the library's setter, so the test does not depend on where the record
// keeps it.
pipe_t inputPipe(uint8_t port)
{
    pipe_t p = pipeOfType(midilib::PIPE_INPUT);
    midilib::pipeInputSetSource(p, port);
    return p;
}

pipe_t outputPipe(uint8_t port)
{
    pipe_t p = pipeOfType(midilib::PIPE_OUTPUT);
    midilib::pipeOutputSetDestination(p, port);
    return p;
}

using Source = IPipeNameProvider::Source;

} // namespace

TEST(PortNames, BuiltinNamesAndKinds)
{
    const char* builtin[16] = {"MIDI A",    "MIDI B",    "MIDI C",    "MIDI D",
                               "USB A",     "USB B",     "USB C",     "USB D",
                               "Virtual A", "Virtual B", "Virtual C", "Virtual D",
                               "Virtual E", "Virtual F", "Virtual G", "Virtual H"};
    // Kinds follow the port ranges: 0 to 3 are MIDI, 4 to 7 USB and 8 to 15 virtual. Kind 3 is the
    // answer for a port outside them.
    const int kinds[16] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
    for (uint8_t port = 0; port < 16; ++port) {
        EXPECT_EQ(port2builtinstring(port), builtin[port]);
        EXPECT_EQ(port2type(port), kinds[port]);
    }
    EXPECT_EQ(port2builtinstring(16), "");
    EXPECT_EQ(port2type(16), 3);
    EXPECT_EQ(port2type(255), 3);
}

TEST(PortNames, BaseProviderGivesSideAndLetter)
{
    BasePipeNameProvider base;
    struct Case
    {
        PortDir dir;
        uint8_t port;
        const char* name;
    };
    // The letter counts from A again within each kind: port 5 is the second USB port, so B, and
    // port 15 the eighth virtual one, so H. Ports 3 and 7 therefore share one text.
    const Case cases[] = {{0, 0, "FROM A"}, {1, 5, "TO B"},   {1, 15, "TO H"},
                          {0, 3, "FROM D"}, {0, 7, "FROM D"}, {1, 8, "TO A"}};
    for (const Case& c : cases) {
        // Starting from SRC_NONE proves that the call wrote the source. It reports the built-in
        // name although the preset name was asked for.
        Source used = Source::SRC_NONE;
        EXPECT_EQ(base.getPortName(&used, c.dir, c.port, Source::SRC_PRESET), c.name);
        EXPECT_EQ(used, Source::SRC_BUILTIN);
    }
    // A direction or port out of range returns an empty name and leaves the caller's source
    // variable as it was.
    Source untouched = Source::SRC_PRESET;
    EXPECT_EQ(base.getPortName(&untouched, 2, 0, Source::SRC_BUILTIN), "");
    EXPECT_EQ(base.getPortName(&untouched, 0, 16, Source::SRC_BUILTIN), "");
    EXPECT_EQ(untouched, Source::SRC_PRESET);
    // The source pointer is optional.
    EXPECT_EQ(base.getPortName(nullptr, 0, 1, Source::SRC_BUILTIN), "FROM B");
}

TEST(PortNames, EmptyDocumentFallsBackToBuiltinNames)
{
    FakeSync sync;
    FakeDocument doc;
    SyncedPipeNameProvider provider(sync, &doc);
    // port2string shows the long built-in name, while getPortName ends its walk in the short "FROM
    // A" form.
    EXPECT_EQ(port2string(provider, 0, true), "MIDI A");
    EXPECT_EQ(port2string(provider, 6, true), "USB C");
    EXPECT_EQ(port2string(provider, 15, false), "Virtual H");
    for (Source wish : {Source::SRC_EFFECTIVE_PRESET, Source::SRC_EFFECTIVE_DEFAULT}) {
        Source used = Source::SRC_NONE;
        EXPECT_EQ(provider.getPortName(&used, 0, 4, wish), "FROM A");
        EXPECT_EQ(used, Source::SRC_BUILTIN);
    }
}

TEST(PortNames, PresetNamesTakeTheKindPrefix)
{
    FakeSync sync;
    FakeDocument doc;
    // The same name on ports 1 and 9 shows that the prefix comes from the port's kind and not from
    // the name.
    doc.names[0][0][1] = "Keys";
    doc.names[0][0][9] = "Keys";
    doc.names[0][1][4] = "Synth %1 %2"; // outside text is not a format
    SyncedPipeNameProvider provider(sync, &doc);
    EXPECT_EQ(port2string(provider, 1, true), "MIDI Keys");
    EXPECT_EQ(port2string(provider, 9, true), "Virtual Keys");
    // Names are kept per direction: only input 1 was named, so output 1 stays built-in.
    EXPECT_EQ(port2string(provider, 1, false), "MIDI B");
    EXPECT_EQ(port2string(provider, 4, false), "USB Synth %1 %2");

    // Preset names are read whether or not a hub is connected.
    sync.connected = true;
    Source used = Source::SRC_NONE;
    EXPECT_EQ(provider.getPortName(&used, 0, 1, Source::SRC_PRESET), "Keys");
    EXPECT_EQ(used, Source::SRC_PRESET);
    // Asking for the preset source alone does not fall back: a missing name gives an empty text
    // and sets the source to SRC_NONE.
    EXPECT_EQ(provider.getPortName(&used, 0, 2, Source::SRC_PRESET), "");
    EXPECT_EQ(used, Source::SRC_NONE);

    // A plain base provider never shows its "FROM A" form through port2string.
    BasePipeNameProvider base;
    EXPECT_EQ(port2string(base, 0, true), "MIDI A");
}

TEST(PortNames, DefaultNamesBySessionState)
{
    FakeSync sync;
    FakeDocument doc;
    doc.names[1][0][2] = "Doc Default";
    doc.names[1][1][3] = "Doc Out";
    SyncedPipeNameProvider provider(sync, &doc);
    Source used = Source::SRC_NONE;

    // Offline: the document's copy of the default names.
    EXPECT_EQ(provider.getPortName(&used, 0, 2, Source::SRC_DEFAULT), "Doc Default");
    EXPECT_EQ(used, Source::SRC_DEFAULT);
    // With no preset name stored, port2string goes on to the default name and still adds the kind
    // prefix.
    EXPECT_EQ(port2string(provider, 2, true), "MIDI Doc Default");

    // Connected: the hub's names only; an empty hub name is not completed from the document.
    sync.connected = true;
    // The hub names only output 3, while the document has defaults for input 2 and output 3. Input
    // 2 thus tests a missing hub name and output 3 a conflict between the two.
    sync.defaults[{1, 3}] = "Hub Out";
    EXPECT_EQ(provider.getPortName(&used, 0, 2, Source::SRC_DEFAULT), "");
    EXPECT_EQ(used, Source::SRC_NONE);
    EXPECT_EQ(provider.getPortName(&used, 0, 2, Source::SRC_EFFECTIVE_DEFAULT), "FROM C");
    EXPECT_EQ(used, Source::SRC_BUILTIN);
    EXPECT_EQ(provider.getPortName(&used, 1, 3, Source::SRC_EFFECTIVE_DEFAULT), "Hub Out");
    EXPECT_EQ(used, Source::SRC_DEFAULT);

    // The preset name wins in the effective-preset walk, but not in the effective-default one.
    doc.names[0][1][3] = "Preset Out";
    EXPECT_EQ(provider.getPortName(&used, 1, 3, Source::SRC_EFFECTIVE_PRESET), "Preset Out");
    EXPECT_EQ(used, Source::SRC_PRESET);
    EXPECT_EQ(provider.getPortName(&used, 1, 3, Source::SRC_EFFECTIVE_DEFAULT), "Hub Out");

    // No name source, and unknown wishes, give the built-in name.
    used = Source::SRC_PRESET;
    EXPECT_EQ(provider.getPortName(&used, 0, 1, Source::SRC_NONE), "");
    EXPECT_EQ(used, Source::SRC_PRESET);
    EXPECT_EQ(provider.getPortName(&used, 0, 1, Source(7)), "FROM B");
    EXPECT_EQ(used, Source::SRC_BUILTIN);

    // Without a document.
    sync.connected = false;
    // Dropping the document empties both single-source lookups, but port2string still reaches the
    // built-in name.
    provider.setModel(nullptr);
    EXPECT_EQ(provider.getPortName(&used, 0, 2, Source::SRC_DEFAULT), "");
    EXPECT_EQ(provider.getPortName(&used, 0, 2, Source::SRC_PRESET), "");
    EXPECT_EQ(port2string(provider, 2, true), "MIDI C");
}

TEST(PipeTexts, CaptionOfEveryTypeCode)
{
    // Indexed by type code. The first three entries only hold places, as the loop starts at 3.
    const char* captions[] = {
        "",          "",         "",           "NOTE REMAP",    "FILTER",     "TRANSPOSE",
        "VEL AMP",   "CH REMAP", "TEMPO DIV",  "SYNC DELAY",    "HARMON",     "SC REMAP",
        "MCR SCALE", "CLOCK",    "CC LFO",     "CC LFO",        "SUSTAIN",    "FILTER",
        "CC REMAP",  "LIMITER",  "TRANSFORM",  "DISPATCHER",    "CHANCE",     "RANDOM",
        "EQUALIZER", "RESCALE",  "RANGE FLTR", "RANGE FLTR",    "RANGE FLTR", "REPEATER",
        "ARP",       "DELAY",    "LENGTH",     "SYNC DELAY MS", "CC TABLE",   "CC",
        "CC RPN",    "CC NRPN",
    };
    BasePipeNameProvider provider;
    // Stops at 37, the last table entry; code 38 is tested below because its caption depends on a
    // field of the pipe.
    for (unsigned code = 3; code < 38; ++code) {
        pipe_t p = pipeOfType(code);
        EXPECT_EQ(provider.getPipeText(p, false), captions[code]) << code;
        EXPECT_EQ(provider.getPipeText(p, true), captions[code]) << code;
        p.data[10] |= 0xC0; // bypass and broken flags do not change the type
        EXPECT_EQ(provider.getPipeText(p, false), captions[code]) << code;
    }
    EXPECT_EQ(provider.getPipeText(pipeOfType(0), false), "");
    // 63 is the largest code that fits in six bits.
    for (unsigned code = 39; code < 64; ++code)
        EXPECT_EQ(provider.getPipeText(pipeOfType(code), true), "?") << code;

    // Indexed by the lookup kind stored in the pipe. Kind 0 shares its caption with type code 11,
    // and kind 3 has none of its own.
    const char* lookups[4] = {"SC REMAP", "NOTE TO DEG", "DEG TO NOTE", "?"};
    for (unsigned char kind = 0; kind < 4; ++kind) {
        pipe_t p = pipeOfType(38);
        midilib::pipeNLUSetType(p, kind);
        EXPECT_EQ(provider.getPipeText(p, false), lookups[kind]);
    }
}

TEST(PipeTexts, PortPipes)
{
    BasePipeNameProvider base;
    // With true the text names only the direction and the port's kind; with false it is the port's
    // own name.
    EXPECT_EQ(base.getPipeText(inputPipe(0), true), "FROM MIDI");
    EXPECT_EQ(base.getPipeText(inputPipe(0), false), "FROM A");
    EXPECT_EQ(base.getPipeText(inputPipe(5), true), "FROM USB");
    EXPECT_EQ(base.getPipeText(inputPipe(12), true), "FROM VIRT");
    EXPECT_EQ(base.getPipeText(outputPipe(3), true), "TO MIDI");
    EXPECT_EQ(base.getPipeText(outputPipe(7), true), "TO USB");
    EXPECT_EQ(base.getPipeText(outputPipe(15), true), "TO VIRT");
    EXPECT_EQ(base.getPipeText(outputPipe(15), false), "TO H");

    FakeSync sync;
    FakeDocument doc;
    // The preset name replaces the text only in the form that shows the port's name; the form that
    // shows the kind ignores it.
    doc.names[0][0][0] = "Keys";
    SyncedPipeNameProvider synced(sync, &doc);
    EXPECT_EQ(synced.getPipeText(inputPipe(0), false), "Keys");
    EXPECT_EQ(synced.getPipeText(inputPipe(0), true), "FROM MIDI");
    EXPECT_EQ(synced.getPipeText(outputPipe(0), false), "TO A");
}

TEST(PortNamesDeathTest, EffectiveSourcesNeedAPortInRange)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    BasePipeNameProvider base;
    // Port 16 is caught by port2string, which returns an empty text before any assertion can fire.
    EXPECT_EQ(port2string(base, 16, true), "");
    // An effective lookup must end with some source, and port 16 has not even a built-in name, so
    // the assertion aborts. The pattern follows the C library's assert message, so the test needs
    // a build with assertions on and must change along with the asserted expression.
    EXPECT_DEATH(
        {
            FakeSync sync;
            SyncedPipeNameProvider provider(sync, nullptr);
            provider.getPortName(nullptr, 0, 16, IPipeNameProvider::SRC_EFFECTIVE_PRESET);
        },
        "PipeNameProvider: getPortName: Assertion `\\(desired != IPipeNameProvider::SRC_EFFECTIVE_PRESET && "
        "desired != IPipeNameProvider::SRC_EFFECTIVE_DEFAULT\\) \\|\\| used != IPipeNameProvider::SRC_NONE' failed");
}
