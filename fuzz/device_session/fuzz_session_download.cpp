// The live session reading whatever a hub holds: pipes, heads, mapping
// lists, names, description and comments come from the input. A download
// must end (no hang) and hand out only a store that passed the check.
#include "device/session/Synchronization.h"

#include "tests/support/device/fake_clock.h"
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include "pipe_library/midi_pipeline.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Hands out the input byte by byte and gives zeros once it has run out, so a short input still
// fills a whole preset. pos never passes size.
struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t next() { return pos < size ? data[pos++] : 0; }
    void fill(uint8_t* out, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            out[i] = next();
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Static, because Qt allows one application object per process and it has to last through all
    // inputs.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FakeClock clock(1);
    FakeCommAPI api(clock);
    FakeHub::Profile profile;
    profile.hardware = fakewire::version(1, 0, 0);
    FakeHub hub("TV-0000001", profile);
    hub.attach(api);
    api.refresh();
    TolvaneSync sync(clock, SessionLink::DIRECT);
    version_info_t hw, fw;
    HubComMode mode;
    if (sync.connect(hw, fw, mode, TolvaneSync::PURPOSE_NORMAL, hub.port(), hub.port())
        != TolvaneSync::CONNECT_OK)
        std::abort();

    Reader in{data, size};
    // A reference into the hub, so the writes below change what the session downloads later. They
    // come after the connect, which therefore does not depend on the input and may abort on
    // failure.
    FakeHub::Preset& live = hub.live();
    in.fill(live.heads.data(), live.heads.size());
    const size_t pipes = std::min<size_t>(in.next(), live.pipes.size());
    for (size_t i = 0; i < pipes; ++i)
        in.fill(live.pipes[i].data(), 12);
    // An entry takes one byte, and two more for its value only if that byte is divisible by 4: a 5
    // leaves the entry 0, an 8 reads a 16-bit value. This keeps most entries empty. Once the input
    // has run out, entries become 0.
    for (auto& t : live.table)
        t = uint16_t(in.next() % 4 == 0 ? in.next() | in.next() << 8 : 0);
    const size_t mappings = std::min<size_t>(in.next(), live.mappings.size());
    for (size_t i = 0; i < mappings; ++i)
        in.fill(live.mappings[i].data(), 8);
    live.description.assign(in.next(), 0);
    in.fill(live.description.data(), live.description.size());
    // The comments take all the input that is left, cut to 1024 bytes; the resize never pads.
    live.comments.assign(in.data + std::min(in.pos, in.size), in.data + in.size);
    live.comments.resize(std::min<size_t>(live.comments.size(), 1024));

    int error = 0;
    QSharedPointer<HeapPipes> got = sync.download(error, 255);
    // A null result is an accepted outcome. A store that is handed out must load again without an
    // error.
    if (got) {
        midilib::MidiPipeline check;
        if (midilib::MidiPipeline::load(check, got.data(), got.data(), nullptr, nullptr) != 0)
            std::abort();
    }
    // The download may have ended the connection, so the remaining calls run only if the session
    // is still up. Their results are ignored; they only have to return.
    if (sync.getStatus() != TolvaneSync::STATUS_NOT_CONNECTED) {
        sync.downloadDescription(255);
        sync.downloadAnnotations(255);
        // Passes one mask byte per head, copied from the heads the input supplied.
        std::vector<uint8_t> mask(live.heads.begin(), live.heads.end());
        sync.resyncPipes(mask);
    }
    return 0;
}
