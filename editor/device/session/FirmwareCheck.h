#pragma once
// Whether a firmware file (.zfw) fits this editor and the hub.

#include "pipe_library/firmware.h"

#include <QByteArray>
#include <QString>

class QIODevice;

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

// Reads a firmware file, at most one byte past the limit, and checks it as
// parseCompatibleTolvaneFirmware does: the empty string with the file's
// bytes in `image`, else the reason to show (naming `path`), `image` empty.
QString readCompatibleTolvaneFirmware(QIODevice& file, const QString& path, QByteArray& image);

// Whether a download is the release the news names: its SHA-256 in
// lower-case hex equals `sha256` exactly, so a published digest in any other
// case is no match.
bool matchesPublishedDigest(const QByteArray& data, const QString& sha256);
