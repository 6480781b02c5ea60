// Streaming of single edits to the hub.
#include "device/session/Synchronization.h"

using midilib::ParamIndex;

// Repeated edits of one pipe collapse into the newest value, but only when they are adjacent in
// the queue. Pipe 3, a table change, then pipe 3 again stays three entries, so the hub sees the
// edits in their order.
void TolvaneSynchronizer::onPipeChange(unsigned char index, pipe_t, pipe_t newPipe)
{
    if (!m_queue.empty() && m_queue.back().kind == PIPE && m_queue.back().index == index) {
        m_queue.back().payload.pipe = newPipe;
        return;
    }
    push(PIPE, index);
    m_queue.back().payload.pipe = newPipe;
}

void TolvaneSynchronizer::onPipeParamChange(unsigned char index, ParamIndex param,
                                            unsigned int value)
{
    push(PIPE_PARAM, index);
    m_queue.back().payload.param.param = param;
    m_queue.back().payload.param.value = value;
}

// Here b travels as the index and a in the payload, the reverse of onPipeOrderChange; send()
// relies on this when it puts the arguments back in order.
void TolvaneSynchronizer::onPipelineChange(unsigned char a, unsigned char b)
{
    push(PIPELINE, b);
    m_queue.back().payload.bytes[0] = a;
}

void TolvaneSynchronizer::onPipeOrderChange(unsigned char a, unsigned char b)
{
    push(PIPE_ORDER, a);
    m_queue.back().payload.bytes[0] = b;
}

void TolvaneSynchronizer::onClearPipes() { push(CLEAR_PIPES, 0); }

void TolvaneSynchronizer::onTableChange(unsigned char number, unsigned short,
                                        unsigned short newHead)
{
    push(TABLE, number);
    m_queue.back().payload.value16 = newHead;
}

void TolvaneSynchronizer::onMappingChange(unsigned short index, ParamMapping,
                                          ParamMapping newMapping)
{
    push(MAPPING, index);
    m_queue.back().payload.mapping = newMapping;
}

void TolvaneSynchronizer::onClearParams() { push(CLEAR_PARAMS, 0); }

void TolvaneSynchronizer::onBeginChanges() { ++m_depth; }

// Groups nest: two begins and two ends take the depth through 1, 2, 1, 0, and the queue is handled
// at the last end. Calls must be paired, or the depth no longer returns to 0 at the right moment.
// Edits made while the hub is not in sync are dropped, not kept for later.
void TolvaneSynchronizer::onEndChanges()
{
    if (--m_depth != 0)
        return;
    if (m_sync && m_sync->getStatus() == TolvaneSync::STATUS_IN_SYNC)
        processQueue();
    else
        m_queue.clear();
}

int TolvaneSynchronizer::codeOf(uint32_t kind)
{
    // Indexed by the change kind, so the order must follow the kind values; a new kind needs its
    // entry here, a new bound below and a case in send().
    static const int codes[] = {CODE_PIPE,         CODE_PIPELINE, CODE_PIPE_ORDER, CODE_CLEAR_PIPES,
                                CODE_CLEAR_PARAMS, CODE_TABLE,    CODE_MAPPING,    CODE_PIPE_PARAM};
    return kind < 8 ? codes[kind] : CODE_UNKNOWN_KIND;
}

// Returns 0 on failure, which processQueue takes as the signal to stop. The values are copied into
// the lambdas, so a retry sends the same command again.
uint8_t TolvaneSynchronizer::send(const Change& c)
{
    HubCom& h = m_sync->hubcom();
    // Keeps the low 8 bits, so 300 would become 44; mappings therefore use the full 16-bit index
    // instead.
    const uint8_t index8 = uint8_t(c.index);
    switch (c.kind) {
    case PIPE: {
        const pipe_t pipe = c.payload.pipe;
        return m_sync->waitForWithRetries(__LINE__,
                                          [&h, index8, pipe] { return h.setPipe(index8, pipe); });
    }
    case PIPELINE: {
        const uint8_t a = c.payload.bytes[0];
        return m_sync->waitForWithRetries(__LINE__,
                                          [&h, a, index8] { return h.setPipeline(a, index8); });
    }
    case PIPE_ORDER: {
        const uint8_t b = c.payload.bytes[0];
        return m_sync->waitForWithRetries(__LINE__,
                                          [&h, index8, b] { return h.setPipeOrder(index8, b); });
    }
    case CLEAR_PIPES:
        return m_sync->waitForWithRetries(__LINE__,
                                          [&h] { return h.clearStuff(HubCom::CLEAR_PIPES); });
    case CLEAR_PARAMS:
        return m_sync->waitForWithRetries(__LINE__,
                                          [&h] { return h.clearStuff(HubCom::CLEAR_MAPPINGS); });
    case TABLE: {
        const uint16_t head = c.payload.value16;
        return m_sync->waitForWithRetries(
            __LINE__, [&h, index8, head] { return h.setParamTableEntry(index8, head); });
    }
    case MAPPING: {
        const uint16_t index = c.index;
        const ParamMapping mapping = c.payload.mapping;
        return m_sync->waitForWithRetries(
            __LINE__, [&h, index, mapping] { return h.setParam(index, mapping); });
    }
    case PIPE_PARAM: {
        const uint8_t param = c.payload.param.param;
        const uint32_t value = c.payload.param.value;
        return m_sync->waitForWithRetries(
            __LINE__, [&h, index8, param, value] { return h.setPipeParam(index8, param, value); });
    }
    default: return 0;
    }
}

// Sends the queue inside one edit session and then asks the hub whether the resulting pipeline is
// valid. A code other than 0 ends in a disconnect.
void TolvaneSynchronizer::processQueue()
{
    if (!m_sync)
        return;
    TolvaneSync::ScopedForegroundSync scope(*m_sync);
    int code = 0;
    if (!m_sync->setValue(HCV_EDIT_SESSION, 1)) {
        code = CODE_EDIT_SESSION;
    } else {
        while (!m_queue.empty()) {
            // Copied because pop_front destroys the queued element before it is sent.
            const Change c = m_queue.front();
            m_queue.pop_front();
            if (c.kind > PIPE_PARAM) {
                code = CODE_UNKNOWN_KIND;
                break;
            }
            if (!send(c)) {
                code = codeOf(c.kind);
                break;
            }
        }
        // Reached with 0 only if every change went through. The session is closed before the
        // validity is read, and the id check makes sure the value held is the one asked for; a
        // nonzero value means the hub rejects the pipeline.
        if (code == 0) {
            if (!m_sync->setValue(HCV_EDIT_SESSION, 0))
                code = CODE_EDIT_SESSION;
            else if (!m_sync->getValue(HCV_PIPELINE_INVALID)
                     || m_sync->m_lastValue.id != HCV_PIPELINE_INVALID)
                code = CODE_READ_VALID;
            else if (m_sync->m_lastValue.value != 0)
                code = CODE_INVALID;
        }
    }
    if (code != 0) {
        // What was queued behind the failed change cannot reach the hub in
        // order any more; the next full transfer carries it.
        m_queue.clear();
        m_sync->reportFailure(code);
        m_sync->disconnect();
    }
}
