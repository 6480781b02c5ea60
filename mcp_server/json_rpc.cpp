#include "mcp_server/json_rpc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace {

std::mutex& outputMutex()
{
    static std::mutex mutex;
    return mutex;
}

MessageSink& messageSink()
{
    static MessageSink sink;
    return sink;
}

const qsizetype READ_CHUNK_BYTES = 64 * 1024;

void writeLine(QByteArray line)
{
    line.append('\n');
    std::lock_guard<std::mutex> lock(outputMutex());
    if (messageSink()) {
        messageSink()(line);
        return;
    }
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

void setMessageSink(MessageSink sink)
{
    std::lock_guard<std::mutex> lock(outputMutex());
    messageSink() = std::move(sink);
}

void writeMessage(const QJsonObject& message)
{
    writeLine(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

namespace {

char hexDigit(unsigned value) { return char(value < 10 ? '0' + value : 'a' + value - 10); }

} // namespace

void appendJsonString(QByteArray& out, const QString& text)
{
    // Written through a pointer into room for the longest form, six bytes a
    // character, a block of characters at a time, then cut to what was
    // written.
    const int n = text.size();
    const int blockChars = 4096;
    int written = out.size();
    out.resize(written + 1 + 6 * std::min(n, blockChars) + 1);
    char* o = out.data() + written;
    *o++ = '"';
    const QChar* s = text.constData();
    int blockEnd = blockChars;
    for (int i = 0; i < n; ++i) {
        if (i >= blockEnd) {
            written = int(o - out.constData());
            out.resize(written + 6 * std::min(n - i, blockChars) + 1);
            o = out.data() + written;
            blockEnd = i + blockChars;
        }
        const char16_t u = s[i].unicode();
        if (u < 0x80) {
            char second = 0;
            switch (u) {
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
            } else if (u < 0x20) {
                *o++ = '\\';
                *o++ = 'u';
                *o++ = '0';
                *o++ = '0';
                *o++ = hexDigit(u >> 4);
                *o++ = hexDigit(u & 0xf);
            } else {
                *o++ = char(u);
            }
        } else if (u < 0x800) {
            *o++ = char(0xc0 | (u >> 6));
            *o++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && s[i + 1].isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(u, s[++i].unicode());
            *o++ = char(0xf0 | (c >> 18));
            *o++ = char(0x80 | ((c >> 12) & 0x3f));
            *o++ = char(0x80 | ((c >> 6) & 0x3f));
            *o++ = char(0x80 | (c & 0x3f));
        } else if (QChar::isSurrogate(u)) {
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

namespace {

void appendJsonValue(QByteArray& out, const QJsonValue& value);

void appendJsonObject(QByteArray& out, const QJsonObject& object)
{
    out.append('{');
    bool first = true;
    for (auto it = object.constBegin(), end = object.constEnd(); it != end; ++it) {
        if (!first)
            out.append(',');
        first = false;
        appendJsonString(out, it.key());
        out.append(':');
        appendJsonValue(out, it.value());
    }
    out.append('}');
}

void appendJsonArray(QByteArray& out, const QJsonArray& array)
{
    out.append('[');
    bool first = true;
    for (const QJsonValue& value : array) {
        if (!first)
            out.append(',');
        first = false;
        appendJsonValue(out, value);
    }
    out.append(']');
}

void appendJsonNumber(QByteArray& out, double number)
{
    if (!std::isfinite(number)) {
        out.append("null");
        return;
    }
    // Whole numbers a 64-bit unsigned integer holds keep their digits.
    const double magnitude = std::abs(number);
    const bool whole = std::floor(magnitude) == magnitude && magnitude < 18446744073709551616.0;
    if (whole && magnitude < 9007199254740992.0) {
        // Exact in a 64-bit integer: its digits, as the locale's writer gives them.
        char digits[24];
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

void appendJsonValue(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool: out.append(value.toBool() ? "true" : "false"); break;
    case QJsonValue::Double: appendJsonNumber(out, value.toDouble()); break;
    case QJsonValue::String: appendJsonString(out, value.toString()); break;
    case QJsonValue::Array: appendJsonArray(out, value.toArray()); break;
    case QJsonValue::Object: appendJsonObject(out, value.toObject()); break;
    default: out.append("null"); break;
    }
}

} // namespace

QByteArray compactJson(const QJsonObject& object)
{
    QByteArray out;
    appendJsonObject(out, object);
    return out;
}

void writeSerializedResultResponse(const QJsonValue& id, const QByteArray& compactResult)
{
    // The usual ids, a string or a whole number, are written directly.
    const double number = id.toDouble();
    if (id.isString()
        || (id.isDouble() && number == double(qint64(number)) && std::abs(number) < 1e15)) {
        QByteArray line;
        line.reserve(compactResult.size() + 48);
        line.append("{\"id\":");
        if (id.isString())
            appendJsonString(line, id.toString());
        else
            line.append(QByteArray::number(qint64(number)));
        line.append(",\"jsonrpc\":\"2.0\",\"result\":");
        line.append(compactResult);
        line.append('}');
        writeLine(std::move(line));
        return;
    }
    // Members are written in key order, so "result" comes last: the envelope
    // with a placeholder result ends in ":0}".
    QByteArray line = QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                                {QStringLiteral("id"), id},
                                                {QStringLiteral("result"), 0}})
                          .toJson(QJsonDocument::Compact);
    line.chop(2);
    line.append(compactResult);
    line.append('}');
    writeLine(std::move(line));
}

void writeResultResponse(const QJsonValue& id, const QJsonObject& result)
{
    writeMessage(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                             {QStringLiteral("id"), id},
                             {QStringLiteral("result"), result}});
}

void writeErrorResponse(const QJsonValue& id, int code, const QString& message,
                        const QJsonValue& data)
{
    QJsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    if (!data.isUndefined())
        error.insert(QStringLiteral("data"), data);
    writeMessage(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                             {QStringLiteral("id"), id},
                             {QStringLiteral("error"), error}});
}

bool parseJsonObject(const QByteArray& bytes, QJsonObject& object, QString& error)
{
    object = QJsonObject();
    error.clear();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error = QStringLiteral("Invalid JSON payload.");
        return false;
    }
    object = document.object();
    return true;
}

LineReader::LineReader(int fd, qsizetype maxLineBytes) : m_fd(fd), m_maxLineBytes(maxLineBytes) {}

bool LineReader::fill()
{
    m_buffer.clear();
    m_pos = 0;
    if (m_eof)
        return false;
    m_buffer.resize(READ_CHUNK_BYTES);
    for (;;) {
        const ssize_t n = ::read(m_fd, m_buffer.data(), size_t(m_buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking input has no data yet; that is no end of input.
            pollfd waitFor{m_fd, POLLIN, 0};
            if (::poll(&waitFor, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        if (n <= 0) {
            m_buffer.clear();
            m_eof = true;
            return false;
        }
        m_buffer.resize(qsizetype(n));
        return true;
    }
}

bool LineReader::readMessage(QByteArray& line, bool& tooLong)
{
    for (;;) {
        line.clear();
        tooLong = false;
        bool pending = false; // bytes of this line were seen
        for (;;) {
            const qsizetype newline = m_buffer.indexOf('\n', m_pos);
            const qsizetype end = newline >= 0 ? newline : m_buffer.size();
            const qsizetype length = end - m_pos;
            pending = pending || length > 0 || newline >= 0;
            if (!tooLong) {
                if (line.size() + length > m_maxLineBytes) {
                    tooLong = true;
                    line = QByteArray();
                } else {
                    line.append(m_buffer.constData() + m_pos, length);
                }
            }
            if (newline >= 0) {
                m_pos = newline + 1;
                break;
            }
            if (!fill()) {
                if (!pending)
                    return false;
                break; // a last line without a line feed
            }
        }
        if (tooLong)
            return true;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            return true;
    }
}

bool readClientMessage(LineReader& reader, QJsonObject& message)
{
    QByteArray line;
    bool tooLong = false;
    while (reader.readMessage(line, tooLong)) {
        QString error;
        if (!tooLong && parseJsonObject(line, message, error))
            return true;
        writeErrorResponse(QJsonValue(QJsonValue::Null), JSONRPC_PARSE_ERROR,
                           QStringLiteral("Invalid JSON payload."));
    }
    return false;
}
