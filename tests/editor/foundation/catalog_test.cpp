/*
 * Exercises the parameter catalog from its SQLite file to its answers. A test usually has
 * CatalogFiles write a database from SQL scripts, opens it as a ParameterCatalog, asserts on
 * loadError and then asks for names, value lists, product ids or binding records. Loading is all
 * or nothing for a bad database, while the built-in list of sixteen standard RPNs answers even
 * when no file is usable. Names and value lists are looked up by packed 32-bit keys, so several
 * tests pick numbers that would collide or spill over in such a key. The last tests cover the
 * compact row records of the browser, whose storage must outlive the catalog they came from.
 */
#include "foundation/catalog/CatalogKeys.h"
#include "foundation/catalog/CatalogKeyTable.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/PickerBinding.h"
#include "catalog_test_util.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QJsonObject>

namespace {

// Takes plain ints so that the tests can write literals. The casts keep eight bits, so 129 stays
// 129 but 300 would become 44. The last argument is 0 for a 7-bit MSB, 1 for a 7-bit LSB and 2 for
// 14 bits.
CatalogAddress address(int type, quint16 product, int msb, int lsb, int resolution)
{
    CatalogAddress a;
    a.typeCode = type;
    a.productId = product;
    a.msb = quint8(msb);
    a.lsb = quint8(lsb);
    a.resolution = quint8(resolution);
    return a;
}

// The schema with every table stripped of keys and references, so that rows
// the real schema would refuse (duplicate ids) can be written.
QString bareSchema()
{
    QString schema = catalogfixture::schemaSql();
    // Everything from the first view onwards is kept, so the loader still finds the views it
    // reads. The search has to succeed: with -1, mid() would return the whole schema and bring the
    // constrained tables back.
    const int view = schema.indexOf(QStringLiteral("CREATE VIEW"));
    const QString tail = schema.mid(view);
    // The scripts insert into some of these tables without naming columns, so the column order
    // here must match their VALUES, such as id, manufacturer_id, name for products.
    return QStringLiteral(
               "CREATE TABLE metadata (key, value);"
               "CREATE TABLE manufacturers (id, name);"
               "CREATE TABLE products (id, manufacturer_id, name);"
               "CREATE TABLE product_aliases (product_id, alias);"
               "CREATE TABLE parameters (id, product_id, section, parameter_name, "
               "parameter_description, parameter_notes, orientation, usage_raw, usage_status, "
               "source_path, source_line);"
               "CREATE TABLE enums (id, parse_status);"
               "CREATE TABLE enum_values (enum_id, value_min, value_max, kind, label);"
               "CREATE TABLE bindings (id, parameter_id, type, msb, lsb, resolution, min_value, "
               "max_value, default_value, channel, update_on, always_emit_select, "
               "always_emit_both_values, always_emit_end, enum_id);"
               "CREATE TABLE search_index (binding_id, text);")
           + tail;
}

// Used with both the bare and the real schema, so the values have to fit the column order of each.
// Manufacturer and product both get id 1, which the scripts added after it rely on.
const char ONE_PRODUCT[] = "INSERT INTO manufacturers VALUES (1, 'Maker');"
                           "INSERT INTO products VALUES (1, 1, 'Synth');";

} // namespace

TEST(ParameterCatalogLoad, ApplicationCopyLoadsWithProductsNamesAndEnumerations)
{
    CatalogFiles files;
    ParameterCatalog catalog(files.applicationCopy());
    ASSERT_EQ(catalog.loadError(), QString());
    ProductIdentity identity;
    // An assertion rather than an expectation, because the next lines read the identity that only
    // a successful call fills in.
    ASSERT_TRUE(catalog.product(1, identity));
    EXPECT_EQ(identity.manufacturer, QStringLiteral("Korvin Instruments"));
    EXPECT_EQ(identity.name, QStringLiteral("Meridian 8"));
    EXPECT_FALSE(catalog.product(99, identity));
    EXPECT_EQ(catalog.parameterName(address(CatalogAddress::CC, 1, 71, 0, 0)),
              QStringLiteral("Resonance"));
    EXPECT_EQ(catalog.parameterName(address(CatalogAddress::CC_NRPN, 4, 20, 8, 0)),
              QStringLiteral("Snare Tune"));
    EXPECT_EQ(catalog.path(), files.path(QStringLiteral("ccnrpn.db")));
}

TEST(ParameterCatalogLoad, TheBuiltCopyBesideTheProgramLoads)
{
    // The macro has to expand to a string literal, since QStringLiteral accepts nothing else.
    // Unlike the other tests, this one opens a catalog made by the build and not one written by
    // the test, so it checks only that rows of both protocols are there.
    ParameterCatalog catalog(QStringLiteral(TV_APPLICATION_CATALOG));
    EXPECT_EQ(catalog.loadError(), QString());
    QString error;
    // Product 0 asks for the rows of all products. No product can have that id, because a database
    // containing product 0 is refused at loading.
    EXPECT_FALSE(catalog.bindings(QStringLiteral("CC"), 0, &error).isEmpty());
    EXPECT_FALSE(catalog.bindings(QStringLiteral("NRPN"), 0, &error).isEmpty());
}

// Every database that fails a check is refused whole, with one text.
TEST(ParameterCatalogLoad, RejectsBadDatabases)
{
    const QString schema = catalogfixture::schemaSql();
    const QString data = catalogfixture::applicationDataSql();
    QString withoutSourceLine = schema;
    // Takes one column out of the view by editing the SQL text. A pattern that no longer matches
    // would leave the schema intact and the case below would test a good database, hence the
    // assertion that the text changed.
    withoutSourceLine.replace(
        QRegularExpression(QStringLiteral(",\\s*p\\.source_line\\s+AS source_line")), QString());
    ASSERT_NE(withoutSourceLine, schema);

    struct Case
    {
        const char* name;
        // Run in order on one database: the schema comes first, then the rows, then the statement
        // that spoils them. A later script depends on what the earlier ones created.
        QStringList scripts;
    };
    // Each entry breaks one rule. Version '1.0' is refused although it equals 1 as a number. The
    // foreign key case turns enforcement off so that SQLite accepts a binding to the absent
    // parameter 9999, which leaves the loader to notice it. 'Korvin/' has a manufacturer part and
    // nothing after the slash. Cases that need rows the real constraints forbid start from
    // bareSchema().
    const QVector<Case> cases = {
        {"no schema_version row",
         {schema, data, "DELETE FROM metadata WHERE key='schema_version'"}},
        {"schema_version 1.0",
         {schema, data, "UPDATE metadata SET value='1.0' WHERE key='schema_version'"}},
        {"schema_version 2",
         {schema, data, "UPDATE metadata SET value='2' WHERE key='schema_version'"}},
        {"no metadata table", {schema, data, "DROP TABLE metadata"}},
        {"user_version 0", {schema, data, "PRAGMA user_version=0"}},
        {"user_version 2", {schema, data, "PRAGMA user_version=2"}},
        {"view without source_line", {withoutSourceLine, data}},
        {"no search_index", {schema, data, "DROP TABLE search_index"}},
        {"foreign key violation",
         {schema, data,
          "PRAGMA foreign_keys=OFF; INSERT INTO bindings (id, parameter_id, type, resolution) "
          "VALUES (900, 9999, 'CC', '7_msb')"}},
        {"product 0", {schema, data, "INSERT INTO products VALUES (0, 1, 'Zero')"}},
        {"product with empty name", {schema, data, "INSERT INTO products VALUES (40, 1, '')"}},
        {"duplicate product",
         {bareSchema(), ONE_PRODUCT, "INSERT INTO products VALUES (1, 1, 'Again')"}},
        {"alias with empty name",
         {schema, data, "INSERT INTO product_aliases VALUES (1, 'Korvin/')"}},
        {"alias of unknown product",
         {bareSchema(), ONE_PRODUCT, "INSERT INTO product_aliases VALUES (7, 'X')"}},
        {"no products", {schema}},
    };
    CatalogFiles files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is also the file name, so names must differ from each other and must not
        // contain a path separator.
        const QString path = files.fromScripts(QString::fromLatin1(c.name) + ".db", c.scripts);
        // The editor's open keeps the browser's rows; what it loaded before
        // the file failed is dropped.
        for (const bool keepPickerRows : {false, true}) {
            SCOPED_TRACE(keepPickerRows ? "with the browser's rows" : "plain");
            ParameterCatalog catalog(path, keepPickerRows);
            // The text is the same for every case, so a caller cannot tell from it which check
            // failed.
            EXPECT_EQ(catalog.loadError(), QString::fromLatin1(INVALID_DATA));
            ProductIdentity identity;
            // Most of these files do hold a product 1 with readable rows. Finding nothing shows
            // that rows read before the failing check were thrown away and not left half loaded.
            EXPECT_FALSE(catalog.product(1, identity));
            quint16 id = 0;
            EXPECT_FALSE(catalog.resolve({QStringLiteral("Maker"), QStringLiteral("Synth")}, id));
            EXPECT_TRUE(catalog.parameterName(address(CatalogAddress::CC, 1, 71, 0, 0)).isEmpty());
            // The rows kept for the browser go the same way as the names: after a failed load
            // there is nothing to hand over, even when the constructor was told to keep them.
            EXPECT_FALSE(catalog.takePickerRowsCatalog());
            // The standard names stay.
            EXPECT_EQ(catalog.parameterName(address(CatalogAddress::CC_RPN, 0, 0, 0, 2)),
                      QStringLiteral("Pitch bend sensitivity"));
        }
    }
}

