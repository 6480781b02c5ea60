// The local API's probe operations: the slots and the probed event groups
// as JSON, and setting a helper slot under its lease.
#include "localapi/LocalApiProbeOperations.h"

#include "localapi/LocalApiDocumentReads.h"
#include "document/PipelineModel.h"
#include "localapi/LocalApiReaders.h"
#include "mcp_shared/tolvane_pipeline_address.h"
#include "pipe_library/midi_event.h"

#include <QJsonArray>

#include <climits>

using midilib::midi_classify;
using midilib::midi_event_t;
using midilib::midi_is_channel_type;
using midilib::pipe_t;

namespace {

// Sends 64-bit values as decimal strings, because many JSON readers hold numbers as doubles, which
// are exact only up to 2^53: 9007199254740993 would arrive as 9007199254740992.
QString decimal(quint64 value) { return QString::number(value); }

const char* midiClassName(int eventClass)
{
    switch (eventClass) {
    case 0: return "note_on";
    case 1: return "note_off";
    case 2: return "channel_pressure";
    case 3: return "control_change";
    case 4: return "program_change";
    case 5: return "pitch_bend";
    case 6: return "poly_aftertouch";
    case 7: return "sysex";
    case 8: return "midi_timecode";
    case 9: return "song_pos_pointer";
    case 10: return "song_select";
    case 11: return "tune_request";
    case 12: return "clock";
    case 13: return "start";
    case 14: return "continue";
    case 15: return "stop";
    case 16: return "active_sensing";
    case 17: return "reset";
    case 100: return "sysex_end";
    default: return "unknown";
    }
}

// Splits the packet from its lowest byte up. 0x643C9009 gives event 9, status 144 and data [60,
// 100]; classed as a note on, it also gets channel 0, note 60 and velocity 100. The raw bytes go
// out for every class, so a class with no named fields still loses nothing.
QJsonObject midiToJson(uint32_t packet)
{
    const int b0 = int(packet & 0xFF);
    const int b1 = int(packet >> 8 & 0xFF);
    const int b2 = int(packet >> 16 & 0xFF);
    const int b3 = int(packet >> 24 & 0xFF);
    const int eventClass = midi_classify(midi_event_t::fromUint(packet));
    QJsonObject midi{
        {QStringLiteral("type"), QLatin1String(midiClassName(eventClass))},
        {QStringLiteral("event"), b0},
        {QStringLiteral("status"), b1},
        {QStringLiteral("data"), QJsonArray{b2, b3}},
    };
    // The channel is the low half of the status byte and counts from 0: status 0x93 gives channel
    // 3. For other classes those bits are not a channel, so the member is left out.
    if (midi_is_channel_type(eventClass))
        midi.insert(QStringLiteral("channel"), b1 & 0x0F);
    switch (eventClass) {
    case 0:
    case 1:
        midi.insert(QStringLiteral("note"), b2);
        midi.insert(QStringLiteral("velocity"), b3);
        break;
    case 2: midi.insert(QStringLiteral("pressure"), b2); break;
    case 3:
        midi.insert(QStringLiteral("cc"), b2);
        midi.insert(QStringLiteral("value"), b3);
        break;
    case 4: midi.insert(QStringLiteral("program"), b2); break;
    // Pitch bend is a 14-bit number with its low seven bits first. Data bytes 0 and 64 give 8192,
    // the centre position; the value is not shifted to make the centre 0.
    case 5: midi.insert(QStringLiteral("value"), b2 + 128 * b3); break;
    case 6:
        midi.insert(QStringLiteral("note"), b2);
        midi.insert(QStringLiteral("pressure"), b3);
        break;
    default: break;
    }
    return midi;
}

// Gives JSON null when the slot has no pipe, when there is no document, or when the document's
// table does not hold the pipe. A slot can therefore be enabled and still have a null address.
QJsonValue probedAddress(const TolvaneSync& sync, const PipelineModel* document, int slot)
{
    const pipe_id_t pipeId = sync.getProbedPipeId(uint8_t(slot));
    uint16_t row = 0;
    uint16_t column = 0;
    // The document test has to come before getTableModel, which is called through the pointer.
    // getIndex fills row and column, so they are used only after it succeeds.
    if (pipeId == 0 || !document || !document->getTableModel().getIndex(row, column, pipeId))
        return QJsonValue::Null;
    return buildTolvaneSingleSegmentAddressValue(row, column);
}

// The type masks go through qint64 so that a 32-bit mask with its top bit set stays positive:
// 0x80000000 is written as 2147483648. The 16-bit channel masks fit an int as they are.
QJsonObject filterToJson(const pipe_probe_filter_t& filter)
{
    return QJsonObject{
        {QStringLiteral("incomingMask"), qint64(filter.incomingTypeMask)},
        {QStringLiteral("outgoingMask"), qint64(filter.outgoingTypeMask)},
        {QStringLiteral("incomingChannelMask"), int(filter.incomingChannelMask)},
        {QStringLiteral("outgoingChannelMask"), int(filter.outgoingChannelMask)},
    };
}

} // namespace

