#pragma once
// Fuzz input for the per-pipe JSON: a pipe record of a chosen type with
// random bytes over it, and a "parameters" object of the type's own keys
// (and some it does not have) with random JSON values of every type.

#include "pipes/ModelPipe.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueKinds.h"
#include "pipes/models/ModelPipeFactory.h"
#include "tests/support/midilib/type_records.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace pipejsonfuzz {

struct Reader
{
    const uint8_t* data;
    size_t size;
    uint8_t next() { return size ? (--size, *data++) : 0; }
    int32_t next32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | next();
        return int32_t(v);
    }
};

class Owner : public IModelPipeOwner
{
public:
    const IPipeNameProvider* getPipeNameProvider() const override { return &m_names; }
    QString catalogParameterName(const pipe_t&) const override { return QStringLiteral("Custom"); }
    ILiveDeviceInfo* getLiveDeviceInfo() const override { return nullptr; }
    bool hasDelegateParent() const override { return false; }

private:
    BasePipeNameProvider m_names;
};

// The factory record of one type (both forms of the dual-role pipes, the
// three note-lookup kinds), with random bytes over its parameter block
// when the input asks for them.
inline pipe_t recordOf(Reader& in)
{
    static const std::vector<NamedRecord> records = factoryRecordsOfEveryType();
    pipe_t pipe = records[in.next() % records.size()].record;
    const uint8_t noise = in.next();
    if (noise & 1)
        for (int i = 0; i < 10; ++i)
            pipe.data[i] ^= in.next();
    if (noise & 2)
        pipe.data[10] ^= uint8_t(in.next() & 0xC0); // bypass and broken bits
    return pipe;
}

// The keys of the record's model, with the option tokens of its choices.
inline void keysOf(const pipe_t& pipe, QStringList& keys, QStringList& tokens)
{
    Owner owner;
    const QSharedPointer<BasePipe> model = createModelPipe(pipe, &owner);
    for (const IParam* param : model->getParams()) {
        if (!param)
            continue;
        keys << param->getJsonKey(pipe);
        const QVariant value = param->getEditValue(pipe);
        if (value.userType() == qMetaTypeId<ComboValue>())
            tokens << value.value<ComboValue>().machineTokens;
    }
    keys << QStringLiteral("unknownKey") << QString() << QStringLiteral("CC5Value");
    tokens << QStringLiteral("MIDI A") << QStringLiteral("midi a") << QStringLiteral("Virtual H")
           << QStringLiteral("MIDI 1") << QString();
}

inline QJsonValue valueOf(Reader& in, const QStringList& tokens, int depth)
{
    switch (in.next() % 12) {
    case 0: return QJsonValue();
    case 1: return bool(in.next() & 1);
    case 2: return int(int8_t(in.next()));
    case 3: return in.next32();
    case 4: return double(in.next32()) / 8.0; // halves and eighths
    case 5: {
        static const double specials[] = {1e300,        -1e300,
                                          4294967296.0, -2147483649.0,
                                          0.125,        std::numeric_limits<double>::denorm_min(),
                                          -0.0};
        return specials[in.next() % (sizeof(specials) / sizeof(specials[0]))];
    }
    case 6: return tokens.isEmpty() ? QString() : tokens.at(in.next() % tokens.size());
    case 7: return QString::number(int(in.next())); // a number as text
    case 8:
    case 9: {
        QJsonArray array;
        const int count = depth > 0 ? in.next() % 6 : 0;
        for (int i = 0; i < count && in.size; ++i)
            array.append(valueOf(in, tokens, depth - 1));
        return array;
    }
    case 10: {
        // A [low, high] pair, the common range item.
        return QJsonArray{int(in.next()), int(in.next())};
    }
    default: {
        QJsonObject object;
        if (depth > 0)
            object.insert(QStringLiteral("a"), valueOf(in, tokens, depth - 1));
        return object;
    }
    }
}

// Up to 12 members, keys from the model (and some it lacks).
inline QJsonObject parametersOf(Reader& in, const pipe_t& pipe)
{
    QStringList keys;
    QStringList tokens;
    keysOf(pipe, keys, tokens);
    QJsonObject parameters;
    const int count = in.next() % 13;
    for (int i = 0; i < count && in.size; ++i) {
        const QString key = keys.at(in.next() % keys.size());
        parameters.insert(key, valueOf(in, tokens, 1 + in.next() % 8));
    }
    return parameters;
}

} // namespace pipejsonfuzz
