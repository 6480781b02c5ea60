// The editor's scan made in parts side by side, where it goes wrong: threads
// that do not start, a file replaced between the parts' opens, and a hostile
// file that makes the parts fail and the scan start again.

#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/ParameterPickerSnapshot.h"
#include "foundation/catalog/PickerBinding.h"
#include "foundation/catalog/SideBySide.h"
#include "catalog_test_util.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <sqlite3.h>

#include <cstdio>
#include <memory>

namespace {

// The records of the browser's rows as the editor's catalog read them, as
// JSON texts; empty when it kept none.
QStringList editorRows(const QString& path)
{
    ParameterCatalog catalog(path, true);
    EXPECT_EQ(catalog.loadError(), QString());
    const std::shared_ptr<const IParameterCatalog> rows = catalog.takePickerRowsCatalog();
    QStringList texts;
    if (!rows)
        return texts;
    QString error;
    for (const PickerBinding& b : rows->pickerControllerBindings(&error))
        texts << QString::fromUtf8(QJsonDocument(b.toJson()).toJson(QJsonDocument::Compact));
    EXPECT_EQ(error, QString());
    return texts;
}

// Every catalog made in the test reads side by side, small as it is, and
// scans in parts of one product each, or in one piece.
class ScanInParts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = ParameterCatalog::setScanProductsPerPart(1);
        previousSize = ParameterCatalog::setSideBySideFileSize(0);
    }
    void TearDown() override
    {
        ParameterCatalog::setScanProductsPerPart(previous);
        ParameterCatalog::setSideBySideFileSize(previousSize);
        sidebyside::setStartsBeforeFailure(-1);
        ParameterCatalog::setScanPartsOpenHook({});
    }
    static QStringList inOnePiece(const QString& path)
    {
        const size_t parts = ParameterCatalog::setScanProductsPerPart(1000000);
        const QStringList rows = editorRows(path);
        ParameterCatalog::setScanProductsPerPart(parts);
        return rows;
    }

    CatalogFiles files;
    size_t previous = 0;
    qint64 previousSize = 0;
};

} // namespace

// A thread that does not start, whichever of the open's it is, leaves the
// rows of the scan in one piece: no std::terminate, no exception.
TEST_F(ScanInParts, AThreadThatDoesNotStartLeavesTheRowsOfTheScanInOnePiece)
{
    const QString path = files.applicationCopy();
    const QStringList expected = inOnePiece(path);
    ASSERT_GT(expected.size(), 10);
    for (int starts = 0; starts < 8; ++starts) {
        SCOPED_TRACE(starts);
        sidebyside::setStartsBeforeFailure(starts);
        QStringList rows;
        EXPECT_NO_THROW(rows = editorRows(path));
        sidebyside::setStartsBeforeFailure(-1);
        EXPECT_TRUE(rows == expected) << rows.size() << " rows";
    }
}

