#include "online/EditorEventFactory.h"

#include "foundation/UiHelpers.h"
#include "pipe_library/serial_num.h"
#include "sharing/loopcellar/Records.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QOperatingSystemVersion>
#include <QSysInfo>

#include <cstring>

namespace {

QString text(const char* utf8) { return QString::fromUtf8(utf8 ? utf8 : ""); }

QVariant u32(uint64_t value) { return QVariant(uint(value)); }

QVariantMap toolStates(const EditorEventFactory::ToolStates& states)
{
    QVariantMap map;
    for (const auto& entry : states)
        map.insert(QString::fromStdString(entry.first), QString::fromStdString(entry.second));
    return map;
}

EditorEvent withTools(const char* name, const EditorEventFactory::ToolStates& states, int invalid)
{
    EditorEvent event(name);
    event["ais"] = toolStates(states);
    event["aiv"] = invalid;
    return event;
}

void putStats(EditorEvent& event, char prefix, const name_merge_stats_t& stats)
{
    const std::pair<const char*, uint64_t> fields[] = {
        {"po", stats.ownPhysical}, {"pi", stats.incomingPhysical}, {"pc", stats.customPhysical},
        {"vo", stats.ownVirtual},  {"vi", stats.incomingVirtual},  {"vc", stats.customVirtual},
        {"min", stats.shortest},   {"max", stats.longest},         {"avg", stats.average},
    };
    for (const auto& field : fields) {
        const QByteArray key = QByteArray(1, prefix) + field.first;
        event[key.constData()] = u32(field.second);
    }
}

void putPatch(EditorEvent& event, const loopcellar::Patch& patch, bool dropped)
{
    event["i"] = int(patch.id);
    event["t"] = QString::fromStdString(patch.title);
    event["u"] = QString::fromStdString(patch.link);
    event["d"] = dropped;
}

void putRelease(EditorEvent& event, const char* key, const QDateTime& release)
{
    if (release.isValid())
        event[key] = release.toUTC().toString(Qt::ISODate);
}

} // namespace

