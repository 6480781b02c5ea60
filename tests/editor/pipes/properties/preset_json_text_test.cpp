// The JSON preset writer puts its text together as it goes; a reference here
// builds the same document as one framework value from the per-pipe export
// and serialises it compactly. On a table of presets (every type, random
// valid edits, every mappable parameter mapped, products, port names and
// texts that need escaping) the two texts are the same bytes.

#include "PropertiesFixture.h"
#include "RandomEditor.h"

#include "document/json/EmbeddedPresetSchema.h"
#include "document/json/PresetJsonText.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "tests/support/catalog/catalog_fixture.h"

#include "pipe_library/midi_pipe_fields.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace properties;

namespace {

// The schema identifier: the embedded schema's "$id".
QString schemaId()
{
    // Registration runs before the lookup, which reads from what has been registered.
    tolvane_editor_schema::ensureEmbeddedPresetSchemaRegistration();
    tolvane_editor_schema::EmbeddedPresetSchema schema;
    // A failure is recorded with EXPECT because an ASSERT returns void and cannot stand in a
    // function that returns a value.
    EXPECT_TRUE(tolvane_editor_schema::getEmbeddedPresetSchema(&schema));
    // The length is passed on, so the schema text need not end in a NUL byte.
    return QJsonDocument::fromJson(QByteArray(schema.text, int(schema.length)))
        .object()
        .value(QStringLiteral("$id"))
        .toString();
}

// The document as one value: what the writer produced before it wrote as
// it went, with its two departures from the framework's text: a text
// field's lone surrogate becomes U+FFFD with a warning, and U+FEFF is
// escaped.
QByteArray referenceText(PipelineModel& doc, const IPipeNameProvider& names, QStringList* warnings)
{
    // Passes a text through and adds one warning per field, however many surrogates were replaced
    // in it. Warnings are later compared as an ordered list, so the calls below must run in
    // document order: description, input names, output names, then rows.
    const auto written = [warnings](const QString& text, const QString& field) {
        bool replaced = false;
        const QString out = withUnpairedSurrogatesReplaced(text, replaced);
        if (replaced)
            *warnings << QStringLiteral("The %1 holds an unpaired UTF-16 surrogate; it is written "
                                        "as U+FFFD.")
                             .arg(field);
        return out;
    };
    // QJsonObject keeps its keys sorted, so the order of insertion does not show in the text: the
    // root comes out as $schema, description, portNames, rows, version.
    QJsonObject root{{QStringLiteral("$schema"), schemaId()},
                     {QStringLiteral("version"), 1},
                     {QStringLiteral("description"), written(doc.getDescription(), "description")}};
    // The first index is the direction, 0 for inputs and 1 for outputs; the second is the port.
    QString presetNames[2][16];
    doc.getPortNames(presetNames, false);
    QJsonObject portNames;
    for (int dir = 0; dir < 2; ++dir) {
        QJsonObject entries;
        for (uint8_t port = 0; port < 16; ++port) {
            const QString& name = presetNames[dir][port];
            const QString builtin = port2builtinstring(port);
            // The built-in name is the key, so a port without one is left out, and so is a port
            // whose name is empty or equals the built-in. With "Virtual E" set on input 12, that
            // port adds no entry.
            if (!name.isEmpty() && !builtin.isEmpty() && name != builtin)
                entries.insert(builtin,
                               written(name, QStringLiteral("name of %1 port \"%2\"")
                                                 .arg(dir == 0 ? "input" : "output", builtin)));
        }
        // An empty direction leaves no key, and with both empty the root has no portNames.
        if (!entries.isEmpty())
            portNames.insert(dir == 0 ? QStringLiteral("inputs") : QStringLiteral("outputs"),
                             entries);
    }
    if (!portNames.isEmpty())
        root.insert(QStringLiteral("portNames"), portNames);
    const MidiPipelineTableModel& grid = doc.getTableModel();
    QJsonArray rows;
    for (uint16_t row = 0; row < grid.getRowCount(); ++row) {
        // A comment row with no text adds nothing to the array but still counts as a row: the
        // numbers in the warnings are grid positions from 1, not positions in the written array.
        if (grid.getRowType(row) == MidiPipelineTableModel::ROW_COMMENT) {
            const QString text = grid.getAnnotationByRow(row);
            if (!text.isEmpty())
                rows.append(
                    QJsonObject{{QStringLiteral("rowType"), QStringLiteral("comment")},
                                {QStringLiteral("comment"),
                                 written(text, QStringLiteral("comment of row %1").arg(row + 1))}});
            continue;
        }
        QJsonArray pipes;
        for (uint16_t column = 0; column < grid.getColumns(row); ++column) {
            const uint8_t id = grid.getAt(row, column);
            const pipe_t record = doc.getPipe(id);
            QJsonObject parameters;
            QJsonArray mappings;
            QString error;
            QString adjustment;
            // The export fills parameters and mappings and may succeed with a note in adjustment,
            // which becomes a warning. That warning comes before the product warning of the same
            // pipe.
            EXPECT_TRUE(PipeModel::exportPipeJson(id, &doc, nullptr, names, record, parameters,
                                                  &mappings, nullptr, &error, nullptr, &adjustment))
                << error.toStdString();
            if (!adjustment.isEmpty())
                *warnings << QStringLiteral("Row %1 pipe %2: %3.")
                                 .arg(QString::number(row + 1), QString::number(column + 1),
                                      adjustment);
            QJsonObject pipe{{QStringLiteral("type"), PipelineModel::jsonTypeName(record)}};
            const unsigned type = record.getType();
            // The product id is read from these three controller types alone; for another type it
            // is taken as 0, which means no product here.
            const bool controller = type == midilib::PIPE_CC || type == midilib::PIPE_CC_RPN
                                    || type == midilib::PIPE_CC_NRPN;
            const quint16 productId = controller ? midilib::pipeCCNRPNGetProductId(record) : 0;
            ProductIdentity identity;
            // A non-zero id that the catalog resolves gives a product object. Otherwise, also when
            // the model has no catalog, the pipe is written without the key and a warning is
            // added; for a null catalog the reason at its end is empty.
            if (productId != 0 && doc.parameterCatalog()
                && doc.parameterCatalog()->product(productId, identity))
                pipe.insert(QStringLiteral("product"),
                            QJsonObject{{QStringLiteral("manufacturer"), identity.manufacturer},
                                        {QStringLiteral("name"), identity.name}});
            else if (productId != 0)
                *warnings << QStringLiteral("Row %1 pipe %2: product association could not be "
                                            "resolved; exported as custom. %3")
                                 .arg(QString::number(row + 1), QString::number(column + 1),
                                      doc.parameterCatalog() ? doc.parameterCatalog()->loadError()
                                                             : QString());
            // Empty parameters and mappings are omitted, so a pipe with neither holds just its
            // type, and a product if one was found.
            if (!parameters.isEmpty())
                pipe.insert(QStringLiteral("parameters"), parameters);
            if (!mappings.isEmpty())
                pipe.insert(QStringLiteral("mappings"), mappings);
            pipes.append(pipe);
        }
        rows.append(QJsonObject{{QStringLiteral("rowType"), QStringLiteral("pipeline")},
                                {QStringLiteral("pipes"), pipes}});
    }
    // Inserted even when the array is empty, which gives the "rows":[] that the empty preset is
    // checked for.
    root.insert(QStringLiteral("rows"), rows);
    // Compact: U+FEFF stands in strings alone.
    return QJsonDocument(root).toJson(QJsonDocument::Compact).replace("\xEF\xBB\xBF", "\\ufeff");
}

// Texts the framework writes with escapes or as UTF-8, beside plain ones.
const QStringList TEXTS = {
    QStringLiteral("plain text"),
    QStringLiteral("quote \" and backslash \\ and slash /"),
    QStringLiteral("tab\tnewline\nreturn\rfeed\fback\b"),
    QString(QChar(0x01)) + QChar(0x1F) + QChar(0x7F) + QStringLiteral(" controls"),
    QStringLiteral("Grüße"),
    QStringLiteral("delete ") + QChar(0x7F),
    QStringLiteral("Ĳssel, Ωmega"),
    QStringLiteral("日本"),
    QString::fromUtf8("emoji \xF0\x9F\x8E\xB9 keys"),
    QString(QChar(0xD800)) + QStringLiteral(" lone high surrogate"),
    QStringLiteral("lone low ") + QChar(0xDC00),
    QString(QChar(0xFFFF)) + QChar(0xFEFF),
};

// Runs one preset at a time: fresh() makes the model, a case fills it through the two helpers
// below, and expectSameText() saves it and compares text and warnings with referenceText().
class PresetJsonTextTest : public ViewlessPropertiesTest
{
protected:
    // Each preset of the table in a fresh document.
    void fresh(ParameterCatalog* catalog)
    {
        current.reset();
        // The stack is shared by the successive models, so the steps of the previous one are
        // dropped before a new model takes it over.
        undo.clear();
        current = std::make_unique<PipelineModel>(nullptr, &undo, 256, 512, nullptr, nullptr, sync,
                                                  nullptr);
        current->setParameterCatalog(catalog);
        current->setAnnotationSizeLimit(1024);
    }
    // Also checks that the text holds what the case is made for.
    void expectSameText(const char* what, const char* holds)
    {
        // Hides the fixture's own doc, so that the names below mean the model under test.
        PipelineModel& doc = *current;
        SCOPED_TRACE(what);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QString error;
        QStringList warnings;
        ASSERT_TRUE(doc.saveJson(buffer, names, nullptr, &error, &warnings)) << error.toStdString();
        QStringList expectedWarnings;
        const QByteArray expected = referenceText(doc, names, &expectedWarnings);
        // The conversion takes the full length of both arrays, so this compares byte for byte.
        EXPECT_EQ(buffer.data().toStdString(), expected.toStdString());
        // Order and wording count as well as number.
        EXPECT_EQ(warnings, expectedWarnings);
        EXPECT_FALSE(QJsonDocument::fromJson(buffer.data()).isNull());
        // Two texts can agree because both lack the part of interest; this makes sure that the
        // case really produced it.
        EXPECT_TRUE(buffer.data().contains(holds)) << holds;
    }
    // Places the record so that it has a source of events and returns its pipe id. An event source
    // starts a row itself; another record is appended to a row made for it with an Input on the
    // given port.
    uint8_t placeAfterInput(const pipe_t& record, uint8_t port)
    {
        PipelineModel& doc = *current;
        if (record.isEventSource())
            return doc.getAt(doc.addNewPipe(record, QModelIndex(), true));
        const QModelIndex input =
            doc.addNewPipe(MidiPipeFactory::createInput(port), QModelIndex(), true);
        // The column count is the index just past the last pipe: 1 when the row holds the Input
        // alone.
        const int column = doc.getTableModel().getColumns(uint16_t(input.row()));
        return doc.getAt(doc.addNewPipe(record, doc.index(input.row(), column), true));
    }
    // Maps every mappable parameter of the pipe, one slot after another.
    void mapEveryParameter(uint8_t id, uint8_t& slot)
    {
        PipelineModel& doc = *current;
        // Declared before the pipe that is given its address, so it is destroyed after it.
        BareOwner owner(false);
        const pipe_t record = doc.getPipe(id);
        const QSharedPointer<BasePipe> pipe = createModelPipe(record, &owner);
        for (const IParam* param : pipe->getParams()) {
            if (!param || !param->isMappable() || !param->isEnabled(record) || param->isLiveOnly())
                continue;
            // The count is copied first because slot is incremented within the call, where the
            // order of evaluating arguments is not fixed. For k = 130 the slot is 2, both k % 16
            // values are 2, and the last two arguments are 30 and 117. The first of those stays
            // within 0 to 49 and the second within 68 to 127, so they cannot cross.
            const unsigned k = slot;
            doc.map(id, uint8_t(slot++ % 128),
                    mappingOf(id, param->getParamIndex(), uint8_t(k % 16), uint8_t(k % 16), k % 3,
                              k % 4, uint8_t(k % 50), uint8_t(127 - k % 60)));
        }
    }
    // Declared before the model that points to it: members are destroyed in reverse order, so the
    // model goes first.
    QUndoStack undo;
    std::unique_ptr<PipelineModel> current;
};

TEST_F(PresetJsonTextTest, TheWrittenTextIsTheReferenceSerialisation)
{
    struct Case
    {
        const char* name;
        const char* holds;
        std::function<void()> fill;
    };
    const std::vector<Case> presets = {
        {"empty", "\"rows\":[]", [] {}},
        {"every type's default record, all mapped", "\"mappings\"",
         [&] {
             // Passed by reference through the loop, so the mappings of the next type carry on
             // where the last ended.
             uint8_t slot = 0;
             uint8_t port = 0;
             for (const NamedRecord& type : factoryRecordsOfEveryType())
                 mapEveryParameter(placeAfterInput(type.record, uint8_t(port++ % 16)), slot);
         }},
        {"random valid edits of every type", "\"mappings\"",
         [&] {
             // A fixed start that rises by one per record: the edits differ between records but
             // repeat from run to run.
             uint32_t seed = 7;
             uint8_t slot = 3;
             uint8_t port = 0;
             for (const NamedRecord& type : factoryRecordsOfEveryType()) {
                 for (int i = 0; i < 3; ++i) {
                     RandomEditor editor(type.record, seed++);
                     // A failure here leaves just this lambda; the comparison still runs on what
                     // was placed so far.
                     ASSERT_TRUE(editor.placed());
                     editor.edit();
                     const uint8_t id = placeAfterInput(editor.record(), uint8_t(port++ % 16));
                     // One of the three records per type is mapped, so edited records are exported
                     // both with and without mappings.
                     if (i == 1)
                         mapEveryParameter(id, slot);
                 }
             }
         }},
        {"controllers with a known and an unknown product", "\"product\"",
         [&] {
             // Id 901 is the product inserted into the catalog below and takes the resolved path;
             // 902 is not inserted there and takes the warning path. The lambda runs after the
             // catalog is built.
             pipe_t known = MidiPipeFactory::createCC(false);
             midilib::pipeCCNRPNSetProductId(known, 901);
             pipe_t unknown = MidiPipeFactory::createCCNRPN(true, false);
             midilib::pipeCCNRPNSetProductId(unknown, 902);
             placeAfterInput(known, 0);
             placeAfterInput(unknown, 1);
             placeAfterInput(known, 2);
         }},
    };
    // Declared before the catalog, so the directory is removed after the catalog object is gone.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.db"));
    QString error;
    // The manufacturer's name holds a quote, a backslash and non-ASCII letters, so the product
    // object is tested for escaping too.
    ASSERT_TRUE(catalogfixture::buildApplicationCopy(
        path,
        {"INSERT INTO manufacturers (id, name) VALUES (901, 'Mäker \"Q\" \\ 日本');"
         "INSERT INTO products (id, manufacturer_id, name) VALUES (901, 901, 'Synth/One');"},
        &error))
        << error.toStdString();
    ParameterCatalog catalog(path);
    ASSERT_EQ(catalog.loadError(), QString());
    ProductIdentity identity;
    ASSERT_TRUE(catalog.product(901, identity));

    // Each text alone as the description, a comment and port names, so that
    // the writer sees it whole.
    std::vector<Case> all = presets;
    for (const QString& text : TEXTS)
        all.push_back(
            {"a text in the description, a comment and port names", "\"comment\"", [&, text] {
                 // The ports not set here stay empty and are left out of the document.
                 QString ports[2][16];
                 ports[0][0] = text;
                 ports[1][15] = text;
                 ports[0][12] = QStringLiteral("Virtual E"); // the built-in name
                 current->setPortNames(false, ports, false);
                 current->setDescription(text, false);
                 // Gives the document a row first, so that index(0, 0) exists for the comment to
                 // attach to.
                 placeAfterInput(MidiPipeFactory::createTranspose(3), 2);
                 current->addAnnotation(current->index(0, 0), text, true);
             }});
    for (const Case& preset : all) {
        // The cases reach the model through current when they run, so a new one must be in place
        // before fill().
        fresh(&catalog);
        preset.fill();
        expectSameText(preset.name, preset.holds);
    }
    // The model holds a pointer to the local catalog, while the fixture outlives this function;
    // the model is therefore destroyed first.
    current.reset();
}

} // namespace
