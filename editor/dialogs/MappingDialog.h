#pragma once
// Edits one MIDI mapping of a pipe parameter: the message (port, channel,
// CC / Note On / Note On & Off and its number), how its value becomes the
// parameter's (mode over Low..High), and whether the message is dropped.

#include "pipe_library/midi_mappings.h"
#include "pipes/editors/CCPickerSpinBox.h"
#include "pipes/editors/NoteSpinBox.h"

#include <QDialog>

class IPipeNameProvider;
class PipeModel;
class QCheckBox;
class QComboBox;
class QSpinBox;

class MappingDialog : public QDialog
{
    Q_OBJECT
public:
    using NumberBox = CCPickerSpinBoxBase<NoteSpinBox>;

    MappingDialog(QWidget* parent, const midilib::MidiMappings::param_info_t& info,
                  const IPipeNameProvider& names, PipeModel& model);

    // Writes the widgets into the record when accepted.
    int exec() override;
    // The record: the result after an accepted exec(), else as given.
    const midilib::MidiMappings::param_info_t& info() const { return m_info; }
    // The record the widgets hold now, written over the given one.
    midilib::MidiMappings::param_info_t editedInfo() const;

public slots:
    void onTypeChanged(int index);

private:
    void setNumber(int number, bool plain);

    midilib::MidiMappings::param_info_t m_info;
    QComboBox* m_port = nullptr;
    QComboBox* m_type = nullptr;
    QSpinBox* m_channel = nullptr;
    NumberBox* m_id = nullptr;
    QComboBox* m_mode = nullptr;
    QSpinBox* m_low = nullptr;
    QSpinBox* m_high = nullptr;
    QCheckBox* m_skip = nullptr;
};
