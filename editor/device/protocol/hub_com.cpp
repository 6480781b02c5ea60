/*
 * Speaks the hub's request and reply protocol for both ends of the link. On the host side each
 * command method builds a message, and request() stamps it with a sequence id and hands it to the
 * transport; processReceived() later matches the reply to that id and passes it to the listener.
 * On the device side processReceived() checks a request's id, dispatchRequest() decodes it for the
 * command handler, and the Responder sends the answer. Both directions share m_seq, which has to
 * move in step at the two ends; the CMD_SEQ_ID exchange brings them together. Numbers travel high
 * byte first.
 */
#include "device/protocol/hub_com.h"
#include "device/transport/serial_frame.h"

#include <cstring>

// The wire code copies these records with fixed sizes, and the message lengths (15 for a pipe, 12
// for a mapping) are built on them, so a changed record must change the protocol too.
static_assert(sizeof(pipe_t) == 12, "pipe record is 12 bytes");
static_assert(sizeof(ParamMapping) == 8, "mapping entry is 8 bytes");

namespace {

// Record byte for each wire position of a pipe.
constexpr uint8_t PIPE_WIRE_ORDER[12] = {10, 11, 3, 2, 1, 0, 7, 6, 5, 4, 9, 8};

// Returns the position after the written bytes, so calls nest: put32(put16(m + 2, id), value) puts
// the id in bytes 2 and 3 and the value in bytes 4 to 7.
uint8_t* put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
    return p + 2;
}

uint8_t* put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
    return p + 4;
}

uint8_t* put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (56 - 8 * i));
    return p + 8;
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p)
{
    // Each byte is widened before its shift; a plain int would overflow for a top byte of 0x80 or
    // more.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) << 32 | get32(p + 4); }

// Computed in 32 bits: a 16-bit count would wrap bytesNeededInSysEx's arithmetic.
bool fitsSysEx(uint32_t messageLength, uint32_t limit)
{
    // With a limit of 255 the longest message is 219 bytes: (1752 + 22) / 7 + 2 = 255, while 220
    // bytes give 256. With 1033 it is 900 bytes.
    return (8 * messageLength + 22) / 7 + 2 <= limit;
}

// Whole length of each request, by code; 0 for codes without a fixed length.
constexpr uint8_t REQUEST_LENGTH[30] = {
    0, 2, 0, 4, 8, 3, 15, 3, 4, 4, 3, 4, 0, 8, 6, 2, 4, 4, 3, 4, 12, 3, 5, 8, 19, 4, 6, 0, 0, 8,
};

// Codes that exist only as requests: a set reply bit is ignored for them.
bool requestOnly(uint8_t code)
{
    // The answer decides how processReceived() checks the sequence id: a code listed here always
    // counts as a new request and moves m_seq on.
    switch (code) {
    case 4:
    case 6:
    case 8:
    case 9:
    case 10:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 20:
    case 22:
    case 23:
    case 24:
    case 27:
    case 28: return true;
    default: return false;
    }
}

} // namespace

// Byte i on the wire is record byte PIPE_WIRE_ORDER[i]: record bytes 10 and 11 go first as they
// stand, then 3 to 0, 7 to 4 and 9 to 8, each group reversed. The table describes the record as it
// lies in memory, so it depends on the layout of pipe_t and on the byte order of the machine.
void HubCom::pipeToWire(const pipe_t& pipe, uint8_t* out)
{
    uint8_t bytes[12];
    std::memcpy(bytes, &pipe, 12);
    for (int i = 0; i < 12; ++i)
        out[i] = bytes[PIPE_WIRE_ORDER[i]];
}

// Exact inverse of pipeToWire(): the same table now selects the destination, so both directions
// stay consistent when only the table is edited.
pipe_t HubCom::pipeFromWire(const uint8_t* in)
{
    uint8_t bytes[12];
    for (int i = 0; i < 12; ++i)
        bytes[PIPE_WIRE_ORDER[i]] = in[i];
    pipe_t pipe;
    std::memcpy(&pipe, bytes, 12);
    return pipe;
}

// The whole record is reversed, so record byte 7 goes first; mappingFromWire() reverses it back.
void HubCom::mappingToWire(const ParamMapping& mapping, uint8_t* out)
{
    uint8_t bytes[8];
    std::memcpy(bytes, &mapping, 8);
    for (int i = 0; i < 8; ++i)
        out[i] = bytes[7 - i];
}

