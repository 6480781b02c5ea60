#pragma once

#include "pipe_library/midi_event.h"

#include <functional>

class QWidget;
class SizedProgressDialog;
class TolvaneSync;

// MIDI learn: the next MIDI event a hub sees, awaited behind a busy dialog
// the user can cancel.
class MidiLearn
{
public:
    // False when cancelled, the preset changed or the hub stopped answering.
    static bool learnFrom(TolvaneSync& session, QWidget* parent, midilib::midi_event_t& event);
    // Called with the busy dialog once it is shown; tests press its Cancel.
    static void setDialogObserver(std::function<void(SizedProgressDialog&)> observer);

private:
    static std::function<void(SizedProgressDialog&)>& dialogObserver();
};
