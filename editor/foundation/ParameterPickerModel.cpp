/*
 * Builds the data behind the parameter browser and presents the matching part of it as a flat list
 * model. prepare() hangs a shared cache on the catalog and fills it either on the global thread
 * pool or at once; each model then takes the full or the CC-only snapshot from it in takeData().
 * Filtering copies no items: rows holds positions in the active snapshot list, and item() maps a
 * view row back through them. A model created while the work still runs starts with an empty
 * snapshot and emits loaded() once the data is in.
 */
#include "ParameterPickerModel.h"

#include "IParameterCatalog.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent>

namespace {

// A missing key, or a value that is not a whole number, reads as 0. A CC record without a
// resolution therefore counts as resolution 0 in addresses().
int intOf(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)).toInt();
}

QString typeOf(const QJsonObject &record)
{
    return record.value(QLatin1String("type")).toString();
}

} // namespace

// Derives the CC-only snapshot from the full one, so the catalog is read for one snapshot only.
// This can run on a pool thread and must not touch a model or widget.
PickerData ParameterPickerModel::buildPickerData(const IParameterCatalog &catalog)
{
    PickerData data;
    data.full = buildPickerSnapshot(catalog);
    data.ccOnly = QSharedPointer<ParameterPickerSnapshot>::create();
    data.ccOnly->error = data.full->error;

    const QChar space(QLatin1Char(' '));
    for (const ParameterPickerItem &item : data.full->items) {
        ParameterPickerItem copy = item;
        copy.bindings.clear();
        for (const QJsonObject &binding : item.bindings) {
            if (typeOf(binding) == QLatin1String("CC"))
                copy.bindings.push_back(binding);
        }
        // An item with a CC and an NRPN binding stays with the CC one alone; an item with only
        // NRPN bindings is dropped.
        if (copy.bindings.empty())
            continue;
        // Until here the copy carries the address text of the full item. It must be rebuilt after
        // the bindings are trimmed and before the search text, which includes it.
        copy.addresses = addresses(copy);
        QString search = normalizePickerText(copy.parameterName + space + copy.manufacturerName
                                             + space + copy.productName + space + copy.section
                                             + space + copy.productAliases + space + copy.addresses);
        // Each binding adds its own search words plus the term CC, so a search for the protocol
        // name can match too. A search_text that is not a string counts as empty.
        for (const QJsonObject &binding : copy.bindings) {
            const QJsonValue words = binding.value(QLatin1String("search_text"));
            search += space
                + normalizePickerText((words.isString() ? words.toString() : QString())
                                      + QLatin1String(" CC"));
        }
        copy.searchText = search;
        data.ccOnly->items.push_back(std::move(copy));
    }
    buildPickerDeviceLabels(*data.ccOnly);
    return data;
}

void ParameterPickerModel::prepare(const IParameterCatalog &catalog)
{
    // A cache that is still being filled also counts, so a second picker joins the running work
    // instead of starting it again.
    if (catalog.pickerCache)
        return;
    auto cache = QSharedPointer<ParameterPickerCache>::create();
    // The catalog and this function share one cache object, so the future or data set below is
    // visible through the catalog. The member has to be mutable, as the catalog is const here.
    catalog.pickerCache = cache;
    const IParameterCatalog::Factory factory = catalog.pickerCatalogFactory();
    if (factory) {
        // The task captures the factory by value and not the catalog reference. It reads a catalog
        // that it obtains itself, held by the shared pointer until the build ends.
        cache->future = QtConcurrent::run(QThreadPool::globalInstance(), [factory]() {
            const std::shared_ptr<const IParameterCatalog> own = factory();
            return buildPickerData(*own);
        });
    } else {
        cache->data = buildPickerData(catalog);
    }
}

ParameterPickerModel::ParameterPickerModel(const IParameterCatalog &catalog, bool ccOnly,
                                           QObject *parent)
    : QAbstractListModel(parent)
    , snapshot(QSharedPointer<ParameterPickerSnapshot>::create())
    , ccOnlyList(ccOnly)
{
    prepare(catalog);
    cache = catalog.pickerCache;
    if (cache->data.full || cache->future.isFinished()) {
        // On this path loaded() is emitted inside the constructor, before a caller can connect to
        // it. Callers have to look at the loading state as well as wait for the signal.
        takeData();
        return;
    }
    loading = true;
    // The watcher belongs to the model, so a picker closed early takes it along and takeData() is
    // not called on a dead object. The future stays in the cache for the next picker. Connecting
    // before setFuture() makes sure that finished() is not missed.
    auto *watcher = new QFutureWatcher<PickerData>(this);
    connect(watcher, &QFutureWatcher<PickerData>::finished, this, [this, watcher]() {
        takeData();
        watcher->deleteLater();
    });
    watcher->setFuture(cache->future);
}

