#pragma once

#include "sharing/loopcellar/Records.h"

#include <QMetaType>

// The service's records travel in QVariants (model roles, drag data) and in
// queued signals.
Q_DECLARE_METATYPE(loopcellar::TaxonomyInline)
Q_DECLARE_METATYPE(loopcellar::Author)
Q_DECLARE_METATYPE(loopcellar::Patch)
Q_DECLARE_METATYPE(loopcellar::PatchExtended)

namespace lcmeta {
// Registers the names above once per process.
void registerTypes();
} // namespace lcmeta
