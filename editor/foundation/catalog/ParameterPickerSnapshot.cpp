#include "foundation/catalog/ParameterPickerSnapshot.h"

#include "foundation/catalog/IParameterCatalog.h"
#include "foundation/catalog/ParameterPickerModel.h"
#include "foundation/catalog/SideBySide.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QStringBuilder>
#include <QVarLengthArray>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

namespace {

// Rows below twice this many are made on the calling thread alone.
std::atomic<size_t> s_rowsPerPart{8192};
constexpr size_t MAX_PARTS = 4;

// How many parts of count rows are made side by side.
size_t partsFor(size_t count)
{
    const size_t rowsPerPart = std::max<size_t>(1, s_rowsPerPart.load());
    if (count < rowsPerPart * 2)
        return 1;
    return std::min({MAX_PARTS, size_t(std::max(2u, std::thread::hardware_concurrency())),
                     count / rowsPerPart});
}

// Calls work(part, from, to) for each of `parts` even slices of [0, count),
// the last one on the calling thread, and returns when all are done.
template <typename Work> void inParts(size_t parts, size_t count, const Work& work)
{
    std::vector<std::function<void()>> tasks;
    for (size_t p = parts; p-- > 0;) {
        const size_t from = count * p / parts;
        const size_t to = count * (p + 1) / parts;
        tasks.push_back([&work, p, from, to]() { work(p, from, to); });
    }
    sidebyside::run(tasks);
}

bool isStandard(const PickerBinding& record)
{
    if (record.isDatabaseRow())
        return false;
    const QJsonValue origin = record.value("origin");
    return origin.isString() && origin.toString() == QLatin1String("standard_rpn");
}

// A JSON value as text: strings as they are, numbers in decimal, else empty.
QString asText(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return v.toVariant().toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

bool isAscii(const QString& text, bool& upper)
{
    upper = false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u >= 0x80)
            return false;
        upper = upper || (u >= 'A' && u <= 'Z');
    }
    return true;
}

// ASCII folded to lower case in place.
void foldAscii(QChar* from, QChar* to)
{
    for (QChar* c = from; c != to; ++c) {
        const ushort u = c->unicode();
        if (u >= 'A' && u <= 'Z')
            *c = QChar(ushort(u + ('a' - 'A')));
    }
}

// Appends normalizePickerText(text) without making it first.
void appendNormalized(QString& out, const QString& text)
{
    bool upper = false;
    if (!isAscii(text, upper)) {
        out += normalizePickerText(text);
        return;
    }
    const int from = out.size();
    out += text;
    if (upper)
        foldAscii(out.data() + from, out.data() + out.size());
}

// A text written piece by piece into a string made at its final size, once.
// Pieces beyond that size are cut off, never written past it.
class TextWriter
{
public:
    explicit TextWriter(int size)
        : text(size, Qt::Uninitialized), at(text.data()), end(at + text.size())
    {}
    TextWriter& operator<<(const QString& piece)
    {
        Q_ASSERT(piece.size() <= end - at);
        at = std::copy_n(piece.constData(), std::min<std::ptrdiff_t>(piece.size(), end - at), at);
        return *this;
    }
    TextWriter& operator<<(QChar c)
    {
        Q_ASSERT(at != end);
        if (at != end)
            *at++ = c;
        return *this;
    }
    // A piece written as normalizePickerText gives it, made by normalized():
    // ASCII is folded as it is written, without a copy of its own.
    struct Normalized
    {
        QString text;
        bool fold = false; // ASCII with upper-case letters, folded as written
    };
    static Normalized normalized(const QString& piece)
    {
        bool upper = false;
        if (!isAscii(piece, upper))
            return {normalizePickerText(piece), false};
        return {piece, upper};
    }
    TextWriter& operator<<(const Normalized& piece)
    {
        QChar* from = at;
        *this << piece.text;
        if (piece.fold)
            foldAscii(from, at);
        return *this;
    }
    QString take()
    {
        Q_ASSERT(at == end);
        if (at != end)
            text.resize(int(at - text.constData()));
        return std::move(text);
    }

private:
    QString text;
    QChar* at;
    QChar* end;
};

// The normalized search words of a row's bindings of one kind; most rows
// have few. They point at the records' own texts where those are normalized
// already: copies of texts that many rows share would count their references
// on every thread at once.
using Words = QVarLengthArray<const QString*, 4>;

