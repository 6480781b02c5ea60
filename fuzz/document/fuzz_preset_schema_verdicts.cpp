// Mutated presets through both schema checks: wherever the quick reading
// decides, it decides as the full check does (Valid exactly where the full
// check admits the document).
// Seeds: fuzz/document/preset_json_seeds (valid presets to mutate), also read
// at start: an input that is no JSON object is replaced by one of them. The
// mutator changes one value of a parsed preset at a time, as the unit test of
// the two checks does: removed, retyped, moved past its bounds, given a value
// its key has elsewhere, or an object given a key seen elsewhere; now and
// then libFuzzer's byte mutations take a turn.

#include "document/json/EmbeddedPresetSchema.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

// Feeds JSON documents to a quick and a full schema check and aborts when their verdicts differ.
// LLVMFuzzerInitialize fills the list behind seeds() first; LLVMFuzzerCustomMutator then parses an
// input or takes a seed, lets survey() map the tree, and has mutated() pick a path for edited() to
// rebuild. The result goes back to libFuzzer as compact text, which LLVMFuzzerTestOneInput parses
// afresh. The mutator and the test share nothing but those bytes.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// One step into a value: a member's key, or an item's index when `key` is null.
struct Step
{
    QString key;
    // edited() goes by the type of the value it meets, not by which field is set, so a path only
    // fits the tree it was surveyed from.
    int index = -1;
};
using Path = std::vector<Step>;

// What survey() gathers from one tree. Keys and scalars keep their duplicates, so a frequent one
// is drawn more often.
struct Survey
{
    std::vector<Path> paths;
    QStringList keys;
    std::vector<QJsonValue> scalars;
};

// Walks depth first with one shared `at`: each step is pushed before the descent and popped after
// it, so the caller gets its path back unchanged. {"a":[5]} gives the paths (), (a) and (a, 0),
// the key a and the scalar 5.
void survey(const QJsonValue& value, Path& at, Survey& out)
{
    // The root's empty path is recorded first, so `paths` is never empty after a survey.
    out.paths.push_back(at);
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            out.keys.append(it.key());
            at.push_back({it.key(), -1});
            survey(it.value(), at, out);
            at.pop_back();
        }
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i) {
            at.push_back({QString(), i});
            survey(array.at(i), at, out);
            at.pop_back();
        }
    } else if (out.scalars.size() < 256) {
        out.scalars.push_back(value);
    }
}

// `value` with the edit applied at `path`; an edit that answers false
// removes the member or item there.
QJsonValue edited(const QJsonValue& value, const Path& path, size_t depth,
                  const std::function<bool(QJsonValue&)>& edit)
{
    // An empty path edits the root itself. The edit's answer is ignored here, because the root has
    // no parent to be removed from.
    if (depth == path.size()) {
        QJsonValue copy = value;
        edit(copy);
        return copy;
    }
    const Step& step = path[depth];
    const bool last = depth + 1 == path.size();
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        QJsonValue child = object.value(step.key);
        // On the last step the condition itself runs the edit, so `child` already holds the new
        // value when it is inserted. On earlier steps && stops before the edit, and the recursion
        // goes on instead.
        if (last && !edit(child))
            object.remove(step.key);
        else
            object.insert(step.key, last ? child : edited(child, path, depth + 1, edit));
        return object;
    }
    // Whatever is not an object is taken for an array; paths from survey() never step into a
    // scalar.
    QJsonArray array = value.toArray();
    QJsonValue child = array.at(step.index);
    if (last && !edit(child))
        array.removeAt(step.index);
    else
        array.replace(step.index, last ? child : edited(child, path, depth + 1, edit));
    return array;
}

