#include "foundation/catalog/ParameterCatalog.h"

#include "foundation/catalog/CatalogKeyTable.h"
#include "foundation/catalog/CatalogKeys.h"
#include "foundation/catalog/ParameterCatalogStorage.h"
#include "foundation/catalog/ParameterPickerSnapshot.h"
#include "foundation/catalog/PickerBinding.h"
#include "foundation/catalog/SideBySide.h"

#include "pipe_library/midi_pipe.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringBuilder>
#include <QUrl>

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <memory>

using midilib::pipe_t;

static void registerCatalogResources() { Q_INIT_RESOURCE(catalog); }

namespace {

const char STANDARD_RPN_RESOURCE[] = ":/tolvane_editor/Resources/standard-rpn.json";
const char UNAVAILABLE[] = "Parameter catalog is unavailable.";
const char NO_TRANSACTION[] = "Cannot open parameter catalog read transaction.";
const char INVALID_DATA[] = "Parameter catalog has an invalid schema, ID range, or data.";
constexpr qint64 MAX_PRODUCT_ID = 2047;

// The binding queries: the browser's columns or every column, then the rest.
#define PICKER_COLUMNS                                                                             \
    "p.id,p.parameter_id,p.product_id,p.manufacturer_name,p.product_name,p.section,"               \
    "p.parameter_name,p.type,p.msb,p.lsb,p.resolution,p.min_value,p.max_value,p.default_value,"    \
    "p.channel,p.update_on,p.always_emit_select,p.always_emit_both_values,p.always_emit_end"
#define BINDING_QUERY_REST                                                                         \
    ",s.text AS search_text,(SELECT group_concat(alias,char(10)) FROM product_aliases WHERE "      \
    "product_id=p.product_id) AS product_aliases FROM parameter_picker p LEFT JOIN search_index "  \
    "s ON s.binding_id=p.id WHERE "
#define BINDING_ORDER "ORDER BY p.manufacturer_name,p.product_name,p.section,p.parameter_name,p.id"

// The editor's one scan: the browser's columns of every binding
// (product_aliases left NULL, filled from one query per product), then the
// binding's value list. Unordered, the rows are sorted afterwards, which
// costs a fraction of SQLite's sorter over whole rows; ordered for the rows
// that sort cannot compare as SQLite does.
#define EDITOR_SCAN                                                                                \
    "SELECT " PICKER_COLUMNS ",s.text AS search_text,NULL AS product_aliases,b.enum_id "           \
    "FROM parameter_picker p JOIN bindings b ON b.id=p.id LEFT JOIN search_index s ON "            \
    "s.binding_id=p.id WHERE p.product_id BETWEEN 1 AND 2047 "
const char* editorScanSql(bool ordered)
{
    return ordered ? EDITOR_SCAN BINDING_ORDER : EDITOR_SCAN;
}
// The same rows of the products from ?1 up to (not including) ?2, for the
// scan made in parts side by side.
const char* editorScanPartSql() { return EDITOR_SCAN "AND p.product_id>=?1 AND p.product_id<?2"; }
#undef EDITOR_SCAN
constexpr int EDITOR_SCAN_ENUM_ID = PickerBinding::COLUMN_COUNT;

// The editor's scan is made in up to this many parts side by side, each of
// at least s_scanProductsPerPart products.
constexpr size_t MAX_SCAN_PARTS = 4;
std::atomic<size_t> s_scanProductsPerPart{64};

// Files from this size up are read side by side. Measured on generated
// catalogs of 2,000 products: at 10,000 bindings (1 MiB) the further
// connections and threads took a quarter more CPU time and saved no wall
// time; at 100,000 (8 MiB) they saved a third of the wall time for a tenth
// more CPU time.
std::atomic<qint64> s_sideBySideFileSize{4 << 20};

std::function<void()>& scanPartsOpenHook()
{
    static std::function<void()> hook;
    return hook;
}

// A hostile database can define a view, or a view standing in for a table,
// as an endless or huge recursive query. Each operation on a connection --
// the open with its checks, the load of the tables (the editor's one scan
// that gives names, value-list links and the browser's rows, or the names
// scan without the browser's rows), the browser's scan of both protocols,
// or one binding query -- gets this many virtual machine steps and is
// interrupted beyond them, failing like a query that cannot finish (the
// parts of a scan made side by side share one budget). The limit is far
// above what the largest generated catalog needs; a recursive query spends
// it in seconds.
constexpr quint64 MAX_OPERATION_STEPS = 400000000;
// Steps between two calls of the progress handler.
constexpr int PROGRESS_INTERVAL = 1000;

std::atomic<quint64> s_operationStepLimit{MAX_OPERATION_STEPS};

int countSteps(void* used)
{
    quint64& steps = *static_cast<quint64*>(used);
    steps += PROGRESS_INTERVAL;
    return steps > s_operationStepLimit.load(std::memory_order_relaxed) ? 1 : 0;
}

// The same for the connections of a scan made in parts, which share one count.
int countSharedSteps(void* used)
{
    auto& steps = *static_cast<std::atomic<quint64>*>(used);
    const quint64 now = steps.fetch_add(PROGRESS_INTERVAL) + PROGRESS_INTERVAL;
    return now > s_operationStepLimit.load(std::memory_order_relaxed) ? 1 : 0;
}

QByteArray connectionUri(const QString& absolutePath)
{
    return QUrl::fromLocalFile(absolutePath).toEncoded() + "?immutable=1";
}

void ensureResources()
{
    static const bool registered = (registerCatalogResources(), true);
    Q_UNUSED(registered);
}

QString columnText(sqlite3_stmt* st, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    if (!text)
        return QString();
    return QString::fromUtf8(text, sqlite3_column_bytes(st, column));
}

// NFC, then case folding; ASCII texts skip the Unicode tables.
QString normalized(const QString& text) { return normalizePickerText(text); }

// Duplicate rule: a key seen again gets a null name for good (the table's
// rule), so a key's one name is never null.
void enterName(CatalogKeyTable<QString>& names, quint32 key, const QString& name)
{
    names.add(key, name.isNull() ? QString(QLatin1String("")) : name);
}

// A key names one product until another one takes it too.
constexpr int SEVERAL_PRODUCTS = -1;
void enterProduct(QHash<QString, int>& products, const QString& key, int id)
{
    const auto it = products.find(key);
    if (it == products.end())
        products.insert(key, id);
    else if (*it != id)
        *it = SEVERAL_PRODUCTS;
}

bool validNumber(qint64 value) { return value >= 0 && value <= 127; }

// The name key and resolution of a binding; false for numbers outside 7
// bits, which would spill into other fields of the key.
bool bindingNameKey(qint64 productId, const QString& type, qint64 msb, qint64 lsb,
                    const QString& resolutionText, quint32& key, quint32& resolution)
{
    if (!validNumber(msb) || !validNumber(lsb))
        return false;
    resolution = catalogkey::resolutionCode(resolutionText);
    key = catalogkey::nameKey(quint32(productId), catalogkey::protocolCode(type), quint32(msb),
                              quint32(lsb), resolution);
    return true;
}

// The same for a row whose first columns are product_id, type, msb, lsb and
// resolution.
bool bindingNameKey(sqlite3_stmt* st, quint32& key, quint32& resolution)
{
    return bindingNameKey(sqlite3_column_int64(st, 0), columnText(st, 1),
                          sqlite3_column_int64(st, 2), sqlite3_column_int64(st, 3),
                          columnText(st, 4), key, resolution);
}

// The link of a binding to its value list under the rule of one list per
// key: a key seen again, a binding without a list or with an invalid one
// gets none.
void enterEnumLink(CatalogKeyTable<EnumDefinitionPtr>& links, quint32 key, bool noEnum,
                   qint64 enumId, const QSet<qint64>& invalid,
                   const QHash<qint64, QSharedPointer<EnumDefinition>>& definitions)
{
    if (noEnum || invalid.contains(enumId))
        links.add(key, EnumDefinitionPtr());
    else
        links.add(key, definitions.value(enumId));
}

uint32_t protocolOfType(int typeCode)
{
    switch (typeCode) {
    case CatalogAddress::CC: return catalogkey::CC;
    case CatalogAddress::CC_RPN: return catalogkey::RPN;
    default: return catalogkey::NRPN;
    }
}

bool isControllerType(int typeCode)
{
    return typeCode >= CatalogAddress::CC && typeCode <= CatalogAddress::CC_NRPN;
}

quint32 addressNameKey(const CatalogAddress& a)
{
    return catalogkey::nameKey(a.productId, protocolOfType(a.typeCode), a.msb, a.lsb, a.resolution);
}

} // namespace