void ParameterPickerModel::takeData()
{
    // The data may already be there, from a direct build or from another model that shares this
    // cache.
    if (!cache->data.full) {
        // A finished default future holds no result: nothing was prepared.
        if (cache->future.resultCount() > 0)
            cache->data = cache->future.result();
        // Two empty snapshots stand in when there is no result, so the code below needs no null
        // checks and the list is simply empty.
        if (!cache->data.full)
            cache->data = PickerData{QSharedPointer<ParameterPickerSnapshot>::create(),
                                     QSharedPointer<ParameterPickerSnapshot>::create()};
    }
    snapshot = ccOnlyList ? cache->data.ccOnly : cache->data.full;
    loading = false;
    // The rows are positions in the previous snapshot and must be rebuilt. Using the remembered
    // text and product applies a search that was entered during loading.
    filter(filterText, productFilter);
    emit loaded();
}

int ParameterPickerModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

// The row must be within rowCount(), as nothing is checked here. With rows holding 2 and 5, row 1
// is entry 5 of the list. filter() sets rpnList and rows together, so the positions match the list
// chosen here.
const ParameterPickerItem &ParameterPickerModel::item(int row) const
{
    const auto &list = rpnList ? snapshot->rpnItems : snapshot->items;
    return list[size_t(rows[size_t(row)])];
}

QVariant ParameterPickerModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ParameterPickerItem &it = item(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return it.parameterName;
    case Qt::ToolTipRole:
        return QStringList{it.parameterName, it.manufacturerName, it.productName, it.section,
                           it.addresses}
            .join(QLatin1Char('\n'));
    case Qt::AccessibleTextRole:
        return it.parameterName + QLatin1String(", ") + it.manufacturerName + QLatin1String(", ")
            + it.productName + QLatin1String(", ") + it.addresses;
    default:
        return {};
    }
}

// Product id 0 switches to the separate RPN list, 1 and above keeps the items of that product, and
// a negative id keeps the items of all products. Each search word must occur somewhere in the
// search text, in any order; with no words, every candidate passes.
void ParameterPickerModel::filter(const QString &text, int productId)
{
    filterText = text;
    productFilter = productId;
    const QStringList words = pickerSearchWords(text);

    beginResetModel();
    rpnList = productId == 0;
    rows.clear();
    const auto &list = rpnList ? snapshot->rpnItems : snapshot->items;
    for (size_t i = 0; i < list.size(); ++i) {
        const ParameterPickerItem &candidate = list[i];
        if (productId >= 1 && candidate.productId != productId)
            continue;
        bool all = true;
        for (const QString &word : words) {
            // The comparison is case-sensitive, so the words and the search text must already be
            // in the same normalized form.
            if (!candidate.searchText.contains(word, Qt::CaseSensitive)) {
                all = false;
                break;
            }
        }
        if (all)
            rows.push_back(int(i));
    }
    endResetModel();
}

QStringList ParameterPickerModel::protocols(const ParameterPickerItem &item)
{
    QStringList result;
    // The outer loop fixes the order and the break keeps each name single: bindings NRPN, CC, NRPN
    // give CC, NRPN. Other types are left out, and so are missing from addresses() too.
    for (const char *protocol : {"CC", "NRPN", "RPN"}) {
        for (const QJsonObject &binding : item.bindings) {
            if (typeOf(binding) == QLatin1String(protocol)) {
                result.append(QLatin1String(protocol));
                break;
            }
        }
    }
    return result;
}

QString ParameterPickerModel::addresses(const ParameterPickerItem &item)
{
    QStringList texts;
    for (const QString &protocol : protocols(item)) {
        for (const QJsonObject &binding : item.bindings) {
            if (typeOf(binding) != protocol)
                continue;
            const int msb = intOf(binding, "msb");
            const int lsb = intOf(binding, "lsb");
            if (protocol == QLatin1String("CC")) {
                // Resolution 2 shows both controller numbers, 1 shows the LSB number, and any
                // other value, including a missing one, shows the MSB number.
                const int resolution = intOf(binding, "tolvane_resolution");
                if (resolution != 2)
                    texts.append(tr("CC %1").arg(resolution == 1 ? lsb : msb));
                else
                    texts.append(tr("CC MSB %1, LSB %2").arg(msb).arg(lsb));
            } else {
                texts.append(tr("%1 MSB %2, LSB %3 (#%4)")
                                 .arg(protocol)
                                 .arg(msb)
                                 .arg(lsb)
                                 .arg(msb * 128 + lsb));
            }
        }
    }
    return texts.join(QLatin1String("   |   "));
}
