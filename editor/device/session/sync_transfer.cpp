// Preset download and upload of the live session.
#include "device/session/Synchronization.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipeline.h"

#include <vector>

using namespace midilib;

namespace {

enum DownloadError {
    DL_NOT_CONNECTED = -1,
    DL_HEAD = -2,
    DL_FIRST_PIPE = -3,
    DL_NEXT_PIPE = -4,
    DL_TABLE_ENTRY = -5,
    DL_MAPPING = -6,
    DL_EMPTY_SLOT = -7,
};

enum UploadError {
    UL_NOT_CONNECTED = -1,
    UL_OPEN_SESSION = -2,
    UL_HEADER = -21,
    UL_HEAD = -3,
    UL_PIPE = -4,
    UL_TABLE_ENTRY = -5,
    UL_MAPPING = -6,
    UL_CLOSE_SESSION = -7,
    UL_READ_VALID = -8,
};

const pipe_t BUILTIN_PIPES_HEADER = {};

} // namespace

QSharedPointer<HeapPipes> TolvaneSync::download(int &error, uint8_t preset)
{
    error = 0;
    m_cancelled = false;
    if (!isFwConnected()) {
        error = DL_NOT_CONNECTED;
        return {};
    }
    const bool live = preset == 255;
    if (live) {
        setStatus(STATUS_SYNCING);
    } else {
        if (!isStoredPreset(preset)) {
            if (!m_cancelled)
                error = DL_EMPTY_SLOT;
            return {};
        }
    }
    QSharedPointer<HeapPipes> result;
    {
        PresetContextResetter context(*this, !live);
        result = downloadInto(error, preset);
    }
    if (!result && live && m_status != STATUS_NOT_CONNECTED)
        setStatus(STATUS_CONNECTED);
    return result;
}

