/*
 * Writes JSON values straight into a caller's byte array. Values are dispatched by type, and
 * arrays and objects call back into that dispatch for their members, so the recursion is as deep
 * as the nesting. Strings go through a raw pointer into room made for the worst case, which is
 * then cut to the length used. A new escape form must therefore stay within six bytes per input
 * character.
 */
#include "mcp_shared/compact_json.h"

#include <QJsonArray>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// Takes 0 to 15 only; letters come out in lower case, so 11 gives 'b'.
char hexDigit(unsigned value) { return char(value < 10 ? '0' + value : 'a' + value - 10); }

// One ASCII character of a JSON string as Qt writes it; past what it wrote.
char* writeAscii(char* o, char c)
{
    // Stays 0 for a character that has no two-letter escape.
    char second = 0;
    switch (c) {
    case '"': second = '"'; break;
    case '\\': second = '\\'; break;
    case '\b': second = 'b'; break;
    case '\f': second = 'f'; break;
    case '\n': second = 'n'; break;
    case '\r': second = 'r'; break;
    case '\t': second = 't'; break;
    default: break;
    }
    if (second) {
        *o++ = '\\';
        *o++ = second;
    } else if (static_cast<unsigned char>(c) < 0x20) {
        *o++ = '\\';
        *o++ = 'u';
        *o++ = '0';
        *o++ = '0';
        *o++ = hexDigit(unsigned(c) >> 4);
        *o++ = hexDigit(unsigned(c) & 0xf);
    } else {
        *o++ = c;
    }
    return o;
}

} // namespace

void appendJsonString(QByteArray& out, const QString& text, bool escapeByteOrderMark)
{
    // Written through a pointer into room for the longest form, six bytes a
    // character, a block of characters at a time, then cut to what was
    // written.
    const int n = text.size();
    const int blockChars = 4096;
    int written = out.size();
    // Room for both quotes and the first block: a text of 10 characters adds 62 bytes, one of 5000
    // adds 24578 and grows again later.
    out.resize(written + 1 + 6 * std::min(n, blockChars) + 1);
    char* o = out.data() + written;
    *o++ = '"';
    const QChar* s = text.constData();
    int blockEnd = blockChars;
    for (int i = 0; i < n; ++i) {
        if (i >= blockEnd) {
            // Growing may move the buffer, so the length is taken from the old pointer first and
            // the pointer is rebuilt afterwards. The extra byte is kept for the closing quote.
            written = int(o - out.constData());
            out.resize(written + 6 * std::min(n - i, blockChars) + 1);
            o = out.data() + written;
            // Counted from i, not from the old limit, because a surrogate pair may have carried i
            // past the block's end.
            blockEnd = i + blockChars;
        }
        const char16_t u = s[i].unicode();
        if (u < 0x80) {
            o = writeAscii(o, char(u));
        } else if (u < 0x800) {
            *o++ = char(0xc0 | (u >> 6));
            *o++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && s[i + 1].isLowSurrogate()) {
            // The increment consumes the low half as well. D83D DE00 combines to U+1F600 and is
            // written as the four bytes F0 9F 98 80.
            const char32_t c = QChar::surrogateToUcs4(u, s[++i].unicode());
            *o++ = char(0xf0 | (c >> 18));
            *o++ = char(0x80 | ((c >> 12) & 0x3f));
            *o++ = char(0x80 | ((c >> 6) & 0x3f));
            *o++ = char(0x80 | (c & 0x3f));
        } else if (QChar::isSurrogate(u) || (u == 0xfeff && escapeByteOrderMark)) {
            *o++ = '\\';
            *o++ = 'u';
            *o++ = hexDigit(u >> 12);
            *o++ = hexDigit((u >> 8) & 0xf);
            *o++ = hexDigit((u >> 4) & 0xf);
            *o++ = hexDigit(u & 0xf);
        } else {
            *o++ = char(0xe0 | (u >> 12));
            *o++ = char(0x80 | ((u >> 6) & 0x3f));
            *o++ = char(0x80 | (u & 0x3f));
        }
    }
    *o++ = '"';
    out.resize(int(o - out.constData()));
}

