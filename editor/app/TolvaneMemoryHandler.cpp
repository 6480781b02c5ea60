/*
 * Converts a whole-device record to and from one binary stream that ends in a checksum. writeDump
 * and readBody must handle the same fields in the same order, because most fields have no tag to
 * find them by, and the version decides which optional ones are present. Each preset's pipes and
 * mappings pass through a temporary MidiPipelineTableModel working on a HeapPipes store. Damaged
 * structure rejects the record, while a wrong checksum only leaves it not valid.
 */
#include "app/TolvaneMemoryHandler.h"

#include "device/HeapPipes.h"
#include "device/session/Synchronization.h"
#include "device/transport/serial_frame.h"
#include "dialogs/Scala.h"
#include "document/MidiPipelineTableModel.h"

#include <QDataStream>
#include <QIODevice>

#include <cstring>
#include <set>

namespace {

constexpr qint32 kMagic = 0x5A554244; // "ZUBD"
// The file versions from which optional fields are present.
constexpr uint16_t kSettingsFlagsSince = 263;
constexpr uint16_t kNamesSince = 264;
constexpr uint16_t kUsbIdsSince = 272;
constexpr uint16_t kCommentsSince = 276;
// Upper limits for the counts read from a file; a larger count rejects it.
constexpr int kMaxPresets = 8;
constexpr int kMaxMicrotunings = 16;
constexpr unsigned long kCommentBytes = 1024;
// Room of the store a preset is read into.
constexpr unsigned kPipeCapacity = 256;
constexpr unsigned kMappingCapacity = 512;

// A size of zero or less gives the checksum of no bytes.
uint16_t checksumOf(const char* data, int size)
{
    return fletcher16(reinterpret_cast<const uint8_t*>(data), uint32_t(size > 0 ? size : 0));
}

// Writes 2 times 16 strings with no count in front, so readNames must loop in the same order.
void writeNames(QDataStream& out, const QString (&names)[2][16])
{
    for (const auto& direction : names)
        for (const QString& name : direction)
            out << name;
}

void readNames(QDataStream& in, QString (&names)[2][16])
{
    for (auto& direction : names)
        for (QString& name : direction)
            in >> name;
}

// A scale as its count line and one value per line, with the 9 significant
// digits that give back the same float: 6 decimals, as a Scala file holds
// them, lose fine values. The reader takes either.
QString scaleText(const std::vector<float>& scale)
{
    QString text = QString::number(scale.size()) + QLatin1Char('\n');
    for (float value : scale)
        text += QString::number(double(value), 'g', 9) + QLatin1Char('\n');
    return text;
}

// The pipeline rows, pipes and mappings as a binary preset of `version`
// holds them, written from a copy so that the shared store is left untouched.
bool writePresetBody(QDataStream& out, const HeapPipes* pipes, uint16_t version)
{
    // Taking the source's capacities makes the block copy below fit both stores. Without a source
    // an empty preset of the default size is written.
    HeapPipes work(pipes ? pipes->pipeCapacity() : kPipeCapacity,
                   pipes ? pipes->mappingCapacity() : kMappingCapacity);
    if (pipes) {
        std::memcpy(work.getPipes(), pipes->getPipes(),
                    sizeof(midilib::pipe_t) * work.pipeCapacity());
        const midilib::MidiPipes& source = *pipes;
        work.setPipeData(work.getPipes(), work.MidiPipes::getCount(), source.getHeads(), nullptr);
        work.copyFrom(*pipes);
    }
    // Declared before the model, so it is destroyed after it and stays usable for the model's
    // whole life.
    MidiPipelineTableModel::NoopPreviewListener listener;
    MidiPipelineTableModel model;
    model.init(&work, &work, &listener);
    const bool ok = model.save(out, version);
    // The work store outlives the model, so it is detached before the model is destroyed.
    work.setBuilder(nullptr);
    return ok;
}

// Returns a null pointer when either part fails. The mappings are loaded only after the pipes
// succeeded, with the same two maps passed to both steps.
QSharedPointer<HeapPipes> readPresetBody(QDataStream& in, uint16_t version)
{
    QSharedPointer<HeapPipes> pipes(new HeapPipes(kPipeCapacity, kMappingCapacity));
    MidiPipelineTableModel::NoopPreviewListener listener;
    MidiPipelineTableModel model;
    model.init(pipes.data(), pipes.data(), &listener);
    MidiPipelineTableModel::PipeIdMap pipeIds;
    MidiPipelineTableModel::ParamIndexMap paramIndexes;
    const bool ok = model.load(pipeIds, paramIndexes, in, version)
                    && model.loadMappings(in, version, pipeIds, paramIndexes);
    // The model goes away here; the store must not keep pointing at its builder.
    pipes->setBuilder(nullptr);
    return ok ? pipes : QSharedPointer<HeapPipes>();
}

// Decodes everything but the checksum; false rejects the file.
bool readBody(QDataStream& in, TolvaneDump& dump)
{
    qint32 magic = 0;
    qint16 storedVersion = 0;
    in >> magic >> storedVersion;
    // Read as signed and compared as unsigned: a stored -1 becomes 65535 and is rejected as newer
    // than 278. Older versions go on with fewer fields.
    const uint16_t version = uint16_t(storedVersion);
    if (in.status() != QDataStream::Ok || magic != kMagic
        || version > TolvaneMemoryHandler::FILE_VERSION)
        return false;

    HubSettings& settings = dump.settings;
    qint8 mode = 0, mask = 0, channel = 0, port = 0;
    QByteArray message;
    in >> mode >> mask >> message >> channel >> port;
    // Out-of-range settings are replaced instead of rejecting the file: mode 5 becomes 0, channel
    // 16 becomes 0 and port 16 becomes 15.
    settings.buttonMode = uint8_t(mode) < 4 ? uint8_t(mode) : 0;
    settings.buttonMask = uint8_t(mask);
    if (message.size() >= 1 && message.size() <= 255)
        settings.customButtonMessage.assign(message.cbegin(), message.cend());
    else
        settings.customButtonMessage.clear();
    settings.presetChangeChannel = uint8_t(channel) < 16 ? uint8_t(channel) : 0;
    settings.presetChangePort = uint8_t(port) < 16 ? uint8_t(port) : 15;

    // These values stand when the file is too old to hold the fields. A version 263 file supplies
    // the flags and latest preset but keeps the default USB ids, which are read from 272 on.
    settings.flags0 = 0;
    settings.latestPreset = 0;
    settings.usbVendorId = HubSettings::DEFAULT_USB_VENDOR_ID;
    settings.usbProductId = HubSettings::DEFAULT_USB_PRODUCT_ID;
    if (version >= kSettingsFlagsSince) {
        qint8 flags = 0, latest = 0;
        in >> flags >> latest;
        settings.flags0 = uint8_t(flags);
        settings.latestPreset = uint8_t(latest);
        if (version >= kUsbIdsSince) {
            qint16 vendor = 0, product = 0;
            in >> vendor >> product;
            settings.usbVendorId = uint16_t(vendor);
            settings.usbProductId = uint16_t(product);
        }
    }
    if (version >= kNamesSince) {
        in >> dump.deviceName;
        readNames(in, dump.defaultPortNames);
    }

    qint32 presetCount = 0;
    in >> presetCount;
    // Checked before the loop, so a damaged count cannot drive it; at least one preset is
    // required.
    if (in.status() != QDataStream::Ok || presetCount < 1 || presetCount > kMaxPresets)
        return false;
    for (qint32 i = 0; i < presetCount; ++i) {
        DumpPreset preset;
        in >> preset.description;
        if (version >= kNamesSince)
            readNames(in, preset.portNames);
        if (version >= kCommentsSince) {
            QByteArray comments;
            in >> comments;
            bool ok = false;
            preset.comments.deserialize(comments, &ok);
            if (!ok)
                return false;
        }
        if (in.status() != QDataStream::Ok)
            return false;
        // The body has no length in front of it, so after a failure the start of the next preset
        // is unknown and the whole file is rejected.
        preset.pipes = readPresetBody(in, version);
        if (!preset.pipes)
            return false;
        dump.presets.push_back(preset);
    }

    qint32 microtuningCount = 0;
    in >> microtuningCount;
    if (in.status() != QDataStream::Ok || microtuningCount < 1
        || microtuningCount > kMaxMicrotunings)
        return false;
    for (qint32 i = 0; i < microtuningCount; ++i) {
        DumpMicrotuning microtuning;
        QString scale;
        in >> microtuning.description >> scale;
        if (in.status() != QDataStream::Ok)
            return false;
        microtuning.scale = Scala::textToEntries(scale);
        dump.microtunings.push_back(microtuning);
    }
    // The stream now stands at the checksum, which readDump reads next.
    return true;
}

} // namespace

