// Replies from a hostile hub, fed to the host side of the codec between
// requests of its own.
#include "device/protocol/hub_com.h"

#include <cstring>
#include <vector>

namespace {

// Requests are dropped and reported as sent; whatever the codec takes for replies comes from the
// input instead.
struct Sink : HubCom::ITransport
{
    bool send(const uint8_t*, uint8_t) override { return true; }
    bool send16(const uint8_t*, uint16_t) override { return true; }
};

// Folds the callback arguments into one sum, so that the values the codec hands out are really
// read. The sum may wrap, which is harmless for an unsigned type.
struct Listener : HubCom::IListener
{
    uint32_t sum = 0;
    void onError(uint8_t s, uint8_t c) override { sum += s + c; }
    void onAck(uint8_t s) override { sum += s; }
    void onGetValue(uint8_t, uint16_t id, uint32_t v) override { sum += id + v; }
    void onGetPipe(uint8_t, uint8_t i, const pipe_t& p) override { sum += i + p.data[11]; }
    void onGetPipeline(uint8_t, uint8_t h, uint8_t f) override { sum += h + f; }
    void onGetBytes(uint8_t, uint16_t, const uint8_t* d, uint8_t n) override { touch(d, n); }
    void onGetBytesEx(uint8_t, uint16_t, uint16_t, const uint8_t* d, uint8_t n) override
    {
        touch(d, n);
    }
    void onGetParamTableEntry(uint8_t, uint8_t n, uint16_t h) override { sum += n + h; }
    void onGetParam(uint8_t, uint16_t i, ParamMapping m) override { sum += i + m.data[0]; }
    void onReadMicroTuning(uint8_t, int8_t a, int8_t b, uint64_t f, uint64_t s) override
    {
        sum += uint32_t(a + b + f + s);
    }
    // Visits every byte the codec claims to deliver, so a length beyond the received message shows
    // up as an over-read.
    void touch(const uint8_t* d, uint8_t n)
    {
        for (unsigned i = 0; i < n; ++i)
            sum += d[i];
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sink sink;
    Listener listener;
    HubCom codec;
    codec.setTransport(&sink);
    codec.setListener(&listener);
    size_t pos = 0;
    while (pos < size) {
        const uint8_t ctl = data[pos++];
        // The low two bits choose the request made before the next message, and the upper six give
        // that message's length, 0 to 63. For example, 0x16 calls getBytesEx(56, 22) and then
        // feeds up to 5 bytes. A value of 3 sends no request, so messages can also arrive back to
        // back.
        switch (ctl & 3) {
        case 0: codec.establishConnection(); break;
        case 1: codec.getValue(ctl); break;
        case 2: codec.getBytesEx(56, ctl); break;
        default: break;
        }
        const size_t n = std::min<size_t>(size - pos, ctl >> 2);
        // An exact-size heap copy so that any over-read is caught.
        std::vector<uint8_t> message(data + pos, data + pos + n);
        pos += n;
        codec.processReceived(message.empty() ? nullptr : message.data(), uint16_t(n));
    }
    // The mask makes the result 0 whatever the sum is, as libFuzzer gives other return values a
    // meaning of their own.
    return int(listener.sum & 0);
}
