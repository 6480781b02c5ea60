#pragma once
// Follows what leaves the ports as a synthesizer would: which notes sound
// per (port, channel, note), a Control Change 123 ending its channel's notes;
// and notes every data byte of 0x80 or more.

#include "pipe_library/midi_event.h"

#include <set>
#include <sstream>
#include <string>
#include <vector>

struct SoundingNotes
{
    std::set<unsigned> notes; // port << 11 | channel << 7 | note
    std::vector<std::string> faults;

    void follow(unsigned int packet)
    {
        const midilib::midi_event_t e = midilib::midi_event_t::fromUint(packet);
        const unsigned cin = e.cin();
        if (cin >= 8 && cin <= 14 && (e.data(1) >= 0x80 || e.data(2) >= 0x80)) {
            std::ostringstream os;
            os << "data byte of 0x80 or more in 0x" << std::hex << packet;
            faults.push_back(os.str());
        }
        const unsigned key = unsigned(midilib::midi_get_port(e)) << 11 | (e.data(0) & 0x0Fu) << 7
                             | (e.data(1) & 0x7Fu);
        if (cin == 9 && e.data(2) != 0)
            notes.insert(key);
        else if (cin == 8 || cin == 9)
            notes.erase(key);
        else if (cin == 11 && e.data(1) == 123)
            notes.erase(notes.lower_bound(key & ~0x7Fu), notes.lower_bound((key & ~0x7Fu) + 128));
    }
    void follow(const std::vector<unsigned int>& packets)
    {
        for (unsigned int p : packets)
            follow(p);
    }
    std::string describe() const
    {
        std::ostringstream os;
        for (unsigned key : notes)
            os << " (port " << (key >> 11) << ", ch " << ((key >> 7) & 15) << ", note "
               << (key & 127) << ")";
        return os.str();
    }
};