IParameterCatalog::~IParameterCatalog() = default;

QJsonArray IParameterCatalog::bindings(const QString&, quint16, QString* error) const
{
    if (error)
        *error = QString();
    return {};
}

std::vector<PickerBinding> IParameterCatalog::pickerControllerBindings(QString* error) const
{
    if (error)
        *error = QString();
    std::vector<PickerBinding> result;
    for (const char* protocol : {"CC", "NRPN"}) {
        QString e;
        for (const QJsonValue& v : pickerBindings(QLatin1String(protocol), &e))
            result.emplace_back(v.toObject());
        if (error && !e.isEmpty())
            *error = e;
    }
    return result;
}

bool ParameterCatalog::standardRpnBindings(QJsonArray& bindings)
{
    // The resource is compiled in: read and parsed once per process.
    struct StandardList
    {
        bool available = false;
        QJsonArray bindings;
    };
    static const StandardList standard = []() {
        ensureResources();
        StandardList list;
        QFile file(QString::fromLatin1(STANDARD_RPN_RESOURCE));
        if (!file.open(QIODevice::ReadOnly))
            return list;
        list.available = true;
        list.bindings = QJsonDocument::fromJson(file.readAll())
                            .object()
                            .value(QLatin1String("bindings"))
                            .toArray();
        return list;
    }();
    if (!standard.available)
        return false;
    bindings = standard.bindings;
    return true;
}

ParameterCatalog::ParameterCatalog(const QString& path, bool keepPickerRows)
    : ParameterCatalog(path, nullptr, keepPickerRows)
{}

ParameterCatalog::FileStamp ParameterCatalog::stamp(const QString& path)
{
    const QFileInfo file(path);
    FileStamp stamp;
    stamp.size = file.size();
    stamp.modified = file.lastModified();
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        stamp.device = quint64(status.st_dev);
        stamp.inode = quint64(status.st_ino);
    }
    return stamp;
}

