#pragma once
// Whether an incoming preset fits into what the main preset has room for,
// and the text under the insert preview's grid that says so.

#include <QString>

#include <cstdint>

class PipelineModel;

struct InsertPreviewLimitInputs
{
    uint16_t freePipes = 0;        // pipe slots still free in the main preset
    uint16_t freeMappings = 0;     // mapping slots still free in the main preset
    bool insertDisabled = false;   // the hub is in bootloader mode
    bool defaultsChanging = false; // a merge will change the hub's default names
};

struct InsertPreviewLimitResult
{
    QString status;
    bool insertEnabled = false;
    bool clearMappingsEnabled = false;
    bool deleteCommentsEnabled = false;
};

InsertPreviewLimitResult checkInsertPreviewLimits(const PipelineModel& previewed,
                                                  const PipelineModel& main,
                                                  const InsertPreviewLimitInputs& inputs);
