// The probe stream from arbitrary bytes, cut into chunks the input chooses:
// the decoder alone, and the session's processing of what the monitor reads.
// No assertion may fire, every cut must give the same events, and the
// session's sequence numbers must follow each other without gaps.
#include "device/ProbeDecoder.h"
#include "device/session/Synchronization.h"

#include "tests/support/device/fake_clock.h"
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include <QCoreApplication>

#include <cstdlib>
#include <vector>

namespace {

// Decodes with chunks of the given lengths (cycled); the unread rest is kept, as the session keeps it.
std::vector<ProbeDecoder::event_t> decode(const uint8_t* data, size_t size, bool counts,
                                          const std::vector<size_t>& cuts)
{
    ProbeDecoder d;
    d.setOutputEventCountEnabled(counts);
    std::vector<uint8_t> buffer;
    std::vector<ProbeDecoder::event_t> out;
    size_t at = 0, k = 0;
    while (at < size) {
        const size_t n = std::min(size - at, cuts.empty() ? size : cuts[k++ % cuts.size()]);
        buffer.insert(buffer.end(), data + at, data + at + n);
        at += n;
        size_t pos = 0;
        while (size_t used = d.process(buffer.data() + pos, buffer.size() - pos))
            pos += used;
        buffer.erase(buffer.begin(), buffer.begin() + long(pos));
        for (const auto& b : d.getDecodedBatches())
            out.insert(out.end(), b.begin, b.end);
        d.consumeDecodedBatches(d.getDecodedBatches().size());
    }
    return out;
}

bool same(const std::vector<ProbeDecoder::event_t>& a, const std::vector<ProbeDecoder::event_t>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].ticks != b[i].ticks || a[i].type != b[i].type || a[i].direction != b[i].direction
            || a[i].data0 != b[i].data0 || a[i].data1 != b[i].data1)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool counts = data[0] & 1;
    std::vector<size_t> cuts;
    for (int i = 1; i < 8; ++i)
        cuts.push_back(1 + ((data[1] >> (i % 8)) & 0x0F) * i);
    const uint8_t* stream = data + 2;
    const size_t length = size - 2;

    // Chunk cuts change nothing as long as no rest stays undecodable: the
    // decoder alone never drops, so all cuts agree with one whole pass.
    const auto whole = decode(stream, length, counts, {});
    if (!same(whole, decode(stream, length, counts, cuts)))
        std::abort();

    FakeClock clock(1);
    FakeCommAPI api(clock);
    FakeHub hub("TV-0000001", FakeHub::Profile::firmwareVersion(1, counts ? 17 : 16, 0));
    hub.attach(api);
    TolvaneSync sync(clock, SessionLink::DIRECT);
    version_info_t hw, fw;
    HubComMode mode;
    if (sync.connect(hw, fw, mode, TolvaneSync::PURPOSE_NORMAL, hub.port(), hub.port())
        != TolvaneSync::CONNECT_OK)
        std::abort();
    uint64_t next = 1;
    bool gap = false;
    QObject::connect(&sync, &TolvaneSync::probedEventsWithMetadata,
                     [&](const ProbeBatchMetadata& m, const std::vector<ProbeDecoder::event_t>& e) {
                         // Numbers start again at 1 after a reset of the stream.
                         gap |= (m.firstSequence != next && m.firstSequence != 1)
                                || m.lastSequence + 1 != m.firstSequence + e.size();
                         next = m.lastSequence + 1;
                     });
    size_t at = 0, k = 0;
    while (at < length) {
        const size_t n = std::min<size_t>({length - at, cuts[k++ % cuts.size()] * 3, 200});
        hub.pushProbeChunk(fakewire::Bytes(stream + at, stream + at + n));
        at += n;
        sync.monitor();
    }
    if (gap)
        std::abort();
    return 0;
}
