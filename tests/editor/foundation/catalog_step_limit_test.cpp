// Hostile catalogs whose views never finish: every operation on them ends
// with the catalog's usual error instead of hanging the editor.

#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/ParameterCatalogStorage.h"
#include "foundation/catalog/ParameterPickerSnapshot.h"
#include "catalog_test_util.h"

#include <QDir>
#include <QFile>

namespace {

const char* const UNFINISHED_QUERY = "Cannot finish parameter catalog query.";

// Rows of a recursive query that counts forever and keeps none of them.
const char ENDLESS[] =
    "(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r) SELECT n FROM r WHERE n<0)";

// The metadata table replaced by a view that never yields its row.
QString endlessMetadataScript()
{
    return QStringLiteral(
               "DROP TABLE metadata;"
               "CREATE VIEW metadata AS SELECT 'schema_version' AS key, n AS value FROM %1;")
        .arg(QLatin1String(ENDLESS));
}

// The product's schema with the binding view reading its bindings through an
// endless recursive query.
QString endlessPickerSchema()
{
    QString schema = catalogfixture::schemaSql();
    const QString from = QStringLiteral("FROM bindings b\n");
    EXPECT_EQ(schema.count(from), 1);
    schema.replace(from, QStringLiteral("FROM (SELECT bindings.* FROM bindings, %1) b\n")
                             .arg(QLatin1String(ENDLESS)));
    return schema;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Hostile catalogs run into a lower step limit, so that each is cut off in a
// fraction of a second rather than the product limit's several seconds.
class EndlessCatalogView : public ::testing::Test
{
protected:
    void SetUp() override { previous = ParameterCatalog::setOperationStepLimit(20000000); }
    void TearDown() override { ParameterCatalog::setOperationStepLimit(previous); }
    quint64 previous = 0;
};

} // namespace

TEST_F(EndlessCatalogView, OpenOfAnEndlessMetadataViewFailsAsInvalid)
{
    CatalogFiles files;
    ParameterCatalog catalog(files.applicationCopy("endless.db", {endlessMetadataScript()}));
    EXPECT_EQ(catalog.loadError(), QString::fromLatin1(INVALID_DATA));
    ProductIdentity identity;
    EXPECT_FALSE(catalog.product(1, identity));
    QString error;
    EXPECT_TRUE(catalog.bindings(QStringLiteral("CC"), 0, &error).isEmpty());
    EXPECT_EQ(error, QString::fromLatin1(INVALID_DATA));
}

// The open only looks at the view's columns; the browser's query then runs
// into the endless rows, is cut off and leaves the connection usable.
TEST_F(EndlessCatalogView, BindingQueryOfAnEndlessPickerViewFails)
{
    CatalogFiles files;
    const QString path = files.fromScripts(
        "endless.db", {endlessPickerSchema(), catalogfixture::applicationDataSql()});
    ParameterCatalog catalog(path);
    ASSERT_EQ(catalog.loadError(), QString());
    EXPECT_FALSE(catalog.parameterName(CatalogAddress{CatalogAddress::CC, 1, 71, 0, 0}).isEmpty());

    QString error;
    EXPECT_TRUE(catalog.pickerBindings(QStringLiteral("CC"), &error).isEmpty());
    EXPECT_EQ(error, QString::fromLatin1(UNFINISHED_QUERY));
    // The next query has its own budget and the standard list still answers.
    EXPECT_EQ(catalog.pickerBindings(QStringLiteral("RPN"), &error).size(), 16);
    EXPECT_EQ(error, QString());
}

// The editor's catalog reads its names and the browser's rows in one scan,
// in one piece or in parts side by side: cut off, it stays usable with the
// standard names only and has no rows to hand over.
TEST_F(EndlessCatalogView, EditorScanOfAnEndlessPickerViewIsCutOff)
{
    CatalogFiles files;
    const QString path = files.fromScripts(
        "endless.db", {endlessPickerSchema(), catalogfixture::applicationDataSql()});
    for (const size_t productsPerPart : {size_t(1000000), size_t(1)}) {
        SCOPED_TRACE(productsPerPart == 1 ? "in parts" : "in one piece");
        const size_t previous = ParameterCatalog::setScanProductsPerPart(productsPerPart);
        const qint64 previousSize = ParameterCatalog::setSideBySideFileSize(0);
        ParameterCatalog catalog(path, true);
        ParameterCatalog::setScanProductsPerPart(previous);
        ParameterCatalog::setSideBySideFileSize(previousSize);
        ASSERT_EQ(catalog.loadError(), QString());
        EXPECT_FALSE(catalog.takePickerRowsCatalog());
        EXPECT_TRUE(
            catalog.parameterName(CatalogAddress{CatalogAddress::CC, 1, 71, 0, 0}).isNull());
        EXPECT_EQ(catalog.parameterName(CatalogAddress{CatalogAddress::CC_RPN, 1, 0, 0, 2}),
                  QStringLiteral("Pitch bend sensitivity"));
        ProductIdentity identity;
        EXPECT_TRUE(catalog.product(1, identity));
    }
}

TEST_F(EndlessCatalogView, InstallOfAnEndlessDatabaseLeavesTheFolderUntouched)
{
    CatalogFiles files;
    const QString target = files.path("user/ccnrpn");
    const QDateTime released(QDate(2025, 6, 3), QTime(10, 20, 30), Qt::UTC);
    const QByteArray good = readAll(files.applicationCopy("good.db"));
    const QString existing = ParameterCatalogStorage::install(good, released, target, nullptr);
    ASSERT_FALSE(existing.isEmpty());
    const QStringList before = entries(target);

    struct Case
    {
        const char* name;
        QByteArray data;
        QString error;
    };
    const QVector<Case> cases = {
        {"endless metadata",
         readAll(files.applicationCopy("metadata.db", {endlessMetadataScript()})),
         QString::fromLatin1(INVALID_DATA)},
        {"endless bindings view",
         readAll(files.fromScripts("picker.db",
                                   {endlessPickerSchema(), catalogfixture::applicationDataSql()})),
         QString::fromLatin1(UNFINISHED_QUERY)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.data.isEmpty());
        QString error;
        EXPECT_EQ(ParameterCatalogStorage::install(c.data, released, target, &error), QString());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(entries(target), before);
        EXPECT_EQ(readAll(existing), good);
    }
}

// The budget leaves room for real catalogs: the shipped one and one of the
// benchmark's size open, answer every query and give a full browser snapshot.
TEST(CatalogStepLimit, RealCatalogsStayWithinTheProductLimit)
{
    CatalogFiles files;
    const QString large = files.path("large.db");
    QString error;
    ASSERT_TRUE(catalogfixture::buildLarge(large, 2000, 100000, &error)) << error.toStdString();

    for (const QString& path : {QStringLiteral(TV_APPLICATION_CATALOG), large}) {
        SCOPED_TRACE(path.toStdString());
        ParameterCatalog catalog(path);
        ASSERT_EQ(catalog.loadError(), QString());
        for (const char* protocol : {"CC", "NRPN"}) {
            EXPECT_FALSE(catalog.bindings(QLatin1String(protocol), 0, &error).isEmpty());
            EXPECT_EQ(error, QString());
        }
        const QSharedPointer<ParameterPickerSnapshot> snapshot = buildPickerSnapshot(catalog);
        EXPECT_EQ(snapshot->error, QString());
        EXPECT_FALSE(snapshot->items.empty());
    }
}