TEST(ParameterCatalogLoad, RejectsFilesThatAreNotWholeDatabases)
{
    CatalogFiles files;
    const QString garbage = files.path(QStringLiteral("garbage.db"));
    {
        // The inner scope closes the file before the catalog opens it, so all 8192 bytes are on
        // disk by then. They do not begin with the SQLite signature, so this is no database at
        // all.
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
    }
    EXPECT_EQ(ParameterCatalog(garbage).loadError(), QString::fromLatin1(INVALID_DATA));

    const QString whole = files.applicationCopy();
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    // The three cuts fail at different depths. 100 bytes are just the SQLite file header, half the
    // file loses many pages, and a file short by only 4096 bytes still begins like a good one, so
    // looking at the start alone would not reveal it.
    for (const int length : {100, int(bytes.size() / 2), int(bytes.size() - 4096)}) {
        SCOPED_TRACE(length);
        const QString truncated = files.path(QStringLiteral("truncated-%1.db").arg(length));
        QFile f(truncated);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.left(length));
        // Closing flushes the buffered bytes. Without it the catalog on the next line could see a
        // shorter file than the one meant here.
        f.close();
        EXPECT_EQ(ParameterCatalog(truncated).loadError(), QString::fromLatin1(INVALID_DATA));
    }
    // A file that is not there has its own text. Callers can tell a missing catalog (UNAVAILABLE)
    // from one that exists but cannot be used (INVALID_DATA).
    EXPECT_EQ(ParameterCatalog(files.path(QStringLiteral("missing.db"))).loadError(),
              QString::fromLatin1(UNAVAILABLE));
}

TEST(ParameterCatalogLoad, OpensPathsWithAnyCharacters)
{
    CatalogFiles files;
    // These characters have a meaning in SQLite's URI file names: a question mark starts the
    // options, a hash sign starts a fragment, and %20 is read as a space, so an unescaped
    // percent%20.db would look for "percent .db". The last name needs correct handling of
    // non-ASCII text.
    for (const QString& name :
         {QStringLiteral("with space.db"), QStringLiteral("hash#query?.db"),
          QStringLiteral("percent%20.db"), QString::fromUtf8("caf\u00e9.db")}) {
        SCOPED_TRACE(name.toStdString());
        ParameterCatalog catalog(files.applicationCopy(name));
        EXPECT_EQ(catalog.loadError(), QString());
        EXPECT_EQ(catalog.path(), files.path(name));
    }
    // Relative to the working folder.
    const QString previous = QDir::currentPath();
    // The working folder belongs to the whole process. The relative name below is the file that
    // the first round of the loop created, so it exists only in this folder.
    ASSERT_TRUE(QDir::setCurrent(files.dir.path()));
    ParameterCatalog relative(QStringLiteral("with space.db"));
    // Restored directly after the construction and before any check, so a failing expectation
    // cannot leave later tests in the wrong folder.
    QDir::setCurrent(previous);
    EXPECT_EQ(relative.loadError(), QString());
}

TEST(ParameterCatalogLoad, EmptyPathStillNamesTheSixteenStandardRpns)
{
    // Braces are needed here: with round brackets the line would declare a function instead of an
    // object.
    ParameterCatalog catalog{QString()};
    EXPECT_EQ(catalog.loadError(), QString::fromLatin1(UNAVAILABLE));
    EXPECT_EQ(catalog.path(), QString());
    // Asks for 32 addresses and expects 16 names: 0:0 to 0:6 give seven and 61:0 to 61:8 give
    // nine. The exact count also proves that the other sixteen numbers stay unnamed.
    int named = 0;
    for (int msb : {0, 61})
        for (int lsb = 0; lsb < 16; ++lsb)
            named +=
                !catalog.parameterName(address(CatalogAddress::CC_RPN, 0, msb, lsb, 2)).isEmpty();
    EXPECT_EQ(named, 16);
    EXPECT_EQ(catalog.parameterName(address(CatalogAddress::CC_RPN, 0, 61, 8, 2)),
              QStringLiteral("Roll angle"));
}

TEST(ParameterCatalogLoad, SkipsProductIdsAboveTheRange)
{
    CatalogFiles files;
    // A product id has eleven bits in a key, so 2047 is the largest. 3000 is 2048 + 952, and its
    // top bit would land in bit 29, where the resolution of a value list key is kept. Unlike
    // product 0, such an id does not fail the load: the product and its binding are left out and
    // the rest is used.
    ParameterCatalog catalog(files.applicationCopy(
        QStringLiteral("c.db"),
        {"INSERT INTO products VALUES (3000, 1, 'Too Far');"
         "INSERT INTO product_aliases VALUES (3000, 'Far');"
         "INSERT INTO parameters (id, product_id, parameter_name) VALUES (500, 3000, 'Far Away');"
         "INSERT INTO bindings (id, parameter_id, type, msb, resolution) VALUES (500, 500, 'CC', 9, '7_msb');"}));
    ASSERT_EQ(catalog.loadError(), QString());
    ProductIdentity identity;
    EXPECT_FALSE(catalog.product(3000, identity));
    QString error;
    // Product 0 returns the rows of all products, so a binding of product 3000 that had slipped
    // through would appear here.
    for (const QJsonValue& v : catalog.bindings(QStringLiteral("CC"), 0, &error))
        EXPECT_LE(v.toObject().value("product_id").toInt(), 2047);
}

TEST(ParameterCatalogLoad, SharedKeysHaveNoNameAndNoValueNames)
{
    CatalogFiles files;
    // Two 7-bit MSB bindings on CC 7 of one product share a key; a 7-bit LSB
    // binding on lsb 7 is another key.
    const QString path = files.applicationCopy(
        QStringLiteral("c.db"),
        {"INSERT INTO parameters (id, product_id, parameter_name) VALUES "
         "(501, 5, 'Volume A'), (502, 5, 'Volume B'), (503, 5, 'Low Seven');"
         "INSERT INTO bindings (id, parameter_id, type, msb, lsb, resolution, enum_id) VALUES "
         "(501, 501, 'CC', 7, 0, '7_msb', 3), (502, 502, 'CC', 7, 5, '7_msb', 3),"
         "(503, 503, 'CC', 0, 7, '7_lsb', 3);"});
    // Both ways of opening must build the same names, whether or not the rows are also kept for
    // the browser.
    for (const bool editor : {false, true}) {
        SCOPED_TRACE(editor ? "the editor's open" : "a plain open");
        ParameterCatalog catalog(path, editor);
        ASSERT_EQ(catalog.loadError(), QString());
        const CatalogAddress shared = address(CatalogAddress::CC, 5, 7, 0, 0);
        // For a 7-bit MSB the LSB is dropped from the key, so the rows with LSB 0 and LSB 5 both
        // become CC 7 of product 5. With two names for one key neither is given, since picking one
        // could mislabel the control.
        EXPECT_TRUE(catalog.parameterName(shared).isNull());
        // Both bindings point to enumeration 3, yet there is no definition. Sharing is decided by
        // the key alone and not by comparing the values.
        EXPECT_TRUE(catalog.enumDefinition(shared).isNull());
        const CatalogAddress low = address(CatalogAddress::CC, 5, 0, 7, 1);
        EXPECT_EQ(catalog.parameterName(low), QStringLiteral("Low Seven"));
        EXPECT_FALSE(catalog.enumDefinition(low).isNull());
    }
}

