// The serial frame receiver: arbitrary bytes from the port, in arbitrary
// pieces, through SerialAPI over the in-memory backend.
#include "device/transport/serial_api.h"

#include "tests/support/device/memory_serial_backend.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto backend = std::make_unique<MemorySerialBackend>();
    auto dev = backend->addPort("/dev/ttyACM0", "TV-0000001");
    SerialAPI api(std::move(backend));
    _Handle* h = reinterpret_cast<_Handle*>(uintptr_t(1));
    if (!api.open(h))
        return 0;
    size_t pos = 0;
    uint8_t out[1100];
    while (pos < size) {
        // The first byte of each piece sets its length and the reader's capacity.
        const uint8_t ctl = data[pos++];
        const size_t piece = std::min<size_t>(size - pos, size_t(ctl & 0x3F) * 8 + 1);
        dev->pushToHost(std::vector<uint8_t>(data + pos, data + pos + piece));
        pos += piece;
        const size_t capacity = (ctl & 0x40) ? 16 : sizeof out;
        for (int i = 0; i < 8; ++i) {
            const int n = api.recv(h, out, capacity);
            if (n > int(capacity))
                __builtin_trap();
            if (n == 0)
                break;
        }
        if (ctl == 0xFF)
            api.resync(h);
    }
    return 0;
}
