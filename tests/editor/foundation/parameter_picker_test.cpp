// The parameter picker's snapshot of a catalog (rows, sorting, devices, the
// editor's scan in parts), its texts and its filtering model.

#include "foundation/EditorApp.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/ParameterPickerModel.h"
#include "catalog_test_util.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

namespace {

// Builds one record in the shape pickerBindings answers with. The defaults give the records of a
// test the same manufacturer, product and section, so rows differ only in what the test passes. A
// test that needs aliases, search words or another origin overwrites the field with insert on the
// returned copy.
QJsonObject binding(const char* type, int product, int parameter, const char* name, int msb,
                    int lsb, int resolution, const char* manufacturer = "Maker",
                    const char* productName = "Synth")
{
    QJsonObject o;
    o.insert("type", type);
    o.insert("product_id", product);
    o.insert("parameter_id", parameter);
    o.insert("parameter_name", name);
    o.insert("manufacturer_name", manufacturer);
    o.insert("product_name", productName);
    o.insert("section", "Main");
    o.insert("msb", msb);
    o.insert("lsb", lsb);
    o.insert("tolvane_resolution", resolution);
    // The numeric and the text form of the resolution must agree: 0 gives "7_msb", 1 gives
    // "7_lsb", and any other number gives "14".
    o.insert("resolution", resolution == 0 ? "7_msb" : resolution == 1 ? "7_lsb" : "14");
    o.insert("origin", "database");
    // JSON null stands for a product without aliases, and in the next field for a binding without
    // search words. Both keys exist in the record, as null and not as empty text.
    o.insert("product_aliases", QJsonValue::Null);
    o.insert("search_text", QJsonValue::Null);
    return o;
}

// A catalog with canned answers and no factory: prepared at once.
class CannedCatalog : public IParameterCatalog
{
public:
    // One canned answer per protocol. Tests fill these before building a snapshot or a model,
    // since the catalog hands out whatever they hold at the time of the call.
    QJsonArray cc, nrpn, rpn;
    QString error;

    // Both lookups report failure, so what a snapshot shows of a product can come only from the
    // records themselves.
    bool product(quint16, ProductIdentity&) const override { return false; }
    bool resolve(const ProductIdentity&, quint16&) const override { return false; }
    QString loadError() const override { return error; }
    QJsonArray pickerBindings(const QString& protocol, QString* e) const override
    {
        // The caller may pass null when it does not want the error. Otherwise the text is assigned
        // even when empty, which clears an older error in the caller's variable.
        if (e)
            *e = error;
        // Anything other than "CC" or "NRPN" gets the RPN list, so a misspelt protocol would not
        // come back empty.
        return protocol == "CC" ? cc : protocol == "NRPN" ? nrpn : rpn;
    }
};

// Returns the first row with exactly this name, or null. Other products may hold a parameter of
// the same name, so use it where the name is unique. The pointer leads into the given vector and
// dies with it, so the snapshot must stay alive while it is used.
const ParameterPickerItem* findItem(const std::vector<ParameterPickerItem>& items,
                                    const QString& name)
{
    for (const ParameterPickerItem& item : items)
        if (item.parameterName == name)
            return &item;
    return nullptr;
}

// A separate catalog of the file, and the rows the editor's catalog of it read.
void openBothWays(const QString& path, std::unique_ptr<ParameterCatalog>& separate,
                  std::shared_ptr<const IParameterCatalog>& rows)
{
    // Made without the second argument, this catalog keeps no rows for the browser and answers
    // each request with a query of its own. It is the reference that the editor's rows are
    // compared with.
    separate = std::make_unique<ParameterCatalog>(path);
    // Local on purpose: the editor's catalog is gone when the function returns, so callers also
    // see that the rows it handed out live on without it.
    const ParameterCatalog editor(path, true);
    // A failed ASSERT leaves this function but not its caller, which would go on with a null
    // pointer. Callers therefore wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(editor.loadError(), QString());
    rows = editor.takePickerRowsCatalog();
    ASSERT_TRUE(rows);
}

// Reads the names through the model's display role and not from the snapshot, so the result
// reflects the current filter and the row order a view would show.
QStringList shownNames(const ParameterPickerModel& model)
{
    QStringList names;
    for (int r = 0; r < model.rowCount(); ++r)
        names << model.data(model.index(r, 0), Qt::DisplayRole).toString();
    return names;
}

} // namespace

TEST(PickerSnapshot, MergesBindingsOfOneParameterAndSplitsRpnRows)
{
    CatalogFiles files;
    // The catalog works on a copy of the application's data made for this test; the product ids
    // and texts expected below are those of that data.
    ParameterCatalog catalog(files.applicationCopy());
    const auto snapshot = buildPickerSnapshot(catalog);
    EXPECT_TRUE(snapshot->error.isEmpty());

    // Meridian 8 cutoff: CC 7-bit, CC 14-bit and NRPN in one row.
    const ParameterPickerItem* cutoff = nullptr;
    // The name alone is not enough, since several products have a "Cutoff" parameter; the product
    // id picks the one meant.
    for (const ParameterPickerItem& item : snapshot->items)
        if (item.parameterName == "Cutoff" && item.productId == 1)
            cutoff = &item;
    // ASSERT and not EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(cutoff, nullptr);
    EXPECT_EQ(cutoff->bindings.size(), 3u);
    // Addresses follow the order CC, then NRPN. A 7-bit binding shows one number, a 14-bit one
    // shows both halves, and NRPN adds the combined number: 1 * 128 + 2 = 130.
    EXPECT_EQ(cutoff->addresses,
              QStringLiteral("CC 74   |   CC MSB 74, LSB 106   |   NRPN MSB 1, LSB 2 (#130)"));
    // The expected words are in lower case because the search text is normalized, which includes
    // case folding. Text in its original case would not be found in it.
    EXPECT_TRUE(cutoff->searchText.contains("cc"));
    EXPECT_TRUE(cutoff->searchText.contains("nrpn"));
    EXPECT_TRUE(cutoff->searchText.contains("brightness"));
    EXPECT_TRUE(cutoff->searchText.contains("korvin/meridian eight"));
    EXPECT_FALSE(cutoff->standard);

    ASSERT_EQ(snapshot->rpnItems.size(), 16u);
    const ParameterPickerItem* bend = findItem(snapshot->rpnItems, "Pitch bend sensitivity");
    ASSERT_NE(bend, nullptr);
    EXPECT_TRUE(bend->standard);
    // Product id 0 marks a row that belongs to no product. The model's filter uses the same 0 to
    // show the standard RPNs.
    EXPECT_EQ(bend->productId, 0);
    EXPECT_EQ(bend->addresses, QStringLiteral("RPN MSB 0, LSB 0 (#0)"));

    // Sorted by normalized name first.
    for (size_t i = 1; i < snapshot->items.size(); ++i)
        EXPECT_LE(pickerSortKey(snapshot->items[i - 1]), pickerSortKey(snapshot->items[i]));

    // Devices: one per product with CC or NRPN rows, sorted by label.
    QStringList labels;
    for (const ParameterPickerDevice& d : snapshot->devices)
        labels << d.label;
    // Product names decide between equal manufacturers, and a name that is a prefix of another
    // comes first. The standard RPN rows, with product id 0, add no entry.
    EXPECT_EQ(labels, (QStringList{"Aldermoor Audio / Drift Mono", "Bright Circuit / Pocket FX",
                                   "Korvin Instruments / Meridian 8",
                                   "Korvin Instruments / Meridian 8 Desktop",
                                   "Nordhavn Elektronik / Fjell Drum"}));
    // The label has a space between the two words, so this match shows that a device is also
    // searchable by text beyond its label.
    EXPECT_TRUE(snapshot->devices[0].searchText.contains("driftmono"));
}

TEST(PickerSnapshot, EqualSortKeysKeepProtocolOrder)
{
    CannedCatalog catalog;
    // The parameter ids run against the expected order: the NRPN record has 1 and the CC record 2.
    // An order by id would put NRPN first, while the order of protocols puts CC first.
    catalog.nrpn = QJsonArray{binding("NRPN", 2, 1, "Same", 1, 1, 2)};
    catalog.cc = QJsonArray{binding("CC", 2, 2, "Same", 7, 0, 0)};
    // A standard record is known by its origin and identified by its standard key. Its names equal
    // those of the other records, so its row ties with theirs in the sort.
    QJsonObject rpn = binding("RPN", 0, 0, "Same", 0, 9, 2);
    rpn.insert("origin", "standard_rpn");
    rpn.insert("standard_key", "rpn:0:9");
    rpn.insert("manufacturer_name", "Maker");
    rpn.insert("product_name", "Synth");
    // Product 2 and parameter 1 are those of the NRPN record above, so this binding joins that row
    // although its protocol is listed separately.
    QJsonObject rpnOfProduct = binding("RPN", 2, 1, "Same", 0, 9, 2);
    // The standard record comes first in the RPN answer, yet its row ends up second below. What
    // counts is when a row is first met over all three answers.
    catalog.rpn = QJsonArray{rpn, rpnOfProduct};
    const auto snapshot = buildPickerSnapshot(catalog);
    // The NRPN row holds the database RPN binding of the same parameter.
    ASSERT_EQ(snapshot->items.size(), 2u);
    // With equal sort keys only a stable order can pass here: the CC answer is read before the
    // NRPN one.
    EXPECT_EQ(snapshot->items[0].bindings[0].value("type").toString(), QStringLiteral("CC"));
    EXPECT_EQ(snapshot->items[1].bindings[0].value("type").toString(), QStringLiteral("NRPN"));
    ASSERT_EQ(snapshot->rpnItems.size(), 2u);
    EXPECT_EQ(snapshot->rpnItems[0].productId, 2); // merged with its NRPN row, which came first
    EXPECT_TRUE(snapshot->rpnItems[1].standard);
    // Both database rows belong to product 2, which is offered once. The standard row has no
    // product to offer.
    EXPECT_EQ(snapshot->devices.size(), 1);
}

