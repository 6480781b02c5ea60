#pragma once

// The prepared rows and devices of the parameter browser: built once from a
// catalog, then only read.

#include "foundation/catalog/PickerBinding.h"

#include <QHash>
#include <QJsonObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

class IParameterCatalog;

struct ParameterPickerItem
{
    QString parameterName;
    QString manufacturerName;
    QString productName;
    QString section;
    QString productAliases; // separated by line feeds
    QString searchText;     // normalized
    QString addresses;
    quint16 productId = 0; // 0 for a standard RPN
    bool standard = false;
    std::vector<PickerBinding> bindings;
};

struct ParameterPickerDevice
{
    int productId = 0;
    QString label;      // "manufacturer / product"
    QString searchText; // normalized label, a space, the aliases
};

struct ParameterPickerSnapshot
{
    std::vector<ParameterPickerItem> items;    // CC and NRPN rows
    std::vector<ParameterPickerItem> rpnItems; // RPN rows
    QString error;
    QVector<ParameterPickerDevice> devices;
};

// NFC, then case folding.
QString normalizePickerText(const QString& text);
// Normalizes each distinct text once: the names of a device and its sections
// recur on many rows.
class PickerTextNormalizer
{
public:
    QString operator()(const QString& text);

private:
    // Rows come by device and section: the texts met lately, found by their
    // data (each copy kept holds that data, so no other text can take its
    // place), are tried before the texts' hash.
    static constexpr int RECENT = 8;
    QPair<QString, QString> recent[RECENT];
    int next = 0;
    QHash<QString, QString> done;
};

// The key that orders the rows of a list: the normalized parameter,
// manufacturer, product and section names joined by U+001F.
QString pickerSortKey(const ParameterPickerItem& item);

// The normalized words of a search text.
QStringList pickerSearchWords(const QString& text);

// The fewest rows of each part of the rows made on a thread of its own
// (large catalogs only); returns the previous value. Tests lower it.
size_t setPickerRowsPerPart(size_t rows);

// With ccOnly, also appends the rows of the browser's CC-number list to its
// items (its error and devices are the caller's).
QSharedPointer<ParameterPickerSnapshot>
buildPickerSnapshot(const IParameterCatalog& catalog, ParameterPickerSnapshot* ccOnly = nullptr);
void buildPickerDeviceLabels(ParameterPickerSnapshot& snapshot);
// The same for a snapshot without devices yet, which takes those of `like`
// where they come out the same: `like`'s devices are its own items' alone.
void buildPickerDeviceLabels(ParameterPickerSnapshot& snapshot,
                             const ParameterPickerSnapshot& like);
bool comparePickerNames(const ParameterPickerDevice& a, const ParameterPickerDevice& b);