ParamMapping HubCom::mappingFromWire(const uint8_t* in)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[7 - i] = in[i];
    ParamMapping mapping;
    std::memcpy(&mapping, bytes, 8);
    return mapping;
}

// The responder keeps a pointer to this object to reach its transport and error state.
HubCom::HubCom() : m_responder(this) {}

// Leaves m_seq at the id of the request being sent, which is the id processReceived() expects in
// the reply.
uint8_t HubCom::nextSeqId()
{
    m_seq = advance(m_seq);
    return m_seq;
}

void HubCom::resetConnection()
{
    m_connected = false;
    m_seq = 0;
    // Zero matches no connect reply, since processReceived() drops messages with sequence id 0
    // first. A reply still under way therefore cannot reconnect.
    m_connectSeq = 0;
}

// Common path of the command methods. Returns the sequence id that the reply will carry, or 0 when
// nothing was sent. Callers leave byte 1 as a placeholder and pass at least 2 and at most 1024
// bytes; without `wide` the length must also fit in 8 bits.
uint8_t HubCom::request(const uint8_t* message, uint16_t length, bool wide)
{
    if (!m_transport) {
        m_lastError = ERROR_NO_TRANSPORT;
        return 0;
    }
    uint8_t m[1024];
    // Copied because the caller's message is const and byte 1 still has to receive the id.
    std::memcpy(m, message, length);
    m[1] = nextSeqId();
    // Only the reply to the latest request may adopt the hub's sequence.
    m_connectSeq = m[0] == CMD_SEQ_ID ? m[1] : 0;
    m_lastError = ERROR_NONE;
    const bool sent = wide ? m_transport->send16(m, length) : m_transport->send(m, uint8_t(length));
    return sent ? m[1] : 0;
}

// Passes the bytes on as they are: unlike request(), it stamps no sequence id and leaves m_seq
// alone.
bool HubCom::send(const uint8_t* data, uint8_t n)
{
    if (!m_transport) {
        m_lastError = ERROR_NO_TRANSPORT;
        return false;
    }
    m_lastError = ERROR_NONE;
    return m_transport->send(data, n);
}

bool HubCom::send16(const uint8_t* data, uint16_t n)
{
    if (!m_transport) {
        m_lastError = ERROR_NO_TRANSPORT;
        return false;
    }
    m_lastError = ERROR_NONE;
    return m_transport->send16(data, n);
}

// Asks the other end for its current sequence id. If the request goes out with id 5 and the reply
// carries 5 and 40, processReceived() sets m_seq to 40 and the next request uses advance(40),
// which is just what the other end then expects.
uint8_t HubCom::establishConnection()
{
    const uint8_t m[2] = {CMD_SEQ_ID, 0};
    return request(m, 2);
}

// Doubles as a resynchronisation, because the reply sets m_seq again.
uint8_t HubCom::ping() { return establishConnection(); }

uint8_t HubCom::getValue(uint16_t id)
{
    uint8_t m[4] = {CMD_GET_VALUE, 0};
    put16(m + 2, id);
    return request(m, sizeof m);
}

uint8_t HubCom::getValueEx(uint16_t id, uint32_t argument)
{
    uint8_t m[8] = {CMD_GET_VALUE_EX, 0};
    put32(put16(m + 2, id), argument);
    return request(m, sizeof m);
}

uint8_t HubCom::setValue(uint16_t id, uint32_t value)
{
    uint8_t m[8] = {CMD_SET_VALUE, 0};
    put32(put16(m + 2, id), value);
    return request(m, sizeof m);
}

uint8_t HubCom::getPipe(uint8_t index)
{
    const uint8_t m[3] = {CMD_GET_PIPE, 0, index};
    return request(m, sizeof m);
}

uint8_t HubCom::setPipe(uint8_t index, const pipe_t& pipe)
{
    uint8_t m[15] = {CMD_SET_PIPE, 0, index};
    pipeToWire(pipe, m + 3);
    return request(m, sizeof m);
}

uint8_t HubCom::getPipeline(uint8_t head)
{
    const uint8_t m[3] = {CMD_GET_PIPELINE, 0, head};
    return request(m, sizeof m);
}

