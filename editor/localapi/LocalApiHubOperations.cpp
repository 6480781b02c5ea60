/*
 * Answers requests about the Tolvane hubs on this machine with JSON: which hubs there are, what a
 * connect would do, the connect itself, and the status of document and session. Listing and target
 * lookup share one scan, which leaves alone the ports of the connected hub or of one being
 * connected, and which is skipped while a firmware operation runs. A connect passes its refusals
 * first, then connects, downloads the hub's preset as JSON through a temporary document, compares
 * it with the open document and replaces that only if they differ and the request confirmed it. A
 * failure after connecting disconnects again before the answer is built. The session, finder,
 * document and target device all belong to the host, so nothing is kept here between requests.
 */
#include "localapi/LocalApiHubOperations.h"

#include "localapi/LocalApiDocumentOperations.h"

#include "localapi/LocalApiDocumentReads.h"
#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "foundation/UiHelpers.h"
#include "localapi/LocalApiReaders.h"

#include <QBuffer>
#include <QJsonArray>
#include <QUndoStack>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

QString modeName(uint32_t mode)
{
    // Values other than 1 and 2 become "unknown", among them the 0 a connect starts with before it
    // has learned the hub's mode.
    return mode == 1   ? QStringLiteral("bootloader")
           : mode == 2 ? QStringLiteral("firmware")
                       : QStringLiteral("unknown");
}

QString serialText(const SerialNum& serial)
{
    return serial.isValid() ? QString::fromLatin1(serial.c_str()) : QString();
}

// Two hubs without a valid serial are not the same hub here, even if all else agrees. The connect
// then treats the target as another hub and asks for a disconnect instead of answering
// already_connected.
bool sameSerial(const TolvaneFinder::Tolvane& a, const TolvaneFinder::Tolvane& b)
{
    return a.serial.isValid() && b.serial.isValid() && a.serial == b.serial;
}

// A listed hub is the current device by serial number, or by a non-empty
// display name when the current device has no valid one.
bool isCurrentDevice(const TolvaneFinder::Tolvane& listed, const TolvaneFinder::Tolvane& current)
{
    // A valid serial on the current device settles it alone: a listed hub with the same name but
    // no valid serial is not a match. The name counts only when the current device has no valid
    // serial, and an empty name matches nothing.
    if (current.serial.isValid())
        return listed.serial.isValid() && listed.serial == current.serial;
    return !current.name.empty() && listed.name == current.name;
}

// Compares with the entry picked for the answer, not with the session's device, which may know
// less. If the current device has only the name "A" and the first listed "A" has serial S, the
// chosen entry carries S, so a second "A" with serial T is not marked connected.
bool matchesChosenCurrent(const TolvaneFinder::Tolvane& listed,
                          const TolvaneFinder::Tolvane& chosen)
{
    if (chosen.serial.isValid())
        return listed.serial.isValid() && listed.serial == chosen.serial;
    return listed.name == chosen.name;
}

QString busyText() { return QStringLiteral("The Tolvane device is busy with a firmware update."); }

// An optional boolean member of a request body; anything else is refused.
bool readOptionalFlag(const QJsonObject& body, const char* key, bool& value, QJsonObject& refusal,
                      int& status)
{
    // Three cases: an absent member reads as undefined and leaves the flag false, a boolean is
    // taken as it is, and anything else, an explicit null included, is refused with 400. On
    // refusal `value` is left untouched.
    const QJsonValue member = body.value(QLatin1String(key));
    if (!member.isUndefined() && !member.isBool()) {
        status = 400;
        refusal = makeApiErrorObject(
            QStringLiteral("%1 must be a boolean when provided.").arg(QLatin1String(key)));
        return false;
    }
    value = member.toBool(false);
    return true;
}

// A hold of a connect's take-over: undone at its scope's end, or earlier by
// release(); the holds go in reverse order.
class Hold
{
public:
    explicit Hold(std::function<void()> undo) : m_undo(std::move(undo)) {}
    ~Hold() { release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void release()
    {
        // The undo is taken out of the member before it runs, so it runs once: the destructor
        // after an early release() finds nothing left to do.
        if (m_undo)
            std::exchange(m_undo, nullptr)();
    }

private:
    std::function<void()> m_undo;
};

} // namespace

