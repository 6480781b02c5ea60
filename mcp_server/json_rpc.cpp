/*
 * Moves JSON-RPC messages in both directions as single lines. The response writers build an
 * envelope and end in writeLine, which adds the line feed and holds one mutex, so that lines from
 * different threads cannot mix. For input, LineReader cuts the descriptor's bytes into lines, and
 * readClientMessage parses them and answers unusable ones itself, so its caller sees only JSON
 * objects.
 */
#include "mcp_server/json_rpc.h"

#include <QJsonArray>
#include <QJsonDocument>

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
    // The sink is called with the lock held, so a sink that writes a message or replaces the sink
    // would deadlock: std::mutex is not recursive.
    if (messageSink()) {
        messageSink()(line);
        return;
    }
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Standard output is fully buffered on a pipe; without the flush the client could wait for an
    // answer that still sits here.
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

// Splices the ready text into the envelope instead of parsing and serializing it again. It is not
// checked here: it must be one complete JSON value without a line feed.
void writeSerializedResultResponse(const QJsonValue& id, const QByteArray& compactResult)
{
    // The usual ids, a string or a whole number, are written directly.
    const double number = id.toDouble();
    // An id of 7 takes this path; 1.5 fails the whole-number test, 1e15 the size limit, and null
    // is neither type, so these go the general way below.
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
    // Drops the placeholder 0 and the closing brace, so the line ends right after the colon of
    // "result".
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
    // Cleared first, because readClientMessage reuses one object and a failed parse must not leave
    // the previous message in it.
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

// Overwrites the whole buffer, so readMessage must have copied or skipped all remaining bytes
// before calling. After the end of input or a failed read, m_eof makes later calls return false
// without reading.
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
            // Waits without a time limit. If poll itself fails for another reason than a signal, n
            // is still -1 and the check below ends the input.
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
                // With a limit of 10, 8 bytes held and 3 more make 11, so the text is dropped and
                // the rest of the line is only skipped, which bounds the memory used. A carriage
                // return counts towards the limit, the line feed does not.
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
        // Must come before the test for an empty line: an overlong line is empty too and would be
        // skipped without an answer.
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