bool TolvaneMemoryHandler::writeDump(QIODevice& device, const TolvaneDump& dump) const
{
    if (!dump.valid || dump.incomplete || !device.isOpen() || !device.isWritable())
        return false;
    // The record's own version chooses the layout, so an older format can be written too.
    const uint16_t version = dump.formatVersion;
    const HubSettings& settings = dump.settings;
    QByteArray buffer;
    QDataStream out(&buffer, QIODevice::WriteOnly);
    out << kMagic << qint16(version) << qint8(settings.buttonMode) << qint8(settings.buttonMask);
    // A null byte array is read back with size 0, which readBody turns into an empty message.
    if (settings.customButtonMessage.empty())
        out << QByteArray();
    else
        out << QByteArray(reinterpret_cast<const char*>(settings.customButtonMessage.data()),
                          int(settings.customButtonMessage.size()));
    out << qint8(settings.presetChangeChannel) << qint8(settings.presetChangePort);
    if (version >= kSettingsFlagsSince) {
        out << qint8(settings.flags0) << qint8(settings.latestPreset);
        if (version >= kUsbIdsSince)
            out << qint16(settings.usbVendorId) << qint16(settings.usbProductId);
        // Nested here but separate in readBody; both agree because names start at 264, after the
        // flags at 263.
        if (version >= kNamesSince) {
            out << dump.deviceName;
            writeNames(out, dump.defaultPortNames);
        }
    }

    out << qint32(dump.presets.size());
    for (const DumpPreset& preset : dump.presets) {
        out << preset.description;
        if (version >= kNamesSince)
            writeNames(out, preset.portNames);
        if (version >= kCommentsSince)
            out << preset.comments.serialize(kCommentBytes);
        if (!writePresetBody(out, preset.pipes.data(), version))
            return false;
    }
    out << qint32(dump.microtunings.size());
    for (const DumpMicrotuning& microtuning : dump.microtunings)
        out << microtuning.description << scaleText(microtuning.scale);
    // The checksum is computed before its own two bytes are appended, so it covers everything
    // ahead of them.
    out << qint16(checksumOf(buffer.constData(), buffer.size()));
    if (out.status() != QDataStream::Ok)
        return false;
    return device.write(buffer) == buffer.size();
}

