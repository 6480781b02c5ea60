#pragma once
// A microtuning slot of the hub as the session reads it: its description and scale.
#include <QString>
#include <vector>

struct Microtuning
{
    QString description;
    std::vector<float> scale;
};