// Works in two passes over the event type: the first names it, the second picks the members that
// its data0 and data1 stand for. A new type needs a case in both, or it is shown as "invalid" with
// a MIDI packet.
QJsonObject probeEventToJson(const ProbeDecoder::event_t& event)
{
    QJsonObject json{
        {QStringLiteral("ticks"), decimal(event.ticks)},
        {QStringLiteral("direction"), event.direction == 1   ? QStringLiteral("input")
                                      : event.direction == 2 ? QStringLiteral("output")
                                                             : QStringLiteral("unknown")},
    };
    // Stays "invalid" for a code outside 0 to 6. Such an event is still listed, and the second
    // switch shows its data0 as a MIDI packet.
    const char* type = "invalid";
    switch (event.type) {
    case 0: type = "midi_event_processed"; break;
    case 1: type = "ticks_event_processed"; break;
    case 2: type = "mapping_event_processed"; break;
    case 3: type = "set_param_event_processed"; break;
    case 4: type = "overflow"; break;
    case 5: type = "mapped_event_dropped"; break;
    case 6: type = "overflow_summary"; break;
    default: break;
    }
    json.insert(QStringLiteral("type"), QLatin1String(type));
    switch (event.type) {
    case 3:
        json.insert(QStringLiteral("paramIndex"), qint64(event.data0));
        // The value is a decimal string while paramIndex is a plain number, so clients have to
        // read the two differently.
        json.insert(QStringLiteral("value"), decimal(event.data1));
        break;
    // An overflow event carries no packet, so it ends with ticks, direction and type only. Without
    // this case it would fall to the default and show data0 as MIDI.
    case 4: break;
    case 6:
        // The summary reuses the two data words as counts, incoming events in data0 and outgoing
        // ones in data1.
        json.insert(QStringLiteral("overflowInEvents"), qint64(event.data0));
        json.insert(QStringLiteral("overflowOutEvents"), qint64(event.data1));
        break;
    // Types 0, 1, 2 and 5 arrive here, as does an unknown code; for these data0 is read as a
    // packed MIDI event.
    default: json.insert(QStringLiteral("midi"), midiToJson(event.data0)); break;
    }
    return json;
}

// Describes all four slots from what the sync object holds. It clears `error` and has no failure
// of its own, so a missing document or connection still gives a full list, with null addresses
// where the document is missing.
QJsonObject LocalApiProbeOperations::buildLocalApiProbeSlotsPayload(const TolvaneSync& sync,
                                                                    const PipelineModel* document,
                                                                    QString& error)
{
    error.clear();
    QJsonArray slotList;
    for (int slot = 0; slot < 4; ++slot) {
        // A slot counts as enabled when its pipe id is not 0. "active" repeats the same flag, so
        // the two cannot differ.
        const bool enabled = sync.getProbedPipeId(uint8_t(slot)) != 0;
        QJsonObject object{
            {QStringLiteral("slot"), slot},
            {QStringLiteral("readOnly"), slot == 0},
            {QStringLiteral("writable"), slot != 0},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("active"), enabled},
            {QStringLiteral("selectionTicks"), decimal(sync.getProbeSelectionTicks(uint8_t(slot)))},
            {QStringLiteral("filter"), filterToJson(sync.getProbeFilter(uint8_t(slot)))},
            {QStringLiteral("address"), probedAddress(sync, document, slot)},
        };
        if (slot == 0)
            object.insert(QStringLiteral("description"),
                          QStringLiteral("Read-only slot reflecting the pipe currently selected "
                                         "for probing in the editor UI."));
        slotList.append(object);
    }
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("connected"), sync.isConnected()},
        {QStringLiteral("slots"), slotList},
    };
}