// The table behind the names and value lists: a key added more than once
// holds a null value, missing keys are taken from another table without
// replacing any, shared ones included.
TEST(CatalogKeyTable, SharedKeysAreNullAndMissingKeysAreAdded)
{
    // Keys are added in no particular order and finish() ends the filling. Only then is the table
    // merged with another or searched. Key 5 gets the same text three times and still counts as
    // shared, and key 1 holds an empty text, which must stay distinct from the null that marks
    // sharing.
    CatalogKeyTable<QString> table;
    for (const auto& [key, name] : std::vector<std::pair<quint32, const char*>>{{9, "nine"},
                                                                                {3, "three"},
                                                                                {7, "seven a"},
                                                                                {7, "seven b"},
                                                                                {1, ""},
                                                                                {5, "five"},
                                                                                {5, "five"},
                                                                                {5, "five"}})
        table.add(key, QString::fromLatin1(name));
    table.finish();
    CatalogKeyTable<QString> other;
    // Keys 3 and 7 are already in the first table, 7 as a shared one. The new keys cover the
    // places where a merge can go wrong: 0 lies below its smallest key, 4 between two of its keys
    // and 10 above its largest.
    for (const auto& [key, name] : std::vector<std::pair<quint32, const char*>>{
             {3, "other three"}, {7, "other seven"}, {4, "four"}, {10, "ten"}, {0, "zero"}})
        other.add(key, QString::fromLatin1(name));
    other.finish();
    table.addMissing(other);

    struct Case
    {
        quint32 key;
        bool found;
        const char* name; // null: a null value
    };
    // Key 3 keeps "three" and key 7 keeps its null, although the other table had a text for both.
    // Were 7 filled from there, a name that is ambiguous in one source would return through the
    // other.
    const Case cases[] = {{9, true, "nine"},   {3, true, "three"}, {7, true, nullptr},
                          {1, true, ""},       {5, true, nullptr}, {4, true, "four"},
                          {10, true, "ten"},   {0, true, "zero"},  {2, false, nullptr},
                          {11, false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key);
        const QString* name = table.find(c.key);
        // Two kinds of "no name" are told apart here: a null pointer means the key is absent,
        // while a pointer to a null string means it is present but shared.
        ASSERT_EQ(name != nullptr, c.found);
        if (!name)
            continue;
        if (c.name) {
            EXPECT_EQ(*name, QString::fromLatin1(c.name));
            // Needed besides the comparison, because Qt treats a null and an empty string as
            // equal. Without this line key 1 could have turned into a shared key unnoticed.
            EXPECT_FALSE(name->isNull());
        } else {
            EXPECT_TRUE(name->isNull());
        }
    }
    // A table that was never filled or finished can be searched as well.
    EXPECT_EQ(CatalogKeyTable<QString>().find(0), nullptr);
}

// Numbers above 127 must not reach other fields of a key: NRPN 129:2 would
// otherwise land on NRPN 1:2 of the same product and make it shared.
TEST(ParameterCatalogLoad, NumbersAboveSevenBitsAreSkipped)
{
    CatalogFiles files;
    // 129 is 128 + 1 and 234 is 128 + 106, so cut to seven bits the new rows would become NRPN 1:2
    // and CC 74 with LSB 106. Product 1 already has a 14-bit binding called Cutoff at both places.
    // Had either row entered the table, its key would be shared and the name below would be null.
    ParameterCatalog catalog(files.applicationCopy(
        QStringLiteral("c.db"),
        {"INSERT INTO parameters (id, product_id, parameter_name) VALUES (510, 1, 'Bleed'), (511, 1, 'Wide');"
         "INSERT INTO bindings (id, parameter_id, type, msb, lsb, resolution, enum_id) VALUES "
         "(510, 510, 'NRPN', 129, 2, '14', 3), (511, 511, 'CC', 74, 234, '14', 3);"}));
    ASSERT_EQ(catalog.loadError(), QString());
    EXPECT_EQ(catalog.parameterName(address(CatalogAddress::CC_NRPN, 1, 1, 2, 2)),
              QStringLiteral("Cutoff"));
    EXPECT_EQ(catalog.parameterName(address(CatalogAddress::CC, 1, 74, 106, 2)),
              QStringLiteral("Cutoff"));
}

TEST(ParameterCatalogLoad, EnumerationRules)
{
    CatalogFiles files;
    // Enumeration 20 is sound: a point at 0 and a range from 1 to 127. The ranges of 21 overlap
    // from 5 to 10, and 22 has a point that spans 0 to 3 although a point is a single value. The
    // new bindings give no LSB, and NRPN 23 is found below under LSB 0, so a missing number counts
    // as 0 in the key.
    ParameterCatalog catalog(files.applicationCopy(
        QStringLiteral("c.db"),
        {"INSERT INTO enums VALUES (20, 'valid'), (21, 'valid'), (22, 'valid');"
         "INSERT INTO enum_values VALUES (20, 0, 0, 'point', 'Off'), (20, 1, 127, 'continuous', 'Amount'),"
         "(21, 0, 10, 'discrete', 'Low'), (21, 5, 20, 'discrete', 'High'),"
         "(22, 0, 3, 'point', 'Wrong point');"
         "INSERT INTO parameters (id, product_id, parameter_name) VALUES (520, 5, 'Good'), "
         "(521, 5, 'Overlap'), (522, 5, 'Bad Point'), (523, 5, 'Other Good');"
         "INSERT INTO bindings (id, parameter_id, type, msb, resolution, enum_id) VALUES "
         "(520, 520, 'CC', 20, '7_msb', 20), (521, 521, 'CC', 21, '7_msb', 21),"
         "(522, 522, 'CC', 22, '7_msb', 22), (523, 523, 'NRPN', 23, '7_msb', 20);"}));
    // A faulty enumeration costs only its own value names. The load still succeeds, unlike with a
    // faulty product or alias.
    ASSERT_EQ(catalog.loadError(), QString());
    const EnumDefinitionPtr good = catalog.enumDefinition(address(CatalogAddress::CC, 5, 20, 0, 0));
    ASSERT_FALSE(good.isNull());
    // Asserted before the segments are indexed, since reading past the end of the list would stop
    // the whole test program.
    ASSERT_EQ(good->segments.size(), 2);
    EXPECT_EQ(good->segments[0].kind, EnumSegment::Point);
    EXPECT_EQ(good->segments[1].min, 1);
    EXPECT_EQ(good->segments[1].max, 127);
    EXPECT_EQ(good->segments[1].kind, EnumSegment::Continuous);
    EXPECT_EQ(good->segments[1].label, QStringLiteral("Amount"));
    // Shared by two bindings: the same definition.
    EXPECT_EQ(catalog.enumDefinition(address(CatalogAddress::CC_NRPN, 5, 23, 0, 0)), good);
    EXPECT_TRUE(catalog.enumDefinition(address(CatalogAddress::CC, 5, 21, 0, 0)).isNull());
    EXPECT_TRUE(catalog.enumDefinition(address(CatalogAddress::CC, 5, 22, 0, 0)).isNull());
    // An enumeration marked invalid by the importer gives no names either.
    EXPECT_TRUE(catalog.enumDefinition(address(CatalogAddress::CC_NRPN, 4, 21, 1, 0)).isNull());
    // The resolution is part of the key: the same CC as 7-bit LSB has none.
    EXPECT_TRUE(catalog.enumDefinition(address(CatalogAddress::CC, 5, 0, 20, 1)).isNull());
    // No fallback to the standard list.
    EXPECT_TRUE(catalog.enumDefinition(address(CatalogAddress::CC_RPN, 5, 0, 0, 2)).isNull());
    const EnumDefinitionPtr type = catalog.enumDefinition(address(CatalogAddress::CC, 1, 75, 0, 0));
    ASSERT_FALSE(type.isNull());
    EXPECT_EQ(type->segments.size(), 4);
}

TEST(ParameterCatalogLoad, MissingEnumerationTableStillLoads)
{
    CatalogFiles files;
    ParameterCatalog catalog(
        files.applicationCopy(QStringLiteral("c.db"), {"DROP TABLE enum_values"}));
    // Value lists are optional, so losing their table leaves the names working. The search_index
    // table is not: dropping that one makes the load fail in RejectsBadDatabases.
    ASSERT_EQ(catalog.loadError(), QString());
    EXPECT_EQ(catalog.parameterName(address(CatalogAddress::CC, 1, 75, 0, 0)),
              QStringLiteral("Filter Type"));
    EXPECT_TRUE(catalog.enumDefinition(address(CatalogAddress::CC, 1, 75, 0, 0)).isNull());
}

