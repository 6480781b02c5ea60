#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "mcp_shared/compact_json.h"

#include <functional>

// JSON-RPC error codes used by the server.
enum JsonRpcErrorCode {
    JSONRPC_PARSE_ERROR = -32700,
    JSONRPC_INVALID_REQUEST = -32600,
    JSONRPC_METHOD_NOT_FOUND = -32601,
    JSONRPC_INVALID_PARAMS = -32602,
};

// Writes one message as a compact JSON line to standard output and flushes
// it, under one process-wide lock. Every line the server writes goes here.
void writeMessage(const QJsonObject& message);
void writeResultResponse(const QJsonValue& id, const QJsonObject& result);
// The same answer for a result already serialized compactly (a fixed answer
// built once); the line is byte for byte what writeResultResponse writes.
void writeSerializedResultResponse(const QJsonValue& id, const QByteArray& compactResult);
// An undefined `data` leaves the member out; every error the server sends
// passes null or an object.
void writeErrorResponse(const QJsonValue& id, int code, const QString& message,
                        const QJsonValue& data = QJsonValue(QJsonValue::Null));

// Replaces standard output as the destination of whole lines (line feed
// included), for tests; an empty function restores standard output.
using MessageSink = std::function<void(const QByteArray& line)>;
void setMessageSink(MessageSink sink);

// True with the object when the bytes hold a JSON object; otherwise false
// with "Invalid JSON payload.".
bool parseJsonObject(const QByteArray& bytes, QJsonObject& object, QString& error);

// Reads lines from a file descriptor: one line feed ends a line, one
// carriage return before it is dropped, empty lines are skipped and a last
// line without a line feed is still delivered.
class LineReader
{
public:
    // Lines longer than maxLineBytes are not kept: they come back empty,
    // with `tooLong` set, once the input has passed their end.
    static constexpr qsizetype DEFAULT_MAX_LINE_BYTES = qsizetype(64) * 1024 * 1024;

    explicit LineReader(int fd, qsizetype maxLineBytes = DEFAULT_MAX_LINE_BYTES);

    // The next non-empty line; false at the end of input or on a read error.
    bool readMessage(QByteArray& line, bool& tooLong);

private:
    bool fill();

    int m_fd;
    qsizetype m_maxLineBytes;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_eof = false;
};

// The client's next message as a JSON object. A line that is not one, or
// too long, is answered with -32700 and skipped. False at the end of input.
bool readClientMessage(LineReader& reader, QJsonObject& message);
