// MIDI learn: the next MIDI event the hub sees, waited for behind a busy
// dialog the user can cancel.
#include "app/tolvane_editor.h"

#include "foundation/ProgressDialogs.h"

void tolvane_editor::setLearnDialogObserver(std::function<void(SizedProgressDialog&)> observer)
{
    learnDialogObserver() = std::move(observer);
}

std::function<void(SizedProgressDialog&)>& tolvane_editor::learnDialogObserver()
{
    static std::function<void(SizedProgressDialog&)> observer;
    return observer;
}

bool tolvane_editor::learnMidiEventFrom(TolvaneSync& session, QWidget* parent,
                                        midilib::midi_event_t& event)
{
    SizedProgressDialog busy(
        QStringLiteral("Mapping... Send a Note or CC message to any Tolvane input port."),
        QStringLiteral("Cancel"), 0, 0, parent,
        Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    busy.setModal(true);
    connect(&busy, &QProgressDialog::canceled, &busy, &QProgressDialog::cancel);
    // The wait pumps the event loop; Cancel ends it there.
    connect(&busy, &QProgressDialog::canceled, &session, [&session] { session.cancel(); });
    busy.show();
    if (learnDialogObserver())
        learnDialogObserver()(busy);
    const bool learned = session.sniffMidiEvent(event);
    busy.close();
    return learned;
}