QJsonObject LocalApiHubOperations::buildLocalApiDeviceObject(const TolvaneFinder::Tolvane& hub,
                                                             bool connected)
{
    // `connected` is the caller's word, not looked up here, so the same hub can be described as a
    // mere target or as the current device. A hub without a valid serial gets an empty serial
    // string.
    return QJsonObject{
        {QStringLiteral("name"), QString::fromStdString(hub.name)},
        {QStringLiteral("serial"), serialText(hub.serial)},
        {QStringLiteral("hardwareVersion"),
         hwVerToStr(version_info_t::fromValue(hub.hardwareVersion))},
        {QStringLiteral("firmwareVersion"),
         verToStr(version_info_t::fromValue(hub.firmwareVersion))},
        {QStringLiteral("mode"), modeName(hub.mode)},
        {QStringLiteral("deviceType"), hub.model == 1   ? QStringLiteral("tolvane")
                                       : hub.model == 2 ? QStringLiteral("tolvane_mini")
                                                        : QStringLiteral("unknown")},
        {QStringLiteral("connected"), connected},
    };
}

QJsonObject LocalApiHubOperations::buildLocalApiUnsavedChanges(bool windowModified,
                                                               bool deviceModified)
{
    // Work in the window is saved to a file and work on the hub is stored to the device, so each
    // flag names its own remedy. With only windowModified set, saveToFileRequired and
    // requiresConfirmation are true and storeToDeviceRequired is false.
    return QJsonObject{
        {QStringLiteral("windowModified"), windowModified},
        {QStringLiteral("deviceModified"), deviceModified},
        {QStringLiteral("saveToFileRequired"), windowModified},
        {QStringLiteral("storeToDeviceRequired"), deviceModified},
        {QStringLiteral("requiresConfirmation"), windowModified || deviceModified},
    };
}

// Devices ----------------------------------------------------------------------

void LocalApiHubOperations::enumerateLocalApiAvailableDevices(
    std::vector<TolvaneFinder::Tolvane>& devices)
{
    TolvaneSync& sync = m_host.session();
    devices.clear();
    const TolvaneFinder::Tolvane* current = nullptr;
    const CommHandle* excluded1 = nullptr;
    const CommHandle* excluded2 = nullptr;
    // The excluded handles point into the host's target device, so they are good only while that
    // stays in place. `current` is set for an established connection alone and later decides
    // whether the list is reordered.
    if (sync.isConnected()) {
        current = &m_host.targetDevice();
        excluded1 = &m_host.targetDevice().input;
        excluded2 = &m_host.targetDevice().output;
    } else if (m_host.isConnectInProgress()) {
        // A connect under way has its ports kept out of the scan as well, but its hub is not
        // current yet: `current` stays null and the list keeps the scan's order.
        excluded1 = &m_host.targetDevice().input;
        excluded2 = &m_host.targetDevice().output;
    }
    // A firmware erase or flash holds the ports and pumps events: no probe.
    if (!m_host.isFirmwareOperationRunning()) {
        // When this block is skipped, the list holds the connected hub at most, added below from
        // the host's target device.
        m_host.finder().init();
        m_host.finder().scan(true, excluded1, excluded2);
        devices = m_host.finder().getTolvanes();
        // The scan leaves the ports of the hubs it found open; a hub that no
        // session holds gets them closed again, as the chooser does.
        const auto held = [&](const CommHandle& port) {
            return (excluded1 && port == *excluded1) || (excluded2 && port == *excluded2);
        };
        // Both ports of each hub are looked at separately. Closing a held port here would cut the
        // running session or the connect in progress, hence the check against the excluded handles
        // before the close.
        for (const TolvaneFinder::Tolvane& hub : devices)
            for (const CommHandle& port : {hub.input, hub.output})
                if (port.isUsable() && !held(port) && port.api->isOpen(port.handle))
                    port.api->close(port.handle);
    }
    if (!current)
        return;
    // The connected hub comes first.
    const auto listed =
        std::find_if(devices.begin(), devices.end(), [&](const TolvaneFinder::Tolvane& hub) {
            return isCurrentDevice(hub, *current);
        });
    // The connected hub's ports were excluded from the scan, so it can be missing from the result.
    // It is then added from the host's own record, and a connected hub is always listed.
    if (listed == devices.end()) {
        devices.insert(devices.begin(), *current);
    } else if (listed != devices.begin()) {
        // Copied before the erase, which invalidates the iterator. With the hubs A, B, C and C
        // connected, the list becomes C, A, B.
        const TolvaneFinder::Tolvane hub = *listed;
        devices.erase(listed);
        devices.insert(devices.begin(), hub);
    }
}

