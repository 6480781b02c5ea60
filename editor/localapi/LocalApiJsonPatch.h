#pragma once

// RFC 6902 JSON Patch for the local API's preset patch: one operation at a
// time, applied in place to a working document, with the failure reported as
// a code instead of an exception. Codes: 0 done (or skipped), 1 invalid
// patch, 2 test failed, 3 add, 4 remove, 5 replace, 6 move, 7 copy failed.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

enum LocalApiJsonPatchCode : int {
    JSON_PATCH_OK = 0,
    JSON_PATCH_INVALID = 1,
    JSON_PATCH_TEST_FAILED = 2,
    JSON_PATCH_ADD_FAILED = 3,
    JSON_PATCH_REMOVE_FAILED = 4,
    JSON_PATCH_REPLACE_FAILED = 5,
    JSON_PATCH_MOVE_FAILED = 6,
    JSON_PATCH_COPY_FAILED = 7,
};

// Applies the operations of `patch` (an array) to `document` in order and
// stops at the first failure, which it returns; operations with an "op"
// name outside the six of RFC 6902 are skipped. A failed operation may have
// left `document` half changed: the caller drops it.
int applyLocalApiJsonPatch(nlohmann::json& document, const nlohmann::json& patch);

// "invalid_patch", "test_failed", … "json_patch_failed" for other codes.
QString localApiJsonPatchErrorCode(int code);
// "Invalid JSON Patch document", … "Unknown JSON Patch error".
QString localApiJsonPatchErrorMessage(int code);

// Parses UTF-8 JSON text. On failure, false and (when given) `error` =
// "Failed to parse <label>: <reason>".
bool parseLocalApiJsonText(const QByteArray& text, const QString& label, nlohmann::json& value,
                           QString* error = nullptr);
