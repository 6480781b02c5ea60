#pragma once

#include <QString>

namespace loopcellar {

// The record of a shared preset.
class PatchExtended
{
public:
    QString title;
};

} // namespace loopcellar