// Reads the groups a slot's store has committed since `sinceSeq`. A refusal sets `error` and
// returns an empty object; an empty but valid slot returns a full answer with no groups. The slot
// may be 0 here, since only writing is limited to the helper slots.
QJsonObject LocalApiProbeOperations::buildLocalApiProbeEventsPayload(
    const TolvaneSync& sync, const ProbeStores& stores, const PipelineModel* document, int slot,
    quint64 sinceSeq, quint64 maxGroups, QString& error)
{
    error.clear();
    // The negative test comes first, because a negative slot turned into size_t becomes a huge
    // number. The last test guards the store lookup below.
    if (slot < 0 || slot >= 4 || size_t(slot) >= stores.size()) {
        error = QStringLiteral("Probe slot is out of range.");
        return QJsonObject();
    }
    const bool enabled = sync.getProbedPipeId(uint8_t(slot)) != 0;
    // unsigned long has 32 bits on Windows, where a plain cast of 4294967296 would give 0.
    // Clamping turns a limit that is too large into the largest one instead.
    const unsigned long limit =
        maxGroups > ULONG_MAX ? ULONG_MAX : static_cast<unsigned long>(maxGroups);
    const CommittedGroups found = stores[size_t(slot)]->committedGroupsSince(sinceSeq, limit);
    QJsonArray groups;
    for (const EventGroup& group : found.groups) {
        QJsonArray children;
        for (const ProbeDecoder::event_t& child : group.children)
            children.append(probeEventToJson(child));
        groups.append(QJsonObject{
            {QStringLiteral("seq"), decimal(group.seq)},
            {QStringLiteral("firstOrderId"), decimal(group.metadata.firstOrderId)},
            {QStringLiteral("lastOrderId"), decimal(group.metadata.lastOrderId)},
            {QStringLiteral("source"), probeEventToJson(group.source)},
            {QStringLiteral("children"), children},
        });
    }
    // The sequence numbers are strings, in the digits-only form that readSinceSeqQuery takes.
    // hasMore compares them as numbers: latestSeq 12 with resumeAfterSeq 10 means more groups are
    // waiting, and equal numbers mean the client has caught up.
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("slot"), slot},
        {QStringLiteral("readOnly"), slot == 0},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("active"), enabled},
        {QStringLiteral("address"), probedAddress(sync, document, slot)},
        {QStringLiteral("oldestSeq"), decimal(found.oldestSeq)},
        {QStringLiteral("latestSeq"), decimal(found.latestSeq)},
        {QStringLiteral("resumeAfterSeq"), decimal(found.resumeAfterSeq)},
        {QStringLiteral("hasMore"), found.latestSeq > found.resumeAfterSeq},
        {QStringLiteral("truncated"), found.truncated},
        {QStringLiteral("groups"), groups},
    };
}

// With applyProbedPipeIdViaSync, the setter pair that the route passes in. Callers of the model
// functions can hand over other setters, so the logic there must reach the device only through its
// setter arguments.
bool LocalApiProbeOperations::applyProbeFilterViaSync(TolvaneSync& sync, uint8_t slot,
                                                      const pipe_probe_filter_t& filter)
{
    return sync.setProbeFilter(slot, filter);
}

bool LocalApiProbeOperations::applyProbedPipeIdViaSync(TolvaneSync& sync, uint8_t slot,
                                                       pipe_id_t pipeId)
{
    return sync.setProbedPipeId(slot, pipeId);
}

// Sets a slot without recording a lease, as it passes null for the leases. The time still comes
// from the steady clock, because the shared code wants one for its expiry step.
QJsonObject LocalApiProbeOperations::applyLocalApiProbeSlotsToModel(
    PipelineModel* document, TolvaneSync& sync, ProbeStores* stores, const QJsonObject& body,
    int& status, const ProbeFilterSetter& setFilter, const ProbePipeSetter& setPipe)
{
    return applyLocalApiProbeSlotsToModelWithLeases(document, sync, stores, nullptr, body,
                                                    ProbeSlotLeases::steadyNow(), status, setFilter,
                                                    setPipe);
}

