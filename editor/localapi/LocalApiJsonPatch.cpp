#include "localapi/LocalApiJsonPatch.h"

#include <cstring>

using nlohmann::json;

namespace {

struct OpName
{
    const char* name;
    int failure; // the code of a failed operation of this kind
};
constexpr OpName OPS[] = {
    {"add", JSON_PATCH_ADD_FAILED},         {"remove", JSON_PATCH_REMOVE_FAILED},
    {"replace", JSON_PATCH_REPLACE_FAILED}, {"move", JSON_PATCH_MOVE_FAILED},
    {"copy", JSON_PATCH_COPY_FAILED},       {"test", JSON_PATCH_TEST_FAILED},
};

const OpName* findOp(const std::string& name)
{
    for (const OpName& op : OPS)
        if (name == op.name)
            return &op;
    return nullptr;
}

// nlohmann reports a missing or ill-typed member (105) and a pointer that is
// not one (107: no leading "/", 108: a "~" not followed by 0 or 1) as parse
// errors: the operation itself is malformed. Everything else (a path into
// nowhere, an index past the end, "-" where it means nothing) is a failure
// of the operation's kind.
int codeOf(const json::exception& e, const OpName& op)
{
    switch (e.id) {
    case 105:
    case 107:
    case 108: return JSON_PATCH_INVALID;
    case 501: // the test's values differ, or its path does not resolve
        return JSON_PATCH_TEST_FAILED;
    default: return op.failure;
    }
}

// nlohmann's add asserts on a parent that is a scalar (and turns a null one
// into an object); such a target fails here first, as RFC 6902 says.
bool parentTakesMembers(const json& document, const std::string& path)
{
    const json::json_pointer pointer(path);
    if (pointer.empty())
        return true;
    const json& parent = document.at(pointer.parent_pointer());
    return parent.is_object() || parent.is_array();
}

const std::string* stringMember(const json& operation, const char* name)
{
    const auto it = operation.find(name);
    return it != operation.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

int applyOne(json& document, const json& operation, const OpName& op)
{
    const std::string* path = stringMember(operation, "path");
    if (!path)
        return JSON_PATCH_INVALID;
    const std::string* from = stringMember(operation, "from");
    const std::string name = op.name;
    if ((name == "move" || name == "copy") && !from)
        return JSON_PATCH_INVALID;
    if ((name == "add" || name == "replace" || name == "test") && !operation.contains("value"))
        return JSON_PATCH_INVALID;
    // A path or from that is no JSON Pointer is a malformed operation.
    (void)json::json_pointer(*path);
    if (from)
        (void)json::json_pointer(*from);
    if (name == "remove") {
        // nlohmann ignores a removal below a scalar; the path must resolve.
        document.at(json::json_pointer(*path));
    } else if (name == "add" || name == "copy") {
        if (!parentTakesMembers(document, *path))
            return op.failure;
    } else if (name == "move") {
        // Removal first, then the target's parent is checked in the document
        // the removal left (array positions shift).
        json value = document.at(json::json_pointer(*from));
        document.patch_inplace(json::array({{{"op", "remove"}, {"path", *from}}}));
        if (!parentTakesMembers(document, *path))
            return op.failure;
        document.patch_inplace(
            json::array({{{"op", "add"}, {"path", *path}, {"value", std::move(value)}}}));
        return JSON_PATCH_OK;
    }
    document.patch_inplace(json::array({operation}));
    return JSON_PATCH_OK;
}

} // namespace

int applyLocalApiJsonPatch(json& document, const json& patch)
{
    if (!patch.is_array())
        return JSON_PATCH_INVALID;
    for (const json& operation : patch) {
        if (!operation.is_object())
            return JSON_PATCH_INVALID;
        const std::string* name = stringMember(operation, "op");
        if (!name)
            return JSON_PATCH_INVALID;
        const OpName* op = findOp(*name);
        if (!op)
            continue;
        try {
            const int code = applyOne(document, operation, *op);
            if (code != JSON_PATCH_OK)
                return code;
        } catch (const json::exception& e) {
            return codeOf(e, *op);
        }
    }
    return JSON_PATCH_OK;
}

QString localApiJsonPatchErrorCode(int code)
{
    static const char* const codes[] = {"",
                                        "invalid_patch",
                                        "test_failed",
                                        "add_failed",
                                        "remove_failed",
                                        "replace_failed",
                                        "move_failed",
                                        "copy_failed"};
    if (code >= JSON_PATCH_INVALID && code <= JSON_PATCH_COPY_FAILED)
        return QLatin1String(codes[code]);
    return QStringLiteral("json_patch_failed");
}

QString localApiJsonPatchErrorMessage(int code)
{
    static const char* const messages[] = {"",
                                           "Invalid JSON Patch document",
                                           "JSON Patch test operation failed",
                                           "JSON Patch add operation failed",
                                           "JSON Patch remove operation failed",
                                           "JSON Patch replace operation failed",
                                           "JSON Patch move operation failed",
                                           "JSON Patch copy operation failed"};
    if (code >= JSON_PATCH_INVALID && code <= JSON_PATCH_COPY_FAILED)
        return QLatin1String(messages[code]);
    return QStringLiteral("Unknown JSON Patch error");
}

bool parseLocalApiJsonText(const QByteArray& text, const QString& label, json& value,
                           QString* error)
{
    try {
        value = json::parse(text.constBegin(), text.constEnd());
        return true;
    } catch (const json::exception& e) {
        if (error)
            *error =
                QStringLiteral("Failed to parse %1: %2").arg(label, QString::fromUtf8(e.what()));
        return false;
    }
}
