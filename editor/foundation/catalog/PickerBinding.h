#pragma once

// One binding record of the parameter browser. Records read from the database
// keep the browser's columns as plain values and make their JSON object only
// when asked; records given as JSON (the standard RPN list, other catalogs)
// keep that object.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>
#include <string>
#include <vector>

struct sqlite3_stmt;

class PickerBinding
{
public:
    // The browser's columns, in the order of its query.
    enum Column {
        ID,
        PARAMETER_ID,
        PRODUCT_ID,
        MANUFACTURER_NAME,
        PRODUCT_NAME,
        SECTION,
        PARAMETER_NAME,
        TYPE,
        MSB,
        LSB,
        RESOLUTION,
        MIN_VALUE,
        MAX_VALUE,
        DEFAULT_VALUE,
        CHANNEL,
        UPDATE_ON,
        ALWAYS_EMIT_SELECT,
        ALWAYS_EMIT_BOTH_VALUES,
        ALWAYS_EMIT_END,
        SEARCH_TEXT,
        PRODUCT_ALIASES,
        COLUMN_COUNT
    };

    // One column value as SQLite gave it, 16 bytes, as the row cache keeps
    // it (a row keeps its kinds apart, 8 bytes a value). The text shares its
    // data with equal texts of other rows (a QString holds no copy of its
    // own, unlike a JSON value); it is there only while kind is Text.
    struct Cell
    {
        enum Kind : quint8 { Null, Integer, Real, Text };
        Cell() {}
        Cell(const Cell& o) { copyFrom(o); }
        Cell& operator=(const Cell& o)
        {
            if (this != &o) {
                clear();
                copyFrom(o);
            }
            return *this;
        }
        ~Cell() { clear(); }

        void setText(const QString& value)
        {
            clear();
            new (&text) QString(value);
            kind = Text;
        }
        void clear()
        {
            if (kind == Text)
                text.~QString();
            integer = 0;
            kind = Null;
        }

        union {
            qint64 integer = 0;
            double real;
            QString text;
        };
        Kind kind = Null;

    private:
        void copyFrom(const Cell& o)
        {
            if (o.kind == Text)
                new (&text) QString(o.text);
            else
                integer = o.integer; // the real's bits too
            kind = o.kind;
        }
    };

    // Storage for the rows of one scan, taken a block at a time.
    struct PlainBlock;

    // Texts read lately, per column: rows come sorted by device and section,
    // and a column's few values (types, resolutions, sections) alternate, so
    // most texts repeat and are shared instead of decoded again.
    struct RowCache
    {
        static constexpr int RECENT = 8;
        struct Seen
        {
            std::string bytes;
            Cell cell;
        };
        struct Column
        {
            Seen seen[RECENT];
            quint8 last = 0; // the entry of the previous row, tried first
            quint8 next = 0; // the entry a new text replaces
        };
        Column columns[COLUMN_COUNT];
        // The block the next rows go into; each row holds its block.
        std::shared_ptr<PlainBlock> block;
        // Cleared by fromRow for a row whose order columns inBrowserOrder
        // cannot compare as SQLite does: not an integer id, or a name that
        // is a real, a blob or not UTF-8.
        bool orderable = true;
    };

    // The binding's type, read once: the browser sorts and labels by it.
    enum class Protocol : quint8 { Other, CC, NRPN, RPN };

    PickerBinding() = default;
    // Records convert freely: the browser's callers hold JSON objects.
    PickerBinding(const QJsonObject& record);
    // The current row of a statement whose columns are the browser's. Given
    // productAliases stands for the product_aliases column, a null string
    // for NULL: the editor's scan reads the aliases once per product.
    static PickerBinding fromRow(sqlite3_stmt* statement, RowCache& cache,
                                 const QString* productAliases = nullptr);

    // Sorts rows read through fromRow into the browser's order
    // (manufacturer, product, section, parameter name, id) as SQLite's ORDER
    // BY gives it on a UTF-8 database: NULL first, then integers, then texts
    // by their bytes; equal rows keep their order. Only for rows their cache
    // found orderable. False, the rows untouched, when a product id is not
    // 1-2047 or its rows disagree on the product's names. Given tied, it is
    // set when two rows are equal in every column of the order.
    static bool sortInBrowserOrder(std::vector<PickerBinding>& rows, bool* tied = nullptr);

    // Read from a database row (its origin is "database").
    bool isDatabaseRow() const { return bool(plain); }
    QJsonObject toJson() const;
    operator QJsonObject() const { return toJson(); }
    // One key of the record, as toJson() would give it.
    QJsonValue value(const char* key) const;

    QJsonValue column(Column c) const;
    // A column's string, or empty when it holds none.
    QString text(Column c) const;
    // The string a record read from the database holds in a column, without
    // a copy; null for other records and columns without a string.
    const QString* storedText(Column c) const;
    // The integer a record read from the database holds in a column; false
    // for other records and columns without an integer.
    bool storedInteger(Column c, qint64& value) const;
    // Whether text(c) is a null string.
    bool textIsNull(Column c) const;
    // A column as column(c).toInt() and column(c).toVariant().toLongLong()
    // give it, without making the JSON value for a plain integer.
    int toInt(Column c) const;
    qint64 toLongLong(Column c) const;
    bool isType(QLatin1String type) const;
    Protocol protocol() const { return type; }
    // The "tolvane_resolution" key as an int.
    int resolution() const;

    // A column of a result row as a record value: integers and reals as
    // numbers, NULL as null, text and blobs as UTF-8 strings.
    static QJsonValue columnValue(sqlite3_stmt* statement, int column);
    // Sets the keys derived from a database record's own.
    static void addDerivedKeys(QJsonObject& record);

private:
    struct Plain;
    static Protocol protocolOf(const QString& type);

    std::shared_ptr<const Plain> plain;
    QJsonObject json;
    Protocol type = Protocol::Other;
};
