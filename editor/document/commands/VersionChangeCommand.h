#pragma once

#include <QUndoCommand>

#include <cstddef>

class PipelineModel;

// Moves the document's version counter: the opening command's redo raises
// it by one, every other step sets the version recorded at construction.
class VersionChangeCommand : public QUndoCommand
{
public:
    VersionChangeCommand(PipelineModel* document, bool closing);

    void undo() override;
    void redo() override;

private:
    PipelineModel* m_document;
    size_t m_version;
    bool m_closing;
};
