// Values the current state of a pipe hides, through the JSON preset: a
// mapping on a parameter that a later edit hid opens again, and random
// presets made through the type models' own setters come back from JSON as
// they went in, apart from the hidden bytes, which (note lookups aside)
// return as the defaults.

#include "PropertiesFixture.h"
#include "RandomEditor.h"

#include "pipes/properties/PipeModelJsonContext.h"
#include "tests/support/document/fresh_document.h"
#include "tests/support/document/local_api_document_support.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using midilib::ParamMapping;

// A document as the editor opens one: room for 512 mappings.
struct Document : FreshDocument
{
    Document() : FreshDocument(512) {}
};

bool saveJson(const PipelineModel& doc, QByteArray& text, QString* error, QStringList* warnings)
{
    BasePipeNameProvider names;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const bool saved = doc.saveJson(buffer, names, nullptr, error, warnings);
    text = buffer.data();
    return saved;
}

QByteArray jsonOf(const PipelineModel& doc, QString* error = nullptr)
{
    QByteArray text;
    QStringList warnings;
    EXPECT_TRUE(saveJson(doc, text, error, &warnings));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    return text;
}

bool openJson(PipelineModel& doc, const QByteArray& text, QString* error)
{
    BasePipeNameProvider names;
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    return doc.loadJson(buffer, names, nullptr, error, nullptr, nullptr);
}

bool openTvp(PipelineModel& doc, const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    return doc.load(in);
}

// What the properties view shows of a record: each parameter, whether it
// is enabled, and the display text and edit value of the enabled ones.
std::string shownValues(const pipe_t& record)
{
    BasePipeNameProvider names;
    PipeJsonContext context(names, nullptr, nullptr);
    const QSharedPointer<BasePipe> model = context.createModelPipe(record);
    if (!model)
        return "no model";
    std::ostringstream out;
    for (const IParam* param : model->getParams()) {
        if (!param)
            continue;
        // A note-lookup pipe's Preset is read from the stored entries, those
        // shown as Off past the degree count included.
        if (record.getType() == midilib::PIPE_NOTE_LOOKUP
            && (param->getFlags() & PARAM_FLAG_NOT_JSON_EXPORTABLE))
            continue;
        out << param->getParamIndex() << ":" << param->getJsonKey(record).toStdString();
        if (!param->isEnabled(record)) {
            out << " off\n";
            continue;
        }
        out << " = " << param->getDisplayValue(record).toString().toStdString();
        const QVariant edit = param->getEditValue(record);
        const JsonValueKind kind = jsonValueKindOf(edit);
        if (kind != JsonValueKind::Button && kind != JsonValueKind::Unknown) {
            QString fault;
            const QJsonValue json = exportParameterValue(edit, record, *param, &fault);
            out << " / "
                << QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact).toStdString()
                << fault.toStdString();
        }
        out << "\n";
    }
    return out.str();
}

// The bits in which `opened` differs from `original` and from the type's
// default record: each changed bit must have come back as the default's.
std::string bitsNotFromDefault(const pipe_t& original, const pipe_t& opened)
{
    pipe_t defaults{};
    if (!PipelineModel::defaultPipeFromJsonTypeName(PipelineModel::jsonTypeName(original),
                                                    defaults))
        return "no default record";
    std::ostringstream out;
    for (size_t i = 0; i < sizeof original.data; ++i)
        if (const int bits =
                (original.data[i] ^ opened.data[i]) & (defaults.data[i] ^ opened.data[i]))
            out << "byte " << i << " bits " << bits << "; ";
    return out.str();
}

pipe_t withoutLinks(pipe_t p)
{
    p.data[midilib::PIPE_BYTE_NEXT] = 0;
    if (p.hasNextPipelinePointer())
        p.data[2] = 0;
    return p;
}