QJsonObject LocalApiHubOperations::buildLocalApiAvailableDevices()
{
    TolvaneSync& sync = m_host.session();
    std::vector<TolvaneFinder::Tolvane> devices;
    enumerateLocalApiAvailableDevices(devices);
    // The connection is asked for after the enumeration, so the answer describes the session as it
    // is once the scan is over.
    QJsonObject answer = buildLocalApiAvailableDevicesPayload(
        devices, sync.isConnected() ? &m_host.targetDevice() : nullptr);
    answer.insert(QStringLiteral("connected"), sync.isConnected());
    return answer;
}

QJsonObject LocalApiHubOperations::buildLocalApiAvailableDevicesPayload(
    const std::vector<TolvaneFinder::Tolvane>& devices, const TolvaneFinder::Tolvane* current)
{
    QJsonValue currentJson = QJsonValue::Null;
    TolvaneFinder::Tolvane chosen;
    if (current) {
        // Starts from the session's record and prefers the listed entry when there is one, so
        // currentDevice and its entry in the list show the same values. If no entry matches, the
        // session's record stands.
        chosen = *current;
        for (const TolvaneFinder::Tolvane& hub : devices)
            if (isCurrentDevice(hub, *current)) {
                chosen = hub;
                break;
            }
        currentJson = buildLocalApiDeviceObject(chosen, true);
    }
    QJsonArray list;
    // Without a current device no entry is marked connected, and the default-constructed `chosen`
    // is never compared.
    for (const TolvaneFinder::Tolvane& hub : devices)
        list.append(buildLocalApiDeviceObject(hub, current && matchesChosenCurrent(hub, chosen)));
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("connected"), current != nullptr},
        {QStringLiteral("currentDevice"), currentJson},
        {QStringLiteral("deviceCount"), list.size()},
        {QStringLiteral("devices"), list},
    };
}

bool LocalApiHubOperations::resolveLocalApiConnectTarget(
    const std::vector<TolvaneFinder::Tolvane>& devices, const QJsonObject& body,
    TolvaneFinder::Tolvane& target, QString& error, int& status)
{
    // The outputs are reset first, so after a failure the target is an empty hub and not one left
    // from the caller. Success leaves the status at 200.
    error.clear();
    status = 200;
    target = TolvaneFinder::Tolvane();
    const auto fail = [&](int code, const char* message) {
        status = code;
        error = QString::fromLatin1(message);
        return false;
    };
    const QJsonValue serialValue = body.value(QStringLiteral("serial"));
    if (!serialValue.isUndefined() && !serialValue.isString())
        return fail(400, "serial must be a string when provided.");
    const QJsonValue nameValue = body.value(QStringLiteral("name"));
    if (!nameValue.isUndefined() && !nameValue.isString())
        return fail(400, "name must be a string when provided.");
    // An absent member yields an empty string, and so does one of blanks only: both count as not
    // provided.
    const QString serialText = serialValue.toString().trimmed();
    const QString name = nameValue.toString().trimmed();

    // A serial takes precedence and the name is then not used. A serial that is malformed or
    // belongs to no listed hub fails with 400 or 404 and does not fall back to the name, which
    // could pick a different hub from the one asked for.
    if (!serialText.isEmpty()) {
        const SerialNum serial = SerialNum::fromString(serialText.toLatin1().constData());
        if (!serial.isValid())
            return fail(400, "serial must be a valid Tolvane serial string.");
        for (const TolvaneFinder::Tolvane& hub : devices)
            if (hub.serial.isValid() && hub.serial == serial) {
                target = hub;
                return true;
            }
        return fail(404, "Requested Tolvane device was not found.");
    }
    if (!name.isEmpty()) {
        const TolvaneFinder::Tolvane* match = nullptr;
        // The search goes on after the first match, since a second hub of the same name makes the
        // request ambiguous: 409 rather than a connect to whichever came first. The comparison is
        // exact, including case.
        for (const TolvaneFinder::Tolvane& hub : devices) {
            if (QString::fromStdString(hub.name) != name)
                continue;
            if (match)
                return fail(
                    409, "Multiple Tolvane devices share the requested name. Use serial instead.");
            match = &hub;
        }
        if (!match)
            return fail(404, "Requested Tolvane device was not found.");
        target = *match;
        return true;
    }
    return fail(400, "serial or name must be provided to identify the target Tolvane device.");
}

