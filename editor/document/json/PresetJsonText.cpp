#include "document/json/PresetJsonText.h"

#include <QJsonArray>

#include <algorithm>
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

// A member of an object: where its key's opening quote stands, and the key's
// bytes between the quotes.
struct Member
{
    int start;
    int keyFrom;
    int keyTo;
    bool plain; // neither an escape nor U+FEFF: its bytes name it
};

struct Container
{
    bool object;
    bool expectingKey;
    std::vector<Member> members;
};

// The key as the framework reads it once the text is edited.
QString decodedKey(const char* s, const Member& m)
{
    if (m.plain)
        return QString::fromUtf8(s + m.keyFrom, m.keyTo - m.keyFrom);
    QByteArray quoted = '"' + QByteArray(s + m.keyFrom, m.keyTo - m.keyFrom) + '"';
    quoted.replace(MARK, "\\ufeff");
    return QJsonDocument::fromJson('[' + quoted + ']').array().at(0).toString();
}

QByteArray keyBytes(const char* s, const Member& m)
{
    return QByteArray::fromRawData(s + m.keyFrom, m.keyTo - m.keyFrom);
}

// Every member but the last of each key goes: from its key up to the next
// member's key, so that the commas between stay right.
void dropEarlierCopies(const char* s, const std::vector<Member>& members, std::vector<Edit>& edits)
{
    const size_t n = members.size();
    if (n < 2)
        return;
    const bool plain =
        std::all_of(members.begin(), members.end(), [](const Member& m) { return m.plain; });
    std::vector<QString> keys;
    if (!plain)
        for (const Member& m : members)
            keys.push_back(decodedKey(s, m));
    const auto compare = [&](size_t a, size_t b) {
        return plain ? keyBytes(s, members[a]).compare(keyBytes(s, members[b]))
                     : keys[a].compare(keys[b]);
    };
    // Equal keys side by side, each run in the order of the text.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = compare(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    for (size_t k = 0; k + 1 < n; ++k)
        if (compare(order[k], order[k + 1]) == 0)
            edits.push_back({members[order[k]].start, members[order[k] + 1].start, ""});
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
    for (int i = isMarkAt(s, n, 0) ? 3 : 0; i < n; ++i) {
        switch (s[i]) {
        case '"': {
            const int from = i + 1;
            bool plain = true;
            for (++i; i < n && s[i] != '"'; ++i) {
                if (s[i] == '\\') {
                    plain = false;
                    ++i;
                } else if (isMarkAt(s, n, i)) {
                    plain = false;
                    edits.push_back({i, i + 3, "\\ufeff"});
                    i += 2;
                }
            }
            if (i >= n)
                return text;
            if (!open.empty() && open.back().object && open.back().expectingKey) {
                open.back().members.push_back({from - 1, from, i, plain});
                open.back().expectingKey = false;
            }
            break;
        }
        case '{':
        case '[':
            if (open.size() == NESTING_LIMIT)
                return text;
            open.push_back({s[i] == '{', true, {}});
            break;
        case '}':
        case ']':
            if (open.empty() || open.back().object != (s[i] == '}'))
                return text;
            if (open.back().object)
                dropEarlierCopies(s, open.back().members, edits);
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
    return QJsonDocument::fromJson(editedForParse(text), error);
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