ParameterCatalog::ParameterCatalog(const QString& path, const FileStamp* checked,
                                   bool keepPickerRows)
    : keepPickerRows(keepPickerRows)
{
    if (!path.isEmpty())
        databasePath = QFileInfo(path).absoluteFilePath();

    QJsonArray standard;
    if (standardRpnBindings(standard)) {
        for (const QJsonValue& v : standard) {
            const QJsonObject b = v.toObject();
            const int msb = b.value(QLatin1String("msb")).toInt();
            const int lsb = b.value(QLatin1String("lsb")).toInt();
            enterName(parameterNames, quint32(lsb | msb << 7 | 0x20000),
                      b.value(QLatin1String("parameter_name")).toString());
        }
        parameterNames.finish();
    }

    if (path.isEmpty()) {
        error = QString::fromLatin1(UNAVAILABLE);
        return;
    }
    // Immutable: the program never writes a catalog and updates replace it by
    // rename, so SQLite keeps no lock, journal or log files beside it, not
    // even for a file in write-ahead-log mode (read-only connections would
    // otherwise create its -wal and -shm files and leave them behind).
    opened = stamp(databasePath);
    const QByteArray uri = connectionUri(databasePath);
    if (sqlite3_open_v2(uri.constData(), &database,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr)
        != SQLITE_OK) {
        close();
        error = QString::fromLatin1(UNAVAILABLE);
        return;
    }
    // The view definition comes from a downloaded file: let it call no
    // function that has side effects.
    sqlite3_exec(database, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr);
    sqlite3_progress_handler(database, PROGRESS_INTERVAL, countSteps, &stepsUsed);
    stepsUsed = 0;
    if (sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        close();
        error = QString::fromLatin1(NO_TRANSACTION);
        return;
    }
    // The whole-file checks read every page of the file. On a large file
    // they run on a connection of their own beside the loading, which is
    // undone when they fail; a small one is checked on this connection first.
    const bool check = !checked || !(*checked == opened);
    const bool sideBySide = opened.size >= s_sideBySideFileSize.load();
    const CatalogKeyTable<QString> standardNames = parameterNames;
    bool valid = !check || sideBySide || passesWholeFileChecks(database);
    bool checksPassed = true;
    const auto loadAll = [&]() {
        valid = valid && load();
        if (valid && !checked)
            loadTables();
    };
    if (check && sideBySide)
        sidebyside::run({loadAll, [&]() {
                             checksPassed = passesWholeFileChecks(databasePath, opened);
                         }});
    else
        loadAll();
    valid = valid && checksPassed;
    if (!valid) {
        products.clear();
        productsByKey.clear();
        productsByAlias.clear();
        joinedAliases.clear();
        aliasesJoined = false;
        parameterNames = standardNames;
        bindingEnums.clear();
        pickerRows.clear();
        pickerRowsKept = false;
        tablesLoaded = false;
        close();
        error = QString::fromLatin1(INVALID_DATA);
        return;
    }
}

bool ParameterCatalog::passesWholeFileChecks(sqlite3* db)
{
    bool quickOk = false;
    return runCatalogQuery(db, "PRAGMA foreign_key_check", [](sqlite3_stmt*) { return false; })
           && runCatalogQuery(db, "PRAGMA quick_check",
                              [&](sqlite3_stmt* st) {
                                  quickOk = columnText(st, 0) == QLatin1String("ok");
                                  return quickOk;
                              })
           && quickOk;
}

bool ParameterCatalog::passesWholeFileChecks(const QString& path, const FileStamp& expected)
{
    sqlite3* db = nullptr;
    quint64 steps = 0;
    const bool ok = sqlite3_open_v2(connectionUri(path).constData(), &db,
                                    SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                                    nullptr)
                        == SQLITE_OK
                    && stamp(path) == expected
                    && sqlite3_exec(db, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr)
                           == SQLITE_OK
                    && (sqlite3_progress_handler(db, PROGRESS_INTERVAL, countSteps, &steps),
                        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK)
                    && passesWholeFileChecks(db);
    sqlite3_close(db);
    return ok;
}

bool ParameterCatalog::startOperation() const
{
    stepsUsed = 0;
    return stamp(databasePath) == opened;
}

ParameterCatalog::~ParameterCatalog() { close(); }

void ParameterCatalog::close()
{
    if (database)
        sqlite3_close(database);
    database = nullptr;
}

bool ParameterCatalog::runCatalogQuery(sqlite3* db, const char* sql,
                                       const std::function<bool(sqlite3_stmt*)>& onRow)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (!onRow(st)) {
            sqlite3_finalize(st);
            return false;
        }
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

