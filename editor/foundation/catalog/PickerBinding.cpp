#include "foundation/catalog/PickerBinding.h"

#include "foundation/catalog/CatalogKeys.h"

#include <sqlite3.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

const char* const COLUMN_NAMES[PickerBinding::COLUMN_COUNT] = {"id",
                                                               "parameter_id",
                                                               "product_id",
                                                               "manufacturer_name",
                                                               "product_name",
                                                               "section",
                                                               "parameter_name",
                                                               "type",
                                                               "msb",
                                                               "lsb",
                                                               "resolution",
                                                               "min_value",
                                                               "max_value",
                                                               "default_value",
                                                               "channel",
                                                               "update_on",
                                                               "always_emit_select",
                                                               "always_emit_both_values",
                                                               "always_emit_end",
                                                               "search_text",
                                                               "product_aliases"};

QJsonValue scaled(const QJsonValue& value, int resolution)
{
    if (value.isNull() || value.isUndefined())
        return QJsonValue(QJsonValue::Null);
    // Truncated to an integer but kept a double: a 64-bit integer would wrap
    // huge values, some into the pipe's own scale.
    const double v = value.isDouble() ? std::trunc(value.toDouble()) : 0.0;
    return QJsonValue(resolution == 0 ? v * 128 : v);
}

} // namespace

struct PickerBinding::Plain
{
    std::array<Cell, COLUMN_COUNT> cells;
};

namespace {

QJsonValue cellValue(const PickerBinding::Cell& cell)
{
    switch (cell.kind) {
    case PickerBinding::Cell::Integer: return QJsonValue(cell.integer);
    case PickerBinding::Cell::Real: return QJsonValue(cell.real);
    case PickerBinding::Cell::Text: return QJsonValue(cell.text);
    default: return QJsonValue(QJsonValue::Null);
    }
}

} // namespace

PickerBinding::PickerBinding(const QJsonObject& record) : json(record)
{
    type = protocolOf(text(TYPE));
}

PickerBinding::Protocol PickerBinding::protocolOf(const QString& type)
{
    if (type == QLatin1String("CC"))
        return Protocol::CC;
    if (type == QLatin1String("NRPN"))
        return Protocol::NRPN;
    if (type == QLatin1String("RPN"))
        return Protocol::RPN;
    return Protocol::Other;
}

PickerBinding PickerBinding::fromRow(sqlite3_stmt* statement, RowCache& cache,
                                     const QString* productAliases)
{
    auto plain = std::make_shared<Plain>();
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        Cell& cell = plain->cells[size_t(c)];
        switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER:
            cell.kind = Cell::Integer;
            cell.integer = sqlite3_column_int64(statement, c);
            continue;
        case SQLITE_FLOAT:
            cell.kind = Cell::Real;
            cell.real = sqlite3_column_double(statement, c);
            continue;
        case SQLITE_NULL: continue;
        default: break;
        }
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, c));
        const int size = sqlite3_column_bytes(statement, c);
        std::string& last = cache.bytes[c];
        Cell& kept = cache.cells[c];
        if (kept.kind != Cell::Text || last.size() != size_t(size)
            || (size > 0 && std::memcmp(last.data(), bytes, size_t(size)) != 0)) {
            last.assign(bytes, size_t(size));
            kept.kind = Cell::Text;
            kept.text = QString::fromUtf8(bytes, size);
        }
        cell = kept;
    }
    if (productAliases) {
        Cell& aliases = plain->cells[size_t(PRODUCT_ALIASES)];
        aliases = Cell();
        if (!productAliases->isNull()) {
            aliases.kind = Cell::Text;
            aliases.text = *productAliases;
        }
    }
    PickerBinding binding;
    const Cell& type = plain->cells[size_t(TYPE)];
    binding.type = type.kind == Cell::Text ? protocolOf(type.text) : Protocol::Other;
    binding.plain = std::move(plain);
    return binding;
}

