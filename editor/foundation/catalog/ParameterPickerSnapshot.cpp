#include "foundation/catalog/ParameterPickerSnapshot.h"

#include "foundation/catalog/IParameterCatalog.h"
#include "foundation/catalog/ParameterPickerModel.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QStringBuilder>

#include <algorithm>

namespace {

using Column = PickerBinding::Column;

bool isStandard(const PickerBinding &record)
{
    if (record.isDatabaseRow())
        return false;
    const QJsonValue origin = record.value("origin");
    return origin.isString() && origin.toString() == QLatin1String("standard_rpn");
}

// A JSON value as text: strings as they are, numbers in decimal, else empty.
QString asText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return v.toVariant().toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

// The row of the CC-only list made from a row of items: its CC bindings
// alone, searched by the normalized texts already made for the full row.
void addCcOnlyItem(ParameterPickerSnapshot &ccOnly, const ParameterPickerItem &item,
                   const QString &base, const std::vector<QString> &words,
                   PickerTextNormalizer &normalize,
                   const ParameterPickerModel::AddressFormats &formats)
{
    std::vector<const QString *> kept;
    size_t ccCount = 0;
    for (const PickerBinding &binding : item.bindings)
        ccCount += binding.protocol() == PickerBinding::Protocol::CC;
    if (ccCount == 0)
        return;
    ParameterPickerItem copy;
    copy.parameterName = item.parameterName;
    copy.manufacturerName = item.manufacturerName;
    copy.productName = item.productName;
    copy.section = item.section;
    copy.productAliases = item.productAliases;
    copy.sortKey = item.sortKey;
    copy.addresses = item.addresses;
    copy.productId = item.productId;
    copy.standard = item.standard;
    copy.bindings.reserve(ccCount);
    kept.reserve(ccCount);
    for (size_t b = 0; b < item.bindings.size(); ++b) {
        if (item.bindings[b].protocol() == PickerBinding::Protocol::CC) {
            copy.bindings.push_back(item.bindings[b]);
            kept.push_back(&words[b]);
        }
    }
    if (copy.bindings.size() != item.bindings.size())
        copy.addresses = ParameterPickerModel::addresses(copy, formats);
    static const QString cc = normalizePickerText(QStringLiteral(" CC"));
    const QChar space(QLatin1Char(' '));
    QString search = base % space % normalize(copy.addresses);
    for (const QString *w : kept)
        search += space % *w % cc;
    copy.searchText = search;
    ccOnly.items.push_back(std::move(copy));
}

} // namespace

QString normalizePickerText(const QString &text)
{
    // ASCII is its own NFC form and folds to lower case: most catalog texts
    // are ASCII and skip the Unicode tables.
    const QChar *c = text.constData();
    const QChar *end = c + text.size();
    bool upper = false;
    for (; c != end; ++c) {
        const ushort u = c->unicode();
        if (u >= 0x80)
            return text.normalized(QString::NormalizationForm_C).toCaseFolded();
        upper = upper || (u >= 'A' && u <= 'Z');
    }
    if (!upper)
        return text;
    QString folded = text;
    for (QChar &ch : folded) {
        const ushort u = ch.unicode();
        if (u >= 'A' && u <= 'Z')
            ch = QChar(ushort(u + ('a' - 'A')));
    }
    return folded;
}

QString PickerTextNormalizer::operator()(const QString &text)
{
    auto it = done.constFind(text);
    if (it == done.cend())
        it = done.insert(text, normalizePickerText(text));
    return *it;
}

QStringList pickerSearchWords(const QString &text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return normalizePickerText(text).split(whiteSpace, Qt::SkipEmptyParts);
}

