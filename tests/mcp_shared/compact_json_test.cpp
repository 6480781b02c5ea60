// The compact writer against Qt's on the values Qt writes in its own ways.

#include "mcp_shared/compact_json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

#include <gtest/gtest.h>

#include "tests/support/qtcore/qt_print.h"

namespace {

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The project's compact writer against Qt's on the values Qt writes in its
// own ways: numbers near every change of form, escapes, nesting, order.
TEST(CompactJson, AsQtWritesIt)
{
    QString every;
    for (char16_t u = 0; u < 0x100; ++u)
        every.append(QChar(u));
    const double numbers[] = {0.0,
                              -0.0,
                              1,
                              -1,
                              0.1,
                              1.0 / 3,
                              1.5,
                              -2.5e-7,
                              1e-5,
                              123456.0,
                              1e15,
                              1e16,
                              1e17,
                              9007199254740992.0,
                              9007199254740993.0,
                              1e19,
                              18446744073709549568.0,
                              18446744073709551616.0,
                              -1e19,
                              1e20,
                              1e21,
                              1e300,
                              5e-324,
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    QJsonArray numberArray;
    for (double number : numbers)
        numberArray.append(number);
    const qint64 integers[] = {0,
                               7,
                               -12,
                               qint64(1) << 53,
                               (qint64(1) << 53) + 1,
                               qint64(1) << 60,
                               std::numeric_limits<qint64>::max(),
                               std::numeric_limits<qint64>::min()};
    QJsonArray integerArray;
    for (qint64 integer : integers)
        integerArray.append(integer);
    const struct
    {
        const char* name;
        QJsonObject object;
    } rows[] = {
        {"empty", QJsonObject()},
        {"numbers", QJsonObject{{"n", numberArray}}},
        {"integers", QJsonObject{{"i", integerArray}, {"int", int(-5)}}},
        {"parsed numbers",
         QJsonDocument::fromJson(R"({"a":[1.0,1e2,1e15,1e16,-0,-0.0,12345678901234567890,)"
                                 R"(9007199254740993,0.30000000000000004,1E400]})")
             .object()},
        {"strings and keys", QJsonObject{{every, every}, {"", ""}, {"\xc3\xa9", "x"}}},
        {"nesting", QJsonObject{{"b", QJsonArray{QJsonObject{{"z", true}, {"a", false}},
                                                 QJsonArray(), QJsonValue(), QJsonObject()}},
                                {"a", QJsonValue::Null}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(compactJson(row.object), compact(row.object));
    }
}

// Asked to, the writer escapes U+FEFF, which Qt's parser drops from the start
// of a raw string; everything else stays as Qt writes it, and by default
// U+FEFF too.
TEST(CompactJson, EscapesTheByteOrderMarkWhenAsked)
{
    const QString mark(QChar(0xFEFF));
    const QJsonObject object{
        {mark + "key", mark},
        {"nested", QJsonArray{mark + "a" + mark, QJsonObject{{"x", "b" + mark}}, 1.5, true}},
        {"plain", "\xc3\xa9\n"}};
    EXPECT_EQ(compactJson(object), compact(object));
    QByteArray escaped;
    appendCompactJson(escaped, object, true);
    EXPECT_EQ(escaped, compact(object).replace("\xEF\xBB\xBF", "\\ufeff"));
    EXPECT_EQ(QJsonDocument::fromJson(escaped).object(), object);
    QByteArray string;
    appendJsonString(string, mark + mark, true);
    EXPECT_EQ(string, "\"\\ufeff\\ufeff\"");
}

// A UTF-8 text written as a JSON string straight from its bytes is what
// the QString writer gives for it: every ASCII character, the quote and
// backslash, controls and DEL, two-, three- and four-byte characters, U+FEFF,
// the compact text of an object holding escapes; the empty text too.
TEST(CompactJson, AUtf8TextIsWrittenAsItsQStringIs)
{
    QString ascii;
    for (char16_t u = 0; u < 0x80; ++u)
        ascii.append(QChar(u));
    const QString texts[] = {
        QString(),
        ascii,
        QString::fromUtf8("\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9 \xef\xbb\xbf end"),
        QString::fromUtf8(compactJson(
            QJsonObject{{"text", "a \"b\"\\\n\x01 \xc3\xa9"}, {"lone", QString(QChar(0xD800))}})),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        QByteArray fromBytes = "prefix";
        appendUtf8JsonString(fromBytes, text.toUtf8());
        QByteArray fromString = "prefix";
        appendJsonString(fromString, text);
        EXPECT_EQ(fromBytes, fromString);
    }
}

} // namespace
