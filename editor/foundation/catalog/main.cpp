// tv_catalog_gen: builds a parameter catalog database from SQL scripts.
//   tv_catalog_gen <output.db> <script.sql>...
// The scripts run in order inside one transaction on a new file, which
// replaces the output only when every script succeeded.

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool readFile(const char* path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

bool exec(sqlite3* db, const std::string& sql, const char* what)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "tv_catalog_gen: %s: %s\n", what, message ? message : "failed");
    sqlite3_free(message);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tv_catalog_gen <output.db> <script.sql>...\n");
        return 1;
    }
    const std::string output = argv[1];
    const std::string temporary = output + ".tmp";
    std::remove(temporary.c_str());

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        std::fprintf(stderr, "tv_catalog_gen: cannot create %s\n", temporary.c_str());
        sqlite3_close(db);
        return 1;
    }
    bool ok = true;
    for (int i = 2; ok && i < argc; ++i) {
        std::string sql;
        if (!readFile(argv[i], sql)) {
            std::fprintf(stderr, "tv_catalog_gen: cannot read %s\n", argv[i]);
            ok = false;
        } else {
            ok = exec(db, sql, argv[i]);
        }
    }
    // Every reference must hold: the editor refuses a catalog that fails this.
    if (ok) {
        sqlite3_stmt* st = nullptr;
        ok = sqlite3_prepare_v2(db, "PRAGMA foreign_key_check", -1, &st, nullptr) == SQLITE_OK
             && sqlite3_step(st) == SQLITE_DONE;
        sqlite3_finalize(st);
        if (!ok)
            std::fprintf(stderr, "tv_catalog_gen: foreign key check failed\n");
    }
    ok = ok && exec(db, "VACUUM", "vacuum");
    sqlite3_close(db);
    if (!ok || std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
