/*
 * Decides for a given record which parameters mean anything at its current settings.
 * inactiveParamText() judges one parameter from the values stored in the record, and
 * supportedMappingParams() builds a short-lived type model, walks its parameters and keeps those
 * that are mappable, enabled and get an empty text. The model's isEnabled answer is handed into
 * the text function, so both tests work from the same result.
 */
#include "pipes/MappableParams.h"

#include "pipes/IModelPipeOwner.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/models/ModelPipeFactory.h"

#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipe_values.h"

#include <QObject>

namespace {

constexpr int NOTE_LOOKUP_KIND_PARAM = 18;
constexpr int NOTE_LOOKUP_DEGREE_COUNT_PARAM = 19;

unsigned pipeParam(const midilib::pipe_t& pipe, int param)
{
    return midilib::MidiPipelineBuilder::getPipeParam(
        0, pipe, static_cast<midilib::ParamIndex>(param), nullptr, nullptr, nullptr);
}

// The owner of a model that drives no view: every parameter stays a row.
class ViewlessOwner : public IModelPipeOwner
{
public:
    const IPipeNameProvider* getPipeNameProvider() const override { return &m_names; }
    QString catalogParameterName(const midilib::pipe_t&) const override { return QString(); }
    ILiveDeviceInfo* getLiveDeviceInfo() const override { return nullptr; }
    bool hasDelegateParent() const override { return false; }

private:
    BasePipeNameProvider m_names;
};

} // namespace

QString inactiveParamText(const midilib::pipe_t& pipe, ParamIndex param, bool enabled)
{
    const unsigned type = pipe.getType();
    if (type >= midilib::PIPE_CC && type <= midilib::PIPE_CC_NRPN) {
        const unsigned resolution = midilib::pipeCCNRPNGetResolution(pipe);
        bool inactive = false;
        if (param >= 17 && param <= 67) {
            // From 17 on, parameters come in groups of three. Resolution 0 keeps the first of each
            // group, resolution 1 the second, and other resolutions keep all three. Parameter 21
            // gives (21 - 17) % 3 = 1, so it is active at resolution 1 and inactive at 0.
            const int k = (param - 17) % 3;
            inactive = (k != 0 && resolution == 0) || (k != 1 && resolution == 1);
        }
        if (type == midilib::PIPE_CC
            && ((param == 1 && resolution == 1) || (param == 2 && resolution == 0)))
            inactive = true;
        return inactive ? QObject::tr("Inactive at this resolution.") : QString();
    }
    if (type == midilib::PIPE_NOTE_LOOKUP) {
        const unsigned kind = pipeParam(pipe, NOTE_LOOKUP_KIND_PARAM);
        if (param >= 1 && param <= 15) {
            if (param > 12 && kind == midilib::NOTE_LOOKUP_NOTE_TO_DEGREE)
                return QObject::tr("Inactive in Note to Degree mode.");
            // With a degree count of 7, parameters 1 to 7 stay active and 8 to 15 do not.
            if (kind == midilib::NOTE_LOOKUP_DEGREE_TO_NOTE
                && pipeParam(pipe, NOTE_LOOKUP_DEGREE_COUNT_PARAM) < unsigned(param))
                return QObject::tr("Inactive at this degree count.");
        } else if (param == 21 || param == 22) {
            if (kind != midilib::NOTE_LOOKUP_DEGREE_TO_NOTE)
                return QObject::tr("Inactive in Note to Degree mode.");
            // `enabled` matters only here; the other answers ignore it, so callers must still test
            // it themselves.
            if (!enabled)
                return QObject::tr("Inactive outside the Minor scale.");
        }
    }
    return QString();
}

QSet<ParamIndex> supportedMappingParams(const midilib::pipe_t& pipe)
{
    // Declared before the model so that it is destroyed after it: a model keeps a plain pointer to
    // its owner.
    ViewlessOwner owner;
    const QSharedPointer<BasePipe> model = createModelPipe(pipe, &owner);
    QSet<ParamIndex> supported;
    for (const IParam* param : model->getParams()) {
        const bool enabled = param->isEnabled(pipe);
        if (param->isMappable() && enabled
            && inactiveParamText(pipe, param->getParamIndex(), enabled).isEmpty())
            supported.insert(param->getParamIndex());
    }
    return supported;
}
