#pragma once
// Whether a firmware file (.zfw) fits this editor and the hub.

#include "pipe_library/firmware.h"

#include <QString>

// The editor's own version, major << 16 | minor << 8 | patch.
constexpr uint32_t TOLVANE_EDITOR_VERSION = 0x011100; // 1.17.0
// The device type of the hub in a firmware header.
constexpr uint32_t TOLVANE_DEVICE_TYPE = 1;

// A firmware file is well under this; a bigger one is no firmware. Also the
// limit of a firmware download.
constexpr qint64 TOLVANE_MAX_FIRMWARE_SIZE = qint64(16) << 20;

// The empty string when compatible, else the reason.
QString parseCompatibleTolvaneFirmware(const unsigned char* data, unsigned long length,
                                       midilib::fw_header_v2_t& header, unsigned long& headerSize);