// Connect answers ----------------------------------------------------------------

QJsonObject LocalApiHubOperations::buildLocalApiConnectPayload(
    const QString& state, const TolvaneFinder::Tolvane& target,
    const TolvaneFinder::Tolvane* current, bool inProgress, bool windowModified,
    bool deviceModified, const QString& error, const QString& errorCode, bool equivalent)
{
    // Several fields follow from the arguments: `ok` means only that there is no error text, so
    // disconnect_required and confirmation_required are answers with ok true. `device` is the
    // target and reads connected false even when it is the current hub; currentDevice carries the
    // true one.
    QJsonObject answer{
        {QStringLiteral("ok"), error.isEmpty()},
        {QStringLiteral("connected"), current != nullptr},
        {QStringLiteral("connectInProgress"), inProgress},
        {QStringLiteral("device"), buildLocalApiDeviceObject(target, false)},
        {QStringLiteral("currentDevice"),
         current ? QJsonValue(buildLocalApiDeviceObject(*current, true)) : QJsonValue::Null},
        {QStringLiteral("unsavedChanges"),
         buildLocalApiUnsavedChanges(windowModified, deviceModified)},
        {QStringLiteral("state"), state},
        {QStringLiteral("requiresConfirmation"), state == QLatin1String("confirmation_required")},
        {QStringLiteral("applied"),
         state == QLatin1String("applied") || state == QLatin1String("equivalent_applied")},
        {QStringLiteral("equivalent"), equivalent},
    };
    if (!errorCode.isEmpty())
        answer.insert(QStringLiteral("errorCode"), errorCode);
    if (!error.isEmpty())
        answer.insert(QStringLiteral("error"), error);
    return answer;
}

QJsonObject LocalApiHubOperations::buildLocalApiConnectAssessmentPayload(
    const TolvaneFinder::Tolvane& target, const TolvaneFinder::Tolvane* current, bool inProgress,
    bool windowModified, bool deviceModified)
{
    QString state;
    // The order matters: a connect in progress outranks everything, then an existing connection,
    // and unsaved work decides only when no hub is connected.
    if (inProgress)
        state = QStringLiteral("busy");
    else if (current)
        state = sameSerial(*current, target) ? QStringLiteral("already_connected")
                                             : QStringLiteral("disconnect_required");
    else
        state = windowModified || deviceModified ? QStringLiteral("confirmation_required")
                                                 : QStringLiteral("ready");
    return buildLocalApiConnectPayload(state, target, current, inProgress, windowModified,
                                       deviceModified, QString(), QString(), false);
}

QJsonObject LocalApiHubOperations::firmwareBusyAnswer(int& status) const
{
    TolvaneSync& sync = m_host.session();
    // No scan: the update holds the hub's ports and its waits pump events.
    status = 409;
    const bool connected = sync.isConnected();
    // The target is an empty hub, since finding the real one would take a scan. Both unsaved flags
    // are reported false here without being looked up.
    return buildLocalApiConnectPayload(QStringLiteral("busy"), TolvaneFinder::Tolvane(),
                                       connected ? &m_host.targetDevice() : nullptr, true, false,
                                       false, busyText(), QStringLiteral("busy"), false);
}

bool LocalApiHubOperations::findLocalApiConnectTarget(const QJsonObject& body,
                                                      TolvaneFinder::Tolvane& target,
                                                      QJsonObject& refusal, int& status)
{
    // Each lookup scans anew, so a target comes from the hubs present now and not from an earlier
    // listing. The target is a copy and outlives this list.
    std::vector<TolvaneFinder::Tolvane> devices;
    enumerateLocalApiAvailableDevices(devices);
    QString error;
    if (resolveLocalApiConnectTarget(devices, body, target, error, status))
        return true;
    refusal = makeApiErrorObject(error);
    return false;
}

