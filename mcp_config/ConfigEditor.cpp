/*
 * Finds, inserts and removes members of JSON text that may contain comments by computing offsets
 * and splicing the string, so the bytes outside an edit keep their layout. skipWS, readJsonString
 * and skipJsonValue step over one piece of syntax each; findValueRange chains them to follow a key
 * path, and insertKeys and removeKey extend or cut the text around the range found. The functions
 * share no state. Ranges run from the first character to one past the last and hold for the exact
 * text they were computed from, so they must be found again after an edit.
 */
#include "mcp_config/ConfigEditor.h"

#include <algorithm>
#include <vector>

namespace mcpconfig {
namespace {

bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Position after a block comment whose "/" is at `slash`; an unterminated
// comment continues at the last character of the text.
size_t afterBlockComment(const std::string& text, size_t slash)
{
    size_t close = text.find("*/", slash + 2);
    if (close != std::string::npos)
        return close + 2;
    size_t last = text.empty() ? 0 : text.size() - 1;
    return std::max(last, slash + 2);
}

size_t afterLineComment(const std::string& text, size_t slash)
{
    size_t lf = text.find('\n', slash + 2);
    return lf == std::string::npos ? text.size() : lf;
}

size_t backOverBlanks(const std::string& text, size_t pos)
{
    while (pos > 0 && isBlank(text[pos - 1]))
        --pos;
    return pos;
}

size_t backOverWs(const std::string& text, size_t pos)
{
    while (pos > 0 && isWs(text[pos - 1]))
        --pos;
    return pos;
}

// Includes one CR and then one LF directly at `pos`.
size_t overLineBreak(const std::string& text, size_t pos)
{
    if (pos < text.size() && text[pos] == '\r')
        ++pos;
    if (pos < text.size() && text[pos] == '\n')
        ++pos;
    return pos;
}

} // namespace

// Comments count as whitespace, so callers land on the next token. The result is capped at the
// text's size, also when `pos` starts beyond it, and a "/" that opens no comment stops the scan.
size_t ConfigEditor::skipWS(const std::string& text, size_t pos)
{
    const size_t n = text.size();
    while (pos < n) {
        char c = text[pos];
        if (isWs(c)) {
            ++pos;
        } else if (c == '/' && pos + 1 < n && text[pos + 1] == '/') {
            pos = afterLineComment(text, pos);
        } else if (c == '/' && pos + 1 < n && text[pos + 1] == '*') {
            size_t next = afterBlockComment(text, pos);
            if (next <= pos) // cannot happen, but never loop
                return pos;
            pos = next;
        } else {
            break;
        }
    }
    return std::min(pos, n);
}

// Decodes the string and moves `pos` behind the closing quote. Without a quote at `pos` it returns
// "" and leaves `pos` alone, so callers test for the quote first; an unterminated string returns
// what was read, with `pos` at the end.
std::string ConfigEditor::readJsonString(const std::string& text, size_t& pos)
{
    if (pos >= text.size() || text[pos] != '"')
        return std::string();
    std::string out;
    size_t i = pos + 1;
    const size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == '"') {
            pos = i + 1;
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= n) {
                i = n;
                break;
            }
            char e = text[i + 1];
            switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: out += e; break;
            }
            i += 2;
            continue;
        }
        out += c;
        ++i;
    }
    pos = n;
    return out;
}

namespace {

// The position after the string at `pos`, as readJsonString leaves it, without decoding it.
size_t afterJsonString(const std::string& text, size_t pos)
{
    const size_t n = text.size();
    for (size_t i = pos + 1; i < n; ++i) {
        if (text[i] == '"')
            return i + 1;
        // The increment jumps over the escaped character, so the inner quote in "a\"b" does not
        // end the string.
        if (text[i] == '\\' && ++i >= n)
            break;
    }
    return n;
}

} // namespace

// Returns the position behind the value, or the text's size when a bracket or string is not
// closed. It finds the extent without validating: a position on a delimiter such as "," comes back
// unchanged, as an empty value.
size_t ConfigEditor::skipJsonValue(const std::string& text, size_t pos)
{
    const size_t n = text.size();
    if (pos >= n)
        return pos;
    char c = text[pos];
    if (c == '"')
        return afterJsonString(text, pos);
    if (c == '{' || c == '[') {
        // Both kinds of bracket share one counter: {"a":[1]} goes 1, 2, 1, 0. Strings and comments
        // are jumped over first, since a bracket inside them must not count.
        size_t depth = 1;
        size_t i = pos + 1;
        while (i < n) {
            char d = text[i];
            if (d == '"') {
                i = afterJsonString(text, i);
                continue;
            }
            if (d == '/' && i + 1 < n && text[i + 1] == '/') {
                i = afterLineComment(text, i);
                continue;
            }
            if (d == '/' && i + 1 < n && text[i + 1] == '*') {
                i = afterBlockComment(text, i);
                continue;
            }
            if (d == '{' || d == '[') {
                ++depth;
            } else if (d == '}' || d == ']') {
                if (--depth == 0)
                    return i + 1;
            }
            ++i;
        }
        return n;
    }
    while (pos < n) {
        char d = text[pos];
        if (isWs(d) || d == ',' || d == '/' || d == ']' || d == '}')
            break;
        ++pos;
    }
    return pos;
}

