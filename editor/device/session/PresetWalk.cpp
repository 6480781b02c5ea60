/*
 * Fills a store from fetched records and stops a walk that would go in circles. Pipelines and
 * chains stamp each pipe with the number of the current walk, so a new walk needs no clearing,
 * while a mapping gets one lasting flag. Call setFetched before keep, which copies the fetched
 * record.
 */
#include "device/session/PresetWalk.h"

PresetWalk::PresetWalk(unsigned pipeCapacity, unsigned mappingCapacity)
    : m_store(new HeapPipes(pipeCapacity, mappingCapacity)), m_pipeLimit(m_store->pipeCapacity()),
      m_mappingCapacity(mappingCapacity), m_records(m_pipeLimit), m_fetched(m_pipeLimit, false),
      m_stored(m_pipeLimit, false), m_pipelineWalk(m_pipeLimit, 0), m_chainWalk(m_pipeLimit, 0),
      m_seenMapping(mappingCapacity, false)
{}

bool PresetWalk::enterPipeline(unsigned head, unsigned pipe)
{
    // Zero means never met, hence head + 1: head 0 stamps 1.
    if (pipe >= m_pipeLimit || m_pipelineWalk[pipe] == head + 1)
        return false;
    m_pipelineWalk[pipe] = head + 1;
    return true;
}

// The source is stamped too, so a chain leading back to it stops.
void PresetWalk::beginChain(unsigned source) { m_chainWalk[source] = ++m_chainWalks; }

bool PresetWalk::enterChain(unsigned pipe)
{
    if (pipe >= m_pipeLimit || m_chainWalk[pipe] == m_chainWalks)
        return false;
    m_chainWalk[pipe] = m_chainWalks;
    return true;
}

bool PresetWalk::enterMapping(unsigned mapping)
{
    if (mapping >= m_mappingCapacity || m_seenMapping[mapping])
        return false;
    m_seenMapping[mapping] = true;
    return true;
}

void PresetWalk::setFetched(unsigned pipe, const midilib::pipe_t& record)
{
    m_records[pipe] = record;
    m_fetched[pipe] = true;
}

bool PresetWalk::keep(unsigned pipe)
{
    if (m_stored[pipe])
        return false;
    m_stored[pipe] = true;
    m_store->set(uint8_t(pipe), m_records[pipe]);
    return true;
}
