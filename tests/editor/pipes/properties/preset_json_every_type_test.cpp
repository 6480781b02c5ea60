// Every preset the editor can make passes its own schema: documents of every
// pipe type's default record and of records made by random valid edits,
// with comments, port names and mappings, are written and validated, and
// the keys they carry are the keys the schema's rule table gives the type.

#include "PropertiesFixture.h"
#include "RandomEditor.h"

#include "document/json/EmbeddedPresetSchema.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <map>
#include <set>

using namespace properties;

namespace {

constexpr int RECORDS_PER_TYPE = 200;
constexpr int RECORDS_PER_DOCUMENT = 50; // two pipes each, within the store

// The rule table's keys per type name, over all parameter sets.
std::map<QString, std::set<QString>> tableKeys()
{
    QFile file(QStringLiteral(TV_PRESET_RULES));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    std::map<QString, std::set<QString>> keys;
    for (const QJsonValue type :
         QJsonDocument::fromJson(file.readAll()).object().value("types").toArray()) {
        std::set<QString>& set = keys[type.toObject().value("name").toString()];
        for (const QString& key : type.toObject().value("keys").toObject().keys())
            set.insert(key);
    }
    return keys;
}

class PresetJsonEveryTypeTest : public ViewlessPropertiesTest
{
protected:
    // Writes the records into a fresh document, each after an Input of its
    // own, with a mapping on the first mappable parameter of every fifth,
    // a comment and two port names; answers the written document.
    QJsonDocument write(const std::vector<pipe_t>& records)
    {
        QUndoStack undo;
        PipelineModel document(nullptr, &undo, 256, 512, nullptr, nullptr, sync, nullptr);
        document.addInitialAnnotation(QStringLiteral("A comment with ü"));
        QString names[2][16];
        names[0][0] = QStringLiteral("Keys");
        names[1][9] = QStringLiteral("Synth");
        document.setPortNames(false, names, false);
        for (std::size_t i = 0; i < records.size(); ++i) {
            const pipe_t& record = records[i];
            uint8_t id = 0;
            if (record.isEventSource()) {
                id = document.getAt(document.addNewPipe(record, QModelIndex(), true));
            } else {
                const QModelIndex input = document.addNewPipe(
                    MidiPipeFactory::createInput(uint8_t(i % 16)), QModelIndex(), true);
                const int column = document.getTableModel().getColumns(uint16_t(input.row()));
                id = document.getAt(
                    document.addNewPipe(record, document.index(input.row(), column), true));
            }
            EXPECT_NE(id, 0) << "not placed";
            if (id && i % 5 == 0)
                mapFirstParameter(document, id);
        }
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QString error;
        QStringList warnings;
        EXPECT_TRUE(document.saveJson(buffer, names_, nullptr, &error, &warnings))
            << error.toStdString();
        return QJsonDocument::fromJson(buffer.data());
    }

    static void mapFirstParameter(PipelineModel& document, uint8_t id)
    {
        BareOwner owner(false);
        const pipe_t record = document.getPipe(id);
        const QSharedPointer<BasePipe> model = createModelPipe(record, &owner);
        for (const IParam* param : model->getParams()) {
            if (param && param->isMappable() && param->isEnabled(record) && !param->isLiveOnly()) {
                document.map(id, 20, mappingOf(id, param->getParamIndex(), 1, 2));
                return;
            }
        }
    }

    BasePipeNameProvider names_;
};

TEST_F(PresetJsonEveryTypeTest, EveryRecordOfEveryTypeValidatesWithTheTablesKeys)
{
    ASSERT_TRUE(prewarmEmbeddedPresetSchemaCache());
    const std::map<QString, std::set<QString>> table = tableKeys();
    std::map<QString, std::set<QString>> seen;
    uint32_t seed = 1;
    std::vector<NamedRecord> types = factoryRecordsOfEveryType();
    pipe_t lfoModifier = MidiPipeFactory::createLFO();
    lfoModifier.data[midilib::PIPE_BYTE_FLAGS] = static_cast<unsigned char>(
        (lfoModifier.data[midilib::PIPE_BYTE_FLAGS] & ~midilib::PIPE_TYPE_MASK)
        | midilib::PIPE_LFO_MODIFIER);
    types.push_back({"CC LFO modifier", lfoModifier});
    for (const NamedRecord& type : types) {
        SCOPED_TRACE(type.name);
        std::vector<pipe_t> records{type.record};
        for (int i = 0; i < RECORDS_PER_TYPE; ++i) {
            RandomEditor editor(type.record, seed++);
            ASSERT_TRUE(editor.placed());
            editor.edit();
            records.push_back(editor.record());
        }
        // The natural 6th and 7th exist only on a minor degree scale, which
        // random entries hardly ever make.
        if (std::string(type.name) == "Degree to Note") {
            pipe_t minor = type.record;
            const unsigned char entries[16] = {0, 2, 3, 5, 7, 8, 10};
            midilib::pipeNLUSetParams(minor, entries);
            midilib::pipeNLUSetDegreeCount(minor, 7);
            midilib::pipeNLUSet6thNatural(minor, true);
            ASSERT_TRUE(midilib::pipeNLUIsMinorDegreeScale(minor));
            records.push_back(minor);
        }
        for (std::size_t from = 0; from < records.size(); from += RECORDS_PER_DOCUMENT) {
            const std::vector<pipe_t> batch(
                records.begin() + from,
                records.begin() + std::min(records.size(), from + RECORDS_PER_DOCUMENT));
            const QJsonDocument written = write(batch);
            QString error;
            QJsonObject report;
            ASSERT_TRUE(validatePresetDocumentAgainstEmbeddedSchema(written, &error, &report))
                << error.toStdString();
            for (const QJsonValue row : written.object().value("rows").toArray()) {
                for (const QJsonValue pipe : row.toObject().value("pipes").toArray()) {
                    const QString name = pipe.toObject().value("type").toString();
                    std::set<QString>& keys = seen[name];
                    for (const QString& key :
                         pipe.toObject().value("parameters").toObject().keys()) {
                        keys.insert(key);
                        EXPECT_TRUE(table.count(name) && table.at(name).count(key))
                            << name.toStdString() << " writes " << key.toStdString()
                            << ", which the table lacks";
                    }
                }
            }
        }
    }
    // A key of the table that no record ever writes is a fault on one side
    // too. Types with one key table (the note-lookup kinds, whose "type" key
    // turns one into the other) are taken together.
    for (const auto& [name, keys] : table) {
        for (const QString& key : keys) {
            bool written = false;
            for (const auto& [other, otherKeys] : table)
                written = written || (otherKeys == keys && seen[other].count(key));
            EXPECT_TRUE(written) << name.toStdString() << " never writes " << key.toStdString();
        }
    }
}

} // namespace