void appendUtf8JsonString(QByteArray& out, const QByteArray& utf8)
{
    int written = out.size();
    // All the room is made at once, six bytes for each input byte plus two quotes, so the pointer
    // stays valid through the loop.
    out.resize(written + 2 + 6 * utf8.size());
    char* o = out.data() + written;
    *o++ = '"';
    for (const char c : utf8) {
        if (static_cast<unsigned char>(c) < 0x80)
            o = writeAscii(o, c);
        else
            *o++ = c;
    }
    *o++ = '"';
    out.resize(int(o - out.constData()));
}

namespace {

// Declared ahead because the object and array writers call it for their members while it calls
// them.
void appendJsonValue(QByteArray& out, const QJsonValue& value, bool escapeByteOrderMark);

void appendJsonObject(QByteArray& out, const QJsonObject& object, bool escapeByteOrderMark)
{
    out.append('{');
    bool first = true;
    for (auto it = object.constBegin(), end = object.constEnd(); it != end; ++it) {
        if (!first)
            out.append(',');
        first = false;
        appendJsonString(out, it.key(), escapeByteOrderMark);
        out.append(':');
        appendJsonValue(out, it.value(), escapeByteOrderMark);
    }
    out.append('}');
}

void appendJsonArray(QByteArray& out, const QJsonArray& array, bool escapeByteOrderMark)
{
    out.append('[');
    bool first = true;
    for (const QJsonValue& value : array) {
        if (!first)
            out.append(',');
        first = false;
        appendJsonValue(out, value, escapeByteOrderMark);
    }
    out.append(']');
}

void appendJsonNumber(QByteArray& out, double number)
{
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(number)) {
        out.append("null");
        return;
    }
    // Whole numbers a 64-bit unsigned integer holds keep their digits.
    const double magnitude = std::abs(number);
    // The bound is 2^64. A whole number below it is written without an exponent, while 1e20 lies
    // above it and goes through 'g' as 1e+20.
    const bool whole = std::floor(magnitude) == magnitude && magnitude < 18446744073709551616.0;
    if (whole && magnitude < 9007199254740992.0) {
        // Exact in a 64-bit integer: its digits, as the locale's writer gives them.
        char digits[24];
        // Digits are filled in from the end backwards, lowest first: -120 stores 0, 2, 1 and then
        // the sign. Below 2^53 there are at most 16 digits, so 24 bytes suffice. The do loop runs
        // once even for zero, which gives "0".
        char* end = digits + sizeof(digits);
        char* d = end;
        quint64 rest = quint64(magnitude);
        do {
            *--d = char('0' + rest % 10);
            rest /= 10;
        } while (rest);
        if (number < 0)
            *--d = '-';
        out.append(d, int(end - d));
        return;
    }
    out.append(QByteArray::number(number, whole ? 'f' : 'g', QLocale::FloatingPointShortest));
}

void appendJsonValue(QByteArray& out, const QJsonValue& value, bool escapeByteOrderMark)
{
    switch (value.type()) {
    case QJsonValue::Bool: out.append(value.toBool() ? "true" : "false"); break;
    case QJsonValue::Double: appendJsonNumber(out, value.toDouble()); break;
    case QJsonValue::String: appendJsonString(out, value.toString(), escapeByteOrderMark); break;
    case QJsonValue::Array: appendJsonArray(out, value.toArray(), escapeByteOrderMark); break;
    case QJsonValue::Object: appendJsonObject(out, value.toObject(), escapeByteOrderMark); break;
    // Null and undefined values both end up here.
    default: out.append("null"); break;
    }
}

} // namespace

void appendCompactJson(QByteArray& out, const QJsonObject& object, bool escapeByteOrderMark)
{
    appendJsonObject(out, object, escapeByteOrderMark);
}

void appendCompactJsonValue(QByteArray& out, const QJsonValue& value, bool escapeByteOrderMark)
{
    appendJsonValue(out, value, escapeByteOrderMark);
}

QByteArray compactJson(const QJsonObject& object)
{
    QByteArray out;
    appendJsonObject(out, object, false);
    return out;
}
