#pragma once
// A session that does nothing and answers no, zero or empty: the base of the
// offline session and of test doubles, which override only what they need.
// Its destructor is protected, as ISync's is, so it is never deleted through
// a base pointer; an owner deletes the concrete class.

#include "device/HeapPipes.h"
#include "device/ISync.h"

class NullSync : public ISync
{
public:
    bool hasCapability(int) const override { return false; }
    uint32_t blockMidiControl() override { return 0; }
    void unblockMidiControl() override {}
    bool isConnected() const override { return false; }
    uint8_t getCurrentPreset() const override { return 0; }
    uint32_t getUsedPresetsMask() const override { return 0; }
    uint32_t fetchPipeParam(uint8_t, midilib::ParamIndex) override { return 0; }
    QSharedPointer<HeapPipes> download(int&, uint8_t) override { return {}; }
    QString downloadDescription(uint8_t) override { return QString(); }
    bool downloadPresetPortNames(QString (*)[16], uint8_t) override { return false; }
    Annotations downloadAnnotations(uint8_t) override { return Annotations(); }
    bool setDefaultPortNames(const QString (*)[16]) override { return false; }
    bool setPortName(PortDir, uint8_t, const QString&) override { return false; }
    QString getPortName(PortDir, uint8_t) const override { return QString(); }
    QString getDefaultPortName(PortDir, uint8_t) const override { return QString(); }
    void getDefaultPortNames(QString (*)[16]) const override {}
    bool setAnnotations(const Annotations&) override { return false; }
    Annotations getAnnotations() const override { return Annotations(); }

protected:
    NullSync() = default;
    ~NullSync() = default;
};
