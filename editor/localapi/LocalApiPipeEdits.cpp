// Guarded local API edits of one pipe's parameters and of its mappings on a
// given document.
#include "localapi/LocalApiPipeEdits.h"

#include "localapi/LocalApiOperationSupport.h"
#include "foundation/UiHelpers.h"
#include "mcp_shared/tolvane_pipeline_address.h"
#include "pipes/PipeJsonValues.h"
#include "pipes/properties/PipeModel.h"

#include <QStringList>

#include <cstring>

using midilib::MidiMappings;
using midilib::ParamMapping;
using midilib::pipe_t;
using namespace localapiops;

namespace {

// Slots run from 0 to 127. Ports run from 0 to 15, so a port fits the upper four bits of the
// mapping's first byte.
constexpr int MAPPING_SLOTS = 128;
constexpr int PORTS = 16;

// `mappingId` as a positive integer.
bool readMappingId(const QJsonObject& request, int& id, int& status, QJsonObject& answer)
{
    // Zero is refused as well as unreadable values, because 0 stands for no mapping elsewhere
    // here: the add passes it as the excluded id and takes it from the model as a failure.
    if (!readCount(request, "mappingId", id) || id <= 0) {
        answer = fail(status, 400, QStringLiteral("mappingId must be a positive integer."));
        return false;
    }
    return true;
}

// The mappable parameters of the pipe by JSON key.
bool buildPipeParameterKeyIndex(PipelineModel& model, ILiveDeviceInfo* info,
                                const IPipeNameProvider& names, uint8_t pipeId, const pipe_t& pipe,
                                MappingKeyTable& keys, QString& error)
{
    keys.clear();
    error.clear();
    // The pipe's type goes to its JSON name and from there to a default record. A type whose name
    // leads to no default record stops here, before the export that needs those defaults.
    const QString type = PipelineModel::jsonTypeName(pipe);
    pipe_t defaults{};
    if (!PipelineModel::defaultPipeFromJsonTypeName(type, defaults)) {
        error = QStringLiteral("Unsupported pipe type for mapping mutation: %1").arg(type);
        return false;
    }
    QJsonObject parameters;
    // The export is run for the key table it fills on the way. The parameter object it writes is
    // dropped, and its success and error text become this function's.
    return PipeModel::exportPipeJson(pipeId, &model, info, names, pipe, parameters, nullptr, &keys,
                                     &error, &defaults);
}

// Gives -1 for a value that is not a string and for a text outside the list. The match is exact,
// upper and lower case included, and the position found is the number stored in the mapping.
int indexOfText(const QJsonValue& value, const QStringList& texts)
{
    return value.isString() ? texts.indexOf(value.toString()) : -1;
}

// The port a mapping names: its shown name or its built-in name, port 0
// first. The pipe object writes the built-in kind-and-letter form ("MIDI A")
// even for a named port, so that form is taken last, as the preset reader
// takes it, for a mapping read back from the pipe object.
int mappingPort(const QString& text, const IPipeNameProvider& names)
{
    // This loop has to finish over all the ports before the next one starts. If port 3 were shown
    // under a text that is also port 0's built-in form, that text would mean port 3; with both
    // checks in one loop it would mean port 0.
    for (uint8_t port = 0; port < PORTS; ++port)
        if (text == port2string(names, port, true)
            || text == names.getPortName(nullptr, PortDir(0), port, IPipeNameProvider::SRC_BUILTIN))
            return port;
    for (uint8_t port = 0; port < PORTS; ++port)
        if (text == port2builtinstring(port))
            return port;
    return -1;
}

// Checks the members one after the other and stops at the first bad one with its text in `error`.
// `slot` and `mapping` are written after the last check, so a refusal leaves the caller's values
// as they were. The pipe id in data[1] is not set here; the callers and the comparison put it in.
bool parseLocalApiMappingObject(const QJsonObject& object, const MappingKeyTable& keys,
                                const IPipeNameProvider& names, uint8_t& slot,
                                ParamMapping& mapping, QString& error)
{
    static const QStringList allowed{"slot",  "parameter", "port",   "channel",
                                     "range", "mode",      "source", "skipPipelineProcessing"};
    // The order of both lists is part of the stored format, since the position is what gets
    // packed: Scale is 0 and Slice is 3, CC is 0 and Note On & Off is 2. A reordered list would
    // change the meaning of the mappings written.
    static const QStringList modes{"Scale", "Toggle", "Clip", "Slice"};
    static const QStringList sources{"CC", "Note On", "Note On & Off"};
    const auto refuse = [&](const QString& text) {
        error = text;
        return false;
    };
    // Unknown keys are refused before any value is read. Otherwise a misspelled
    // skipPipelineProcessing, which is optional, would pass unnoticed and count as false.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!allowed.contains(it.key()))
            return refuse(QStringLiteral("mapping contains unsupported key \"%1\".").arg(it.key()));

    int number = 0;
    if (!readCount(object, "slot", number))
        return refuse(QStringLiteral("mapping.slot must be a non-negative integer."));
    if (number >= MAPPING_SLOTS)
        return refuse(QStringLiteral("mapping.slot is out of range."));

    // toString() gives an empty text for a missing member and for one that is not a string, so the
    // one check covers these cases too. The port below is read the same way.
    const QString parameter = object.value(QStringLiteral("parameter")).toString();
    if (parameter.isEmpty())
        return refuse(QStringLiteral("mapping.parameter must be a non-empty string."));
    const auto key = keys.constFind(parameter);
    // Two cases end in the same refusal: a name the pipe's key table lacks, and a listed parameter
    // that has no library index. The iterator is read just when the name was found.
    const auto libraryIndex =
        key == keys.constEnd() ? std::nullopt : toPipeLibraryParamIndex(key.value());
    if (!libraryIndex)
        return refuse(QStringLiteral("Unknown mapped parameter \"%1\".").arg(parameter));

    const QString portText = object.value(QStringLiteral("port")).toString();
    if (portText.isEmpty())
        return refuse(QStringLiteral("mapping.port must be a non-empty string."));
    const int port = mappingPort(portText, names);
    if (port < 0)
        return refuse(QStringLiteral("Unknown mapping port \"%1\".").arg(portText));

    int channel = 0;
    if (!readCount(object, "channel", channel) || channel < 1 || channel > 16)
        return refuse(QStringLiteral("mapping.channel must be an integer from 1 to 16."));

    const QJsonValue range = object.value(QStringLiteral("range"));
    if (!range.isArray() || range.toArray().size() != 2)
        return refuse(QStringLiteral("mapping.range must be [low, high]."));
    // Each bound is checked by itself against 0 to 127 and the two are not compared, so [127, 0]
    // is accepted as well as [0, 127].
    int bounds[2] = {0, 0};
    for (int i = 0; i < 2; ++i)
        if (!readNonNegativeJsonInt(range.toArray().at(i), bounds[i]) || bounds[i] > 127)
            return refuse(QStringLiteral("mapping.range values must be integers from 0 to 127."));

    const int mode = indexOfText(object.value(QStringLiteral("mode")), modes);
    if (mode < 0)
        return refuse(QStringLiteral("Unknown mapping mode."));
    const int source = indexOfText(object.value(QStringLiteral("source")), sources);
    if (source < 0)
        return refuse(QStringLiteral("Unknown mapping source."));
    const QJsonValue skip = object.value(QStringLiteral("skipPipelineProcessing"));
    // A missing member is undefined and counts as false further down. An explicit null is not
    // undefined, so it is refused like any other value that is not a boolean.
    if (!skip.isUndefined() && !skip.isBool())
        return refuse(
            QStringLiteral("mapping.skipPipelineProcessing must be a boolean when provided."));

    slot = uint8_t(number);
    mapping = ParamMapping::fromU64(0);
    // The port takes the upper four bits and the channel, counted from 0, the lower four. Port 2
    // with channel 5 gives (2 << 4) | 4 = 0x24, and channel 16 is stored as 15, which still fits.
    mapping.data[0] = uint8_t((port << 4) | (channel - 1));
    mapping.data[2] = uint8_t(bounds[0]);
    mapping.data[3] = uint8_t(bounds[1]);
    // The source sits in the lowest bits, the mode in bits 5 and 6 and the skip flag in bit 7.
    // Note On & Off (2) with Slice (3) and the flag set gives 0x02 | 0x60 | 0x80 = 0xE2. A fifth
    // mode would run into the flag's bit.
    mapping.data[4] = uint8_t(source | (mode << 5) | (skip.toBool(false) ? 0x80 : 0));
    mapping.data[5] = uint8_t(*libraryIndex);
    return true;
}

// A mapping of the pipe other than `excluded` in the same slot with the same
// first six bytes; its id in `conflicting`.
bool findEquivalentPipeMapping(const PipelineModel& model, uint8_t pipeId, uint8_t slot,
                               ParamMapping mapping, int excluded, int& conflicting)
{
    // A parsed mapping carries no pipe id yet, while the listed ones do, so the id is filled in
    // before the bytes are compared. `mapping` is a copy, and the caller's stays unchanged.
    mapping.data[1] = pipeId;
    for (const MidiMappings::param_info_t& info : model.getMappings().getPipeParams(pipeId))
        if (info.number == slot && int(info.index) != excluded
            && info.mapping.sameTarget(mapping)) {
            conflicting = info.index;
            return true;
        }
    return false;
}

// The search covers the mappings of this pipe, so an id that belongs to another pipe counts as not
// found. `found` is written on a match and otherwise keeps its content.
bool findPipeMapping(const PipelineModel& model, uint8_t pipeId, int id,
                     MidiMappings::param_info_t& found)
{
    for (const MidiMappings::param_info_t& info : model.getMappings().getPipeParams(pipeId))
        if (int(info.index) == id) {
            found = info;
            return true;
        }
    return false;
}

// The pipe a mapping operation addresses, after its members and revision
// passed: row, column, index, id and record; or the refusal.
struct AddressedPipe
{
    qint32 row = -1;
    qint32 column = -1;
    QModelIndex index;
    uint8_t id = 0;
    pipe_t record{};
};

// Works in two steps: the address value gives the row and column, then the document gives the pipe
// standing there. Either step can fail, with its reason in `error`.
bool resolveAddressedPipe(const PipelineModel& model, const RevisionAndAddress& common,
                          AddressedPipe& pipe, QString& error)
{
    if (!parseTolvaneSingleSegmentAddressValue(common.address, pipe.row, pipe.column, &error))
        return false;
    return resolvePipeLocationInModel(&model, pipe.row, pipe.column, pipe.index, pipe.id,
                                      pipe.record, error);
}

// insert() replaces a member of the same name, so `members` wins over what the answer already
// held.
QJsonObject withMembers(QJsonObject answer, const QJsonObject& members)
{
    for (auto it = members.begin(); it != members.end(); ++it)
        answer.insert(it.key(), it.value());
    return answer;
}

// What a pipe edit has read once its members, its revision and its address
// passed. `where` holds the members every later refusal names: the pipe's
// cell, the revision asked for and, where the edit takes one, the mapping id.
struct PipeEdit
{
    // `common` keeps the address as the request wrote it, while `cell` is built anew from the row
    // and column it resolved to. `mappingId` stays 0 for an edit that takes none, and `member`
    // stays empty for the removal.
    RevisionAndAddress common;
    int mappingId = 0;
    QJsonObject member;
    AddressedPipe pipe;
    QJsonValue cell;
    QJsonObject where;