TEST(ParameterCatalogLoad, ProductsWithoutAliasesOrBindingsLoad)
{
    CatalogFiles files;
    // The smallest database that loads has one manufacturer and one product. The schema without
    // any product is refused, as a case of RejectsBadDatabases shows.
    ParameterCatalog catalog(files.fromScripts(
        QStringLiteral("c.db"), {catalogfixture::schemaSql(), QString::fromLatin1(ONE_PRODUCT)}));
    ASSERT_EQ(catalog.loadError(), QString());
    quint16 id = 0;
    EXPECT_TRUE(catalog.resolve({QStringLiteral("Maker"), QStringLiteral("Synth")}, id));
    EXPECT_EQ(id, 1);
    EXPECT_TRUE(catalog.parameterName(address(CatalogAddress::CC, 1, 74, 0, 0)).isNull());
}

// ---- lookups ---------------------------------------------------------------

class ApplicationCatalog : public ::testing::Test
{
protected:
    // Must be declared before the catalog. Members are built in this order, so the folder exists
    // when the copy is written, and they are destroyed in reverse, so the catalog is gone before
    // the files.
    CatalogFiles files;
    ParameterCatalog catalog{files.applicationCopy()};
};

TEST_F(ApplicationCatalog, CcKeysKeepOnlyTheNumberOfTheirResolution)
{
    // 7-bit MSB: the LSB field of the pipe does not matter.
    for (int lsb : {0, 5, 127})
        EXPECT_EQ(catalog.parameterName(address(CatalogAddress::CC, 1, 74, lsb, 0)),
                  QStringLiteral("Cutoff"));
    // 7-bit LSB: the MSB field does not matter.
    for (int msb : {0, 9, 127})
        EXPECT_EQ(catalog.parameterName(address(CatalogAddress::CC, 1, msb, 94, 1)),
                  QStringLiteral("Unison"));
    // 14 bits: both numbers count.
    EXPECT_EQ(catalog.parameterName(address(CatalogAddress::CC, 1, 74, 106, 2)),
              QStringLiteral("Cutoff"));
    // LSB 107 is one beside the stored 106. With 14 bits there is no falling back to the 7-bit
    // entry of the same MSB, which would have answered Cutoff.
    EXPECT_TRUE(catalog.parameterName(address(CatalogAddress::CC, 1, 74, 107, 2)).isNull());
    // The resolution is part of the key.
    EXPECT_TRUE(catalog.parameterName(address(CatalogAddress::CC, 1, 74, 0, 1)).isNull());
    // Other pipe types have no entry.
    EXPECT_TRUE(catalog.parameterName(address(34, 1, 74, 0, 0)).isNull());
    EXPECT_TRUE(catalog.enumDefinition(address(38, 1, 75, 0, 0)).isNull());
}

TEST_F(ApplicationCatalog, RpnFallsBackToTheStandardListOnly)
{
    EXPECT_EQ(catalog.parameterName(address(CatalogAddress::CC_RPN, 12, 0, 0, 2)),
              QStringLiteral("Pitch bend sensitivity"));
    // The numbers 0:0 with resolution 2 are asked for under all three types. Only RPN numbers are
    // standardised, so the same pair under NRPN or CC has to stay unnamed instead of borrowing the
    // RPN name.
    EXPECT_TRUE(catalog.parameterName(address(CatalogAddress::CC_NRPN, 12, 0, 0, 2)).isNull());
    EXPECT_TRUE(catalog.parameterName(address(CatalogAddress::CC, 12, 0, 0, 2)).isNull());
    EXPECT_TRUE(catalog.enumDefinition(address(CatalogAddress::CC_RPN, 12, 0, 0, 2)).isNull());
}

TEST_F(ApplicationCatalog, ResolveFoldsCaseAndNormalizesAccents)
{
    quint16 id = 0;
    EXPECT_TRUE(
        catalog.resolve({QStringLiteral("korvin INSTRUMENTS"), QStringLiteral("meridian 8")}, id));
    EXPECT_EQ(id, 1);
    // Aliases: "Manufacturer/Name" and a bare name under the own manufacturer.
    EXPECT_TRUE(catalog.resolve({QStringLiteral("Aldermoor"), QStringLiteral("drift")}, id));
    EXPECT_EQ(id, 3);
    EXPECT_TRUE(
        catalog.resolve({QStringLiteral("Aldermoor Audio"), QStringLiteral("DriftMono")}, id));
    EXPECT_EQ(id, 3);
    // A marker value: a failed lookup must leave the output as it was, so the caller's id is still
    // 77 afterwards.
    id = 77;
    EXPECT_FALSE(catalog.resolve({QStringLiteral("Nobody"), QStringLiteral("Nothing")}, id));
    EXPECT_EQ(id, 77);

    CatalogFiles more;
    // The two spellings look alike but differ in code points: the first has one character for the
    // accented letter, the second a plain e followed by a combining accent. They match only if
    // both sides are normalized before comparing, and the small s in "synths" needs case folding
    // on top.
    const QString composed = QString::fromUtf8("Caf\u00e9 Synths");
    const QString decomposed = QString::fromUtf8("Cafe\u0301 synths");
    // Products 20 and 21 share the name Twin, and 21 also has it as an alias. Product 22 has a
    // name and an alias of its own, so it can be reached both ways.
    ParameterCatalog accents(more.applicationCopy(
        QStringLiteral("c.db"),
        {QStringLiteral(
             "INSERT INTO manufacturers VALUES (10, '%1');"
             "INSERT INTO products VALUES (20, 10, 'Twin'), (21, 10, 'Twin'), (22, 10, 'Solo');"
             "INSERT INTO product_aliases VALUES (21, 'Twin');"
             "INSERT INTO product_aliases VALUES (22, 'Twin Prime');")
             .arg(composed)}));
    ASSERT_EQ(accents.loadError(), QString());
    EXPECT_TRUE(accents.resolve({decomposed, QStringLiteral("SOLO")}, id));
    EXPECT_EQ(id, 22);
    EXPECT_TRUE(accents.resolve({decomposed, QStringLiteral("twin prime")}, id));
    EXPECT_EQ(id, 22);
    // Two products of one name: ambiguous, even though an alias names one.
    id = 5;
    EXPECT_FALSE(accents.resolve({composed, QStringLiteral("Twin")}, id));
    EXPECT_EQ(id, 5);
}

// A name resolves when it names one product: its own names first, then the
// aliases, however many of one product fold to the same key.
TEST(ParameterCatalogLoad, NamesResolveOnlyToOneProduct)
{
    CatalogFiles files;
    // A1 and a1 fold to one key but name the same product, so a1 gives 30. Shared belongs to both
    // products and gives none. Maker X/Alpha is an alias of 31, yet it is the own name of 30 and
    // own names win. The two spellings of Other/Gamma fold together and point to 31 and 30, so
    // they give none. Under Maker X there is no Gamma, because that alias names another
    // manufacturer.
    ParameterCatalog catalog(files.applicationCopy(
        QStringLiteral("names.db"),
        {"INSERT INTO manufacturers VALUES (10, 'Maker X');"
         "INSERT INTO products VALUES (30, 10, 'Alpha'), (31, 10, 'Beta');"
         "INSERT INTO product_aliases VALUES (30, 'A1'), (30, 'a1'), (30, 'Shared'),"
         "(31, 'Shared'), (31, 'Maker X/Alpha'), (31, 'Other/Gamma'), (30, 'other/GAMMA');"}));
    ASSERT_EQ(catalog.loadError(), QString());
    const struct
    {
        const char* manufacturer;
        const char* name;
        int id; // 0: none
    } cases[] = {
        {"maker x", "ALPHA", 30},  {"Maker X", "a1", 30}, {"Maker X", "Shared", 0},
        {"Maker X", "Beta", 31},   {"Other", "gamma", 0}, {"Maker X", "Gamma", 0},
        {"Maker X", "Nothing", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.manufacturer) + " / " + c.name);
        quint16 id = 99;
        EXPECT_EQ(
            catalog.resolve({QString::fromUtf8(c.manufacturer), QString::fromUtf8(c.name)}, id),
            c.id != 0);
        // On failure the 99 set above must still be there, so this checks the output for both
        // outcomes.
        EXPECT_EQ(id, c.id != 0 ? c.id : 99);
    }
}