uint8_t HubCom::setPipeline(uint8_t head, uint8_t first)
{
    const uint8_t m[4] = {CMD_SET_PIPELINE, 0, head, first};
    return request(m, sizeof m);
}

uint8_t HubCom::setPipeOrder(uint8_t index, uint8_t order)
{
    const uint8_t m[4] = {CMD_SET_PIPE_ORDER, 0, index, order};
    return request(m, sizeof m);
}

uint8_t HubCom::clearStuff(ClearType type)
{
    const uint8_t m[3] = {CMD_CLEAR_STUFF, 0, uint8_t(type)};
    return request(m, sizeof m);
}

uint8_t HubCom::getBytes(uint16_t id)
{
    uint8_t m[4] = {CMD_GET_BYTES, 0};
    put16(m + 2, id);
    return request(m, sizeof m);
}

// Takes at most 214 data bytes, since 5 header bytes plus 214 make the 219 that fit a 255-byte
// frame. A refused call returns 0 before request(), so m_seq and m_lastError stay as they were.
// Null data is accepted only with n = 0.
uint8_t HubCom::setBytes(uint16_t id, const uint8_t* data, uint8_t n)
{
    if (!fitsSysEx(5u + n, 255) || (n && !data))
        return 0;
    uint8_t m[5 + 255] = {CMD_SET_BYTES, 0};
    put16(m + 2, id);
    m[4] = n;
    if (n)
        std::memcpy(m + 5, data, n);
    return request(m, uint16_t(5 + n));
}

uint8_t HubCom::storageOp(uint16_t operation, uint32_t argument)
{
    uint8_t m[8] = {CMD_STORAGE_OP, 0};
    put32(put16(m + 2, operation), argument);
    return request(m, sizeof m);
}

uint8_t HubCom::startFirmwareUpgrade(uint32_t argument)
{
    uint8_t m[6] = {CMD_START_FIRMWARE_UPGRADE, 0};
    put32(m + 2, argument);
    return request(m, sizeof m);
}

uint8_t HubCom::eraseFirmware()
{
    const uint8_t m[2] = {CMD_ERASE_FIRMWARE, 0};
    return request(m, sizeof m);
}

uint8_t HubCom::writePage(uint16_t argument)
{
    uint8_t m[4] = {CMD_WRITE_PAGE, 0};
    put16(m + 2, argument);
    return request(m, sizeof m);
}

uint8_t HubCom::writeSignature(uint16_t argument)
{
    uint8_t m[4] = {CMD_WRITE_SIGNATURE, 0};
    put16(m + 2, argument);
    return request(m, sizeof m);
}

uint8_t HubCom::reboot(uint8_t mode)
{
    const uint8_t m[3] = {CMD_REBOOT, 0, mode};
    return request(m, sizeof m);
}

uint8_t HubCom::getParam(uint16_t index)
{
    uint8_t m[4] = {CMD_GET_PARAM, 0};
    put16(m + 2, index);
    return request(m, sizeof m);
}

// The mapping follows the index directly: 4 bytes of header and index plus 8 of mapping make the
// 12 that dispatchRequest() demands.
uint8_t HubCom::setParam(uint16_t index, ParamMapping mapping)
{
    uint8_t m[12] = {CMD_SET_PARAM, 0};
    mappingToWire(mapping, put16(m + 2, index));
    return request(m, sizeof m);
}

uint8_t HubCom::getParamTableEntry(uint8_t number)
{
    const uint8_t m[3] = {CMD_GET_PARAM_TABLE_ENTRY, 0, number};
    return request(m, sizeof m);
}

uint8_t HubCom::setParamTableEntry(uint8_t number, uint16_t head)
{
    uint8_t m[5] = {CMD_SET_PARAM_TABLE_ENTRY, 0, number};
    put16(m + 3, head);
    return request(m, sizeof m);
}

uint8_t HubCom::setPipeParam(uint8_t pipe, uint8_t index, uint32_t value)
{
    uint8_t m[8] = {CMD_SET_PIPE_PARAM, 0, pipe, index};
    put32(m + 4, value);
    return request(m, sizeof m);
}