    QJsonObject refuse(int& status, int code, const QString& message, Context more = {}) const
    {
        // `where` goes in last, so a member of `more` cannot replace the address, revision or
        // mapping id named there.
        return withMembers(fail(status, code, message, more), where);
    }
};

// The checks every pipe edit opens with, in their order: the revision and
// the address, the mapping id where `takesMappingId`, the object member named
// `member` where it is not null, the revision's match and the addressed pipe.
// On false `answer` is the refusal.
bool openPipeEdit(const PipelineModel& model, const QJsonObject& request, bool takesMappingId,
                  const char* member, PipeEdit& edit, int& status, QJsonObject& answer)
{
    RevisionAndAddress& common = edit.common;
    // The mapping id is read after the revision and the address have passed, so a request with
    // several bad members is refused for the first in this order. Refusals up to the object member
    // name no location.
    if (!readRevisionAndAddress(request, common, status, answer)
        || (takesMappingId && !readMappingId(request, edit.mappingId, status, answer)))
        return false;
    if (member) {
        const QJsonValue value = request.value(QLatin1String(member));
        if (!value.isObject()) {
            answer = fail(status, 400,
                          QStringLiteral("%1 must be an object.").arg(QLatin1String(member)));
            return false;
        }
        edit.member = value.toObject();
    }
    // Collects what a refusal names from here on. The revision asked for is added after the match
    // below, so a stale request is answered with the members of the mismatch object plus the
    // address and mapping id.
    QJsonObject asked{{QStringLiteral("address"), common.address}};
    if (takesMappingId)
        asked.insert(QStringLiteral("mappingId"), edit.mappingId);
    // The revision is compared before the address is looked up, because in a changed document the
    // same cell may hold another pipe. A stale request thus gets 409 even when its address no
    // longer resolves.
    if (!localApiRevisionMatches(model, common.expected)) {
        answer = withMembers(revisionMismatch(status, model, common.expected), asked);
        return false;
    }
    asked.insert(QStringLiteral("revision"), common.expected);
    QString error;
    if (!resolveAddressedPipe(model, common, edit.pipe, error)) {
        answer = withMembers(fail(status, 400, error), asked);
        return false;
    }
    edit.cell = buildTolvaneSingleSegmentAddressValue(edit.pipe.row, edit.pipe.column);
    edit.where = asked;
    // Replaces the address as it was sent with the one built from the resolved row and column,
    // which later refusals then name.
    edit.where.insert(QStringLiteral("address"), edit.cell);
    return true;
}

} // namespace