// Reads and checks the whole request before the first setter call for the slot, so a 4xx or 503
// answer leaves that slot's filter and target as they were. Only then are the filter, the target,
// the event store and the lease changed, in that order. A new check on the body belongs above the
// setter calls.
QJsonObject LocalApiProbeOperations::applyLocalApiProbeSlotsToModelWithLeases(
    PipelineModel* document, TolvaneSync& sync, ProbeStores* stores, ProbeLeases* leases,
    const QJsonObject& body, qint64 now, int& status, const ProbeFilterSetter& setFilter,
    const ProbePipeSetter& setPipe)
{
    // Sets the status and builds the error body together, so a refusal cannot leave with a stale
    // status.
    const auto fail = [&status](int code, const QString& message) {
        status = code;
        return makeApiErrorObject(message);
    };
    if (now <= 0)
        now = ProbeSlotLeases::steadyNow();
    // Runs even when the request is refused further down. It must come before the old filter and
    // pipe are read, since ending a lease can change a slot's target through setPipe, and the
    // comparison below needs the state after that.
    ProbeSlotLeases::expireTimedOut(sync, stores, leases, now, setPipe);

    if (!sync.isFwConnected())
        return fail(409, QStringLiteral("A connected Tolvane firmware session is required."));
    if (!document)
        return fail(503, QStringLiteral("No pipeline model is available."));
    int slot = 0;
    // The reader also takes decimal strings, so "2" works like 2. A missing slot is neither a
    // number nor a string and is refused here with 400.
    if (!readNonNegativeJsonInt(body.value(QStringLiteral("slot")), slot))
        return fail(400, QStringLiteral("slot must be a non-negative integer."));
    // Slot 0 follows the editor's selection, so a client may not set it. The range test also keeps
    // the index within the helper slots for the lease and store lookups below.
    if (slot < 1 || slot > 3)
        return fail(403, QStringLiteral("Only helper slots are writable through this endpoint."));
    int expected = 0;
    // The address is a row and a column, which name a certain pipe only within one revision of the
    // document. A malformed revision is the client's mistake (400); a well-formed one that does
    // not match is a conflict (409).
    if (!readLocalApiExpectedRevision(body, expected)) {
        status = 400;
        return makeLocalApiBadExpectedRevision();
    }
    if (!localApiRevisionMatches(*document, expected)) {
        status = 409;
        return makeLocalApiRevisionMismatch(expected, *document);
    }

    const uint8_t index = uint8_t(slot);
    const pipe_probe_filter_t oldFilter = sync.getProbeFilter(index);
    // Starts from the current filter, so masks the request leaves out keep their values. Sending
    // only outgoingMask changes that one and keeps the other three. A missing or null filter keeps
    // all four.
    pipe_probe_filter_t filter = oldFilter;
    const QJsonValue filterValue = body.value(QStringLiteral("filter"));
    if (!filterValue.isUndefined() && !filterValue.isNull()) {
        if (!filterValue.isObject())
            return fail(400, QStringLiteral("filter must be an object when provided."));
        const QJsonObject members = filterValue.toObject();
        const struct
        {
            const char* key;
            std::function<void(int)> store;
        } fields[] = {
            {"incomingMask", [&](int v) { filter.incomingTypeMask = uint32_t(v); }},
            {"outgoingMask", [&](int v) { filter.outgoingTypeMask = uint32_t(v); }},
            {"incomingChannelMask", [&](int v) { filter.incomingChannelMask = uint16_t(v); }},
            {"outgoingChannelMask", [&](int v) { filter.outgoingChannelMask = uint16_t(v); }},
        };
        // The values go into the local copy only. When the third mask is bad, the first two are
        // dropped with the copy and nothing has reached the device.
        for (const auto& field : fields) {
            const QString key = QLatin1String(field.key);
            if (!members.contains(key))
                continue;
            int value = 0;
            if (!readNonNegativeJsonInt(members.value(key), value))
                return fail(400, QStringLiteral("%1 must be a non-negative integer.").arg(key));
            field.store(value);
        }
    }

    const pipe_id_t oldPipe = sync.getProbedPipeId(index);
    pipe_id_t pipe = oldPipe;
    const QJsonValue address = body.value(QStringLiteral("address"));
    // There are three cases: no address keeps the present target, a null address clears the slot,
    // and anything else must resolve to a pipe in the document. Absent and null are therefore not
    // interchangeable here, unlike for the filter.
    if (address.isNull()) {
        pipe = 0;
    } else if (!address.isUndefined()) {
        qint32 row = 0;
        qint32 column = 0;
        QModelIndex at;
        pipe_t record;
        QString error;
        // Resolving runs only after parsing has succeeded, as it needs the parsed row and column.
        // Both steps write their reason to the same `error`, which becomes the message of the 400
        // answer.
        if (!parseTolvaneSingleSegmentAddressValue(address, row, column, &error)
            || !resolvePipeLocationInModel(document, row, column, at, pipe, record, error))
            return fail(400, error);
    }

    // Repeating the same target and filter is how a client renews its lease: it skips the device
    // writes and keeps the events gathered so far. An empty target never counts as unchanged, so
    // clearing a slot that is already empty still goes to the device.
    const bool unchanged = pipe != 0 && pipe == oldPipe && filter == oldFilter;
    if (!unchanged) {
        // The filter goes first, so a new target starts out under its new filter. A failure here
        // returns before the target, the store or the lease is touched.
        if (!setFilter(sync, index, filter))
            return fail(502, QStringLiteral("Failed to update probe slot filter on device."));
        if (!setPipe(sync, index, pipe)) {
            // Sends the old filter again, because the slot still has its old target and the
            // request is being refused.
            setFilter(sync, index, oldFilter);
            return fail(502, QStringLiteral("Failed to update probe slot target on device."));
        }
        // The stored events came from the former target or filter, and readers could not tell them
        // from the new ones.
        if (stores && size_t(slot) < stores->size())
            (*stores)[size_t(slot)]->clear();
    }
    // Reached for an unchanged slot too, which is what renews the lease. A cleared slot gets 0,
    // meaning no lease; a failed device write has already returned and leaves the old lease time
    // in place.
    if (leases)
        (*leases)[size_t(slot)] = pipe != 0 ? now + ProbeSlotLeases::LEASE_MS : 0;

    // The builder only clears this string, so there is nothing to pass on.
    QString unused;
    // The answer is read back from the sync object and not copied from the request, and it covers
    // all four slots.
    QJsonObject answer = buildLocalApiProbeSlotsPayload(sync, document, unused);
    answer.insert(QStringLiteral("operation"), QStringLiteral("set_probe_slot"));
    status = 200;
    return answer;
}

