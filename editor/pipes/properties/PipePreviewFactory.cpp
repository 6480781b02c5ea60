/*
 * Registers the callback that picks a preview widget by pipe type: both LFO types share one class,
 * told apart by a flag, and types without a picture get a null pointer.
 */
#include "pipes/properties/PipePreviewFactory.h"

#include "pipes/editors/PipePreviews.h"
#include "pipes/properties/PipeModel.h"

#include "pipe_library/midi_pipe.h"

void installPipePreviews()
{
    PipeModel::setPreviewFactory([](const PipeModel& model, const pipe_t& pipe,
                                    QWidget* parent) -> QWidget* {
        switch (pipe.getType()) {
        case midilib::PIPE_LFO_SOURCE:
        case midilib::PIPE_LFO_MODIFIER: {
            auto* lfo = new LFOPreview(parent, pipe, pipe.getType() == midilib::PIPE_LFO_MODIFIER);
            // The connection ends by itself when the model or the preview is destroyed.
            QObject::connect(&model, &PipeModel::previewResetRequested, lfo, &LFOPreview::reset);
            return lfo;
        }
        case midilib::PIPE_EQUALIZER: return new EqualizerPreview(parent, pipe);
        default: return nullptr;
        }
    });
}
