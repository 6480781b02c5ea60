// The route operations over a host that is not the window: the journal's
// numbering, its one mark per document version and its quiet refreshes, and
// the routes answering from the host's document, state and busy flag.

#include "localapi/ILocalApiHost.h"
#include "localapi/LocalApiRouteOperations.h"
#include "localapi/ProbeSlotLeases.h"
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/document/local_api_document_support.h"

#include <QJsonArray>

namespace {

class RouteHost : public ILocalApiHost
{
public:
    RouteHost(PipelineModel* doc, IPipeNameProvider& names) : doc(doc), names(names) {}

    PipelineModel* document() const override { return doc; }
    TolvaneSync& session() override { return sync; }
    DocumentState localApiDocumentState() const override { return state; }
    IPipeNameProvider& localApiNames() override { return names; }
    ILiveDeviceInfo* localApiDeviceInfo() override { return nullptr; }
    TolvaneFinder& finder() override { return hubFinder; }
    const TolvaneFinder::Tolvane& targetDevice() const override { return target; }
    void forgetTargetDevice() override { target = TolvaneFinder::Tolvane(); }
    bool isConnectInProgress() const override { return connectInProgress; }
    bool isFirmwareOperationRunning() const override { return firmwareRunning; }
    TolvaneSync::ConnectResult connectToLocalApiDevice(const TolvaneFinder::Tolvane&,
                                                       TolvaneSync::ConnectPurpose, bool,
                                                       version_info_t&, version_info_t&,
                                                       HubComMode&) override
    {
        ADD_FAILURE() << "no route here connects a hub";
        return TolvaneSync::CONNECT_OK;
    }
    int lastSyncError() const override { return 0; }
    void disconnectLocalApiDevice(bool) override {}
    void holdDeviceFlow(bool) override {}
    bool holdModifiedMarks(bool) override { return false; }
    void finalizeLocalApiConnectedPresetState() override {}
    QModelIndex localApiSelection() const override { return {}; }
    // As the window does: the host's mark is the journal's.
    void markLocalApiDocumentChanged() override
    {
        ++marks;
        if (operations)
            operations->markLocalApiDocumentChanged();
    }

    PipelineModel* doc;
    IPipeNameProvider& names;
    FakeCommAPI api;
    TolvaneSync sync;
    TolvaneFinder hubFinder{api};
    TolvaneFinder::Tolvane target;
    DocumentState state;
    bool connectInProgress = false;
    bool firmwareRunning = false;
    LocalApiRouteOperations* operations = nullptr;
    int marks = 0;
};

class LocalApiRouteOperationsTest : public LocalApiDocumentTest
{
protected:
    LocalApiRouteOperationsTest() { host.operations = &operations; }

    QStringList changesSince(quint64 seq) const
    {
        QStringList uris;
        for (const QJsonValue& uri :
             operations.buildLocalApiResourceChanges(seq).value("changedResources").toArray())
            uris.append(uri.toString());
        return uris;
    }

    QObject context;
    RouteHost host{&doc, names};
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
    EXPECT_TRUE(operations.setMarksQuiet(false));

    operations.markResourcesUnlessQuiet();
    EXPECT_EQ(operations.localApiLatestChangeSeq(), 10u);
    operations.markLocalApiResourceChanged(QStringLiteral("tolvane-mcp://port-names"));
    EXPECT_EQ(operations.localApiLatestChangeSeq(), 11u);
    EXPECT_EQ(changesSince(10), QStringList{QStringLiteral("tolvane-mcp://port-names")});
    EXPECT_EQ(changesSince(5), uris) << "each URI once, in the order of its first entry";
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

    int code = 200;
    const QJsonObject offline = operations.applyLocalApiProbeSlots(QJsonObject{{"slot", 1}}, code);
    EXPECT_EQ(code, 409);
    EXPECT_EQ(offline.value("error"),
              QJsonValue("A connected Tolvane firmware session is required."));
    host.firmwareRunning = true;
    code = 200;
    const QJsonObject busy = operations.applyLocalApiProbeSlots(QJsonObject{{"slot", 1}}, code);
    EXPECT_EQ(code, 409);
    EXPECT_EQ(busy.value("error"), QJsonValue("The Tolvane device is busy."));

    RouteHost empty(nullptr, names);
    LocalApiRouteOperations none(context, empty, leases);
    EXPECT_EQ(none.buildLocalApiStatus().value("hasModel"), QJsonValue(false));
    EXPECT_TRUE(none.buildLocalApiPortNames(error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("No pipeline model is available."));
}