QJsonObject LocalApiPipeEdits::applyLocalApiPipeParameterPatchToModel(
    PipelineModel& model, const QJsonObject& request, int& status, ILiveDeviceInfo* info,
    const IPipeNameProvider& names)
{
    status = 200;
    PipeEdit edit;
    QJsonObject answer;
    if (!openPipeEdit(model, request, false, "parameters", edit, status, answer))
        return answer;
    const uint8_t pipeId = model.getAt(edit.pipe.index);
    // Unlike PipeEdit::refuse, this names the document's current revision and not the one asked
    // for. It is read at the moment of the call, so after an undo it is the revision the undo
    // left.
    const auto refuse = [&](const QString& message) {
        return fail(status, 400, message,
                    {{"address", edit.cell}, {"revision", revisionValue(model)}});
    };

    // The patch applies key by key, one undo step each, and keeps the keys
    // before a refused one. It runs on a copy first: a refusal there leaves
    // the document untouched, and the document takes the keys as one step.
    const int before = undoIndex(model);
    QString error;
    bool changes = false;
    {
        PreviewDocument preview(model);
        const bool tried = PipeModel::applyPipeJsonParameters(pipeId, &preview.document, info,
                                                              names, edit.member, &error, true);
        if (!tried)
            return refuse(error);
        // The copy has its own undo stack, empty at the start, so a command on it means the patch
        // altered something. `changes` carries that out of the block, where the copy ends. Without
        // changes the document is not touched and no empty undo step is made.
        changes = preview.stack.count() > 0;
    }
    if (changes) {
        model.beginUndoMacro(edit.pipe.index);
        const bool applied = PipeModel::applyPipeJsonParameters(pipeId, &model, info, names,
                                                                edit.member, &error, true);
        // The macro is closed before the result is looked at, since a QUndoStack does not undo
        // while a macro is open. undoBackTo() can then take back the keys applied so far as one
        // step.
        model.endUndoMacro(edit.pipe.index);
        if (!applied) {
            undoBackTo(model, before);
            return refuse(error);
        }
    }
    // Also reached when the patch changed nothing; the answer then shows the pipe as it stands,
    // with status 200.
    return changedPipeAnswer(model, info, names, edit.pipe.row, edit.pipe.column, before, status);
}

