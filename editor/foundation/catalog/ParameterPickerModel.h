#pragma once

// The list model of the parameter browser: the rows of a prepared snapshot
// that match the search words and the chosen device.

#include "foundation/catalog/ParameterPickerSnapshot.h"

#include <QAbstractListModel>
#include <QFuture>
#include <QStringList>

#include <initializer_list>
#include <vector>

class IParameterCatalog;

namespace midilib {
struct pipe_t;
}

struct PickerData
{
    QSharedPointer<ParameterPickerSnapshot> full;
    QSharedPointer<ParameterPickerSnapshot> ccOnly;
};

struct ParameterPickerCache
{
    PickerData data;
    QFuture<PickerData> future;
};

class ParameterPickerModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // Starts preparing the catalog's rows in the background, once per catalog.
    static void prepare(const IParameterCatalog& catalog);
    // Builds both snapshots from a catalog, on the calling thread.
    static PickerData buildPickerData(const IParameterCatalog& catalog);

    ParameterPickerModel(const IParameterCatalog& catalog, bool ccOnly, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const ParameterPickerItem& item(int row) const;
    // productId: -1 all devices, 0 the standard RPN list, else one product.
    void filter(const QString& text, int productId);

    bool isLoading() const { return loading; }
    QSharedPointer<const ParameterPickerSnapshot> currentSnapshot() const { return snapshot; }

    static QStringList protocols(const ParameterPickerItem& item);
    // The address formats, translated once for the rows of a whole list.
    class AddressFormats;
    static QString addresses(const ParameterPickerItem& item);
    static QString addresses(const ParameterPickerItem& item, const AddressFormats& formats);
    // Writes a binding record into a CC, CC RPN or CC NRPN pipe; false, with
    // out untouched, when the record does not fit the pipe.
    static bool configure(const midilib::pipe_t& pipe, const QJsonObject& binding,
                          midilib::pipe_t& out);

signals:
    void loaded();

private:
    void takeData();

    bool loading = false;
    QString filterText;
    int productFilter = -1;
    QSharedPointer<ParameterPickerSnapshot> snapshot;
    std::vector<int> rows;
    bool rpnList = false;

    bool ccOnlyList = false;
    QSharedPointer<ParameterPickerCache> cache;
};

class ParameterPickerModel::AddressFormats
{
public:
    AddressFormats();

    // A format filled as chained QString::arg calls fill it: the n-th
    // argument takes the n-th lowest place marker, without a string per call.
    class Format
    {
    public:
        Format(const QString& format, int arguments);
        void append(QString& out, std::initializer_list<QLatin1String> arguments) const;

    private:
        std::vector<QString> literals; // one more than places
        std::vector<int> places;       // the argument of each place
    };

    Format cc, ccPair, numbered;
};