QSharedPointer<HeapPipes> TolvaneSync::downloadInto(int &error, uint8_t preset)
{
    const bool live = preset == 255;
    if (!setValue(HCV_PRESET_CONTEXT, preset))
        m_cancelled = true;
    if (!getValue(HCV_CURRENT_PRESET))
        m_cancelled = true;
    if (!setValue(HCV_EDIT_SESSION, 2))
        m_cancelled = true;

    const unsigned pipeCapacity = m_values.pipeCapacity;
    const unsigned mappingCapacity = m_values.mappingCapacity;
    QSharedPointer<HeapPipes> store(new HeapPipes(pipeCapacity, mappingCapacity));
    const unsigned pipeLimit = store->pipeCapacity();
    emit maximumChanged(int(m_values.usedPipes) + int(m_values.usedMappings) + 128);
    int progress = 0;

    // Hub data is walked only within the capacities it reported. Pipelines
    // may share a tail and chains a source (such stores verify), so each pipe
    // is requested once and its record reused; meeting a pipe again within
    // one walk is a cycle, a broken reply that ends the download and the
    // session.
    auto broken = [&](int code, uint8_t command) {
        error = code;
        disconnect();
        reportFailure(command);
        return QSharedPointer<HeapPipes>();
    };
    enum Read { READ_OK, READ_FAILED, READ_BROKEN };
    std::vector<pipe_t> records(pipeLimit);
    std::vector<bool> fetched(pipeLimit, false), stored(pipeLimit, false);
    auto fetch = [&](unsigned p) {
        if (fetched[p])
            return READ_OK;
        if (!waitForWithRetries(__LINE__, [this, p] { return m_hubCom.getPipe(uint8_t(p)); }))
            return READ_FAILED;
        if (m_lastPipe.index != p)
            return READ_BROKEN;
        records[p] = m_lastPipe.pipe;
        fetched[p] = true;
        return READ_OK;
    };
    auto keep = [&](unsigned p) {
        if (stored[p])
            return;
        stored[p] = true;
        store->set(uint8_t(p), records[p]);
        emit progressChanged(++progress);
    };
    std::vector<unsigned> headWalk(pipeLimit, 0), chainWalk(pipeLimit, 0);
    unsigned chainWalks = 0;

    const unsigned heads = std::min<unsigned>(m_values.headCount, MIDI_PIPE_HEADS);
    for (unsigned k = 0; k < heads && !m_cancelled; ++k) {
        if (!waitForWithRetries(__LINE__, [this, k] { return m_hubCom.getPipeline(uint8_t(k)); })) {
            error = DL_HEAD;
            return {};
        }
        if (m_lastPipeline.head != k)
            return broken(DL_HEAD, HubCom::CMD_GET_PIPELINE);
        store->setPipeline(m_lastPipeline.head, m_lastPipeline.first, true);

        unsigned p = m_lastPipeline.first;
        while (p != 0 && !m_cancelled) {
            if (p >= pipeLimit || headWalk[p] == k + 1)
                return broken(DL_FIRST_PIPE, HubCom::CMD_GET_PIPE);
            headWalk[p] = k + 1;
            if (const Read r = fetch(p); r != READ_OK) {
                if (r == READ_BROKEN)
                    return broken(DL_FIRST_PIPE, HubCom::CMD_GET_PIPE);
                error = DL_FIRST_PIPE;
                return {};
            }
            const pipe_t first = records[p];
            const unsigned next = pipeEventSourceGetNextPipeline(first);
            if (first.isEventSource()) {
                keep(p);
                const unsigned walk = ++chainWalks;
                chainWalk[p] = walk;
                unsigned q = first.getNext();
                while (q != 0 && !m_cancelled) {
                    if (q >= pipeLimit || chainWalk[q] == walk)
                        return broken(DL_NEXT_PIPE, HubCom::CMD_GET_PIPE);
                    chainWalk[q] = walk;
                    if (const Read r = fetch(q); r != READ_OK) {
                        if (r == READ_BROKEN)
                            return broken(DL_NEXT_PIPE, HubCom::CMD_GET_PIPE);
                        error = DL_NEXT_PIPE;
                        return {};
                    }
                    keep(q);
                    q = records[q].getNext();
                }
            }
            p = next;
        }
    }

    std::vector<bool> seenMapping(mappingCapacity, false);
    for (unsigned t = 0; t < MIDI_MAPPING_LISTS && !m_cancelled; ++t) {
        if (!waitForWithRetries(__LINE__, [this, t] { return m_hubCom.getParamTableEntry(uint8_t(t)); })) {
            error = DL_TABLE_ENTRY;
            return {};
        }
        if (m_lastTableEntry.number != t)
            return broken(DL_TABLE_ENTRY, HubCom::CMD_GET_PARAM_TABLE_ENTRY);
        store->setParamTableEntry(m_lastTableEntry.number, m_lastTableEntry.head);
        unsigned m = m_lastTableEntry.head;
        while (m != 0 && !m_cancelled) {
            if (m >= mappingCapacity || seenMapping[m])
                return broken(DL_MAPPING, HubCom::CMD_GET_PARAM);
            seenMapping[m] = true;
            ++progress;
            if (!waitForWithRetries(__LINE__, [this, m] { return m_hubCom.getParam(uint16_t(m)); })) {
                error = DL_MAPPING;
                return {};
            }
            if (m_lastMapping.index != m)
                return broken(DL_MAPPING, HubCom::CMD_GET_PARAM);
            store->setParam(uint16_t(m), m_lastMapping.mapping);
            emit progressChanged(progress);
            m = m_lastMapping.mapping.getNext();
        }
        emit progressChanged(++progress);
    }

    if (!setValue(HCV_EDIT_SESSION, 0))
        m_cancelled = true;
    if (m_cancelled)
        return {};

    if (hasCapability(CAP_NAMES)) {
        for (uint16_t offset = 0; offset < 32; ++offset)
            getBytesEx(HCV_PRESET_PORT_NAMES, offset);
    } else {
        for (auto &row : m_values.presetPortNames)
            for (QString &name : row)
                name.clear();
    }
    m_values.comments = hasCapability(CAP_COMMENTS) ? downloadAnnotations(preset) : Annotations();
    if (m_status == STATUS_NOT_CONNECTED)
        return {}; // a name or comment read ended the session

    if (m_purpose != PURPOSE_FIRMWARE_UPDATE) {
        MidiPipeline pipeline;
        const int check = MidiPipeline::load(pipeline, store.data(), store.data(), nullptr, nullptr);
        if (check != 0) {
            error = check;
            return {};
        }
    }
    if (live)
        setStatus(STATUS_IN_SYNC);
    return store;
}

bool TolvaneSync::upload(const MidiPipes &pipes, const MidiMappings &mappings, int &error)
{
    error = 0;
    m_cancelled = false;
    if (!isFwConnected()) {
        error = UL_NOT_CONNECTED;
        return false;
    }
    setStatus(STATUS_SYNCING);
    if (uploadSteps(pipes, mappings, error)) {
        setStatus(STATUS_IN_SYNC);
        return true;
    }
    if (m_status != STATUS_NOT_CONNECTED) {
        setStatus(STATUS_CONNECTED);
        waitForWithRetries(__LINE__, [this] { return m_hubCom.clearStuff(HubCom::CLEAR_PIPES); });
    }
    return false;
}

