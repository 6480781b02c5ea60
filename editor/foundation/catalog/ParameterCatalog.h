#pragma once

// The parameter catalog over a read-only SQLite database ("ccnrpn.db") and
// the built-in list of standard RPNs.

#include "foundation/catalog/CatalogKeyTable.h"
#include "foundation/catalog/IParameterCatalog.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>

struct sqlite3;
struct sqlite3_stmt;

class ParameterCatalog : public IParameterCatalog
{
public:
    // Opens and loads the database; a bad database leaves the catalog
    // unusable with loadError() set. With keepPickerRows (the editor's own
    // catalog) the one scan that loads the names and value lists reads the
    // browser's rows too, kept for takePickerRowsCatalog().
    explicit ParameterCatalog(const QString& path, bool keepPickerRows = false);
    ~ParameterCatalog() override;

    ParameterCatalog(const ParameterCatalog&) = delete;
    ParameterCatalog& operator=(const ParameterCatalog&) = delete;

    Factory pickerCatalogFactory() const override;
    std::shared_ptr<const IParameterCatalog> takePickerRowsCatalog() const override;
    bool product(quint16 productId, ProductIdentity& identity) const override;
    bool resolve(const ProductIdentity& identity, quint16& productId) const override;
    QString loadError() const override { return error; }
    QString parameterName(const midilib::pipe_t& pipe) const override;
    EnumDefinitionPtr enumDefinition(const midilib::pipe_t& pipe) const override;
    // The same lookups by the pipe's catalog fields.
    QString parameterName(const CatalogAddress& address) const;
    EnumDefinitionPtr enumDefinition(const CatalogAddress& address) const;
    QJsonArray pickerBindings(const QString& protocol, QString* error) const override;
    QJsonArray bindings(const QString& protocol, quint16 productId, QString* error) const override;
    // Both protocols from one scan.
    std::vector<PickerBinding> pickerControllerBindings(QString* error) const override;

    QString path() const { return databasePath; }

    // NFC-normalized, case-folded manufacturer, U+0000, name.
    static QString key(const ProductIdentity& identity);

    // Prepares and steps one statement, calling onRow for every row; false
    // when preparing fails, onRow answers false or stepping ends in error.
    static bool runCatalogQuery(sqlite3* db, const char* sql,
                                const std::function<bool(sqlite3_stmt*)>& onRow);

    // The one statement that reads the browser's CC and NRPN bindings.
    static const char* pickerScanSql();

    // The process-wide catalog, never null.
    static ParameterCatalog* defaultCatalog();
    // Virtual machine steps one operation may take before it is interrupted;
    // tests lower it so that hostile catalogs fail fast. Returns the old limit.
    static quint64 setOperationStepLimit(quint64 steps);
    static QString bundledDatabasePath(const QString& applicationDirectory);
    static QString defaultDatabasePath();
    // Makes the database at path the one in use; the previous process-wide
    // catalog is destroyed.
    static bool configureDatabase(const QString& path, QString* error);
    // Reads --nrpndb <path> or --nrpndb=<path>.
    static bool parseArguments(const QStringList& arguments, QString& path, QString& error);

    // The fewest products of each part of the editor's scan made on a
    // connection and thread of its own; returns the previous value. Tests
    // lower it.
    static size_t setScanProductsPerPart(size_t products);
    // Called on the catalog's thread before the parts' connections open;
    // tests replace the file there. Returns the previous hook.
    static std::function<void()> setScanPartsOpenHook(std::function<void()> hook);
    // The smallest file whose open reads on further connections and threads
    // side by side (the whole-file checks, the parts of the editor's scan);
    // a smaller one is read on the catalog's connection alone. Returns the
    // previous size; tests lower it.
    static qint64 setSideBySideFileSize(qint64 bytes);

    // The standard RPN list, parsed from the resource; empty when missing.
    static bool standardRpnBindings(QJsonArray& bindings);

private:
    // The identity (device and inode), size and modification time of a
    // database file.
    struct FileStamp
    {
        quint64 device = 0, inode = 0;
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const FileStamp& o) const
        {
            return device == o.device && inode == o.inode && size == o.size
                   && modified == o.modified;
        }
    };
    static FileStamp stamp(const QString& path);

    // Factory catalogs serve the browser's worker, which asks for binding
    // records only: their name and value tables are loaded on first use, and
    // the whole-file checks that the catalog they came from passed are not
    // run again while the file is unchanged.
    ParameterCatalog(const QString& path, const FileStamp* checked, bool keepPickerRows);

    QJsonArray queryBindings(const QString& protocol, quint16 productId, bool forPicker,
                             QString* error) const;
    // The schema, products and aliases.
    bool load();
    // The foreign keys and SQLite's quick check of the file on db.
    static bool passesWholeFileChecks(sqlite3* db);
    // The same on a connection of its own (so on any thread), which must
    // have opened the file stamped `expected`.
    static bool passesWholeFileChecks(const QString& path, const FileStamp& expected);
    // Names and value lists from one scan of the bindings; with
    // keepPickerRows the scan is the browser's and fills pickerRows.
    void loadTables() const;
    struct ScanContext;
    struct ScanPart;
    // One scan of the browser's rows (of the products from `from` up to `to`
    // when `to` is not 0) into part; false when the query fails.
    static bool scanPart(sqlite3* db, const char* sql, qint64 from, qint64 to,
                         const ScanContext& context, ScanPart& part);
    // The editor's unordered scan made in parts side by side, sorted into the
    // browser's order; false, whole untouched, where the scan in one piece
    // must answer.
    bool scanInParts(const ScanContext& context, ScanPart& whole) const;
    // Value lists by enum id and the ids whose lists are invalid; false when
    // the query fails.
    bool loadEnumerations(QHash<qint64, QSharedPointer<EnumDefinition>>& definitions,
                          QSet<qint64>& invalid) const;
    void close();
    // Gives the next operation on the connection a fresh step budget; false
    // when the file is no longer the one opened.
    bool startOperation() const;

    QHash<quint16, ProductIdentity> products;
    mutable CatalogKeyTable<QString> parameterNames;
    mutable CatalogKeyTable<EnumDefinitionPtr> bindingEnums;
    mutable bool tablesLoaded = false;
    bool keepPickerRows = false;
    // The browser's CC records followed by its NRPN records, in the order of
    // pickerControllerBindings; valid while pickerRowsKept.
    mutable std::vector<PickerBinding> pickerRows;
    mutable bool pickerRowsKept = false;
    // Each product's aliases joined as the editor's scan shows them, read by
    // the load when aliasesJoined; taken by the scan.
    mutable QHash<qint64, QString> joinedAliases;
    bool aliasesJoined = false;
    // The product a key names, or -1 where it names several.
    QHash<QString, int> productsByKey;
    QHash<QString, int> productsByAlias;
    QString databasePath;
    QString error;
    sqlite3* database = nullptr;
    // The file as opened. The connection is immutable, so SQLite would not
    // notice a rewrite: a file changed since refuses further queries.
    FileStamp opened;
    // Virtual machine steps the current operation has taken, counted by the
    // connection's progress handler.
    mutable quint64 stepsUsed = 0;
};
