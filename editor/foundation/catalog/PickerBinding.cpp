/*
 * Turns rows of a SQLite statement into compact shared records, sorts them as the database would,
 * and answers column queries from either such a row or a JSON object. fromRow fills one slot of a
 * block of rows, reuses repeated texts from the caller's RowCache, and clears the cache's
 * orderable flag when a value could sort differently here than in SQLite. sortInBrowserOrder
 * depends on that flag still being set for the rows it gets. The accessors test `plain` first and
 * fall back to `json` when it is null. A database row's JSON object is built only on request.
 */
#include "foundation/catalog/PickerBinding.h"

#include "foundation/catalog/CatalogKeys.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Indexed by PickerBinding::Column, so the order must follow that enum. The names are also the
// keys of the JSON record.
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

// Code 0 multiplies by 128: 127 becomes 16256, and 127.9 is first cut to 127. Under other codes
// 127 stays 127. Null or a missing key gives null, while a value of another kind, such as the text
// "12", counts as 0.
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

static_assert(sizeof(PickerBinding::Cell) == 16, "the row cache holds 8 cells a column");

namespace {

// The text columns of the browser's order, before the id.
constexpr PickerBinding::Column ORDER_COLUMNS[] = {
    PickerBinding::MANUFACTURER_NAME, PickerBinding::PRODUCT_NAME, PickerBinding::SECTION,
    PickerBinding::PARAMETER_NAME};

// Must name the same columns as ORDER_COLUMNS: fromRow uses this test for texts and blobs and that
// list for reals.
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
    // Each pass starts at the first byte of a character and steps over the whole sequence.
    for (int i = 0; i < size;) {
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length;
        // Bounds of the second byte only; some first bytes narrow them below. Later bytes take the
        // full 0x80-0xBF.
        unsigned low = 0x80, high = 0xBF;
        // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which take
        // one byte.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            // E0 80 80 would be an overlong form, so E0 needs at least A0 next. ED A0 80 would be
            // the surrogate U+D800, so ED allows at most 9F.
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            // After F0 a byte below 90 would encode less than U+10000; after F4 a byte above 8F
            // would pass U+10FFFF.
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The length is tested first, so a sequence cut off by the end of the text fails before
        // any byte past it is read.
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
            // Moves surrogates to F800-FFFF and closes the gap by moving E000-FFFF down to
            // D800-F7FF. U+FFFD ranks F7FD and U+10000, whose first unit is D800, ranks F800, so
            // it comes later as in UTF-8; the raw units would sort the other way.
            auto rank = [](int unit) {
                return unit < 0xD800 ? unit : unit >= 0xE000 ? unit - 0x800 : unit + 0x2000;
            };
            return rank(u) < rank(v) ? -1 : 1;
        }
    }
    // With all shared units equal, the shorter text comes first, as in a byte comparison.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

} // namespace

// A row's columns as 8-byte values with their kinds beside them: 192 bytes
// a row instead of 21 cells of 16.
struct PickerBinding::Plain
{
    // The constructor and destructor leave the text member alone: the union cannot know which
    // member is live. The kind in Plain tells, and Plain constructs and destroys the strings
    // itself.
    union Value {
        Value() : integer(0) {}
        ~Value() {}
        qint64 integer;
        double real; // the integer's bits
        QString text;
    };

    // Rows are shared by pointer. A copy would have to consult the kinds to copy each live text
    // properly.
    Plain() = default;
    Plain(const Plain&) = delete;
    Plain& operator=(const Plain&) = delete;
    ~Plain()
    {
        // 21 values of 8 bytes are 168, the 21 kinds make it 189, and alignment rounds that to
        // 192.
        static_assert(sizeof(Plain) <= 192, "a row's values are one pointer each");
        for (int c = 0; c < COLUMN_COUNT; ++c)
            if (kinds[c] == Cell::Text)
                values[c].text.~QString();
    }

    // Sets a column that holds nothing yet.
    void set(int c, const Cell& cell)
    {
        // Placement new, because no string lives in the slot yet. Over a live text it would lose
        // that text's reference, so setText clears first.
        if (cell.kind == Cell::Text)
            new (&values[c].text) QString(cell.text);
        else
            values[c].integer = cell.integer;
        kinds[c] = cell.kind;
    }
    void setText(int c, const QString& text)
    {
        clear(c);
        new (&values[c].text) QString(text);
        kinds[c] = Cell::Text;
    }
    void clear(int c)
    {
        if (kinds[c] == Cell::Text)
            values[c].text.~QString();
        // Runs after the string is destroyed, so the slot keeps no stale pointer bits.
        values[c].integer = 0;
        kinds[c] = Cell::Null;
    }