// The signed index travels as its bit pattern, so -1 is sent as 0xFF and cast back on arrival. The
// two 64-bit halves fill bytes 3 to 10 and 11 to 18.
uint8_t HubCom::writeMicrotuning(int8_t index, uint64_t first, uint64_t second)
{
    uint8_t m[19] = {CMD_WRITE_MICROTUNING, 0, uint8_t(index)};
    put64(put64(m + 3, first), second);
    return request(m, sizeof m);
}

uint8_t HubCom::readMicrotuning(int8_t a, int8_t b)
{
    const uint8_t m[4] = {CMD_READ_MICROTUNING, 0, uint8_t(a), uint8_t(b)};
    return request(m, sizeof m);
}

uint8_t HubCom::getBytesEx(uint16_t id, uint16_t offset)
{
    uint8_t m[6] = {CMD_GET_BYTES_EX, 0};
    put16(put16(m + 2, id), offset);
    return request(m, sizeof m);
}

// The offset takes two more header bytes than in setBytes(), so the limit is 212 data bytes.
uint8_t HubCom::setBytesEx(uint16_t id, uint16_t offset, const uint8_t* data, uint8_t n)
{
    if (!fitsSysEx(7u + n, 255) || (n && !data))
        return 0;
    uint8_t m[7 + 255] = {CMD_SET_BYTES_EX, 0};
    put16(put16(m + 2, id), offset);
    m[6] = n;
    if (n)
        std::memcpy(m + 7, data, n);
    return request(m, uint16_t(7 + n));
}

// The count is 16 bits wide here and the frame may reach 1033 bytes, which leaves 894 for data
// after the 6 header bytes.
uint8_t HubCom::setBytes16(uint16_t id, const uint8_t* data, uint16_t n)
{
    if (!fitsSysEx(6u + n, 1033) || (n && !data))
        return 0;
    uint8_t m[6 + MAX_SET_BYTES16] = {CMD_SET_BYTES16, 0};
    put16(put16(m + 2, id), n);
    if (n)
        std::memcpy(m + 6, data, n);
    // Must go out wide: the 8-bit send would cut the length to its low byte.
    return request(m, uint16_t(6 + n), true);
}

// --- receiving -------------------------------------------------------------

void HubCom::sendError(uint8_t seq, uint8_t command)
{
    // The responder stamps its stored id on what it sends, so the id has to be set first.
    m_responder.setSeqId(seq);
    m_responder.sendErrorResponse(command);
}

// Takes one decoded message and returns its sequence id if it was accepted, or 0 if it was ignored
// or refused; a caller waiting for a reply compares this with what request() returned. The reply
// bit is cleared in the caller's buffer.
uint8_t HubCom::processReceived(uint8_t* message, uint16_t length)
{
    if (!message || length < 2 || message[1] == 0)
        return 0;
    const uint8_t original = message[0];
    const bool isReply = original & REPLY_BIT;
    const uint8_t code = original & 0x7F;
    const uint8_t seq = message[1];
    message[0] = code;

    // Handled before the sequence check, because this exchange has to work while the two ends
    // disagree about the id.
    if (code == CMD_SEQ_ID) {
        if (isReply && length == 3) {
            // Only the answer to the connect request just sent, and only once:
            // a late or repeated one must not end another request's wait.
            if (seq != m_connectSeq)
                return 0;
            m_connectSeq = 0;
            m_seq = message[2];
            m_connected = true;
            return seq;
        }
        if (!isReply && length == 2 && m_handler) {
            m_responder.setSeqId(seq);
            // Reports m_seq without moving it, so the asker's next request matches advance(m_seq)
            // here.
            m_responder.sendGetSeqIdResponse(m_seq);
            return seq;
        }
        return 0;
    }

    // Errors are taken whatever their id and are never answered, so two ends cannot keep sending
    // errors to each other.
    if (original == (REPLY_BIT | CMD_ERROR)) {
        if (length >= 3 && m_listener)
            m_listener->onError(seq, message[2]);
        m_connected = false;
        return 0;
    }

    if (code > CMD_GET_VALUE_EX)
        return 0; // not a message of this protocol
    // A request with code 0 names no operation. The host has no use for it;
    // the device checks its sequence id like any request's and refuses it, so
    // that the sender's wait ends at the refusal rather than at its time-out.
    if (code == CMD_ERROR && !m_handler)
        return 0;

    // A reply repeats the id of the last request, so m_seq stays; a request must carry the next
    // id. m_seq moves on even if the request's id turns out wrong: at 40, a request with another
    // id than advance(40) is refused with an error carrying advance(40), and m_seq keeps that
    // value.
    uint8_t expected;
    if (isReply && !requestOnly(code)) {
        expected = m_seq;
    } else {
        expected = advance(m_seq);
        m_seq = expected;
    }
    if (seq != expected) {
        m_connected = false;
        sendError(expected, CMD_SEQ_ID);
        return 0;
    }
    m_connected = true;

    if (isReply && !requestOnly(code))
        return dispatchReply(code, seq, message, length) ? seq : 0;

    // The check above has let this code through only with a handler set, so it is the device that
    // refuses here.
    if (code == CMD_ERROR) {
        sendError(seq, CMD_ERROR);
        return seq;
    }
    // Two kinds of failure are kept apart: a malformed request is dropped without an answer, while
    // one the handler declines gets an error naming its code, which ends the sender's wait.
    bool handled = false;
    if (!dispatchRequest(code, message, length, handled))
        return 0;
    if (!handled)
        sendError(seq, code);
    return seq;
}

