// Preset download and upload of the live session.
#include "device/session/PresetWalk.h"
#include "device/session/Synchronization.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipeline.h"

#include <vector>

using midilib::MIDI_MAPPING_LISTS;
using midilib::MIDI_PIPE_HEADS;
using midilib::MIDI_PIPES_MAX;
using midilib::MidiMappings;
using midilib::MidiPipeline;
using midilib::MidiPipes;
using midilib::PARAM_MAPPING_UNMAPPED;
using midilib::PIPE_INPUT;
using midilib::pipe_t;

namespace {

enum DownloadError {
    DL_NOT_CONNECTED = -1,
    DL_HEAD = -2,
    DL_FIRST_PIPE = -3,
    DL_NEXT_PIPE = -4,
    DL_TABLE_ENTRY = -5,
    DL_MAPPING = -6,
    DL_EMPTY_SLOT = TolvaneSync::DOWNLOAD_EMPTY_SLOT,
};

// A failed upload may also answer a value outside this list, as uploadSteps ends by storing the
// hub's HCV_PIPELINE_INVALID value in error.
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

// Written as pipe 0 at the start of an upload. Index 0 ends a chain, so no chain can lead to this
// record.
const pipe_t BUILTIN_PIPES_HEADER = {};

} // namespace

// A null result with error still 0 means that the run was cancelled or the session ended while
// names were read, so callers must test the pointer and not just error. A live download sets
// STATUS_SYNCING and, if it fails with the session still up, goes back to STATUS_CONNECTED.
QSharedPointer<HeapPipes> TolvaneSync::download(int& error, uint8_t preset)
{
    error = 0;
    m_cancelled = false;
    if (!isFwConnected()) {
        error = DL_NOT_CONNECTED;
        return {};
    }
    const bool live = preset == LIVE_PRESET;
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

// Cancelling doesn't make the two walks return false: their loops just stop, and
// closeDownloadSession still sends its write before it answers false. Names and comments are read
// after the edit session is closed, and the live status becomes STATUS_IN_SYNC only once the
// result has passed verified.
QSharedPointer<HeapPipes> TolvaneSync::downloadInto(int& error, uint8_t preset)
{
    openDownloadSession(preset);
    PresetWalk walk(m_values.pipeCapacity, m_values.mappingCapacity);
    emit maximumChanged(int(m_values.usedPipes) + int(m_values.usedMappings) + 128);
    if (!readPipelines(walk, error) || !readMappings(walk, error) || !closeDownloadSession())
        return {};
    if (!readNamesAndComments(preset, *walk.store()))
        return {}; // a name or comment read ended the session
    if (!verified(*walk.store(), error))
        return {};
    if (preset == LIVE_PRESET)
        setStatus(STATUS_IN_SYNC);
    return walk.store();
}

void TolvaneSync::openDownloadSession(uint8_t preset)
{
    if (!setValue(HCV_PRESET_CONTEXT, preset))
        m_cancelled = true;
    if (!getValue(HCV_CURRENT_PRESET))
        m_cancelled = true;
    if (!setValue(HCV_EDIT_SESSION, 2))
        m_cancelled = true;
}

bool TolvaneSync::closeDownloadSession()
{
    if (!setValue(HCV_EDIT_SESSION, 0))
        m_cancelled = true;
    return !m_cancelled;
}

// A reply that names another record than the one asked for is broken: it
// ends the download and the session.
bool TolvaneSync::brokenReply(int& error, int code, uint8_t command)
{
    error = code;
    disconnect();
    reportFailure(command);
    return false;
}

// A record already fetched in this walk is used again without asking the hub. A failed request and
// a reply for another index are kept apart, because walkPipe ends the session for the second but
// merely returns the error code for the first.
TolvaneSync::PipeRead TolvaneSync::fetchPipe(PresetWalk& walk, unsigned pipe)
{
    if (walk.isFetched(pipe))
        return PIPE_READ_OK;
    if (!waitForWithRetries(__LINE__, [this, pipe] { return m_hubCom.getPipe(uint8_t(pipe)); }))
        return PIPE_READ_FAILED;
    if (m_lastPipe.index != pipe)
        return PIPE_READ_BROKEN;
    walk.setFetched(pipe, m_lastPipe.pipe);
    return PIPE_READ_OK;
}

bool TolvaneSync::walkPipe(PresetWalk& walk, unsigned pipe, int& error, int code)
{
    const PipeRead r = fetchPipe(walk, pipe);
    if (r == PIPE_READ_BROKEN)
        return brokenReply(error, code, HubCom::CMD_GET_PIPE);
    if (r == PIPE_READ_FAILED) {
        error = code;
        return false;
    }
    return true;
}

void TolvaneSync::keepPipe(PresetWalk& walk, unsigned pipe)
{
    if (walk.keep(pipe))
        emit progressChanged(walk.advance());
}

// Follows two kinds of links: pipeEventSourceGetNextPipeline leads from the first pipe of one line
// to that of the next, and readChain follows getNext along a line. If a head starts at 3, and 3 is
// an event source chained to 4 with 9 as its next line, the reads go 3, 4, 9. A link of 0 ends a
// list.
bool TolvaneSync::readPipelines(PresetWalk& walk, int& error)
{
    const unsigned heads = std::min<unsigned>(m_values.headCount, MIDI_PIPE_HEADS);
    for (unsigned k = 0; k < heads && !m_cancelled; ++k) {
        if (!waitForWithRetries(__LINE__, [this, k] { return m_hubCom.getPipeline(uint8_t(k)); })) {
            error = DL_HEAD;
            return false;
        }
        // Replies land in the shared m_lastPipeline, so the head is compared before use; another
        // head's answer must not be stored as this one's.
        if (m_lastPipeline.head != k)
            return brokenReply(error, DL_HEAD, HubCom::CMD_GET_PIPELINE);
        walk.store()->setPipeline(m_lastPipeline.head, m_lastPipeline.first, true);

        unsigned p = m_lastPipeline.first;
        while (p != 0 && !m_cancelled) {
            if (!walk.enterPipeline(k, p))
                return brokenReply(error, DL_FIRST_PIPE, HubCom::CMD_GET_PIPE);
            if (!walkPipe(walk, p, error, DL_FIRST_PIPE))
                return false;
            const pipe_t& first = walk.record(p);
            // Taken before readChain fetches more pipes, so the loop doesn't depend on the
            // reference after that.
            const unsigned next = pipeEventSourceGetNextPipeline(first);
            // A line whose first pipe is no event source is neither kept nor followed, but the
            // lines after it are still read.
            if (first.isEventSource() && !readChain(walk, p, error))
                return false;
            p = next;
        }
    }
    return true;
}

bool TolvaneSync::readChain(PresetWalk& walk, unsigned source, int& error)
{
    keepPipe(walk, source);
    walk.beginChain(source);
    unsigned q = walk.record(source).getNext();
    while (q != 0 && !m_cancelled) {
        if (!walk.enterChain(q))
            return brokenReply(error, DL_NEXT_PIPE, HubCom::CMD_GET_PIPE);
        if (!walkPipe(walk, q, error, DL_NEXT_PIPE))
            return false;
        keepPipe(walk, q);
        q = walk.record(q).getNext();
    }
    return true;
}

bool TolvaneSync::readMappings(PresetWalk& walk, int& error)
{
    for (unsigned t = 0; t < MIDI_MAPPING_LISTS && !m_cancelled; ++t) {
        if (!waitForWithRetries(__LINE__,
                                [this, t] { return m_hubCom.getParamTableEntry(uint8_t(t)); })) {
            error = DL_TABLE_ENTRY;
            return false;
        }
        if (m_lastTableEntry.number != t)
            return brokenReply(error, DL_TABLE_ENTRY, HubCom::CMD_GET_PARAM_TABLE_ENTRY);
        walk.store()->setParamTableEntry(m_lastTableEntry.number, m_lastTableEntry.head);
        unsigned m = m_lastTableEntry.head;
        while (m != 0 && !m_cancelled) {
            if (!walk.enterMapping(m))
                return brokenReply(error, DL_MAPPING, HubCom::CMD_GET_PARAM);
            const int progress = walk.advance();
            if (!waitForWithRetries(__LINE__,
                                    [this, m] { return m_hubCom.getParam(uint16_t(m)); })) {
                error = DL_MAPPING;
                return false;
            }
            if (m_lastMapping.index != m)
                return brokenReply(error, DL_MAPPING, HubCom::CMD_GET_PARAM);
            walk.store()->setParam(uint16_t(m), m_lastMapping.mapping);
            emit progressChanged(progress);
            m = m_lastMapping.mapping.getNext();
        }
        // Each list adds a step of its own, even an empty one.
        emit progressChanged(walk.advance());
    }
    return true;
}

bool TolvaneSync::readNamesAndComments(uint8_t preset, HeapPipes& store)
{
    const bool live = preset == LIVE_PRESET;
    for (uint16_t offset = 0; offset < 32; ++offset) {
        // A failed read leaves the name empty; the names are no reason to fail.
        const QString name = hasCapability(CAP_NAMES) && getBytesEx(HCV_PRESET_PORT_NAMES, offset)
                                 ? lastPresetPortName(offset)
                                 : QString();
        // Offset 18, for example, is direction 1 (18 >> 4) and port 2 (18 & 15).
        store.setPortName(PortDir(offset >> 4), uint8_t(offset & 15), name);
        // Only the live preset refreshes the cache; a stored preset's names must not replace the
        // live ones.
        if (live)
            m_values.presetPortNames[offset >> 4][offset & 15] = name;
    }
    store.setAnnotations(hasCapability(CAP_COMMENTS) ? downloadAnnotations(preset) : Annotations());
    if (live)
        m_values.comments = store.annotations();
    return m_status != STATUS_NOT_CONNECTED;
}

bool TolvaneSync::verified(HeapPipes& store, int& error)
{
    // A download for a firmware update skips the check, so it can return pipes that
    // MidiPipeline::load would refuse.
    if (m_purpose == PURPOSE_FIRMWARE_UPDATE)
        return true;
    MidiPipeline pipeline;
    const int check = MidiPipeline::load(pipeline, &store, &store, nullptr, nullptr);
    if (check != 0) {
        error = check;
        return false;
    }
    return true;
}

// False with error 0 means that the upload was cancelled. After a failure with the session still
// up, the hub is asked to clear its pipes, since a run that stopped midway may have written just
// some of them. The result of that request is ignored, so error still tells why the upload failed.
bool TolvaneSync::upload(const MidiPipes& pipes, const MidiMappings& mappings, int& error)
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

// Failures raise m_cancelled instead of returning, so the loops stop early and the write that
// closes the edit session is still sent. A later failure replaces an earlier code: if a pipe write
// and then the closing write fail, error is UL_CLOSE_SESSION.
bool TolvaneSync::uploadSteps(const MidiPipes& pipes, const MidiMappings& mappings, int& error)
{
    if (setValue(HCV_EDIT_SESSION, 1)) {
        emit maximumChanged(int(pipes.calcUsedCount()) + int(mappings.calcUsedCount()) + 128);
    } else {
        error = UL_OPEN_SESSION;
        m_cancelled = true;
    }
    if (!waitForWithRetries(__LINE__,
                            [this] { return m_hubCom.setPipe(0, BUILTIN_PIPES_HEADER); })) {
        error = UL_HEADER;
        m_cancelled = true;
    }

    int progress = 0;
    for (auto head = pipes.begin(); head != pipes.end() && !m_cancelled; ++head) {
        const uint8_t h = *head;
        const uint8_t first = *head.begin();
        if (!waitForWithRetries(__LINE__,
                                [this, h, first] { return m_hubCom.setPipeline(h, first); })) {
            error = UL_HEAD;
            m_cancelled = true;
            break;
        }
        for (auto line = head.begin(); line != head.end() && !m_cancelled; ++line) {
            // Lines that don't start with an event source are left out, the same choice
            // readPipelines makes on download.
            if (!pipes.at(*line).isEventSource())
                continue;
            for (auto p = line.begin(); p != line.end() && !m_cancelled; ++p) {
                const uint8_t index = *p;
                const pipe_t record = pipes.at(index);
                if (!waitForWithRetries(__LINE__, [this, index, record] {
                        return m_hubCom.setPipe(index, record);
                    })) {
                    error = UL_PIPE;
                    m_cancelled = true;
                    break;
                }
                emit progressChanged(++progress);
            }
        }
    }

    // Bounds the walk along each mapping list, so links that form a ring cannot hold the upload
    // forever. The step count starts again at 0 for each list.
    const unsigned stepLimit = mappings.getCount();
    for (unsigned t = 0; t < MIDI_MAPPING_LISTS && !m_cancelled; ++t) {
        unsigned short head = 0;
        // The local lookup and the write share one code, so UL_TABLE_ENTRY alone doesn't tell
        // which of them failed. An entry of 0 is sent as well, so that an empty list replaces the
        // head the hub had.
        if (!mappings.getParamTableEntry(uint8_t(t), head)
            || !waitForWithRetries(__LINE__, [this, t, head] {
                   return m_hubCom.setParamTableEntry(uint8_t(t), head);
               })) {
            error = UL_TABLE_ENTRY;
            m_cancelled = true;
        }
        emit progressChanged(++progress);
        unsigned m = head;
        for (unsigned steps = 0; m != 0 && !m_cancelled && steps < stepLimit; ++steps) {
            ParamMapping mapping = ParamMapping::fromU64(PARAM_MAPPING_UNMAPPED);
            const uint16_t index = uint16_t(m);
            if (!mappings.getParam(index, mapping)
                || !waitForWithRetries(__LINE__, [this, index, mapping] {
                       return m_hubCom.setParam(index, mapping);
                   })) {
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
    // Asked after the session is closed. The id is compared so that a value from another read
    // isn't taken for the verdict; 0 means success and any other value becomes the error.
    if (!getValue(HCV_PIPELINE_INVALID) || m_lastValue.id != HCV_PIPELINE_INVALID) {
        error = UL_READ_VALID;
        return false;
    }
    error = int(m_lastValue.value);
    return error == 0;
}

// The mask holds one bit per pipe index: bit 3 of byte 2 is pipe 19. Bytes past MIDI_PIPES_MAX / 8
// are ignored. Unlike in a download, a failed or mismatched read just skips that pipe, and no
// signal is sent for it.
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
    // A changed input pipe may go with a changed head, so all heads are read again.
    if (inputChanged) {
        for (unsigned h = 0; h < MIDI_PIPE_HEADS; ++h)
            if (waitForWithRetries(__LINE__, [this, h] { return m_hubCom.getPipeline(uint8_t(h)); })
                && m_lastPipeline.head == h)
                heads.emplace_back(uint8_t(h), m_lastPipeline.first);
    }
    // Signals go out after the last read, so a handler that talks to the hub cannot overwrite
    // m_lastPipe midway. Pipes come before heads, so a receiver has the new records before a head
    // names them.
    for (const auto& p : pipes)
        emit pipeChanged(p.first, p.second);
    for (const auto& h : heads)
        emit pipelineChanged(h.first, h.second);
}
