#include "foundation/catalog/ParameterPickerSnapshot.h"

#include "foundation/catalog/IParameterCatalog.h"
#include "foundation/catalog/ParameterPickerModel.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

QString text(const QJsonObject &record, const char *key)
{
    const QJsonValue v = record.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

QString rowKey(const QJsonObject &record)
{
    if (text(record, "origin") == QLatin1String("standard_rpn"))
        return text(record, "standard_key");
    return QStringLiteral("db:%1:%2")
        .arg(record.value(QLatin1String("product_id")).toVariant().toLongLong())
        .arg(record.value(QLatin1String("parameter_id")).toVariant().toLongLong());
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

} // namespace

QString normalizePickerText(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C).toCaseFolded();
}

QStringList pickerSearchWords(const QString &text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return normalizePickerText(text).split(whiteSpace, Qt::SkipEmptyParts);
}

QSharedPointer<ParameterPickerSnapshot> buildPickerSnapshot(const IParameterCatalog &catalog)
{
    auto snapshot = QSharedPointer<ParameterPickerSnapshot>::create();
    std::vector<ParameterPickerItem> rows;
    QHash<QString, int> positions;

    const QChar unitSeparator(0x1F);
    for (const char *protocol : {"CC", "NRPN", "RPN"}) {
        QString error;
        const QJsonArray records = catalog.pickerBindings(QLatin1String(protocol), &error);
        if (!error.isEmpty())
            snapshot->error = error;
        for (const QJsonValue &value : records) {
            const QJsonObject record = value.toObject();
            const QString key = rowKey(record);
            auto it = positions.constFind(key);
            int position;
            if (it == positions.cend()) {
                ParameterPickerItem row;
                row.parameterName = text(record, "parameter_name");
                row.manufacturerName = text(record, "manufacturer_name");
                row.productName = text(record, "product_name");
                row.section = text(record, "section");
                row.productAliases = text(record, "product_aliases");
                row.productId = quint16(record.value(QLatin1String("product_id")).toVariant().toLongLong());
                row.standard = text(record, "origin") == QLatin1String("standard_rpn");
                row.sortKey = normalizePickerText(row.parameterName + unitSeparator
                                                  + row.manufacturerName + unitSeparator
                                                  + row.productName + unitSeparator + row.section);
                position = int(rows.size());
                positions.insert(key, position);
                rows.push_back(std::move(row));
            } else {
                position = *it;
            }
            rows[size_t(position)].bindings.push_back(record);
        }
    }

    std::stable_sort(rows.begin(), rows.end(),
                     [](const ParameterPickerItem &a, const ParameterPickerItem &b) {
                         return a.sortKey < b.sortKey;
                     });

    const QChar space(QLatin1Char(' '));
    for (const ParameterPickerItem &row : rows) {
        for (const bool rpnKind : {false, true}) {
            ParameterPickerItem copy = row;
            copy.bindings.clear();
            QString search = normalizePickerText(row.parameterName + space + row.manufacturerName
                                                 + space + row.productName + space + row.section
                                                 + space + row.productAliases);
            for (const QJsonObject &binding : row.bindings) {
                const QString type = text(binding, "type");
                if ((type == QLatin1String("RPN")) != rpnKind)
                    continue;
                copy.bindings.push_back(binding);
                search += space + normalizePickerText(asText(binding.value(QLatin1String("search_text"))))
                    + space + normalizePickerText(type);
            }
            if (copy.bindings.empty())
                continue;
            copy.addresses = ParameterPickerModel::addresses(copy);
            copy.searchText = search + space + normalizePickerText(copy.addresses);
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
