#pragma once
// Records of any pipe type made by random valid edits through the type's
// own parameters, as the properties panel could make them.

#include "PropertiesFixture.h"

#include "device/HeapPipes.h"

#include "pipes/PipeJsonValues.h"

#include "pipe_library/midi_pipeline_builder.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <random>

namespace properties {

// A random valid edit of the kind of `current`, within its limits; invalid
// for kinds without one (a button) or a choice with no enabled option.
// `anyReal`: a real anywhere in its range at its decimals, not only on its
// steps.
inline QVariant randomEditValue(const QVariant& current, std::mt19937& random, bool anyReal = false)
{
    const auto pick = [&random](int count) {
        return std::uniform_int_distribution<int>(0, count - 1)(random);
    };
    const auto between = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(std::min(low, high), std::max(low, high))(random);
    };
    switch (jsonValueKindOf(current)) {
    case JsonValueKind::Integer: {
        IntegerValue v = current.value<IntegerValue>();
        v.value = between(v.min, v.max);
        return QVariant::fromValue(v);
    }
    case JsonValueKind::Real: {
        RealValue v = current.value<RealValue>();
        const double steps = v.step > 0 ? std::floor((v.max - v.min) / v.step) : 0;
        v.value = v.min + v.step * between(0, int(std::min(steps, 1e6)));
        if (anyReal) {
            const double scale = std::pow(10.0, v.decimals);
            v.value = std::clamp(
                std::round(std::uniform_real_distribution<double>(v.min, v.max)(random) * scale)
                    / scale,
                v.min, v.max);
        }
        return QVariant::fromValue(v);
    }
    case JsonValueKind::Port: return QVariant::fromValue(PortValue(uint8_t(between(0, 15))));
    case JsonValueKind::Bool: return QVariant(bool(between(0, 1)));
    case JsonValueKind::Combo: {
        ComboValue v = current.value<ComboValue>();
        std::vector<int> enabled;
        for (int i = 0; i < v.labels.size(); ++i)
            if (!v.disabled.count(i))
                enabled.push_back(i);
        if (enabled.empty())
            return QVariant();
        v.value = enabled[pick(int(enabled.size()))];
        return QVariant::fromValue(v);
    }
    case JsonValueKind::OptionalNote: {
        OptionalNoteValue v = current.value<OptionalNoteValue>();
        v.value = between(0, 4) == 0 ? -1 : between(v.min, v.max);
        return QVariant::fromValue(v);
    }
    case JsonValueKind::Note: {
        NoteValue v = current.value<NoteValue>();
        v.value = between(v.min, v.max);
        return QVariant::fromValue(v);
    }
    case JsonValueKind::Range: {
        RangeValue v = current.value<RangeValue>();
        v.ranges.clear();
        uint64_t used = 0;
        for (int n = between(0, 4); n > 0; --n) {
            int low = between(v.min, v.max);
            int high = between(0, 1) ? low : between(low, v.max);
            const uint64_t cost = low == high ? 1 : 2;
            if (used + cost > v.maxCount)
                break;
            used += cost;
            v.ranges.emplace_back(uint8_t(low), uint8_t(high));
        }
        return QVariant::fromValue(v);
    }
    default: return QVariant();
    }
}

// Places records as the import does and edits them through the type models,
// so that every record it makes is one the properties panel could make.
class RandomEditor
{
public:
    RandomEditor(const pipe_t& base, uint32_t seed) : m_store(256, 0), m_random(seed)
    {
        midilib::MidiPipelineBuilder::initializeNew(m_builder, &m_store);
        // A source heads its own row, anything else follows an Input.
        if (base.isEventSource()) {
            m_id = m_builder.addPipe(0, base);
        } else {
            const uint8_t input = m_builder.addPipe(0, MidiPipeFactory::createInput(0));
            m_id = m_builder.addPipe(input, base);
        }
    }

    bool placed() const { return m_id != 0; }
    const pipe_t& record() const { return m_store.at(m_id); }