QJsonObject LocalApiPipeEdits::applyLocalApiAddPipeMappingToModel(PipelineModel& model,
                                                                  const QJsonObject& request,
                                                                  int& status,
                                                                  ILiveDeviceInfo* info,
                                                                  const IPipeNameProvider& names)
{
    status = 200;
    PipeEdit edit;
    QJsonObject answer;
    if (!openPipeEdit(model, request, false, "mapping", edit, status, answer))
        return answer;
    const AddressedPipe& pipe = edit.pipe;

    MappingKeyTable keys;
    QString error;
    // The key table depends on the pipe's type and is needed to translate the parameter name, so
    // it is built before the mapping is parsed. A failure here is answered with 503, as it does
    // not come from the mapping sent.
    if (!buildPipeParameterKeyIndex(model, info, names, pipe.id, pipe.record, keys, error))
        return fail(status, 503, error);
    uint8_t slot = 0;
    ParamMapping mapping{};
    if (!parseLocalApiMappingObject(edit.member, keys, names, slot, mapping, error))
        return edit.refuse(status, 400, error);
    int conflicting = 0;
    // The excluded id is 0, so each mapping of the pipe is compared: the new one has no id of its
    // own yet.
    if (findEquivalentPipeMapping(model, pipe.id, slot, mapping, 0, conflicting))
        return edit.refuse(
            status, 400,
            QStringLiteral("An equivalent mapping already exists on the addressed pipe."),
            {{"slot", int(slot)}, {"conflictingMappingId", conflicting}});
    // Taken right before the change, so that the answer step can undo the new mapping if the pipe
    // cannot be exported afterwards.
    const int before = undoIndex(model);
    const uint16_t id = model.map(pipe.id, slot, mapping);
    if (id == 0)
        return fail(status, 503, QStringLiteral("Failed to add mapping."));
    return changedPipeAnswer(model, info, names, edit.pipe.row, edit.pipe.column, before, status,
                             {{"mappingId", int(id)}});
}