TEST_F(ApplicationCatalog, BindingRecordsCarryDerivedKeys)
{
    // Filled beforehand so that the check below proves that a successful query resets the text. A
    // caller may reuse one string for several calls.
    QString error = QStringLiteral("stale");
    const QJsonArray cc = catalog.bindings(QStringLiteral("CC"), 1, &error);
    EXPECT_TRUE(error.isNull());
    ASSERT_FALSE(cc.isEmpty());
    // The two records are picked out by id inside the loop, so the test does not depend on the
    // order of the rows.
    QJsonObject seven, wide;
    for (const QJsonValue& v : cc) {
        const QJsonObject o = v.toObject();
        EXPECT_EQ(o.value("product_id").toInt(), 1);
        EXPECT_EQ(o.value("origin").toString(), QStringLiteral("database"));
        if (o.value("id").toInt() == 1)
            seven = o;
        if (o.value("id").toInt() == 2)
            wide = o;
    }
    EXPECT_EQ(seven.value("tolvane_resolution").toInt(), 0);
    EXPECT_EQ(seven.value("tolvane_min").toInt(), 0);
    // A 7-bit MSB value is scaled by 128 to the 14-bit range, so 127 becomes 127 * 128 = 16256 and
    // not 16383. The 14-bit record further down is left unscaled and reaches 16383.
    EXPECT_EQ(seven.value("tolvane_max").toInt(), 16256);
    EXPECT_EQ(seven.value("tolvane_default").toInt(), 127 * 128);
    EXPECT_EQ(seven.value("search_text").toString(), QStringLiteral("brightness filter frequency"));
    // The aliases of a product arrive as one string with a line break between them, the
    // manufacturer prefix included.
    EXPECT_EQ(seven.value("product_aliases").toString(),
              QStringLiteral("Korvin/Meridian Eight\nM8"));
    EXPECT_EQ(seven.value("parameter_description").toString(),
              QStringLiteral("Low-pass filter cutoff frequency."));
    EXPECT_EQ(seven.value("source_line").toInt(), 2);
    EXPECT_EQ(wide.value("tolvane_resolution").toInt(), 2);
    EXPECT_EQ(wide.value("tolvane_max").toInt(), 16383);

    const QJsonArray fx = catalog.bindings(QStringLiteral("CC"), 5, &error);
    ASSERT_FALSE(fx.isEmpty());
    // JSON null and not an empty string. A missing key would read as undefined, for which isNull()
    // is false, so this also proves that the key is there.
    EXPECT_TRUE(fx.first().toObject().value("product_aliases").isNull());
    // Drift Mono's sync has a null default.
    const QJsonArray picker = catalog.pickerBindings(QStringLiteral("NRPN"), &error);
    ASSERT_FALSE(picker.isEmpty());
    for (const QJsonValue& v : picker) {
        const QJsonObject o = v.toObject();
        EXPECT_EQ(o.value("type").toString(), QStringLiteral("NRPN"));
        // The rows for the browser leave the long description out and keep the texts it searches
        // in. Code that needs the description has to use bindings().
        EXPECT_FALSE(o.contains("parameter_description"));
        EXPECT_TRUE(o.contains("search_text"));
        EXPECT_TRUE(o.contains("product_aliases"));
    }
    // Sorted by manufacturer first.
    EXPECT_EQ(picker.first().toObject().value("manufacturer_name").toString(),
              QStringLiteral("Korvin Instruments"));
}

TEST_F(ApplicationCatalog, NullDefaultGivesNullScaledDefault)
{
    // Has its own files, because the row without a default must not get into the catalog of the
    // fixture.
    CatalogFiles more;
    ParameterCatalog c(more.applicationCopy(
        QStringLiteral("c.db"),
        {"INSERT INTO parameters (id, product_id, parameter_name) VALUES (530, 5, 'No Default');"
         "INSERT INTO bindings (id, parameter_id, type, msb, resolution, min_value, max_value, default_value) "
         "VALUES (530, 530, 'CC', 50, '7_msb', 0, 127, NULL);"}));
    QString error;
    bool found = false;
    for (const QJsonValue& v : c.bindings(QStringLiteral("CC"), 5, &error)) {
        const QJsonObject o = v.toObject();
        if (o.value("id").toInt() != 530)
            continue;
        found = true;
        // Scaling must keep null as null. Turning it into 0 would make a missing default look like
        // a real default at the bottom of the range.
        EXPECT_TRUE(o.value("tolvane_default").isNull());
        EXPECT_EQ(o.value("tolvane_max").toInt(), 16256);
    }
    // The loop checks only the row with id 530. Without this line the test would pass when the row
    // is missing from the answer.
    EXPECT_TRUE(found);
}

// Values far outside the pipe's scale must stay out of it when scaled, so
// that configure refuses them: wrapping them into 64 bits can give 0.
TEST_F(ApplicationCatalog, HugeValuesStayOutOfThePipeScale)
{
    CatalogFiles more;
    // The minimum is 2 to the power of 57. Scaled by 128 it is 2 to the power of 64, which wraps
    // to 0 in 64-bit arithmetic and would pass for a valid minimum. The two reals are far beyond
    // any integer type, one on each side of the range.
    ParameterCatalog c(more.applicationCopy(
        QStringLiteral("c.db"),
        {"INSERT INTO parameters (id, product_id, parameter_name) VALUES (531, 5, 'Huge');"
         "INSERT INTO bindings (id, parameter_id, type, msb, resolution, min_value, max_value, default_value) "
         "VALUES (531, 531, 'CC', 51, '7_msb', 144115188075855872, 1e300, -1e300);"}));
    QString error;
    bool found = false;
    for (const QJsonValue& v : c.bindings(QStringLiteral("CC"), 5, &error)) {
        const QJsonObject o = v.toObject();
        if (o.value("id").toInt() != 531)
            continue;
        found = true;
        // Read as a double because toInt() returns its default of 0 for a number that does not fit
        // an int, and that would hide the size of the value.
        EXPECT_GT(o.value("tolvane_min").toDouble(), 16383.0);
        EXPECT_GT(o.value("tolvane_max").toDouble(), 16383.0);
        EXPECT_LT(o.value("tolvane_default").toDouble(), 0.0);
    }
    EXPECT_TRUE(found);
}

TEST_F(ApplicationCatalog, RpnAnswersTheStandardListForAnyProduct)
{
    QString error;
    const QJsonArray rpn = catalog.bindings(QStringLiteral("RPN"), 5, &error);
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(rpn.size(), 16);
    for (const QJsonValue& v : rpn) {
        // The question was for product 5, but the records carry product 0: the standard list is
        // handed out as it is, without being tied to the product asked for.
        EXPECT_EQ(v.toObject().value("product_id").toInt(), 0);
        EXPECT_EQ(v.toObject().value("origin").toString(), QStringLiteral("standard_rpn"));
    }
    const QJsonObject fine = rpn.at(1).toObject();
    EXPECT_EQ(fine.value("standard_key").toString(), QStringLiteral("rpn:0:1"));
    // One raw step is 100/8192 cents, so the top value 16383 lies 8191 steps above the centre:
    // 8191 * 100 / 8192 = 99.98779296875. It is kept as text with all its digits, and the
    // precision of 2 is a separate field.
    EXPECT_EQ(fine.value("display_max_value").toString(), QStringLiteral("99.98779296875"));
    EXPECT_EQ(fine.value("display_precision").toInt(), 2);
    // The largest raw value of this entry is 15, and 15 * 128 = 1920. The limit is scaled from the
    // parameter's own maximum and not from 127.
    EXPECT_EQ(rpn.at(6).toObject().value("tolvane_max").toInt(), 1920);
    EXPECT_EQ(rpn.at(15).toObject().value("standard_key").toString(), QStringLiteral("rpn:61:8"));
}

TEST_F(ApplicationCatalog, UnknownProtocolIsAnError)
{
    // Protocol names are compared exactly, case included. Folding them would let "cc" through.
    for (const char* protocol : {"cc", "Nrpn", "", "SYSEX"}) {
        QString error;
        EXPECT_TRUE(catalog.bindings(QLatin1String(protocol), 0, &error).isEmpty());
        EXPECT_EQ(error, QStringLiteral("Unknown parameter protocol."));
    }
    // The error output is optional, so this failing call with a null pointer must not write to it.
    EXPECT_TRUE(catalog.bindings(QStringLiteral("cc"), 0, nullptr).isEmpty());
}

TEST(ParameterCatalogQueries, UnusableCatalogReportsItsLoadError)
{
    ParameterCatalog catalog{QString()};
    QString error;
    EXPECT_TRUE(catalog.bindings(QStringLiteral("CC"), 0, &error).isEmpty());
    EXPECT_EQ(error, QString::fromLatin1(UNAVAILABLE));
    // Here the call returns rows and an error together. The list needs no file, while the error
    // still reports the unusable catalog, so a caller must not take an error text to mean an empty
    // result.
    EXPECT_EQ(catalog.pickerBindings(QStringLiteral("RPN"), &error).size(), 16);
    EXPECT_EQ(error, QString::fromLatin1(UNAVAILABLE));
}