    // A random valid value for each parameter, set through the model the way
    // the import sets keys: a parameter after the ones it depends on, each at
    // most once, the model inspected afresh after a change of the rows. So no
    // parameter is set that the final values disable: every byte is one the
    // JSON shows.
    void edit()
    {
        BareOwner owner(false);
        QSet<QString> done;
        for (bool progress = true; progress;) {
            progress = false;
            const QSharedPointer<BasePipe> model = createModelPipe(record(), &owner);
            const std::vector<IParam*> params = model->getParams();
            const auto settable = [this, &done](const IParam* param) {
                return param && !param->isLiveOnly() && param->isEnabled(record())
                       && !(param->getFlags() & PARAM_FLAG_NOT_JSON_EXPORTABLE)
                       && !done.contains(param->getJsonKey(record()));
            };
            QSet<ParamIndex> waiting;
            for (const IParam* param : params)
                if (settable(param))
                    waiting.insert(param->getParamIndex());
            for (const IParam* param : params) {
                if (!settable(param))
                    continue;
                const PipeParamDependencies dependencies =
                    model->getParamDependenciesByIndex(record(), param->getParamIndex());
                if (std::any_of(dependencies.prerequisites.begin(),
                                dependencies.prerequisites.end(),
                                [&](int index) { return waiting.contains(index); }))
                    continue;
                done.insert(param->getJsonKey(record()));
                waiting.remove(param->getParamIndex());
                progress = true;
                const QVariant value = randomValue(param->getEditValue(record()));
                if (!value.isValid())
                    continue;
                bool rebuilt = set(*param, value);
                // A value beyond what the field holds is stored as its limit
                // and shown as that: the user takes the shown value, as the
                // panel offers it. (Above 10485.44 ms a note length is stored
                // as 32767 units, shown and saved as 10485 ms, read back as
                // 32765: the JSON form cannot name the limit itself.)
                const QJsonValue asked = exportParameterValue(value, record(), *param, nullptr);
                const QVariant held = param->getEditValue(record());
                const QJsonValue shown = exportParameterValue(held, record(), *param, nullptr);
                QVariant retyped;
                if (shown != asked
                    && importParameterValue(shown, held, record(), *param, &retyped, nullptr))
                    rebuilt = set(*param, retyped) || rebuilt;
                if (rebuilt || (dependencies.rebuildsRows && value != held))
                    break;
            }
        }
    }

    // Random valid values for parameters picked in random order, each set
    // through the model as the panel would, whatever the others hold: the
    // order a user may take (a phase set before the waveform turns to Noise,
    // a What type chosen after the sources).
    void editInAnyOrder(int steps)
    {
        BareOwner owner(false);
        for (int step = 0; step < steps; ++step) {
            const QSharedPointer<BasePipe> model = createModelPipe(record(), &owner);
            std::vector<IParam*> settable;
            for (IParam* param : model->getParams())
                if (param && !param->isLiveOnly() && param->isEnabled(record())
                    && !(param->getFlags() & PARAM_FLAG_NOT_JSON_EXPORTABLE))
                    settable.push_back(param);
            if (settable.empty())
                return;
            const IParam& param = *settable[size_t(pick(int(settable.size())))];
            const QVariant value = randomValue(param.getEditValue(record()), true);
            if (value.isValid())
                set(param, value);
        }
    }

    // Sets one parameter through the model; true when the rows change.
    bool setThroughModel(ParamIndex index, const QVariant& value)
    {
        BareOwner owner(false);
        const QSharedPointer<BasePipe> model = createModelPipe(record(), &owner);
        for (const IParam* param : model->getParams())
            if (param && param->getParamIndex() == index)
                return set(*param, value);
        ADD_FAILURE() << "no parameter " << index;
        return false;
    }

private:
    // True when the change rebuilds the rows.
    bool set(const IParam& param, const QVariant& value)
    {
        const update_t update = param.getParamUpdate(record(), value);
        for (const update_t::Pair& change : update.params)
            if (const auto index = toPipeLibraryParamIndex(change.first))
                m_builder.setPipeParam(m_id, *index, change.second, nullptr, nullptr);
        return update.rebuildRows;
    }

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }
    int between(int low, int high)
    {
        return std::uniform_int_distribution<int>(std::min(low, high),
                                                  std::max(low, high))(m_random);
    }

    QVariant randomValue(const QVariant& current, bool anyReal = false)
    {
        return randomEditValue(current, m_random, anyReal);
    }

    HeapPipes m_store;
    midilib::MidiPipelineBuilder m_builder;
    uint8_t m_id = 0;
    std::mt19937 m_random;
};

} // namespace properties
