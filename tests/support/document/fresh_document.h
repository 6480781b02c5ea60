#pragma once
// A document over a session of its own, with the hub's comment budget: what
// a file is read into or a copy is compared by. Room for 256 pipes and, by
// default, 64 mappings (the editor opens documents with 512).

#include "document/PipelineModel.h"
#include "tests/support/document/recording_sync.h"

#include <QUndoStack>

#include <cstdint>

struct FreshDocument
{
    explicit FreshDocument(uint16_t mappings = 64)
        : doc(nullptr, &stack, 256, mappings, nullptr, nullptr, sync, nullptr)
    {
        doc.setAnnotationSizeLimit(1024);
    }

    QUndoStack stack;
    RecordingSync sync;
    PipelineModel doc;
};