// Rows are ordered as their normalized names joined by U+001F compare, also
// where a name holds that separator, a lower control character, or is a
// prefix of another; equal keys keep the catalog's order.
TEST(PickerSnapshot, RowsSortAsTheirJoinedNamesCompare)
{
    struct Name
    {
        const char* parameter;
        const char* section;
        const char* manufacturer;
    };
    // The octal \037 is needed where a hex digit follows: "\x1fb" would be read as one long escape
    // and not as the separator and a "b". The entries with "a" and "A", "M" and "m", or "s" and
    // "S" have equal keys after case folding, and so do the composed and the decomposed "é" after
    // normalization, so the list holds real ties.
    const Name names[] = {{"a", "s", "M"},        {"a\037b", "s", "M"},    {"a\x1f", "", "M"},
                          {"a", "\x1f", "M"},     {"a\tb", "s", "M"},      {"a\t", "s", "M"},
                          {"A", "s", "M"},        {"ab", "", "M"},         {"a", "", "M"},
                          {"a", "s\x1f", "M"},    {"a", "s", "M\x1f"},     {"a", "s", "m"},
                          {"a\x01", "s", "M"},    {"", "s", "M"},          {"\x1f", "", ""},
                          {"Z", "s", "M"},        {"a", "S", "M"},         {"a\037a", "", "M"},
                          {"\xC3\xA9", "s", "M"}, {"e\xCC\x81", "s", "M"}, {"a", "s", ""}};
    CannedCatalog catalog;
    int id = 0;
    for (const Name& n : names) {
        ++id;
        // The running id serves as product and parameter id, so no two records merge into one row
        // even where their names are equal. The remainder keeps the MSB within 0 to 127.
        QJsonObject o = binding("CC", id, id, "", id % 128, 0, 0, n.manufacturer, "P");
        // Parameter and section are set here from explicit UTF-8, replacing the values that
        // binding filled in.
        o.insert("parameter_name", QString::fromUtf8(n.parameter));
        o.insert("section", QString::fromUtf8(n.section));
        catalog.cc.append(o);
    }
    const auto snapshot = buildPickerSnapshot(catalog);
    // Stops before the loop below would index past the end of the rows.
    ASSERT_EQ(snapshot->items.size(), std::size(names));

    std::vector<std::pair<QString, int>> expected;
    // The reference order is made from the same names through pickerSortKey, the one string that a
    // row's normalized names are joined to.
    for (int i = 0; i < int(std::size(names)); ++i) {
        ParameterPickerItem item;
        item.parameterName = QString::fromUtf8(names[i].parameter);
        item.section = QString::fromUtf8(names[i].section);
        item.manufacturerName = QString::fromUtf8(names[i].manufacturer);
        item.productName = QStringLiteral("P");
        // i + 1 repeats the id given to the record above, which starts at 1 for names[0].
        expected.emplace_back(pickerSortKey(item), i + 1);
    }
    // Stable, as the snapshot must be: entries with equal keys stay in the order of the list,
    // which is the order in the catalog's answer.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t r = 0; r < expected.size(); ++r) {
        SCOPED_TRACE(testing::Message() << "row " << r);
        // Rows are compared by product id because many of them share a name after folding. A swap
        // of two tied rows would not show in the texts.
        EXPECT_EQ(snapshot->items[r].productId, expected[r].second);
    }
}

TEST(PickerSnapshot, ProductWithOnlyRpnBindingsOffersNoDevice)
{
    CannedCatalog catalog;
    // A database binding of product 9, so the product exists in the answers but has neither a CC
    // nor an NRPN row. It must not be offered as a device whose list would be empty.
    catalog.rpn = QJsonArray{binding("RPN", 9, 1, "Lonely", 0, 1, 2)};
    const auto snapshot = buildPickerSnapshot(catalog);
    EXPECT_TRUE(snapshot->items.empty());
    EXPECT_TRUE(snapshot->devices.isEmpty());
}

TEST(PickerSnapshot, DevicesDifferingOnlyInCaseCompareEqual)
{
    CannedCatalog catalog;
    // The two labels differ only in case. The product ids differ, so they remain two devices.
    catalog.cc = QJsonArray{binding("CC", 1, 1, "A", 1, 0, 0, "ACME", "Box"),
                            binding("CC", 2, 2, "B", 2, 0, 0, "Acme", "box")};
    const auto snapshot = buildPickerSnapshot(catalog);
    ASSERT_EQ(snapshot->devices.size(), 2);
    // The function is a "less than": false in both directions means that neither comes first,
    // which a sort takes as equal. A comparison that looked at case would give true one way.
    EXPECT_FALSE(comparePickerNames(snapshot->devices[0], snapshot->devices[1]));
    EXPECT_FALSE(comparePickerNames(snapshot->devices[1], snapshot->devices[0]));
}

// A row's search text: its normalized names and aliases, each binding's
// search words and type, then its addresses; the CC-only row's: the names,
// its own addresses, then each CC binding's words and type.
TEST(PickerSnapshot, SearchTextsOfAFullAndACcOnlyRow)
{
    CannedCatalog catalog;
    // The names hold capitals and accented letters, so a part of the search text that missed
    // normalization would show up as a difference.
    QJsonObject cc = binding("CC", 1, 1, "Größe CUTOFF", 74, 0, 0, "Café", "Synth Ünï");
    // Several aliases of one product come as one text, separated by line breaks. The break stays
    // in the search text.
    cc.insert("product_aliases", QString::fromUtf8("ÉLAN\nM8"));
    cc.insert("search_text", "Bright TONE");
    // The same product and parameter id as the CC record, so both become one row. Its search words
    // stay null, which the full row's text below shows as an empty part.
    QJsonObject nrpn = binding("NRPN", 1, 1, "Größe CUTOFF", 1, 2, 2, "Café", "Synth Ünï");
    nrpn.insert("product_aliases", QString::fromUtf8("ÉLAN\nM8"));
    catalog.cc = QJsonArray{cc};
    catalog.nrpn = QJsonArray{nrpn};
    const PickerData data = ParameterPickerModel::buildPickerData(catalog);
    ASSERT_EQ(data.full->items.size(), 1u);
    ASSERT_EQ(data.ccOnly->items.size(), 1u);
    // The expected names go through the same normalization as the row's texts. This test checks
    // the composition of the text; the normalization itself has its own test.
    const auto n = [](const char* text) { return normalizePickerText(QString::fromUtf8(text)); };
    // The order is parameter, manufacturer, product, section, aliases. "main" is the default
    // section of binding after case folding.
    const QString names =
        n("Größe CUTOFF") + ' ' + n("Café") + ' ' + n("Synth Ünï") + " main " + n("ÉLAN\nM8");
    // The two spaces before "nrpn" are the place of the NRPN record's missing search words: each
    // binding adds a space, its words, a space and its type, even when the words are empty.
    EXPECT_EQ(data.full->items[0].searchText,
              names + " bright tone cc  nrpn cc 74   |   nrpn msb 1, lsb 2 (#130)");
    // Here the address stands before the search words, unlike in the full row. A search for "nrpn"
    // or "#130" must not find this row in the CC-only list.
    EXPECT_EQ(data.ccOnly->items[0].searchText, names + " cc 74 bright tone cc");
}

