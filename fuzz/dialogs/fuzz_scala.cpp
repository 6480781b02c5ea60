// Reads arbitrary bytes as a Scala tuning file and as microtuning text lines.
// A tuning that was read must write a text that reads back with as many
// values, and read values are always finite.
#include "dialogs/Scala.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    Scala scala;
    if (scala.read(bytes)) {
        for (float value : scala.getData())
            if (!std::isfinite(value))
                abort();
        Scala again;
        if (!again.readText(scala.toText()) || again.getData().size() != scala.getData().size())
            abort();
    } else if (!scala.isEmpty()) {
        abort();
    }

    const std::vector<float> entries = Scala::textToEntries(QString::fromUtf8(bytes));
    if (!entries.empty()
        && Scala::textToEntries(Scala::entriesToText(entries)).size() != entries.size())
        abort();
    return 0;
}
