#pragma once

#include <QJsonObject>

// The two reference documents the server carries itself, built anew on
// every call.
QJsonObject buildPresetPatchExamplesPayload();
QJsonObject buildProbeFilterMaskGuidePayload();