QJsonObject LocalApiPipeEdits::applyLocalApiUpdatePipeMappingToModel(PipelineModel& model,
                                                                     const QJsonObject& request,
                                                                     int& status,
                                                                     ILiveDeviceInfo* info,
                                                                     const IPipeNameProvider& names)
{
    status = 200;
    PipeEdit edit;
    QJsonObject answer;
    if (!openPipeEdit(model, request, true, "mapping", edit, status, answer))
        return answer;
    const AddressedPipe& pipe = edit.pipe;
    const int id = edit.mappingId;

    MidiMappings::param_info_t old{};
    // The mapping must be on the addressed pipe before anything is parsed. Its full listing is
    // kept, because remap() needs the old entry beside the new one.
    if (!findPipeMapping(model, pipe.id, id, old))
        return edit.refuse(status, 400,
                           QStringLiteral("Mapping does not exist on the addressed pipe."));
    MappingKeyTable keys;
    QString error;
    if (!buildPipeParameterKeyIndex(model, info, names, pipe.id, pipe.record, keys, error))
        return fail(status, 503, error);
    // Starts as a copy of the old entry, so the id carries over. The parser then writes the slot
    // and the mapping into it through its reference parameters.
    MidiMappings::param_info_t updated = old;
    if (!parseLocalApiMappingObject(edit.member, keys, names, updated.number, updated.mapping,
                                    error))
        return edit.refuse(status, 400, error);
    int conflicting = 0;
    // The mapping's own id is left out of the comparison. Without that, an update of mapping 7
    // that keeps its slot and values would be reported as a conflict with mapping 7 itself.
    if (findEquivalentPipeMapping(model, pipe.id, updated.number, updated.mapping, id, conflicting))
        return edit.refuse(
            status, 400,
            QStringLiteral("An equivalent mapping already exists on the addressed pipe."),
            {{"slot", int(updated.number)}, {"conflictingMappingId", conflicting}});
    // The document compares the listings with their pipe fields; a parsed
    // mapping has none, and would never equal the old one: an update to the
    // same values would then take the mapping away instead of failing.
    updated.mapping.data[1] = pipe.id;
    const int before = undoIndex(model);
    if (model.remap(old, updated) == 0)
        return edit.refuse(status, 503, QStringLiteral("Failed to update mapping."));
    return changedPipeAnswer(model, info, names, edit.pipe.row, edit.pipe.column, before, status,
                             {{"mappingId", id}});
}

// Needs no key table and no object member, as the id alone picks the mapping. The opening checks
// are the same as for the other edits, so a stale revision is refused before anything is removed.
QJsonObject LocalApiPipeEdits::applyLocalApiRemovePipeMappingToModel(PipelineModel& model,
                                                                     const QJsonObject& request,
                                                                     int& status)
{
    status = 200;
    PipeEdit edit;
    QJsonObject answer;
    if (!openPipeEdit(model, request, true, nullptr, edit, status, answer))
        return answer;
    const int id = edit.mappingId;
    MidiMappings::param_info_t old{};
    // Besides proving that the mapping exists, the lookup supplies its slot, which unmapParam()
    // takes together with the id and which the request does not carry.
    if (!findPipeMapping(model, edit.pipe.id, id, old))
        return edit.refuse(status, 400,
                           QStringLiteral("Mapping does not exist on the addressed pipe."));
    // The document removes nothing, without a word, while mappings may not
    // be edited.
    model.unmapParam(old.number, old.index);
    // Success is judged by looking for the id again: if it is still listed, the answer is 503.
    // `old` merely serves as a place for the result here.
    if (findPipeMapping(model, edit.pipe.id, id, old))
        return edit.refuse(status, 503, QStringLiteral("Failed to remove mapping."));
    // Built here and not through changedPipeAnswer(), so it holds no pipe object and depends on no
    // export. The revision is read after the removal and is the one for the client's next request.
    return QJsonObject{{QStringLiteral("ok"), true},
                       {QStringLiteral("address"), edit.cell},
                       {QStringLiteral("mappingId"), id},
                       {QStringLiteral("operation"), QStringLiteral("remove")},
                       {QStringLiteral("revision"), revisionValue(model)}};
}