// The CC-only list offers the devices of its own rows, which are the full
// list's only where its rows name the same products in the same order.
TEST(PickerSnapshot, CcOnlyDevicesAreThoseOfItsOwnRows)
{
    // Folds id, label and search text of each device into one string, so that one comparison of
    // lists covers all three and the order as well.
    const auto devicesOf = [](const ParameterPickerSnapshot& snapshot) {
        QStringList out;
        for (const ParameterPickerDevice& d : snapshot.devices)
            out << QStringLiteral("%1 %2 [%3]").arg(d.productId).arg(d.label, d.searchText);
        return out;
    };
    // Takes the record by value and returns the changed copy, which lets the table below nest the
    // calls.
    const auto aliased = [](QJsonObject record, const char* aliases) {
        record.insert("product_aliases", aliases);
        return record;
    };
    // In the tie case the full list meets product 1 first, through its row "A", while the CC rows
    // are "M" of product 2 and then "Z" of product 1. Labels equal but for case keep the order
    // met, so the lists differ. In the alias case the full list first meets "Early" and the
    // CC-only list has just "Late".
    struct Case
    {
        const char* name;
        QJsonArray cc, nrpn;
        bool sameAsFull;
    } cases[] = {
        {"the same products in the same order",
         {aliased(binding("CC", 1, 1, "A", 1, 0, 0), "S1"), binding("CC", 2, 2, "B", 2, 0, 0)},
         {aliased(binding("NRPN", 1, 1, "A", 0, 1, 2), "S1"), binding("NRPN", 2, 3, "C", 0, 2, 2)},
         true},
        {"a product without CC rows",
         {binding("CC", 1, 1, "A", 1, 0, 0)},
         {binding("NRPN", 2, 2, "B", 0, 1, 2)},
         false},
        {"labels that tie met in another order",
         {binding("CC", 2, 2, "M", 1, 0, 0, "maker", "synth"),
          binding("CC", 1, 3, "Z", 2, 0, 0, "Maker", "Synth")},
         {binding("NRPN", 1, 1, "A", 0, 1, 2, "Maker", "Synth")},
         false},
        {"rows of a product with other aliases",
         {aliased(binding("CC", 1, 2, "Z", 1, 0, 0), "Late")},
         {aliased(binding("NRPN", 1, 1, "A", 0, 1, 2), "Early")},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CannedCatalog catalog;
        catalog.cc = c.cc;
        catalog.nrpn = c.nrpn;
        const PickerData data = ParameterPickerModel::buildPickerData(catalog);
        // Works on a copy, since the snapshot of the data is still compared below. The devices are
        // emptied and made anew from the CC-only rows alone, which gives the reference.
        ParameterPickerSnapshot own = *data.ccOnly;
        own.devices.clear();
        buildPickerDeviceLabels(own);
        EXPECT_EQ(devicesOf(*data.ccOnly), devicesOf(own));
        // Compares two truth values, so a case fails both when the lists differ unexpectedly and
        // when they agree where the case says they must not.
        EXPECT_EQ(devicesOf(*data.ccOnly) == devicesOf(*data.full), c.sameAsFull);
    }
}

TEST(PickerSnapshot, UnusableCatalogStillListsStandardRpns)
{
    // Braces are needed: with parentheses the line would declare a function and not a catalog.
    ParameterCatalog catalog{QString()};
    const auto snapshot = buildPickerSnapshot(catalog);
    // The same 16 rows as with a usable file, so the standard RPNs do not depend on the database.
    // The load error is still passed on in the snapshot.
    EXPECT_EQ(snapshot->rpnItems.size(), 16u);
    EXPECT_TRUE(snapshot->items.empty());
    EXPECT_TRUE(snapshot->devices.isEmpty());
    EXPECT_EQ(snapshot->error, QString::fromLatin1(UNAVAILABLE));
}

TEST(PickerModelTexts, AddressesAndProtocols)
{
    ParameterPickerItem item;
    // The NRPN binding comes first in the row, but both texts below start with CC: they are
    // ordered by protocol and not by the position of the binding.
    item.bindings = {binding("NRPN", 1, 1, "X", 1, 2, 2), binding("CC", 1, 1, "X", 74, 106, 2)};
    EXPECT_EQ(ParameterPickerModel::protocols(item), (QStringList{"CC", "NRPN"}));
    EXPECT_EQ(ParameterPickerModel::addresses(item),
              QStringLiteral("CC MSB 74, LSB 106   |   NRPN MSB 1, LSB 2 (#130)"));
    // With resolution 1 the LSB is the controller number, so the CC shows 94 and its MSB 3 appears
    // nowhere. The RPN number is 61 * 128 + 8 = 7816.
    item.bindings = {binding("CC", 1, 1, "X", 3, 94, 1), binding("RPN", 0, 1, "X", 61, 8, 2)};
    EXPECT_EQ(ParameterPickerModel::addresses(item),
              QStringLiteral("CC 94   |   RPN MSB 61, LSB 8 (#7816)"));
}

// The address formats are filled as chained QString::arg calls fill them,
// also for a translation that reorders, repeats or drops its markers.
TEST(PickerModelTexts, AddressFormatsFillLikeChainedArg)
{
    struct Case
    {
        const char* name;
        const char* format;
    };
    // Chained arg calls each replace the lowest number still present, not the marker with their
    // own position. For "%3 %7 %5 %9" the values go to 3, 5, 7 and 9 in turn, giving "NRPN -7 3
    // 391". Each occurrence of that number is replaced, a surplus value is dropped and a surplus
    // marker stays in the text.
    const Case cases[] = {{"in order", "%1 MSB %2, LSB %3 (#%4)"},
                          {"reordered", "(#%4) %3/%2 %1"},
                          {"repeated", "%2-%2 %1"},
                          {"gaps in the numbers", "%3 %7 %5 %9"},
                          {"two digits and locale marker", "%10 %L2 %1"},
                          {"fewer markers than arguments", "%2 only"},
                          {"more markers than arguments", "%1 %2 %3 %4 %5"},
                          {"escapes and no digits", "100% %% %x %1%2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString format = QString::fromLatin1(c.format);
        // QString itself provides the expected text, so its own rules for odd markers apply.
        // Formats with too few markers make Qt print a warning here, which is no failure of the
        // test.
        const QString expected = format.arg(QLatin1String("NRPN")).arg(3).arg(-7).arg(391);
        // The format is split up once for a fixed count of arguments, here 4, and append must then
        // be given that many texts.
        const ParameterPickerModel::AddressFormats::Format filled(format, 4);
        // The prefix shows that append adds to what the text already holds and does not replace
        // it.
        QString text = QStringLiteral("> ");
        filled.append(text, {QLatin1String("NRPN"), QLatin1String("3"), QLatin1String("-7"),
                             QLatin1String("391")});
        EXPECT_EQ(text, QStringLiteral("> ") + expected);
    }
}

// The shortcut for ASCII texts gives what the Unicode tables give.
TEST(PickerModelTexts, NormalizedTextsMatchTheUnicodeForms)
{
    // The literal with "\x9F" is split in two because the "e" after it is a hex digit and would
    // become part of the escape. The list mixes pure ASCII, with control characters among it, and
    // texts that change in the composed form or in case folding, so both ways through the function
    // are taken.
    const QString texts[] = {QString(),
                             QStringLiteral(""),
                             QStringLiteral("cutoff 74"),
                             QStringLiteral("CC MSB 74, LSB 106 (#9578)"),
                             QStringLiteral("Tab\tAnd\x1F~"),
                             QString::fromUtf8("Stra\xC3\x9F"
                                               "e \xC3\x85ngstr\xC3\xB6m"),
                             QString::fromUtf8("A\xCC\x8A decomposed"),
                             QString::fromUtf8("\xE2\x84\xAB Kelvin")};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        // QString compares a null and an empty text as equal, so the first two entries check the
        // content and not whether null is kept.
        EXPECT_EQ(normalizePickerText(text),
                  text.normalized(QString::NormalizationForm_C).toCaseFolded());
    }
}

// Compares two lists row by row, in order, with the sort key and the bindings of each row. It is a
// void function so that it can use ASSERT, and a failed ASSERT ends just this call: the calling
// test goes on with its further checks.
void expectSameItems(const std::vector<ParameterPickerItem>& a,
                     const std::vector<ParameterPickerItem>& b)
{
    // The sizes must agree before the loop indexes both lists with one counter.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        EXPECT_EQ(a[i].parameterName, b[i].parameterName);
        EXPECT_EQ(a[i].manufacturerName, b[i].manufacturerName);
        EXPECT_EQ(a[i].productName, b[i].productName);
        EXPECT_EQ(a[i].section, b[i].section);
        EXPECT_EQ(a[i].productAliases, b[i].productAliases);
        EXPECT_EQ(a[i].searchText, b[i].searchText);
        EXPECT_EQ(pickerSortKey(a[i]), pickerSortKey(b[i]));
        EXPECT_EQ(a[i].addresses, b[i].addresses);
        EXPECT_EQ(a[i].productId, b[i].productId);
        EXPECT_EQ(a[i].standard, b[i].standard);
        // As above for the bindings of one row, whose count may differ even where the rows' texts
        // agree.
        ASSERT_EQ(a[i].bindings.size(), b[i].bindings.size());
        for (size_t k = 0; k < a[i].bindings.size(); ++k)
            EXPECT_EQ(a[i].bindings[k].toJson(), b[i].bindings[k].toJson()) << "binding " << k;
    }
}

