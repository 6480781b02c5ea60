// Any byte stream: MidiToUsb never breaks its counter invariant, writes at
// most two well-formed packets per byte, and UsbToMidi takes them back.
#include "pipe_library/midi_usb.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace midilib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int cable = data[0] & 0x0F;
    MidiToUsb toUsb(cable);
    UsbToMidi toMidi;
    for (size_t i = 1; i < size; ++i) {
        midi_event_t out[2];
        const int n = toUsb.process(data[i], out);
        if (n < 0 || n > 2)
            std::abort();
        for (int k = 0; k < n; ++k) {
            if (midi_get_port(out[k]) != cable)
                std::abort();
            const unsigned char cin = out[k].cin();
            if (cin < 2)
                std::abort(); // never an internal or reserved packet
            unsigned char bytes[3];
            const int written = toMidi.processEx(out[k], bytes);
            if (written < 0 || written > midi_get_data_length(out[k]))
                std::abort();
            if (UsbToMidi::process(out[k], bytes) != midi_get_data_length(out[k]))
                std::abort();
            (void)midi_classify(out[k]);
        }
        if (data[i] == 0xF0 && !toUsb.isInSysEx())
            std::abort();
    }
    return 0;
}
