// Export and import of the per-pipe JSON over every pipe type: records made
// by random valid edits through the type's own parameters come back byte for
// byte, and the import's key table lists the mappable keys the description
// gives.

#include "PropertiesFixture.h"

#include "device/HeapPipes.h"
#include "pipes/PipeJsonValues.h"

#include "pipe_library/midi_pipeline_builder.h"

#include <QJsonDocument>

#include <random>

using namespace properties;

namespace {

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

    QVariant randomValue(const QVariant& current)
    {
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

    HeapPipes m_store;
    midilib::MidiPipelineBuilder m_builder;
    uint8_t m_id = 0;
    std::mt19937 m_random;
};

QByteArray parameterBytes(const pipe_t& pipe)
{
    return QByteArray(reinterpret_cast<const char*>(pipe.data), 11);
}

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

constexpr int RECORDS_PER_TYPE = 200;

// The note-lookup table entries that the record's state disables (past the
// degree count; 13-15 of Note to Degree) are in no JSON: after a change of
// kind they hold what the conversion made of the earlier table. `out` with
// those entries taken from `made`, so that everything else is compared.
pipe_t withHiddenEntriesOf(const pipe_t& made, pipe_t out)
{
    if (made.getType() != midilib::PIPE_NOTE_LOOKUP)
        return out;
    BareOwner owner(false);
    const QSharedPointer<BasePipe> model = createModelPipe(made, &owner);
    unsigned char madeEntries[16];
    unsigned char outEntries[16];
    midilib::pipeNLUGetParams(made, madeEntries);
    midilib::pipeNLUGetParams(out, outEntries);
    for (const IParam* param : model->getParams()) {
        const ParamIndex p = param ? param->getParamIndex() : NO_PARAM_INDEX;
        if (p >= 1 && p <= 15 && !param->isEnabled(made))
            outEntries[p - 1] = madeEntries[p - 1];
    }
    midilib::pipeNLUSetParams(out, outEntries);
    return out;
}

// Every mappable parameter of the record's model, enabled or not.
QHash<QString, ParamIndex> mappableKeys(const pipe_t& pipe)
{
    BareOwner owner(false);
    const QSharedPointer<BasePipe> model = createModelPipe(pipe, &owner);
    QHash<QString, ParamIndex> keys;
    for (const IParam* param : model->getParams())
        if (param && param->isMappable())
            keys.insert(param->getJsonKey(pipe), param->getParamIndex());
    return keys;
}

} // namespace

class JsonRoundTripTest : public ViewlessPropertiesTest
{
};

TEST_F(JsonRoundTripTest, RandomRecordsOfEveryTypeComeBackByteForByte)
{
    uint32_t seed = 51;
    for (const NamedRecord& type : factoryRecordsOfEveryType()) {
        SCOPED_TRACE(type.name);
        const bool source = type.record.isEventSource();
        int failures = 0;
        for (int n = 0; n < RECORDS_PER_TYPE && failures < 3; ++n) {
            RandomEditor editor(type.record, ++seed);
            ASSERT_TRUE(editor.placed());
            // The first record is the placed default itself.
            if (n > 0)
                editor.edit();
            const pipe_t record = editor.record();

            QJsonObject parameters;
            QString error;
            ASSERT_TRUE(PipeModel::exportPipeJson(0, &doc, nullptr, names, record, parameters,
                                                  nullptr, nullptr, &error))
                << error.toStdString();
            pipe_t out{};
            QHash<QString, ParamIndex> keys;
            ASSERT_TRUE(PipeModel::importPipeJson(0, &doc, nullptr, names, type.record, parameters,
                                                  out, &keys, &error, source))
                << error.toStdString() << " " << compact(parameters).toStdString();
            if (parameterBytes(withHiddenEntriesOf(record, out)) != parameterBytes(record)) {
                ++failures;
                ADD_FAILURE() << "seed " << seed << " " << compact(parameters).toStdString()
                              << "\n  made     " << parameterBytes(record).toHex(' ').toStdString()
                              << "\n  imported " << parameterBytes(out).toHex(' ').toStdString();
            }

            QJsonArray description;
            ASSERT_TRUE(PipeModel::describePipeJsonParameters(0, &doc, nullptr, names, out,
                                                              description, &error, nullptr))
                << error.toStdString();
            QHash<QString, ParamIndex> described;
            for (const QJsonValue& item : description) {
                const QJsonObject object = item.toObject();
                if (object.value("mappable").toBool())
                    described.insert(object.value("key").toString(),
                                     object.value("paramIndex").toInt());
            }
            // The controller and note-lookup pipes keep the keys of their
            // disabled mappable parameters too (a mapping outlives the
            // state that hides its parameter); the description lists only
            // enabled ones.
            if (out.getType() >= midilib::PIPE_CC) {
                for (auto it = described.begin(); it != described.end(); ++it)
                    EXPECT_EQ(keys.value(it.key(), NO_PARAM_INDEX), it.value())
                        << it.key().toStdString();
                EXPECT_EQ(keys, mappableKeys(out)) << "seed " << seed;
            } else {
                EXPECT_EQ(keys, described) << "seed " << seed;
            }
        }
    }
}

// A default Delay holds dry/wet byte 127, which reads as 50 %; 50 % written
// back is byte 128. Reading a record's own JSON must leave it as it is.
TEST_F(JsonRoundTripTest, EveryDefaultRecordReadsItsOwnJsonUnchanged)
{
    for (const NamedRecord& type : factoryRecordsOfEveryType()) {
        SCOPED_TRACE(type.name);
        RandomEditor placed(type.record, 0);
        const pipe_t record = placed.record();
        QJsonObject parameters;
        QString error;
        ASSERT_TRUE(PipeModel::exportPipeJson(0, &doc, nullptr, names, record, parameters, nullptr,
                                              nullptr, &error));
        pipe_t out{};
        ASSERT_TRUE(PipeModel::importPipeJson(0, &doc, nullptr, names, record, parameters, out,
                                              nullptr, &error, record.isEventSource()))
            << error.toStdString();
        EXPECT_EQ(parameterBytes(out), parameterBytes(record)) << compact(parameters).toStdString();
    }
}
