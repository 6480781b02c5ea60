/*
 * Lets a test fill in port names by hand and read them back through the provider interface,
 * falling back to the base class for built-in names.
 */
#pragma once

// A name provider over two plain tables, resolving as the editor does:
// preset name, else device default, else built-in.

#include "pipes/PipeNameProvider.h"

class NameTableProvider : public BasePipeNameProvider
{
public:
    // Indexed by direction, then port, without a range check: ports must be 0 to 15.
    QString preset[2][16];
    QString defaults[2][16];

    QString getPortName(Source* used, PortDir dir, uint8_t port, Source desired) const override
    {
        // The caller may pass null for the source; an empty name reports SRC_NONE whichever table
        // was asked.
        const auto report = [used](const QString& name, Source source) {
            if (used)
                *used = name.isEmpty() ? SRC_NONE : source;
            return name;
        };
        switch (desired) {
        case SRC_PRESET: return report(preset[dir][port], SRC_PRESET);
        case SRC_DEFAULT: return report(defaults[dir][port], SRC_DEFAULT);
        case SRC_BUILTIN: return BasePipeNameProvider::getPortName(used, dir, port, desired);
        case SRC_EFFECTIVE_PRESET:
            if (!preset[dir][port].isEmpty())
                return report(preset[dir][port], SRC_PRESET);
            [[fallthrough]];
        // Starting here skips the preset table, so preset A with default B gives B.
        case SRC_EFFECTIVE_DEFAULT:
            if (!defaults[dir][port].isEmpty())
                return report(defaults[dir][port], SRC_DEFAULT);
            return BasePipeNameProvider::getPortName(used, dir, port, SRC_BUILTIN);
        default: return report(QString(), SRC_NONE);
        }
    }
};