QJsonObject LocalApiHubOperations::buildLocalApiConnectAssessment(const QJsonObject& body,
                                                                  int& status)
{
    TolvaneSync& sync = m_host.session();
    status = 200;
    if (m_host.isFirmwareOperationRunning())
        return firmwareBusyAnswer(status);
    TolvaneFinder::Tolvane target;
    QJsonObject refusal;
    if (!findLocalApiConnectTarget(body, target, refusal, status))
        return refusal;
    // Read after the scan, so the assessment rests on the session as the scan left it.
    const bool connected = sync.isConnected();
    const TolvaneFinder::Tolvane* current = connected ? &m_host.targetDevice() : nullptr;
    const bool same = connected && sameSerial(m_host.targetDevice(), target);
    const bool hubModified = sync.isFwConnected() && sync.isModified();
    const bool busy = m_host.isConnectInProgress();
    bool windowModified = false;
    bool deviceModified = false;
    // Unsaved work is reported only where the connect would put it at stake: the window's when no
    // hub is connected, the hub's when another hub would have to be disconnected. When busy or
    // already connected to the target, both stay false.
    if (!busy && !connected)
        windowModified = m_host.localApiDocumentState().unsavedWork;
    else if (!busy && !same)
        deviceModified = hubModified;
    return buildLocalApiConnectAssessmentPayload(target, current, busy, windowModified,
                                                 deviceModified);
}

