/*
 * Decides whether a firmware image fits and words the refusal for the user. The file reader limits
 * the size and passes the bytes to the header check, which tests format, device type and minimum
 * editor version in that order, so the later tests read a header that has been parsed.
 */
#include "device/session/FirmwareCheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QIODevice>

QString parseCompatibleTolvaneFirmware(const unsigned char* data, unsigned long length,
                                       midilib::fw_header_v2_t& header, unsigned long& headerSize)
{
    headerSize = midilib::FW_HEADER_V2_SIZE;
    if (!midilib::parseFirmware(header, &headerSize, data, length))
        return QStringLiteral("Invalid or unsupported firmware file.");
    if (header.deviceType != TOLVANE_DEVICE_TYPE)
        return QStringLiteral("This firmware is for a different device.");
    // Both versions are packed the same way, so comparing the integers orders them: 0x011200
    // (1.18.0) is above 0x011100 and is refused.
    if (header.minEditorVersion > TOLVANE_EDITOR_VERSION) {
        const uint32_t v = header.minEditorVersion;
        return QStringLiteral("This firmware requires Tolvane Editor %1.%2.%3 or newer.")
            .arg(v >> 16 & 0xFF)
            .arg(v >> 8 & 0xFF)
            .arg(v & 0xFF);
    }
    return QString();
}

QString readCompatibleTolvaneFirmware(QIODevice& file, const QString& path, QByteArray& image)
{
    image.clear();
    // The extra byte tells a file of exactly 16 MiB from a longer one.
    const QByteArray data = file.read(TOLVANE_MAX_FIRMWARE_SIZE + 1);
    if (data.size() > TOLVANE_MAX_FIRMWARE_SIZE)
        return QStringLiteral("File %1 is too large to be a Tolvane firmware file!")
            .arg(QDir::toNativeSeparators(path));
    midilib::fw_header_v2_t header{};
    unsigned long headerSize = 0;
    const QString error =
        parseCompatibleTolvaneFirmware(reinterpret_cast<const unsigned char*>(data.constData()),
                                       (unsigned long)data.size(), header, headerSize);
    if (error.isEmpty())
        image = data;
    return error;
}

bool matchesPublishedDigest(const QByteArray& data, const QString& sha256)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex() == sha256.toLatin1();
}
