#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

// The answer and request readers every local API route shares. None of them
// keeps state; all may run on any thread.

// Sets the status and the compact JSON body with type "application/json".
void writeJsonResponse(httplib::Response& response, const QJsonObject& body, int status);
// The same with a body already written as text.
void writeJsonText(httplib::Response& response, const QByteArray& text, int status);
// {"ok": false, "error": message}
QJsonObject makeApiErrorObject(const QString& message);

// True and the object when the body is a JSON object; otherwise false with
// "Request body must be a JSON object." (empty body, bad JSON, an array).
bool parseRequestJsonObject(const httplib::Request& request, QJsonObject& object, QString& error);

// The first value of the query parameter as a whole decimal number of at
// least 0 that fits 32 signed bits, digits only. False when absent or not
// such a number; `value` is then left as it was.
bool readNonNegativeIntQuery(const httplib::Request& request, const char* name, int& value);
// The same for "sinceSeq" as an unsigned 64-bit number.
bool readSinceSeqQuery(const httplib::Request& request, std::uint64_t& value);
// "address" as a single-segment pipe address.
bool readPipeAddressQuery(const httplib::Request& request, int& row, int& column, QString& error);

// A member of a request body as a non-negative int: a whole JSON number that
// fits 32 signed bits, or a decimal string. False leaves `value` untouched.
bool readNonNegativeJsonInt(const QJsonValue& json, int& value);

// The text forms the readers above accept, without a request around them.
bool parseNonNegativeInt(const QByteArray& text, int& value);
bool parseUnsigned64(const QByteArray& text, std::uint64_t& value);
