#pragma once

// What the pipe type models ask of the pipe properties model that owns them;
// the properties model implements it.

#include <QString>

namespace midilib {
struct pipe_t;
}

class ILiveDeviceInfo;
class IPipeNameProvider;

class IModelPipeOwner
{
public:
    // Never null for a properties model that drives a view.
    virtual const IPipeNameProvider* getPipeNameProvider() const = 0;
    // The external device's name of the parameter that a CC, CC RPN or CC
    // NRPN pipe sends, or "Custom" when the catalog has none.
    virtual QString catalogParameterName(const midilib::pipe_t& pipe) const = 0;
    // The live facts that the properties model was given; may be null.
    virtual ILiveDeviceInfo* getLiveDeviceInfo() const = 0;
    // Whether the parameter delegate has a Qt parent, i.e. a view is shown.
    virtual bool hasDelegateParent() const = 0;

protected:
    ~IModelPipeOwner() = default;
};
