/*
 * Undoable change that keeps both the new and the replaced names in full, 32 strings each.
 */
#pragma once

#include <QString>
#include <QUndoCommand>

class PipelineModel;

// One set of port names, indexed [direction][port].
class SetPortNamesCommand : public QUndoCommand
{
public:
    SetPortNamesCommand(PipelineModel* document, bool set, const QString (*names)[16]);

    void undo() override;
    void redo() override;

private:
    PipelineModel* m_document;
    // Tells the document which set to read and write.
    bool m_set;
    QString m_new[2][16];
    QString m_old[2][16];
};
