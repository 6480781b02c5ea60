#include "document/json/PresetJsonText.h"

#include <QJsonArray>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

const char MARK[] = "\xEF\xBB\xBF"; // U+FEFF in UTF-8
// The framework refuses a text nested deeper; the scan leaves it to say so.
constexpr size_t NESTING_LIMIT = 1024;

bool isMarkAt(const char* s, int n, int i)
{
    return i + 2 < n && s[i] == MARK[0] && s[i + 1] == MARK[1] && s[i + 2] == MARK[2];
}

// One change to the text: [from, to) becomes `with`.
struct Edit
{
    int from;
    int to;
    const char* with;
};

// A member of an object by its key's bytes between the quotes.
struct Member
{
    int keyFrom;
    int keyTo;
    bool plain; // neither an escape nor U+FEFF: its bytes name it
};

struct Container
{
    bool object;
    bool expectingKey;
    size_t firstMember; // its members are the scan's from here on
};

// The keys as the framework reads them once the text is edited, from one
// parse of them all; empty when they do not parse (the text's own parse
// then fails).
std::vector<QString> decodedKeys(const char* s, const Member* members, size_t n)
{
    QByteArray list = "[";
    for (const Member* m = members; m != members + n; ++m)
        list.append(list.size() > 1 ? ",\"" : "\"")
            .append(s + m->keyFrom, m->keyTo - m->keyFrom)
            .append('"');
    list.append(']').replace(MARK, "\\ufeff");
    const QJsonArray keys = QJsonDocument::fromJson(list).array();
    std::vector<QString> out;
    if (keys.size() != int(n))
        return out;
    out.reserve(n);
    for (const QJsonValue& key : keys)
        out.push_back(key.toString());
    return out;
}

// The order of two plain keys by their bytes.
int compareBytes(const char* s, const Member& a, const Member& b)
{
    const int la = a.keyTo - a.keyFrom;
    const int lb = b.keyTo - b.keyFrom;
    const int c = std::memcmp(s + a.keyFrom, s + b.keyFrom, size_t(std::min(la, lb)));
    return c != 0 ? c : (la > lb) - (la < lb);
}

// Every member but the last of each key goes: from its key up to the next
// member's key, so that the commas between stay right.
void dropEarlierCopies(const char* s, const Member* members, size_t n, std::vector<Edit>& edits)
{
    if (n < 2)
        return;
    const bool plain = std::all_of(members, members + n, [](const Member& m) { return m.plain; });
    const std::vector<QString> keys = plain ? std::vector<QString>() : decodedKeys(s, members, n);
    if (!plain && keys.empty())
        return;
    const auto compare = [&](size_t a, size_t b) {
        return plain ? compareBytes(s, members[a], members[b]) : keys[a].compare(keys[b]);
    };
    const auto drop = [&](size_t i) {
        edits.push_back({members[i].keyFrom - 1, members[i + 1].keyFrom - 1, ""});
    };
    // A small object, as most are, pair by pair.
    constexpr size_t SMALL = 16;
    if (n <= SMALL) {
        for (size_t i = 0; i + 1 < n; ++i)
            for (size_t j = i + 1; j < n; ++j)
                if (compare(i, j) == 0) {
                    drop(i);
                    break;
                }
        return;
    }
    // Equal keys side by side, each run in the order of the text.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = compare(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    for (size_t k = 0; k + 1 < n; ++k)
        if (compare(order[k], order[k + 1]) == 0)
            drop(order[k]);
}

