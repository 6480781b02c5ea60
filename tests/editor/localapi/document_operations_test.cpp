// The document operations over a host that is not the window: what they
// read from the host (document, names, file name, selection), with no
// document and with one.

#include "FakeLocalApiHost.h"

#include "localapi/LocalApiDocumentOperations.h"

namespace {

using FakeHost = FakeLocalApiHost;

// The host borrows `doc` and `names` from the base class, which is constructed before these
// members and destroyed after them.
class LocalApiDocumentOperationsTest : public LocalApiDocumentTest
{
protected:
    FakeHost host{&doc, names};
    // Holds on to the host above, so the two declarations must keep this order.
    LocalApiDocumentOperations operations{host};
};

} // namespace

TEST_F(LocalApiDocumentOperationsTest, WithoutADocumentEveryOperationRefusesAndChangesNothing)
{
    // A second host with a null document; the names are still there, so only the document is
    // lacking.
    FakeHost empty(nullptr, names);
    LocalApiDocumentOperations none(empty);
    const QString message = QStringLiteral("No pipeline model is available.");
    QString error;
    EXPECT_TRUE(none.buildLocalApiCurrentPreset(error).isEmpty());
    EXPECT_EQ(error, message);
    EXPECT_TRUE(none.buildLocalApiPortNames(error).isEmpty());
    EXPECT_EQ(error, message);
    EXPECT_TRUE(none.buildLocalApiPipeMappingsResource(0, 0, error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    // The two methods share one signature, so the list has a single member-pointer type and one
    // loop body can call both.
    for (const auto& change : {&LocalApiDocumentOperations::applyLocalApiApplyPresetPatch,
                               &LocalApiDocumentOperations::applyLocalApiSetPortNames}) {
        // Starts as a success, so the 503 below can only have been set by the call.
        int status = 200;
        const QJsonObject answer = (none.*change)(QJsonObject{}, status);
        EXPECT_EQ(status, 503);
        EXPECT_EQ(answer.value("error").toString(), message);
    }
}

TEST_F(LocalApiDocumentOperationsTest, TheSnapshotNamesTheHostsFileAndSelection)
{
    buildSmallPreset();
    host.state.filename = QStringLiteral("live.tvp");
    host.selection = doc.index(1, 1);
    QString error;
    const QJsonObject snapshot = operations.buildLocalApiDocumentSnapshot(error, false);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(snapshot.value("filename").toString(), QStringLiteral("live.tvp"));
    // An address is a list of [row, column] pairs: the index of row 1, column 1 becomes [[1,1]].
    EXPECT_EQ(snapshot.value("selectedItem"), (QJsonValue(QJsonArray{QJsonArray{1, 1}})));
    // An invalid index is how the host says that nothing is selected. The same `operations` object
    // must report it as null, not as an empty address.
    host.selection = QModelIndex();
    EXPECT_EQ(operations.buildLocalApiDocumentSnapshot(error, false).value("selectedItem"),
              QJsonValue(QJsonValue::Null));
}
