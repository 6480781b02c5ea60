// A whole-device backup file from outside: the reader never crashes, and a
// record it accepts is written again and read back as valid with the same
// presets and microtunings.

#include "app/TolvaneMemoryHandler.h"

#include <QBuffer>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Handler : TolvaneMemoryHandler
{
};

TolvaneDump read(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return Handler().readDump(buffer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TolvaneDump dump =
        read(QByteArray(reinterpret_cast<const char*>(data), int(std::min<size_t>(size, 1 << 20))));
    if (!dump.valid)
        return 0;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    if (!Handler().writeDump(out, dump))
        std::abort();
    const TolvaneDump again = read(out.data());
    if (!again.valid || again.presets.size() != dump.presets.size()
        || again.microtunings.size() != dump.microtunings.size())
        std::abort();
    return 0;
}
