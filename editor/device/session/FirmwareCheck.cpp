#include "device/session/FirmwareCheck.h"

QString parseCompatibleTolvaneFirmware(const unsigned char* data, unsigned long length,
                                       midilib::fw_header_v2_t& header, unsigned long& headerSize)
{
    headerSize = midilib::FW_HEADER_V2_SIZE;
    if (!midilib::parseFirmware(header, &headerSize, data, length))
        return QStringLiteral("Invalid or unsupported firmware file.");
    if (header.deviceType != TOLVANE_DEVICE_TYPE)
        return QStringLiteral("This firmware is for a different device.");
    if (header.minEditorVersion > TOLVANE_EDITOR_VERSION) {
        const uint32_t v = header.minEditorVersion;
        return QStringLiteral("This firmware requires Tolvane Editor %1.%2.%3 or newer.")
            .arg(v >> 16 & 0xFF)
            .arg(v >> 8 & 0xFF)
            .arg(v & 0xFF);
    }
    return QString();
}
