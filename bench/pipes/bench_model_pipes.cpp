// Cost of the type models as the properties view and the pipe JSON use them:
// a model made for a record, then every row's name, key, edit and display value.
#include "pipes/ModelPipe.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueKinds.h"
#include "pipes/models/ModelPipeFactory.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

class Owner : public IModelPipeOwner
{
public:
    BasePipeNameProvider names;
    const IPipeNameProvider* getPipeNameProvider() const override { return &names; }
    QString catalogParameterName(const midilib::pipe_t&) const override
    {
        return QStringLiteral("Custom");
    }
    ILiveDeviceInfo* getLiveDeviceInfo() const override { return nullptr; }
    bool hasDelegateParent() const override { return false; }
};

// A record of the type with every parameter byte set to something other than 0.
midilib::pipe_t recordOf(unsigned code)
{
    midilib::pipe_t p{};
    const uint8_t bytes[10] = {0x25, 0x43, 0x31, 0x07, 0x5A, 0x12, 0x3C, 0x40, 0x21, 0x03};
    for (int i = 0; i < 10; ++i)
        p.data[i] = bytes[i];
    p.data[10] = uint8_t(code);
    return p;
}

// A model made for the record, then every row's name, key, edit and display value; the row count.
size_t modelAndRows(const midilib::pipe_t& pipe, Owner& owner)
{
    const QSharedPointer<BasePipe> model = createModelPipe(pipe, &owner);
    const std::vector<IParam*> params = model->getParams();
    for (const IParam* param : params) {
        benchmark::DoNotOptimize(param->getName(pipe));
        benchmark::DoNotOptimize(param->getJsonKey(pipe));
        benchmark::DoNotOptimize(param->getEditValue(pipe));
        benchmark::DoNotOptimize(param->getDisplayValue(pipe));
    }
    return params.size();
}

void BM_ModelAndRows(benchmark::State& state, unsigned code)
{
    registerValueKinds();
    Owner owner;
    const midilib::pipe_t pipe = recordOf(code);
    size_t rows = 0;
    for (auto _ : state) {
        rows = modelAndRows(pipe, owner);
    }
    state.counters["rows"] = double(rows);
}

struct Type
{
    unsigned code;
    const char* name;
};

const Type TYPES[] = {
    {1, "Input"},
    {2, "Output"},
    {3, "NoteRemap"},
    {4, "Filter"},
    {5, "Transpose"},
    {6, "VelocityAmp"},
    {7, "ChannelRemap"},
    {8, "TempoDivider"},
    {9, "SyncDelay"},
    {10, "Harmonizer"},
    {16, "Sustain"},
    {17, "ChannelFilter"},
    {18, "CCRemap"},
    {19, "Limiter"},
    {20, "Transform"},
    {21, "Dispatcher"},
    {24, "Equalizer"},
    {25, "Rescale"},
    {26, "NoteRangeFilter"},
    {27, "CCRangeFilter"},
    {28, "ChannelRangeFilter"},
    {13, "Clock"},
    {14, "LFOSource"},
    {15, "LFOModifier"},
    {22, "Chance"},
    {23, "Randomizer"},
    {29, "NoteRepeater"},
    {30, "Arpeggiator"},
    {31, "Delay"},
    {32, "NoteLength"},
    {33, "SyncDelayMs"},
    {11, "ScaleRemap"},
    {12, "MicroScale"},
    {34, "CCTable"},
    {35, "CC"},
    {36, "CCRPN"},
    {37, "CCNRPN"},
    {38, "DegreeToNote"},
};

// Every row of a preset of 128 pipes of every type code 1 to 38 in turn, as
// the pipe JSON of a whole preset reads it.
void BM_MixedPreset(benchmark::State& state)
{
    registerValueKinds();
    Owner owner;
    std::vector<midilib::pipe_t> preset;
    for (unsigned i = 0; i < 128; ++i)
        preset.push_back(recordOf(1 + i % 38));
    size_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        for (const midilib::pipe_t& pipe : preset) {
            rows += modelAndRows(pipe, owner);
        }
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_MixedPreset)->Unit(benchmark::kMicrosecond);

const bool registered = [] {
    for (const Type& type : TYPES)
        benchmark::RegisterBenchmark((std::string("BM_ModelAndRows/") + type.name).c_str(),
                                     BM_ModelAndRows, type.code);
    return true;
}();

} // namespace