// Large catalogs make their rows in parts side by side: the lists are those
// made in one part, row for row.
TEST(PickerSnapshot, RowsMadeInPartsEqualRowsMadeAtOnce)
{
    CatalogFiles files;
    const QString path = files.path("parts.db");
    QString error;
    // The file must hold enough rows that a small part size really splits them. The check for more
    // than 2000 rows below confirms it.
    ASSERT_TRUE(catalogfixture::buildLarge(path, 60, 6000, &error)) << error.toStdString();
    ParameterCatalog catalog(path);
    ASSERT_TRUE(catalog.loadError().isEmpty());

    // The setter returns the former value, which is put back below. A million rows per part is
    // more than the file holds, so this run makes a single part.
    const size_t previous = setPickerRowsPerPart(1000000);
    const PickerData whole = ParameterPickerModel::buildPickerData(catalog);
    // Seven rows per part put many borders between parts, so rows that tie or belong together also
    // fall on both sides of one.
    setPickerRowsPerPart(7);
    const PickerData parted = ParameterPickerModel::buildPickerData(catalog);
    // Restored before the first check that could leave the test. The value outlives the test, and
    // later ones would otherwise run with tiny parts.
    setPickerRowsPerPart(previous);

    ASSERT_GT(whole.full->items.size(), 2000u);
    for (const bool cc : {false, true}) {
        SCOPED_TRACE(cc ? "CC only" : "full");
        const ParameterPickerSnapshot& a = cc ? *whole.ccOnly : *whole.full;
        const ParameterPickerSnapshot& b = cc ? *parted.ccOnly : *parted.full;
        expectSameItems(a.items, b.items);
        expectSameItems(a.rpnItems, b.rpnItems);
        EXPECT_EQ(a.error, b.error);
        ASSERT_EQ(a.devices.size(), b.devices.size());
        for (int d = 0; d < a.devices.size(); ++d) {
            EXPECT_EQ(a.devices[d].productId, b.devices[d].productId);
            EXPECT_EQ(a.devices[d].label, b.devices[d].label);
            EXPECT_EQ(a.devices[d].searchText, b.devices[d].searchText);
        }
    }
}

