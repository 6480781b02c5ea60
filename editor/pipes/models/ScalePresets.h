#pragma once

// The built-in scales of the pipe library grouped for a choice box: one
// disabled header row per group, then its scales by name. The same rows serve
// the Scale Remap and the degree pipes.

#include "pipe_library/scale.h"

#include <QStringList>

#include <vector>

class ScalePresets
{
public:
    struct Data
    {
        QStringList labels;          // 7 headers and 65 scales
        std::vector<int> headerRows; // positions of the headers in labels
    };

    // The process-wide list, built on the first call.
    static const Data& getData();
    // A copy of the labels; the header positions go into `headerRows`.
    static QStringList getLabels(std::vector<int>& headerRows);
    // The JSON tokens of the rows, equal to the labels row for row.
    static const QStringList& machineTokens();
    // The name of the built-in scale whose key of that kind the first
    // `length` entries make, or "Custom".
    static QString getDisplayValue(const unsigned char* map, unsigned long length,
                                   midilib::scale_type_e kind);
    // The position of a label's scale in the pipe library's table, or -1 for
    // a header, "Custom" or a position outside the labels.
    static int scaleAt(int row);
};