TEST(ParameterCatalogQueries, FactoryOpensItsOwnCatalogOnTheSameFile)
{
    CatalogFiles files;
    ParameterCatalog catalog(files.applicationCopy());
    const auto factory = catalog.pickerCatalogFactory();
    ASSERT_TRUE(factory);
    // The factory returns a separate catalog that opens the same path again, so it shares no
    // connection with the first one.
    const auto other = factory();
    EXPECT_EQ(other->loadError(), QString());
    // The factory hands out the interface, so the cast back to the concrete class is needed to
    // reach the path.
    EXPECT_EQ(static_cast<const ParameterCatalog&>(*other).path(), catalog.path());
    // The source catalog is a temporary that is gone after this line. The catalog it made is used
    // on the next one, so it must not depend on its maker.
    const auto empty = ParameterCatalog(QString()).pickerCatalogFactory()();
    EXPECT_EQ(empty->loadError(), QString::fromLatin1(UNAVAILABLE));
}

TEST(CatalogKeys, LayoutOfTheBits)
{
    using namespace catalogkey;
    // From the low end a key holds the LSB in bits 0 to 6, the MSB in 7 to 13, the resolution of a
    // CC in 14 and 15, the type in 16 and 17 and the product from 18 on. Here 0x20000 is the type
    // RPN and 6 the LSB. The 14 bits leave no trace, because only CC keys include the resolution.
    EXPECT_EQ(nameKey(0, RPN, 0, 6, BITS_14), 0x20006u);
    // The 106 is gone from the expected value: a 7-bit MSB key drops the LSB, and the LSB_7 key on
    // the next line drops the 74. This is what makes the unused number of an address irrelevant.
    EXPECT_EQ(nameKey(3, CC, 74, 106, MSB_7), 3u << 18 | 74u << 7);
    EXPECT_EQ(nameKey(3, CC, 74, 106, LSB_7), 3u << 18 | 0x4000u | 106u);
    EXPECT_EQ(nameKey(3, CC, 74, 106, BITS_14), 3u << 18 | 0x8000u | 74u << 7 | 106u);
    // The largest product id ends at bit 28, so nothing reaches the two bits above it. Both
    // numbers stay in the key although the resolution is MSB_7, since an NRPN needs its full
    // number pair.
    EXPECT_EQ(nameKey(2047, NRPN, 1, 2, MSB_7), 2047u << 18 | 0x10000u | 1u << 7 | 2u);
    // Value lists do depend on the resolution, so it is added in bits 29 and 30, here as 2u << 29.
    // The 130 is MSB 1 and LSB 2 packed together: 1 * 128 + 2.
    EXPECT_EQ(enumKey(nameKey(1, NRPN, 1, 2, BITS_14), BITS_14),
              1u << 18 | 0x10000u | 130u | 2u << 29);
}

TEST(StandardRpnList, SixteenRecordsWithTheirContents)
{
    // One expected record. The raw maximum and the scaled one are written out separately, so the
    // scaling is checked against fixed numbers (127 and 16256, 15 and 1920) and not recomputed by
    // the test.
    struct Row
    {
        int msb, lsb;
        const char *name, *section, *resolution;
        int max;
        const char *orientation, *resolutionSource, *format;
        int tolvaneResolution, tolvaneMax;
        // Selects the extra display fields: 0 for none, '1' for the range in cents and '2' for the
        // range in semitones.
        char display; // 0, '1' or '2'
        const char* notes;
    };
    // The notes are compared letter by letter. Adjacent literals are joined without a separator,
    // so the space at the end of a piece is part of the expected text.
    const char* const n1 =
        "Coarse data is semitones and fine data is cents; this is not a linear 14-bit "
        "physical scale. Device limits and supported cents values vary.";
    const char* const n2 =
        "Neutral value is 8192; one raw step is 100/8192 cents. The highest raw value is "
        "one step below +100 cents.";
    const char* const n3 =
        "Standard parameter identity; receiver support and implementation limits must be checked.";
    const char* const n4 =
        "GM2 defines this control; other receivers may use manufacturer-specific behavior. "
        "Full 14-bit encoding is an unverified fallback.";
    const char* const n5 =
        "Data Entry MSB selects 0..15 member channels. Send on the lower-zone manager "
        "channel 1 or upper-zone manager channel 16. Zero disables the zone.";
    const char* const n6 =
        "Registered 3D sound controller (RP-049). Encoding and physical units require "
        "receiver/specification verification; full 14-bit control is a fallback.";
    const char* const std_ = "Standard RPN";
    const char* const snd = "3D sound RPN";
    // The order matters, because row i is compared with record i of the list: first the seven
    // entries with MSB 0, then the nine with MSB 61, each group by rising LSB.
    const Row rows[] = {
        {0, 0, "Pitch bend sensitivity", std_, "14", 16383, "0-based", "standard",
         "semitones_cents", 2, 16383, 0, n1},
        {0, 1, "Channel fine tuning", std_, "14", 16383, "centered", "standard", "raw", 2, 16383,
         '1', n2},
        {0, 2, "Channel coarse tuning", std_, "7_msb", 127, "centered", "standard", "raw", 0, 16256,
         '2', n3},
        {0, 3, "Tuning program change", std_, "7_msb", 127, "0-based", "inferred", "raw", 0, 16256,
         0, n3},
        {0, 4, "Tuning bank select", std_, "7_msb", 127, "0-based", "inferred", "raw", 0, 16256, 0,
         n3},
        {0, 5, "Modulation depth range", std_, "14", 16383, "0-based", "inferred", "raw", 2, 16383,
         0, n4},
        {0, 6, "MPE configuration", std_, "7_msb", 15, "0-based", "standard", "raw", 0, 1920, 0,
         n5},
        {61, 0, "Azimuth angle", snd, "14", 16383, "0-based", "inferred", "raw", 2, 16383, 0, n6},
        {61, 1, "Elevation angle", snd, "14", 16383, "0-based", "inferred", "raw", 2, 16383, 0, n6},
        {61, 2, "Gain", snd, "14", 16383, "0-based", "inferred", "raw", 2, 16383, 0, n6},
        {61, 3, "Distance ratio", snd, "14", 16383, "0-based", "inferred", "raw", 2, 16383, 0, n6},
        {61, 4, "Maximum distance", snd, "14", 16383, "0-based", "inferred", "raw", 2, 16383, 0,
         n6},
        {61, 5, "Gain at maximum distance", snd, "14", 16383, "0-based", "inferred", "raw", 2,
         16383, 0, n6},
        {61, 6, "Reference distance ratio", snd, "14", 16383, "0-based", "inferred", "raw", 2,
         16383, 0, n6},
        {61, 7, "Pan spread angle", snd, "14", 16383, "0-based", "inferred", "raw", 2, 16383, 0,
         n6},
        {61, 8, "Roll angle", snd, "14", 16383, "0-based", "inferred", "raw", 2, 16383, 0, n6},
    };
    const QStringList commonKeys = {"type",
                                    "msb",
                                    "lsb",
                                    "parameter_name",
                                    "section",
                                    "resolution",
                                    "resolution_source",
                                    "min_value",
                                    "max_value",
                                    "default_value",
                                    "orientation",
                                    "value_format",
                                    "notes",
                                    "product_id",
                                    "manufacturer_name",
                                    "product_name",
                                    "origin",
                                    "standard_key",
                                    "id",
                                    "verified",
                                    "update_on",
                                    "channel",
                                    "always_emit_select",
                                    "always_emit_both_values",
                                    "always_emit_end",
                                    "tolvane_resolution",
                                    "tolvane_min",
                                    "tolvane_max",
                                    "source_url"};
    // These fields exist only in the two records with a display scale. The others must leave them
    // out entirely instead of holding null.
    const QStringList displayKeys = {"display_min_value", "display_max_value", "display_precision",
                                     "display_unit", "display_curve"};

    QJsonArray list;
    ASSERT_TRUE(ParameterCatalog::standardRpnBindings(list));
    ASSERT_EQ(list.size(), 16);
    QString source;
    for (int i = 0; i < 16; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const QJsonObject r = list.at(i).toObject();
        QStringList keys = commonKeys;
        if (row.display)
            keys += displayKeys;
        // QJsonObject::keys() returns its keys sorted, so the expected list has to be sorted too.
        // Comparing whole lists catches an extra key as well as a missing one.
        keys.sort();
        EXPECT_EQ(r.keys(), keys);
        EXPECT_EQ(r.value("type"), QJsonValue("RPN"));
        // Wrapping the expected value in a QJsonValue compares the JSON type too, so a number
        // stored as the string "0" would not pass.
        EXPECT_EQ(r.value("msb"), QJsonValue(row.msb));
        EXPECT_EQ(r.value("lsb"), QJsonValue(row.lsb));
        EXPECT_EQ(r.value("parameter_name"), QJsonValue(row.name));
        EXPECT_EQ(r.value("section"), QJsonValue(row.section));
        EXPECT_EQ(r.value("resolution"), QJsonValue(row.resolution));
        EXPECT_EQ(r.value("resolution_source"), QJsonValue(row.resolutionSource));
        EXPECT_EQ(r.value("min_value"), QJsonValue(0));
        EXPECT_EQ(r.value("max_value"), QJsonValue(row.max));
        EXPECT_EQ(r.value("orientation"), QJsonValue(row.orientation));
        EXPECT_EQ(r.value("value_format"), QJsonValue(row.format));
        EXPECT_EQ(r.value("notes"), QJsonValue(row.notes));
        EXPECT_EQ(r.value("tolvane_resolution"), QJsonValue(row.tolvaneResolution));
        EXPECT_EQ(r.value("tolvane_min"), QJsonValue(0));
        EXPECT_EQ(r.value("tolvane_max"), QJsonValue(row.tolvaneMax));
        EXPECT_EQ(r.value("product_id"), QJsonValue(0));
        EXPECT_EQ(r.value("manufacturer_name"), QJsonValue("MIDI Association"));
        EXPECT_EQ(r.value("product_name"), QJsonValue("Standard RPN"));
        EXPECT_EQ(r.value("origin"), QJsonValue("standard_rpn"));
        EXPECT_EQ(r.value("standard_key"),
                  QJsonValue(QStringLiteral("rpn:%1:%2").arg(row.msb).arg(row.lsb)));
        // A missing key reads as undefined and not as null, so these three have to be present with
        // an explicit null.
        for (const char* nullKey : {"id", "default_value", "channel"})
            EXPECT_TRUE(r.value(QLatin1String(nullKey)).isNull()) << nullKey;
        // The flags are the number 0 and not false, which QJsonValue treats as different.
        for (const char* zeroKey :
             {"verified", "always_emit_select", "always_emit_both_values", "always_emit_end"})
            EXPECT_EQ(r.value(QLatin1String(zeroKey)), QJsonValue(0)) << zeroKey;
        EXPECT_EQ(r.value("update_on"), QJsonValue("any"));
        // The first record supplies the address and the others must repeat it. That alone would
        // also hold if it were empty everywhere, which is why its beginning is checked after the
        // loop.
        if (i == 0)
            source = r.value("source_url").toString();
        EXPECT_EQ(r.value("source_url").toString(), source);
        if (row.display == '1') {
            // The scale is centred on raw value 8192: raw 0 gives (0 - 8192) * 100 / 8192 = -100.
            // The limits are strings while the precision is a number.
            EXPECT_EQ(r.value("display_min_value"), QJsonValue("-100"));
            EXPECT_EQ(r.value("display_max_value"), QJsonValue("99.98779296875"));
            EXPECT_EQ(r.value("display_precision"), QJsonValue(2));
            EXPECT_EQ(r.value("display_unit"), QJsonValue("cents"));
        } else if (row.display == '2') {
            // Raw values from 0 to 127 are shown less 64, so they run from -64 to 63.
            EXPECT_EQ(r.value("display_min_value"), QJsonValue("-64"));
            EXPECT_EQ(r.value("display_max_value"), QJsonValue("63"));
            EXPECT_EQ(r.value("display_precision"), QJsonValue(0));
            EXPECT_EQ(r.value("display_unit"), QJsonValue("st"));
        }
        if (row.display) {
            EXPECT_EQ(r.value("display_curve"), QJsonValue("linear"));
        }
    }
    EXPECT_TRUE(source.startsWith(QLatin1String("https://")));
}

