/*
 * Offers a catalog's parameters as a filterable flat list and writes a chosen binding into a MIDI
 * pipe. prepare() builds the snapshots once per catalog, on a pool thread where the catalog allows
 * it, and leaves them in a cache that the catalog's models share. A model starts empty, takes its
 * snapshot in takeData() when the work is done, and then shows it through rows, a list of indices
 * that filter() rebuilds. The address texts come from translated formats parsed once into pieces.
 * configure() stands apart: it checks a binding's JSON fully before it changes a pipe.
 */
#include "foundation/catalog/ParameterPickerModel.h"

#include "foundation/catalog/IParameterCatalog.h"

#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_types.h"

#include <QFutureWatcher>
#include <QJsonObject>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <charconv>
#include <cmath>

using midilib::CCNRPNConfig;
using midilib::MidiPipeFactory;
using midilib::PIPE_BYTE_FLAGS;
using midilib::PIPE_CC, midilib::PIPE_CC_NRPN, midilib::PIPE_CC_RPN;
using midilib::pipe_t;
using midilib::PIPE_TYPE_MASK;

namespace {

// An integral JSON number within [min, max].
bool integral(const QJsonValue& v, int min, int max, int& out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // The range is checked before the cast, since converting an out-of-range double to int is
    // undefined. 3.0 passes as 3, 3.5 fails, and out keeps its value on failure.
    if (std::floor(d) != d || d < min || d > max)
        return false;
    out = int(d);
    return true;
}

bool nonZero(const QJsonObject& o, const char* key)
{
    // toInt() gives 0 for a missing key and for anything but a whole number, so a JSON true counts
    // as not set.
    return o.value(QLatin1String(key)).toInt() != 0;
}

} // namespace

PickerData ParameterPickerModel::buildPickerData(const IParameterCatalog& catalog)
{
    PickerData data;
    data.ccOnly = QSharedPointer<ParameterPickerSnapshot>::create();
    // One call is handed both snapshots, so the catalog is not gone through again for the CC list.
    data.full = buildPickerSnapshot(catalog, data.ccOnly.data());
    data.ccOnly->error = data.full->error;
    buildPickerDeviceLabels(*data.ccOnly, *data.full);
    return data;
}

void ParameterPickerModel::prepare(const IParameterCatalog& catalog)
{
    // The cache hangs on the catalog, so the first call does the work and later ones return at
    // once, even while it is still running.
    if (catalog.pickerCache)
        return;
    auto cache = QSharedPointer<ParameterPickerCache>::create();
    catalog.pickerCache = cache;
    if (std::shared_ptr<const IParameterCatalog> read = catalog.takePickerRowsCatalog()) {
        // The rows the editor's open read: no second open or scan of the file.
        cache->future = QtConcurrent::run(QThreadPool::globalInstance(),
                                          [read]() { return buildPickerData(*read); });
        return;
    }
    const IParameterCatalog::Factory factory = catalog.pickerCatalogFactory();
    if (factory) {
        // The worker makes a catalog of its own from the factory, so the caller's catalog is not
        // used on a second thread.
        cache->future = QtConcurrent::run(QThreadPool::globalInstance(), [factory]() {
            const std::shared_ptr<const IParameterCatalog> own = factory();
            return buildPickerData(*own);
        });
    } else {
        // With no factory the build runs here and blocks the caller; the future stays
        // default-made, and models find the result in data.
        cache->data = buildPickerData(catalog);
    }
}

ParameterPickerModel::ParameterPickerModel(const IParameterCatalog& catalog, bool ccOnly,
                                           QObject* parent)
    : QAbstractListModel(parent), snapshot(QSharedPointer<ParameterPickerSnapshot>::create()),
      ccOnlyList(ccOnly)
{
    prepare(catalog);
    cache = catalog.pickerCache;
    // A default future also counts as finished. On this path loaded() is emitted inside the
    // constructor, before anyone can have connected to it.
    if (cache->data.full || cache->future.isFinished()) {
        takeData();
        return;
    }
    loading = true;
    auto* watcher = new QFutureWatcher<PickerData>(this);
    // Connected before setFuture(), so a future that finishes in between is not missed. The
    // watcher is the model's child: if the model goes first, the callback does not run.
    connect(watcher, &QFutureWatcher<PickerData>::finished, this, [this, watcher]() {
        takeData();
        watcher->deleteLater();
    });
    watcher->setFuture(cache->future);
}

