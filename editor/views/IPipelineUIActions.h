#pragma once

#include <Qt>

class QMimeData;

// The document's operations behind the pipeline grid's gestures.
class IPipelineUIActions
{
public:
    virtual ~IPipelineUIActions() = default;

    // A drag of document content ended without a drop target.
    virtual void dropped(QMimeData *data, Qt::KeyboardModifiers modifiers, bool overView) = 0;
};
