#pragma once

// The twelve guarded local API edits of a document by number, for the random
// walks that pick one a step: the seeded test walk and the fuzzer's first
// byte.

#include "app/tolvane_editor.h"

#include <QJsonObject>

// The edits' numbers.
enum LocalApiEdit : int {
    EDIT_SET_DESCRIPTION,
    EDIT_ADD_PIPE,
    EDIT_DUPLICATE_PIPELINE,
    EDIT_MOVE_ROW,
    EDIT_REMOVE_PIPE,
    EDIT_INSERT_COMMENT,
    EDIT_UPDATE_COMMENT,
    EDIT_REMOVE_COMMENT,
    EDIT_PIPE_PARAMETERS,
    EDIT_ADD_MAPPING,
    EDIT_UPDATE_MAPPING,
    EDIT_REMOVE_MAPPING,
    LOCAL_API_EDIT_COUNT
};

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
    case EDIT_SET_DESCRIPTION:
        return tolvane_editor::applyLocalApiSetDescriptionToModel(doc, body, status);
    case EDIT_ADD_PIPE:
        return tolvane_editor::applyLocalApiAddPipeToModel(doc, body, status, sync, info, names);
    case EDIT_DUPLICATE_PIPELINE:
        return tolvane_editor::applyLocalApiDuplicatePipelineToModel(doc, body, status, sync);
    case EDIT_MOVE_ROW: return tolvane_editor::applyLocalApiMoveRowToModel(doc, body, status);
    case EDIT_REMOVE_PIPE: return tolvane_editor::applyLocalApiRemovePipeToModel(doc, body, status);
    case EDIT_INSERT_COMMENT:
        return tolvane_editor::applyLocalApiInsertCommentToModel(doc, body, status);
    case EDIT_UPDATE_COMMENT:
        return tolvane_editor::applyLocalApiUpdateCommentToModel(doc, body, status);
    case EDIT_REMOVE_COMMENT:
        return tolvane_editor::applyLocalApiRemoveCommentToModel(doc, body, status);
    case EDIT_PIPE_PARAMETERS:
        return tolvane_editor::applyLocalApiPipeParameterPatchToModel(doc, body, status, info,
                                                                      names);
    case EDIT_ADD_MAPPING:
        return tolvane_editor::applyLocalApiAddPipeMappingToModel(doc, body, status, info, names);
    case EDIT_UPDATE_MAPPING:
        return tolvane_editor::applyLocalApiUpdatePipeMappingToModel(doc, body, status, info,
                                                                     names);
    default: return tolvane_editor::applyLocalApiRemovePipeMappingToModel(doc, body, status);
    }
}