// The index of the quote that ends the string whose text starts at `i`, or
// -1; each raw U+FEFF in it gets its escape, and `plain` turns false when
// the string holds one or an escape.
int stringEnd(const char* s, int n, int i, bool& plain, std::vector<Edit>& edits)
{
    const auto find = [s](char c, int from, int to) {
        const void* at = std::memchr(s + from, c, size_t(to - from));
        return at ? int(static_cast<const char*>(at) - s) : -1;
    };
    int quote = -1;
    for (;;) {
        // A quote found before stays the first one after an escape before it.
        if (quote < i && (quote = find('"', i, n)) < 0)
            return -1;
        const int escape = find('\\', i, quote);
        const int end = escape < 0 ? quote : escape;
        for (int mark = find(MARK[0], i, end); mark >= 0; mark = find(MARK[0], mark + 1, end))
            if (isMarkAt(s, n, mark)) {
                plain = false;
                edits.push_back({mark, mark + 3, "\\ufeff"});
            }
        if (escape < 0)
            return quote;
        plain = false;
        i = escape + 2; // past the escaped character
        if (i > n)
            return -1;
    }
}

// The text with each raw U+FEFF inside a string escaped and each earlier
// copy of a key removed; the text itself when there is nothing to change or
// it is no JSON the scan can follow (the framework then says what is wrong).
QByteArray editedForParse(const QByteArray& text)
{
    const char* s = text.constData();
    const int n = text.size();
    std::vector<Edit> edits;
    std::vector<Container> open;
    std::vector<Member> members; // of the open objects, innermost last
    for (int i = isMarkAt(s, n, 0) ? 3 : 0; i < n; ++i) {
        switch (s[i]) {
        case '"': {
            const int from = i + 1;
            bool plain = true;
            i = stringEnd(s, n, from, plain, edits);
            if (i < 0)
                return text;
            if (!open.empty() && open.back().object && open.back().expectingKey) {
                members.push_back({from, i, plain});
                open.back().expectingKey = false;
            }
            break;
        }
        case '{':
        case '[':
            if (open.size() == NESTING_LIMIT)
                return text;
            open.push_back({s[i] == '{', true, members.size()});
            break;
        case '}':
        case ']':
            if (open.empty() || open.back().object != (s[i] == '}'))
                return text;
            if (open.back().object) {
                const size_t first = open.back().firstMember;
                dropEarlierCopies(s, members.data() + first, members.size() - first, edits);
                members.resize(first);
            }
            open.pop_back();
            break;
        case ',':
            if (!open.empty() && open.back().object)
                open.back().expectingKey = true;
            break;
        default: break;
        }
    }
    if (edits.empty())
        return text;
    // A removed member may hold other edits: they go with it.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        return a.from != b.from ? a.from < b.from : a.to > b.to;
    });
    QByteArray out;
    out.reserve(n);
    int done = 0;
    for (const Edit& edit : edits) {
        if (edit.from < done)
            continue;
        out.append(s + done, edit.from - done).append(edit.with);
        done = edit.to;
    }
    return out.append(s + done, n - done);
}

} // namespace

QJsonDocument parsePresetJsonDocument(const QByteArray& text, QJsonParseError* error)
{
    const QByteArray edited = editedForParse(text);
    if (edited.constData() == text.constData())
        return QJsonDocument::fromJson(text, error);
    // The scan does not check the grammar, and a copy it removes may be what
    // is wrong: the text is JSON as it came, or it is refused as it came.
    QJsonParseError original;
    const QJsonDocument asItCame = QJsonDocument::fromJson(text, &original);
    if (original.error != QJsonParseError::NoError) {
        if (error)
            *error = original;
        return asItCame;
    }
    return QJsonDocument::fromJson(edited, error);
}

namespace {

// The index of the first surrogate half without its partner from `from`, or -1.
int unpairedSurrogateAt(const QString& text, int from)
{
    for (int i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return i;
    }
    return -1;
}

} // namespace

bool hasUnpairedSurrogate(const QString& text) { return unpairedSurrogateAt(text, 0) >= 0; }

QString withUnpairedSurrogatesReplaced(const QString& text, bool& replaced)
{
    int at = unpairedSurrogateAt(text, 0);
    replaced = at >= 0;
    if (!replaced)
        return text;
    QString out = text;
    for (; at >= 0; at = unpairedSurrogateAt(out, at + 1))
        out[at] = QChar::ReplacementCharacter;
    return out;
}