// The rows of a snapshot as the browser defines them, made step by step: one
// row per row key in the order keys are first met, a stable sort by the
// normalized names, then a list of CC and NRPN rows and one of RPN rows. The
// snapshot's own grouping, sort in parts and lists give the same rows, ties
// of the sort included.
TEST(PickerSnapshot, RowsAreGroupedSortedAndSplitAsDefined)
{
    // Key of the row a record belongs to: standard records use their standard key, database
    // records their product and parameter id. Reading the ids as whole numbers makes 305 and 305.0
    // give the same key, "db:3:305".
    const auto rowKey = [](const QJsonObject& o) {
        if (o.value("origin").toString() == QLatin1String("standard_rpn"))
            return o.value("standard_key").toString();
        return QStringLiteral("db:%1:%2")
            .arg(o.value("product_id").toVariant().toLongLong())
            .arg(o.value("parameter_id").toVariant().toLongLong());
    };
    struct Row
    {
        QString sortKey;
        QString name;
        std::vector<QJsonObject> bindings;
    };
    // Each list as texts: the row's name, then its bindings' JSON.
    const auto expectedLists = [&](const CannedCatalog& catalog) {
        // Rows are kept in the order first met, and the hash holds each row's index. An index
        // stays valid while the vector grows, which a pointer to a row would not.
        std::vector<Row> rows;
        QHash<QString, size_t> byKey;
        // The order CC, NRPN, RPN matters twice: it decides which record a row takes its names
        // from and the order of the bindings within a row.
        for (const QJsonArray* answer : {&catalog.cc, &catalog.nrpn, &catalog.rpn}) {
            for (const QJsonValue& v : *answer) {
                const QJsonObject o = v.toObject();
                const QString key = rowKey(o);
                // Name and sort key come from the first record of a row. Later records with the
                // same key add their binding and nothing else, even if they name the parameter
                // differently.
                if (!byKey.contains(key)) {
                    byKey.insert(key, rows.size());
                    const QChar separator(0x1F);
                    const auto n = [&](const char* k) {
                        return normalizePickerText(o.value(k).toString());
                    };
                    rows.push_back(Row{n("parameter_name") + separator + n("manufacturer_name")
                                           + separator + n("product_name") + separator
                                           + n("section"),
                                       o.value("parameter_name").toString(),
                                       {}});
                }
                rows[byKey.value(key)].bindings.push_back(o);
            }
        }
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Row& a, const Row& b) { return a.sortKey < b.sortKey; });
        QStringList lists[2];
        for (const Row& row : rows) {
            // A row can stand in both lists, each time with just the bindings of that list. The
            // flag also picks the list: 0 for CC and NRPN, 1 for RPN.
            for (const bool rpn : {false, true}) {
                QString text;
                for (const QJsonObject& o : row.bindings)
                    if ((o.value("type").toString() == QLatin1String("RPN")) == rpn)
                        text +=
                            ' '
                            + QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
                // An empty text means that the row has no binding of this kind and is left out.
                // The name is added only here so that it cannot hide that.
                if (!text.isEmpty())
                    lists[rpn] << row.name + text;
            }
        }
        return std::make_pair(lists[0], lists[1]);
    };
    // Writes the snapshot's rows in the form expectedLists uses. QJsonObject keeps its keys
    // sorted, so equal records give equal texts however they were filled.
    const auto listOf = [](const std::vector<ParameterPickerItem>& items) {
        QStringList list;
        for (const ParameterPickerItem& item : items) {
            QString text = item.parameterName;
            for (const PickerBinding& b : item.bindings)
                text +=
                    ' '
                    + QString::fromUtf8(QJsonDocument(b.toJson()).toJson(QJsonDocument::Compact));
            list << text;
        }
        return list;
    };

    // Records of 20 products with 10 parameters each, named from a few
    // names so that many rows tie in the sort, in a shuffled order; some
    // ids are written as fractions-free doubles.
    CannedCatalog shuffled;
    // A fixed start value makes each run produce the same records, so a failure can be repeated.
    quint32 seed = 12345;
    // A small linear generator; unsigned arithmetic wraps, which it relies on. The low 8 bits are
    // dropped because they repeat after few steps.
    const auto next = [&seed](quint32 n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // "Cutoff" and "cutoff" become equal once normalized, so they tie in the sort while their
    // shown names differ.
    const char* const names[] = {"Cutoff", "cutoff", "Drive", "Mix", "Level"};
    std::vector<QJsonObject> records;
    for (int product = 1; product <= 20; ++product) {
        for (int parameter = 1; parameter <= 10; ++parameter) {
            const char* name = names[next(5)];
            // Parameter 5 of product 3 gets id 305, the parameter that an RPN binding below joins.
            // That record names another product than this row does, so the row must keep the names
            // it was first met with.
            const int id = product * 100 + parameter;
            // Each parameter has at least this CC record, which makes 20 * 10 = 200 rows. Just two
            // product names are used, "Other" where the product number divides by 3, so rows of
            // different products tie.
            records.push_back(binding("CC", product, id, name, parameter, 0, 0, "Maker",
                                      product % 3 ? "Synth" : "Other"));
            if (next(2))
                records.push_back(binding("NRPN", product, id, name, 1, parameter, 2, "Maker",
                                          product % 3 ? "Synth" : "Other"));
            // For about a quarter of the parameters a second CC binding is added, 14-bit and with
            // MSB 21 to 30, so some rows hold several bindings of one protocol.
            if (next(4) == 0)
                records.push_back(binding("CC", product, id, name, 20 + parameter, 0, 2, "Maker",
                                          product % 3 ? "Synth" : "Other"));
        }
    }
    // A shuffle from the end: each position is swapped with one at or before it. Afterwards the
    // order the rows are met in has nothing to do with their ids.
    for (size_t i = records.size(); i > 1; --i)
        std::swap(records[i - 1], records[next(quint32(i))]);
    for (size_t i = 0; i < records.size(); ++i) {
        QJsonObject& o = records[i];
        // Each seventh record gets its parameter id as a double. It must still land in the row of
        // the other records with that id.
        if (i % 7 == 0)
            o.insert("parameter_id", double(o.value("parameter_id").toInt()));
        (o.value("type").toString() == QLatin1String("CC") ? shuffled.cc : shuffled.nrpn).append(o);
    }
    // Database RPN bindings of parameters listed above, and standard ones.
    shuffled.rpn.append(binding("RPN", 3, 305, "Drive", 0, 9, 2));
    // Its key is used again by the standard CC record below, where both records must form one row.
    QJsonObject standard = binding("RPN", 0, 0, "Cutoff", 0, 1, 2);
    standard.insert("origin", "standard_rpn");
    standard.insert("standard_key", "rpn:0:1");
    shuffled.rpn.append(standard);
    shuffled.rpn.append(binding("RPN", 7, 701, "Mix", 0, 3, 2));

    // A standard record answered with the CC ones, joined by the RPN list's.
    CannedCatalog mixed = shuffled;
    // Met first of all, this record names the row "Level", and the RPN record "Cutoff" joins it.
    // The row then appears in both lists under the name "Level".
    QJsonObject standardCc = binding("CC", 0, 0, "Level", 5, 0, 0);
    standardCc.insert("origin", "standard_rpn");
    standardCc.insert("standard_key", "rpn:0:1");
    mixed.cc.prepend(standardCc);

    // The entries refer to the catalogs and do not copy them; both live until the end of the test.
    const struct
    {
        const char* name;
        const CannedCatalog& catalog;
    } cases[] = {{"shuffled records", shuffled}, {"a standard CC record", mixed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = expectedLists(c.catalog);
        // Guards against a comparison of two nearly empty lists, which would pass without testing
        // the order.
        ASSERT_GT(expected.first.size(), 150);
        // One part for everything, then parts of seven rows. Both must give the same defined
        // lists, since the part size may affect speed but not the result.
        for (const size_t rowsPerPart : {size_t(1000000), size_t(7)}) {
            SCOPED_TRACE(testing::Message() << "rows per part " << rowsPerPart);
            const size_t previous = setPickerRowsPerPart(rowsPerPart);
            const auto snapshot = buildPickerSnapshot(c.catalog);
            // Put back before the comparisons and on each turn, so the setting does not reach the
            // next case.
            setPickerRowsPerPart(previous);
            EXPECT_EQ(listOf(snapshot->items), expected.first);
            EXPECT_EQ(listOf(snapshot->rpnItems), expected.second);
        }
    }
}

// The editor's catalog reads the browser's rows in the scan that loads its
// names and value lists: rows, names and value lists are those of a catalog
// that scans for each on its own, and the rows are handed out once.
TEST(PickerSnapshot, EditorCatalogRowsNamesAndValueListsEqualSeparateScans)
{
    CatalogFiles files;
    const QString large = files.path("large.db");
    QString error;
    ASSERT_TRUE(catalogfixture::buildLarge(large, 40, 3000, &error)) << error.toStdString();
    // A database RPN binding has a name but no browser row.
    const QString application = files.applicationCopy(
        QStringLiteral("app.db"),
        {"INSERT INTO bindings (id, parameter_id, type, msb, lsb, resolution) "
         "SELECT 90001, id, 'RPN', 0, 5, '14' FROM parameters ORDER BY id LIMIT 1;"});
    for (const QString& path : {application, large}) {
        SCOPED_TRACE(path.toStdString());
        // Without the second argument, names, value lists and rows are each read by a scan of
        // their own.
        const ParameterCatalog separate(path);
        const ParameterCatalog editor(path, true);
        ASSERT_EQ(editor.loadError(), QString());
        const std::shared_ptr<const IParameterCatalog> rows = editor.takePickerRowsCatalog();
        ASSERT_TRUE(rows);
        // The first call above has handed the rows over, so a second gets null. A catalog not
        // opened for the editor has none to hand out at all.
        EXPECT_FALSE(editor.takePickerRowsCatalog());
        EXPECT_FALSE(separate.takePickerRowsCatalog());

        const PickerData expected = ParameterPickerModel::buildPickerData(separate);
        const PickerData got = ParameterPickerModel::buildPickerData(*rows);
        ASSERT_GT(expected.full->items.size(), 10u);
        for (const bool cc : {false, true}) {
            SCOPED_TRACE(cc ? "CC only" : "full");
            const ParameterPickerSnapshot& a = cc ? *expected.ccOnly : *expected.full;
            const ParameterPickerSnapshot& b = cc ? *got.ccOnly : *got.full;
            expectSameItems(a.items, b.items);
            expectSameItems(a.rpnItems, b.rpnItems);
            EXPECT_EQ(a.error, b.error);
            EXPECT_EQ(a.devices.size(), b.devices.size());
        }

        // Every address of every row, in every resolution, and the RPN.
        int named = 0, listed = 0;
        for (const ParameterPickerItem& item : expected.full->items) {
            for (const PickerBinding& binding : item.bindings) {
                // The record names its protocol as text, while a lookup needs the type code. What
                // is neither CC nor NRPN is taken as RPN.
                const int type = binding.isType(QLatin1String("CC"))     ? CatalogAddress::CC
                                 : binding.isType(QLatin1String("NRPN")) ? CatalogAddress::CC_NRPN
                                                                         : CatalogAddress::CC_RPN;
                // Resolutions that no binding has are asked too: both catalogs must agree on a
                // miss as well as on a hit.
                for (quint8 resolution = 0; resolution < 3; ++resolution) {
                    CatalogAddress a;
                    a.typeCode = type;
                    a.productId = quint16(binding.toInt(PickerBinding::PRODUCT_ID));
                    a.msb = quint8(binding.toInt(PickerBinding::MSB));
                    a.lsb = quint8(binding.toInt(PickerBinding::LSB));
                    a.resolution = resolution;
                    EXPECT_EQ(editor.parameterName(a), separate.parameterName(a));
                    // Whether there is a value list is compared first, since the block below looks
                    // into the lists only when both exist and would pass over a missing one.
                    EXPECT_EQ(bool(editor.enumDefinition(a)), bool(separate.enumDefinition(a)));
                    const EnumDefinitionPtr list = separate.enumDefinition(a);
                    const EnumDefinitionPtr same = editor.enumDefinition(a);
                    if (list && same) {
                        ++listed;
                        // The segments are compared by one index, so their counts must agree
                        // before the loop.
                        ASSERT_EQ(same->segments.size(), list->segments.size());
                        for (int k = 0; k < list->segments.size(); ++k) {
                            EXPECT_EQ(same->segments[k].min, list->segments[k].min);
                            EXPECT_EQ(same->segments[k].max, list->segments[k].max);
                            EXPECT_EQ(same->segments[k].label, list->segments[k].label);
                        }
                    }
                    // Counts the addresses that have a name. Without it, two catalogs that
                    // answered nothing would pass as equal.
                    named += !separate.parameterName(a).isEmpty();
                }
            }
        }
        EXPECT_GT(named, 10);
        // A value list is demanded of the large file alone; for the application's data the loop
        // accepts that there may be none.
        if (path == large) {
            EXPECT_GT(listed, 0);
        }
        // The address of the binding added to the application's file: RPN, LSB 5, 14-bit, at a
        // parameter of product 1. The large file has no such insert, and there the two catalogs
        // just have to agree.
        CatalogAddress rpn;
        rpn.typeCode = CatalogAddress::CC_RPN;
        rpn.productId = 1;
        rpn.lsb = 5;
        rpn.resolution = 2;
        EXPECT_EQ(editor.parameterName(rpn), separate.parameterName(rpn));

        // The browser's preparation takes the rows the editor's catalog read.
        const ParameterCatalog another(path, true);
        ParameterPickerModel model(another, false);
        // Making the model is enough to take the rows, whether or not its preparation has
        // finished. If they were still here, the model would have read the file a second time.
        EXPECT_FALSE(another.takePickerRowsCatalog());
        // The wait is for a model still loading. Once loaded, no further signal would come and the
        // spy would run into its 10 seconds.
        if (model.isLoading()) {
            QSignalSpy spy(&model, &ParameterPickerModel::loaded);
            ASSERT_TRUE(spy.wait(10000));
        }
        EXPECT_EQ(model.currentSnapshot()->items.size(), expected.full->items.size());
    }
}

// The editor's catalog sorts its rows itself; they come in the order of
// SQLite's ORDER BY, as a separate catalog's query gives them, whatever the
// texts hold. Rows the sort cannot compare as SQLite does are read again in
// SQLite's order.
TEST(PickerSnapshot, EditorCatalogRowsKeepTheQueryOrder)
{
    // Product 50 of a new manufacturer, parameters 9001-9008 with one CC
    // binding each (9501-9508) and one NRPN binding for the first.
    const auto product = [](const QString& section, const QStringList& names) {
        // Section and names are SQL expressions, not plain texts: callers pass quotes with them,
        // and may pass char(...) or a blob. For the second name the script makes parameter 9002
        // and binding 9502 on CC 21.
        QString sql = QStringLiteral("INSERT INTO manufacturers VALUES (90, 'Odd Maker');"
                                     "INSERT INTO products VALUES (50, 90, 'Odd');");
        for (int i = 0; i < names.size(); ++i)
            sql += QStringLiteral("INSERT INTO parameters (id, product_id, section, "
                                  "parameter_name) VALUES (%1, 50, %2, %3);"
                                  "INSERT INTO bindings (id, parameter_id, type, msb, lsb, "
                                  "resolution) VALUES (%4, %1, 'CC', %5, 0, '7_msb');")
                       .arg(9001 + i)
                       .arg(section, names[i])
                       .arg(9501 + i)
                       .arg(20 + i);
        return sql
               + "INSERT INTO bindings (id, parameter_id, type, msb, lsb, resolution) "
                 "VALUES (9600, 9001, 'NRPN', 1, 2, '14');";
    };
    // Products 51 and 52 share manufacturer and name, and their parameters interleave: the order
    // goes through section "A" of both before section "B" of 51. Reading one product after the
    // other would give another order.
    const QString twins = QStringLiteral(
        "INSERT INTO products VALUES (51, 1, 'Twin'), (52, 1, 'Twin');"
        "INSERT INTO parameters (id, product_id, section, parameter_name) VALUES "
        "(9101, 52, 'A', 'Cutoff'), (9102, 51, 'A', 'Cutoff'), (9103, 51, 'B', 'Attack'),"
        "(9104, 52, 'A', 'Attack');"
        "INSERT INTO bindings (id, parameter_id, type, msb, lsb, resolution) VALUES "
        "(9701, 9101, 'CC', 30, 0, '7_msb'), (9702, 9102, 'CC', 31, 0, '7_msb'),"
        "(9703, 9103, 'CC', 32, 0, '7_msb'), (9704, 9104, 'CC', 33, 0, '7_msb');");
    // The characters are chosen so that ways to compare disagree. U+1F600 is char(128512) and
    // U+E000 is char(57344): as UTF-8 bytes the first is greater, as UTF-16 units it is smaller. A
    // lone byte FF sorts after U+FFFE in SQLite, but the replacement character it decodes to sorts
    // before. A blob sorts after every text in SQLite, whatever its bytes would read as.
    struct Case
    {
        const char* name;
        QStringList scripts; // after the schema and the application's data
        bool utf16 = false;
    } cases[] = {
        {"texts past the basic plane, private use and accents",
         {product("''", {"char(128512)", "char(57344)", "'Z'", "'é'", "'e'", "'E'", "''",
                         "char(65533)"})}},
        {"sections decide before names",
         {product("char(55295)", {"'b'", "'a'"}),
          "UPDATE parameters SET section = char(57344) WHERE id = 9002"}},
        {"equally named products mix their rows", {twins}},
        {"a name that is not UTF-8",
         {product("''", {"char(65534)", "CAST(X'FF' AS TEXT)", "'a'"})}},
        {"a name held as a blob", {product("''", {"'b'", "X'41'", "'a'"})}},
        {"a UTF-16 file", {product("''", {"char(128512)", "char(57344)", "'a'"})}, true},
    };
    CatalogFiles files;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList scripts = {catalogfixture::schemaSql(), catalogfixture::applicationDataSql()};
        if (c.utf16)
            scripts.prepend(QStringLiteral("PRAGMA encoding='UTF-16le';"));
        scripts += c.scripts;
        // The running number gives each case a file of its own, so no case finds the tables of the
        // one before.
        const QString path = files.fromScripts(QStringLiteral("order-%1.db").arg(index++), scripts);
        std::unique_ptr<ParameterCatalog> separate;
        std::shared_ptr<const IParameterCatalog> rows;
        ASSERT_NO_FATAL_FAILURE(openBothWays(path, separate, rows));
        QString error;
        // Reduces the rows to their binding ids, which are unique in these files. Two rows with
        // equal texts in swapped places still show as a difference.
        const auto ids = [](const std::vector<PickerBinding>& bindings) {
            std::vector<qint64> out;
            for (const PickerBinding& b : bindings)
                out.push_back(b.toLongLong(PickerBinding::ID));
            return out;
        };
        // One call answers for both CC and NRPN, in the order of the query. This list is what the
        // editor's rows are measured by.
        const std::vector<PickerBinding> queried = separate->pickerControllerBindings(&error);
        ASSERT_EQ(error, QString());
        for (const PickerBinding& b : queried) // texts decoded in any encoding
            ASSERT_TRUE(b.isType(QLatin1String("CC")) || b.isType(QLatin1String("NRPN")))
                << b.text(PickerBinding::TYPE).toStdString();
        const std::vector<qint64> expected = ids(queried);
        EXPECT_GT(expected.size(), 10u);
        // This read leaves the rows in place, which the take after it depends on. Swapping the two
        // would compare with an empty list.
        EXPECT_EQ(ids(rows->pickerControllerBindings(&error)), expected);
        // The preparation takes the rows over: the same rows, once.
        EXPECT_EQ(ids(rows->takePickerControllerBindings(&error)), expected);
        EXPECT_TRUE(rows->takePickerControllerBindings(&error).empty());
    }
}