// The row of the CC-only list made from a row of items: its CC bindings
// alone (it has some), searched by the normalized texts already made for the
// full row. Its names are the full row's own strings.
template <typename WriteBase>
void setCcOnlyItem(ParameterPickerItem& row, const ParameterPickerItem& item, int baseSize,
                   const WriteBase& writeBase, const Words& words,
                   const ParameterPickerModel::AddressFormats& formats)
{
    QVarLengthArray<const QString*, 4> kept;
    for (size_t b = 0; b < item.bindings.size(); ++b)
        if (item.bindings[b].protocol() == PickerBinding::Protocol::CC)
            kept.append(words[int(b)]);
    row.parameterName = item.parameterName;
    row.manufacturerName = item.manufacturerName;
    row.productName = item.productName;
    row.section = item.section;
    row.productAliases = item.productAliases;
    row.productId = item.productId;
    row.standard = item.standard;
    if (size_t(kept.size()) == item.bindings.size()) {
        row.bindings = item.bindings;
        row.addresses = item.addresses;
    } else {
        row.bindings.reserve(size_t(kept.size()));
        for (const PickerBinding& binding : item.bindings)
            if (binding.protocol() == PickerBinding::Protocol::CC)
                row.bindings.push_back(binding);
        row.addresses = ParameterPickerModel::addresses(row, formats);
    }
    static const QString cc = normalizePickerText(QStringLiteral(" CC"));
    const QChar space(QLatin1Char(' '));
    const TextWriter::Normalized addresses = TextWriter::normalized(row.addresses);
    int size = baseSize + 1 + addresses.text.size();
    for (const QString* w : kept)
        size += 1 + w->size() + cc.size();
    TextWriter search(size);
    writeBase(search);
    search << space << addresses;
    for (const QString* w : kept)
        search << space << *w << cc;
    row.searchText = search.take();
}

} // namespace

size_t setPickerRowsPerPart(size_t rows) { return s_rowsPerPart.exchange(rows); }

QString normalizePickerText(const QString& text)
{
    // ASCII is its own NFC form and folds to lower case: most catalog texts
    // are ASCII and skip the Unicode tables.
    bool upper = false;
    if (!isAscii(text, upper))
        return text.normalized(QString::NormalizationForm_C).toCaseFolded();
    if (!upper)
        return text;
    QString folded;
    folded.reserve(text.size());
    appendNormalized(folded, text);
    return folded;
}

QString PickerTextNormalizer::operator()(const QString& text)
{
    for (const QPair<QString, QString>& seen : recent)
        if (seen.first.constData() == text.constData() && seen.first.size() == text.size())
            return seen.second;
    auto it = done.constFind(text);
    if (it == done.cend())
        it = done.insert(text, normalizePickerText(text));
    recent[next] = qMakePair(text, *it);
    next = (next + 1) % RECENT;
    return *it;
}

QStringList pickerSearchWords(const QString& text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return normalizePickerText(text).split(whiteSpace, Qt::SkipEmptyParts);
}

namespace {

// The normalized names of a row, joined later into its texts.
struct Names
{
    QString parameter, manufacturer, product, section, aliases;
};

// How the names order rows: as the normalized parameter, manufacturer,
// product and section joined by U+001F compare, without joining them.
bool joinedNamesLess(const Names& a, const Names& b)
{
    const QChar unitSeparator(0x1F);
    const QString* x[] = {&a.parameter, &a.manufacturer, &a.product, &a.section};
    const QString* y[] = {&b.parameter, &b.manufacturer, &b.product, &b.section};
    constexpr int LAST = 3;
    for (int k = 0; k <= LAST; ++k) {
        const QString& s = *x[k];
        const QString& t = *y[k];
        const int n = std::min(s.size(), t.size());
        const auto differ = std::mismatch(s.constData(), s.constData() + n, t.constData());
        if (differ.first != s.constData() + n)
            return differ.first->unicode() < differ.second->unicode();
        if (s.size() == t.size())
            continue;
        // One is a prefix of the other: the shorter one goes on with the
        // separator, or ends after the last name.
        const bool shorterFirst = s.size() < t.size();
        if (k == LAST)
            return shorterFirst;
        const ushort next = (shorterFirst ? t : s)[n].unicode();
        if (next != unitSeparator.unicode())
            return shorterFirst == (unitSeparator.unicode() < next);
        // A separator inside a name: compare the joined texts themselves.
        const auto joined = [&](const QString* const* names) -> QString {
            return *names[0] % unitSeparator % *names[1] % unitSeparator % *names[2] % unitSeparator
                   % *names[3];
        };
        return joined(x) < joined(y);
    }
    return false;
}

} // namespace