QJsonObject LocalApiHubOperations::applyLocalApiConnect(const QJsonObject& body, int& status)
{
    TolvaneSync& sync = m_host.session();
    status = 200;
    // The cheap refusals come first: no model, a malformed flag or a running firmware operation is
    // answered before any port is probed or the session touched.
    if (!m_host.document()) {
        status = 503;
        return makeApiErrorObject(QStringLiteral("No pipeline model is available."));
    }
    bool confirmReplace = false;
    bool confirmDisconnect = false;
    QJsonObject refusal;
    if (!readOptionalFlag(body, "confirmReplace", confirmReplace, refusal, status)
        || !readOptionalFlag(body, "confirmDisconnect", confirmDisconnect, refusal, status))
        return refusal;
    if (m_host.isFirmwareOperationRunning())
        return firmwareBusyAnswer(status);

    TolvaneFinder::Tolvane target;
    if (!findLocalApiConnectTarget(body, target, refusal, status))
        return refusal;

    const bool connected = sync.isConnected();
    const TolvaneFinder::Tolvane current = m_host.targetDevice();
    const bool same = connected && sameSerial(current, target);
    const bool hubModified = sync.isFwConnected() && sync.isModified();

    if (m_host.isConnectInProgress()) {
        status = 409;
        // Which side's unsaved work is reported depends on the connection: with another hub
        // connected it is the hub's changes, otherwise the window's.
        const bool other = connected && !same;
        return buildLocalApiConnectPayload(
            QStringLiteral("busy"), target, connected ? &current : nullptr, true,
            other ? false : m_host.localApiDocumentState().unsavedWork, other ? hubModified : false,
            QStringLiteral("A connect operation is already in progress."), QStringLiteral("busy"),
            false);
    }
    // Nothing is downloaded or replaced for a hub that is already connected, whatever the confirm
    // flags say.
    if (same)
        return buildLocalApiConnectPayload(QStringLiteral("already_connected"), target, &current,
                                           false, false, false, QString(), QString(), false);
    if (connected) {
        // Without the flag the current session is left as it is and the status stays 200: the
        // client decides and repeats the request with confirmDisconnect.
        if (!confirmDisconnect)
            return buildLocalApiConnectPayload(QStringLiteral("disconnect_required"), target,
                                               &current, false, false, hubModified, QString(),
                                               QString(), false);
        m_host.disconnectLocalApiDevice(true);
    }

    // Taken once any old session is gone and before the new preset can reach the document. The
    // later answers, the successful one included, report this value, so they tell what the window
    // held before the take-over.
    const bool windowModified = m_host.localApiDocumentState().unsavedWork;
    const auto failAnswer = [&](int code, const char* state, const QString& message,
                                const char* errorCode) {
        status = code;
        return buildLocalApiConnectPayload(QLatin1String(state), target, nullptr, false,
                                           windowModified, false, message, QLatin1String(errorCode),
                                           false);
    };

    version_info_t hardware;
    version_info_t firmware;
    // Stands for "unknown" in the failure answer if the connect ends before it learns a mode.
    HubComMode mode = HubComMode(0);
    const TolvaneSync::ConnectResult result = m_host.connectToLocalApiDevice(
        target, TolvaneSync::PURPOSE_NORMAL, true, hardware, firmware, mode);
    if (result != TolvaneSync::CONNECT_OK) {
        // A failed connect can still leave the session in some connected state, which needs a real
        // disconnect. If the session is already down, only the host's record of the target is
        // dropped.
        if (sync.getStatus() != TolvaneSync::STATUS_NOT_CONNECTED)
            m_host.disconnectLocalApiDevice(false);
        else
            m_host.forgetTargetDevice();
        // A connect that did not hold leaves no port of the hub open.
        for (const CommHandle& port : {target.input, target.output})
            if (port.isUsable() && port.api->isOpen(port.handle))
                port.api->close(port.handle);
        QJsonObject answer;
        if (result == TolvaneSync::CONNECT_API_MISMATCH)
            answer = failAnswer(
                502, "connect_error",
                QStringLiteral(
                    "The Editor is incompatible with the Firmware running on the device."),
                "incompatible_api_level");
        else if (result == TolvaneSync::CONNECT_UNSUPPORTED_HARDWARE)
            answer = failAnswer(
                502, "connect_error",
                QStringLiteral(
                    "The Editor is incompatible with the Hardware version of the device."),
                "incompatible_hw_version");
        else
            answer = failAnswer(502, "connect_error",
                                QStringLiteral("Connecting to Tolvane failed! Error: %1")
                                    .arg(m_host.lastSyncError()),
                                "connect_error");
        // What the connect learned of the hub goes into each connect failure, so a client can show
        // which versions did not fit. The download failures further down do not carry these
        // members.
        answer.insert(QStringLiteral("lastCode"), m_host.lastSyncError());
        answer.insert(QStringLiteral("hardwareVersion"), hwVerToStr(hardware));
        answer.insert(QStringLiteral("firmwareVersion"), verToStr(firmware));
        answer.insert(QStringLiteral("mode"), modeName(uint32_t(mode)));
        return answer;
    }

    // The answer reports a failure of what follows; the session's own box
    // would be a second message for it, modal on an unattended window.
    m_host.holdDeviceFlow(true);
    // Declared before the marks' hold, so on an early return it is undone after it. The failure
    // paths below disconnect first and return afterwards, so those disconnects still run with the
    // flow held.
    Hold flow([this] { m_host.holdDeviceFlow(false); });
    QByteArray json;
    QStringList warnings;
    QString error;
    // The first of several exits that disconnect again: until the preset is taken over, the
    // session must not stay open beside a document that does not match the hub.
    if (!buildLocalApiConnectedPresetJson(json, error, &warnings)) {
        m_host.disconnectLocalApiDevice(false);
        return failAnswer(502, "download_error", error, "download_failed");
    }
    // The buffer reads `json` in place, so the array must stay unchanged while either buffer is in
    // use.
    QBuffer comparison(&json);
    if (!comparison.open(QIODevice::ReadOnly)) {
        m_host.disconnectLocalApiDevice(false);
        return failAnswer(
            503, "download_error",
            QStringLiteral("Failed to open the downloaded preset buffer for comparison."),
            "buffer_open_failed");
    }
    // Taking the hub's own preset over is no edit the hub must hear of: the
    // modified mark stays as the hub reported it until the preset is final.
    const bool marksWereHeld = m_host.holdModifiedMarks(true);
    // Puts back the earlier state rather than plain false, so a hold that was already in force
    // when this connect began survives it.
    Hold guard([this, marksWereHeld] { m_host.holdModifiedMarks(marksWereHeld); });
    bool equivalent = false;
    // Two results to keep apart: a false return means the comparison itself failed, while
    // `equivalent` says whether the document already matches the preset. If it does, the
    // replacement below is skipped.
    if (!m_host.document()->tryReplaceEquivalentPresetJson(
            comparison, m_host.localApiNames(), m_host.localApiDeviceInfo(), equivalent, &error)) {
        m_host.disconnectLocalApiDevice(false);
        return failAnswer(502, "download_error", error, "equivalence_check_failed");
    }
    // Asked whenever the presets differ, whether or not the window has unsaved work. The hub is
    // disconnected again and the document not replaced, so a repeated request with confirmReplace
    // connects and downloads afresh. The status stays 200.
    if (!equivalent && !confirmReplace) {
        m_host.disconnectLocalApiDevice(false);
        return buildLocalApiConnectPayload(QStringLiteral("confirmation_required"), target, nullptr,
                                           false, windowModified, false, QString(), QString(),
                                           false);
    }
    if (!equivalent) {
        // A second buffer over the same bytes starts reading at the beginning, wherever the
        // comparison stopped.
        QBuffer replacement(&json);
        if (!replacement.open(QIODevice::ReadOnly)) {
            m_host.disconnectLocalApiDevice(false);
            return failAnswer(
                503, "download_error",
                QStringLiteral("Failed to open the downloaded preset buffer for replacement."),
                "buffer_open_failed");
        }
        if (!m_host.document()->replacePresetJson(replacement, m_host.localApiNames(),
                                                  m_host.localApiDeviceInfo(), &error, nullptr)) {
            m_host.disconnectLocalApiDevice(false);
            return failAnswer(502, "download_error", error, "replace_failed");
        }
    }
    // Both holds end before the state is made final: the marks first, then the flow, the same
    // order the destructors would use. Finalizing inside the holds would run with marks and flow
    // still suspended.
    guard.release();
    flow.release();
    m_host.finalizeLocalApiConnectedPresetState();

    QJsonObject answer = buildLocalApiConnectPayload(
        equivalent ? QStringLiteral("equivalent_applied") : QStringLiteral("applied"), target,
        &m_host.targetDevice(), false, windowModified, false, QString(), QString(), equivalent);
    // The version is read after the take-over and the finalizing, so it is the revision the client
    // should work from.
    answer.insert(QStringLiteral("revision"), qint64(m_host.document()->version()));
    QString snapshotError;
    const QJsonObject snapshot =
        LocalApiDocumentOperations(m_host).buildLocalApiDocumentSnapshot(snapshotError, false);
    // The connect has already succeeded here, so a snapshot that fails is left out and does not
    // turn the answer into an error.
    if (snapshotError.isEmpty())
        answer.insert(QStringLiteral("documentSnapshot"), snapshot);
    if (!warnings.isEmpty())
        answer.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
    return answer;
}