    // NULL, then integers, then texts, as SQLite orders them.
    int compare(const Plain& o, int c) const
    {
        if (kinds[c] != o.kinds[c])
            return kinds[c] < o.kinds[c] ? -1 : 1; // Null < Integer < Text (no reals here)
        switch (kinds[c]) {
        case Cell::Integer:
            return values[c].integer < o.values[c].integer   ? -1
                   : values[c].integer > o.values[c].integer ? 1
                                                             : 0;
        case Cell::Text: return compareCodePoints(values[c].text, o.values[c].text);
        // Two NULLs are equal here, as they are in ORDER BY.
        default: return 0;
        }
    }

    QJsonValue value(int c) const
    {
        switch (kinds[c]) {
        case Cell::Integer: return QJsonValue(values[c].integer);
        case Cell::Real: return QJsonValue(values[c].real);
        case Cell::Text: return QJsonValue(values[c].text);
        default: return QJsonValue(QJsonValue::Null);
        }
    }

    Value values[COLUMN_COUNT];
    // Zero is Cell::Null, so a new row reads as NULL in each column; fromRow counts on this when
    // it skips NULL values.
    Cell::Kind kinds[COLUMN_COUNT] = {};
};
// True of Qt 5 on 64-bit systems. Qt 6 strings are three times as large and would break the row
// layout.
static_assert(sizeof(QString) == 8, "a text is one pointer, like the numbers");

// A block takes about 48 KB and is freed as a whole: one row still in use keeps all 256 alive.
struct PickerBinding::PlainBlock
{
    static constexpr int ROWS = 256;
    Plain rows[ROWS];
    int used = 0;
};

// Each row must come from fromRow, since `plain` is dereferenced unchecked. All checks that can
// return false come before the first row is moved, and `tied` is written only on success.
bool PickerBinding::sortInBrowserOrder(std::vector<PickerBinding>& rows, bool* tied)
{
    // The names of a product come from its id: rows compare by the rank of
    // their product's names first, without reading them, and only rows of
    // equally named products compare their own texts.
    constexpr qint64 PRODUCTS = 2048;
    // Indexed by product id; slot 0 stays empty because ids start at 1.
    std::vector<const Plain*> firstOf(PRODUCTS, nullptr);
    for (const PickerBinding& row : rows) {
        const qint64 product = row.plain->values[PRODUCT_ID].integer;
        if (row.plain->kinds[PRODUCT_ID] != Cell::Integer || product < 1 || product >= PRODUCTS)
            return false;
        // The first row met stands for its product. A later row with other names would be sorted
        // under the wrong rank, so the whole sort is refused.
        const Plain*& first = firstOf[size_t(product)];
        if (!first)
            first = row.plain.get();
        else if (first->compare(*row.plain, MANUFACTURER_NAME) != 0
                 || first->compare(*row.plain, PRODUCT_NAME) != 0)
            return false;
    }
    const auto comparePair = [](const Plain& a, const Plain& b) {
        const int order = a.compare(b, MANUFACTURER_NAME);
        return order != 0 ? order : a.compare(b, PRODUCT_NAME);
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
        // Products with equal names share a rank: names A, A, B get 0, 0, 1. Separate ranks would
        // group their rows by product instead of mixing them by section.
        if (k > 0
            && comparePair(*firstOf[size_t(products[k - 1])], *firstOf[size_t(products[k])]) != 0)
            ++rank;
        rankOf[size_t(products[k])] = rank;
    }

    // Small keys are sorted instead of the bindings; `index` is the row's place before the sort.
    struct Key
    {
        quint32 rank;
        quint32 index;
        const Plain* plain;
    };
    std::vector<Key> keys(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Plain* plain = rows[i].plain.get();
        keys[i] = Key{rankOf[size_t(plain->values[PRODUCT_ID].integer)], quint32(i), plain};
    }
    const auto less = [](const Key& a, const Key& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        // Reached only on equal ranks, so both manufacturer and product names are already known to
        // be equal.
        for (const Column c : {SECTION, PARAMETER_NAME, ID}) {
            const int order = a.plain->compare(*b.plain, c);
            if (order != 0)
                return order < 0;
        }
        return false;
    };
    std::stable_sort(keys.begin(), keys.end(), less);
    if (tied) {
        *tied = false;
        // In sorted order a row is never less than the one before it, so a neighbour that is not
        // greater must be equal.
        for (size_t i = 1; i < keys.size() && !*tied; ++i)
            *tied = !less(keys[i - 1], keys[i]);
    }
    std::vector<PickerBinding> sorted;
    sorted.reserve(rows.size());
    // Each index occurs once, so no row is moved from twice.
    for (const Key& key : keys)
        sorted.push_back(std::move(rows[key.index]));
    rows.swap(sorted);
    return true;
}

