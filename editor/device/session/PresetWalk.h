#pragma once
// The bookkeeping of one walk over a preset's records as the hub reports
// them: the store being filled, each pipe's record fetched once, and the
// marks that tell a shared tail from a cycle. It asks the hub nothing; the
// session's download (and the whole-device backup) drive it.

#include "device/HeapPipes.h"

#include "pipe_library/midi_pipe.h"

#include <QSharedPointer>

#include <vector>

class PresetWalk
{
public:
    // Walks only within the capacities the hub reported (pipes cut to 256).
    PresetWalk(unsigned pipeCapacity, unsigned mappingCapacity);

    QSharedPointer<HeapPipes> store() const { return m_store; }
    unsigned pipeLimit() const { return m_pipeLimit; }

    // Pipelines may share a tail and chains a source (such stores verify):
    // only a pipe met twice in the same walk is a cycle. Each answers false
    // for an index out of range or met before in that walk.
    bool enterPipeline(unsigned head, unsigned pipe);
    // Starts a new chain walk at its event source.
    void beginChain(unsigned source);
    bool enterChain(unsigned pipe);
    // A mapping belongs to one list only: met twice anywhere is a cycle.
    bool enterMapping(unsigned mapping);

    bool isFetched(unsigned pipe) const { return m_fetched[pipe]; }
    void setFetched(unsigned pipe, const midilib::pipe_t& record);
    const midilib::pipe_t& record(unsigned pipe) const { return m_records[pipe]; }
    // Puts the fetched record into the store; false when it was there already.
    bool keep(unsigned pipe);

    // One step of the progress bar further.
    int advance() { return ++m_progress; }

private:
    QSharedPointer<HeapPipes> m_store;
    unsigned m_pipeLimit;
    unsigned m_mappingCapacity;
    std::vector<midilib::pipe_t> m_records;
    std::vector<bool> m_fetched, m_stored;
    std::vector<unsigned> m_pipelineWalk,
        m_chainWalk; // head + 1 / chain number of the walk that last met a pipe
    unsigned m_chainWalks = 0;
    std::vector<bool> m_seenMapping;
    int m_progress = 0;
};