// Walks one object per key and takes the first member of that name when there are duplicates. In
// {"a":{"b":1}} the path a, b hits 5 to 12 for the inner object and then 10 to 11 for the 1. An
// empty path, a missing name or unreadable syntax gives a range that is not found.
Range ConfigEditor::findValueRange(const std::string& text, const KeyPath& keyPath)
{
    Range none;
    if (keyPath.empty())
        return none;
    const size_t n = text.size();
    size_t pos = skipWS(text, 0);
    if (pos >= n || text[pos] != '{')
        return none;
    for (size_t level = 0; level < keyPath.size(); ++level) {
        const std::string& wanted = keyPath[level];
        ++pos; // past "{"
        Range hit;
        for (;;) {
            if (pos >= n)
                return none;
            pos = skipWS(text, pos);
            if (pos >= n)
                return none;
            char c = text[pos];
            if (c == ',') {
                ++pos;
                continue;
            }
            if (c != '"')
                return none;
            std::string name = readJsonString(text, pos);
            pos = skipWS(text, pos);
            if (pos >= n || text[pos] != ':')
                return none;
            pos = skipWS(text, pos + 1);
            size_t valueEnd = skipJsonValue(text, pos);
            if (name == wanted) {
                hit.found = true;
                hit.begin = pos;
                hit.end = valueEnd;
                break;
            }
            pos = valueEnd;
        }
        if (level + 1 == keyPath.size())
            return hit;
        pos = skipWS(text, hit.begin);
        if (pos >= n || text[pos] != '{')
            return none;
    }
    return none;
}

// The first line that starts with a tab or at least two spaces decides. A single space, as before
// the "*" of a block comment, is passed over, and the text's very first line is not examined.
IndentStyle ConfigEditor::detectIndent(const std::string& text)
{
    IndentStyle style;
    style.trailingNewline = !text.empty() && text.back() == '\n';
    const size_t n = text.size();
    for (size_t lf = text.find('\n'); lf != std::string::npos && lf + 1 < n;
         lf = text.find('\n', lf + 1)) {
        char next = text[lf + 1];
        if (next == '\t') {
            style.unit = "\t";
            return style;
        }
        if (next == ' ') {
            size_t run = 0;
            while (lf + 1 + run < n && text[lf + 1 + run] == ' ')
                ++run;
            if (run > 1) {
                style.unit.assign(run, ' ');
                return style;
            }
        }
    }
    return style;
}

std::string ConfigEditor::replaceRange(const std::string& text, const Range& range,
                                       const std::string& replacement)
{
    size_t begin = std::min(range.begin, text.size());
    size_t end = std::min(std::max(range.end, begin), text.size());
    return text.substr(0, begin) + replacement + text.substr(end);
}

std::string ConfigEditor::insertKey(const std::string& text, const KeyPath& objectPath,
                                    const std::string& key, const std::string& valueText)
{
    Range object;
    // An empty path means the root object. An object that is not found leaves the text unchanged,
    // as parents are not created here.
    if (objectPath.empty()) {
        const size_t open = text.find('{');
        const size_t close = text.rfind('}');
        if (open == std::string::npos || close == std::string::npos || close <= open)
            return text;
        object = Range{true, open, close + 1};
    } else {
        object = findValueRange(text, objectPath);
    }
    return insertKeys(text, object, {{key, valueText}});
}

