#include "foundation/catalog/PickerBinding.h"

#include "foundation/catalog/CatalogKeys.h"

#include <sqlite3.h>

#include <algorithm>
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

static_assert(sizeof(PickerBinding::Cell) == 16, "a row holds 21 cells");

struct PickerBinding::Plain
{
    std::array<Cell, COLUMN_COUNT> cells;
};

namespace {

// The text columns of the browser's order, before the id.
constexpr PickerBinding::Column ORDER_COLUMNS[] = {
    PickerBinding::MANUFACTURER_NAME, PickerBinding::PRODUCT_NAME, PickerBinding::SECTION,
    PickerBinding::PARAMETER_NAME};

bool isOrderColumn(int c)
{
    return c == PickerBinding::MANUFACTURER_NAME || c == PickerBinding::PRODUCT_NAME
           || c == PickerBinding::SECTION || c == PickerBinding::PARAMETER_NAME;
}

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF):
// then its bytes and the decoded code points sort alike.
bool isUtf8(const char* text, int size)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (int i = 0; i < size;) {
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length;
        unsigned low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (i + length > size || s[i + 1] < low || s[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return false;
        i += length;
    }
    return true;
}

// UTF-16 strings in code point order, which is UTF-8's byte order: the
// surrogates (U+10000 and above) come after U+E000-U+FFFF.
int compareCodePoints(const QString& a, const QString& b)
{
    if (a.constData() == b.constData() && a.size() == b.size())
        return 0; // the row cache shares repeated texts
    const QChar* x = a.constData();
    const QChar* y = b.constData();
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        const int u = x[i].unicode(), v = y[i].unicode();
        if (u != v) {
            auto rank = [](int unit) {
                return unit < 0xD800 ? unit : unit >= 0xE000 ? unit - 0x800 : unit + 0x2000;
            };
            return rank(u) < rank(v) ? -1 : 1;
        }
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// NULL, then integers, then texts.
int compareCells(const PickerBinding::Cell& a, const PickerBinding::Cell& b)
{
    if (a.kind != b.kind)
        return a.kind < b.kind ? -1 : 1; // Null < Integer < Text (no reals here)
    switch (a.kind) {
    case PickerBinding::Cell::Integer:
        return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
    case PickerBinding::Cell::Text: return compareCodePoints(a.text, b.text);
    default: return 0;
    }
}

} // namespace

bool PickerBinding::sortInBrowserOrder(std::vector<PickerBinding>& rows)
{
    // The names of a product come from its id: rows compare by the rank of
    // their product's names first, without reading them, and only rows of
    // equally named products compare their own texts.
    constexpr qint64 PRODUCTS = 2048;
    std::vector<const Plain*> firstOf(PRODUCTS, nullptr);
    for (const PickerBinding& row : rows) {
        const Cell& product = row.plain->cells[size_t(PRODUCT_ID)];
        if (product.kind != Cell::Integer || product.integer < 1 || product.integer >= PRODUCTS)
            return false;
        const Plain*& first = firstOf[size_t(product.integer)];
        if (!first)
            first = row.plain.get();
        else if (compareCells(first->cells[size_t(MANUFACTURER_NAME)],
                              row.plain->cells[size_t(MANUFACTURER_NAME)])
                     != 0
                 || compareCells(first->cells[size_t(PRODUCT_NAME)],
                                 row.plain->cells[size_t(PRODUCT_NAME)])
                        != 0)
            return false;
    }
    const auto comparePair = [](const Plain& a, const Plain& b) {
        const int order =
            compareCells(a.cells[size_t(MANUFACTURER_NAME)], b.cells[size_t(MANUFACTURER_NAME)]);
        return order != 0
                   ? order
                   : compareCells(a.cells[size_t(PRODUCT_NAME)], b.cells[size_t(PRODUCT_NAME)]);
    };
    std::vector<int> products;
    for (int id = 1; id < PRODUCTS; ++id)
        if (firstOf[size_t(id)])
            products.push_back(id);
    std::sort(products.begin(), products.end(), [&](int a, int b) {
        return comparePair(*firstOf[size_t(a)], *firstOf[size_t(b)]) < 0;
    });
    std::vector<quint32> rankOf(PRODUCTS, 0);
    quint32 rank = 0;
    for (size_t k = 0; k < products.size(); ++k) {
        if (k > 0
            && comparePair(*firstOf[size_t(products[k - 1])], *firstOf[size_t(products[k])]) != 0)
            ++rank;
        rankOf[size_t(products[k])] = rank;
    }

    struct Key
    {
        quint32 rank;
        quint32 index;
        const Plain* plain;
    };
    std::vector<Key> keys(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Plain* plain = rows[i].plain.get();
        keys[i] = Key{rankOf[size_t(plain->cells[size_t(PRODUCT_ID)].integer)], quint32(i), plain};
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        for (const Column c : {SECTION, PARAMETER_NAME, ID}) {
            const int order = compareCells(a.plain->cells[size_t(c)], b.plain->cells[size_t(c)]);
            if (order != 0)
                return order < 0;
        }
        return false;
    });
    std::vector<PickerBinding> sorted;
    sorted.reserve(rows.size());
    for (const Key& key : keys)
        sorted.push_back(std::move(rows[key.index]));
    rows.swap(sorted);
    return true;
}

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
        // Texts as UTF-8 whatever the file's encoding; blobs as they are.
        const bool blob = sqlite3_column_type(statement, c) == SQLITE_BLOB;
        const auto* bytes = blob ? static_cast<const char*>(sqlite3_column_blob(statement, c))
                                 : reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        const int size = sqlite3_column_bytes(statement, c);
        std::string& last = cache.bytes[c];
        Cell& kept = cache.cells[c];
        if (kept.kind != Cell::Text || last.size() != size_t(size)
            || (size > 0 && std::memcmp(last.data(), bytes, size_t(size)) != 0)) {
            last.assign(bytes, size_t(size));
            kept.setText(QString::fromUtf8(bytes, size));
            if (isOrderColumn(c) && !isUtf8(bytes, size))
                cache.orderable = false;
        }
        if (blob && isOrderColumn(c))
            cache.orderable = false;
        cell = kept;
    }
    const Cell& id = plain->cells[size_t(ID)];
    if (id.kind != Cell::Integer)
        cache.orderable = false;
    for (const Column c : ORDER_COLUMNS)
        if (plain->cells[size_t(c)].kind == Cell::Real)
            cache.orderable = false;
    if (productAliases) {
        Cell& aliases = plain->cells[size_t(PRODUCT_ALIASES)];
        if (productAliases->isNull())
            aliases.clear();
        else
            aliases.setText(*productAliases);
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
        const auto* bytes = sqlite3_column_type(st, column) == SQLITE_BLOB
                                ? static_cast<const char*>(sqlite3_column_blob(st, column))
                                : reinterpret_cast<const char*>(sqlite3_column_text(st, column));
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
