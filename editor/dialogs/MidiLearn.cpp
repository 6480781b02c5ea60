/*
 * Waits for the next MIDI event of a session while a modal busy dialog is on screen. Cancel is
 * tied to the session before the wait starts, since learnFrom stays inside sniffMidiEvent until
 * that returns and can't poll the dialog itself.
 */
#include "dialogs/MidiLearn.h"

#include "device/session/Synchronization.h"
#include "foundation/ProgressDialogs.h"

void MidiLearn::setDialogObserver(std::function<void(SizedProgressDialog&)> observer)
{
    dialogObserver() = std::move(observer);
}

std::function<void(SizedProgressDialog&)>& MidiLearn::dialogObserver()
{
    static std::function<void(SizedProgressDialog&)> observer;
    return observer;
}

bool MidiLearn::learnFrom(TolvaneSync& session, QWidget* parent, midilib::midi_event_t& event)
{
    // Minimum and maximum are both 0, so the bar shows plain activity: nobody knows when the event
    // will come.
    SizedProgressDialog busy(
        QStringLiteral("Mapping... Send a Note or CC message to any Tolvane input port."),
        QStringLiteral("Cancel"), 0, 0, parent,
        Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    busy.setModal(true);
    QObject::connect(&busy, &QProgressDialog::canceled, &busy, &QProgressDialog::cancel);
    // The wait pumps the event loop; Cancel ends it there.
    QObject::connect(&busy, &QProgressDialog::canceled, &session, [&session] { session.cancel(); });
    busy.show();
    if (dialogObserver())
        dialogObserver()(busy);
    const bool learned = session.sniffMidiEvent(event);
    busy.close();
    return learned;
}