// `object` spans both braces. Names and values are copied in verbatim, so the caller has to pass
// an escaped name and valid JSON, and has to make sure the name is not there yet, since existing
// members are not compared.
std::string
ConfigEditor::insertKeys(const std::string& text, const Range& object,
                         const std::vector<std::pair<std::string, std::string>>& members)
{
    if (!object.found || object.end <= object.begin || object.end > text.size() || members.empty())
        return text;
    const size_t open = object.begin;
    const size_t close = object.end - 1;

    size_t contentEnd = backOverWs(text, close);
    if (contentEnd < open + 1 && close > open)
        contentEnd = open + 1;

    // Looks for the end of the last value and for a comma behind it. The scan stops at what it
    // cannot read and keeps the last member found up to there.
    bool hasMembers = false;
    bool lastHasComma = false;
    size_t lastValueEnd = 0;
    size_t pos = open + 1;
    while (pos < close) {
        pos = skipWS(text, pos);
        if (pos >= close)
            break;
        char c = text[pos];
        if (c == ',') {
            ++pos;
            continue;
        }
        if (c != '"')
            break;
        pos = afterJsonString(text, pos);
        pos = skipWS(text, pos);
        if (pos >= close || text[pos] != ':')
            break;
        pos = skipWS(text, pos + 1);
        size_t valueEnd = skipJsonValue(text, pos);
        if (valueEnd > close)
            break;
        hasMembers = true;
        lastValueEnd = valueEnd;
        size_t after = skipWS(text, valueEnd);
        lastHasComma = after < close && text[after] == ',';
        pos = lastHasComma ? after + 1 : valueEnd;
    }

    size_t lineStart = text.rfind('\n', close);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    size_t indentEnd = lineStart;
    while (indentEnd < close && isBlank(text[indentEnd]))
        ++indentEnd;
    const std::string closingIndent = text.substr(lineStart, indentEnd - lineStart);

    // Each member on a line of its own, one level inside the closing brace;
    // the layout is that of inserting them one at a time.
    const std::string unit = detectIndent(text).unit;
    std::string newMembers;
    for (size_t k = 0; k < members.size(); ++k) {
        if (k > 0)
            newMembers += ',';
        newMembers +=
            "\n" + closingIndent + unit + "\"" + members[k].first + "\": " + members[k].second;
    }
    // Built in one buffer: configuration files can be large.
    std::string out;
    out.reserve(text.size() + newMembers.size() + closingIndent.size() + 2);
    if (hasMembers) {
        // The comma goes directly behind the value, before any comment: "a": 1 // x becomes "a":
        // 1, // x, whereas a comma at the end of that line would be part of the comment.
        out.append(text, 0, lastValueEnd);
        if (!lastHasComma)
            out += ',';
        if (contentEnd > lastValueEnd)
            out.append(text, lastValueEnd, contentEnd - lastValueEnd);
    } else {
        out.append(text, 0, contentEnd);
    }
    out += newMembers;
    out += '\n';
    out += closingIndent;
    // The whitespace that stood before the closing brace is not copied; the line break and
    // indentation above take its place.
    out.append(text, close, std::string::npos);
    return out;
}

namespace {

// One member of an object as a forward scan finds it; `comma` is the comma
// that follows its value (comments may lie between), or npos.
struct MemberSpan
{
    size_t keyStart;
    size_t valueBegin;
    size_t valueEnd;
    size_t comma;
};

// The members of the object whose "{" is at `open`, up to the first byte the
// scan cannot read.
std::vector<MemberSpan> scanMembers(const std::string& text, size_t open)
{
    std::vector<MemberSpan> members;
    // Here `close` is one past the closing brace, unlike in insertKeys; the brace itself ends the
    // loop because it is no quote.
    const size_t close = ConfigEditor::skipJsonValue(text, open);
    size_t pos = open + 1;
    while (pos < close) {
        pos = ConfigEditor::skipWS(text, pos);
        if (pos >= close)
            break;
        if (text[pos] == ',') {
            ++pos;
            continue;
        }
        if (text[pos] != '"')
            break;
        MemberSpan member{pos, 0, 0, std::string::npos};
        pos = ConfigEditor::skipWS(text, afterJsonString(text, pos));
        if (pos >= close || text[pos] != ':')
            break;
        member.valueBegin = ConfigEditor::skipWS(text, pos + 1);
        member.valueEnd = ConfigEditor::skipJsonValue(text, member.valueBegin);
        if (member.valueEnd > close)
            break;
        const size_t after = ConfigEditor::skipWS(text, member.valueEnd);
        if (after < close && text[after] == ',')
            member.comma = after;
        members.push_back(member);
        pos = member.comma != std::string::npos ? member.comma + 1 : member.valueEnd;
    }
    return members;
}

bool onlyWs(const std::string& text, size_t begin, size_t end)
{
    for (size_t i = begin; i < end; ++i)
        if (!isWs(text[i]))
            return false;
    return true;
}

// The text without [a, b) and without [c, d), a <= b <= c <= d.
std::string cutTwo(const std::string& text, size_t a, size_t b, size_t c, size_t d)
{
    std::string out;
    out.reserve(text.size());
    out.append(text, 0, a);
    out.append(text, b, c - b);
    out.append(text, d, std::string::npos);
    return out;
}

} // namespace

