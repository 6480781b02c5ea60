#include "device/protocol/hub_com_value.h"

QByteArray truncateStringUtf8(const QString &text, unsigned long maxBytes)
{
    const QByteArray utf8 = text.toUtf8();
    if (static_cast<unsigned long>(utf8.size()) <= maxBytes)
        return utf8;
    long i = long(maxBytes);
    while (i >= 1 && (uchar(utf8[int(i)]) & 0xC0) == 0x80)
        --i;
    return i < 1 ? QByteArray() : utf8.left(int(i));
}
