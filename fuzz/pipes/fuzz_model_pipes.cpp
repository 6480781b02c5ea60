// Random pipe records (as files and hubs give them) through every type model:
// each row's texts and values, its dependencies, and updates from random
// values of every kind (as JSON import builds them), applied through the
// parameter codec. Nothing may crash, assert or read out of bounds.
#include "pipes/ILiveDeviceInfo.h"
#include "pipes/ModelPipe.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueKinds.h"
#include "pipes/models/ModelPipeFactory.h"

#include "pipe_library/midi_pipe_impl.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The hub's microtuning slots as the input describes them.
class LiveInfo : public ILiveDeviceInfo
{
public:
    // The count and the records vary on their own: with 8 slots and 3 tunings, slots 3 to 7 answer
    // null, and records can also exist beyond the count.
    uint8_t slotCount = 8;
    std::vector<Microtuning> tunings; // slot i has a record when i < size

    uint8_t getMaxMicrotunings() const override { return slotCount; }
    const Microtuning* getMicrotuning(uint8_t slot) const override
    {
        // The pointer goes into the vector and would dangle if the vector grew, so all records are
        // added before the model is created.
        return slot < tunings.size() ? &tunings[slot] : nullptr;
    }
    uint32_t fetchPipeParam(uint8_t, ParamIndex) override { return 0; }
};

class Owner : public IModelPipeOwner
{
public:
    BasePipeNameProvider names;
    // Borrowed, not owned; null stands for an owner without live information.
    ILiveDeviceInfo* live = nullptr;
    bool delegateParent = false;
    const IPipeNameProvider* getPipeNameProvider() const override { return &names; }
    QString catalogParameterName(const pipe_t&) const override { return QStringLiteral("Custom"); }
    ILiveDeviceInfo* getLiveDeviceInfo() const override { return live; }
    bool hasDelegateParent() const override { return delegateParent; }
};

class Actions : public IPipeModelActions
{
public:
    void editPortName(unsigned short) override {}
    void resetPreview() override {}
};