// A file replaced by another of the same size and modification time after the
// catalog opened it, before the parts open theirs: the parts' rows are not
// taken, and the catalog answers no further query; or, where the whole-file
// checks open theirs after the replacement, the open is refused.
TEST_F(ScanInParts, AFileReplacedBeforeThePartsOpenIsNotRead)
{
    const QString path = files.applicationCopy();
    const QString other = files.applicationCopy(
        "other.db", {QStringLiteral("UPDATE parameters SET parameter_name='Cutofg' "
                                    "WHERE parameter_name='Cutoff';")});
    ASSERT_EQ(QFileInfo(path).size(), QFileInfo(other).size());
    const QDateTime modified(QDate(2025, 6, 3), QTime(10, 20, 30), Qt::UTC);
    for (const QString& file : {path, other}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    const QStringList expected = inOnePiece(path);
    ASSERT_TRUE(expected.join(QString()).contains(QLatin1String("Cutoff")));

    ParameterCatalog::setScanPartsOpenHook([&]() {
        EXPECT_EQ(std::rename(QFile::encodeName(other).constData(),
                              QFile::encodeName(path).constData()),
                  0);
    });
    ParameterCatalog catalog(path, true);
    ParameterCatalog::setScanPartsOpenHook({});
    ASSERT_FALSE(QFileInfo::exists(other));
    if (!catalog.loadError().isEmpty()) {
        // The whole-file checks, beside the loading, opened the other file
        // (it came first): the open is refused.
        EXPECT_EQ(catalog.loadError(), QString::fromLatin1(INVALID_DATA));
        EXPECT_FALSE(catalog.takePickerRowsCatalog());
        return;
    }
    const std::shared_ptr<const IParameterCatalog> rows = catalog.takePickerRowsCatalog();
    ASSERT_TRUE(rows);
    QString error;
    QStringList texts;
    for (const PickerBinding& b : rows->pickerControllerBindings(&error))
        texts << QString::fromUtf8(QJsonDocument(b.toJson()).toJson(QJsonDocument::Compact));
    EXPECT_TRUE(texts == expected) << texts.filter(QStringLiteral("Cutofg")).size() << " rows of the other file";
    EXPECT_TRUE(catalog.bindings(QStringLiteral("CC"), 0, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

// Rows tied in every column of the order make the parts fail and the scan
// start again in one piece: the two share the operation's one step budget.
// Under a budget of one and a half scans in one piece, the editor's scan in
// parts is cut off.
TEST_F(ScanInParts, AScanRedoneInOnePieceSharesTheBudgetOfTheParts)
{
    // Large enough that every part takes many of the handler's intervals.
    const QString path = files.path("tied.db");
    QString error;
    ASSERT_TRUE(catalogfixture::buildLarge(path, 60, 6000, &error)) << error.toStdString();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "DROP TABLE search_index;"
                           "CREATE TABLE search_index (binding_id INTEGER, text TEXT);"
                           "INSERT INTO search_index VALUES (1, 'first'), (1, 'second');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const quint64 limit = ParameterCatalog::setOperationStepLimit(0);
    const auto keepsRows = [&](quint64 steps) {
        ParameterCatalog::setOperationStepLimit(steps);
        ParameterCatalog catalog(path, true);
        return catalog.loadError().isEmpty() && catalog.takePickerRowsCatalog() != nullptr;
    };
    // The fewest steps (to the handler's interval) with which the scan in
    // one piece keeps its rows.
    const size_t parts = ParameterCatalog::setScanProductsPerPart(1000000);
    quint64 low = 0, high = limit;
    ASSERT_TRUE(keepsRows(high));
    while (high - low > 1000) {
        const quint64 middle = low + (high - low) / 2;
        (keepsRows(middle) ? high : low) = middle;
    }
    const quint64 onePiece = high;
    EXPECT_TRUE(keepsRows(onePiece + onePiece / 2));
    ParameterCatalog::setScanProductsPerPart(parts);

    EXPECT_FALSE(keepsRows(onePiece + onePiece / 2));
    EXPECT_TRUE(keepsRows(limit));
    ParameterCatalog::setOperationStepLimit(limit);
}

namespace {
// Every list of a snapshot as texts: rows, their search texts and
// addresses, and the devices.
QStringList snapshotTexts(const ParameterPickerSnapshot& snapshot)
{
    QStringList texts;
    for (const auto* list : {&snapshot.items, &snapshot.rpnItems})
        for (const ParameterPickerItem& item : *list)
            texts << item.parameterName + '|' + item.productName + '|' + item.searchText + '|'
                         + item.addresses + '|' + QString::number(item.bindings.size());
    for (const ParameterPickerDevice& device : snapshot.devices)
        texts << QString::number(device.productId) + '|' + device.label + '|' + device.searchText;
    return texts;
}
} // namespace

// The snapshot made in parts side by side: a thread that does not start
// leaves its part to the building thread, and the snapshot is the same.
TEST_F(ScanInParts, ASnapshotThreadThatDoesNotStartLeavesTheSameSnapshot)
{
    ParameterCatalog catalog(files.applicationCopy());
    ASSERT_EQ(catalog.loadError(), QString());
    const size_t rowsPerPart = setPickerRowsPerPart(1);
    const auto build = [&]() {
        ParameterPickerSnapshot ccOnly;
        const QSharedPointer<ParameterPickerSnapshot> full = buildPickerSnapshot(catalog, &ccOnly);
        return snapshotTexts(*full) + QStringList{QStringLiteral("--")} + snapshotTexts(ccOnly);
    };
    const QStringList expected = build();
    EXPECT_GT(expected.size(), 20);
    for (int starts = 0; starts < 12; ++starts) {
        SCOPED_TRACE(starts);
        sidebyside::setStartsBeforeFailure(starts);
        QStringList texts;
        EXPECT_NO_THROW(texts = build());
        sidebyside::setStartsBeforeFailure(-1);
        EXPECT_TRUE(texts == expected);
    }
    setPickerRowsPerPart(rowsPerPart);
}