// The hub's preset as JSON -------------------------------------------------------

bool LocalApiHubOperations::buildLocalApiConnectedPresetJson(QByteArray& json, QString& error,
                                                             QStringList* warnings)
{
    TolvaneSync& sync = m_host.session();
    // Both outputs are emptied first, so on any failure `json` is empty and `error` does not carry
    // an older message.
    json.clear();
    error.clear();
    if (!sync.isFwConnected()) {
        error = QStringLiteral("No Tolvane device is connected.");
        return false;
    }
    // The error code is checked before the data: a download can return without an error and still
    // hold no preset, which gets a message of its own.
    int code = 0;
    const QSharedPointer<HeapPipes> data = sync.download(code, 255);
    if (code != 0) {
        error = QStringLiteral("Downloaded pipeline verification failed! Error %1.").arg(code);
        return false;
    }
    if (!data) {
        error = QStringLiteral("Connected Tolvane did not return a current preset.");
        return false;
    }
    // Indexed by direction and then by port: 2 directions of 16 ports each. The default names
    // below fill a table of the same shape, asked one by one from the session.
    QString presetNames[2][16];
    if (!sync.downloadPresetPortNames(presetNames, 255)) {
        error = QStringLiteral("Couldn't download preset port names!");
        return false;
    }
    QString defaultNames[2][16];
    for (int dir = 0; dir < 2; ++dir)
        for (uint8_t port = 0; port < 16; ++port)
            defaultNames[dir][port] = sync.getDefaultPortName(PortDir(dir), port);

    // A temporary document over the download, bound to an offline session.
    QObject parent;
    // The parent, the undo stack and the offline session are locals declared before the temporary
    // document, so they are destroyed after it and outlive its use of them.
    QUndoStack undo;
    DummySync offline;
    PipelineModel temporary(&parent, &undo, *data, *data, presetNames, defaultNames, offline,
                            nullptr);
    temporary.setAnnotationSizeLimit(1024);
    // Annotations and description are fetched separately from the hub and added here, so they
    // become part of the exported JSON and of the comparison made with it.
    temporary.setAnnotations(sync.downloadAnnotations(255));
    temporary.setDescription(sync.downloadDescription(255), false);

    QBuffer buffer(&json);
    if (!buffer.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("Failed to open preset export buffer.");
        return false;
    }
    // A failed save may have written part of the text, so the array is emptied again. The message
    // comes from saveJson.
    if (!temporary.saveJson(buffer, m_host.localApiNames(), m_host.localApiDeviceInfo(), &error,
                            warnings)) {
        json.clear();
        return false;
    }
    return true;
}