// Reads the input front to back; past its end every read gives 0.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    int32_t word()
    {
        uint32_t w = 0;
        // The first byte ends up highest. The shifts are done unsigned, so a set top bit cannot
        // overflow a signed value.
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | byte();
        return int32_t(w);
    }
    // A small number most of the time, any 32-bit number sometimes.
    int32_t number()
    {
        // Below 200 one more byte gives -128 to 127, and an odd selector moves that to 0 to 255:
        // selector 3 with byte 0xFF gives -1 + 128 = 127. From 200 on, four more bytes form the
        // full 32-bit number.
        const uint8_t how = byte();
        if (how < 200)
            return int32_t(int8_t(byte())) + (how & 1 ? 128 : 0);
        return word();
    }
    double real()
    {
        // Remainders 4 and 5 share the default, so whole numbers come up most often; dividing by 7
        // mostly gives values with a fraction.
        switch (byte() % 6) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -1e300;
        case 3: return double(word()) / 7.0;
        default: return double(number());
        }
    }
    bool more() const { return m_pos < m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

QVariant randomValue(Input& in)
{
    // Remainder 13 gives an invalid QVariant, so updates also meet a value of no type. Once the
    // input is used up the selector is 0, which gives an IntegerValue of three zeros.
    switch (in.byte() % 14) {
    case 0: return QVariant::fromValue(IntegerValue(in.number(), in.number(), in.number()));
    case 1:
        return QVariant::fromValue(
            RealValue(in.real(), in.real(), in.real(), in.real(), in.number()));
    case 2: return QVariant::fromValue(BoolValue(in.byte() & 1));
    case 3: {
        ComboValue combo;
        combo.value = in.number();
        return QVariant::fromValue(combo);
    }
    case 4: return QVariant::fromValue(ButtonValue("Edit..."));
    case 5: return QVariant::fromValue(PortValue(in.byte()));
    case 6:
        return QVariant::fromValue(
            NoteValue(in.number(), in.number(), in.number(), in.number(), in.number()));
    case 7: return QVariant::fromValue(OptionalNoteValue(in.number(), 0, 127));
    case 8: {
        // The bytes of a range are independent, so its first number can exceed its second, and the
        // up to 19 ranges can overlap or repeat whatever the leading arguments say.
        RangeValue ranges(in.byte(), in.byte(), in.byte(), in.byte() & 1, {});
        for (int n = in.byte() % 20; n > 0; --n)
            ranges.ranges.emplace_back(in.byte(), in.byte());
        return QVariant::fromValue(ranges);
    }
    case 9: return QVariant(in.number());
    case 10: return QVariant(unsigned(in.word()));
    case 11: return QVariant(in.real());
    case 12: return QVariant(QString::number(in.number()));
    default: return QVariant();
    }
}

// The text is dropped; asking for it makes the value's content be read and not just built.
void touch(const QVariant& v) { (void)v.toString(); }

// The record is taken by value, so writes land in a copy. All parameters of one update build on
// each other there, while the caller's record stays as the model was created from it.
void apply(pipe_t pipe, const update_t& update)
{
    if (update.isEmpty())
        return;
    for (const update_t::Pair& pair : update.params) {
        // A parameter without a counterpart in the pipe library has nothing to be written through
        // and is passed over.
        if (const auto index = toPipeLibraryParamIndex(pair.first)) {
            midilib::processing_context_t ctx{};
            ctx.pipe = &pipe;
            midilib::setPipeParamByImpl(ctx, *index, pair.second);
        }
    }
}

void readRow(const IModelPipe& model, const IParam& param, const pipe_t& pipe)
{
    (void)param.getName(pipe);
    (void)param.getJsonKey(pipe);
    touch(param.getEditValue(pipe));
    touch(param.getDisplayValue(pipe));
    touch(param.getNameValue(pipe));
    touch(param.getTooltipValue(pipe));
    (void)param.isEnabled(pipe);
    (void)param.isMappable();
    (void)model.getParamDependencies(pipe, param);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The fuzzing engine calls this once before the first input, so the library and the value
    // kinds are ready for every run.
    midilib::midilib_init();
    registerValueKinds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A shorter input cannot fill a record. The check also keeps the subtraction below from
    // wrapping round, since the bytes copied are a member of the record and so no larger than it.
    if (size < sizeof(pipe_t))
        return 0;
    pipe_t pipe;
    std::memcpy(pipe.data, data, sizeof pipe.data);
    Input in(data + sizeof pipe.data, size - sizeof pipe.data);

    // The owner: with or without a view and live information.
    Owner owner;
    LiveInfo live;
    // Bit 0 sets the delegate parent and bit 1 the live information, so 3 gives both and 0
    // neither.
    const uint8_t setup = in.byte();
    owner.delegateParent = setup & 1;
    if (setup & 2) {
        owner.live = &live;
        live.slotCount = in.byte();
        for (int n = in.byte() % 12; n > 0; --n) {
            Microtuning tuning;
            if (in.byte() & 1)
                tuning.description = QString::number(in.number());
            // Up to two entries, often none, so empty scales are covered as well as NaN and
            // infinite ones.
            for (int k = in.byte() % 3; k > 0; --k)
                tuning.scale.push_back(float(in.real()));
            live.tunings.push_back(tuning);
        }
    }
    Actions actions;
    // The owner and its live information are declared earlier and therefore outlive the model that
    // is given the owner's address.
    const QSharedPointer<BasePipe> model = createModelPipe(pipe, &owner);
    const std::vector<IParam*> params = model->getParams();
    // The live values the owner stores, as the hub reports them.
    for (IParam* param : params)
        if (LiveParam* liveParam = asLiveParam(param))
            liveParam->setLiveValue(in.word());
    for (const IParam* param : params)
        readRow(*model, *param, pipe);
    for (const QString& action : model->getActions())
        apply(pipe, model->getActionUpdate(pipe, action));

    // A parameter the model does not list, answered by the model's handler.
    if (auto* handler = dynamic_cast<BaseParam::IHandler*>(model.data())) {
        // Index 0 is replaced by 1; the other byte values are used as they are, whether or not the
        // type has such a parameter.
        const int index = in.byte();
        const BaseParam unlisted(index == 0 ? 1 : index, 0, int8_t(in.byte()), handler);
        readRow(*model, unlisted, pipe);
        (void)unlisted.getParamUpdate(pipe, randomValue(in));
    }

    // Each round takes at least the byte that picks the parameter, so the loop ends with the
    // input. The check for an empty list also keeps the remainder from dividing by zero.
    while (in.more() && !params.empty()) {
        const IParam& param = *params[in.byte() % params.size()];
        const update_t update = param.getParamUpdate(pipe, randomValue(in));
        // An update need not carry an action, and calling an empty one would throw.
        if (update.action)
            update.action(actions);
        apply(pipe, update);
    }
    return 0;
}