PickerBinding::PickerBinding(const QJsonObject& record) : json(record)
{
    // `plain` is null here, so text() reads the JSON object initialized just before.
    type = protocolOf(text(TYPE));
}

// The match is exact and case-sensitive; any other text, the empty one included, gives Other.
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
    // A full block is only let go by the cache; its rows keep it alive.
    if (!cache.block || cache.block->used == PlainBlock::ROWS)
        cache.block = std::make_shared<PlainBlock>();
    // Shares the block's count: one allocation for many rows, none per row.
    std::shared_ptr<Plain> plain(cache.block, &cache.block->rows[cache.block->used++]);
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        // Each column's value is taken once: every sqlite3_column_* call
        // looks the column up again.
        sqlite3_value* value = sqlite3_column_value(statement, c);
        const int type = sqlite3_value_type(value);
        switch (type) {
        case SQLITE_INTEGER:
            plain->kinds[c] = Cell::Integer;
            plain->values[c].integer = sqlite3_value_int64(value);
            continue;
        case SQLITE_FLOAT:
            plain->kinds[c] = Cell::Real;
            plain->values[c].real = sqlite3_value_double(value);
            continue;
        // The slot is NULL from its construction.
        case SQLITE_NULL: continue;
        default: break;
        }
        // Texts as UTF-8 whatever the file's encoding; blobs as they are.
        const bool blob = type == SQLITE_BLOB;
        const auto* bytes = blob ? static_cast<const char*>(sqlite3_value_blob(value))
                                 : reinterpret_cast<const char*>(sqlite3_value_text(value));
        // Asked after the text call, so it is the length of the UTF-8 form that call produced.
        const size_t size = size_t(sqlite3_value_bytes(value));
        RowCache::Column& column = cache.columns[c];
        // Unused entries have kind Null, so an empty text cannot match them by their empty bytes.
        // The size test also keeps memcmp away from the null pointer SQLite gives for an empty
        // blob.
        const auto same = [&](const RowCache::Seen& seen) {
            return seen.cell.kind == Cell::Text && seen.bytes.size() == size
                   && (size == 0 || std::memcmp(seen.bytes.data(), bytes, size) == 0);
        };
        int hit = column.last;
        // `last` is tried alone first, then the other entries, since runs of one text are common
        // in sorted rows.
        if (!same(column.seen[hit])) {
            hit = -1;
            for (int k = 0; k < RowCache::RECENT && hit < 0; ++k)
                if (k != column.last && same(column.seen[k]))
                    hit = k;
        }
        // Entries are replaced in turn, whatever their hits: after eight new texts the ninth
        // overwrites the first. Rows that took the old text keep it, as the string data is
        // reference-counted.
        if (hit < 0) {
            hit = column.next;
            column.next = quint8((column.next + 1) % RowCache::RECENT);
            RowCache::Seen& seen = column.seen[hit];
            seen.bytes.assign(bytes, size);
            seen.cell.setText(QString::fromUtf8(bytes, int(size)));
            // Checked only for a new text, since a hit means these bytes were checked before in
            // this column. Setting orderable back to true while keeping the cached texts would
            // therefore let a malformed one pass unnoticed.
            if (isOrderColumn(c) && !isUtf8(bytes, int(size)))
                cache.orderable = false;
        }
        column.last = quint8(hit);
        // Outside the miss branch because a blob can hit an entry made by a text of the same
        // bytes, yet SQLite sorts blobs after all texts.
        if (blob && isOrderColumn(c))
            cache.orderable = false;
        plain->set(c, column.seen[hit].cell);
    }
    // The sort compares ids as integers and has no case for reals, so either kind in an order
    // column rules it out.
    if (plain->kinds[ID] != Cell::Integer)
        cache.orderable = false;
    for (const Column c : ORDER_COLUMNS)
        if (plain->kinds[c] == Cell::Real)
            cache.orderable = false;
    // Replaces whatever the statement gave in this column; without the argument the column's own
    // value stays.
    if (productAliases) {
        if (productAliases->isNull())
            plain->clear(PRODUCT_ALIASES);
        else
            plain->setText(PRODUCT_ALIASES, *productAliases);
    }
    PickerBinding binding;
    binding.type =
        plain->kinds[TYPE] == Cell::Text ? protocolOf(plain->values[TYPE].text) : Protocol::Other;
    // From here the row is const, so copies of the binding can share it.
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
        // The bytes belong to the statement and last only until it moves on; fromUtf8 copies them
        // at once.
        const auto* bytes = sqlite3_column_type(st, column) == SQLITE_BLOB
                                ? static_cast<const char*>(sqlite3_column_blob(st, column))
                                : reinterpret_cast<const char*>(sqlite3_column_text(st, column));
        return QJsonValue(QString::fromUtf8(bytes, sqlite3_column_bytes(st, column)));
    }
    }
}

