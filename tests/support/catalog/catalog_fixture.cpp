/*
 * Creates SQLite catalog files for tests, either by running SQL scripts or by generating rows in
 * bulk. Both ways start from an empty file, stop at the first SQL error and close the connection
 * before returning. The bulk builder runs the schema, then fills the tables through prepared
 * statements inside one transaction, with a shared success flag that turns the remaining steps
 * into no-ops after a failure. The generated content depends only on the two counts, so equal
 * arguments give equal rows.
 */
#include "tests/support/catalog/catalog_fixture.h"

#include <QFile>

#include <algorithm>

#include <sqlite3.h>

namespace catalogfixture {
namespace {

// A file that cannot be opened gives an empty string, which a caller cannot tell from an empty
// file.
QString readText(const char* path)
{
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool exec(sqlite3* db, const QByteArray& sql, QString* error)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = QString::fromUtf8(message ? message : "failed");
    // SQLite allocates the message, so it must be freed here; freeing null does nothing.
    sqlite3_free(message);
    return false;
}

sqlite3* create(const QString& path, QString* error)
{
    // Opening with SQLITE_OPEN_CREATE keeps an existing file, so the old one is removed first to
    // start without its tables.
    QFile::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr)
        != SQLITE_OK) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(path);
        // SQLite may hand out a connection even when opening fails, and it still has to be closed.
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

} // namespace

QString schemaSql() { return readText(TV_CATALOG_SCHEMA); }
QString applicationDataSql() { return readText(TV_CATALOG_DATA); }

bool build(const QString& path, const QStringList& scripts, QString* error)
{
    sqlite3* db = create(path, error);
    if (!db)
        return false;
    bool ok = true;
    for (const QString& script : scripts) {
        // The scripts run without a surrounding transaction, so what earlier ones committed stays
        // in the file when a later one fails.
        if (!(ok = exec(db, script.toUtf8(), error)))
            break;
    }
    sqlite3_close(db);
    return ok;
}

bool buildApplicationCopy(const QString& path, const QStringList& extra, QString* error)
{
    return build(path, QStringList{schemaSql(), applicationDataSql()} + extra, error);
}