void ParameterPickerModel::takeData()
{
    // The first model to get here moves the result into the shared cache, and later models find it
    // there.
    if (!cache->data.full) {
        // A finished default future holds no result: nothing was prepared.
        if (cache->future.resultCount() > 0)
            cache->data = cache->future.result();
        // Empty snapshots stand in when there is no result, so the snapshot pointer below is never
        // null.
        if (!cache->data.full) {
            cache->data.full = QSharedPointer<ParameterPickerSnapshot>::create();
            cache->data.ccOnly = QSharedPointer<ParameterPickerSnapshot>::create();
        }
    }
    snapshot = ccOnlyList ? cache->data.ccOnly : cache->data.full;
    loading = false;
    // Applies the text and product that were set while loading. The rows index into the snapshot,
    // so they are rebuilt before loaded() tells listeners to look.
    filter(filterText, productFilter);
    emit loaded();
}

int ParameterPickerModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(rows.size());
}

const ParameterPickerItem& ParameterPickerModel::item(int row) const
{
    // Maps a visible row to its index in the list that filter() last used. Nothing is checked
    // here, so row must lie from 0 up to rowCount() - 1.
    const auto& list = rpnList ? snapshot->rpnItems : snapshot->items;
    return list[size_t(rows[size_t(row)])];
}

QVariant ParameterPickerModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ParameterPickerItem& it = item(index.row());
    switch (role) {
    case Qt::DisplayRole: return it.parameterName;
    case Qt::ToolTipRole:
        return QStringList{it.parameterName, it.manufacturerName, it.productName, it.section,
                           it.addresses}
            .join(QLatin1Char('\n'));
    case Qt::AccessibleTextRole:
        return it.parameterName + QLatin1String(", ") + it.manufacturerName + QLatin1String(", ")
               + it.productName + QLatin1String(", ") + it.addresses;
    default: return {};
    }
}