// The routes ------------------------------------------------------------------

QJsonObject LocalApiProbeOperations::buildLocalApiProbeSlots(ProbeSlotLeases& leases,
                                                             const PipelineModel* document,
                                                             QString& error)
{
    // Because of this step even a read can end a lease, which is why the leases are not const
    // here.
    leases.expireTimedOut(0);
    return buildLocalApiProbeSlotsPayload(leases.sync(), document, error);
}

QJsonObject LocalApiProbeOperations::buildLocalApiProbeEvents(ProbeSlotLeases& leases,
                                                              const PipelineModel* document,
                                                              int slot, quint64 sinceSeq,
                                                              quint64 maxGroups, QString& error)
{
    leases.expireTimedOut(0);
    return buildLocalApiProbeEventsPayload(leases.sync(), leases.stores(), document, slot, sinceSeq,
                                           maxGroups, error);
}

QJsonObject LocalApiProbeOperations::applyLocalApiProbeSlots(ProbeSlotLeases& leases,
                                                             PipelineModel* document,
                                                             bool deviceBusy,
                                                             const QJsonObject& body, int& status)
{
    // One reading of the clock serves both the new lease and the timer, so the two are worked out
    // from the same moment.
    const qint64 now = leases.now();
    QJsonObject answer;
    if (deviceBusy) {
        status = 409;
        answer = makeApiErrorObject(QStringLiteral("The Tolvane device is busy."));
    } else {
        answer = applyLocalApiProbeSlotsToModelWithLeases(
            document, leases.sync(), &leases.stores(), &leases.leases(), body, now, status,
            applyProbeFilterViaSync, applyProbedPipeIdViaSync);
    }
    // Runs after a refusal as well, since leases on other slots may still be waiting to end.
    leases.scheduleTimer(now);
    return answer;
}
