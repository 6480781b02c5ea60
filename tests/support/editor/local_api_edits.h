/*
 * Turns a number into one local API edit, so that a caller can draw edits at random and handle
 * them all alike. The enum values index the name table and select the case, so an enumerator, its
 * name and its case must change together. Each edit receives the document, the request body and
 * the status to fill, plus the session, device info or names where it takes them. Its result
 * object is returned unchanged.
 */
#pragma once

// The twelve guarded local API edits of a document by number, for the random
// walks that pick one a step: the seeded test walk and the fuzzer's first
// byte.

#include "localapi/LocalApiCommentEdits.h"
#include "localapi/LocalApiPipeEdits.h"
#include "localapi/LocalApiRowEdits.h"

#include <QJsonObject>

// The edits' numbers.
enum LocalApiEdit : int {
    // Numbers start at 0. Inserting an edit in the middle shifts the later ones, so the same seed
    // or input byte would then pick different edits.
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
    // Must stay last: it comes to 12 and sizes the name table, where a name too few would leave a
    // null pointer at the end.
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
        return LocalApiRowEdits::applyLocalApiSetDescriptionToModel(doc, body, status);
    case EDIT_ADD_PIPE:
        // The one row edit here that takes device info and names as well as the session.
        return LocalApiRowEdits::applyLocalApiAddPipeToModel(doc, body, status, sync, info, names);
    case EDIT_DUPLICATE_PIPELINE:
        return LocalApiRowEdits::applyLocalApiDuplicatePipelineToModel(doc, body, status, sync);
    case EDIT_MOVE_ROW: return LocalApiRowEdits::applyLocalApiMoveRowToModel(doc, body, status);
    case EDIT_REMOVE_PIPE:
        return LocalApiRowEdits::applyLocalApiRemovePipeToModel(doc, body, status);
    case EDIT_INSERT_COMMENT:
        return LocalApiCommentEdits::applyLocalApiInsertCommentToModel(doc, body, status);
    case EDIT_UPDATE_COMMENT:
        return LocalApiCommentEdits::applyLocalApiUpdateCommentToModel(doc, body, status);
    case EDIT_REMOVE_COMMENT:
        return LocalApiCommentEdits::applyLocalApiRemoveCommentToModel(doc, body, status);
    case EDIT_PIPE_PARAMETERS:
        return LocalApiPipeEdits::applyLocalApiPipeParameterPatchToModel(doc, body, status, info,
                                                                         names);
    case EDIT_ADD_MAPPING:
        return LocalApiPipeEdits::applyLocalApiAddPipeMappingToModel(doc, body, status, info,
                                                                     names);
    case EDIT_UPDATE_MAPPING:
        return LocalApiPipeEdits::applyLocalApiUpdatePipeMappingToModel(doc, body, status, info,
                                                                        names);
    // Serves number 11 and everything outside the range, negative numbers too. To spread picks
    // evenly, reduce the number by LOCAL_API_EDIT_COUNT first: 200 modulo 12 is 8, the parameters
    // edit.
    default: return LocalApiPipeEdits::applyLocalApiRemovePipeMappingToModel(doc, body, status);
    }
}
