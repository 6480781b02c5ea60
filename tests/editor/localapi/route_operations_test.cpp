// The route operations over a host that is not the window: the journal's
// numbering, its one mark per document version and its quiet refreshes, and
// the routes answering from the host's document, state and busy flag.

#include "FakeLocalApiHost.h"

#include "localapi/LocalApiRouteOperations.h"
#include "localapi/ProbeSlotLeases.h"

#include <QJsonArray>

namespace {

// Puts the operations on top of a fake host and calls them directly, without HTTP. Tests change
// the host's fields or the document and then read the answers and the journal's sequence numbers.
class LocalApiRouteOperationsTest : public LocalApiDocumentTest
{
protected:
    // Lists the resources marked after the given number, not including the entry with that number
    // itself.
    QStringList changesSince(quint64 seq) const
    {
        QStringList uris;
        for (const QJsonValue& uri :
             operations.buildLocalApiResourceChanges(seq).value("changedResources").toArray())
            uris.append(uri.toString());
        return uris;
    }

    // Members are built in this order and destroyed in reverse: the leases use the host and the
    // stores, and the operations use the context, the host and the leases. Moving one up would
    // hand over something not yet built.
    QObject context;
    FakeLocalApiHost host{&doc, names};
    ProbeSlotLeases::Stores stores;
    ProbeSlotLeases leases{host.sync, stores};
    LocalApiRouteOperations operations{context, host, leases};
};

} // namespace

TEST_F(LocalApiRouteOperationsTest, JournalMarksEachVersionOnceAndNothingWhileQuiet)
{
    const QStringList& uris = LocalApiRouteOperations::localApiResourceUris();
    ASSERT_EQ(uris.size(), 5);
    EXPECT_EQ(operations.localApiLatestChangeSeq(), 0u);
    EXPECT_FALSE(operations.isMarkedVersion(3));

    // The number is passed in and needn't be the document's own version. Marking it adds one entry
    // per resource, so five URIs take the sequence from 0 to 5.
    operations.markDocumentVersion(3);
    EXPECT_EQ(operations.localApiLatestChangeSeq(), 5u);
    EXPECT_TRUE(operations.isMarkedVersion(3));
    EXPECT_EQ(changesSince(0), uris);

    // A quiet refresh, as for a version already marked: neither the version
    // nor the status refresh marks anything, and the marked version stays.
    EXPECT_FALSE(operations.setMarksQuiet(true));
    operations.markDocumentVersion(4);
    operations.markResourcesUnlessQuiet();
    EXPECT_EQ(operations.localApiLatestChangeSeq(), 5u);
    EXPECT_TRUE(operations.isMarkedVersion(3));
    // The return value is the setting from before the call: false when quiet was switched on
    // above, true now that it is switched off.
    EXPECT_TRUE(operations.setMarksQuiet(false));

    // With quiet off, the same call adds entries 6 to 10, and the single mark after it becomes
    // entry 11.
    operations.markResourcesUnlessQuiet();
    EXPECT_EQ(operations.localApiLatestChangeSeq(), 10u);
    operations.markLocalApiResourceChanged(QStringLiteral("tolvane-mcp://port-names"));
    EXPECT_EQ(operations.localApiLatestChangeSeq(), 11u);
    EXPECT_EQ(changesSince(10), QStringList{QStringLiteral("tolvane-mcp://port-names")});
    // Entries 6 to 11 name the port names twice, once among the five and once alone, but the
    // answer lists them once.
    EXPECT_EQ(changesSince(5), uris) << "each URI once, in the order of its first entry";
    // The sequence number is sent as a string. JSON numbers often pass through a double, which is
    // exact only up to 2^53, less than a 64-bit counter can reach.
    EXPECT_EQ(operations.buildLocalApiResourceChanges(5).value("latestSeq"), QJsonValue("11"));
    EXPECT_TRUE(changesSince(11).isEmpty());
}