QSharedPointer<ParameterPickerSnapshot> buildPickerSnapshot(const IParameterCatalog &catalog,
                                                            ParameterPickerSnapshot *ccOnly)
{
    auto snapshot = QSharedPointer<ParameterPickerSnapshot>::create();
    std::vector<ParameterPickerItem> rows;
    // Row keys: "db:product:parameter" as a pair of numbers, standard keys as text.
    QHash<QPair<qint64, qint64>, int> databaseRows;
    QHash<QString, int> standardRows;
    PickerTextNormalizer normalize;
    // The normalized names of each row, joined later into its texts.
    struct Names
    {
        QString parameter, manufacturer, product, section, aliases;
    };
    std::vector<Names> names;

    QString error;
    std::vector<PickerBinding> records = catalog.pickerControllerBindings(&error);
    if (!error.isEmpty())
        snapshot->error = error;
    for (const QJsonValue &v : catalog.pickerBindings(QStringLiteral("RPN"), &error))
        records.emplace_back(v.toObject());
    if (!error.isEmpty())
        snapshot->error = error;

    const QChar unitSeparator(0x1F);
    for (PickerBinding &record : records) {
        const bool standard = isStandard(record);
        int *position = nullptr;
        bool added = false;
        if (standard) {
            const QJsonValue key = record.value("standard_key");
            auto it = standardRows.find(key.isString() ? key.toString() : QString());
            if (it == standardRows.end()) {
                it = standardRows.insert(key.isString() ? key.toString() : QString(), int(rows.size()));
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
            Names n{normalizePickerText(row.parameterName), normalize(row.manufacturerName),
                    normalize(row.productName), normalize(row.section), normalize(row.productAliases)};
            row.sortKey = n.parameter % unitSeparator % n.manufacturer % unitSeparator % n.product
                % unitSeparator % n.section;
            rows.push_back(std::move(row));
            names.push_back(std::move(n));
        }
        rows[size_t(*position)].bindings.push_back(std::move(record));
    }

    std::vector<int> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(),
                     [&rows](int a, int b) { return rows[size_t(a)].sortKey < rows[size_t(b)].sortKey; });

    const QChar space(QLatin1Char(' '));
    const ParameterPickerModel::AddressFormats formats;
    // The normalized type of each protocol; other types are normalized as met.
    static const QString protocolWords[] = {QString(), normalizePickerText(QStringLiteral("CC")),
                                            normalizePickerText(QStringLiteral("NRPN")),
                                            normalizePickerText(QStringLiteral("RPN"))};
    snapshot->items.reserve(rows.size());
    for (const int i : order) {
        ParameterPickerItem &row = rows[size_t(i)];
        const Names &n = names[size_t(i)];
        const QString base = n.parameter % space % n.manufacturer % space % n.product % space
            % n.section % space % n.aliases;
        std::vector<PickerBinding> all = std::move(row.bindings);
        bool hasRpn = false, hasOther = false;
        for (const PickerBinding &binding : all)
            (binding.protocol() == PickerBinding::Protocol::RPN ? hasRpn : hasOther) = true;
        for (const bool rpnKind : {false, true}) {
            if (!(rpnKind ? hasRpn : hasOther))
                continue;
            // The row itself serves its last kind.
            ParameterPickerItem copy = rpnKind || !hasRpn ? std::move(row) : row;
            QString search = base;
            // The normalized search words of each binding kept, for the CC-only row.
            std::vector<QString> words;
            words.reserve(all.size());
            for (const PickerBinding &binding : all) {
                const PickerBinding::Protocol protocol = binding.protocol();
                if ((protocol == PickerBinding::Protocol::RPN) != rpnKind)
                    continue;
                if (copy.bindings.empty())
                    copy.bindings.reserve(all.size());
                copy.bindings.push_back(binding);
                const QString text = binding.text(PickerBinding::SEARCH_TEXT);
                words.push_back(normalizePickerText(
                    text.isNull() ? asText(binding.column(PickerBinding::SEARCH_TEXT)) : text));
                search += space % words.back() % space
                    % (protocol == PickerBinding::Protocol::Other ? normalize(binding.text(PickerBinding::TYPE))
                                                                  : protocolWords[int(protocol)]);
                if (text.isNull())
                    words.back() = QString(); // the CC-only row takes texts alone
            }
            copy.addresses = ParameterPickerModel::addresses(copy, formats);
            copy.searchText = search % space % normalize(copy.addresses);
            if (ccOnly && !rpnKind)
                addCcOnlyItem(*ccOnly, copy, base, words, normalize, formats);
            (rpnKind ? snapshot->rpnItems : snapshot->items).push_back(std::move(copy));
        }
    }

    buildPickerDeviceLabels(*snapshot);
    return snapshot;
}

void buildPickerDeviceLabels(ParameterPickerSnapshot &snapshot)
{
    QSet<int> seen;
    for (const ParameterPickerItem &item : snapshot.items) {
        if (item.standard || seen.contains(item.productId))
            continue;
        seen.insert(item.productId);
        ParameterPickerDevice device;
        device.productId = item.productId;
        device.label = item.manufacturerName + QLatin1String(" / ") + item.productName;
        device.searchText = normalizePickerText(device.label + QLatin1Char(' ') + item.productAliases);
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
    for (ParameterPickerDevice &device : snapshot.devices)
        keyed.push_back({normalizePickerText(device.label), std::move(device)});
    std::sort(keyed.begin(), keyed.end(),
              [](const Keyed &a, const Keyed &b) { return a.key < b.key; });
    for (int i = 0; i < snapshot.devices.size(); ++i)
        snapshot.devices[i] = std::move(keyed[size_t(i)].device);
}

bool comparePickerNames(const ParameterPickerDevice &a, const ParameterPickerDevice &b)
{
    return normalizePickerText(a.label) < normalizePickerText(b.label);
}