// Product 0 shows the RPN list, 1 and above that product's items, and a negative number the items
// of every product. An item stays when its search text contains each word, in any order; without
// words all of them stay.
void ParameterPickerModel::filter(const QString& text, int productId)
{
    filterText = text;
    productFilter = productId;
    const QStringList words = pickerSearchWords(text);

    // rowCount() and item() read rpnList and rows together, so both change inside one reset.
    beginResetModel();
    rpnList = productId == 0;
    rows.clear();
    const auto& list = rpnList ? snapshot->rpnItems : snapshot->items;
    for (size_t i = 0; i < list.size(); ++i) {
        const ParameterPickerItem& candidate = list[i];
        if (productId >= 1 && candidate.productId != productId)
            continue;
        bool all = true;
        for (const QString& word : words) {
            // The comparison is exact, so the words and searchText must use the same case folding.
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

QStringList ParameterPickerModel::protocols(const ParameterPickerItem& item)
{
    QStringList result;
    // The outer loop fixes the order and the break keeps each name single: bindings NRPN, CC, NRPN
    // give CC, NRPN.
    for (const char* protocol : {"CC", "NRPN", "RPN"}) {
        for (const PickerBinding& binding : item.bindings) {
            if (binding.isType(QLatin1String(protocol))) {
                result.append(QLatin1String(protocol));
                break;
            }
        }
    }
    return result;
}

// Each number is how many arguments append() will be given for that format.
ParameterPickerModel::AddressFormats::AddressFormats()
    : cc(tr("CC %1"), 1), ccPair(tr("CC MSB %1, LSB %2"), 2),
      numbered(tr("%1 MSB %2, LSB %3 (#%4)"), 4)
{}

// Splits the format so that literals always holds one entry more than places. "CC MSB %1, LSB %2"
// becomes the literals "CC MSB ", ", LSB " and an empty one, with places 0 and 1; a translation
// that swaps the markers gets places 1 and 0.
ParameterPickerModel::AddressFormats::Format::Format(const QString& format, int arguments)
{
    // Place markers as QString::arg reads them: '%', an optional 'L', one or
    // two digits.
    struct Marker
    {
        int start, end, number;
    };
    std::vector<Marker> markers;
    auto digit = [&format](int i) {
        return i < format.size() && format[i] >= QLatin1Char('0') && format[i] <= QLatin1Char('9')
                   ? format[i].unicode() - '0'
                   : -1;
    };
    for (int i = 0; i < format.size(); ++i) {
        if (format[i] != QLatin1Char('%'))
            continue;
        int j = i + 1;
        if (j < format.size() && format[j] == QLatin1Char('L'))
            ++j;
        int number = digit(j);
        if (number < 0)
            continue;
        // Takes a second digit if there is one: "%12" is marker 12, while "%1 MSB" ends after the
        // 1.
        if (digit(++j) >= 0)
            number = number * 10 + digit(j++);
        markers.push_back({i, j, number});
        i = j - 1;
    }
    // Arguments go to the distinct numbers in rising order, not by the number itself: with two
    // arguments, %3 and %7 take the first and second. Numbers beyond the argument count are
    // dropped.
    std::vector<int> numbers;
    for (const Marker& m : markers)
        numbers.push_back(m.number);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    if (int(numbers.size()) > arguments)
        numbers.resize(size_t(arguments));

    int from = 0;
    literals.emplace_back();
    for (const Marker& m : markers) {
        const auto rank = std::find(numbers.begin(), numbers.end(), m.number);
        // A marker without an argument stays as plain text: from does not move, so the next
        // literal includes it.
        if (rank == numbers.end())
            continue;
        literals.back() += format.mid(from, m.start - from);
        places.push_back(int(rank - numbers.begin()));
        literals.emplace_back();
        from = m.end;
    }
    literals.back() += format.mid(from);
}

// The places index into arguments unchecked, so a caller must pass at least as many as the
// constructor was told.
void ParameterPickerModel::AddressFormats::Format::append(
    QString& out, std::initializer_list<QLatin1String> arguments) const
{
    out += literals[0];
    for (size_t p = 0; p < places.size(); ++p) {
        out += arguments.begin()[places[p]];
        out += literals[p + 1];
    }
}

QString ParameterPickerModel::addresses(const ParameterPickerItem& item)
{
    // Translates and parses the formats on each call; for many items, make one AddressFormats and
    // use the other overload.
    return addresses(item, AddressFormats());
}

namespace {

// A number in decimal, as QString::number writes it.
struct Decimal
{
    explicit Decimal(int value)
        : size(int(std::to_chars(digits, digits + sizeof digits, value).ptr - digits))
    {}
    // A view into digits, valid only while this object lives. Temporaries in a call's argument
    // list last until that call returns.
    QLatin1String text() const { return QLatin1String(digits, size); }
    // Room for the longest int, "-2147483648" with 11 characters; to_chars adds no NUL, hence
    // size.
    char digits[12];
    int size;
};

} // namespace

QString ParameterPickerModel::addresses(const ParameterPickerItem& item,
                                        const AddressFormats& formats)
{
    using Protocol = PickerBinding::Protocol;
    // Made in a buffer kept per thread and copied once at its size: appending
    // to the result itself grew it several times, and its spare room stayed.
    thread_local QString text;
    // Empties the text but keeps its buffer for reuse.
    text.resize(0);
    bool first = true;
    for (const Protocol protocol : {Protocol::CC, Protocol::NRPN, Protocol::RPN}) {
        for (const PickerBinding& binding : item.bindings) {
            if (binding.protocol() != protocol)
                continue;
            if (!first)
                text += QLatin1String("   |   ");
            first = false;
            const int msb = binding.toInt(PickerBinding::MSB);
            const int lsb = binding.toInt(PickerBinding::LSB);
            if (protocol == Protocol::CC) {
                // Resolution 0 shows the MSB number, 1 the LSB number and 2 both.
                const int resolution = binding.resolution();
                if (resolution != 2)
                    formats.cc.append(text, {Decimal(resolution == 1 ? lsb : msb).text()});
                else
                    formats.ccPair.append(text, {Decimal(msb).text(), Decimal(lsb).text()});
            } else {
                // The last number joins both 7-bit halves: MSB 1 and LSB 8 give 1 * 128 + 8 = 136,
                // shown as "#136".
                formats.numbered.append(text,
                                        {QLatin1String(protocol == Protocol::NRPN ? "NRPN" : "RPN"),
                                         Decimal(msb).text(), Decimal(lsb).text(),
                                         Decimal(msb * 128 + lsb).text()});
            }
        }
    }
    // A deep copy: returning text itself would share its buffer and force the next call to
    // allocate a new one.
    return first ? QString() : QString(text.constData(), text.size());
}

// Answers false, with out untouched, for a pipe type outside the accepted range or a binding field
// that is missing or out of range where it is required. The work is done on a copy, so pipe and
// out may be the same object.
bool ParameterPickerModel::configure(const pipe_t& pipe, const QJsonObject& binding, pipe_t& out)
{
    const int typeCode = pipe.getType();
    if (typeCode < PIPE_CC || typeCode > PIPE_CC_NRPN)
        return false;
    const QString type = binding.value(QLatin1String("type")).toString();
    const bool cc = type == QLatin1String("CC");
    const bool nrpn = type == QLatin1String("NRPN");
    const bool rpn = type == QLatin1String("RPN");
    if (!cc && !nrpn && !rpn)
        return false;
    int productId = 0, resolution = 0, min = 0, max = 0;
    if (!integral(binding.value(QLatin1String("product_id")), 0, 2047, productId)
        || !integral(binding.value(QLatin1String("tolvane_resolution")), 0, 2, resolution)
        || !integral(binding.value(QLatin1String("tolvane_min")), 0, 16383, min)
        || !integral(binding.value(QLatin1String("tolvane_max")), 0, 16383, max))
        return false;
    // A 7-bit CC needs only the number that carries its controller; the
    // other is written when valid, else as 0.
    int msb = 0, lsb = 0;
    const bool msbValid = integral(binding.value(QLatin1String("msb")), 0, 127, msb);
    const bool lsbValid = integral(binding.value(QLatin1String("lsb")), 0, 127, lsb);
    // NRPN, RPN and a CC of resolution 2 need both numbers. A CC of resolution 1 with LSB 38 and
    // no MSB passes, and its MSB becomes 0.
    if (!msbValid && !(cc && resolution == 1))
        return false;
    if (!lsbValid && !(cc && resolution == 0))
        return false;
    if (!msbValid)
        msb = 0;
    if (!lsbValid)
        lsb = 0;
    const QString updateOn = binding.value(QLatin1String("update_on")).toString();
    unsigned char updateMode;
    if (updateOn == QLatin1String("any"))
        updateMode = 0;
    else if (updateOn == QLatin1String("msb"))
        updateMode = 1;
    else if (updateOn == QLatin1String("lsb"))
        updateMode = 2;
    else
        return false;
    int channel = 0;
    const QJsonValue channelValue = binding.value(QLatin1String("channel"));
    // A missing or null channel leaves the pipe's channel settings alone, whereas 0 or 17 rejects
    // the binding.
    const bool hasChannel = !channelValue.isNull() && !channelValue.isUndefined();
    if (hasChannel && !integral(channelValue, 1, 16, channel))
        return false;

    pipe_t result = pipe;
    // A plain CC modifier that becomes NRPN or RPN takes its value controllers from a newly made
    // pipe of that kind; a pipe that already was one keeps its own.
    if (typeCode == PIPE_CC && !cc && pipe.isModifier()) {
        const pipe_t carrier = MidiPipeFactory::createCCNRPN(nrpn, true);
        pipeCCNRPNSetValueMSBCC(result, pipeCCNRPNGetValueMSBCC(carrier));
        pipeCCNRPNSetValueMSBCCEnabled(result, pipeCCNRPNIsValueMSBCCEnabled(carrier));
        pipeCCNRPNSetValueLSBCC(result, pipeCCNRPNGetValueLSBCC(carrier));
        pipeCCNRPNSetValueLSBCCEnabled(result, pipeCCNRPNIsValueLSBCCEnabled(carrier));
    }
    const unsigned char newType = cc ? PIPE_CC : nrpn ? PIPE_CC_NRPN : PIPE_CC_RPN;
    // Replaces the type bits only; the other flags in the byte survive.
    result.data[PIPE_BYTE_FLAGS] = (result.data[PIPE_BYTE_FLAGS] & ~PIPE_TYPE_MASK) | newType;
    pipeCCNRPNSetParamMSB(result, (unsigned char)msb);
    pipeCCNRPNSetParamLSB(result, (unsigned char)lsb);
    pipeCCNRPNSetConfig(result, CCNRPNConfig{(unsigned short)min, (unsigned short)max,
                                             (unsigned char)resolution, updateMode});
    pipeCCNRPNSetProductId(result, (unsigned short)productId);
    // One bit per option: select and end without both values give 1 + 4 = 5.
    pipeCCNRPNSetEmitFlags(result,
                           (unsigned char)((nonZero(binding, "always_emit_select") ? 1 : 0)
                                           | (nonZero(binding, "always_emit_both_values") ? 2 : 0)
                                           | (nonZero(binding, "always_emit_end") ? 4 : 0)));
    if (hasChannel) {
        // Bindings count channels from 1 and the pipe from 0, so channel 10 is stored as 9. The
        // incoming channel is switched off along with it.
        pipeCCNRPNSetChannel(result, (unsigned char)(channel - 1));
        pipeCCNRPNSetUseIncomingChannel(result, false);
    }
    out = result;
    return true;
}