TolvaneDump TolvaneMemoryHandler::readDump(QIODevice& device) const
{
    const QByteArray bytes = device.readAll();
    // Leaves out the two checksum bytes at the end: of 100 bytes the first 98 are summed. Below
    // three bytes there is nothing ahead of a checksum.
    const uint16_t computed =
        bytes.size() < 3 ? checksumOf(nullptr, 0) : checksumOf(bytes.constData(), bytes.size() - 2);
    QDataStream in(bytes);
    TolvaneDump dump;
    if (!readBody(in, dump))
        return TolvaneDump();
    qint16 stored = 0;
    in >> stored;
    if (in.status() != QDataStream::Ok)
        return TolvaneDump();
    // Optional fields absent from an older file hold defaults by now, so writing this record again
    // uses the newest layout.
    dump.formatVersion = FILE_VERSION;
    // On a mismatch the decoded record is still returned, unlike the empty one after a structural
    // failure.
    dump.valid = uint16_t(stored) == computed;
    return dump;
}

// The sets of failed presets and microtunings are dropped here; the caller gets only the mask.
int TolvaneMemoryHandler::doImportAll(const TolvaneDump& dump, TolvaneSync& sync)
{
    std::set<uint8_t> failedPresets;
    std::set<uint8_t> failedMicrotunings;
    return sync.importDump(failedPresets, failedMicrotunings, dump);
}
