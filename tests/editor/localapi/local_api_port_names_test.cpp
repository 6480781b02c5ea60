// Port-name changes on a window-less document: every check before any
// change, the byte budget, null and "" both clearing, one undo step for the
// preset's names and none for the hub's defaults.

#include "tests/support/document/local_api_document_support.h"

#include "localapi/LocalApiPortNameOperations.h"

namespace {

// Calls the operation directly, with the fixture's document, device session and name provider, so
// no HTTP is involved. A test checks the status, the answer, the undo stack and the stored names.
class LocalApiPortNamesTest : public LocalApiDocumentTest
{
protected:
    // The status starts at 0, which no test expects, so an operation that leaves it unset fails
    // here. The whole answer is printed when the status differs.
    QJsonObject setNames(const QJsonObject& body, int expectedStatus)
    {
        int status = 0;
        const QJsonObject answer = LocalApiPortNameOperations::applyLocalApiSetPortNamesToModel(
            doc, sync, names, body, status);
        EXPECT_EQ(status, expectedStatus) << QJsonDocument(answer).toJson().toStdString();
        return answer;
    }
    // Stamps the revision of this moment, so a request built before a change is stale after it.
    // portNames is any JSON value, which lets a test send an array where an object belongs.
    QJsonObject request(const char* destination, const QJsonValue& portNames)
    {
        return {{"expectedRevision", revision()},
                {"destination", destination},
                {"portNames", portNames}};
    }
    // Asks for the preset's names alone, so a default name held by the hub doesn't show up here.
    // Direction 0 holds the inputs and 1 the outputs. Ports count from 0: MIDI A is 0, USB A is 4
    // and Virtual A is 8.
    QString presetName(PortDir dir, uint8_t port) const
    {
        return names.getPortName(nullptr, dir, port, IPipeNameProvider::SRC_PRESET);
    }
};

TEST_F(LocalApiPortNamesTest, EveryCheckRunsBeforeAnyChange)
{
    // 33 one-byte letters, one byte above the limit of 32.
    const QString name33 = QString(33, QChar('n'));
    // Only 11 characters but 11 x 3 = 33 bytes, so a limit counted in characters would let it
    // through.
    const QString threeByte11 = QString(11, QChar(0x20AC)); // "€" is 3 bytes in UTF-8
    struct Case
    {
        const char* name;
        QJsonObject body;
        int status;
        QString error;
    };
    // Taken once for the whole table. It stays wrong for each case because a refused request
    // leaves the revision where it is.
    const int stale = revision() + 1;
    const Case cases[] = {
        {"no revision",
         {{"destination", "preset"}, {"portNames", QJsonObject()}},
         400,
         "expectedRevision must be a non-negative integer."},
        {"destination before a stale revision",
         {{"expectedRevision", stale}, {"destination", "Preset"}, {"portNames", QJsonObject()}},
         400,
         "destination must be \"preset\" or \"default\"."},
        {"empty destination", request("", QJsonObject()), 400,
         "destination must be \"preset\" or \"default\"."},
        {"destination not a string",
         {{"expectedRevision", revision()}, {"destination", 1}, {"portNames", QJsonObject()}},
         400,
         "destination must be \"preset\" or \"default\"."},
        {"portNames an array", request("preset", QJsonArray()), 400,
         "portNames must be an object."},
        {"stale revision",
         {{"expectedRevision", stale}, {"destination", "preset"}, {"portNames", QJsonObject()}},
         409,
         "Revision mismatch."},
        {"default without a hub", request("default", QJsonObject()), 409,
         "Default port names can only be changed while a Tolvane device session is active."},
        {"another member", request("preset", QJsonObject{{"inputs", QJsonObject()}, {"x", 1}}), 400,
         "portNames contains unsupported key \"x\"."},
        {"inputs null", request("preset", QJsonObject{{"inputs", QJsonValue::Null}}), 400,
         "portNames.inputs must be an object."},
        {"key in another case",
         request("preset", QJsonObject{{"outputs", QJsonObject{{"usb a", "x"}}}}), 400,
         "portNames.outputs references unknown port \"usb a\"."},
        {"port number as key", request("preset", QJsonObject{{"inputs", QJsonObject{{"4", "x"}}}}),
         400, "portNames.inputs references unknown port \"4\"."},
        {"a number as name", request("preset", QJsonObject{{"inputs", QJsonObject{{"MIDI A", 5}}}}),
         400, "portNames.inputs.\"MIDI A\" must be a string or null."},
        {"33 bytes", request("preset", QJsonObject{{"inputs", QJsonObject{{"MIDI A", name33}}}}),
         400, "Port name for \"MIDI A\" exceeds the UTF-8 byte limit of 32 bytes (33 used)."},
        {"11 three-byte characters",
         request("preset",
                 QJsonObject{{"inputs", QJsonObject{{"MIDI B", "ok"}, {"USB C", threeByte11}}}}),
         400, "Port name for \"USB C\" exceeds the UTF-8 byte limit of 32 bytes (33 used)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject answer = setNames(c.body, c.status);
        EXPECT_EQ(answer.value("ok"), QJsonValue(false));
        EXPECT_EQ(answer.value("error").toString(), c.error);
        EXPECT_EQ(stack.count(), 0);
        // Input 1 is MIDI B. The last case gives it the valid name "ok" beside a USB C name that
        // is too long, so storing names one by one while checking would leave "ok" behind.
        EXPECT_TRUE(presetName(0, 1).isEmpty()) << "a name before the failure stays unset";
    }
    // The refusal for the absent hub also tells the client the current revision.
    EXPECT_EQ(setNames(request("default", QJsonObject()), 409).value("revision"),
              QJsonValue(revision()));
}

TEST_F(LocalApiPortNamesTest, PresetNamesChangeInOneUndoStepAndAreEchoedAsSent)
{
    // The first index is the direction, the second the port, as in presetName.
    QString before[2][16];
    before[0][0] = QStringLiteral("Old A");
    before[1][2] = QStringLiteral("Old C");
    // Sets the starting names without an undo step, which is why the count below is 1 and not 2.
    // The revision is read only afterwards.
    doc.setPortNames(false, before, false);
    const int at = revision();

    // A tab and a control character count as ordinary text and must come back unaltered.
    const QString control = QStringLiteral("tab\there\x01");
    // 16 x 2 = 32 bytes, exactly at the limit and so still accepted.
    const QString exactly32 = QString(16, QChar(0x00E9)); // 16 two-byte characters
    const QJsonObject sent{
        {"inputs",
         QJsonObject{{"MIDI A", QJsonValue::Null}, {"USB A", exactly32}, {"Virtual H", control}}},
        {"outputs", QJsonObject{{"MIDI C", ""}}},
    };
    const QJsonObject answer = setNames(request("preset", sent), 200);
    EXPECT_EQ(answer.value("ok"), QJsonValue(true));
    EXPECT_EQ(answer.value("operation"), QJsonValue("set_port_names"));
    EXPECT_EQ(answer.value("destination"), QJsonValue("preset"));
    // The echo keeps null and "" apart although both clear the name.
    EXPECT_EQ(answer.value("portNames"), QJsonValue(sent));
    // Four names in two directions raise the revision by one, not by four.
    EXPECT_EQ(answer.value("revision"), QJsonValue(at + 1));
    EXPECT_EQ(revision(), at + 1);
    EXPECT_EQ(stack.count(), 1);
    EXPECT_TRUE(presetName(0, 0).isEmpty());
    EXPECT_TRUE(presetName(1, 2).isEmpty());
    EXPECT_EQ(presetName(0, 4), exactly32);
    EXPECT_EQ(presetName(0, 15), control);
    // A single undo has to bring back both cleared names, the input's and the output's.
    stack.undo();
    EXPECT_EQ(presetName(0, 0), QLatin1String("Old A"));
    EXPECT_EQ(presetName(1, 2), QLatin1String("Old C"));
}

TEST_F(LocalApiPortNamesTest, UnchangedNamesAddNoUndoStep)
{
    QString before[2][16];
    before[0][0] = QStringLiteral("Keys");
    doc.setPortNames(false, before, false);
    const int at = revision();
    // No names at all, a name equal to the stored one, and an empty direction. The same revision
    // is expected after each, since none of them counts as a change.
    for (const QJsonObject& portNames :
         {QJsonObject(), QJsonObject{{"inputs", QJsonObject{{"MIDI A", "Keys"}}}},
          QJsonObject{{"outputs", QJsonObject()}}}) {
        const QJsonObject answer = setNames(request("preset", portNames), 200);
        EXPECT_EQ(answer.value("revision"), QJsonValue(at));
        EXPECT_EQ(answer.value("portNames"), QJsonValue(portNames));
    }
    EXPECT_EQ(stack.count(), 0);
}

TEST_F(LocalApiPortNamesTest, DefaultNamesGoToTheHubWithoutARevision)
{
    // Without this the destination "default" is refused with 409, as the table above shows.
    sync.connected = true;
    const int at = revision();
    const QJsonObject answer = setNames(
        request("default", QJsonObject{{"outputs", QJsonObject{{"Virtual A", "Loop"}}}}), 200);
    EXPECT_EQ(answer.value("revision"), QJsonValue(at));
    EXPECT_EQ(revision(), at);
    EXPECT_EQ(stack.count(), 0);
    // Direction 1 and port 8 are the output Virtual A. The name lands in the device session, while
    // document, revision and undo stack stay as they were.
    EXPECT_EQ(sync.defaultPortNames[1][8], QLatin1String("Loop"));
    EXPECT_TRUE(presetName(1, 8).isEmpty()) << "the preset's own names stay";
}

} // namespace
