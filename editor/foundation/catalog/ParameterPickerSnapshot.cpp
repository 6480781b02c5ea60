#include "foundation/catalog/ParameterPickerSnapshot.h"

#include "foundation/catalog/IParameterCatalog.h"
#include "foundation/catalog/ParameterPickerModel.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QStringBuilder>
#include <QVarLengthArray>

#include <algorithm>
#include <atomic>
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
    std::vector<std::thread> helpers;
    for (size_t p = 0; p < parts; ++p) {
        const size_t from = count * p / parts;
        const size_t to = count * (p + 1) / parts;
        if (p + 1 < parts)
            helpers.emplace_back([&work, p, from, to]() { work(p, from, to); });
        else
            work(p, from, to);
    }
    for (std::thread& helper : helpers)
        helper.join();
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
    if (!upper)
        return;
    QChar* c = out.data() + from;
    for (QChar* end = out.data() + out.size(); c != end; ++c) {
        const ushort u = c->unicode();
        if (u >= 'A' && u <= 'Z')
            *c = QChar(ushort(u + ('a' - 'A')));
    }
}

// The normalized search words of a row's bindings of one kind; most rows
// have few.
using Words = QVarLengthArray<QString, 4>;

// The row of the CC-only list made from a row of items: its CC bindings
// alone, searched by the normalized texts already made for the full row.
void addCcOnlyItem(ParameterPickerSnapshot& ccOnly, const ParameterPickerItem& item,
                   const QString& base, const Words& words,
                   const ParameterPickerModel::AddressFormats& formats)
{
    QVarLengthArray<const QString*, 4> kept;
    for (size_t b = 0; b < item.bindings.size(); ++b)
        if (item.bindings[b].protocol() == PickerBinding::Protocol::CC)
            kept.append(&words[int(b)]);
    if (kept.isEmpty())
        return;
    ParameterPickerItem copy;
    copy.parameterName = item.parameterName;
    copy.manufacturerName = item.manufacturerName;
    copy.productName = item.productName;
    copy.section = item.section;
    copy.productAliases = item.productAliases;
    copy.sortKey = item.sortKey;
    copy.productId = item.productId;
    copy.standard = item.standard;
    if (size_t(kept.size()) == item.bindings.size()) {
        copy.bindings = item.bindings;
        copy.addresses = item.addresses;
    } else {
        copy.bindings.reserve(size_t(kept.size()));
        for (const PickerBinding& binding : item.bindings)
            if (binding.protocol() == PickerBinding::Protocol::CC)
                copy.bindings.push_back(binding);
        copy.addresses = ParameterPickerModel::addresses(copy, formats);
    }
    static const QString cc = normalizePickerText(QStringLiteral(" CC"));
    const QChar space(QLatin1Char(' '));
    int size = base.size() + 1 + copy.addresses.size();
    for (const QString* w : kept)
        size += 1 + w->size() + cc.size();
    QString search;
    search.reserve(size);
    search += base;
    search += space;
    appendNormalized(search, copy.addresses);
    for (const QString* w : kept) {
        search += space;
        search += *w;
        search += cc;
    }
    copy.searchText = std::move(search);
    ccOnly.items.push_back(std::move(copy));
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
    // A text shared with one seen before is found by its data; the copy kept
    // holds that data, so no other text can take its place.
    const auto shared = byData.constFind(text.constData());
    if (shared != byData.cend() && shared->first.size() == text.size())
        return shared->second;
    auto it = done.constFind(text);
    if (it == done.cend())
        it = done.insert(text, normalizePickerText(text));
    byData.insert(text.constData(), qMakePair(text, *it));
    return *it;
}

QStringList pickerSearchWords(const QString& text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return normalizePickerText(text).split(whiteSpace, Qt::SkipEmptyParts);
}

