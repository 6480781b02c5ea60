// Requests from a hostile host, fed to the device side of the codec.
#include "device/protocol/hub_com.h"

#include <vector>

namespace {

// Swallows what the codec sends and adds up the lengths. Both calls return true, so the codec
// never sees a failed send here.
struct Sink : HubCom::ITransport
{
    size_t bytes = 0;
    bool send(const uint8_t*, uint8_t n) override
    {
        bytes += n;
        return true;
    }
    bool send16(const uint8_t*, uint16_t n) override
    {
        bytes += n;
        return true;
    }
};

// Answers every request with a reply of its kind, using the arguments.
struct Handler : HubCom::ICommandHandler
{
    // Sized to the largest length a uint8_t can hold, so a reply length cut down to one byte
    // cannot run past it. Bytes written by one message stay here and go out in later replies of
    // the same input.
    uint8_t buf[255] = {};
    bool getValueEx(HubCom::IResponder& r, uint16_t id, uint32_t a) override
    {
        r.sendGetValueResponse(id, a);
        return true;
    }
    bool getValue(HubCom::IResponder& r, uint16_t id) override
    {
        r.sendGetValueResponse(id, id);
        // The reply is sent for every id, but the result is true only for odd ones: id 6 sends the
        // value 6 and then returns false, so the codec also meets a false result after a reply has
        // gone out.
        return id & 1;
    }
    bool setValue(HubCom::IResponder& r, uint16_t, uint32_t) override
    {
        r.sendAck();
        return true;
    }
    bool getPipe(HubCom::IResponder& r, uint8_t i) override
    {
        r.sendGetPipeResponse(i, pipe_t{});
        return true;
    }
    bool setPipe(HubCom::IResponder& r, uint8_t, const pipe_t&) override
    {
        r.sendAck();
        return true;
    }
    bool setPipeParam(HubCom::IResponder& r, uint8_t, uint8_t, uint32_t) override
    {
        r.sendAck();
        return true;
    }
    bool getPipeline(HubCom::IResponder& r, uint8_t h) override
    {
        r.sendGetPipelineResponse(h, h);
        return true;
    }
    // The one handler that sends nothing and returns false, which gives the codec a plain refusal
    // to deal with.
    bool setPipeline(HubCom::IResponder&, uint8_t, uint8_t) override { return false; }
    bool setPipeOrder(HubCom::IResponder& r, uint8_t, uint8_t) override
    {
        r.sendAck();
        return true;
    }
    bool getParamTableEntry(HubCom::IResponder& r, uint8_t n) override
    {
        r.sendGetParamTableEntryResponse(n, n);
        return true;
    }
    bool setParamTableEntry(HubCom::IResponder& r, uint8_t, uint16_t) override
    {
        r.sendAck();
        return true;
    }
    bool getParam(HubCom::IResponder& r, uint16_t i) override
    {
        r.sendGetParamResponse(i, ParamMapping{});
        return true;
    }
    bool setParam(HubCom::IResponder& r, uint16_t, ParamMapping) override
    {
        r.sendAck();
        return true;
    }
    bool clearStuff(HubCom::IResponder& r, uint8_t) override
    {
        r.sendAck();
        return true;
    }
    bool getBytes(HubCom::IResponder& r, uint16_t id) override
    {
        // The low byte of the id doubles as the reply length: id 0x0138 returns 56 bytes and id
        // 0x0100 returns none.
        r.sendGetBytesResponse(id, buf, uint8_t(id));
        return true;
    }
    bool setBytes(HubCom::IResponder& r, uint16_t, const uint8_t* d, uint8_t n) override
    {
        copy(d, n);
        r.sendAck();
        return true;
    }
    bool setBytes16(HubCom::IResponder& r, uint16_t, const uint8_t* d, uint16_t n) override
    {
        // Here n can exceed the size of buf; copy wraps its index to cope with that.
        copy(d, n);
        r.sendAck();
        return true;
    }
    bool getBytesEx(HubCom::IResponder& r, uint16_t id, uint16_t o) override
    {
        // The offset is echoed and its low byte sets the length, but the data starts at buf[0]
        // whatever the offset: 0x0105 sends the first 5 bytes.
        r.sendGetBytesExResponse(id, o, buf, uint8_t(o));
        return true;
    }
    bool setBytesEx(HubCom::IResponder& r, uint16_t, uint16_t, const uint8_t* d, uint8_t n) override
    {
        copy(d, n);
        r.sendAck();
        return true;
    }
    bool storageOp(HubCom::IResponder& r, uint16_t, uint32_t) override
    {
        r.sendAck();
        return true;
    }
    bool eraseFirmware(HubCom::IResponder& r) override
    {
        r.sendAck();
        return true;
    }
    bool startFirmwareUpgrade(HubCom::IResponder& r, uint32_t) override
    {
        r.sendAck();
        return true;
    }
    bool writePage(HubCom::IResponder& r, uint16_t) override
    {
        r.sendAck();
        return true;
    }
    bool writeSignature(HubCom::IResponder& r, uint16_t) override
    {
        r.sendAck();
        return true;
    }
    bool reboot(HubCom::IResponder& r, uint8_t) override
    {
        r.sendAck();
        return true;
    }
    bool writeMicrotuning(HubCom::IResponder& r, int8_t, uint64_t, uint64_t) override
    {
        r.sendAck();
        return true;
    }
    bool readMicrotuning(HubCom::IResponder& r, int8_t a, int8_t b) override
    {
        r.sendReadMicroTuningResponse(a, b, 1, 2);
        return true;
    }
    // Reads all n source bytes, so a length larger than the real payload becomes an over-read that
    // a sanitizer can report. The index wraps at 255, so byte 255 lands on buf[0] again. With n of
    // 0, d is not touched and may be null.
    void copy(const uint8_t* d, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            buf[i % sizeof buf] ^= d[i];
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sink sink;
    Handler handler;
    HubCom codec;
    // The codec gets the addresses of sink and handler, so both are declared before it and outlive
    // it. All three are new for each input, while codec state carries over between messages of one
    // input.
    codec.setTransport(&sink);
    codec.setCommandHandler(&handler);
    size_t pos = 0;
    while (pos + 2 <= size) {
        // A message is a two-byte length, high byte first, followed by its payload. The loop
        // condition keeps the subtraction from wrapping. With size 10 and a prefix of 01 00, the
        // 256 asked for is cut to the 8 bytes left. The length is at most 65535, so the uint16_t
        // cast below loses nothing.
        const size_t n = std::min<size_t>(size - pos - 2, size_t(data[pos]) << 8 | data[pos + 1]);
        pos += 2;
        std::vector<uint8_t> message(data + pos, data + pos + n);
        pos += n;
        codec.processReceived(message.empty() ? nullptr : message.data(), uint16_t(n));
    }
    return 0;
}
