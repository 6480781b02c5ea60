#include "device/annotations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Annotations a;
    bool ok = false;
    a.deserialize(QByteArray(reinterpret_cast<const char*>(data), int(size)), &ok);
    // What was read writes back within its own size and reads back the same.
    const QByteArray out = a.serialize(100000);
    Annotations back;
    bool ok2 = false;
    back.deserialize(out, &ok2);
    if (a.size() <= Annotations::MAX_COUNT && (!ok2 || back.size() != a.size()))
        __builtin_trap();
    if (a.size() <= Annotations::MAX_COUNT
        && static_cast<unsigned long>(out.size()) != a.getSpaceRequired())
        __builtin_trap();
    return 0;
}