// The editor's catalog gives each row its product's aliases joined in the
// order a lookup of the product's aliases reads them, as a separate
// catalog's query does per row: by the table's key where it has one (in the
// key's collation), else as the table holds them.
TEST(PickerSnapshot, EditorCatalogRowsJoinAliasesInTheOrderOfTheirLookup)
{
    // Must repeat the text of the schema script exactly, line break and spaces included, since it
    // is searched for and replaced there.
    const QString keyed = QStringLiteral("product_id INTEGER NOT NULL REFERENCES products(id),\n"
                                         "    alias      TEXT NOT NULL,\n"
                                         "    PRIMARY KEY (product_id, alias)");
    // Inserted in an order that is neither that of bytes nor the alphabetical one, so each way of
    // reading them gives another result. All belong to product 3.
    const QString aliases = QStringLiteral(
        "INSERT INTO product_aliases VALUES (3, 'Zed'), (3, 'alpha'), (3, 'Beta'), (3, 'Ärger');");
    // By bytes, capitals come before small letters, so "Zed" precedes "alpha". NOCASE folds ASCII
    // letters only, so "Ärger" stays last. The untyped columns keep 3 and '3' apart, while 3.0
    // equals 3. The bytes C3 and A4 are each an incomplete UTF-8 text.
    struct Case
    {
        const char* name;
        QString table; // the columns and key of the aliases' table
        QString script;
        QString expected; // empty: as the separate catalog gives it
    } cases[] = {
        {"by the key", keyed, aliases, QStringLiteral("Beta\nZed\nalpha\nÄrger")},
        {"by a key without case",
         QStringLiteral("product_id INTEGER, alias TEXT COLLATE NOCASE, "
                        "PRIMARY KEY (product_id, alias)"),
         aliases, QStringLiteral("alpha\nBeta\nZed\nÄrger")},
        {"by a key whose collation is not the column's",
         QStringLiteral("product_id INTEGER, alias TEXT, "
                        "PRIMARY KEY (product_id, alias COLLATE NOCASE)"),
         aliases, QStringLiteral("alpha\nBeta\nZed\nÄrger")},
        {"without a key", QStringLiteral("product_id INTEGER, alias TEXT"), aliases,
         QStringLiteral("Zed\nalpha\nBeta\nÄrger")},
        {"ids and aliases of other kinds",
         QStringLiteral("product_id, alias, PRIMARY KEY (product_id, alias)"),
         QStringLiteral("INSERT INTO product_aliases VALUES (3, 'b'), ('3', 'c'), (3, 12), "
                        "(3, X'41'), (3.0, 'a');"),
         QString()},
        {"texts that are not UTF-8", keyed,
         QStringLiteral("INSERT INTO product_aliases VALUES (3, CAST(X'C3' AS TEXT)), "
                        "(3, CAST(X'A4' AS TEXT)), (3, 'a');"),
         QString()},
    };
    CatalogFiles files;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString schema = catalogfixture::schemaSql();
        // If the schema text changed, the replacement below would do nothing and each case would
        // quietly test the original table. This stops the test instead.
        ASSERT_TRUE(schema.contains(keyed));
        schema.replace(keyed, c.table);
        // The scripts run in order. The aliases the application's data gives product 3 are deleted
        // before those of the case are added, so the expected texts hold no others.
        const QString path =
            files.fromScripts(QStringLiteral("aliases-%1.db").arg(index++),
                              {schema, catalogfixture::applicationDataSql(),
                               "DELETE FROM product_aliases WHERE product_id = 3;" + c.script});
        std::unique_ptr<ParameterCatalog> separate;
        std::shared_ptr<const IParameterCatalog> rows;
        ASSERT_NO_FATAL_FAILURE(openBothWays(path, separate, rows));
        QString error;
        const std::vector<PickerBinding> queried = separate->pickerControllerBindings(&error);
        const std::vector<PickerBinding> read = rows->pickerControllerBindings(&error);
        // Both lists are indexed together below, and row i must be the same binding in both.
        ASSERT_EQ(read.size(), queried.size());
        int ofThree = 0;
        for (size_t i = 0; i < read.size(); ++i) {
            const QString shown = read[i].text(PickerBinding::PRODUCT_ALIASES);
            EXPECT_EQ(shown, queried[i].text(PickerBinding::PRODUCT_ALIASES));
            // Checked apart from the text, because a null and an empty QString compare as equal: a
            // product without aliases must stay null.
            EXPECT_EQ(read[i].textIsNull(PickerBinding::PRODUCT_ALIASES),
                      queried[i].textIsNull(PickerBinding::PRODUCT_ALIASES));
            if (read[i].toLongLong(PickerBinding::PRODUCT_ID) == 3) {
                ++ofThree;
                // An empty expectation means that the case has no fixed text; then agreement with
                // the separate catalog, checked above, is the whole demand.
                if (!c.expected.isEmpty()) {
                    EXPECT_EQ(shown, c.expected);
                }
            }
        }
        // Without a row of product 3 the fixed expectations would not have been looked at.
        EXPECT_GT(ofThree, 0);
    }
}

