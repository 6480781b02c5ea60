#pragma once
// What a preset document asks of the hub it is bound to. The live session
// (TolvaneSync) and the offline session (DummySync, over NullSync) implement
// it. No virtual destructor: an owner deletes the concrete class.

#include "device/PortDir.h"
#include "device/annotations.h"
#include "device/device_types.h"

#include <QSharedPointer>
#include <QString>
#include <cstdint>

class HeapPipes;

// The preset number that stands for the hub's live state rather than a stored preset.
constexpr uint8_t LIVE_PRESET = 255;

// The bits blockMidiControl answers.
constexpr uint32_t BLOCK_PRESET_CHANGED = 0x01;
constexpr uint32_t BLOCK_PIPES_READ_BACK = 0x02;

class ISync
{
public:
    virtual bool hasCapability(int mask) const = 0;
    // Holds back the hub's mapped controllers and answers what changed since
    // the session last looked: BLOCK_PRESET_CHANGED, BLOCK_PIPES_READ_BACK;
    // 0 when no hub is connected.
    virtual uint32_t blockMidiControl() = 0;
    virtual void unblockMidiControl() = 0;
    // True while syncing or in sync (status 2 or 3).
    virtual bool isConnected() const = 0;
    virtual uint8_t getCurrentPreset() const = 0;
    virtual uint32_t getUsedPresetsMask() const = 0;
    virtual uint32_t fetchPipeParam(uint8_t pipe, midilib::ParamIndex index) = 0;
    // LIVE_PRESET is the live state.
    virtual QSharedPointer<HeapPipes> download(int& error, uint8_t preset) = 0;
    virtual QString downloadDescription(uint8_t preset) = 0;
    virtual bool downloadPresetPortNames(QString (*names)[16], uint8_t preset) = 0;
    virtual Annotations downloadAnnotations(uint8_t preset) = 0;
    virtual bool setDefaultPortNames(const QString (*names)[16]) = 0;
    virtual bool setPortName(PortDir dir, uint8_t port, const QString& name) = 0;
    virtual QString getPortName(PortDir dir, uint8_t port) const = 0;
    virtual QString getDefaultPortName(PortDir dir, uint8_t port) const = 0;
    virtual void getDefaultPortNames(QString (*names)[16]) const = 0;
    virtual bool setAnnotations(const Annotations& comments) = 0;
    virtual Annotations getAnnotations() const = 0;

protected:
    ~ISync() = default;
};