TEST_F(LocalApiRouteOperationsTest, RoutesAnswerFromTheHost)
{
    EXPECT_EQ(operations.localApiContext(), &context);

    host.state.filename = QStringLiteral("song.tvp");
    host.connectInProgress = true;
    QJsonObject status = operations.buildLocalApiStatus();
    EXPECT_EQ(status.value("filename"), QJsonValue("song.tvp"));
    EXPECT_EQ(status.value("hasModel"), QJsonValue(true));
    EXPECT_EQ(status.value("connectInProgress"), QJsonValue(true));
    EXPECT_EQ(status.value("revision"), QJsonValue(qint64(doc.version())));

    QString error;
    EXPECT_FALSE(operations.buildLocalApiCurrentPreset(error).isEmpty()) << error.toStdString();
    EXPECT_TRUE(operations.buildLocalApiDocumentSnapshot(error, false).contains("revision"));

    // The code starts at 200 so that the 409 can only have come from the call. The host is already
    // marked as connecting, yet the missing session is reported first.
    int code = 200;
    const QJsonObject offline = operations.applyLocalApiProbeSlots(QJsonObject{{"slot", 1}}, code);
    EXPECT_EQ(code, 409);
    EXPECT_EQ(offline.value("error"),
              QJsonValue("A connected Tolvane firmware session is required."));
    // Now a session is there, while connectInProgress is still true from above, so the second
    // check answers that the device is busy.
    host.firmwareRunning = true;
    code = 200;
    const QJsonObject busy = operations.applyLocalApiProbeSlots(QJsonObject{{"slot", 1}}, code);
    EXPECT_EQ(code, 409);
    EXPECT_EQ(busy.value("error"), QJsonValue("The Tolvane device is busy."));

    // A host without a document. Status still answers, with hasModel false, while the port names
    // come back empty with an error and setting them gives 503.
    FakeLocalApiHost empty(nullptr, names);
    LocalApiRouteOperations none(context, empty, leases);
    EXPECT_EQ(none.buildLocalApiStatus().value("hasModel"), QJsonValue(false));
    EXPECT_TRUE(none.buildLocalApiPortNames(error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("No pipeline model is available."));
    code = 200;
    none.applyLocalApiSetPortNames(QJsonObject{}, code);
    EXPECT_EQ(code, 503);
    EXPECT_EQ(none.localApiLatestChangeSeq(), 0u) << "a refusal marks nothing";
}

TEST_F(LocalApiRouteOperationsTest, APortNameChangeMarksTheJournalOnceAndAnswersTheSnapshot)
{
    buildSmallPreset();
    // Building the preset may mark the journal itself, so the numbers below are measured from
    // here.
    const quint64 before = operations.localApiLatestChangeSeq();
    int status = 200;
    const QJsonObject answer = operations.applyLocalApiSetPortNames(
        QJsonObject{{"expectedRevision", revision()},
                    {"destination", "preset"},
                    {"portNames", QJsonObject{{"inputs", QJsonObject{{"MIDI A", "Keys"}}}}}},
        status);
    ASSERT_EQ(status, 200) << QJsonDocument(answer).toJson().toStdString();
    EXPECT_TRUE(answer.value("documentSnapshot").isObject());
    EXPECT_EQ(operations.localApiLatestChangeSeq(), before + 5) << "the five resources, once";
    EXPECT_EQ(stack.count(), 1);

    // A refusal marks nothing.
    status = 200;
    // One above the current revision, so the request is refused as a mismatch with 409 and the
    // journal stays where the accepted change left it.
    operations.applyLocalApiSetPortNames(QJsonObject{{"expectedRevision", revision() + 1},
                                                     {"destination", "preset"},
                                                     {"portNames", QJsonObject{}}},
                                         status);
    EXPECT_EQ(status, 409);
    EXPECT_EQ(operations.localApiLatestChangeSeq(), before + 5);
}
