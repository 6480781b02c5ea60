#pragma once

#include "app/ICommonEditorActions.h"
#include "device/protocol/hub_com_value.h"
#include "device/session/Synchronization.h"
#include "device/version_info.h"
#include "online/EditorEvent.h"
#include "online/TelemetryStats.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <map>
#include <string>

namespace loopcellar {
struct Patch;
}
namespace midilib {
class SerialNum;
}

// The one place where telemetry events are built: each builder fixes the
// event's name, its property keys and the form of every value. Serial
// numbers only ever appear hashed ("sn").
class EditorEventFactory
{
public:
    // UTF-8 AI tool id to its state text.
    using ToolStates = std::map<std::string, std::string>;

    enum FwUpType : int {
        FW_UP_AUTOMATIC = 0,
        FW_UP_FILE = 1,
        FW_UP_FILE_BOOTLOADER = 2,
    };

    static EditorEvent makeLaunch(const char* platform, const char* version, bool telemetryEnabled,
                                  bool updateCheckEnabled);
    static EditorEvent makeExit(const ToolStates& aiToolStates, int invalidToolCount);
    static EditorEvent makeOnInitialized(const ToolStates& aiToolStates, int invalidToolCount,
                                         bool aiToolsEnabled);
    static EditorEvent makeAiConfigClosed(const ToolStates& aiToolStates, int invalidToolCount,
                                          bool aiToolsEnabled);
    // Keys whose text is null or empty are left out.
    static EditorEvent makeAiConfigActionTriggered(const char* action, const char* target);
    static EditorEvent makeConnect(const char* serial, TolvaneSync::ConnectResult result,
                                   const version_info_t& hardware, const version_info_t& firmware,
                                   HubComMode mode, TolvaneSync::ConnectPurpose purpose);
    static EditorEvent makeDisconnect(const char* serial);
    static EditorEvent makeSyncError(const char* serial, int error, int upgrading, bool stageSet,
                                     const char* message);
    static EditorEvent makePatchShown(const loopcellar::Patch& patch, bool dropped);
    static EditorEvent makePatchImported(const loopcellar::Patch& patch, bool dropped, int result);
    static EditorEvent makeTelemetrySetEnabled(bool enabled);
    static EditorEvent makeUpdateCheckSetEnabled(bool enabled);
    // "ov" is "offline" and "fn" the bare file name for every type but the
    // automatic update, so no local folder is ever sent.
    static EditorEvent makeFirmwareUpdateStart(FwUpType type, const midilib::SerialNum& serial,
                                               const version_info_t& hardware,
                                               const version_info_t& firmware,
                                               const char* onlineVersion, const char* fileName);
    static EditorEvent makeFirmwareUpdateDone(FwUpType type, const midilib::SerialNum& serial,
                                              const version_info_t& hardware,
                                              const version_info_t& firmware, int stage, int error,
                                              const char* lastErrorText, int lastErrorCode);
    static EditorEvent makeParameterDatabaseUpdateStart(const QString& attemptId,
                                                        const QDateTime& currentRelease);
    static EditorEvent makeParameterDatabaseUpdateDone(const QString& attemptId, const char* result,
                                                       qint64 elapsedMs, int error,
                                                       const QDateTime& currentRelease,
                                                       const QDateTime& downloadedRelease);
    static EditorEvent makeMessageShown(int version, bool firstTime);
    static EditorEvent makeWhatsNewShown(WhatsNewScenario scenario, const char* editorVersion,
                                         const char* firmwareVersion, bool editorUpdate,
                                         bool firmwareUpdate, bool firmwareRequired);
    static EditorEvent makeWhatsNewClosed();
    static EditorEvent makeWhatsNewUpdateInitiated(WhatsNewScenario scenario, const char* version);
    static EditorEvent makeLocalApiRequest(const QString& method, const QString& endpoint,
                                           int status);
    static EditorEvent makeLocalApiRequestSummary(qint64 periodMs, const QList<QVariant>& rows);
    static EditorEvent makeMergePortNames(ICommonEditorActions::MergeScenario scenario,
                                          const name_merge_stats_t& preset,
                                          const name_merge_stats_t& defaults, int result);
    static EditorEvent makePortNameEdit(ICommonEditorActions::PortNameEditScenario scenario,
                                        int result, const name_merge_stats_t& stats);
    static EditorEvent makeInsertPreviewShown(int scenario, int result,
                                              const insert_preview_stats_t& stats);

    // base64url (no padding) of the SHA-256 of the serial's text: 43 characters.
    static QString hashSerial(const char* serial);
};