// The editor's scan of a catalog with enough products is made in parts side
// by side: rows, names, value lists and both snapshots are those of the scan
// in one piece, whatever the rows hold. Rows the parts cannot answer for
// (ties in every column of the order, texts the sort cannot compare) are read
// in one piece.
TEST(PickerSnapshot, EditorScanInPartsAnswersAsTheScanInOnePiece)
{
    // Products 51 and 52 share manufacturer and name, and 53 has the same name under another
    // manufacturer. When each product is read as a part of its own, their rows have to be merged
    // back into one order.
    const QString twins = QStringLiteral(
        "INSERT INTO products VALUES (51, 1, 'Twin'), (52, 1, 'Twin'), (53, 2, 'Twin');"
        "INSERT INTO parameters (id, product_id, section, parameter_name) VALUES "
        "(9101, 52, 'A', 'Cutoff'), (9102, 51, 'A', 'Cutoff'), (9103, 51, 'B', 'Attack'),"
        "(9104, 52, 'A', 'Attack'), (9105, 53, 'A', 'Cutoff');"
        "INSERT INTO bindings (id, parameter_id, type, msb, lsb, resolution, enum_id) VALUES "
        "(9701, 9101, 'CC', 30, 0, '7_msb', NULL), (9702, 9102, 'CC', 31, 0, '7_msb', NULL),"
        "(9703, 9103, 'CC', 32, 0, '7_msb', NULL), (9704, 9104, 'CC', 33, 0, '7_msb', NULL),"
        "(9705, 9105, 'NRPN', 1, 2, '14', NULL), (9706, 9102, 'NRPN', 1, 3, '14', NULL);");
    // Two search rows of one binding: two rows equal in every column of the
    // order.
    const QString tied = twins
                         + "DROP TABLE search_index;"
                           "CREATE TABLE search_index (binding_id INTEGER, text TEXT);"
                           "INSERT INTO search_index VALUES (9702, 'first'), (9702, 'second'),"
                           "(9701, 'only');";
    // The byte FF occurs in no valid UTF-8 text, so the decoded name no longer tells how SQLite
    // ordered the row.
    const QString notUtf8 = twins
                            + "UPDATE parameters SET parameter_name = CAST(X'FF' AS TEXT) "
                              "WHERE id = 9103;";
    // Written without a cast, the value stays a blob in the text column, and SQLite sorts it after
    // the texts.
    const QString blob = twins + "UPDATE parameters SET section = X'41' WHERE id = 9104;";
    // The same parameter name for every binding of a product: shared keys.
    const QString shared = twins
                           + "INSERT INTO bindings (id, parameter_id, type, msb, lsb, "
                             "resolution) VALUES (9707, 9103, 'CC', 31, 0, '7_msb');";
    // In the case of the shared key, bindings 9702 and 9707 are both CC 31, 7-bit, of product 51,
    // one named "Cutoff" and the other "Attack". The lookup can return just one name for that
    // address, and the parts must settle on the same one as the single scan.
    struct Case
    {
        const char* name;
        QStringList scripts; // after the schema and the application's data
        bool utf16 = false;
        bool large = false;
    } cases[] = {
        {"the application's catalog", {}},
        {"equally named products under one and two manufacturers", {twins}},
        {"a key two bindings share", {shared}},
        {"rows tied in every column of the order", {tied}},
        {"a name that is not UTF-8", {notUtf8}},
        {"a section held as a blob", {blob}},
        {"a UTF-16 file", {twins}, true},
        {"a large catalog", {}, false, true},
    };

    // Small files too are read side by side.
    struct PartSize
    {
        // Sets both limits for the life of the object and keeps the former values. The destructor
        // puts them back even when a failed ASSERT leaves the block early, so later tests run with
        // the usual settings.
        explicit PartSize(size_t products)
            : previous(ParameterCatalog::setScanProductsPerPart(products)),
              previousSize(ParameterCatalog::setSideBySideFileSize(0))
        {}
        ~PartSize()
        {
            ParameterCatalog::setScanProductsPerPart(previous);
            ParameterCatalog::setSideBySideFileSize(previousSize);
        }
        size_t previous;
        qint64 previousSize;
    };
    // The records of the browser's rows as JSON texts.
    const auto allRows = [](const IParameterCatalog& catalog) {
        // Compares whole records and not ids, so a row that came at the right place but with
        // another text is noticed.
        QString error;
        QStringList rows;
        for (const PickerBinding& b : catalog.pickerControllerBindings(&error))
            rows << QString::fromUtf8(QJsonDocument(b.toJson()).toJson(QJsonDocument::Compact));
        // EXPECT is required here: ASSERT returns without a value, which a lambda returning a list
        // does not allow.
        EXPECT_EQ(error, QString());
        return rows;
    };

    CatalogFiles files;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = files.path(QStringLiteral("parts-%1.db").arg(index++));
        QString error;
        if (c.large) {
            ASSERT_TRUE(catalogfixture::buildLarge(path, 60, 6000, &error)) << error.toStdString();
        } else {
            QStringList scripts = {catalogfixture::schemaSql(),
                                   catalogfixture::applicationDataSql()};
            if (c.utf16)
                scripts.prepend(QStringLiteral("PRAGMA encoding='UTF-16le';"));
            scripts += c.scripts;
            ASSERT_TRUE(catalogfixture::build(path, scripts, &error)) << error.toStdString();
        }
        std::unique_ptr<ParameterCatalog> whole, parted;
        {
            // More products per part than any of these files holds, so the scan is made in one
            // piece. The block ends the setting right after the catalog is made.
            const PartSize onePiece(1000000);
            whole = std::make_unique<ParameterCatalog>(path, true);
        }
        {
            const PartSize oneProductEach(1);
            // One product per part, the finest division there is, so rows of different products
            // always come from different parts.
            parted = std::make_unique<ParameterCatalog>(path, true);
        }
        ASSERT_EQ(whole->loadError(), QString());
        ASSERT_EQ(parted->loadError(), QString());
        const std::shared_ptr<const IParameterCatalog> wholeRows = whole->takePickerRowsCatalog();
        const std::shared_ptr<const IParameterCatalog> partedRows = parted->takePickerRowsCatalog();
        // Both pointers are dereferenced below. Rows must be there even for the files that the
        // parts cannot answer for, as these are read again in one piece.
        ASSERT_TRUE(wholeRows && partedRows);

        // The single scan is the reference; its order and content decide for the rest of the case.
        const QStringList expected = allRows(*wholeRows);
        EXPECT_GT(expected.size(), 10);
        EXPECT_EQ(allRows(*partedRows), expected);

        // Every address of every row, in every protocol and resolution.
        int named = 0;
        for (const QString& text : expected) {
            const QJsonObject row = QJsonDocument::fromJson(text.toUtf8()).object();
            // Each row's numbers are asked under all three protocols, not just its own, so
            // addresses without a binding are compared too.
            for (const int type :
                 {CatalogAddress::CC, CatalogAddress::CC_RPN, CatalogAddress::CC_NRPN}) {
                for (quint8 resolution = 0; resolution < 3; ++resolution) {
                    CatalogAddress a;
                    a.typeCode = type;
                    a.productId = quint16(row.value("product_id").toInt());
                    a.msb = quint8(row.value("msb").toInt());
                    a.lsb = quint8(row.value("lsb").toInt());
                    a.resolution = resolution;
                    const QString name = whole->parameterName(a);
                    EXPECT_EQ(parted->parameterName(a), name);
                    // Null and empty texts compare as equal, so this check is needed to tell "no
                    // such name" from "an empty name".
                    EXPECT_EQ(parted->parameterName(a).isNull(), name.isNull());
                    named += !name.isEmpty();
                    const EnumDefinitionPtr list = whole->enumDefinition(a);
                    const EnumDefinitionPtr same = parted->enumDefinition(a);
                    // Once both are known to agree, a missing list can be skipped; otherwise both
                    // pointers may be followed.
                    ASSERT_EQ(bool(same), bool(list));
                    if (!list)
                        continue;
                    ASSERT_EQ(same->segments.size(), list->segments.size());
                    for (int k = 0; k < list->segments.size(); ++k) {
                        EXPECT_EQ(same->segments[k].min, list->segments[k].min);
                        EXPECT_EQ(same->segments[k].max, list->segments[k].max);
                        EXPECT_EQ(same->segments[k].kind, list->segments[k].kind);
                        EXPECT_EQ(same->segments[k].label, list->segments[k].label);
                    }
                }
            }
        }
        // Shows that the lookups found names at all and did not merely agree on nothing.
        EXPECT_GT(named, 10);

        // Goes on from the rows to the finished lists. Both row catalogs must still hold their
        // rows here, as the reads above did not take them.
        const PickerData a = ParameterPickerModel::buildPickerData(*wholeRows);
        const PickerData b = ParameterPickerModel::buildPickerData(*partedRows);
        for (const bool cc : {false, true}) {
            SCOPED_TRACE(cc ? "CC only" : "full");
            const ParameterPickerSnapshot& x = cc ? *a.ccOnly : *a.full;
            const ParameterPickerSnapshot& y = cc ? *b.ccOnly : *b.full;
            expectSameItems(x.items, y.items);
            expectSameItems(x.rpnItems, y.rpnItems);
            EXPECT_EQ(x.error, y.error);
            ASSERT_EQ(x.devices.size(), y.devices.size());
            for (int d = 0; d < x.devices.size(); ++d) {
                EXPECT_EQ(x.devices[d].label, y.devices[d].label);
                EXPECT_EQ(x.devices[d].searchText, y.devices[d].searchText);
            }
        }
    }
}

