/*
 * Checks that a tool result, and the answer line around it, come out byte for byte as Qt's compact
 * JSON writer gives them. A payload goes through makeToolResult and is read back two ways: toJson
 * gives a tree for Qt to write, serialize gives the finished text, and the two must agree. Answer
 * lines are compared likewise, through a message sink that collects what both response writers
 * send. Smaller tests fix the shape of the payloads themselves.
 */
#include "mcp_server/tool_results.h"

#include "mcp_server/json_rpc.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "tests/support/qtcore/qt_print.h"

namespace {

// QJsonObject keeps its keys sorted, so the expected texts list them alphabetically, whatever
// order a payload is built in.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST(ToolResult, PayloadTravelsAsStructuredContentAndAsOneTextBlock)
{
    const QJsonObject payload{{"ok", true}, {"name", QString::fromUtf8("Caf\xc3\xa9")}, {"n", 3}};
    for (bool isError : {false, true}) {
        const QJsonObject result = makeToolResult(payload, isError).toJson();
        EXPECT_EQ(result.keys(), QStringList({"content", "isError", "structuredContent"}));
        EXPECT_EQ(result.value("isError").toBool(), isError);
        EXPECT_EQ(result.value("structuredContent").toObject(), payload);
        const QJsonArray content = result.value("content").toArray();
        ASSERT_EQ(content.size(), 1);
        // The text block is JSON inside JSON, hence the escaped inner quotes. The literal is cut
        // around the two bytes of the accented letter because a raw string does not read hex
        // escapes.
        EXPECT_EQ(compact(content.at(0).toObject()),
                  QByteArray(R"({"text":"{\"n\":3,\"name\":\"Caf)") + "\xc3\xa9"
                      + R"(\",\"ok\":true}","type":"text"})");
    }
    const QJsonObject empty = makeToolResult(QJsonObject(), false).toJson();
    EXPECT_EQ(empty.value("content").toArray().at(0).toObject().value("text").toString(), "{}");
}

TEST(ToolResult, Warnings)
{
    QJsonObject payload{{"ok", true}};
    appendWarning(payload, QString());
    EXPECT_FALSE(payload.contains("warnings"));
    appendWarning(payload, "first");
    appendWarning(payload, "second");
    EXPECT_EQ(payload.value("warnings").toArray(), QJsonArray({"first", "second"}));

    // A value under the key that is not an array is replaced, not kept as a first element.
    QJsonObject odd{{"warnings", "not an array"}};
    appendWarning(odd, "only");
    EXPECT_EQ(odd.value("warnings").toArray(), QJsonArray({"only"}));
}

TEST(ToolResult, Payloads)
{
    EXPECT_EQ(compact(makeUnavailablePayload("gone")),
              R"({"editorAvailable":false,"error":"gone","message":"gone","ok":false})");
    EXPECT_EQ(compact(makeLocalErrorPayload("bad")), R"({"error":"bad","ok":false})");
}

// The answer is written without Qt writing the whole result: the bytes must
// still be exactly Qt's, for every character Qt escapes or encodes.
TEST(ToolResult, SerializedAsQtWritesIt)
{
    QString every;
    for (char16_t u = 0; u < 0x100; ++u)
        every.append(QChar(u));
    // Half a surrogate pair has no valid UTF-8 form, so both writers must settle on the same
    // output for it.
    const QString loneHigh(QChar(char16_t(0xd83d)));
    const QString loneLow(QChar(char16_t(0xdc00)));
    // Longer than the writer's blocks of characters, with a surrogate pair
    // across a block's end and escapes on both sides of it.
    QString blocks = QString(4095, QChar('a')) + QString::fromUtf8("\xf0\x9f\x8e\xb9");
    // The pair above sits at indexes 4095 and 4096, so a block end at 4096 splits it. Each round
    // adds five UTF-16 units, which makes 4097 + 3000 * 5 = 19097 in all.
    for (int i = 0; i < 3000; ++i)
        blocks += QString::fromUtf8("\"\n\xc3\xa9\xe2\x9c\x93\x01");
    const struct
    {
        const char* name;
        QJsonObject payload;
    } rows[] = {
        {"several blocks", QJsonObject{{"text", blocks}}},
        {"empty", QJsonObject()},
        {"controls, quotes and Latin-1", QJsonObject{{"text", every}, {"n", 1.5}}},
        {"BMP and astral",
         QJsonObject{{"t", QString::fromUtf8("\xe2\x9c\x93 \xf0\x9f\x8e\xb9 \xef\xbf\xbf")}}},
        {"lone surrogates", QJsonObject{{"a", loneHigh + "x" + loneLow}, {"b", loneHigh}}},
        {"nested", QJsonObject{{"rows", QJsonArray{QJsonObject{{"k", "\"\\/"}}, QJsonValue()}}}},
        {"numbers", QJsonObject{{"big", qint64(1) << 60},
                                {"huge", 1e300},
                                {"neg", -0.0},
                                {"tiny", 5e-324},
                                {"third", 1.0 / 3},
                                {"min", -(qint64(1) << 53)}}},
    };
    for (const auto& row : rows) {
        for (bool isError : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (isError ? " error" : ""));
            const ToolResult result = makeToolResult(row.payload, isError);
            EXPECT_EQ(result.serialize(), compact(result.toJson()));
        }
    }
    // Results are independent of the order they are made and written in.
    const QJsonObject payload{{"ok", true}, {"big", qint64(1) << 60}, {"d", 0.1}};
    // Both results exist before either is written, and the later one is written first, so state
    // shared between them would show as a wrong text.
    const ToolResult earlier = makeToolResult(payload, false);
    const ToolResult later = makeToolResult(QJsonObject{{"other", 1}}, true);
    EXPECT_EQ(later.serialize(), compact(later.toJson()));
    EXPECT_EQ(earlier.serialize(), compact(earlier.toJson()));
    // Writing must not use up the result: a second call gives the same bytes.
    EXPECT_EQ(earlier.serialize(), earlier.serialize());
}

// A serialized result is wrapped in its answer line as Qt would write it, for
// the ids clients use and those they do not.
TEST(ToolResult, AnswerLinesAsQtWritesThem)
{
    QList<QByteArray> lines;
    setMessageSink([&lines](const QByteArray& line) { lines.append(line); });
    const ToolResult result = makeToolResult(QJsonObject{{"ok", true}}, false);
    // 2^52 is a whole number handed over as a double. A null QString is still a JSON string,
    // unlike QJsonValue::Null, so the two are separate cases.
    const QJsonValue ids[] = {QJsonValue(0),         QJsonValue(7),
                              QJsonValue(-12),       QJsonValue(double(1LL << 52)),
                              QJsonValue(1.5),       QJsonValue(1e300),
                              QJsonValue("call-1"),  QJsonValue(QString::fromUtf8("\"\xc3\xa9\\")),
                              QJsonValue(QString()), QJsonValue(QJsonValue::Null),
                              QJsonValue(true)};
    for (const QJsonValue& id : ids) {
        // Clearing leaves just this id's pair: element 0 is built around the ready text, element 1
        // from the JSON tree.
        lines.clear();
        writeSerializedResultResponse(id, result.serialize());
        writeResultResponse(id, result.toJson());
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], lines[1]);
    }
    setMessageSink(MessageSink());
}

} // namespace
