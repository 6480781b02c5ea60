#pragma once
// Everything a hub keeps in its memory, as one record: the whole-device
// backup that the session retrieves and imports and the backup file holds.

#include "device/HeapPipes.h"
#include "device/HubSettings.h"
#include "device/annotations.h"

#include <QSharedPointer>
#include <QString>

#include <cstdint>
#include <vector>

struct DumpPreset
{
    // Shared with every copy of the record; empty when the download gave nothing.
    QSharedPointer<HeapPipes> pipes;
    QString description;
    QString portNames[2][16];
    Annotations comments;
};

struct DumpMicrotuning
{
    std::vector<float> scale; // empty when it could not be read
    QString description;
};

struct TolvaneDump
{
    bool valid = false;
    // Some step of its retrieval failed: it does not hold the whole hub, so
    // it is no backup (the backup writer and the firmware upgrade refuse it).
    bool incomplete = false;
    std::vector<DumpPreset> presets;           // index = preset number
    std::vector<DumpMicrotuning> microtunings; // index = slot
    HubSettings settings{0, 0, {}, 0, 0, 0, 0, 0, 0};
    QString deviceName;
    QString defaultPortNames[2][16];
    uint16_t formatVersion = 0; // pipeline format of the firmware it was taken from
};