QString EditorEventFactory::hashSerial(const char* serial)
{
    const char* bytes = serial ? serial : "";
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromRawData(bytes, int(std::strlen(bytes))), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

EditorEvent EditorEventFactory::makeLaunch(const char* platform, const char* version,
                                           bool telemetryEnabled, bool updateCheckEnabled)
{
    EditorEvent event("launch");
    event["p"] = text(platform);
    event["v"] = text(version);
    event["t"] = telemetryEnabled;
    event["u"] = updateCheckEnabled;
    event["bca"] = QSysInfo::buildCpuArchitecture();
    event["cca"] = QSysInfo::currentCpuArchitecture();
    event["ba"] = QSysInfo::buildAbi();
    event["pt"] = QSysInfo::productType();
    event["pv"] = QSysInfo::productVersion();
    event["kt"] = QSysInfo::kernelType();
    event["kv"] = QSysInfo::kernelVersion();
    const QOperatingSystemVersion os = QOperatingSystemVersion::current();
    event["osvt"] = int(os.type());
    event["osv1"] = os.majorVersion();
    event["osv2"] = os.minorVersion();
    event["osv3"] = os.microVersion();
    return event;
}

EditorEvent EditorEventFactory::makeExit(const ToolStates& aiToolStates, int invalidToolCount)
{
    return withTools("exit", aiToolStates, invalidToolCount);
}

EditorEvent EditorEventFactory::makeOnInitialized(const ToolStates& aiToolStates,
                                                  int invalidToolCount, bool aiToolsEnabled)
{
    EditorEvent event = withTools("on_initialized", aiToolStates, invalidToolCount);
    event["aie"] = aiToolsEnabled;
    return event;
}

EditorEvent EditorEventFactory::makeAiConfigClosed(const ToolStates& aiToolStates,
                                                   int invalidToolCount, bool aiToolsEnabled)
{
    EditorEvent event = withTools("ac_closed", aiToolStates, invalidToolCount);
    event["aie"] = aiToolsEnabled;
    return event;
}

EditorEvent EditorEventFactory::makeAiConfigActionTriggered(const char* action, const char* target)
{
    EditorEvent event("ac_trig");
    if (action && *action)
        event["aia"] = text(action);
    if (target && *target)
        event["ait"] = text(target);
    return event;
}

EditorEvent EditorEventFactory::makeConnect(const char* serial, TolvaneSync::ConnectResult result,
                                            const version_info_t& hardware,
                                            const version_info_t& firmware, HubComMode mode,
                                            TolvaneSync::ConnectPurpose purpose)
{
    EditorEvent event("connect");
    event["sn"] = hashSerial(serial);
    event["r"] = int(result);
    event["m"] = int(mode);
    event["p"] = int(purpose);
    event["hw"] = hwVerToStr(hardware);
    event["sw"] = verToStr(firmware);
    return event;
}

EditorEvent EditorEventFactory::makeDisconnect(const char* serial)
{
    EditorEvent event("disconnect");
    event["sn"] = hashSerial(serial);
    return event;
}

EditorEvent EditorEventFactory::makeSyncError(const char* serial, int error, int upgrading,
                                              bool stageSet, const char* message)
{
    EditorEvent event("sync_error");
    event["sn"] = hashSerial(serial);
    event["r"] = error;
    event["s"] = upgrading ? 1 : 0;
    event["f"] = stageSet;
    event["e"] = text(message);
    return event;
}

EditorEvent EditorEventFactory::makePatchShown(const loopcellar::Patch& patch, bool dropped)
{
    EditorEvent event("lc_patch_shown");
    putPatch(event, patch, dropped);
    return event;
}

EditorEvent EditorEventFactory::makePatchImported(const loopcellar::Patch& patch, bool dropped,
                                                  int result)
{
    EditorEvent event("lc_patch_imported");
    putPatch(event, patch, dropped);
    event["r"] = result;
    return event;
}

EditorEvent EditorEventFactory::makeTelemetrySetEnabled(bool enabled)
{
    EditorEvent event("setting_change");
    event["t"] = enabled;
    return event;
}

EditorEvent EditorEventFactory::makeUpdateCheckSetEnabled(bool enabled)
{
    EditorEvent event("setting_change");
    event["u"] = enabled;
    return event;
}

EditorEvent EditorEventFactory::makeFirmwareUpdateStart(
    FwUpType type, const midilib::SerialNum& serial, const version_info_t& hardware,
    const version_info_t& firmware, const char* onlineVersion, const char* fileName)
{
    EditorEvent event("fw_up_start");
    event["t"] = int(type);
    event["sn"] = hashSerial(serial.c_str());
    event["hw"] = hwVerToStr(hardware);
    event["sw"] = verToStr(firmware);
    const bool automatic = type == FW_UP_AUTOMATIC;
    event["ov"] = automatic ? text(onlineVersion) : QStringLiteral("offline");
    event["fn"] = automatic ? text(fileName) : QFileInfo(text(fileName)).fileName();
    return event;
}

EditorEvent EditorEventFactory::makeFirmwareUpdateDone(FwUpType type,
                                                       const midilib::SerialNum& serial,
                                                       const version_info_t& hardware,
                                                       const version_info_t& firmware, int stage,
                                                       int error, const char* lastErrorText,
                                                       int lastErrorCode)
{
    EditorEvent event("fw_up_done");
    event["t"] = int(type);
    event["sn"] = hashSerial(serial.c_str());
    event["hw"] = hwVerToStr(hardware);
    event["sw"] = verToStr(firmware);
    event["st"] = stage;
    event["er"] = error;
    event["lt"] = text(lastErrorText);
    event["lc"] = lastErrorCode;
    return event;
}

EditorEvent EditorEventFactory::makeParameterDatabaseUpdateStart(const QString& attemptId,
                                                                 const QDateTime& currentRelease)
{
    EditorEvent event("ccnrpn_up_start");
    event["a"] = attemptId;
    putRelease(event, "cr", currentRelease);
    return event;
}

EditorEvent EditorEventFactory::makeParameterDatabaseUpdateDone(const QString& attemptId,
                                                                const char* result,
                                                                qint64 elapsedMs, int error,
                                                                const QDateTime& currentRelease,
                                                                const QDateTime& downloadedRelease)
{
    EditorEvent event("ccnrpn_up_done");
    event["a"] = attemptId;
    event["r"] = text(result);
    event["ms"] = elapsedMs;
    event["er"] = error;
    putRelease(event, "cr", currentRelease);
    putRelease(event, "dr", downloadedRelease);
    return event;
}

EditorEvent EditorEventFactory::makeMessageShown(int version, bool firstTime)
{
    EditorEvent event("msg_shown");
    event["v"] = version;
    event["f"] = firstTime;
    return event;
}

EditorEvent EditorEventFactory::makeWhatsNewShown(WhatsNewScenario scenario,
                                                  const char* editorVersion,
                                                  const char* firmwareVersion, bool editorUpdate,
                                                  bool firmwareUpdate, bool firmwareRequired)
{
    EditorEvent event("wn_shown");
    event["s"] = int(scenario);
    event["ev"] = text(editorVersion);
    event["fv"] = text(firmwareVersion);
    event["eu"] = editorUpdate;
    event["fu"] = firmwareUpdate;
    event["fr"] = firmwareRequired;
    return event;
}

EditorEvent EditorEventFactory::makeWhatsNewClosed() { return EditorEvent("wn_closed"); }

EditorEvent EditorEventFactory::makeWhatsNewUpdateInitiated(WhatsNewScenario scenario,
                                                            const char* version)
{
    EditorEvent event("wn_started");
    event["s"] = int(scenario);
    event["v"] = text(version);
    return event;
}

EditorEvent EditorEventFactory::makeLocalApiRequest(const QString& method, const QString& endpoint,
                                                    int status)
{
    EditorEvent event("la_req");
    event["mt"] = method;
    event["ep"] = endpoint;
    event["sc"] = status;
    return event;
}

EditorEvent EditorEventFactory::makeLocalApiRequestSummary(qint64 periodMs,
                                                           const QList<QVariant>& rows)
{
    EditorEvent event("la_req_sum");
    event["ms"] = periodMs;
    event["rows"] = rows;
    return event;
}

EditorEvent EditorEventFactory::makeMergePortNames(ICommonEditorActions::MergeScenario scenario,
                                                   const name_merge_stats_t& preset,
                                                   const name_merge_stats_t& defaults, int result)
{
    EditorEvent event("merge_names");
    event["s"] = int(scenario);
    event["r"] = result;
    putStats(event, 'p', preset);
    putStats(event, 'd', defaults);
    return event;
}

EditorEvent
EditorEventFactory::makePortNameEdit(ICommonEditorActions::PortNameEditScenario scenario,
                                     int result, const name_merge_stats_t& stats)
{
    EditorEvent event("port_name_edit");
    event["s"] = int(scenario);
    event["r"] = result;
    // A cancelled edit changed nothing, whatever the caller counted.
    putStats(event, scenario == ICommonEditorActions::PORT_NAME_EDIT_DEFAULTS ? 'd' : 'p',
             result == 1 ? stats : name_merge_stats_t{});
    return event;
}

EditorEvent EditorEventFactory::makeInsertPreviewShown(int scenario, int result,
                                                       const insert_preview_stats_t& stats)
{
    EditorEvent event("insert_preview");
    event["s"] = scenario;
    event["r"] = result;
    event["mst"] = u32(stats.mergeDialogsShown);
    event["mat"] = u32(stats.mergesAccepted);
    event["snamt"] = u32(stats.ownNamesShown);
    event["snait"] = u32(stats.incomingNamesShown);
    return event;
}