// Checks the length of each reply before reading its fields and returns false for a malformed one.
// A missing listener does not matter: the reply still counts as received, so the wait for it can
// end.
bool HubCom::dispatchReply(uint8_t code, uint8_t seq, const uint8_t* m, uint16_t length)
{
    IListener* l = m_listener;
    switch (code) {
    case CMD_ACK:
        if (length != 2)
            return false;
        if (l)
            l->onAck(seq);
        return true;
    case CMD_GET_VALUE:
        if (length != 8)
            return false;
        if (l)
            l->onGetValue(seq, get16(m + 2), get32(m + 4));
        return true;
    case CMD_GET_PIPE:
        if (length != 15)
            return false;
        if (l)
            l->onGetPipe(seq, m[2], pipeFromWire(m + 3));
        return true;
    case CMD_GET_PIPELINE:
        if (length != 4)
            return false;
        if (l)
            l->onGetPipeline(seq, m[2], m[3]);
        return true;
    case CMD_GET_BYTES:
        // The order matters: m[4] may be read only once 5 bytes are known to be there. Bytes
        // beyond the announced count are tolerated.
        if (length < 5 || m[4] > MAX_BYTES_REPLY || length < 5u + m[4])
            return false;
        if (l)
            l->onGetBytes(seq, get16(m + 2), m + 5, m[4]);
        return true;
    case CMD_GET_PARAM:
        if (length != 12)
            return false;
        if (l)
            l->onGetParam(seq, get16(m + 2), mappingFromWire(m + 4));
        return true;
    case CMD_GET_PARAM_TABLE_ENTRY:
        if (length != 5)
            return false;
        if (l)
            l->onGetParamTableEntry(seq, m[2], get16(m + 3));
        return true;
    case CMD_READ_MICROTUNING:
        if (length != 20)
            return false;
        if (l)
            l->onReadMicroTuning(seq, int8_t(m[2]), int8_t(m[3]), get64(m + 4), get64(m + 12));
        return true;
    case CMD_GET_BYTES_EX:
        if (length < 7 || m[6] > MAX_BYTES_EX_REPLY || length < 7u + m[6])
            return false;
        if (l)
            l->onGetBytesEx(seq, get16(m + 2), get16(m + 4), m + 7, m[6]);
        return true;
    default: // 29 and the codes without a reply of their own
        return false;
    }
}

