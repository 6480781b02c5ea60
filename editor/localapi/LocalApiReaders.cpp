/*
 * Turns HTTP requests into checked values and JSON into HTTP answers. The query readers fetch a
 * parameter's first value as bytes and hand it to a text parser; the int parser is the 64-bit one
 * with an upper bound added, so both accept digits only. Members of a JSON body take a separate
 * path that accepts numbers as well as strings.
 */
#include "localapi/LocalApiReaders.h"

#include "mcp_shared/tolvane_pipeline_address.h"

#include <httplib.h>

#include <QJsonDocument>

#include <cmath>
#include <limits>

void writeJsonResponse(httplib::Response& response, const QJsonObject& body, int status)
{
    writeJsonText(response, QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

void writeJsonText(httplib::Response& response, const QByteArray& text, int status)
{
    response.status = status;
    response.set_content(text.constData(), size_t(text.size()), "application/json");
}

QJsonObject makeApiErrorObject(const QString& message)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

bool parseRequestJsonObject(const httplib::Request& request, QJsonObject& object, QString& error)
{
    object = QJsonObject();
    error.clear();
    QJsonParseError parse;
    // fromRawData wraps the request's bytes without copying them. That holds because the request
    // outlives the parse, and the resulting document does not refer to the wrapper.
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(request.body.data(), int(request.body.size())), &parse);
    if (parse.error == QJsonParseError::NoError && document.isObject()) {
        object = document.object();
        return true;
    }
    error = QStringLiteral("Request body must be a JSON object.");
    return false;
}

bool parseUnsigned64(const QByteArray& text, std::uint64_t& value)
{
    if (text.isEmpty())
        return false;
    std::uint64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tests before multiplying, as unsigned arithmetic would wrap unnoticed. With result at
        // 1844674407370955161, digit 5 gives exactly the 64-bit maximum and passes, while digit 6
        // is refused.
        if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    // Written only once the whole text has passed, so a failure leaves the caller's value alone.
    value = result;
    return true;
}

bool parseNonNegativeInt(const QByteArray& text, int& value)
{
    // A leading minus converts but is below 0, so it fails either way.
    std::uint64_t wide = 0;
    if (!parseUnsigned64(text, wide) || wide > std::uint64_t(std::numeric_limits<int>::max()))
        return false;
    value = int(wide);
    return true;
}

namespace {

bool firstQueryValue(const httplib::Request& request, const char* name, QByteArray& text)
{
    // get_param_value gives an empty string for a missing parameter, so absence has to be tested
    // separately.
    if (!request.has_param(name))
        return false;
    const std::string raw = request.get_param_value(name, 0);
    text = QByteArray(raw.data(), int(raw.size()));
    return true;
}

} // namespace

bool readNonNegativeIntQuery(const httplib::Request& request, const char* name, int& value)
{
    QByteArray text;
    return firstQueryValue(request, name, text) && parseNonNegativeInt(text, value);
}

bool readSinceSeqQuery(const httplib::Request& request, std::uint64_t& value)
{
    QByteArray text;
    return firstQueryValue(request, "sinceSeq", text) && parseUnsigned64(text, value);
}

bool readPipeAddressQuery(const httplib::Request& request, int& row, int& column, QString& error)
{
    QByteArray text;
    if (!firstQueryValue(request, "address", text)) {
        error = QStringLiteral(
            "address query parameter must contain a JSON array of coordinate pairs.");
        return false;
    }
    return parseTolvaneSingleSegmentAddressJson(QString::fromUtf8(text), row, column, &error);
}

bool readNonNegativeJsonInt(const QJsonValue& json, int& value)
{
    if (json.isDouble()) {
        const double number = json.toDouble();
        // Written as a negated comparison so that NaN fails too. 2.0 passes and 2.5 does not. The
        // upper bound must be tested before the cast, which is undefined for a double outside the
        // int range.
        if (!(number >= 0) || std::floor(number) != number
            || number > double(std::numeric_limits<int>::max()))
            return false;
        value = int(number);
        return true;
    }
    if (json.isString()) {
        bool ok = false;
        // Base 10 is fixed, so "0x10" fails and "010" is ten. "-1" converts and is then refused by
        // the sign test.
        const int parsed = json.toString().toInt(&ok, 10);
        if (!ok || parsed < 0)
            return false;
        value = parsed;
        return true;
    }
    return false;
}
