#include "account/StrictJson.h"

#include <QJsonDocument>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

namespace tvaccount {

namespace {

// Checks the shape RapidJSON's reader reports: the first value is an object,
// and each open object's keys are distinct. Keys arrive unescaped, so "\u0061"
// and "a" meet as the same key.
class DuplicateKeyHandler
    : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DuplicateKeyHandler>
{
public:
    bool Default() { return firstValue(false); }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        return writableBack(text, length) && firstValue(false);
    }
    bool StartObject()
    {
        if (!firstValue(true))
            return false;
        m_objects.emplace_back();
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        return writableBack(text, length) && m_objects.back().emplace(text, length).second;
    }
    bool EndObject(rapidjson::SizeType)
    {
        m_objects.pop_back();
        return true;
    }
    // Qt keeps an integer that fits 64 bits whole but writes it through a
    // double: one a double cannot hold exactly would not read back equal.
    bool Int64(int64_t value)
    {
        return exactAsDouble(uint64_t(-(value + 1)) + 1) && firstValue(false);
    }
    bool Uint64(uint64_t value) { return exactAsDouble(value) && firstValue(false); }
    // Qt writes a large whole double as its shortest digits without a point,
    // which its reader takes for an integer, not always the double's value
    // (or one a double cannot hold): such documents are read back once more.
    bool Double(double value)
    {
        if (std::fabs(value) >= LARGE_DOUBLE)
            m_largeDouble = true;
        return firstValue(false);
    }
    bool largeDouble() const { return m_largeDouble; }
    bool StartArray() { return firstValue(false); }
    bool EndArray(rapidjson::SizeType) { return true; }

private:
    // At most 53 significant bits.
    static bool exactAsDouble(uint64_t magnitude)
    {
        return magnitude == 0 || (magnitude >> __builtin_ctzll(magnitude)) < (uint64_t(1) << 53);
    }

    // A string as unescaped UTF-8 that encode() can write and json() read back
    // equal. The reader has refused raw surrogates and a lone high surrogate
    // escape; a lone low one arrives here encoded as ED B0..BF xx. Qt's reader
    // drops a U+FEFF that opens a string, so such a string would not read back
    // (and "\ufeffa" would meet "a" as the same key unseen).
    static bool writableBack(const char* text, rapidjson::SizeType length)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
            return false;
        for (rapidjson::SizeType i = 0; i + 1 < length; ++i)
            if (bytes[i] == 0xED && bytes[i + 1] >= 0xA0)
                return false;
        return true;
    }

    bool firstValue(bool isObject)
    {
        if (m_started)
            return true;
        m_started = true;
        return isObject;
    }

    // 2^52: below 2^53 with room for the reader's rounding, which can differ
    // from Qt's by a unit in the last place.
    static constexpr double LARGE_DOUBLE = 4503599627370496.0;

    bool m_started = false;
    bool m_largeDouble = false;
    std::vector<std::unordered_set<std::string>> m_objects;
};

bool isJsonWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

bool json(const QByteArray& bytes, QJsonObject& object)
{
    return json(bytes, object, STRICT_JSON_MAX_BYTES);
}

namespace {

// json() itself; `writeBackChecked` is false for the read of its own
// encoding, which only the reader's rules apply to.
bool parse(const QByteArray& bytes, QJsonObject& object, int maxBytes, bool writeBackChecked)
{
    if (bytes.size() > maxBytes)
        return false;
    const QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;

    // Iterative, so deep nesting cannot exhaust the stack; the stop flag lets
    // us check the rest ourselves, since the reader takes a NUL for the end.
    rapidjson::MemoryStream stream(body.constData(), size_t(body.size()));
    rapidjson::Reader reader;
    DuplicateKeyHandler handler;
    constexpr unsigned FLAGS = rapidjson::kParseIterativeFlag
                               | rapidjson::kParseValidateEncodingFlag
                               | rapidjson::kParseStopWhenDoneFlag;
    if (reader.Parse<FLAGS>(stream, handler).IsError())
        return false;
    for (int i = int(stream.Tell()); i < body.size(); ++i)
        if (!isJsonWhiteSpace(body[i]))
            return false;

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject read = document.object();
    QJsonObject again;
    if (writeBackChecked && handler.largeDouble()
        && (!parse(encode(read), again, maxBytes, false) || again != read))
        return false;
    object = read;
    return true;
}

} // namespace

bool json(const QByteArray& bytes, QJsonObject& object, int maxBytes)
{
    return parse(bytes, object, maxBytes, true);
}

QByteArray encode(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace tvaccount