// A mapping's place and content apart from its pipe and links.
std::vector<std::string> mappingsOf(const PipelineModel& doc, uint8_t id)
{
    std::vector<std::string> out;
    for (const auto& info : doc.getMappings().getPipeParams(id)) {
        std::ostringstream m;
        m << "slot " << int(info.number) << ":";
        for (int i : {0, 2, 3, 4, 5})
            m << " " << int(info.mapping.data[i]);
        out.push_back(m.str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Where the JSON open and the binary open of the same document may differ:
// the types whose records hold bytes that no enabled parameter shows.
bool holdsHiddenBytes(unsigned type)
{
    using namespace midilib;
    static const std::set<unsigned> types{
        PIPE_DELAY,           PIPE_NOTE_REPEATER, PIPE_RANDOMIZER,
        PIPE_ARPEGGIATOR,     PIPE_EQUALIZER,     PIPE_LIMITER,
        PIPE_RESCALE,         PIPE_NOTE_LENGTH,   PIPE_FILTER_RANGE_NOTES,
        PIPE_FILTER_RANGE_CC, PIPE_NOTE_LOOKUP};
    return types.count(type) != 0;
}

// Compares two documents cell by cell: texts, comments, each record (with
// only hidden bits allowed to differ, and those as the defaults) and the
// mappings of each pipe.
void expectSameContent(const PipelineModel& expected, const PipelineModel& actual)
{
    EXPECT_EQ(actual.getDescription(), expected.getDescription());
    for (PortDir dir = 0; dir < 2; ++dir)
        for (uint8_t port = 0; port < 16; ++port)
            EXPECT_EQ(actual.getPortName(false, dir, port), expected.getPortName(false, dir, port));
    const MidiPipelineTableModel& a = expected.getTableModel();
    const MidiPipelineTableModel& b = actual.getTableModel();
    ASSERT_EQ(b.getRowCount(), a.getRowCount());
    for (uint16_t row = 0; row < a.getRowCount(); ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        ASSERT_EQ(b.getRowType(row), a.getRowType(row));
        if (a.getRowType(row) == MidiPipelineTableModel::ROW_COMMENT) {
            EXPECT_EQ(b.getAnnotationByRow(row), a.getAnnotationByRow(row));
            continue;
        }
        ASSERT_EQ(b.getColumns(row), a.getColumns(row));
        for (uint16_t column = 0; column < a.getColumns(row); ++column) {
            SCOPED_TRACE(testing::Message() << "column " << column);
            const pipe_t was = withoutLinks(a.getPipe(a.getAt(row, column)));
            const pipe_t is = withoutLinks(b.getPipe(b.getAt(row, column)));
            EXPECT_EQ(shownValues(is), shownValues(was));
            if (!(is == was)) {
                EXPECT_TRUE(holdsHiddenBytes(was.getType()))
                    << PipelineModel::jsonTypeName(was).toStdString();
                // The note-lookup setters write every entry: what a hidden
                // one gets back depends on the shown values.
                if (was.getType() != midilib::PIPE_NOTE_LOOKUP) {
                    EXPECT_EQ(bitsNotFromDefault(was, is), "")
                        << PipelineModel::jsonTypeName(was).toStdString();
                }
            }
            EXPECT_EQ(mappingsOf(actual, b.getAt(row, column)),
                      mappingsOf(expected, a.getAt(row, column)));
        }
    }
}

// The ParamIndex of the parameter with `key` in the record's current state.
ParamIndex paramIndexOf(const pipe_t& record, const QString& key, bool* enabled)
{
    BasePipeNameProvider names;
    PipeJsonContext context(names, nullptr, nullptr);
    const QSharedPointer<BasePipe> model = context.createModelPipe(record);
    for (const IParam* param : model ? model->getParams() : std::vector<IParam*>())
        if (param && param->isMappable() && param->getJsonKey(record) == key) {
            *enabled = param->isEnabled(record);
            return param->getParamIndex();
        }
    *enabled = false;
    return NO_PARAM_INDEX;
}

ParamMapping mappingOn(ParamIndex param, uint8_t port, uint8_t channel)
{
    ParamMapping m = ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED);
    m.data[0] = uint8_t(port << 4 | channel);
    m.data[2] = 10;
    m.data[3] = 100;
    m.data[4] = uint8_t(midilib::PARAM_TRIGGER_CC | midilib::PARAM_MODE_SCALE << 5);
    m.data[5] = uint8_t(*toPipeLibraryParamIndex(param));
    return m;
}

TEST(PresetJsonHiddenValues, AMappingOnAParameterALaterEditHidOpensAgain)
{
    const struct
    {
        const char* name;
        pipe_t record;
        QJsonObject before; // edits that show the parameter, then its value
        const char* mapped;
        QJsonObject hiding; // the edit that hides it
        const char* written;
    } cases[] = {
        {"Randomizer stepsPerOctave, then Velocity",
         MidiPipeFactory::createRandomizer(),
         {{"parameter", "pitchOctaves"}, {"stepsPerOctave", 5}},
         "stepsPerOctave",
         {{"parameter", "velocity"}},
         "stepsPerOctave"},
        {"Note Length decay, then Note On",
         MidiPipeFactory::createNoteLength(),
         {{"trigger", "noteOff"}, {"decay", 59981}},
         "decay",
         {{"trigger", "noteOn"}},
         "decay"},
        {"Randomizer CC, then Pitch",
         MidiPipeFactory::createRandomizer(),
         {{"parameter", "CCValue"}, {"CC", 74}},
         "CC",
         {{"parameter", "pitchSemitones"}},
         "CC"},
        {"Equalizer channel, then Velocity (Note #)",
         MidiPipeFactory::createEqualizer(),
         {{"kind", "pitchBend"}, {"channel", 3}},
         "channel",
         {{"kind", "velocityNoteNumber"}},
         "id"},
        {"Equalizer id, then Velocity (Note #)",
         MidiPipeFactory::createEqualizer(),
         {{"kind", "controlChange"}, {"id", 7}},
         "id",
         {{"kind", "velocityNoteNumber"}},
         "id"},
        {"Equalizer anyId, then Velocity (Note #)",
         MidiPipeFactory::createEqualizer(),
         {{"kind", "controlChange"}, {"anyId", true}},
         "anyId",
         {{"kind", "velocityNoteNumber"}},
         "anyId"},
    };
    BasePipeNameProvider names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document source;
        const QModelIndex input =
            source.doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
        source.doc.addNewPipe(c.record, source.doc.index(input.row(), 1), true);
        const uint8_t id = source.doc.getTableModel().getAt(uint16_t(input.row()), 1);
        QString error;
        ASSERT_TRUE(PipeModel::applyPipeJsonParameters(id, &source.doc, nullptr, names, c.before,
                                                       &error, true))
            << error.toStdString();
        bool enabled = false;
        const ParamIndex mapped =
            paramIndexOf(source.doc.getPipe(id), QString::fromLatin1(c.mapped), &enabled);
        ASSERT_TRUE(enabled);
        ASSERT_NE(source.doc.map(id, 9, mappingOn(mapped, 1, 2)), 0);
        ASSERT_TRUE(PipeModel::applyPipeJsonParameters(id, &source.doc, nullptr, names, c.hiding,
                                                       &error, true))
            << error.toStdString();
        paramIndexOf(source.doc.getPipe(id), QString::fromLatin1(c.written), &enabled);
        ASSERT_FALSE(enabled) << "the edit hides the mapped parameter";

        const QByteArray text = jsonOf(source.doc, &error);
        ASSERT_TRUE(text.contains(QByteArray("\"parameter\":\"") + c.written + "\""))
            << text.toStdString();
        Document opened;
        ASSERT_TRUE(openJson(opened.doc, text, &error)) << error.toStdString();
        expectSameContent(source.doc, opened.doc);
        EXPECT_EQ(jsonOf(opened.doc), text);
    }
}

// One edit of a random enabled parameter through the properties model bound
// to the pipe, as the properties view makes it. `governing` prefers the
// parameters that rebuild the rows or that others depend on: the edits that
// hide parameters.
void editRandomly(PipeModel& model, const PipelineModel& doc, uint8_t id, std::mt19937& r,
                  bool governing)
{
    const QSharedPointer<BasePipe> modelPipe = model.getModelPipe();
    if (!modelPipe)
        return;
    const pipe_t record = doc.getPipe(id);
    std::vector<const IParam*> editable, governors;
    std::set<int> prerequisites;
    for (const IParam* param : modelPipe->getParams()) {
        if (!param || param->isLiveOnly() || !param->isEnabled(record))
            continue;
        const JsonValueKind kind = jsonValueKindOf(param->getEditValue(record));
        if (kind == JsonValueKind::Button || kind == JsonValueKind::Unknown)
            continue;
        editable.push_back(param);
        const PipeParamDependencies dependencies =
            modelPipe->getParamDependenciesByIndex(record, param->getParamIndex());
        prerequisites.insert(dependencies.prerequisites.begin(), dependencies.prerequisites.end());
        if (dependencies.rebuildsRows)
            governors.push_back(param);
    }
    for (const IParam* param : editable)
        if (prerequisites.count(param->getParamIndex())
            && std::find(governors.begin(), governors.end(), param) == governors.end())
            governors.push_back(param);
    const std::vector<const IParam*>& from = governing && !governors.empty() ? governors : editable;
    if (from.empty())
        return;
    const IParam& param = *from[r() % from.size()];
    const QVariant value = properties::randomEditValue(param.getEditValue(record), r, true);
    if (!value.isValid())
        return;
    update_t update = param.getParamUpdate(record, value);
    if (update.action || update.isEmpty())
        return;
    if (modelPipe->getParamDependenciesByIndex(record, param.getParamIndex()).rebuildsRows)
        update.rebuildRows = true;
    update.pipe = record;
    const QModelIndex row = model.findParamByIndex(param.getParamIndex());
    model.performUpdate(update, update.rebuildRows || !row.isValid()
                                    ? QModelIndex()
                                    : model.sibling(row.row(), 1, row));
    model.flushConditionalRefresh();
}

// A mapping of a random kind on a parameter that can carry one now. Not on
// a parameter whose key another one shares (two CC Table entries of one
// controller): the JSON writer refuses such a mapping with a message.
void mapRandomly(PipelineModel& doc, uint8_t id, std::mt19937& r)
{
    const pipe_t record = doc.getPipe(id);
    BasePipeNameProvider names;
    PipeJsonContext context(names, nullptr, nullptr);
    const QSharedPointer<BasePipe> model = context.createModelPipe(record);
    std::map<QString, int> sharing;
    for (const IParam* param : model ? model->getParams() : std::vector<IParam*>())
        if (param && param->isMappable())
            ++sharing[param->getJsonKey(record)];
    const QSet<ParamIndex> supported = PipeModel::supportedMappingParams(record);
    std::vector<ParamIndex> params;
    for (const IParam* param : model ? model->getParams() : std::vector<IParam*>())
        if (param && supported.contains(param->getParamIndex())
            && sharing[param->getJsonKey(record)] == 1)
            params.push_back(param->getParamIndex());
    if (params.empty())
        return;
    ParamMapping m = mappingOn(params[r() % params.size()], uint8_t(r() % 16), uint8_t(r() % 16));
    m.data[2] = uint8_t(r() % 128);
    m.data[3] = uint8_t(r() % 128);
    m.data[4] = uint8_t(r() % 3 | (r() % 4) << 5 | (r() % 2) << 7);
    doc.map(id, uint8_t(r() % 128), m);
}

// Texts with quotes, escapes, control characters, U+FEFF (alone, leading or
// inside) and characters outside the BMP; no lone surrogate, which the
// writer replaces with U+FFFD and a warning.
QString randomText(std::mt19937& r, int longest)
{
    static const char32_t alphabet[] = {
        U'a',  U'c', U'X', U' ',      U'0',      U'9',      U'"',      U'\\', U'/',         U'\n',
        U'\t', U'<', U'&', U'\u00e9', U'\u20ac', U'\ufeff', U'\ufeff', U'~',  U'\U0001F600'};
    QString out;
    for (int n = 1 + int(r() % uint32_t(longest)); n > 0; --n) {
        const char32_t point = alphabet[r() % (sizeof alphabet / sizeof alphabet[0])];
        if (QChar::requiresSurrogates(point)) {
            out.append(QChar(QChar::highSurrogate(point)));
            out.append(QChar(QChar::lowSurrogate(point)));
        } else {
            out.append(QChar(char16_t(point)));
        }
    }
    return out;
}

pipe_t randomRecord(std::mt19937& r, bool source)
{
    static const std::vector<NamedRecord> types = factoryRecordsOfEveryType();
    for (;;) {
        const NamedRecord& type = types[r() % types.size()];
        const pipe_t& record = type.record;
        // JSON names that kind of note lookup as the Scale Remap pipe and
        // reads it as that: another type code.
        if (std::string(type.name) == "Scale Remap kind")
            continue;
        if (source ? record.isEventSource()
                   : !record.isEventSource() && record.getType() != midilib::PIPE_OUTPUT)
            return record;
    }
}

// A preset as a user makes one: pipelines of random pipes, each edited
// through its type model, mapped, then edited again with the edits that
// hide parameters preferred; comments, a description and port names.
void buildRandomPreset(PipelineModel& doc, std::mt19937& r)
{
    MidiPipelineTableModel& grid = doc.getTableModel();
    for (int pipelines = 1 + int(r() % 4); pipelines > 0; --pipelines) {
        const QModelIndex at = doc.addNewPipe(randomRecord(r, true), QModelIndex(), true);
        ASSERT_TRUE(at.isValid());
        const uint16_t row = uint16_t(doc.getIndex(grid.getAt(uint16_t(at.row()), 0)).row());
        for (int modifiers = int(r() % 5); modifiers > 0; --modifiers)
            doc.addNewPipe(randomRecord(r, false), doc.index(row, grid.getColumns(row)), true);
        if (r() % 2)
            doc.addNewPipe(MidiPipeFactory::createOutput(uint8_t(r() % 16)),
                           doc.index(row, grid.getColumns(row)), true);
    }
    BasePipeNameProvider names;
    for (uint16_t row = 0; row < grid.getRowCount(); ++row)
        for (uint16_t column = 0; column < grid.getColumns(row); ++column) {
            const uint8_t id = grid.getAt(row, column);
            PipeModel model(nullptr, names);
            model.setModelData(id, &doc, nullptr, 512);
            for (int edits = 2 + int(r() % 6); edits > 0; --edits)
                editRandomly(model, doc, id, r, false);
            for (int maps = int(r() % 3); maps > 0; --maps)
                mapRandomly(doc, id, r);
            for (int edits = 1 + int(r() % 3); edits > 0; --edits)
                editRandomly(model, doc, id, r, true);
        }
    for (int comments = int(r() % 3); comments > 0; --comments)
        doc.addAnnotation(doc.index(int(r() % uint32_t(doc.rowCount())), 0), randomText(r, 12),
                          r() % 2);
    doc.setDescription(randomText(r, 40), false);
    QString ports[2][16];
    doc.getPortNames(ports, false);
    for (int named = int(r() % 4); named > 0; --named)
        ports[r() % 2][r() % 16] = randomText(r, 10);
    doc.setPortNames(false, ports, false);
}

// Mappings whose parameter the pipe's current state disables.
int hiddenMappingsOf(const PipelineModel& doc)
{
    int hidden = 0;
    const MidiPipelineTableModel& grid = doc.getTableModel();
    BasePipeNameProvider names;
    PipeJsonContext context(names, nullptr, nullptr);
    for (uint16_t row = 0; row < grid.getRowCount(); ++row)
        for (uint16_t column = 0; column < grid.getColumns(row); ++column) {
            const uint8_t id = grid.getAt(row, column);
            const pipe_t record = doc.getPipe(id);
            const QSharedPointer<BasePipe> model = context.createModelPipe(record);
            for (const auto& info : doc.getMappings().getPipeParams(id))
                for (const IParam* param : model ? model->getParams() : std::vector<IParam*>())
                    if (param && param->isMappable()
                        && param->getParamIndex() == ParamIndex(info.mapping.getParam())
                        && !param->isEnabled(record))
                        ++hidden;
        }
    return hidden;
}

// JSON: save, open, save gives the same text, and the JSON open holds what
// the binary open holds apart from the hidden bits, which come back as the
// type's defaults. Binary: the same bytes from the second save on.
TEST(PresetJsonHiddenValues, RandomPresetsWithHiddenMappingsRoundTrip)
{
    int hiddenMappings = 0;
    int refused = 0;
    constexpr unsigned PRESETS = 500;
    for (unsigned seed = 1; seed <= PRESETS; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        Document source;
        buildRandomPreset(source.doc, random);
        hiddenMappings += hiddenMappingsOf(source.doc);

        const QByteArray first = binaryOf(source.doc);
        Document once;
        ASSERT_TRUE(openTvp(once.doc, first));
        const QByteArray second = binaryOf(once.doc);
        Document twice;
        ASSERT_TRUE(openTvp(twice.doc, second));
        EXPECT_EQ(binaryOf(twice.doc), second);

        QString error;
        QByteArray json;
        QStringList warnings;
        if (!saveJson(source.doc, json, &error, &warnings)) {
            // A later edit gave two CC Table entries one controller, and a
            // mapping is on one of their values, which share a key: the
            // writer refuses the mapping with its message.
            ASSERT_TRUE(error.startsWith("Missing or ambiguous mapping machine key 'CC"))
                << error.toStdString();
            ++refused;
            continue;
        }
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        Document fromJson;
        ASSERT_TRUE(openJson(fromJson.doc, json, &error)) << error.toStdString() << "\n"
                                                          << json.toStdString();
        ASSERT_EQ(jsonOf(fromJson.doc), json);

        expectSameContent(once.doc, fromJson.doc);
        if (HasFailure())
            return;
    }
    // The generator reaches the case this file is about, and the writer's
    // refusal stays rare.
    EXPECT_GT(hiddenMappings, int(PRESETS / 5));
    EXPECT_LE(refused, int(PRESETS / 50));
}

} // namespace
