#pragma once
// A device session for document tests: connected or not, with chosen
// capabilities and block status, keeping the names and comments it is given
// and logging every call as a line of text.

#include "device/NullSync.h"

#include <QStringList>

class RecordingSync final : public NullSync
{
public:
    bool connected = false;
    int capabilities = 0;
    uint32_t blockStatus = 0;
    int blocks = 0;
    int unblocks = 0;
    QStringList calls;
    QString portNames[2][16];
    QString defaultPortNames[2][16];
    Annotations annotations;
    int setAnnotationsCount = 0;
    uint8_t currentPreset = 0;
    uint32_t usedPresets = 0;

    bool hasCapability(int mask) const override;
    uint32_t blockMidiControl() override;
    void unblockMidiControl() override;
    bool isConnected() const override { return connected; }
    uint8_t getCurrentPreset() const override { return currentPreset; }
    uint32_t getUsedPresetsMask() const override { return usedPresets; }
    bool setDefaultPortNames(const QString (*names)[16]) override;
    bool setPortName(PortDir dir, uint8_t port, const QString& name) override;
    QString getPortName(PortDir dir, uint8_t port) const override;
    QString getDefaultPortName(PortDir dir, uint8_t port) const override;
    void getDefaultPortNames(QString (*names)[16]) const override;
    bool setAnnotations(const Annotations& comments) override;
    Annotations getAnnotations() const override { return annotations; }

    // The logged calls that start with `prefix`.
    QStringList callsStartingWith(const QString& prefix) const;
};
