#include "mcp_server/tool_results.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "tests/support/qtcore/qt_print.h"

namespace {

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST(ToolResult, PayloadTravelsAsStructuredContentAndAsOneTextBlock)
{
    const QJsonObject payload{{"ok", true}, {"name", QString::fromUtf8("Caf\xc3\xa9")}, {"n", 3}};
    for (bool isError : {false, true}) {
        const QJsonObject result = makeToolResult(payload, isError);
        EXPECT_EQ(result.keys(), QStringList({"content", "isError", "structuredContent"}));
        EXPECT_EQ(result.value("isError").toBool(), isError);
        EXPECT_EQ(result.value("structuredContent").toObject(), payload);
        const QJsonArray content = result.value("content").toArray();
        ASSERT_EQ(content.size(), 1);
        EXPECT_EQ(compact(content.at(0).toObject()),
                  QByteArray(R"({"text":"{\"n\":3,\"name\":\"Caf)") + "\xc3\xa9"
                      + R"(\",\"ok\":true}","type":"text"})");
    }
    const QJsonObject empty = makeToolResult(QJsonObject(), false);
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

} // namespace
