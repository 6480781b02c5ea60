// The JSON preset writer of the document.
#include "document/PipelineModel.h"

#include "document/json/EmbeddedPresetSchema.h"
#include "document/json/JsonTypeNames.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "mcp_shared/tolvane_preset_schema_id.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/properties/PipeModel.h"

#include "pipe_library/midi_pipe_fields.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>

using midilib::pipe_t;

QString PipelineModel::jsonTypeName(const pipe_t& pipe) { return jsonTypeNameOfPipe(pipe); }

bool PipelineModel::defaultPipeFromJsonTypeName(const QString& name, pipe_t& out)
{
    return pipeFromJsonTypeName(name, out);
}

namespace {

bool isControllerType(unsigned type)
{
    return type == midilib::PIPE_CC || type == midilib::PIPE_CC_RPN
           || type == midilib::PIPE_CC_NRPN;
}

} // namespace

bool PipelineModel::saveJson(QIODevice& device, const IPipeNameProvider& names,
                             ILiveDeviceInfo* info, QString* error, QStringList* warnings) const
{
    m_importWarnings.clear();
    const auto done = [&](bool ok) {
        if (warnings)
            *warnings = m_importWarnings;
        return ok;
    };
    const auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return done(false);
    };

    QJsonObject root{{QStringLiteral("$schema"), QString::fromLatin1(TOLVANE_PRESET_SCHEMA_ID)},
                     {QStringLiteral("version"), 1},
                     {QStringLiteral("description"), m_description}};

    QString presetNames[2][16];
    getPortNames(presetNames, false);
    QJsonObject portNames;
    for (int dir = 0; dir < 2; ++dir) {
        QJsonObject entries;
        for (uint8_t port = 0; port < 16; ++port) {
            const QString& name = presetNames[dir][port];
            const QString builtin = port2builtinstring(port);
            if (!name.isEmpty() && !builtin.isEmpty() && name != builtin)
                entries.insert(builtin, name);
        }
        if (!entries.isEmpty())
            portNames.insert(dir == 0 ? QStringLiteral("inputs") : QStringLiteral("outputs"),
                             entries);
    }
    if (!portNames.isEmpty())
        root.insert(QStringLiteral("portNames"), portNames);

    ParameterCatalog* catalog = parameterCatalog();
    QJsonArray rows;
    auto* self = const_cast<PipelineModel*>(this); // the per-pipe export reads the document only
    for (uint16_t row = 0; row < m_tableModel.getRowCount(); ++row) {
        const int kind = m_tableModel.getRowType(row);
        if (kind == MidiPipelineTableModel::ROW_COMMENT) {
            // An empty comment is not written: the format takes none.
            const QString text = m_tableModel.getAnnotationByRow(row);
            if (!text.isEmpty())
                rows.append(QJsonObject{{QStringLiteral("rowType"), QStringLiteral("comment")},
                                        {QStringLiteral("comment"), text}});
            continue;
        }
        if (kind != MidiPipelineTableModel::ROW_PIPELINE)
            return fail(QStringLiteral("Unsupported row type for JSON export."));
        QJsonArray pipes;
        for (uint16_t column = 0; column < m_tableModel.getColumns(row); ++column) {
            const uint8_t id = m_tableModel.getAt(row, column);
            const pipe_t record = m_pipes.at(id);
            const QString type = jsonTypeName(record);
            pipe_t defaults;
            if (!defaultPipeFromJsonTypeName(type, defaults))
                return fail(QStringLiteral("Unsupported pipe type for JSON export: %1").arg(type));
            QJsonObject parameters;
            QJsonArray mappings;
            QString exportError;
            QString adjustment;
            if (!PipeModel::exportPipeJson(id, self, info, names, record, parameters, &mappings,
                                           nullptr, &exportError, &defaults, &adjustment))
                return fail(exportError);
            if (!adjustment.isEmpty())
                m_importWarnings << QStringLiteral("Row %1 pipe %2: %3.")
                                        .arg(QString::number(row + 1), QString::number(column + 1),
                                             adjustment);
            QJsonObject pipe{{QStringLiteral("type"), type}};
            const quint16 productId =
                isControllerType(record.getType()) ? midilib::pipeCCNRPNGetProductId(record) : 0;
            if (productId != 0) {
                ProductIdentity identity;
                if (catalog && catalog->product(productId, identity)) {
                    pipe.insert(QStringLiteral("product"),
                                QJsonObject{{QStringLiteral("manufacturer"), identity.manufacturer},
                                            {QStringLiteral("name"), identity.name}});
                } else {
                    m_importWarnings
                        << QStringLiteral("Row %1 pipe %2: product association could not be "
                                          "resolved; exported as custom. %3")
                               .arg(QString::number(row + 1), QString::number(column + 1),
                                    catalog ? catalog->loadError() : QString());
                }
            }
            if (!parameters.isEmpty())
                pipe.insert(QStringLiteral("parameters"), parameters);
            if (!mappings.isEmpty())
                pipe.insert(QStringLiteral("mappings"), mappings);
            pipes.append(pipe);
        }
        rows.append(QJsonObject{{QStringLiteral("rowType"), QStringLiteral("pipeline")},
                                {QStringLiteral("pipes"), pipes}});
    }
    root.insert(QStringLiteral("rows"), rows);

    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact);
    if (device.write(text) < 0)
        return fail(device.errorString());
    return done(true);
}
