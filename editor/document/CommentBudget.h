#pragma once
// The comment byte budget a document takes from the hub it may be stored on.

class PipelineModel;

// Sets a document's comment byte budget to what the hub keeps with a preset.
// Without it the budget stays 0, and the writer and the checks would treat
// every comment as over it.
void applyCommentBudget(PipelineModel& document);
