#pragma once

// Names of hub ports and short captions of pipes.

#include "device/PortDir.h"

#include <QString>

#include <cstdint>

namespace midilib {
struct pipe_t;
}

class ISync;
class IPipelineModel;

class IPipeNameProvider
{
public:
    enum Source : int {
        SRC_NONE = -1,
        SRC_BUILTIN = 0,
        SRC_DEFAULT = 1,           // the hub's default port names
        SRC_PRESET = 2,            // the names stored in the preset
        SRC_EFFECTIVE_PRESET = 3,  // preset, else default, else built-in
        SRC_EFFECTIVE_DEFAULT = 4, // default, else built-in
    };

    // `used`, when given, receives the source that supplied the name.
    virtual QString getPortName(Source* used, PortDir dir, uint8_t port, Source desired) const = 0;
    // `generic`: the pipe stands for its type (the palette), so port pipes
    // show the kind of port instead of a name.
    virtual QString getPipeText(midilib::pipe_t pipe, bool generic) const = 0;

protected:
    ~IPipeNameProvider() = default;
};

// Built-in names only ("FROM A", "TO H").
class BasePipeNameProvider : public IPipeNameProvider
{
public:
    virtual ~BasePipeNameProvider() = default;

    QString getPortName(Source* used, PortDir dir, uint8_t port, Source desired) const override;
    QString getPipeText(midilib::pipe_t pipe, bool generic) const override;
};

// Names from the preset document and the connected hub, with fallback to
// the built-in names. Refers to both; owns neither.
class SyncedPipeNameProvider : public BasePipeNameProvider
{
public:
    SyncedPipeNameProvider(const ISync& sync, const IPipelineModel* model)
        : m_sync(sync), m_model(model)
    {}
    void setModel(const IPipelineModel* model) { m_model = model; }

    // The effective sources need a port 0 to 15 and a direction 0 or 1.
    QString getPortName(Source* used, PortDir dir, uint8_t port, Source desired) const override;

private:
    const ISync& m_sync;
    const IPipelineModel* m_model;
};

// 0 DIN MIDI (ports 0-3), 1 USB (4-7), 2 virtual (8-15), 3 no port.
int port2type(uint8_t port);
// "MIDI A" .. "MIDI D", "USB A" .. "USB D", "Virtual A" .. "Virtual H"; empty above 15.
QString port2builtinstring(uint8_t port);
// The name of a port as lists, dialogs and tooltips show it.
QString port2string(const IPipeNameProvider& provider, uint8_t port, bool input);