// The separating comma has to go with the member, or the rest would have one too many. If a
// comment lies between member and comma, the two are cut separately and the comment stays;
// otherwise one cut takes the member with the comma behind it or, for the last member, the one
// before it. A path that is not found returns the text unchanged.
std::string ConfigEditor::removeKey(const std::string& text, const KeyPath& keyPath)
{
    if (keyPath.empty())
        return text;
    Range range = findValueRange(text, keyPath);
    if (!range.found)
        return text;
    const size_t n = text.size();
    const size_t vb = range.begin;
    const size_t ve = range.end;

    // The opening quote of the member's name.
    size_t keyStart = 0;
    {
        // Walks back from the value over the colon to the name: in {"a": 1} the value is at 6, the
        // colon at 4, the closing quote at 3 and the opening one at 1.
        size_t p = backOverWs(text, vb);
        if (p > 0 && text[p - 1] == ':')
            --p;
        p = backOverBlanks(text, p);
        if (p > 0) {
            size_t from = text[p - 1] == '"' ? p - 1 : p;
            if (from > 0) {
                size_t q = text.rfind('"', from - 1);
                keyStart = q == std::string::npos ? 0 : q;
            }
        }
    }

    // A comment between the member and the comma that separates it from its
    // neighbour: the comment stays, the comma and the member go separately.
    {
        Range parent;
        if (keyPath.size() == 1) {
            parent.found = true;
            parent.begin = skipWS(text, 0);
        } else {
            parent = findValueRange(text, KeyPath(keyPath.begin(), keyPath.end() - 1));
        }
        if (parent.found && parent.begin < n && text[parent.begin] == '{') {
            const std::vector<MemberSpan> members = scanMembers(text, parent.begin);
            for (size_t i = 0; i < members.size(); ++i) {
                const MemberSpan& m = members[i];
                // Compared by position, not by name, which picks the same member as findValueRange
                // among duplicates.
                if (m.valueBegin != vb)
                    continue;
                const size_t start = backOverBlanks(text, m.keyStart);
                if (m.comma != std::string::npos && !onlyWs(text, ve, m.comma))
                    return cutTwo(text, start, ve, m.comma, m.comma + 1);
                if (m.comma == std::string::npos && i > 0) {
                    // Without the last member the previous comma would be left trailing. With 1,
                    // // x and then "b": 2 on the next line, the comma and the second line go and
                    // 1 // x remains.
                    const size_t comma = members[i - 1].comma;
                    if (comma != std::string::npos && !onlyWs(text, comma + 1, m.keyStart)) {
                        // From the line break before the member when it begins its line.
                        size_t from = start;
                        if (from > 0 && text[from - 1] == '\n') {
                            --from;
                            if (from > 0 && text[from - 1] == '\r')
                                --from;
                        }
                        return cutTwo(text, comma, comma + 1, std::max(from, comma + 1), ve);
                    }
                }
                break;
            }
        }
    }

    size_t after = ve;
    while (after < n && isBlank(text[after]))
        ++after;

    size_t start;
    size_t end;
    if (after < n && text[after] == ',') {
        // Takes the indentation, the comma and a line break directly behind it, so a member with a
        // line of its own leaves no blank line.
        start = backOverBlanks(text, keyStart);
        end = overLineBreak(text, after + 1);
    } else {
        if (keyStart == 0) {
            start = 0;
        } else {
            // No comma follows, so the one before the member would be left trailing and is cut
            // with it.
            size_t q = backOverWs(text, keyStart);
            bool removeComma = false;
            if (q > 0 && text[q - 1] == ',') {
                size_t comma = q - 1;
                // A comma on a line that begins with // is part of a comment, not a separator, and
                // stays. The test for 0 keeps comma - 1 from wrapping around.
                size_t lineStart = comma == 0 ? std::string::npos : text.rfind('\n', comma - 1);
                lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
                while (lineStart < comma && isBlank(text[lineStart]))
                    ++lineStart;
                removeComma = text.compare(lineStart, 2, "//") != 0;
                if (removeComma) {
                    // For a comma that leads its own line the cut starts at the line break before
                    // it, CR included.
                    size_t m = backOverBlanks(text, comma);
                    if (m > 0 && text[m - 1] == '\n') {
                        size_t lf = m - 1;
                        start = lf > 0 && text[lf - 1] == '\r' ? lf - 1 : lf;
                    } else {
                        start = comma;
                    }
                }
            }
            if (!removeComma)
                start = backOverBlanks(text, keyStart);
        }
        // A line break directly behind the value goes as well: when the last member had its own
        // line and the comma before it is cut, the closing brace moves up behind the previous
        // value.
        end = overLineBreak(text, ve);
    }
    if (end < start)
        end = start;
    return text.substr(0, start) + text.substr(end);
}

} // namespace mcpconfig
