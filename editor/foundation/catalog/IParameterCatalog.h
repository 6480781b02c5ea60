#pragma once

// The one interface through which the editor asks about external devices'
// CC, RPN and NRPN parameters.

#include "foundation/catalog/CatalogAddress.h"
#include "foundation/catalog/PickerBinding.h"

#include "pipes/enum_definition.h"

#include <QJsonArray>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

struct ParameterPickerCache;

// An external device: manufacturer and product name.
struct ProductIdentity
{
    QString manufacturer;
    QString name;
};

class IParameterCatalog
{
public:
    using Factory = std::function<std::shared_ptr<const IParameterCatalog>()>;

    virtual ~IParameterCatalog();

    // Makes a new catalog on the same database, for use on another thread.
    virtual Factory pickerCatalogFactory() const { return {}; }
    // A catalog that answers the browser's preparation from rows this one
    // already read, for use on another thread, handed out once; null when
    // there are none (the preparation then opens its own catalog).
    virtual std::shared_ptr<const IParameterCatalog> takePickerRowsCatalog() const { return {}; }
    virtual bool product(quint16 productId, ProductIdentity& identity) const = 0;
    virtual bool resolve(const ProductIdentity& identity, quint16& productId) const = 0;
    // Empty when the catalog is usable.
    virtual QString loadError() const = 0;
    // The parameter of a CC, CC RPN or CC NRPN pipe: its name or null.
    virtual QString parameterName(const midilib::pipe_t& pipe) const { return QString(); }
    // Its value names, or null.
    virtual EnumDefinitionPtr enumDefinition(const midilib::pipe_t& pipe) const { return {}; }
    // Binding records of one protocol ("CC", "NRPN" or "RPN") of all products,
    // with the browser's columns.
    virtual QJsonArray pickerBindings(const QString& protocol, QString* error) const
    {
        return bindings(protocol, 0, error);
    }
    // The browser's CC records followed by its NRPN records, each protocol in
    // the order pickerBindings gives; the last error of the two in *error.
    virtual std::vector<PickerBinding> pickerControllerBindings(QString* error) const;
    // The same for the one caller that keeps them: a catalog holding rows read
    // for it hands them over instead of copying, and has none afterwards.
    virtual std::vector<PickerBinding> takePickerControllerBindings(QString* error) const
    {
        return pickerControllerBindings(error);
    }
    // Binding records of one protocol, of one product or (0) of all.
    virtual QJsonArray bindings(const QString& protocol, quint16 productId, QString* error) const;

    // The parameter browser's prepared rows; set through a const catalog.
    mutable QSharedPointer<ParameterPickerCache> pickerCache;
};
