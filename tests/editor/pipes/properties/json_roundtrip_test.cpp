// Export and import of the per-pipe JSON over every pipe type: records made
// by random valid edits through the type's own parameters come back byte for
// byte, and the import's key table lists the mappable keys the description
// gives.

#include "PropertiesFixture.h"
#include "RandomEditor.h"

#include "device/HeapPipes.h"
#include "pipes/PipeJsonValues.h"

#include "pipe_library/midi_pipeline_builder.h"

#include <QJsonDocument>

#include <random>

using namespace properties;

namespace {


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
            // Every pipe keeps the keys of its disabled mappable parameters
            // too (a mapping outlives the state that hides its parameter);
            // the description lists only enabled ones, and an enabled one
            // holds a key it shares with a disabled one.
            const QHash<QString, ParamIndex> mappable = mappableKeys(out);
            EXPECT_EQ(QSet<QString>(keys.keyBegin(), keys.keyEnd()),
                      QSet<QString>(mappable.keyBegin(), mappable.keyEnd()))
                << "seed " << seed;
            for (auto it = mappable.begin(); it != mappable.end(); ++it)
                EXPECT_EQ(keys.value(it.key(), NO_PARAM_INDEX),
                          described.value(it.key(), it.value()))
                    << it.key().toStdString() << " seed " << seed;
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