bool TolvaneSync::uploadSteps(const MidiPipes &pipes, const MidiMappings &mappings, int &error)
{
    if (setValue(HCV_EDIT_SESSION, 1)) {
        emit maximumChanged(int(pipes.calcUsedCount()) + int(mappings.calcUsedCount()) + 128);
    } else {
        error = UL_OPEN_SESSION;
        m_cancelled = true;
    }
    if (!waitForWithRetries(__LINE__, [this] { return m_hubCom.setPipe(0, BUILTIN_PIPES_HEADER); })) {
        error = UL_HEADER;
        m_cancelled = true;
    }

    int progress = 0;
    for (auto head = pipes.begin(); head != pipes.end() && !m_cancelled; ++head) {
        const uint8_t h = *head;
        const uint8_t first = *head.begin();
        if (!waitForWithRetries(__LINE__, [this, h, first] { return m_hubCom.setPipeline(h, first); })) {
            error = UL_HEAD;
            m_cancelled = true;
            break;
        }
        for (auto line = head.begin(); line != head.end() && !m_cancelled; ++line) {
            if (!pipes.at(*line).isEventSource())
                continue;
            for (auto p = line.begin(); p != line.end() && !m_cancelled; ++p) {
                const uint8_t index = *p;
                const pipe_t record = pipes.at(index);
                if (!waitForWithRetries(__LINE__, [this, index, record] { return m_hubCom.setPipe(index, record); })) {
                    error = UL_PIPE;
                    m_cancelled = true;
                    break;
                }
                emit progressChanged(++progress);
            }
        }
    }

    const unsigned stepLimit = mappings.getCount();
    for (unsigned t = 0; t < MIDI_MAPPING_LISTS && !m_cancelled; ++t) {
        unsigned short head = 0;
        if (!mappings.getParamTableEntry(uint8_t(t), head)
            || !waitForWithRetries(__LINE__, [this, t, head] { return m_hubCom.setParamTableEntry(uint8_t(t), head); })) {
            error = UL_TABLE_ENTRY;
            m_cancelled = true;
        }
        emit progressChanged(++progress);
        unsigned m = head;
        for (unsigned steps = 0; m != 0 && !m_cancelled && steps < stepLimit; ++steps) {
            ParamMapping mapping = ParamMapping::fromU64(PARAM_MAPPING_UNMAPPED);
            const uint16_t index = uint16_t(m);
            if (!mappings.getParam(index, mapping)
                || !waitForWithRetries(__LINE__, [this, index, mapping] { return m_hubCom.setParam(index, mapping); })) {
                error = UL_MAPPING;
                m_cancelled = true;
            }
            m = mapping.getNext();
            emit progressChanged(++progress);
        }
    }

    if (!setValue(HCV_EDIT_SESSION, 0)) {
        error = UL_CLOSE_SESSION;
        m_cancelled = true;
    }
    if (m_cancelled)
        return false;
    if (!getValue(HCV_PIPELINE_INVALID) || m_lastValue.id != HCV_PIPELINE_INVALID) {
        error = UL_READ_VALID;
        return false;
    }
    error = int(m_lastValue.value);
    return error == 0;
}

void TolvaneSync::resyncPipes(std::vector<uint8_t> changedMask)
{
    std::vector<std::pair<uint8_t, pipe_t>> pipes;
    const size_t bytes = std::min<size_t>(changedMask.size(), MIDI_PIPES_MAX / 8);
    bool inputChanged = false;
    for (size_t i = 0; i < bytes * 8; ++i) {
        if (!(changedMask[i / 8] & (1u << (i % 8))))
            continue;
        const uint8_t index = uint8_t(i);
        if (waitForWithRetries(__LINE__, [this, index] { return m_hubCom.getPipe(index); })
            && m_lastPipe.index == index) {
            pipes.emplace_back(index, m_lastPipe.pipe);
            inputChanged = inputChanged || m_lastPipe.pipe.getType() == PIPE_INPUT;
        }
    }
    std::vector<std::pair<uint8_t, uint8_t>> heads;
    if (inputChanged) {
        for (unsigned h = 0; h < MIDI_PIPE_HEADS; ++h)
            if (waitForWithRetries(__LINE__, [this, h] { return m_hubCom.getPipeline(uint8_t(h)); })
                && m_lastPipeline.head == h)
                heads.emplace_back(uint8_t(h), m_lastPipeline.first);
    }
    for (const auto &p : pipes)
        emit pipeChanged(p.first, p.second);
    for (const auto &h : heads)
        emit pipelineChanged(h.first, h.second);
}
