#pragma once
// The fake hub behind a patch that serves what it lacks (see PatchedHub).
#include <fake_comm_api.h>
#include <fake_hub.h>
#include <fake_wire.h>

#include <midi_pipes.h>

#include <cstring>
#include <vector>

namespace sessiontest {

using fakewire::Bytes;
using fakewire::get32;

// Stands between the port and the fake hub: keeps the log of requests as
// the host sent them and serves what the fake hub does not: the upload's
// all-zero header record for slot 0, and parameter writes applied to the
// pipe record as the hub applies them.
class PatchedHub : public FakeCommAPI::IPeer
{
public:
    explicit PatchedHub(FakeHub &hub) : m_hub(hub) {}
    std::vector<Bytes> requests;

    void onHostBytes(FakeCommAPI &api, _Handle *port, const uint8_t *data, size_t n) override
    {
        m_in.feed(data, n);
        Bytes payload;
        bool good = false;
        while (m_in.next(payload, good)) {
            if (!good || payload.size() < 2 || (payload[0] & 0x80)) {
                Bytes framed = fakewire::frame(payload);
                if (!good)
                    framed.back() ^= 0x5A;
                m_hub.onHostBytes(api, port, framed.data(), framed.size());
                continue;
            }
            requests.push_back(payload);
            Bytes forward = payload;
            const bool header = payload[0] == 6 && payload.size() == 15 && payload[2] == 0;
            if (header) // an acknowledged value write in its place keeps the sequence
                forward = {4, payload[1], 0, 18, 0, 0, 0, 0};
            const Bytes framed = fakewire::frame(forward);
            m_hub.onHostBytes(api, port, framed.data(), framed.size());
            FakeHub::Preset &p = context();
            if (header)
                fakewire::pipeWireToRecord(&payload[3], p.pipes[0].data());
            if (payload[0] == 23 && payload.size() == 8 && payload[2] != 0 && payload[2] < p.pipes.size())
                applyParam(p, payload[2], payload[3], get32(&payload[4]));
        }
    }
    void onRefresh(FakeCommAPI &api) override { m_hub.onRefresh(api); }

private:
    FakeHub::Preset &context()
    {
        const uint32_t c = m_hub.value(44);
        return c < FakeHub::PRESET_COUNT ? m_hub.preset(int(c)) : m_hub.live();
    }
    static void applyParam(FakeHub::Preset &p, uint8_t index, uint8_t param, uint32_t value)
    {
        std::vector<midilib::pipe_t> records(p.pipes.size());
        for (size_t i = 0; i < records.size(); ++i)
            std::memcpy(records[i].data, p.pipes[i].data(), 12);
        const unsigned char heads[midilib::MIDI_PIPE_HEADS] = {};
        midilib::MidiPipes store(records.data(), uint16_t(records.size()), heads, nullptr);
        store.setPipeParam(index, midilib::ParamIndex(param), value, nullptr, nullptr);
        std::memcpy(p.pipes[index].data(), records[index].data, 12);
    }

    FakeHub &m_hub;
    fakewire::Deframer m_in;
};

} // namespace sessiontest
