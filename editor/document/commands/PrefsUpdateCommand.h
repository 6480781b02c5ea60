#pragma once

#include <QUndoCommand>

#include <cstddef>

// The port-name merge state of an insert preview (the merge dialog's
// selection mask, whether names were merged, whether the hub's default names
// will change) as a step of the previewed document's undo history: undoing a
// merge also forgets it, so the next insert asks again.
class PrefsUpdateCommand : public QUndoCommand
{
public:
    // The window that holds the state; re-checks its limits after a change.
    class ITarget
    {
    public:
        virtual void setDefaultsChanging(bool changing) = 0;
        virtual size_t previewedVersion() const = 0;
        virtual void versionChanged(size_t version) = 0;

    protected:
        ~ITarget() = default;
    };

    struct State
    {
        unsigned long long mask = 0;
        bool namesMerged = false;
        bool defaultsChanging = false;
    };

    // `mask` and `namesMerged` point into the target, which outlives the
    // undo stack the command is pushed onto.
    PrefsUpdateCommand(ITarget* target, unsigned long long* mask, bool* namesMerged,
                       const State& before, const State& after);

    void undo() override { apply(m_before); }
    void redo() override { apply(m_after); }

private:
    void apply(const State& state);

    ITarget* m_target;
    unsigned long long* m_mask;
    bool* m_namesMerged;
    State m_before;
    State m_after;
};