QString pickerSortKey(const ParameterPickerItem& item)
{
    const QChar unitSeparator(0x1F);
    return normalizePickerText(item.parameterName) % unitSeparator
           % normalizePickerText(item.manufacturerName) % unitSeparator
           % normalizePickerText(item.productName) % unitSeparator
           % normalizePickerText(item.section);
}

QSharedPointer<ParameterPickerSnapshot> buildPickerSnapshot(const IParameterCatalog& catalog,
                                                            ParameterPickerSnapshot* ccOnly)
{
    auto snapshot = QSharedPointer<ParameterPickerSnapshot>::create();
    std::vector<ParameterPickerItem> rows;
    // Standard records' rows by their keys.
    QHash<QString, int> standardRows;
    std::vector<Names> names;

    QString error;
    std::vector<PickerBinding> records = catalog.takePickerControllerBindings(&error);
    if (!error.isEmpty())
        snapshot->error = error;
    const QJsonArray standardRecords = catalog.pickerBindings(QStringLiteral("RPN"), &error);
    if (!error.isEmpty())
        snapshot->error = error;

    rows.reserve(records.size() + size_t(standardRecords.size()));
    const auto newRow = [&](const PickerBinding& record, bool standard, size_t bindings) {
        ParameterPickerItem row;
        row.parameterName = record.text(PickerBinding::PARAMETER_NAME);
        row.manufacturerName = record.text(PickerBinding::MANUFACTURER_NAME);
        row.productName = record.text(PickerBinding::PRODUCT_NAME);
        row.section = record.text(PickerBinding::SECTION);
        row.productAliases = record.text(PickerBinding::PRODUCT_ALIASES);
        row.productId = quint16(record.toLongLong(PickerBinding::PRODUCT_ID));
        row.standard = standard;
        row.bindings.reserve(bindings);
        rows.push_back(std::move(row));
        return int(rows.size() - 1);
    };
    // A standard record's row by its key, made when the key is first met.
    const auto standardRow = [&](const PickerBinding& record) {
        const QJsonValue key = record.value("standard_key");
        const QString text = key.isString() ? key.toString() : QString();
        auto it = standardRows.find(text);
        if (it == standardRows.end())
            it = standardRows.insert(text, newRow(record, true, 2));
        return *it;
    };

    // The other records' rows, by "db:product:parameter" as a pair of
    // numbers: the records sorted by their keys fall into groups, each led
    // by its first record.
    struct Keyed
    {
        qint64 product, parameter;
        quint32 record;
        bool operator<(const Keyed& o) const
        {
            return product != o.product       ? product < o.product
                   : parameter != o.parameter ? parameter < o.parameter
                                              : record < o.record;
        }
    };
    std::vector<char> standard(records.size());
    std::vector<Keyed> keyed;
    keyed.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        standard[i] = isStandard(records[i]);
        if (!standard[i])
            keyed.push_back(Keyed{records[i].toLongLong(PickerBinding::PRODUCT_ID),
                                  records[i].toLongLong(PickerBinding::PARAMETER_ID), quint32(i)});
    }
    std::sort(keyed.begin(), keyed.end());
    // The leading record of each record's group and the group's size.
    std::vector<quint32> leader(records.size());
    std::vector<quint32> groupSize(records.size());
    for (size_t from = 0; from < keyed.size();) {
        size_t to = from + 1;
        while (to < keyed.size() && keyed[to].product == keyed[from].product
               && keyed[to].parameter == keyed[from].parameter)
            ++to;
        for (size_t k = from; k < to; ++k)
            leader[keyed[k].record] = keyed[from].record;
        groupSize[keyed[from].record] = quint32(to - from);
        from = to;
    }
    keyed = std::vector<Keyed>();
    // Rows come in the order of their first records, their bindings in the
    // order of the records. leader[i] becomes the row of record i.
    for (size_t i = 0; i < records.size(); ++i) {
        int row;
        if (standard[i]) {
            row = standardRow(records[i]);
        } else if (leader[i] == i) {
            row = newRow(records[i], false, groupSize[i]);
        } else {
            row = int(leader[leader[i]]);
        }
        leader[i] = quint32(row);
        rows[size_t(row)].bindings.push_back(std::move(records[i]));
    }
    records = std::vector<PickerBinding>(); // each moved into its row
    // The RPN list: standard records, or other catalogs' records, which may
    // join rows made above.
    QHash<QPair<qint64, qint64>, int> databaseRows;
    bool indexed = false;
    for (const QJsonValue& v : standardRecords) {
        PickerBinding record(v.toObject());
        int row;
        if (isStandard(record)) {
            row = standardRow(record);
        } else {
            const auto keyOf = [](const PickerBinding& b) {
                return qMakePair(b.toLongLong(PickerBinding::PRODUCT_ID),
                                 b.toLongLong(PickerBinding::PARAMETER_ID));
            };
            if (!indexed) {
                for (size_t r = 0; r < rows.size(); ++r)
                    if (!rows[r].standard)
                        databaseRows.insert(keyOf(rows[r].bindings.front()), int(r));
                indexed = true;
            }
            auto it = databaseRows.find(keyOf(record));
            if (it == databaseRows.end())
                it = databaseRows.insert(keyOf(record), newRow(record, false, 2));
            row = *it;
        }
        rows[size_t(row)].bindings.push_back(std::move(record));
    }

    // Rows come in the order of devices: a part normalizes the texts of its
    // devices once.
    names.resize(rows.size());
    const size_t namingParts = partsFor(rows.size());
    std::vector<PickerTextNormalizer> normalizers(namingParts);
    inParts(namingParts, rows.size(), [&](size_t part, size_t from, size_t to) {
        PickerTextNormalizer& normalize = normalizers[part];
        for (size_t r = from; r < to; ++r) {
            const ParameterPickerItem& row = rows[r];
            names[r] = Names{normalizePickerText(row.parameterName),
                             normalize(row.manufacturerName), normalize(row.productName),
                             normalize(row.section), normalize(row.productAliases)};
        }
    });

    // The lists each row gives an item to: one of its CC and NRPN bindings,
    // one of its RPN bindings and a CC-only one, each when it has such
    // bindings.
    enum : quint8 { TO_ITEMS = 1, TO_RPN_ITEMS = 2, TO_CC_ITEMS = 4 };
    std::vector<quint8> lists(rows.size());
    int items = 0, rpnItems = 0, ccItems = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        quint8 to = 0;
        for (const PickerBinding& binding : rows[r].bindings) {
            const PickerBinding::Protocol protocol = binding.protocol();
            to |= protocol == PickerBinding::Protocol::RPN ? TO_RPN_ITEMS : TO_ITEMS;
            if (protocol == PickerBinding::Protocol::CC && ccOnly)
                to |= TO_CC_ITEMS;
        }
        lists[r] = to;
        items += (to & TO_ITEMS) != 0;
        rpnItems += (to & TO_RPN_ITEMS) != 0;
        ccItems += (to & TO_CC_ITEMS) != 0;
    }
    // The lists are made in place: their items are made ready beside the
    // sort on large catalogs.
    const size_t ccFrom = ccOnly ? ccOnly->items.size() : 0;
    const auto makeLists = [&, items, rpnItems, ccItems]() {
        snapshot->items.resize(size_t(items));
        snapshot->rpnItems.resize(size_t(rpnItems));
        if (ccOnly)
            ccOnly->items.resize(ccFrom + size_t(ccItems));
    };

    // Where each row's items go, in the sorted order.
    struct Place
    {
        int item = -1, rpnItem = -1, ccItem = -1;
    };
    std::vector<int> order(rows.size());
    std::vector<Place> places(order.size());
    const auto sortRows = [&]() {
        // A stable sort of the rows, in parts side by side on large
        // catalogs, merged in order.
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        const auto rowLess = [&names](int a, int b) {
            return joinedNamesLess(names[size_t(a)], names[size_t(b)]);
        };
        const size_t sortParts = partsFor(order.size());
        inParts(sortParts, order.size(), [&](size_t, size_t from, size_t to) {
            std::stable_sort(order.begin() + std::ptrdiff_t(from),
                             order.begin() + std::ptrdiff_t(to), rowLess);
        });
        std::vector<size_t> runs;
        for (size_t p = 0; p <= sortParts; ++p)
            runs.push_back(order.size() * p / sortParts);
        while (runs.size() > 2) {
            std::vector<size_t> merged{0};
            std::vector<std::function<void()>> merging;
            for (size_t r = 0; r + 2 < runs.size(); r += 2) {
                const auto from = order.begin() + std::ptrdiff_t(runs[r]);
                const auto middle = order.begin() + std::ptrdiff_t(runs[r + 1]);
                const auto to = order.begin() + std::ptrdiff_t(runs[r + 2]);
                merging.push_back([=]() { std::inplace_merge(from, middle, to, rowLess); });
                merged.push_back(runs[r + 2]);
            }
            if (merged.back() != runs.back())
                merged.push_back(runs.back());
            sidebyside::run(merging);
            runs.swap(merged);
        }
        int item = 0, rpnItem = 0, ccItem = 0;
        for (size_t at = 0; at < order.size(); ++at) {
            const quint8 to = lists[size_t(order[at])];
            Place& place = places[at];
            if (to & TO_ITEMS)
                place.item = item++;
            if (to & TO_RPN_ITEMS)
                place.rpnItem = rpnItem++;
            if (to & TO_CC_ITEMS)
                place.ccItem = ccItem++;
        }
    };
    if (partsFor(rows.size()) > 1) {
        sidebyside::run({sortRows, makeLists});
    } else {
        makeLists();
        sortRows();
    }

    const QChar space(QLatin1Char(' '));
    const ParameterPickerModel::AddressFormats formats;
    // The normalized type of each protocol; other types are normalized as met.
    static const QString protocolWords[] = {QString(), normalizePickerText(QStringLiteral("CC")),
                                            normalizePickerText(QStringLiteral("NRPN")),
                                            normalizePickerText(QStringLiteral("RPN"))};
    // The rows are split into parts made side by side on large catalogs;
    // each writes its own places.
    const size_t parts = partsFor(order.size());
    std::vector<PickerTextNormalizer> typeNormalizers(parts);
    inParts(parts, order.size(), [&](size_t p, size_t from, size_t to) {
        PickerTextNormalizer& normalizeType = typeNormalizers[p];
        for (size_t at = from; at != to; ++at) {
            const Place& place = places[at];
            const int i = order[at];
            ParameterPickerItem& row = rows[size_t(i)];
            const Names& n = names[size_t(i)];
            const int baseSize = n.parameter.size() + n.manufacturer.size() + n.product.size()
                                 + n.section.size() + n.aliases.size() + 4;
            const auto writeBase = [&](TextWriter& out) {
                out << n.parameter << space << n.manufacturer << space << n.product << space
                    << n.section << space << n.aliases;
            };
            std::vector<PickerBinding> all = std::move(row.bindings);
            const bool hasRpn = place.rpnItem >= 0, hasOther = place.item >= 0;
            for (const bool rpnKind : {false, true}) {
                if (!(rpnKind ? hasRpn : hasOther))
                    continue;
                ParameterPickerItem& item = rpnKind ? snapshot->rpnItems[size_t(place.rpnItem)]
                                                    : snapshot->items[size_t(place.item)];
                // The row itself serves its last kind.
                item = rpnKind || !hasRpn ? std::move(row) : row;
                // A row of one kind takes the bindings themselves.
                const bool oneKind = !(hasRpn && hasOther);
                // The normalized search words and types of each binding kept;
                // the CC-only row takes the words of texts alone.
                Words words, types;
                // Texts normalized here, never moved while words point at them.
                QVarLengthArray<QString, 4> made;
                made.reserve(int(all.size()) * 2);
                int size = baseSize;
                for (const PickerBinding& binding : all) {
                    const PickerBinding::Protocol protocol = binding.protocol();
                    if ((protocol == PickerBinding::Protocol::RPN) != rpnKind)
                        continue;
                    if (!oneKind) {
                        if (item.bindings.empty())
                            item.bindings.reserve(all.size());
                        item.bindings.push_back(binding);
                    }
                    const QString* stored = binding.storedText(PickerBinding::SEARCH_TEXT);
                    bool upper = false;
                    if (stored && isAscii(*stored, upper) && !upper) {
                        words.append(stored);
                    } else {
                        QString text = stored ? *stored : binding.text(PickerBinding::SEARCH_TEXT);
                        if (text.isNull())
                            text = asText(binding.column(PickerBinding::SEARCH_TEXT));
                        made.append(normalizePickerText(text));
                        words.append(&made.back());
                    }
                    if (protocol == PickerBinding::Protocol::Other) {
                        made.append(normalizeType(binding.text(PickerBinding::TYPE)));
                        types.append(&made.back());
                    } else {
                        types.append(&protocolWords[int(protocol)]);
                    }
                    size += 2 + words.back()->size() + types.back()->size();
                }
                if (oneKind)
                    item.bindings = std::move(all);
                item.addresses = ParameterPickerModel::addresses(item, formats);
                // Addresses differ row by row: a cache would only grow.
                const TextWriter::Normalized addresses = TextWriter::normalized(item.addresses);
                TextWriter search(size + 1 + addresses.text.size());
                writeBase(search);
                for (int w = 0; w < words.size(); ++w)
                    search << space << *words[w] << space << *types[w];
                search << space << addresses;
                item.searchText = search.take();
                if (place.ccItem >= 0 && !rpnKind) {
                    static const QString none;
                    for (int w = 0; w < words.size(); ++w)
                        if (item.bindings[size_t(w)].textIsNull(PickerBinding::SEARCH_TEXT))
                            words[w] = &none;
                    setCcOnlyItem(ccOnly->items[ccFrom + size_t(place.ccItem)], item, baseSize,
                                  writeBase, words, formats);
                }
            }
        }
    });

    buildPickerDeviceLabels(*snapshot);
    return snapshot;
}