// Returns false if the request is malformed or there is no handler; otherwise `handled` holds the
// handler's verdict. The table lookup relies on processReceived() having turned away codes above
// CMD_GET_VALUE_EX.
bool HubCom::dispatchRequest(uint8_t code, const uint8_t* m, uint16_t length, bool& handled)
{
    uint32_t need = REQUEST_LENGTH[code]; // 32 bits: 6 + a 16-bit count must not wrap
    if (code == CMD_SET_BYTES)
        need = length >= 5 ? 5u + m[4] : 5u;
    else if (code == CMD_SET_BYTES_EX)
        need = length >= 7 ? 7u + m[6] : 7u;
    else if (code == CMD_SET_BYTES16)
        need = length >= 6 ? 6u + get16(m + 4) : 6u;
    // Fixed requests must match their length exactly, but those with a count may be longer.
    // CMD_SET_BYTES with a count of 3 needs 8 bytes, so 10 pass and 7 fail. If even the count is
    // missing, `need` is the header length and the test fails as well.
    const bool variable =
        code == CMD_SET_BYTES || code == CMD_SET_BYTES_EX || code == CMD_SET_BYTES16;
    if (need == 0 || (variable ? length < need : length != need))
        return false;
    ICommandHandler* h = m_handler;
    if (!h)
        return false;
    // Set before the handler runs, so that whatever it sends through `r` answers this request's
    // id.
    m_responder.setSeqId(m[1]);
    IResponder& r = m_responder;
    switch (code) {
    case CMD_GET_VALUE: handled = h->getValue(r, get16(m + 2)); break;
    case CMD_SET_VALUE: handled = h->setValue(r, get16(m + 2), get32(m + 4)); break;
    case CMD_GET_PIPE: handled = h->getPipe(r, m[2]); break;
    case CMD_SET_PIPE: handled = h->setPipe(r, m[2], pipeFromWire(m + 3)); break;
    case CMD_GET_PIPELINE: handled = h->getPipeline(r, m[2]); break;
    case CMD_SET_PIPELINE: handled = h->setPipeline(r, m[2], m[3]); break;
    case CMD_SET_PIPE_ORDER: handled = h->setPipeOrder(r, m[2], m[3]); break;
    case CMD_CLEAR_STUFF: handled = h->clearStuff(r, m[2]); break;
    case CMD_GET_BYTES: handled = h->getBytes(r, get16(m + 2)); break;
    case CMD_SET_BYTES: handled = h->setBytes(r, get16(m + 2), m + 5, m[4]); break;
    case CMD_STORAGE_OP: handled = h->storageOp(r, get16(m + 2), get32(m + 4)); break;
    case CMD_START_FIRMWARE_UPGRADE: handled = h->startFirmwareUpgrade(r, get32(m + 2)); break;
    case CMD_ERASE_FIRMWARE: handled = h->eraseFirmware(r); break;
    case CMD_WRITE_PAGE: handled = h->writePage(r, get16(m + 2)); break;
    case CMD_WRITE_SIGNATURE: handled = h->writeSignature(r, get16(m + 2)); break;
    case CMD_REBOOT: handled = h->reboot(r, m[2]); break;
    case CMD_GET_PARAM: handled = h->getParam(r, get16(m + 2)); break;
    case CMD_SET_PARAM: handled = h->setParam(r, get16(m + 2), mappingFromWire(m + 4)); break;
    case CMD_GET_PARAM_TABLE_ENTRY: handled = h->getParamTableEntry(r, m[2]); break;
    case CMD_SET_PARAM_TABLE_ENTRY: handled = h->setParamTableEntry(r, m[2], get16(m + 3)); break;
    case CMD_SET_PIPE_PARAM: handled = h->setPipeParam(r, m[2], m[3], get32(m + 4)); break;
    case CMD_WRITE_MICROTUNING:
        handled = h->writeMicrotuning(r, int8_t(m[2]), get64(m + 3), get64(m + 11));
        break;
    case CMD_READ_MICROTUNING: handled = h->readMicrotuning(r, int8_t(m[2]), int8_t(m[3])); break;
    case CMD_GET_BYTES_EX: handled = h->getBytesEx(r, get16(m + 2), get16(m + 4)); break;
    case CMD_SET_BYTES_EX:
        handled = h->setBytesEx(r, get16(m + 2), get16(m + 4), m + 7, m[6]);
        break;
    case CMD_SET_BYTES16: handled = h->setBytes16(r, get16(m + 2), m + 6, get16(m + 4)); break;
    case CMD_GET_VALUE_EX: handled = h->getValueEx(r, get16(m + 2), get32(m + 4)); break;
    default: return false;
    }
    return true;
}

// --- device side replies -----------------------------------------------------

void HubCom::Responder::reply(const uint8_t* message, uint8_t length)
{
    if (!m_hubCom)
        return;
    // The error is recorded on the owning HubCom, as for requests; the reply itself is dropped.
    if (!m_hubCom->m_transport) {
        m_hubCom->m_lastError = ERROR_NO_TRANSPORT;
        return;
    }
    m_hubCom->m_lastError = ERROR_NONE;
    m_hubCom->m_transport->send(message, length);
}

