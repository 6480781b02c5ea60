#pragma once

#include <QString>

// One hub as a case that runs against both editors gives it; each editor
// lists what its hub really says.
struct CaseHub
{
    QString name;
    QString serial;
    QString hardwareVersion = QStringLiteral("1.0");
    QString firmwareVersion = QStringLiteral("2.3.4");
};
