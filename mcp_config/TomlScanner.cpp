/*
 * Walks a TOML text once and records where table headers and key/value lines stand, without
 * interpreting the values. At the start of a line outside strings and brackets, scanToml tries a
 * header through readHeader or a key through readKeyOfValue; both rest on readDottedKey and
 * readKey. The rest of the text runs through a small state machine that tracks multi-line strings,
 * bracket depth and the line number, so an entry gets its final last line only once its value has
 * ended. A line the helpers do not recognise is left out of the result and the scan goes on.
 */
#include "mcp_config/TomlScanner.h"

namespace mcpconfig {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isBareKeyChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
           || c == '-';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Negative, so that a bad digit cannot be confused with the digit 0.
    return -1;
}

// The size of the code point picks the number of bytes: U+00E9 becomes C3 A9, and U+1F600 becomes
// F0 9F 98 80.
void appendUtf8(std::string& out, unsigned long cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One key of a header at `p`; false when there is none.
bool readKey(const std::string& t, size_t& p, std::string& key)
{
    const size_t n = t.size();
    key.clear();
    if (p >= n)
        return false;
    if (t[p] == '"') {
        // A quoted key must close on its own line. `p` moves only on success, so a failed read
        // leaves it on the opening quote.
        for (size_t i = p + 1; i < n && t[i] != '\n'; ++i) {
            char c = t[i];
            if (c == '"') {
                p = i + 1;
                return true;
            }
            if (c != '\\') {
                key += c;
                continue;
            }
            if (++i >= n)
                return false;
            switch (t[i]) {
            case 'b': key += '\b'; break;
            case 't': key += '\t'; break;
            case 'n': key += '\n'; break;
            case 'f': key += '\f'; break;
            case 'r': key += '\r'; break;
            case '"': key += '"'; break;
            case '\\': key += '\\'; break;
            case 'u':
            case 'U': {
                size_t digits = t[i] == 'u' ? 4 : 8;
                unsigned long cp = 0;
                for (size_t k = 1; k <= digits; ++k) {
                    // A text that ends inside the escape is treated like a bad digit, so nothing
                    // past the end is read.
                    int h = i + k < n ? hexValue(t[i + k]) : -1;
                    if (h < 0)
                        return false;
                    cp = cp * 16 + static_cast<unsigned long>(h);
                }
                appendUtf8(key, cp);
                // This puts `i` on the last digit; the loop's own increment then steps past it.
                i += digits;
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    if (t[p] == '\'') {
        // Searching for the quote and the line feed together rejects a literal key that is not
        // closed on its line.
        size_t close = t.find_first_of("'\n", p + 1);
        if (close == std::string::npos || t[close] != '\'')
            return false;
        key = t.substr(p + 1, close - p - 1);
        p = close + 1;
        return true;
    }
    size_t i = p;
    while (i < n && isBareKeyChar(t[i]))
        ++i;
    // A bare key needs at least one character, whereas a quoted key may be empty.
    if (i == p)
        return false;
    key = t.substr(p, i - p);
    p = i;
    return true;
}

// The dotted key at `p` (blanks around the dots); `p` ends on the first
// character after it that is not blank. False when there is none.
bool readDottedKey(const std::string& t, size_t& p, std::vector<std::string>& keys)
{
    const size_t n = t.size();
    keys.clear();
    for (;;) {
        while (p < n && isBlank(t[p]))
            ++p;
        std::string key;
        if (!readKey(t, p, key))
            return false;
        keys.push_back(std::move(key));
        while (p < n && isBlank(t[p]))
            ++p;
        // Only a dot outside quotes separates keys: a . "b.c" gives the two keys a and b.c.
        if (p >= n || t[p] != '.')
            return true;
        ++p;
    }
}

// A header starting at the "[" at `p`.
bool readHeader(const std::string& t, size_t p, TomlHeader& header)
{
    const size_t n = t.size();
    header.arrayOfTables = p + 1 < n && t[p + 1] == '[';
    p += header.arrayOfTables ? 2 : 1;
    if (!readDottedKey(t, p, header.keys) || p >= n || t[p] != ']')
        return false;
    // `p` is on the first closing bracket here, and [[a]] needs a second one right behind it. What
    // follows on the line is not looked at.
    return !header.arrayOfTables || (p + 1 < n && t[p + 1] == ']');
}

// The key of a key/value line at `p`, up to its "=".
bool readKeyOfValue(const std::string& t, size_t p, std::vector<std::string>& keys)
{
    return readDottedKey(t, p, keys) && p < t.size() && t[p] == '=';
}

} // namespace

TomlScan scanToml(const std::string& t)
{
    enum class State { Normal, MultiBasic, MultiLiteral };
    TomlScan scan;
    State state = State::Normal;
    size_t depth = 0;
    size_t line = 1;
    const size_t n = t.size();
    size_t i = 0;
    bool lineStart = true;
    bool keyOpen = false; // the last key/value line's value has not ended yet

    while (i < n) {
        // Inside a multi-line array the depth is above 0, so a line such as [1, 2] there is not
        // taken for a header.
        if (lineStart && state == State::Normal && depth == 0) {
            lineStart = false;
            size_t p = i;
            while (p < n && isBlank(t[p]))
                ++p;
            if (p < n && t[p] == '[') {
                TomlHeader header;
                header.line = line;
                if (readHeader(t, p, header))
                    scan.headers.push_back(std::move(header));
                // The header line is skipped whether it was recognised or not, so its brackets
                // never reach the depth count.
                size_t lf = t.find('\n', p);
                if (lf == std::string::npos)
                    break;
                i = lf; // the line feed is handled below
            } else {
                TomlKeyValue keyValue;
                // `i` is not moved past the key. The key runs through the switch below, where a
                // quoted one is skipped as a string and brackets inside it do not count.
                if (readKeyOfValue(t, p, keyValue.keys)) {
                    keyValue.firstLine = keyValue.lastLine = line;
                    scan.keyValues.push_back(std::move(keyValue));
                    keyOpen = true;
                }
            }
        }
        lineStart = false;
        char c = t[i];
        if (c == '\n') {
            if (keyOpen && state == State::Normal && depth == 0) {
                scan.keyValues.back().lastLine = line;
                keyOpen = false;
            }
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (state != State::Normal) {
            const char quote = state == State::MultiBasic ? '"' : '\'';
            if (state == State::MultiBasic && c == '\\') {
                // The escaped character is skipped too, so \" cannot count towards a closing run.
                // Before a line feed only the backslash is skipped, which keeps the line count
                // right.
                i += (i + 1 < n && t[i + 1] != '\n') ? 2 : 1;
                continue;
            }
            if (c == quote) {
                size_t run = 0;
                // The run is taken as a whole because content may end in quotes just before the
                // delimiter: five quotes still close the string, while one or two are plain
                // content.
                while (i + run < n && t[i + run] == quote)
                    ++run;
                i += run;
                if (run >= 3)
                    state = State::Normal;
                continue;
            }
            ++i;
            continue;
        }
        switch (c) {
        case '#': {
            size_t lf = t.find('\n', i);
            // Stops on the line feed, not behind it, so that the branch above counts the line and
            // closes the entry.
            i = lf == std::string::npos ? n : lf;
            continue;
        }
        case '"':
        case '\'': {
            // Only basic strings have escapes.
            const bool basic = c == '"';
            // The triple quote must be tested first, or it would be read as an empty string
            // followed by an opening quote.
            if (t.compare(i, 3, basic ? "\"\"\"" : "'''") == 0) {
                state = basic ? State::MultiBasic : State::MultiLiteral;
                i += 3;
                continue;
            }
            // An unclosed string ends at the line feed, so the damage stays within one line.
            for (++i; i < n && t[i] != c && t[i] != '\n'; ++i) {
                if (basic && t[i] == '\\' && i + 1 < n && t[i + 1] != '\n')
                    ++i;
            }
            if (i < n && t[i] == c)
                ++i;
            continue;
        }
        case '[':
        case '{':
            ++depth;
            // The value [[1], [2]] raises this to 2, as the inner arrays stand side by side.
            if (depth > scan.maxDepth)
                scan.maxDepth = depth;
            break;
        case ']':
        case '}':
            // A stray closing bracket is ignored; the unsigned depth would otherwise wrap round
            // and hide the later headers and keys.
            if (depth > 0)
                --depth;
            break;
        default: break;
        }
        ++i;
    }
    // The text ended without a line feed after the last value, so its last line is set here.
    if (keyOpen)
        scan.keyValues.back().lastLine = line;
    return scan;
}

} // namespace mcpconfig