bool buildLarge(const QString& path, int products, int bindings, QString* error)
{
    sqlite3* db = create(path, error);
    if (!db)
        return false;
    // One transaction around all the inserts spares SQLite a commit for each row.
    bool ok = exec(db, schemaSql().toUtf8(), error) && exec(db, "BEGIN", error);
    // After a failure this returns null without touching the database; the first error message is
    // therefore the one that is kept.
    auto prepare = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (ok && sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            ok = false;
            if (error)
                *error = QString::fromUtf8(sqlite3_errmsg(db));
        }
        return st;
    };
    auto run = [&](sqlite3_stmt* st) {
        if (ok && sqlite3_step(st) != SQLITE_DONE) {
            ok = false;
            if (error)
                *error = QString::fromUtf8(sqlite3_errmsg(db));
        }
        // The reset makes the statement ready for its next row but keeps the bound values, so a
        // caller must bind again whatever differs, nulls included.
        sqlite3_reset(st);
    };
    sqlite3_stmt* manufacturer = prepare("INSERT INTO manufacturers (id, name) VALUES (?1, ?2)");
    sqlite3_stmt* product =
        prepare("INSERT INTO products (id, manufacturer_id, name) VALUES (?1, ?2, ?3)");
    sqlite3_stmt* alias =
        prepare("INSERT INTO product_aliases (product_id, alias) VALUES (?1, ?2)");
    sqlite3_stmt* parameter = prepare(
        "INSERT INTO parameters (id, product_id, section, parameter_name) VALUES (?1, ?2, ?3, ?4)");
    sqlite3_stmt* binding = prepare(
        "INSERT INTO bindings (id, parameter_id, type, msb, lsb, resolution, min_value, max_value, "
        "default_value, enum_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, 0, ?8)");
    sqlite3_stmt* search = prepare("INSERT INTO search_index (binding_id, text) VALUES (?1, ?2)");
    // Creates the one enumeration that bindings below refer to: 0 to 63 is Off, 64 to 127 is On.
    ok = ok
         && exec(db,
                 "INSERT INTO enums (id) VALUES (1);"
                 "INSERT INTO enum_values VALUES (1, 0, 63, 'discrete', 'Off'),"
                 "(1, 64, 127, 'discrete', 'On');",
                 error);

    static const char* sections[] = {"Oscillator", "Filter", "Amp", "Envelope", "LFO", "Effects"};
    static const char* names[] = {"Cutoff", "Resonance", "Attack", "Decay", "Sustain", "Release",
                                  "Rate",   "Depth",     "Mix",    "Level", "Tune",    "Drive"};
    const int manufacturers = std::max(1, products / 8);
    for (int m = 1; ok && m <= manufacturers; ++m) {
        const QByteArray name = QStringLiteral("Maker %1").arg(m).toUtf8();
        sqlite3_bind_int(manufacturer, 1, m);
        // SQLITE_TRANSIENT makes SQLite copy the text, since the statement outlives the local
        // buffer.
        sqlite3_bind_text(manufacturer, 2, name.constData(), -1, SQLITE_TRANSIENT);
        run(manufacturer);
    }
    // Integer division drops the remainder: 1000 bindings over 300 products gives 3 each, 900 in
    // all. The inner max avoids a division by zero.
    const int perProduct = std::max(1, bindings / std::max(1, products));
    int parameterId = 0;
    int bindingId = 0;
    // Products stop at 2047 whatever was asked for, and the share of each is not raised to make up
    // for it.
    for (int p = 1; ok && p <= products && p <= 2047; ++p) {
        const QByteArray name = QStringLiteral("Synth %1").arg(p).toUtf8();
        sqlite3_bind_int(product, 1, p);
        // Deals products out in turn: with 3 manufacturers, products 1 to 4 go to 1, 2, 3 and 1.
        sqlite3_bind_int(product, 2, (p - 1) % manufacturers + 1);
        sqlite3_bind_text(product, 3, name.constData(), -1, SQLITE_TRANSIENT);
        run(product);
        const QByteArray aliasText = QStringLiteral("S%1").arg(p).toUtf8();
        sqlite3_bind_int(alias, 1, p);
        sqlite3_bind_text(alias, 2, aliasText.constData(), -1, SQLITE_TRANSIENT);
        run(alias);
        // Two bindings per parameter: a CC (7 or 14 bits) and an NRPN.
        for (int b = 0; ok && b + 1 < perProduct + 1; b += 2) {
            const int index = b / 2;
            ++parameterId;
            const QByteArray section = sections[index % 6];
            const QByteArray pname =
                QStringLiteral("%1 %2").arg(QLatin1String(names[index % 12])).arg(index).toUtf8();
            sqlite3_bind_int(parameter, 1, parameterId);
            sqlite3_bind_int(parameter, 2, p);
            sqlite3_bind_text(parameter, 3, section.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(parameter, 4, pname.constData(), -1, SQLITE_TRANSIENT);
            run(parameter);
            // Each fifth parameter gets a 14-bit CC whose LSB controller is 32 above the MSB,
            // capped at 127: index 10 gives 10 and 42, index 100 gives 100 and 127.
            const bool wide = index % 5 == 0;
            sqlite3_bind_int(binding, 1, ++bindingId);
            sqlite3_bind_int(binding, 2, parameterId);
            sqlite3_bind_text(binding, 3, "CC", -1, SQLITE_STATIC);
            sqlite3_bind_int(binding, 4, index % 120);
            sqlite3_bind_int(binding, 5,
                             wide ? (index % 120) + 32 > 127 ? 127 : (index % 120) + 32 : 0);
            sqlite3_bind_text(binding, 6, wide ? "14" : "7_msb", -1, SQLITE_STATIC);
            sqlite3_bind_int(binding, 7, wide ? 16383 : 127);
            if (index % 7 == 0)
                sqlite3_bind_int(binding, 8, 1);
            else
                sqlite3_bind_null(binding, 8);
            run(binding);
            if (index % 3 == 0) {
                // Here bindingId is still the CC binding's, so the search text belongs to that one
                // and not to the NRPN.
                sqlite3_bind_int(search, 1, bindingId);
                sqlite3_bind_text(search, 2, "sweep tone colour", -1, SQLITE_STATIC);
                run(search);
            }
            // An odd share ends on a CC alone: with 5 bindings, b runs 0, 2, 4 and the third
            // parameter gets no NRPN.
            if (b + 1 >= perProduct)
                break;
            sqlite3_bind_int(binding, 1, ++bindingId);
            sqlite3_bind_int(binding, 2, parameterId);
            sqlite3_bind_text(binding, 3, "NRPN", -1, SQLITE_STATIC);
            // Splits the index into two 7-bit halves: 300 becomes 2 and 44.
            sqlite3_bind_int(binding, 4, index / 128);
            sqlite3_bind_int(binding, 5, index % 128);
            sqlite3_bind_text(binding, 6, "14", -1, SQLITE_STATIC);
            sqlite3_bind_int(binding, 7, 16383);
            sqlite3_bind_null(binding, 8);
            run(binding);
        }
    }
    // Statements must be finalized before the close, or sqlite3_close refuses with SQLITE_BUSY.
    // Null ones are ignored.
    for (sqlite3_stmt* st : {manufacturer, product, alias, parameter, binding, search})
        sqlite3_finalize(st);
    // After a failure nothing is committed, and closing the connection rolls the inserts back.
    ok = ok && exec(db, "COMMIT", error);
    sqlite3_close(db);
    return ok;
}

} // namespace catalogfixture