// Returns a copy of the root with at most one edit. It can come back equal to the root, for
// example when removal draws the empty path or the edit does not suit the type at the chosen path.
QJsonValue mutated(const QJsonObject& root, std::mt19937& random)
{
    Survey found;
    Path at;
    survey(root, at, found);
    const Path& path = found.paths[random() % found.paths.size()];
    static const QJsonValue edges[] = {QJsonValue::Null,
                                       QStringLiteral("x"),
                                       QString(),
                                       0.5,
                                       -1,
                                       0,
                                       127,
                                       128,
                                       65536,
                                       2147483648.0,
                                       1e308,
                                       -0.0,
                                       true,
                                       QJsonObject(),
                                       QJsonArray()};
    const auto set = [](const QJsonValue& v) {
        // Captures the value by copy, because the returned edit outlives the parameter `v`.
        return [v](QJsonValue& slot) {
            slot = v;
            return true;
        };
    };
    switch (random() % 6) {
    case 0:
        if (!path.empty())
            return edited(root, path, 0, [](QJsonValue&) { return false; });
        break;
    case 1: return edited(root, path, 0, set(edges[random() % (sizeof edges / sizeof edges[0])]));
    case 2:
        if (!found.scalars.empty())
            return edited(root, path, 0, set(found.scalars[random() % found.scalars.size()]));
        break;
    case 3:
        // Moves a number by one, so 127 becomes 126 or 128, and flips a boolean; other types stay
        // as they are.
        return edited(root, path, 0, [&random](QJsonValue& slot) {
            if (slot.isDouble())
                slot = slot.toDouble() + (random() % 2 ? 1 : -1);
            else if (slot.isBool())
                slot = !slot.toBool();
            return true;
        });
    case 4:
        // Repeats the last item, so [1,2] becomes [1,2,2]: the length changes while the new item
        // keeps a type the array already had.
        return edited(root, path, 0, [](QJsonValue& slot) {
            if (slot.isArray() && !slot.toArray().isEmpty()) {
                QJsonArray longer = slot.toArray();
                longer.append(longer.last());
                slot = longer;
            }
            return true;
        });
    default:
        if (!found.keys.isEmpty()) {
            const QString key = found.keys[int(random() % uint32_t(found.keys.size()))];
            // A tree such as {"a":{}} has keys but no scalars, hence the fallback to 1.
            const QJsonValue value = found.scalars.empty()
                                         ? QJsonValue(1)
                                         : found.scalars[random() % found.scalars.size()];
            return edited(root, path, 0, [&key, &value](QJsonValue& slot) {
                if (slot.isObject()) {
                    QJsonObject wider = slot.toObject();
                    // If the object already has this key, insert replaces its value instead of
                    // adding a member.
                    wider.insert(key, value);
                    slot = wider;
                }
                return true;
            });
        }
    }
    return root;
}

// A function-local static, built on first use and returned by reference so that the initializer
// can append to it.
std::vector<QJsonObject>& seeds()
{
    static std::vector<QJsonObject> presets;
    return presets;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const QDir folder(QStringLiteral(TV_PRESET_JSON_SEEDS));
    for (const QString& name : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        // A file that cannot be opened is skipped, but one that does not parse still adds an empty
        // object.
        if (file.open(QIODevice::ReadOnly))
            seeds().push_back(QJsonDocument::fromJson(file.readAll()).object());
    }
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    std::mt19937 random(seed);
    // About one call in eight goes to the byte mutator. The test for an empty seed list also keeps
    // the modulo below from dividing by zero.
    if (random() % 8 == 0 || (!document.isObject() && seeds().empty()))
        return LLVMFuzzerMutate(data, size, maxSize);
    const QJsonObject root =
        document.isObject() ? document.object() : seeds()[random() % seeds().size()];
    // An edit at the root may leave a scalar or an array there; toObject() turns that into an
    // empty object.
    const QByteArray text =
        QJsonDocument(mutated(root, random).toObject()).toJson(QJsonDocument::Compact);
    // The buffer holds maxSize bytes at most. `data` is still untouched here, so the byte mutator
    // can work on the original input.
    if (size_t(text.size()) > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, text.constData(), size_t(text.size()));
    return size_t(text.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    if (document.isNull())
        return 0;
    const QuickSchemaVerdict quick = quickPresetSchemaVerdict(document);
    if (quick == QuickSchemaVerdict::Undecided)
        return 0;
    const bool full = validatePresetDocumentAgainstEmbeddedSchemaInFull(document, nullptr, nullptr);
    // Aborts both ways: on a quick Valid that the full check refuses, and on any other decided
    // verdict that it admits.
    if (full != (quick == QuickSchemaVerdict::Valid))
        std::abort();
    return 0;
}