namespace {
// The row each device's label is made from: the first one of each product
// other than the standard RPNs, in the order of the items.
std::vector<const ParameterPickerItem*> deviceRows(const ParameterPickerSnapshot& snapshot)
{
    std::vector<const ParameterPickerItem*> rows;
    std::vector<bool> seen(size_t(std::numeric_limits<quint16>::max()) + 1);
    for (const ParameterPickerItem& item : snapshot.items) {
        if (item.standard || seen[item.productId])
            continue;
        seen[item.productId] = true;
        rows.push_back(&item);
    }
    return rows;
}
} // namespace

void buildPickerDeviceLabels(ParameterPickerSnapshot& snapshot)
{
    // Each device's normalized label, its sort key, made once.
    std::vector<QString> keys;
    keys.reserve(size_t(snapshot.devices.size()));
    for (const ParameterPickerDevice& device : snapshot.devices)
        keys.push_back(normalizePickerText(device.label));
    for (const ParameterPickerItem* row : deviceRows(snapshot)) {
        const ParameterPickerItem& item = *row;
        ParameterPickerDevice device;
        device.productId = item.productId;
        device.label = item.manufacturerName + QLatin1String(" / ") + item.productName;
        QString key = normalizePickerText(device.label);
        // A space composes with nothing on either side: the normalized
        // label followed by the normalized aliases is the normalized whole.
        device.searchText = key % QLatin1Char(' ') % normalizePickerText(item.productAliases);
        snapshot.devices.append(std::move(device));
        keys.push_back(std::move(key));
    }
    // Sorted as comparePickerNames orders them.
    std::vector<int> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::sort(order.begin(), order.end(),
              [&keys](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
    QVector<ParameterPickerDevice> sorted;
    sorted.reserve(snapshot.devices.size());
    for (const int i : order)
        sorted.append(std::move(snapshot.devices[i]));
    snapshot.devices = std::move(sorted);
}

void buildPickerDeviceLabels(ParameterPickerSnapshot& snapshot, const ParameterPickerSnapshot& like)
{
    // The same rows in the same order give the same devices in the same
    // order, ties too.
    if (snapshot.devices.isEmpty()) {
        const std::vector<const ParameterPickerItem*> own = deviceRows(snapshot);
        const std::vector<const ParameterPickerItem*> theirs = deviceRows(like);
        const bool same =
            own.size() == theirs.size() && int(own.size()) == like.devices.size()
            && std::equal(own.begin(), own.end(), theirs.begin(),
                          [](const ParameterPickerItem* a, const ParameterPickerItem* b) {
                              return a->productId == b->productId
                                     && a->manufacturerName == b->manufacturerName
                                     && a->productName == b->productName
                                     && a->productAliases == b->productAliases;
                          });
        if (same) {
            snapshot.devices = like.devices;
            return;
        }
    }
    buildPickerDeviceLabels(snapshot);
}

bool comparePickerNames(const ParameterPickerDevice& a, const ParameterPickerDevice& b)
{
    return normalizePickerText(a.label) < normalizePickerText(b.label);
}