bool ParameterCatalog::load()
{
    qint64 schemaVersion = 0;
    if (!runCatalogQuery(database, "SELECT key,value FROM metadata WHERE key='schema_version'",
                         [&](sqlite3_stmt* st) {
                             if (columnText(st, 0) == QLatin1String("schema_version")) {
                                 bool ok = false;
                                 const qint64 v = columnText(st, 1).toLongLong(&ok, 10);
                                 schemaVersion = ok ? v : 0;
                             }
                             return true;
                         })
        || schemaVersion != 1)
        return false;

    qint64 userVersion = 0;
    if (!runCatalogQuery(database, "PRAGMA user_version",
                         [&](sqlite3_stmt* st) {
                             userVersion = sqlite3_column_int64(st, 0);
                             return true;
                         })
        || userVersion != 1)
        return false;

    if (!runCatalogQuery(
            database,
            "SELECT p.id,p.parameter_id,p.product_id,p.manufacturer_name,p.product_name,p.section,"
            "p.parameter_name,p.parameter_description,p.parameter_notes,p.orientation,p.type,p.msb,"
            "p.lsb,p.resolution,p.min_value,p.max_value,p.default_value,p.channel,p.update_on,"
            "p.always_emit_select,p.always_emit_both_values,p.always_emit_end,p.usage_raw,"
            "p.usage_status,p.source_path,p.source_line,s.text FROM parameter_picker p LEFT JOIN "
            "search_index s ON s.binding_id=p.id LIMIT 0",
            [](sqlite3_stmt*) { return true; }))
        return false;

    // The editor's scan shows each product's aliases joined by line feeds in
    // the order a lookup by product id reads them, which is the order of the
    // table's key (product_id, alias). The aliases below are read in that
    // order and joined on the way, where that order needs no sort and every
    // id and alias is a plain integer and text: then each join is the
    // lookup's. Otherwise the editor's scan looks them up per product.
    bool joinAliases = keepPickerRows;
    if (!runCatalogQuery(database,
                         "SELECT p.id,m.name,p.name FROM products p JOIN manufacturers m ON "
                         "m.id=p.manufacturer_id",
                         [&](sqlite3_stmt* st) {
                             if (sqlite3_column_type(st, 0) != SQLITE_INTEGER)
                                 joinAliases = false;
                             const qint64 id = sqlite3_column_int64(st, 0);
                             if (id > MAX_PRODUCT_ID)
                                 return true;
                             const QString manufacturer = columnText(st, 1);
                             const QString name = columnText(st, 2);
                             if (id <= 0 || manufacturer.isEmpty() || name.isEmpty()
                                 || products.contains(quint16(id)))
                                 return false;
                             const ProductIdentity identity{manufacturer, name};
                             products.insert(quint16(id), identity);
                             enterProduct(productsByKey, key(identity), int(id));
                             return true;
                         }))
        return false;

    QHash<qint64, QString> joined;
    qint64 joining = 0;
    QByteArray joinedBytes;
    const auto endJoin = [&]() {
        if (joining > 0)
            joined.insert(joining, QString::fromUtf8(joinedBytes.constData(), joinedBytes.size()));
        joinedBytes.clear();
    };
    const auto join = [&](sqlite3_stmt* st, qint64 id) {
        // A sort made before the first row: no index gave the order.
        if (sqlite3_column_type(st, 0) != SQLITE_INTEGER
            || sqlite3_column_type(st, 1) != SQLITE_TEXT
            || sqlite3_stmt_status(st, SQLITE_STMTSTATUS_SORT, 0) != 0) {
            joinAliases = false;
            return;
        }
        if (id <= 0 || id > MAX_PRODUCT_ID)
            return;
        if (id != joining) {
            endJoin();
            joining = id;
        } else {
            joinedBytes += '\n';
        }
        joinedBytes.append(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                           sqlite3_column_bytes(st, 1));
    };
    if (!runCatalogQuery(database,
                         "SELECT product_id,alias FROM product_aliases ORDER BY product_id,alias",
                         [&](sqlite3_stmt* st) {
                             const qint64 id = sqlite3_column_int64(st, 0);
                             if (joinAliases)
                                 join(st, id);
                             if (id > MAX_PRODUCT_ID)
                                 return true;
                             if (id <= 0 || !products.contains(quint16(id)))
                                 return false;
                             ProductIdentity identity = products.value(quint16(id));
                             const QString alias = columnText(st, 1);
                             const int slash = alias.indexOf(QLatin1Char('/'));
                             if (slash >= 1) {
                                 identity.manufacturer = alias.left(slash);
                                 identity.name = alias.mid(slash + 1);
                             } else {
                                 identity.name = alias;
                             }
                             if (identity.name.isEmpty())
                                 return false;
                             enterProduct(productsByAlias, key(identity), int(id));
                             return true;
                         }))
        return false;
    if (joinAliases) {
        endJoin();
        joinedAliases = std::move(joined);
        aliasesJoined = true;
    }

    return !products.isEmpty();
}