// m_seq here is the responder's own, the id of the request being answered; currentSeq is the m_seq
// of the HubCom, which the other end adopts.
void HubCom::Responder::sendGetSeqIdResponse(uint8_t currentSeq)
{
    const uint8_t m[3] = {REPLY_BIT | CMD_SEQ_ID, m_seq, currentSeq};
    reply(m, sizeof m);
}

void HubCom::Responder::sendErrorResponse(uint8_t command)
{
    // Byte 2 names the refused command, and the receiver's processReceived() hands it to the
    // listener.
    const uint8_t m[4] = {REPLY_BIT | CMD_ERROR, m_seq, command, 0};
    reply(m, sizeof m);
}

void HubCom::Responder::sendAck()
{
    const uint8_t m[2] = {REPLY_BIT | CMD_ACK, m_seq};
    reply(m, sizeof m);
}

void HubCom::Responder::sendGetValueResponse(uint16_t id, uint32_t value)
{
    uint8_t m[8] = {REPLY_BIT | CMD_GET_VALUE, m_seq};
    put32(put16(m + 2, id), value);
    reply(m, sizeof m);
}

void HubCom::Responder::sendGetPipeResponse(uint8_t index, const pipe_t& pipe)
{
    uint8_t m[15] = {REPLY_BIT | CMD_GET_PIPE, m_seq, index};
    pipeToWire(pipe, m + 3);
    reply(m, sizeof m);
}

void HubCom::Responder::sendGetPipelineResponse(uint8_t head, uint8_t first)
{
    const uint8_t m[4] = {REPLY_BIT | CMD_GET_PIPELINE, m_seq, head, first};
    reply(m, sizeof m);
}

void HubCom::Responder::sendGetBytesResponse(uint16_t id, const uint8_t* data, uint8_t n)
{
    // Data that does not fit, more than 214 bytes, is answered with an error instead of silence,
    // so the asker does not wait in vain.
    if (!fitsSysEx(5u + n, 255) || (n && !data)) {
        sendErrorResponse(CMD_GET_BYTES);
        return;
    }
    uint8_t m[5 + 255] = {REPLY_BIT | CMD_GET_BYTES, m_seq};
    put16(m + 2, id);
    m[4] = n;
    if (n)
        std::memcpy(m + 5, data, n);
    // The cast loses nothing, as the check above keeps the message within 219 bytes.
    reply(m, uint8_t(5 + n));
}

void HubCom::Responder::sendGetBytesExResponse(uint16_t id, uint16_t offset, const uint8_t* data,
                                               uint8_t n)
{
    // Same rule as for sendGetBytesResponse(), with the limit at 212 bytes because of the offset.
    if (!fitsSysEx(7u + n, 255) || (n && !data)) {
        sendErrorResponse(CMD_GET_BYTES_EX);
        return;
    }
    uint8_t m[7 + 255] = {REPLY_BIT | CMD_GET_BYTES_EX, m_seq};
    put16(put16(m + 2, id), offset);
    m[6] = n;
    if (n)
        std::memcpy(m + 7, data, n);
    reply(m, uint8_t(7 + n));
}

void HubCom::Responder::sendGetParamTableEntryResponse(uint8_t number, uint16_t head)
{
    uint8_t m[5] = {REPLY_BIT | CMD_GET_PARAM_TABLE_ENTRY, m_seq, number};
    put16(m + 3, head);
    reply(m, sizeof m);
}

void HubCom::Responder::sendGetParamResponse(uint16_t index, ParamMapping mapping)
{
    uint8_t m[12] = {REPLY_BIT | CMD_GET_PARAM, m_seq};
    mappingToWire(mapping, put16(m + 2, index));
    reply(m, sizeof m);
}

// Both indices are echoed ahead of the two 64-bit halves: 4 + 8 + 8 gives the 20 bytes that
// dispatchReply() requires.
void HubCom::Responder::sendReadMicroTuningResponse(int8_t a, int8_t b, uint64_t first,
                                                    uint64_t second)
{
    uint8_t m[20] = {REPLY_BIT | CMD_READ_MICROTUNING, m_seq, uint8_t(a), uint8_t(b)};
    put64(put64(m + 4, first), second);
    reply(m, sizeof m);
}