// Test classes get a new object per test, so each test has its own file copy and catalog, and with
// it a preparation no other test has started.
class PickerModelTest : public ::testing::Test
{
protected:
    // Must be declared before the catalog: it provides the path for the catalog's initializer, and
    // members are destroyed in reverse order, so the catalog goes before the files do.
    CatalogFiles files;
    ParameterCatalog catalog{files.applicationCopy()};

    // A model with its data taken.
    std::unique_ptr<ParameterPickerModel> loadedModel(bool ccOnly)
    {
        auto model = std::make_unique<ParameterPickerModel>(catalog, ccOnly);
        // The preparation may be done already, and then there is no signal left to wait for.
        if (model->isLoading()) {
            QSignalSpy spy(model.get(), &ParameterPickerModel::loaded);
            // ASSERT cannot be used in a function that returns a value. The check after the block
            // reports a model that is still loading.
            EXPECT_TRUE(spy.wait(10000));
        }
        EXPECT_FALSE(model->isLoading());
        return model;
    }
};

TEST_F(PickerModelTest, ModelsOfOneCatalogShareOnePreparation)
{
    ParameterPickerModel first(catalog, false);
    // The preparation runs on a worker and may already be done here.
    if (first.isLoading()) {
        // A model that is still loading is empty and does not block its reader.
        EXPECT_EQ(first.rowCount(), 0);
        QSignalSpy spy(&first, &ParameterPickerModel::loaded);
        ASSERT_TRUE(spy.wait(10000));
    }
    EXPECT_FALSE(first.isLoading());
    EXPECT_GT(first.rowCount(), 0);
    // Taken after the first model has loaded, so that the comparison below shows whether the
    // second model replaced the prepared data.
    const auto cache = catalog.pickerCache;
    ParameterPickerModel second(catalog, false);
    // No waiting here: the second model finds the data prepared and is usable as soon as it is
    // made.
    EXPECT_FALSE(second.isLoading());
    EXPECT_EQ(catalog.pickerCache, cache);
    // Both models show the same snapshot. Filtering is a matter of each model and must therefore
    // leave the snapshot unchanged.
    EXPECT_EQ(second.currentSnapshot(), first.currentSnapshot());
    EXPECT_EQ(second.rowCount(), first.rowCount());
}

TEST_F(PickerModelTest, FilterByDeviceAndWords)
{
    auto model = loadedModel(false);
    const auto snapshot = model->currentSnapshot();
    // The second argument selects the rows: -1 takes those of all devices, 0 the standard RPNs,
    // and any other number the product with that id. With -1 the RPN list is not included, so the
    // count is that of the CC and NRPN rows.
    model->filter("", -1);
    EXPECT_EQ(model->rowCount(), int(snapshot->items.size()));
    model->filter("", 0);
    EXPECT_EQ(model->rowCount(), 16);
    model->filter("", 5);
    EXPECT_EQ(shownNames(*model),
              (QStringList{"Bypass", "Chorus Depth", "Input Gain", "Reverb Mix", "Reverb Size"}));
    // Both words occur in "cutoff".
    model->filter("  cut  OFF ", -1);
    // Spaces around and between the words do not count, and neither does case. Three products have
    // such a parameter.
    EXPECT_EQ(shownNames(*model), (QStringList{"Cutoff", "Cutoff", "Cutoff"}));
    // A word may also match the manufacturer's name, and each word must be found: one of the three
    // rows drops out.
    model->filter("cut  KORVIN", -1);
    EXPECT_EQ(shownNames(*model), (QStringList{"Cutoff", "Cutoff"}));
    // The type of a binding is part of the search text, so a protocol can be typed as a word.
    model->filter("NRPN cut", 1);
    EXPECT_EQ(shownNames(*model), (QStringList{"Cutoff"}));
    model->filter("brightness", -1);
    EXPECT_EQ(model->rowCount(), 2); // Meridian 8 and Drift Mono
    // Addresses are searchable as they are shown; #130 is MSB 1, LSB 2.
    model->filter("#130", 2);
    EXPECT_EQ(shownNames(*model), (QStringList{"Cutoff"}));
    // Neither of the names found holds "3d", so the words also match other texts of a standard
    // row.
    model->filter("3d gain", 0);
    EXPECT_EQ(shownNames(*model), (QStringList{"Gain", "Gain at maximum distance"}));
}

TEST_F(PickerModelTest, SearchWordsMatchInAnyOrderAndCase)
{
    CannedCatalog canned;
    QJsonObject a = binding("CC", 1, 1, "Cutoff", 74, 0, 0);
    // Puts "off" into the search words as well as into the name, so a match that needed the words
    // in one order would have a place for it either way.
    a.insert("search_text", "switch off");
    // The second row has "cut" but no "off". It must drop out, since one matching word is not
    // enough.
    canned.cc = QJsonArray{a, binding("CC", 1, 2, "Cut Level", 75, 0, 0)};
    // No wait is needed: with this catalog the model is ready at once.
    ParameterPickerModel model(canned, false);
    model.filter("cut  OFF", -1);
    EXPECT_EQ(shownNames(model), (QStringList{"Cutoff"}));
    model.filter("OFF cut", -1);
    EXPECT_EQ(shownNames(model), (QStringList{"Cutoff"}));
}

TEST_F(PickerModelTest, CcOnlyModelHasNoRpnOrNrpnBindings)
{
    auto model = loadedModel(true);
    model->filter("", 0);
    // The CC-only data has no RPN rows, so the choice that shows 16 rows in the full model shows
    // none here.
    EXPECT_EQ(model->rowCount(), 0);
    model->filter("", -1);
    // Stops if the list is empty, as the loop below would then pass without looking at a binding.
    ASSERT_GT(model->rowCount(), 0);
    for (int r = 0; r < model->rowCount(); ++r)
        for (const PickerBinding& b : model->item(r).bindings)
            EXPECT_EQ(QJsonObject(b).value("type").toString(), QStringLiteral("CC"));
    // The search text of a CC-only row is made from its CC bindings, so the word finds nothing
    // even for parameters that also have an NRPN address.
    model->filter("nrpn", -1);
    EXPECT_EQ(model->rowCount(), 0);
    model->filter("cut", 1);
    ASSERT_EQ(model->rowCount(), 1);
    // The same parameter lists a third address, its NRPN one, in the full data. Here the addresses
    // are made anew from the two CC bindings.
    EXPECT_EQ(model->item(0).addresses, QStringLiteral("CC 74   |   CC MSB 74, LSB 106"));
    // Fjell Drum sends NRPN only: no device in the CC list.
    for (const ParameterPickerDevice& d : model->currentSnapshot()->devices)
        EXPECT_NE(d.productId, 4);
}

TEST_F(PickerModelTest, RowTexts)
{
    auto model = loadedModel(false);
    model->filter("unison", 1);
    ASSERT_EQ(model->rowCount(), 1);
    const QModelIndex index = model->index(0, 0);
    EXPECT_EQ(model->data(index, Qt::DisplayRole).toString(), QStringLiteral("Unison"));
    // The tooltip gives one item per line with the section included; the accessible text below
    // joins them with commas and leaves the section out.
    EXPECT_EQ(model->data(index, Qt::ToolTipRole).toString(),
              QStringLiteral("Unison\nKorvin Instruments\nMeridian 8\nGlobal\nCC 94"));
    EXPECT_EQ(model->data(index, Qt::AccessibleTextRole).toString(),
              QStringLiteral("Unison, Korvin Instruments, Meridian 8, CC 94"));
    // A role the model does not serve gives an invalid value and not an empty text.
    EXPECT_FALSE(model->data(index, Qt::DecorationRole).isValid());
    // The filter leaves one row, so row 5 does not exist and the index is invalid. The model must
    // answer that without reading past its rows.
    EXPECT_FALSE(model->data(model->index(5, 0), Qt::DisplayRole).isValid());
    // A flat list: a row has no rows below it, which views ask about by passing the row as the
    // parent.
    EXPECT_EQ(model->rowCount(index), 0);
}
