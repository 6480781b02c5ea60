#include "document/CommentBudget.h"

#include "device/session/Synchronization.h"
#include "document/PipelineModel.h"

// Every hub keeps the same comment area with each preset; offline the
// document gets that default, so a preset made offline fits a hub later.
void applyCommentBudget(PipelineModel& document)
{
    document.setAnnotationSizeLimit(TolvaneSync::COMMENTS_MAX);
}