bool ParameterCatalog::loadEnumerations(QHash<qint64, QSharedPointer<EnumDefinition>>& definitions,
                                        QSet<qint64>& invalid) const
{
    return runCatalogQuery(
        database,
        "SELECT v.enum_id,v.value_min,v.value_max,v.kind,v.label FROM enum_values v JOIN enums e "
        "ON e.id=v.enum_id WHERE e.parse_status='valid' ORDER BY v.enum_id,v.value_min",
        [&](sqlite3_stmt* st) {
            const qint64 id = sqlite3_column_int64(st, 0);
            auto& definition = definitions[id];
            if (!definition)
                definition = QSharedPointer<EnumDefinition>::create();
            const int32_t min = sqlite3_column_int(st, 1);
            const int32_t max = sqlite3_column_int(st, 2);
            const QString kind = columnText(st, 3);
            const QString label = columnText(st, 4);
            const bool knownKind = kind == QLatin1String("point")
                                   || kind == QLatin1String("discrete")
                                   || kind == QLatin1String("continuous");
            if (max < min || min < 0 || max > 0x3FFF || label.isEmpty() || !knownKind
                || (kind == QLatin1String("point") && min != max)
                || (!definition->segments.isEmpty() && definition->segments.last().max >= min))
                invalid.insert(id);
            const int32_t code = kind == QLatin1String("point")      ? EnumSegment::Point
                                 : kind == QLatin1String("discrete") ? EnumSegment::Discrete
                                                                     : EnumSegment::Continuous;
            definition->segments.append(EnumSegment{min, max, code, label});
            return true;
        });
}

// What every part of the editor's scan reads beside its rows.
struct ParameterCatalog::ScanContext
{
    const QHash<qint64, QString>& aliases;
    bool enumsOk;
    const QSet<qint64>& invalid;
    const QHash<qint64, QSharedPointer<EnumDefinition>>& definitions;
};

// The rows of one part of the editor's scan, with their names and links to
// value lists.
struct ParameterCatalog::ScanPart
{
    std::vector<PickerBinding> cc, nrpn;
    CatalogKeyTable<QString> names;
    CatalogKeyTable<EnumDefinitionPtr> links;
    PickerBinding::RowCache cache;
};

bool ParameterCatalog::scanPart(sqlite3* db, const char* sql, qint64 from, qint64 to,
                                const ScanContext& context, ScanPart& part)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return false;
    }
    if (to != 0) {
        sqlite3_bind_int64(st, 1, from);
        sqlite3_bind_int64(st, 2, to);
    }
    qint64 lastProduct = -1;
    QString productAliases;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const qint64 productId = sqlite3_column_int64(st, PickerBinding::PRODUCT_ID);
        if (productId != lastProduct) {
            lastProduct = productId;
            productAliases = context.aliases.value(productId);
        }
        PickerBinding binding = PickerBinding::fromRow(st, part.cache, &productAliases);
        // The numbers as SQLite gives them, read again only where the row
        // holds no integer.
        const auto number = [&](PickerBinding::Column c) {
            qint64 value = 0;
            return binding.storedInteger(c, value) ? value : sqlite3_column_int64(st, c);
        };
        quint32 nameKey = 0, resolution = 0;
        if (bindingNameKey(productId, binding.text(PickerBinding::TYPE), number(PickerBinding::MSB),
                           number(PickerBinding::LSB), binding.text(PickerBinding::RESOLUTION),
                           nameKey, resolution)) {
            enterName(part.names, nameKey, binding.text(PickerBinding::PARAMETER_NAME));
            if (context.enumsOk) {
                sqlite3_value* enumId = sqlite3_column_value(st, EDITOR_SCAN_ENUM_ID);
                enterEnumLink(part.links, catalogkey::enumKey(nameKey, resolution),
                              sqlite3_value_type(enumId) == SQLITE_NULL,
                              sqlite3_value_int64(enumId), context.invalid, context.definitions);
            }
        }
        switch (binding.protocol()) {
        case PickerBinding::Protocol::CC: part.cc.push_back(std::move(binding)); break;
        case PickerBinding::Protocol::NRPN: part.nrpn.push_back(std::move(binding)); break;
        default: break;
        }
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

size_t ParameterCatalog::setScanProductsPerPart(size_t products)
{
    return s_scanProductsPerPart.exchange(products);
}

qint64 ParameterCatalog::setSideBySideFileSize(qint64 bytes)
{
    return s_sideBySideFileSize.exchange(bytes);
}

std::function<void()> ParameterCatalog::setScanPartsOpenHook(std::function<void()> hook)
{
    std::swap(scanPartsOpenHook(), hook);
    return hook;
}