QSharedPointer<ParameterPickerSnapshot> buildPickerSnapshot(const IParameterCatalog& catalog,
                                                            ParameterPickerSnapshot* ccOnly)
{
    auto snapshot = QSharedPointer<ParameterPickerSnapshot>::create();
    std::vector<ParameterPickerItem> rows;
    // Row keys: "db:product:parameter" as a pair of numbers, standard keys as text.
    QHash<QPair<qint64, qint64>, int> databaseRows;
    QHash<QString, int> standardRows;
    // The normalized names of each row, joined later into its texts.
    struct Names
    {
        QString parameter, manufacturer, product, section, aliases;
    };
    std::vector<Names> names;

    QString error;
    std::vector<PickerBinding> records = catalog.takePickerControllerBindings(&error);
    if (!error.isEmpty())
        snapshot->error = error;
    const QJsonArray standardRecords = catalog.pickerBindings(QStringLiteral("RPN"), &error);
    // Grown once: the few standard records would otherwise move every record.
    records.reserve(records.size() + size_t(standardRecords.size()));
    for (const QJsonValue& v : standardRecords)
        records.emplace_back(v.toObject());
    if (!error.isEmpty())
        snapshot->error = error;

    rows.reserve(records.size());
    databaseRows.reserve(int(records.size()));
    const QChar unitSeparator(0x1F);
    for (PickerBinding& record : records) {
        const bool standard = isStandard(record);
        int* position = nullptr;
        bool added = false;
        if (standard) {
            const QJsonValue key = record.value("standard_key");
            auto it = standardRows.find(key.isString() ? key.toString() : QString());
            if (it == standardRows.end()) {
                it = standardRows.insert(key.isString() ? key.toString() : QString(),
                                         int(rows.size()));
                added = true;
            }
            position = &*it;
        } else {
            const QPair<qint64, qint64> key(record.toLongLong(PickerBinding::PRODUCT_ID),
                                            record.toLongLong(PickerBinding::PARAMETER_ID));
            auto it = databaseRows.find(key);
            if (it == databaseRows.end()) {
                it = databaseRows.insert(key, int(rows.size()));
                added = true;
            }
            position = &*it;
        }
        if (added) {
            ParameterPickerItem row;
            row.parameterName = record.text(PickerBinding::PARAMETER_NAME);
            row.manufacturerName = record.text(PickerBinding::MANUFACTURER_NAME);
            row.productName = record.text(PickerBinding::PRODUCT_NAME);
            row.section = record.text(PickerBinding::SECTION);
            row.productAliases = record.text(PickerBinding::PRODUCT_ALIASES);
            row.productId = quint16(record.toLongLong(PickerBinding::PRODUCT_ID));
            row.standard = standard;
            row.bindings.reserve(2); // mostly a CC and an NRPN
            rows.push_back(std::move(row));
        }
        rows[size_t(*position)].bindings.push_back(std::move(record));
    }

    // Rows come in the order of devices: a part normalizes the texts of its
    // devices once.
    names.resize(rows.size());
    const size_t namingParts = partsFor(rows.size());
    std::vector<PickerTextNormalizer> normalizers(namingParts);
    inParts(namingParts, rows.size(), [&](size_t part, size_t from, size_t to) {
        PickerTextNormalizer& normalize = normalizers[part];
        for (size_t r = from; r < to; ++r) {
            ParameterPickerItem& row = rows[r];
            Names& n = names[r];
            n = Names{normalizePickerText(row.parameterName), normalize(row.manufacturerName),
                      normalize(row.productName), normalize(row.section),
                      normalize(row.productAliases)};
            row.sortKey = n.parameter % unitSeparator % n.manufacturer % unitSeparator % n.product
                          % unitSeparator % n.section;
        }
    });

    std::vector<int> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [&rows](int a, int b) {
        return rows[size_t(a)].sortKey < rows[size_t(b)].sortKey;
    });

    const QChar space(QLatin1Char(' '));
    const ParameterPickerModel::AddressFormats formats;
    // The normalized type of each protocol; other types are normalized as met.
    static const QString protocolWords[] = {QString(), normalizePickerText(QStringLiteral("CC")),
                                            normalizePickerText(QStringLiteral("NRPN")),
                                            normalizePickerText(QStringLiteral("RPN"))};
    // The rows are split into parts made side by side on large catalogs;
    // each part keeps the order, and the parts are joined in order.
    struct Part
    {
        ParameterPickerSnapshot ccOnly;
        std::vector<ParameterPickerItem> items, rpnItems;
        PickerTextNormalizer normalize;
    };
    std::vector<Part> parts(partsFor(order.size()));
    inParts(parts.size(), order.size(), [&](size_t p, size_t from, size_t to) {
        Part& part = parts[p];
        part.items.reserve(to - from);
        if (ccOnly)
            part.ccOnly.items.reserve(to - from);
        for (size_t at = from; at != to; ++at) {
            const int i = order[at];
            ParameterPickerItem& row = rows[size_t(i)];
            const Names& n = names[size_t(i)];
            const QString base = n.parameter % space % n.manufacturer % space % n.product % space
                                 % n.section % space % n.aliases;
            std::vector<PickerBinding> all = std::move(row.bindings);
            bool hasRpn = false, hasOther = false;
            for (const PickerBinding& binding : all)
                (binding.protocol() == PickerBinding::Protocol::RPN ? hasRpn : hasOther) = true;
            for (const bool rpnKind : {false, true}) {
                if (!(rpnKind ? hasRpn : hasOther))
                    continue;
                // The row itself serves its last kind.
                ParameterPickerItem copy = rpnKind || !hasRpn ? std::move(row) : row;
                // A row of one kind takes the bindings themselves.
                const bool oneKind = !(hasRpn && hasOther);
                // The normalized search words and types of each binding kept;
                // the CC-only row takes the words of texts alone.
                Words words, types;
                int size = base.size();
                for (const PickerBinding& binding : all) {
                    const PickerBinding::Protocol protocol = binding.protocol();
                    if ((protocol == PickerBinding::Protocol::RPN) != rpnKind)
                        continue;
                    if (!oneKind) {
                        if (copy.bindings.empty())
                            copy.bindings.reserve(all.size());
                        copy.bindings.push_back(binding);
                    }
                    const QString text = binding.text(PickerBinding::SEARCH_TEXT);
                    words.append(normalizePickerText(
                        text.isNull() ? asText(binding.column(PickerBinding::SEARCH_TEXT)) : text));
                    types.append(protocol == PickerBinding::Protocol::Other
                                     ? part.normalize(binding.text(PickerBinding::TYPE))
                                     : protocolWords[int(protocol)]);
                    size += 2 + words.back().size() + types.back().size();
                }
                if (oneKind)
                    copy.bindings = std::move(all);
                copy.addresses = ParameterPickerModel::addresses(copy, formats);
                QString search;
                search.reserve(size + 1 + copy.addresses.size());
                search += base;
                for (int w = 0; w < words.size(); ++w) {
                    search += space;
                    search += words[w];
                    search += space;
                    search += types[w];
                }
                search += space;
                // Addresses differ row by row: a cache would only grow.
                appendNormalized(search, copy.addresses);
                copy.searchText = std::move(search);
                if (ccOnly && !rpnKind) {
                    for (int w = 0; w < words.size(); ++w)
                        if (copy.bindings[size_t(w)].text(PickerBinding::SEARCH_TEXT).isNull())
                            words[w] = QString();
                    addCcOnlyItem(part.ccOnly, copy, base, words, formats);
                }
                (rpnKind ? part.rpnItems : part.items).push_back(std::move(copy));
            }
        }
    });

    auto append = [](std::vector<ParameterPickerItem>& to, std::vector<ParameterPickerItem>& from) {
        to.insert(to.end(), std::make_move_iterator(from.begin()),
                  std::make_move_iterator(from.end()));
        from = std::vector<ParameterPickerItem>();
    };
    snapshot->items.reserve(rows.size());
    if (ccOnly)
        ccOnly->items.reserve(ccOnly->items.size() + rows.size());
    for (Part& part : parts) {
        append(snapshot->items, part.items);
        append(snapshot->rpnItems, part.rpnItems);
        if (ccOnly)
            append(ccOnly->items, part.ccOnly.items);
    }

    buildPickerDeviceLabels(*snapshot);
    return snapshot;
}

void buildPickerDeviceLabels(ParameterPickerSnapshot& snapshot)
{
    QSet<int> seen;
    for (const ParameterPickerItem& item : snapshot.items) {
        if (item.standard || seen.contains(item.productId))
            continue;
        seen.insert(item.productId);
        ParameterPickerDevice device;
        device.productId = item.productId;
        device.label = item.manufacturerName + QLatin1String(" / ") + item.productName;
        device.searchText =
            normalizePickerText(device.label + QLatin1Char(' ') + item.productAliases);
        snapshot.devices.append(device);
    }
    // Sorted as comparePickerNames orders them, each label normalized once.
    struct Keyed
    {
        QString key;
        ParameterPickerDevice device;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(snapshot.devices.size()));
    for (ParameterPickerDevice& device : snapshot.devices)
        keyed.push_back({normalizePickerText(device.label), std::move(device)});
    std::sort(keyed.begin(), keyed.end(),
              [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (int i = 0; i < snapshot.devices.size(); ++i)
        snapshot.devices[i] = std::move(keyed[size_t(i)].device);
}

bool comparePickerNames(const ParameterPickerDevice& a, const ParameterPickerDevice& b)
{
    return normalizePickerText(a.label) < normalizePickerText(b.label);
}