// Status ---------------------------------------------------------------------------

QJsonObject LocalApiHubOperations::buildLocalApiStatusPayload(
    const ILocalApiHost::DocumentState& state, const TolvaneSync& sync,
    const TolvaneFinder::Tolvane& target, bool connectInProgress, const PipelineModel* document)
{
    const TolvaneSync::Status syncStatus = sync.getStatus();
    // The position in this table is the numeric status, so the order must follow the enum: 3 gives
    // "in_sync". The range check below (0 to 4) keeps a value outside the table from being used as
    // an index; a new status needs both changed.
    static const char* const statusNames[] = {"not_connected", "not_synced", "syncing", "in_sync",
                                              "bootloader"};
    const bool connected = sync.isConnected();
    QJsonObject status{
        {QStringLiteral("ok"), true},
        {QStringLiteral("filename"), state.filename},
        {QStringLiteral("hasModel"), document != nullptr},
        {QStringLiteral("initialName"), state.untitled},
        {QStringLiteral("documentVersion"), QString::number(quint64(state.savedVersion))},
        {QStringLiteral("revision"), document ? qint64(document->version()) : 0},
        {QStringLiteral("pipelineModified"), state.pipelineModified},
        {QStringLiteral("descriptionModified"), state.descriptionModified},
        {QStringLiteral("connected"), connected},
        {QStringLiteral("syncStatus"), int(syncStatus)},
        {QStringLiteral("syncStatusName"), int(syncStatus) >= 0 && int(syncStatus) <= 4
                                               ? QLatin1String(statusNames[int(syncStatus)])
                                               : QLatin1String("unknown")},
        {QStringLiteral("connectInProgress"), connectInProgress},
        {QStringLiteral("currentPresetIndex"), int(sync.getCurrentPreset())},
        {QStringLiteral("unsavedChanges"),
         buildLocalApiUnsavedChanges(state.unsavedWork, sync.isFwConnected() && sync.isModified())},
    };
    QJsonValue current = QJsonValue::Null;
    // The finder's record is the base and the session's own values go over it, since insert
    // replaces an existing key. An empty name or an invalid serial from the session does not
    // overwrite what the finder knew; the two versions are always replaced.
    if (connected) {
        QJsonObject device = buildLocalApiDeviceObject(target, true);
        if (!sync.getTolvaneName().isEmpty())
            device.insert(QStringLiteral("name"), sync.getTolvaneName());
        if (sync.getSerialNum().isValid())
            device.insert(QStringLiteral("serial"), serialText(sync.getSerialNum()));
        device.insert(QStringLiteral("hardwareVersion"), hwVerToStr(sync.getHardwareVersion()));
        device.insert(QStringLiteral("firmwareVersion"), verToStr(sync.getSoftwareVersion()));
        current = device;
    }
    status.insert(QStringLiteral("currentDevice"), current);
    // Row count and capacity exist only with a document, so clients must expect these members to
    // be absent when hasModel is false.
    if (document) {
        status.insert(QStringLiteral("rowCount"), int(document->getTableModel().getRowCount()));
        appendLocalApiCapacityFields(*document, status);
    }
    return status;
}