bool ParameterCatalog::scanInParts(const ScanContext& context, ScanPart& whole) const
{
    if (opened.size < s_sideBySideFileSize.load())
        return false;
    // Parts of about equal numbers of products, by product id.
    std::vector<qint64> ids;
    ids.reserve(size_t(products.size()));
    for (auto it = products.cbegin(); it != products.cend(); ++it)
        ids.push_back(it.key());
    std::sort(ids.begin(), ids.end());
    const size_t perPart = std::max<size_t>(1, s_scanProductsPerPart.load());
    const size_t parts =
        std::min({MAX_SCAN_PARTS, size_t(std::max(2u, std::thread::hardware_concurrency())),
                  ids.size() / perPart});
    if (parts < 2)
        return false;
    std::vector<qint64> bounds{1};
    for (size_t k = 1; k < parts; ++k)
        bounds.push_back(ids[ids.size() * k / parts]);
    bounds.push_back(MAX_PRODUCT_ID + 1);

    // The parts share the operation's step budget, and so does the scan in
    // one piece that answers where they cannot; the first part reads on the
    // catalog's own connection.
    std::atomic<quint64> steps{stepsUsed};
    const auto fail = [&]() {
        stepsUsed = steps.load();
        return false;
    };
    if (scanPartsOpenHook())
        scanPartsOpenHook()();
    const QByteArray uri = connectionUri(databasePath);
    std::vector<ScanPart> read(parts);
    std::vector<char> ok(parts, 0);
    const auto scan = [&](size_t k, sqlite3* db) {
        ok[k] = scanPart(db, editorScanPartSql(), bounds[k], bounds[k + 1], context, read[k]);
        if (ok[k]) {
            read[k].names.finish();
            read[k].links.finish();
        }
    };
    std::vector<std::function<void()>> tasks;
    tasks.push_back([&]() {
        sqlite3_progress_handler(database, PROGRESS_INTERVAL, countSharedSteps, &steps);
        scan(0, database);
        sqlite3_progress_handler(database, PROGRESS_INTERVAL, countSteps, &stepsUsed);
    });
    for (size_t k = 1; k < parts; ++k) {
        // Each part reads only the file the catalog opened.
        tasks.push_back([&, k]() {
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(uri.constData(), &db,
                                SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                                nullptr)
                    == SQLITE_OK
                && stamp(databasePath) == opened
                && sqlite3_exec(db, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr)
                       == SQLITE_OK) {
                sqlite3_progress_handler(db, PROGRESS_INTERVAL, countSharedSteps, &steps);
                if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK)
                    scan(k, db);
            }
            sqlite3_close(db);
        });
    }
    sidebyside::run(tasks);

    // Any part that failed, or rows the sort cannot place or that tie, are
    // left to the scan in one piece, which answers as it always did. So is a
    // file replaced since it was opened.
    if (!(stamp(databasePath) == opened))
        return fail();
    for (size_t k = 0; k < parts; ++k)
        if (!ok[k] || !read[k].cache.orderable)
            return fail();
    size_t cc = 0, nrpn = 0;
    for (const ScanPart& part : read) {
        cc += part.cc.size();
        nrpn += part.nrpn.size();
    }
    whole.cc.reserve(cc);
    whole.nrpn.reserve(nrpn);
    for (ScanPart& part : read) {
        whole.cc.insert(whole.cc.end(), std::make_move_iterator(part.cc.begin()),
                        std::make_move_iterator(part.cc.end()));
        whole.nrpn.insert(whole.nrpn.end(), std::make_move_iterator(part.nrpn.begin()),
                          std::make_move_iterator(part.nrpn.end()));
    }
    // Without ties the sorted order is one whatever order the parts read.
    bool ccSorted = false, ccTied = false, nrpnSorted = false, nrpnTied = false;
    sidebyside::run(
        {[&]() { nrpnSorted = PickerBinding::sortInBrowserOrder(whole.nrpn, &nrpnTied); },
         [&]() { ccSorted = PickerBinding::sortInBrowserOrder(whole.cc, &ccTied); }});
    if (!ccSorted || !nrpnSorted || ccTied || nrpnTied) {
        whole = ScanPart();
        return fail();
    }
    std::vector<CatalogKeyTable<QString>> names;
    std::vector<CatalogKeyTable<EnumDefinitionPtr>> links;
    for (ScanPart& part : read) {
        names.push_back(std::move(part.names));
        links.push_back(std::move(part.links));
    }
    whole.names.joinFinished(names);
    whole.links.joinFinished(links);
    stepsUsed = steps.load();
    return true;
}

