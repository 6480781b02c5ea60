#include "device/protocol/hub_com_value.h"

#include "account/Utf8Cut.h"

QByteArray truncateStringUtf8(const QString& text, unsigned long maxBytes)
{
    const QByteArray utf8 = text.toUtf8();
    if (static_cast<unsigned long>(utf8.size()) <= maxBytes)
        return utf8;
    return utf8.left(int(tvaccount::utf8CutLength(utf8.constData(), size_t(utf8.size()),
                                                  static_cast<long long>(maxBytes))));
}
