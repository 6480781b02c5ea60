#pragma once

// What the type-model tests share: an owner, pipes of a type, the rows and
// update cases as tables written from the pipe types' descriptions, and the
// round trip through the pipe library's parameter codec.

#include "pipes/ILiveDeviceInfo.h"
#include "pipes/ModelPipe.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueKinds.h"
#include "pipes/models/ModelPipeFactory.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace modeltest {

using Pairs = std::vector<update_t::Pair>;
// The pairs of NO_UPDATE.
inline const Pairs NONE{{-1, 0u}};

inline pipe_t pipeOfType(unsigned code)
{
    pipe_t p{};
    p.data[10] = uint8_t(code);
    return p;
}

class FakeOwner : public IModelPipeOwner
{
public:
    BasePipeNameProvider names;
    ILiveDeviceInfo* live = nullptr; // what getLiveDeviceInfo hands out
    bool delegateParent = false;     // whether a view is shown
    QString catalogName = QStringLiteral("Custom");

    const IPipeNameProvider* getPipeNameProvider() const override { return &names; }
    QString catalogParameterName(const pipe_t&) const override { return catalogName; }
    ILiveDeviceInfo* getLiveDeviceInfo() const override { return live; }
    bool hasDelegateParent() const override { return delegateParent; }
};

// The hub's microtuning slots: `slotCount` of them, those in `tunings` with a
// record; `everySlot`, when set, answers every slot (as the offline hub does).
class FakeLiveInfo : public ILiveDeviceInfo
{
public:
    uint8_t slotCount = 8;
    std::map<uint8_t, Microtuning> tunings;
    const Microtuning* everySlot = nullptr;

    uint8_t getMaxMicrotunings() const override { return slotCount; }
    const Microtuning* getMicrotuning(uint8_t slot) const override
    {
        if (everySlot)
            return everySlot;
        const auto found = tunings.find(slot);
        return found == tunings.end() ? nullptr : &found->second;
    }
    uint32_t fetchPipeParam(uint8_t, ParamIndex) override { return 0; }
};

// One row as the properties view lists it. `kind` is the meta-type name of
// the edit value (null: none); limits are checked for the numeric kinds.
struct Row
{
    int index;
    int paramIndex;
    int flags;
    const char* name;
    const char* key;
    const char* kind;
    double min = 0;
    double max = 0;
};

// Input value -> the pairs of the update (NONE for NO_UPDATE).
struct Case
{
    const char* name;
    int paramIndex;
    QVariant value;
    Pairs pairs;
};

inline QVariant integer(int32_t v, int32_t min = 0, int32_t max = 127)
{
    return QVariant::fromValue(IntegerValue(v, min, max));
}
inline QVariant note(int32_t v) { return QVariant::fromValue(NoteValue(v, 0, 127)); }
inline QVariant yes(bool v) { return QVariant::fromValue(BoolValue(v)); }
inline QVariant choice(int32_t v)
{
    ComboValue combo;
    combo.value = v;
    return QVariant::fromValue(combo);
}

// The model's parameter with that ParamIndex (Bypass excluded).
const IParam* param(const BasePipe& model, int paramIndex);
// The handler of the model's own rows, to ask about a ParamIndex it does not list.
BaseParam::IHandler* handlerOf(BasePipe& model);

// What the model answers for a ParamIndex it does not list: that name and
// display (none when null), no key, no edit value, NO_UPDATE, enabled.
void expectUnlisted(BasePipe& model, const pipe_t& pipe, int paramIndex, const char* name,
                    const char* display = nullptr);
void expectRows(const BasePipe& model, const pipe_t& pipe, const std::vector<Row>& rows);
void expectUpdates(const BasePipe& model, const pipe_t& pipe, const std::vector<Case>& cases);

// The pipe after the update's pairs went through the codec, as the editor applies them.
pipe_t applied(pipe_t pipe, const update_t& update);

// A model built by the factory for `pipe`, with an owner that outlives it.
struct Built
{
    FakeOwner owner;
    QSharedPointer<BasePipe> model;
    explicit Built(const pipe_t& pipe) : model(createModelPipe(pipe, &owner)) {}
    // The owner set up before the model is made.
    Built(const pipe_t& pipe, const std::function<void(FakeOwner&)>& setUp)
        : model((setUp(owner), createModelPipe(pipe, &owner)))
    {}
    const IParam& operator[](int paramIndex) const { return *param(*model, paramIndex); }
};

} // namespace modeltest