// RPN rows of a database are named like any binding, but only the standard
// list answers RPN queries; other types are no protocol of their own.
TEST(ParameterCatalogQueries, RpnAndOtherTypesOfADatabase)
{
    CatalogFiles files;
    ParameterCatalog catalog(files.fromScripts(
        QStringLiteral("c.db"),
        {catalogfixture::schemaSql(), QString::fromLatin1(ONE_PRODUCT),
         "PRAGMA ignore_check_constraints=ON;"
         "INSERT INTO parameters (id, product_id, parameter_name) VALUES (1, 1, 'Own bend'), (2, 1, 'Odd'),"
         "(3, 1, 'Cut');"
         "INSERT INTO bindings (id, parameter_id, type, msb, lsb, resolution) VALUES "
         "(1, 1, 'RPN', 0, 0, '14'), (2, 2, 'SYSEX', 1, 2, '14'), (3, 3, 'CC', 74, 0, '7_msb');"}));
    ASSERT_EQ(catalog.loadError(), QString());
    // The product's own name goes before the standard one for 0:0. Product 2 has no such row and
    // gets the standard name further down.
    EXPECT_EQ(catalog.parameterName(address(CatalogAddress::CC_RPN, 1, 0, 0, 2)),
              QStringLiteral("Own bend"));
    // The SYSEX row is found under the RPN address with its numbers 1:2, so an unknown type does
    // not fail the load and its name is filed with the RPN keys.
    EXPECT_EQ(catalog.parameterName(address(CatalogAddress::CC_RPN, 1, 1, 2, 2)),
              QStringLiteral("Odd"));
    EXPECT_EQ(catalog.parameterName(address(CatalogAddress::CC_RPN, 2, 0, 0, 2)),
              QStringLiteral("Pitch bend sensitivity"));
    QString error;
    const QJsonArray rpn = catalog.bindings(QStringLiteral("RPN"), 1, &error);
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(rpn.size(), 16);
    EXPECT_EQ(rpn.at(0).toObject().value("origin").toString(), QStringLiteral("standard_rpn"));
    const QJsonArray cc = catalog.pickerBindings(QStringLiteral("CC"), &error);
    // Only the CC row comes back, so the SYSEX and RPN rows do not leak into another protocol's
    // answer.
    ASSERT_EQ(cc.size(), 1);
    EXPECT_EQ(cc.at(0).toObject().value("parameter_name").toString(), QStringLiteral("Cut"));
    // No rows is a valid answer and leaves the error empty. SYSEX below is an error even though
    // the database has a row of that type.
    EXPECT_TRUE(catalog.bindings(QStringLiteral("NRPN"), 0, &error).isEmpty());
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(catalog.bindings(QStringLiteral("SYSEX"), 0, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("Unknown parameter protocol."));
}

TEST(ParameterCatalogLoad, AliasBeginningWithASlashIsAName)
{
    CatalogFiles files;
    // An alias is split into manufacturer and name only when something stands before the slash.
    // '/Solo' therefore stays whole under the product's own manufacturer, and '/Duo/X' is not
    // split at its second slash either.
    ParameterCatalog catalog(
        files.fromScripts(QStringLiteral("c.db"),
                          {catalogfixture::schemaSql(), QString::fromLatin1(ONE_PRODUCT),
                           "INSERT INTO product_aliases VALUES (1, '/Solo'), (1, '/Duo/X');"}));
    ASSERT_EQ(catalog.loadError(), QString());
    quint16 id = 0;
    EXPECT_TRUE(catalog.resolve({QStringLiteral("Maker"), QStringLiteral("/solo")}, id));
    EXPECT_EQ(id, 1);
    EXPECT_TRUE(catalog.resolve({QStringLiteral("Maker"), QStringLiteral("/Duo/X")}, id));
    // These are the readings that a split at the first slash would produce: an empty manufacturer,
    // or the name without its slash.
    for (const ProductIdentity& other :
         {ProductIdentity{QString(), QStringLiteral("Solo")},
          ProductIdentity{QStringLiteral("Maker"), QStringLiteral("Solo")},
          ProductIdentity{QString(), QStringLiteral("Duo/X")}})
        EXPECT_FALSE(catalog.resolve(other, id))
            << other.manufacturer.toStdString() << "|" << other.name.toStdString();
}

// The connection takes no locks, so a file rewritten under an open catalog
// would give rows of another database: such a catalog refuses to query.
TEST(ParameterCatalogQueries, FileChangedSinceOpeningIsRefused)
{
    struct Case
    {
        const char* name;
        // Returns void because the ASSERT macros in the lambdas leave their function with a plain
        // return. A failure there ends only the lambda, not the test.
        std::function<void(const QString&)> change;
    };
    const Case cases[] = {
        {"grown",
         [](const QString& path) {
             // Appending changes the size of the file. The bytes are on disk when the lambda
             // returns, as the file is closed on leaving it.
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write(QByteArray(4096, '\0'));
         }},
        {"touched",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             // The size stays the same and the time moves back by a minute. A check that only
             // looked for a newer file would miss this, so the time has to be compared for being
             // equal.
             ASSERT_TRUE(f.setFileTime(f.fileTime(QFileDevice::FileModificationTime).addSecs(-60),
                                       QFileDevice::FileModificationTime));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh copy, since the change spoils the file for the next one.
        CatalogFiles files;
        const QString path = files.applicationCopy();
        ParameterCatalog catalog(path);
        ASSERT_EQ(catalog.loadError(), QString());
        // A factory catalog loads its names on first use, after the change.
        const auto own = catalog.pickerCatalogFactory()();
        QString error;
        // Shows that the query worked just before the change, so the refusal afterwards can only
        // come from the change.
        ASSERT_FALSE(catalog.bindings(QStringLiteral("CC"), 0, &error).isEmpty());
        c.change(path);

        EXPECT_TRUE(catalog.bindings(QStringLiteral("CC"), 0, &error).isEmpty());
        EXPECT_EQ(error, QStringLiteral("Cannot query parameter catalog bindings."));
        EXPECT_TRUE(catalog.pickerBindings(QStringLiteral("NRPN"), &error).isEmpty());
        EXPECT_EQ(error, QStringLiteral("Cannot query parameter catalog bindings."));
        // This catalog was created before the change but is used for the first time after it. It
        // has to refuse too, so the state of the file it compares with is that of its creation.
        EXPECT_TRUE(own->pickerBindings(QStringLiteral("CC"), &error).isEmpty());
        EXPECT_EQ(error, QStringLiteral("Cannot query parameter catalog bindings."));
        // What was read at opening stays; the standard list needs no file.
        EXPECT_EQ(catalog.parameterName(address(CatalogAddress::CC, 1, 74, 0, 0)),
                  QStringLiteral("Cutoff"));
        EXPECT_EQ(catalog.pickerBindings(QStringLiteral("RPN"), &error).size(), 16);
        const auto* ownCatalog = dynamic_cast<const ParameterCatalog*>(own.get());
        ASSERT_NE(ownCatalog, nullptr);
        // Because its names load on first use, this catalog never got any from the file and has
        // only the standard ones, while the catalog opened in full still answers Cutoff.
        EXPECT_TRUE(ownCatalog->parameterName(address(CatalogAddress::CC, 1, 74, 0, 0)).isNull());
        EXPECT_EQ(ownCatalog->parameterName(address(CatalogAddress::CC_RPN, 1, 0, 0, 2)),
                  QStringLiteral("Pitch bend sensitivity"));
    }
}

TEST_F(ApplicationCatalog, OneScanGivesTheRecordsOfBothBrowserQueries)
{
    QString error = "stale";
    // One call delivers the CC rows followed by the NRPN rows, each group in the order of its own
    // query. The loop depends on this, because it compares by position.
    const std::vector<PickerBinding> scanned = catalog.pickerControllerBindings(&error);
    EXPECT_TRUE(error.isNull());
    QJsonArray queried = catalog.pickerBindings(QStringLiteral("CC"), &error);
    for (const QJsonValue& v : catalog.pickerBindings(QStringLiteral("NRPN"), &error))
        queried.append(v);
    ASSERT_EQ(scanned.size(), size_t(queried.size()));
    // Two empty results would agree as well, so the comparison needs at least one row to mean
    // anything.
    ASSERT_GT(scanned.size(), 0u);
    for (size_t i = 0; i < scanned.size(); ++i) {
        EXPECT_EQ(scanned[i].toJson(), queried.at(int(i)).toObject()) << i;
        // Reads a single derived field straight from the compact record and expects the value the
        // JSON form has, so both ways of reading must stay in step.
        EXPECT_EQ(scanned[i].value("tolvane_resolution"),
                  queried.at(int(i)).toObject().value("tolvane_resolution"));
    }
    ParameterCatalog unusable{QString()};
    EXPECT_TRUE(unusable.pickerControllerBindings(&error).empty());
    EXPECT_EQ(error, QString::fromLatin1(UNAVAILABLE));
}

// The rows of one scan share blocks of storage: each record holds its block,
// so records outlive their catalog, its scan and every other record.
TEST(PickerBindingRows, RecordsOutliveTheirCatalogAndEachOther)
{
    CatalogFiles files;
    const QString path = files.path(QStringLiteral("rows.db"));
    QString error;
    ASSERT_TRUE(catalogfixture::buildLarge(path, 20, 3000, &error)) << error.toStdString();
    std::vector<PickerBinding> kept;
    std::vector<QJsonObject> expected;
    {
        // The second argument makes the catalog keep the rows it reads while loading. Without it
        // there would be nothing for takePickerRowsCatalog() to hand over.
        const ParameterCatalog catalog(path, true);
        const std::shared_ptr<const IParameterCatalog> rows = catalog.takePickerRowsCatalog();
        ASSERT_TRUE(rows);
        const std::vector<PickerBinding> all = rows->takePickerControllerBindings(&error);
        // Guarantees that the fixed indices below exist and that the five picked records are
        // different ones.
        ASSERT_GT(all.size(), 1000u);
        for (const size_t i :
             {size_t(0), size_t(255), size_t(256), all.size() / 2, all.size() - 1}) {
            kept.push_back(all[i]);
            // The JSON form is made while the catalog is still alive, so it can serve as the
            // reference once the storage depends on the kept records alone.
            expected.push_back(all[i].toJson());
            EXPECT_EQ(expected.back().value("origin").toString(), QStringLiteral("database"));
        }
    }
    // By now the catalog, its rows and the full vector are gone. Each round compares the records
    // that are left and then drops the first, 5 + 4 + 3 + 2 + 1 = 15 comparisons, so a record is
    // read again after those before it released their hold on the storage.
    while (!kept.empty()) {
        for (size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(kept[i].toJson(), expected[i]) << i;
        kept.erase(kept.begin());
        expected.erase(expected.begin());
    }
}

// A cell keeps its text in the same storage as its numbers: copies and
// assignments between kinds keep the value and leave no text behind (the
// sanitizer build sees a leak or a double free).
TEST(PickerBindingCell, CopiesAndAssignmentsBetweenKindsKeepTheValue)
{
    using Cell = PickerBinding::Cell;
    const auto text = [](const char* t) {
        Cell c;
        c.setText(QString::fromUtf8(t));
        return c;
    };
    // Setting the kind and the number directly is fine only because a new cell is null. On a cell
    // that holds a text it would overwrite the string without releasing it.
    Cell integer;
    integer.kind = Cell::Integer;
    integer.integer = -7;
    Cell real;
    real.kind = Cell::Real;
    real.real = 2.5;
    // In each case "from" is assigned over "to". The pairs cover creating a text where none was,
    // replacing one, and releasing one in favour of a number or null.
    struct Case
    {
        const char* name;
        Cell from, to;
    } cases[] = {
        {"text over null", text("Cutoff"), Cell()},
        {"text over text", text("Cutoff"), text("Resonance")},
        {"integer over text", integer, text("Resonance")},
        {"real over text", real, text("Resonance")},
        {"null over text", Cell(), text("Resonance")},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy constructor starts with no old value and the assignment below has one to
        // release first. They are separate paths, so both results are checked.
        const Cell copy(c.from);
        c.to = c.from;
        const Cell* results[] = {&copy, &c.to};
        for (const Cell* cell : results) {
            // The kind must be right before the switch reads a member, since the members share
            // their storage and the wrong one would interpret foreign bytes.
            ASSERT_EQ(cell->kind, c.from.kind);
            switch (cell->kind) {
            case Cell::Text: EXPECT_EQ(cell->text, c.from.text); break;
            case Cell::Integer: EXPECT_EQ(cell->integer, c.from.integer); break;
            case Cell::Real: EXPECT_EQ(cell->real, c.from.real); break;
            default: break;
            }
        }
        Cell& self = c.to;
        // Assigns the cell to itself, written so that compilers do not warn about it. An
        // assignment that released the old text before copying would read a string that is already
        // gone.
        self = *&self;
        EXPECT_EQ(self.kind, c.from.kind);
        c.to.clear();
        EXPECT_EQ(c.to.kind, Cell::Null);
    }
    Cell shared = text("Cutoff");
    const Cell other(shared);
    // Changing one cell must not reach the copy made before it, although QString may share the
    // characters of both until then.
    shared.setText(QStringLiteral("Attack"));
    EXPECT_EQ(other.text, QStringLiteral("Cutoff"));
}
