#pragma once

// The twelve guarded local API edits of a document by number, for the random
// walks that pick one a step: the seeded test walk and the fuzzer's first
// byte.

#include "app/tolvane_editor.h"

#include <QJsonObject>

inline constexpr int LOCAL_API_EDIT_COUNT = 12;

// The edits' names, in the order of their numbers.
inline const char* const LOCAL_API_EDIT_NAMES[LOCAL_API_EDIT_COUNT] = {
    "description", "add pipe",       "duplicate",      "move",
    "remove pipe", "insert comment", "update comment", "remove comment",
    "parameters",  "add mapping",    "update mapping", "remove mapping"};

// Runs edit number `which`; a number past the last runs the last.
inline QJsonObject runLocalApiEdit(int which, PipelineModel& doc, const QJsonObject& body,
                                   int& status, ISync& sync, ILiveDeviceInfo* info,
                                   const IPipeNameProvider& names)
{
    switch (which) {
    case 0: return tolvane_editor::applyLocalApiSetDescriptionToModel(doc, body, status);
    case 1:
        return tolvane_editor::applyLocalApiAddPipeToModel(doc, body, status, sync, info, names);
    case 2: return tolvane_editor::applyLocalApiDuplicatePipelineToModel(doc, body, status, sync);
    case 3: return tolvane_editor::applyLocalApiMoveRowToModel(doc, body, status);
    case 4: return tolvane_editor::applyLocalApiRemovePipeToModel(doc, body, status);
    case 5: return tolvane_editor::applyLocalApiInsertCommentToModel(doc, body, status);
    case 6: return tolvane_editor::applyLocalApiUpdateCommentToModel(doc, body, status);
    case 7: return tolvane_editor::applyLocalApiRemoveCommentToModel(doc, body, status);
    case 8:
        return tolvane_editor::applyLocalApiPipeParameterPatchToModel(doc, body, status, info,
                                                                      names);
    case 9:
        return tolvane_editor::applyLocalApiAddPipeMappingToModel(doc, body, status, info, names);
    case 10:
        return tolvane_editor::applyLocalApiUpdatePipeMappingToModel(doc, body, status, info,
                                                                     names);
    default: return tolvane_editor::applyLocalApiRemovePipeMappingToModel(doc, body, status);
    }
}