void ParameterCatalog::loadTables() const
{
    if (tablesLoaded || !database)
        return;
    tablesLoaded = true;
    if (!startOperation())
        return;

    QHash<qint64, QSharedPointer<EnumDefinition>> definitions;
    QSet<qint64> invalid;
    const bool enumsOk = loadEnumerations(definitions, invalid);

    CatalogKeyTable<QString> names;
    CatalogKeyTable<EnumDefinitionPtr> links;
    bool bindingsOk = false;
    if (keepPickerRows) {
        // The editor's catalog: one scan of the browser's rows gives the
        // names, the links to value lists and the browser's records. The
        // aliases come once per product, not once per row: joined by the
        // load where it could, else looked up here.
        QHash<qint64, QString> aliases = std::move(joinedAliases);
        joinedAliases = QHash<qint64, QString>();
        const bool aliasesOk =
            aliasesJoined
            || runCatalogQuery(
                database,
                "SELECT pr.id,(SELECT group_concat(alias,char(10)) FROM product_aliases WHERE "
                "product_id=pr.id) FROM products pr",
                [&](sqlite3_stmt* st) {
                    aliases.insert(sqlite3_column_int64(st, 0), columnText(st, 1));
                    return true;
                });
        // SQLite orders texts by their bytes in the file's encoding; the sort
        // below compares UTF-8.
        QString encoding;
        runCatalogQuery(database, "PRAGMA encoding", [&](sqlite3_stmt* st) {
            encoding = columnText(st, 0);
            return true;
        });
        bool ordered = encoding != QLatin1String("UTF-8");
        const ScanContext context{aliases, enumsOk, invalid, definitions};
        ScanPart whole;
        if (aliasesOk && !ordered && scanInParts(context, whole)) {
            bindingsOk = true;
        } else if (aliasesOk) {
            bindingsOk = scanPart(database, editorScanSql(ordered), 0, 0, context, whole);
            if (bindingsOk && !ordered
                && !(whole.cache.orderable && PickerBinding::sortInBrowserOrder(whole.cc)
                     && PickerBinding::sortInBrowserOrder(whole.nrpn))) {
                // A row the sort cannot place: read them again in SQLite's order.
                whole = ScanPart();
                ordered = true;
                bindingsOk = scanPart(database, editorScanSql(true), 0, 0, context, whole);
            }
            if (bindingsOk) {
                whole.names.finish();
                whole.links.finish();
            }
        }
        if (bindingsOk) {
            std::vector<PickerBinding>& cc = whole.cc;
            cc.insert(cc.end(), std::make_move_iterator(whole.nrpn.begin()),
                      std::make_move_iterator(whole.nrpn.end()));
            pickerRows = std::move(cc);
            pickerRowsKept = true;
            names = std::move(whole.names);
            links = std::move(whole.links);
        }
    } else {
        bindingsOk = runCatalogQuery(
            database,
            "SELECT p.product_id,b.type,b.msb,b.lsb,b.resolution,p.parameter_name,b.enum_id FROM "
            "bindings b JOIN parameters p ON p.id=b.parameter_id WHERE p.product_id BETWEEN 1 AND "
            "2047",
            [&](sqlite3_stmt* st) {
                quint32 nameKey = 0, resolution = 0;
                if (!bindingNameKey(st, nameKey, resolution))
                    return true;
                enterName(names, nameKey, columnText(st, 5));
                if (enumsOk)
                    enterEnumLink(links, catalogkey::enumKey(nameKey, resolution),
                                  sqlite3_column_type(st, 6) == SQLITE_NULL,
                                  sqlite3_column_int64(st, 6), invalid, definitions);
                return true;
            });
    }
    if (!bindingsOk)
        return;
    if (!keepPickerRows) {
        names.finish();
        links.finish();
    }
    // The database's names replace equal keys: the few standard ones go in
    // with them rather than the many database ones one by one.
    names.addMissing(parameterNames);
    parameterNames = std::move(names);
    if (enumsOk)
        bindingEnums = std::move(links);
}

QString ParameterCatalog::key(const ProductIdentity& identity)
{
    // U+0000 composes with nothing on either side: the whole normalized is
    // the two names normalized.
    return normalized(identity.manufacturer % QChar(0) % identity.name);
}

namespace {
// The browser's rows as the editor's catalog read them, with the standard
// RPN list: all the browser's preparation asks of a catalog, without a
// connection, so it runs on the worker while the editor keeps its own.
class PickerRowsCatalog : public IParameterCatalog
{
public:
    explicit PickerRowsCatalog(std::vector<PickerBinding> rows) : rows(std::move(rows)) {}

    bool product(quint16, ProductIdentity&) const override { return false; }
    bool resolve(const ProductIdentity&, quint16&) const override { return false; }
    QString loadError() const override { return QString(); }
    QJsonArray pickerBindings(const QString& protocol, QString* error) const override
    {
        if (error)
            *error = QString();
        QJsonArray result;
        if (protocol == QLatin1String("RPN")) {
            if (!ParameterCatalog::standardRpnBindings(result) && error)
                *error = QStringLiteral("Standard RPN definitions are unavailable.");
            return result;
        }
        const QByteArray type = protocol.toLatin1();
        for (const PickerBinding& binding : rows)
            if (binding.isType(QLatin1String(type)))
                result.append(binding.toJson());
        return result;
    }
    std::vector<PickerBinding> pickerControllerBindings(QString* error) const override
    {
        if (error)
            *error = QString();
        return rows;
    }
    std::vector<PickerBinding> takePickerControllerBindings(QString* error) const override
    {
        if (error)
            *error = QString();
        std::vector<PickerBinding> taken = std::move(rows);
        rows = std::vector<PickerBinding>();
        return taken;
    }

private:
    // Given up to the preparation, its only user, by takePickerControllerBindings.
    mutable std::vector<PickerBinding> rows;
};
} // namespace

std::shared_ptr<const IParameterCatalog> ParameterCatalog::takePickerRowsCatalog() const
{
    if (!pickerRowsKept)
        return {};
    pickerRowsKept = false;
    auto catalog = std::make_shared<const PickerRowsCatalog>(std::move(pickerRows));
    pickerRows = std::vector<PickerBinding>();
    return catalog;
}

IParameterCatalog::Factory ParameterCatalog::pickerCatalogFactory() const
{
    const QString path = databasePath;
    // Only a usable catalog vouches for its file.
    const FileStamp checked = database ? opened : FileStamp();
    return [path, checked]() -> std::shared_ptr<const IParameterCatalog> {
        return std::shared_ptr<const IParameterCatalog>(
            new ParameterCatalog(path, &checked, false));
    };
}

bool ParameterCatalog::product(quint16 productId, ProductIdentity& identity) const
{
    auto it = products.constFind(productId);
    if (it == products.cend())
        return false;
    identity = *it;
    return true;
}

bool ParameterCatalog::resolve(const ProductIdentity& identity, quint16& productId) const
{
    const QString k = key(identity);
    auto it = productsByKey.constFind(k);
    const int id = it != productsByKey.cend() ? *it : productsByAlias.value(k, SEVERAL_PRODUCTS);
    if (id == SEVERAL_PRODUCTS)
        return false;
    productId = quint16(id);
    return true;
}