QJsonValue PickerBinding::columnValue(sqlite3_stmt* st, int column)
{
    switch (sqlite3_column_type(st, column)) {
    case SQLITE_INTEGER: return QJsonValue(qint64(sqlite3_column_int64(st, column)));
    case SQLITE_FLOAT: return QJsonValue(sqlite3_column_double(st, column));
    case SQLITE_NULL: return QJsonValue(QJsonValue::Null);
    default: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st, column));
        return QJsonValue(QString::fromUtf8(bytes, sqlite3_column_bytes(st, column)));
    }
    }
}

void PickerBinding::addDerivedKeys(QJsonObject& record)
{
    const int resolution =
        int(catalogkey::resolutionCode(record.value(QLatin1String("resolution")).toString()));
    record.insert(QLatin1String("tolvane_resolution"), resolution);
    record.insert(QLatin1String("tolvane_min"),
                  scaled(record.value(QLatin1String("min_value")), resolution));
    record.insert(QLatin1String("tolvane_max"),
                  scaled(record.value(QLatin1String("max_value")), resolution));
    record.insert(QLatin1String("tolvane_default"),
                  scaled(record.value(QLatin1String("default_value")), resolution));
    record.insert(QLatin1String("origin"), QLatin1String("database"));
}

QJsonObject PickerBinding::toJson() const
{
    if (!plain)
        return json;
    QJsonObject record;
    for (int c = 0; c < COLUMN_COUNT; ++c)
        record.insert(QLatin1String(COLUMN_NAMES[c]), cellValue(plain->cells[size_t(c)]));
    addDerivedKeys(record);
    return record;
}

QJsonValue PickerBinding::value(const char* key) const
{
    if (!plain)
        return json.value(QLatin1String(key));
    for (int c = 0; c < COLUMN_COUNT; ++c)
        if (qstrcmp(key, COLUMN_NAMES[c]) == 0)
            return cellValue(plain->cells[size_t(c)]);
    if (qstrcmp(key, "tolvane_resolution") == 0)
        return int(catalogkey::resolutionCode(text(RESOLUTION)));
    if (qstrcmp(key, "origin") == 0)
        return QLatin1String("database");
    return toJson().value(QLatin1String(key));
}

QJsonValue PickerBinding::column(Column c) const
{
    return plain ? cellValue(plain->cells[size_t(c)]) : json.value(QLatin1String(COLUMN_NAMES[c]));
}

QString PickerBinding::text(Column c) const
{
    if (plain) {
        const Cell& cell = plain->cells[size_t(c)];
        return cell.kind == Cell::Text ? cell.text : QString();
    }
    const QJsonValue v = json.value(QLatin1String(COLUMN_NAMES[c]));
    return v.isString() ? v.toString() : QString();
}

int PickerBinding::toInt(Column c) const
{
    if (plain) {
        const Cell& cell = plain->cells[size_t(c)];
        if (cell.kind == Cell::Integer && cell.integer >= std::numeric_limits<int>::min()
            && cell.integer <= std::numeric_limits<int>::max())
            return int(cell.integer);
    }
    return column(c).toInt();
}

qint64 PickerBinding::toLongLong(Column c) const
{
    if (plain && plain->cells[size_t(c)].kind == Cell::Integer)
        return plain->cells[size_t(c)].integer;
    return column(c).toVariant().toLongLong();
}

int PickerBinding::resolution() const
{
    if (plain)
        return int(catalogkey::resolutionCode(text(RESOLUTION)));
    return json.value(QLatin1String("tolvane_resolution")).toInt();
}

bool PickerBinding::isType(QLatin1String name) const
{
    switch (type) {
    case Protocol::CC: return name == QLatin1String("CC");
    case Protocol::NRPN: return name == QLatin1String("NRPN");
    case Protocol::RPN: return name == QLatin1String("RPN");
    default: return text(TYPE) == name;
    }
}
