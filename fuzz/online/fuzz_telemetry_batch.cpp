// The upload batch builder on queue rows of arbitrary sizes and contents:
// the body it writes must frame into key and event records, begin with a
// key record, hold at most 50 events and stay under 65536 bytes.
#include "online/TelemetryTasks.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(
        db,
        "CREATE TABLE telemetry (id INTEGER PRIMARY KEY, key_id INTEGER, event BLOB);"
        "CREATE TABLE keys (id INTEGER PRIMARY KEY AUTOINCREMENT, key BLOB UNIQUE, ts INTEGER)",
        nullptr, nullptr, nullptr);
    sqlite3_stmt* key = nullptr;
    sqlite3_stmt* event = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO keys (id, key, ts) VALUES (?, ?, 0)", -1, &key,
                       nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO telemetry (key_id, event) VALUES (?, ?)", -1, &event,
                       nullptr);
    // Each row: key id (1 byte, 1-4), key length and event length (2 bytes
    // each, scaled so rows near the body limit occur), then a fill byte.
    std::vector<char> fill(70000);
    size_t at = 0;
    while (at + 6 <= size) {
        const int keyId = 1 + data[at] % 4;
        const int keyLength = (data[at + 1] | data[at + 2] << 8) % 1024;
        const int eventLength = int(int64_t(data[at + 3] | data[at + 4] << 8) * 69999 / 65535);
        std::memset(fill.data(), data[at + 5], fill.size());
        fill[0] = char(keyId);
        at += 6;
        sqlite3_bind_int(key, 1, keyId);
        sqlite3_bind_blob(key, 2, fill.data(), keyLength, SQLITE_STATIC);
        sqlite3_step(key);
        sqlite3_reset(key);
        sqlite3_bind_int(event, 1, keyId);
        sqlite3_bind_blob(event, 2, fill.data(), eventLength, SQLITE_STATIC);
        sqlite3_step(event);
        sqlite3_reset(event);
    }
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT telemetry.id, key, event FROM telemetry INNER JOIN keys ON keys.id = "
        "telemetry.key_id ORDER BY key_id ASC, telemetry.id ASC LIMIT ?",
        -1, &select, nullptr);
    std::vector<char> body(TELEMETRY_BODY_CAPACITY);
    int64_t ids[TELEMETRY_BATCH_EVENTS] = {};
    const int length = buildTelemetryBatch(select, ids, TELEMETRY_BATCH_EVENTS, body.data(),
                                           TELEMETRY_BODY_CAPACITY);
    if (length < 0 || length >= TELEMETRY_BODY_CAPACITY)
        std::abort();
    int events = 0;
    int pos = 0;
    while (pos < length) {
        const auto* p = reinterpret_cast<const unsigned char*>(body.data() + pos);
        const uint32_t word =
            uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        const bool isKey = word & TELEMETRY_KEY_RECORD_FLAG;
        if (pos == 0 && !isKey)
            std::abort();
        events += isKey ? 0 : 1;
        pos += 4 + int(word & ~TELEMETRY_KEY_RECORD_FLAG);
    }
    if (pos != length || events > TELEMETRY_BATCH_EVENTS)
        std::abort();
    sqlite3_finalize(select);
    sqlite3_finalize(key);
    sqlite3_finalize(event);
    sqlite3_close(db);
    return 0;
}