QString ParameterCatalog::parameterName(const pipe_t& pipe) const
{
    return parameterName(catalogAddress(pipe));
}

EnumDefinitionPtr ParameterCatalog::enumDefinition(const pipe_t& pipe) const
{
    // The name is asked through the interface: a shared key has none.
    if (parameterName(pipe).isEmpty())
        return {};
    return enumDefinition(catalogAddress(pipe));
}

QString ParameterCatalog::parameterName(const CatalogAddress& address) const
{
    if (!isControllerType(address.typeCode))
        return QString();
    loadTables();
    const quint32 k = addressNameKey(address);
    if (const QString* name = parameterNames.find(k))
        return *name;
    if (address.typeCode == CatalogAddress::CC_RPN) {
        if (const QString* name = parameterNames.find(k & catalogkey::WITHOUT_PRODUCT))
            return *name;
    }
    return QString();
}

EnumDefinitionPtr ParameterCatalog::enumDefinition(const CatalogAddress& address) const
{
    if (!isControllerType(address.typeCode))
        return {};
    if (parameterName(address).isEmpty())
        return {};
    loadTables();
    const EnumDefinitionPtr* list =
        bindingEnums.find(catalogkey::enumKey(addressNameKey(address), address.resolution));
    return list ? *list : EnumDefinitionPtr();
}

const char* ParameterCatalog::pickerScanSql()
{
    return "SELECT " PICKER_COLUMNS BINDING_QUERY_REST
           "p.type IN ('CC','NRPN') AND p.product_id BETWEEN 1 AND 2047 " BINDING_ORDER;
}

std::vector<PickerBinding> ParameterCatalog::pickerControllerBindings(QString* error) const
{
    if (error)
        *error = QString();
    auto fail = [error](const char* text) {
        if (error)
            *error = QString::fromLatin1(text);
        return std::vector<PickerBinding>();
    };
    if (!database) {
        if (error)
            *error = loadError();
        return {};
    }
    sqlite3_stmt* st = nullptr;
    if (!startOperation()
        || sqlite3_prepare_v2(database, pickerScanSql(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return fail("Cannot query parameter catalog bindings.");
    }
    // One scan in the order of the binding query; each protocol keeps it.
    std::vector<PickerBinding> cc, nrpn;
    PickerBinding::RowCache cache;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        PickerBinding binding = PickerBinding::fromRow(st, cache);
        (binding.isType(QLatin1String("CC")) ? cc : nrpn).push_back(std::move(binding));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        return fail("Cannot finish parameter catalog query.");
    cc.insert(cc.end(), std::make_move_iterator(nrpn.begin()), std::make_move_iterator(nrpn.end()));
    return cc;
}

QJsonArray ParameterCatalog::pickerBindings(const QString& protocol, QString* error) const
{
    return queryBindings(protocol, 0, true, error);
}

QJsonArray ParameterCatalog::bindings(const QString& protocol, quint16 productId,
                                      QString* error) const
{
    return queryBindings(protocol, productId, false, error);
}

QJsonArray ParameterCatalog::queryBindings(const QString& protocol, quint16 productId,
                                           bool forPicker, QString* error) const
{
    if (error)
        *error = QString();
    auto fail = [error](const char* text) {
        if (error)
            *error = QString::fromLatin1(text);
        return QJsonArray();
    };
    const bool rpn = protocol == QLatin1String("RPN");
    if (protocol != QLatin1String("CC") && protocol != QLatin1String("NRPN") && !rpn)
        return fail("Unknown parameter protocol.");
    if (!database && error)
        *error = loadError();

    if (rpn) {
        QJsonArray standard;
        if (!standardRpnBindings(standard))
            return fail("Standard RPN definitions are unavailable.");
        return standard;
    }
    if (!database)
        return {};

    const char* sql =
        forPicker
            ? "SELECT " PICKER_COLUMNS BINDING_QUERY_REST
              "p.type=?1 AND p.product_id BETWEEN 1 AND 2047 AND (?2=0 OR p.product_id=?2) " BINDING_ORDER
            : "SELECT p.*" BINDING_QUERY_REST
              "p.type=?1 AND p.product_id BETWEEN 1 AND 2047 AND (?2=0 OR p.product_id=?2) " BINDING_ORDER;
    sqlite3_stmt* st = nullptr;
    if (!startOperation() || sqlite3_prepare_v2(database, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return fail("Cannot query parameter catalog bindings.");
    }
    const QByteArray type = protocol.toUtf8();
    sqlite3_bind_text(st, 1, type.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, productId);

    QJsonArray result;
    const int columns = sqlite3_column_count(st);
    QVector<QString> names;
    for (int c = 0; c < columns; ++c)
        names.append(QString::fromUtf8(sqlite3_column_name(st, c)));
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        QJsonObject record;
        for (int c = 0; c < columns; ++c)
            record.insert(names[c], PickerBinding::columnValue(st, c));
        PickerBinding::addDerivedKeys(record);
        result.append(record);
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        return fail("Cannot finish parameter catalog query.");
    return result;
}

quint64 ParameterCatalog::setOperationStepLimit(quint64 steps)
{
    return s_operationStepLimit.exchange(steps);
}