// The record's own columns must be set first. Derived keys already present are overwritten.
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

// A record given as JSON comes back as it is, without derived keys being added.
QJsonObject PickerBinding::toJson() const
{
    if (!plain)
        return json;
    QJsonObject record;
    // NULL columns are inserted too, as JSON null, so each column's key is present.
    for (int c = 0; c < COLUMN_COUNT; ++c)
        record.insert(QLatin1String(COLUMN_NAMES[c]), plain->value(c));
    addDerivedKeys(record);
    return record;
}

QJsonValue PickerBinding::value(const char* key) const
{
    if (!plain)
        return json.value(QLatin1String(key));
    for (int c = 0; c < COLUMN_COUNT; ++c)
        if (qstrcmp(key, COLUMN_NAMES[c]) == 0)
            return plain->value(c);
    // A resolution that is not a text reads as an empty string here, just as in addDerivedKeys, so
    // both give the same code.
    if (qstrcmp(key, "tolvane_resolution") == 0)
        return int(catalogkey::resolutionCode(text(RESOLUTION)));
    if (qstrcmp(key, "origin") == 0)
        return QLatin1String("database");
    // The scaled keys build the whole object for one value, which is costly in a loop over rows.
    // An unknown key comes back undefined.
    return toJson().value(QLatin1String(key));
}

// A NULL column gives null, but a key absent from a JSON record gives undefined.
QJsonValue PickerBinding::column(Column c) const
{
    return plain ? plain->value(c) : json.value(QLatin1String(COLUMN_NAMES[c]));
}

// Numbers are not converted: an integer 5 gives a null string.
QString PickerBinding::text(Column c) const
{
    if (plain) {
        return plain->kinds[c] == Cell::Text ? plain->values[c].text : QString();
    }
    const QJsonValue v = json.value(QLatin1String(COLUMN_NAMES[c]));
    return v.isString() ? v.toString() : QString();
}

// The pointer leads into the shared row and is valid only while a binding holds that row.
const QString* PickerBinding::storedText(Column c) const
{
    return plain && plain->kinds[c] == Cell::Text ? &plain->values[c].text : nullptr;
}

// `value` is left unchanged when the result is false.
bool PickerBinding::storedInteger(Column c, qint64& value) const
{
    if (!plain || plain->kinds[c] != Cell::Integer)
        return false;
    value = plain->values[c].integer;
    return true;
}

// An empty text is not null by itself; a number or NULL is.
bool PickerBinding::textIsNull(Column c) const
{
    if (plain)
        return plain->kinds[c] != Cell::Text || plain->values[c].text.isNull();
    return text(c).isNull();
}

int PickerBinding::toInt(Column c) const
{
    // An integer outside int's range is not cut down: 3000000000 falls through to
    // QJsonValue::toInt, which gives 0.
    if (plain) {
        const qint64 integer = plain->values[c].integer;
        if (plain->kinds[c] == Cell::Integer && integer >= std::numeric_limits<int>::min()
            && integer <= std::numeric_limits<int>::max())
            return int(integer);
    }
    return column(c).toInt();
}

qint64 PickerBinding::toLongLong(Column c) const
{
    if (plain && plain->kinds[c] == Cell::Integer)
        return plain->values[c].integer;
    // Going through QVariant parses texts, so "12" gives 12 here but 0 from toInt.
    return column(c).toVariant().toLongLong();
}

int PickerBinding::resolution() const
{
    if (plain) {
        // Read in place: many rows share one string.
        const QString* stored = storedText(RESOLUTION);
        return int(catalogkey::resolutionCode(stored ? *stored : QString()));
    }
    // A JSON record must already carry this key; without it the result is 0, the code under which
    // scaled multiplies by 128.
    return json.value(QLatin1String("tolvane_resolution")).toInt();
}

// Known types are answered from the stored protocol without touching the text. Only Other compares
// the text itself, so further type names still match.
bool PickerBinding::isType(QLatin1String name) const
{
    switch (type) {
    case Protocol::CC: return name == QLatin1String("CC");
    case Protocol::NRPN: return name == QLatin1String("NRPN");
    case Protocol::RPN: return name == QLatin1String("RPN");
    default: return text(TYPE) == name;
    }
}
