// A parameter catalog opened on arbitrary bytes written to a file: no crash,
// no out-of-bounds access; a refused file leaves the catalog unusable with
// its standard RPN names, a loaded one answers every lookup and query.
#include "foundation/catalog/CatalogKeys.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/ParameterPickerModel.h"
#include "foundation/catalog/ParameterPickerSnapshot.h"
#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_pipe_factory.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

// Writes each input to a database file, opens a ParameterCatalog on it and aborts when an answer
// breaks a rule. databaseFile() keeps one temporary directory for the whole process, so each run
// overwrites the same path. LLVMFuzzerTestOneInput first checks what a refused catalog must still
// answer, then hands every catalog, refused or loaded, to exercise().
const QString& databaseFile()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("ccnrpn.db"));
    return path;
}

// Used instead of assert, which disappears when NDEBUG is defined.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Many results are dropped on purpose: those calls only have to return. The checks cover ranges
// and agreement between queries, and must hold for an unusable catalog too.
void exercise(const ParameterCatalog& catalog)
{
    const bool usable = catalog.loadError().isEmpty();
    for (int type : {CatalogAddress::CC, CatalogAddress::CC_RPN, CatalogAddress::CC_NRPN}) {
        for (quint16 product : {quint16(0), quint16(1), quint16(5), quint16(2047)}) {
            for (quint8 resolution = 0; resolution < 3; ++resolution) {
                CatalogAddress a;
                a.typeCode = type;
                a.productId = product;
                // The modulo keeps both bytes within 0 to 127: product 2047 gives msb 127 and lsb
                // 14329 % 128 = 121.
                a.msb = quint8(product % 128);
                a.lsb = quint8((product * 7) % 128);
                a.resolution = resolution;
                catalog.parameterName(a);
                const EnumDefinitionPtr values = catalog.enumDefinition(a);
                if (values) {
                    for (const EnumSegment& s : values->segments)
                        check(s.kind >= 0 && s.kind <= 2);
                }
            }
        }
    }
    ProductIdentity identity;
    // 0 and 2048 lie just outside the range the check allows, so finding a product under either
    // aborts.
    for (quint16 id : {quint16(0), quint16(1), quint16(2), quint16(2047), quint16(2048)}) {
        if (catalog.product(id, identity)) {
            check(usable && id >= 1 && id <= 2047);
            quint16 resolved = 0;
            catalog.resolve(identity, resolved);
        }
    }
    QString error;
    for (const char* protocol : {"CC", "NRPN", "RPN"}) {
        const QJsonArray all = catalog.bindings(QLatin1String(protocol), 0, &error);
        for (const QJsonValue& v : all) {
            const QJsonObject record = v.toObject();
            const qint64 product = qint64(record.value(QLatin1String("product_id")).toDouble());
            check(product >= 0 && product <= 2047);
            for (const midilib::pipe_t& pipe :
                 {midilib::MidiPipeFactory::createCC(true),
                  midilib::MidiPipeFactory::createCCNRPN(true, false)}) {
                midilib::pipe_t out = pipe;
                ParameterPickerModel::configure(pipe, record, out);
            }
        }
        catalog.bindings(QLatin1String(protocol), 1, &error);
    }
    // The browser's one scan gives the records of the two binding queries
    // (rows with equal sort keys may come in another order).
    QString scanError, ccError, nrpnError;
    const std::vector<PickerBinding> scanned = catalog.pickerControllerBindings(&scanError);
    QJsonArray queried = catalog.pickerBindings(QStringLiteral("CC"), &ccError);
    for (const QJsonValue& v : catalog.pickerBindings(QStringLiteral("NRPN"), &nrpnError))
        queried.append(v);
    // Compared only when none of the three calls reported an error, since a damaged file may fail
    // one query and not another.
    if (scanError.isEmpty() && ccError.isEmpty() && nrpnError.isEmpty()) {
        QStringList fromScan, fromQueries;
        for (const PickerBinding& b : scanned)
            fromScan << QString::fromUtf8(QJsonDocument(b.toJson()).toJson(QJsonDocument::Compact));
        for (const QJsonValue& v : queried)
            fromQueries << QString::fromUtf8(
                QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        // Sorting removes the order but keeps repeats, so a record returned twice by one side and
        // once by the other still aborts.
        fromScan.sort();
        fromQueries.sort();
        check(fromScan == fromQueries);
    }
    const QSharedPointer<ParameterPickerSnapshot> snapshot = buildPickerSnapshot(catalog);
    // Required even when the catalog was refused, because the snapshot is built in both cases.
    check(snapshot->rpnItems.size() == 16);
    for (const ParameterPickerItem& item : snapshot->items)
        check(!item.bindings.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        // The inner scope closes the file, and so flushes it, before the catalog opens it. Without
        // Truncate, a short input would keep the tail of a longer earlier one.
        QFile file(databaseFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const ParameterCatalog catalog(databaseFile());
    if (!catalog.loadError().isEmpty()) {
        // Unusable: no products, but the standard names.
        ProductIdentity identity;
        // 1 is within the accepted product range, so only the failed load can account for the
        // refusal.
        check(!catalog.product(1, identity));
        CatalogAddress pitchBend;
        pitchBend.typeCode = CatalogAddress::CC_RPN;
        pitchBend.resolution = 2;
        check(!catalog.parameterName(pitchBend).isEmpty());
    }
    exercise(catalog);
    return 0;
}
