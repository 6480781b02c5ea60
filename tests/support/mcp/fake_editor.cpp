/*
 * Runs an HTTP server inside the process that plays the editor's API from state set by the caller,
 * and publishes its address and token in the current-editor record. Handlers run on the server's
 * threads while the owner calls the setters, so the shared state sits behind m_mutex, and methods
 * ending in Locked expect it to be held. Each request is logged first and then, as its route asks,
 * checked for the token, handed to applyFault and answered. Changes reported to clients pass
 * through markLocked, which numbers them and wakes long polls waiting on m_changed. stop wakes
 * those waits before it joins the listening thread.
 */
#include "tests/support/mcp/fake_editor.h"

#include "mcp_shared/tolvane_pipeline_address.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <httplib.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

const char AUTH_HEADER[] = "X-Tolvane-Auth";
// A session is dropped once it has been idle for longer than this. A poll in progress keeps its
// session, whatever its age.
const qint64 SESSION_IDLE_LIMIT_MS = 60000;
// A longer timeout is cut down to this and not refused: 90000 waits for 60000 ms. Only values
// above INT_MAX or text that is not a number get a 400.
const int MAX_POLL_TIMEOUT_MS = 60000;
const int DEFAULT_POLL_TIMEOUT_MS = 30000;

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Wall-clock time, used for the record and for session idleness. The long poll takes its deadline
// from the steady clock instead.
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

QJsonObject errorObject(const QString& message)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

void writeJson(httplib::Response& response, const QJsonObject& body, int status)
{
    response.status = status;
    response.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                         "application/json");
}

void writeError(httplib::Response& response, int status, const QString& message)
{
    writeJson(response, errorObject(message), status);
}

// Accepts only a JSON object at the top level, so an empty body, an array or broken JSON returns
// false. The caller's body is then left as it was.
bool parseBody(const httplib::Request& request, QJsonObject& body)
{
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    body = document.object();
    return true;
}

// A missing parameter reads as an empty string, so callers that must tell missing from empty ask
// has_param first.
QString param(const httplib::Request& request, const char* name)
{
    return QString::fromStdString(request.get_param_value(name));
}

// A text of digits only that fits; a sign or blank fails.
bool readUnsigned(const QString& text, std::uint64_t max, std::uint64_t& value)
{
    if (text.isEmpty())
        return false;
    // The conversion below ignores blanks around the number, so text such as " 3" has to be turned
    // away here.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    // Digits alone can still overflow: 18446744073709551616 is one more than 64 bits hold and
    // clears ok. On any failure value keeps what the caller put there.
    bool ok = false;
    const qulonglong number = text.toULongLong(&ok, 10);
    if (!ok || number > max)
        return false;
    value = number;
    return true;
}

// An optional query parameter read with readUnsigned; when present but not
// such a number, answers 400 and returns false.
bool readUnsignedParam(const httplib::Request& request, httplib::Response& response,
                       const char* name, std::uint64_t max, std::uint64_t& value)
{
    // A missing parameter succeeds without touching value, so the caller's initial value is the
    // default. A parameter that is present but empty, as in "sinceSeq=", is an error.
    if (!request.has_param(name) || readUnsigned(param(request, name), max, value))
        return true;
    writeError(response, 400,
               QString::fromLatin1(name)
                   + QStringLiteral(" query parameter must be a non-negative integer."));
    return false;
}

// An empty serial describes the absence of a device: mode and type then read "unknown".
// deviceAnswerLocked relies on this for the hub index -1.
QJsonObject deviceObject(const QString& name, const QString& serial)
{
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("serial"), serial},
                       {QStringLiteral("hardwareVersion"), QStringLiteral("1.0")},
                       {QStringLiteral("firmwareVersion"), QStringLiteral("1.16.9")},
                       {QStringLiteral("mode"),
                        serial.isEmpty() ? QStringLiteral("unknown") : QStringLiteral("firmware")},
                       {QStringLiteral("deviceType"),
                        serial.isEmpty() ? QStringLiteral("unknown") : QStringLiteral("tolvane")}};
}

// The answers of an editor with no device and an empty document, keyed by the request path. The
// keys must match the registered routes exactly, because readAnswer looks answers up by path.
QHash<QString, QJsonObject> defaultReadAnswers()
{
    const QJsonObject noPorts{{QStringLiteral("inputs"), QJsonObject()},
                              {QStringLiteral("outputs"), QJsonObject()}};
    // Both snapshot routes start from the same value but are separate entries, so setReadAnswer on
    // one leaves the other unchanged.
    const QJsonObject snapshot{{QStringLiteral("ok"), true},
                               {QStringLiteral("revision"), QStringLiteral("1")},
                               {QStringLiteral("rows"), QJsonArray()}};
    return {
        {QStringLiteral("/api/v1/status"),
         QJsonObject{{QStringLiteral("ok"), true},
                     {QStringLiteral("signedIn"), false},
                     {QStringLiteral("connected"), false},
                     {QStringLiteral("currentDevice"), deviceObject(QString(), QString())},
                     {QStringLiteral("connectInProgress"), false},
                     {QStringLiteral("unsavedChanges"),
                      QJsonObject{{QStringLiteral("windowModified"), false},
                                  {QStringLiteral("deviceModified"), false},
                                  {QStringLiteral("saveToFileRequired"), false},
                                  {QStringLiteral("storeToDeviceRequired"), false},
                                  {QStringLiteral("requiresConfirmation"), false}}},
                     {QStringLiteral("syncStatus"), 0},
                     {QStringLiteral("syncStatusName"), QStringLiteral("disconnected")}}},
        {QStringLiteral("/api/v1/current-preset"),
         QJsonObject{
             {QStringLiteral("ok"), true},
             {QStringLiteral("revision"), QStringLiteral("1")},
             {QStringLiteral("preset"), QJsonObject{{QStringLiteral("description"), QString()},
                                                    {QStringLiteral("rows"), QJsonArray()},
                                                    {QStringLiteral("version"), 1}}},
             {QStringLiteral("warnings"), QJsonArray()}}},
        {QStringLiteral("/api/v1/port-names"),
         QJsonObject{{QStringLiteral("ok"), true},
                     {QStringLiteral("connected"), false},
                     {QStringLiteral("revision"), QStringLiteral("1")},
                     {QStringLiteral("presetPortNames"), noPorts},
                     {QStringLiteral("defaultPortNames"), noPorts},
                     {QStringLiteral("effectivePortNames"), noPorts},
                     {QStringLiteral("portNameOverrideOrder"),
                      QJsonArray{QStringLiteral("built_in"), QStringLiteral("default"),
                                 QStringLiteral("preset")}},
                     {QStringLiteral("portNameUtf8BytesTotal"), 0},
                     {QStringLiteral("portSummaryTable"), QJsonArray()}}},
        {QStringLiteral("/api/v1/available-devices"),
         QJsonObject{{QStringLiteral("ok"), true},
                     {QStringLiteral("connected"), false},
                     {QStringLiteral("currentDevice"), QJsonValue(QJsonValue::Null)},
                     {QStringLiteral("deviceCount"), 0},
                     {QStringLiteral("devices"), QJsonArray()}}},
        {QStringLiteral("/api/v1/document-snapshot"), snapshot},
        {QStringLiteral("/api/v1/document-snapshot-with-port-options"), snapshot},
        {QStringLiteral("/api/v1/probe-slots"),
         QJsonObject{{QStringLiteral("ok"), true},
                     {QStringLiteral("connected"), false},
                     {QStringLiteral("slots"), QJsonArray()}}},
        {QStringLiteral("/api/v1/probe-events"),
         QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("groups"), QJsonArray()}}},
        {QStringLiteral("/api/v1/pipe-port-options"),
         QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("portOptions"), QJsonObject()}}},
        {QStringLiteral("/api/v1/pipe-mappings"),
         QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("mappings"), QJsonArray()}}},
    };
}

// GET routes answered straight from m_readAnswers. A route added here without an entry in
// defaultReadAnswers would answer 200 with an empty object. The two pipe routes are absent because
// they must check an address first.
const char* const READ_ROUTES[] = {"/api/v1/status",
                                   "/api/v1/probe-slots",
                                   "/api/v1/probe-events",
                                   "/api/v1/current-preset",
                                   "/api/v1/port-names",
                                   "/api/v1/available-devices",
                                   "/api/v1/document-snapshot",
                                   "/api/v1/document-snapshot-with-port-options"};
// POST routes that share handleBodyRoute. The path /api/v1/probe-slots is also a GET route, and
// since faults are keyed by path alone, a fault set on it hits both methods.
const char* const BODY_ROUTES[] = {"/api/v1/probe-slots", "/api/v1/apply-preset-patch",
                                   "/api/v1/connect-assessment", "/api/v1/connect",
                                   "/api/v1/set-port-names"};

} // namespace

// The resources that a change of the document or the connection marks as a group. Their order here
// is the order in which they enter the journal, and so the order in which clients see them listed.
const QStringList& FakeEditor::journalUris()
{
    static const QStringList uris{
        QStringLiteral("tolvane-mcp://status"), QStringLiteral("tolvane-mcp://document-snapshot"),
        QStringLiteral("tolvane-mcp://document-snapshot-with-port-options"),
        QStringLiteral("tolvane-mcp://current-preset"), QStringLiteral("tolvane-mcp://port-names")};
    return uris;
}

FakeEditor::FakeEditor() : m_readAnswers(defaultReadAnswers()) {}

// stop returns at once when no server runs, so a record left behind by an earlier stop(false) is
// not removed here.
FakeEditor::~FakeEditor()
{
    stop(true);
    if (m_inotify >= 0)
        ::close(m_inotify);
}

// Returns true at once if the server already runs, keeping its port and token. On failure m_server
// is empty again, so a later call can retry.
bool FakeEditor::start()
{
    if (m_server)
        return true;
    auto server = std::make_unique<httplib::Server>();
    // The member must be set before configureRoutes, which registers the handlers on *m_server.
    m_server = std::move(server);
    configureRoutes();
    // Binding comes before listening because the record needs the real port, which the system
    // picks here.
    const int port = m_server->bind_to_any_port("127.0.0.1");
    if (port < 1) {
        m_server.reset();
        return false;
    }
    // Each start makes a new owner id and token, so a client that still holds the record of an
    // earlier run gets a 401 after a restart.
    TolvaneMcpCurrentEditor record;
    record.ownerId = newId();
    record.authToken = newId();
    record.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    record.updatedAtMs = nowMs();
    record.pid = qint32(QCoreApplication::applicationPid());
    {
        // The token and m_running are in place before the record is published, so a client that
        // reads the record at once is recognised, and changes made from then on reach the change
        // log.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_record = record;
        m_running = true;
    }
    // Without a published record no client could find the server, so the start is undone. The
    // listening thread does not exist yet and needs no join.
    if (!writeTolvaneMcpCurrentEditor(record)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_server.reset();
        return false;
    }
    // The thread gets the plain pointer and so does not read m_server itself. It stays valid
    // because stop resets m_server only after joining the thread.
    httplib::Server* raw = m_server.get();
    m_listenThread = std::thread([raw] { raw->listen_after_bind(); });
    // The library closes the socket in stop() only once it runs.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// Ends the server and forgets what belongs to one run: the sessions and the change log. The editor
// journal, its counter, the request log, hubs, answers and faults stay, so a restarted editor
// continues from them. With removeDiscovery false the published record stays and points at a
// server that no longer answers.
void FakeEditor::stop(bool removeDiscovery)
{
    if (!m_server)
        return;
    {
        // m_stopping must be set before the server is stopped. Handlers in a long poll or a slow
        // fault wait on it, and the join below would otherwise last until their timeouts, up to 60
        // seconds for a poll.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_running = false;
    }
    m_changed.notify_all();
    // The lock is released by now. Handlers need it to leave their waits, so holding it across the
    // join would deadlock.
    m_server->stop();
    if (m_listenThread.joinable())
        m_listenThread.join();
    m_server.reset();
    // record() takes m_mutex itself, so this call has to come before the lock below. The owner id
    // limits the removal to the record this instance wrote.
    if (removeDiscovery)
        clearTolvaneMcpCurrentEditorIfOwned(record().ownerId);
    // m_stopping falls back only after the join, when no handler is left that could miss it. The
    // next run starts with clean waits.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = false;
    // Clients must register again after a restart. Their old session ids get a 404.
    m_sessions.clear();
    m_changeLog.clear();
    m_latestChangeSeq = 0;
}

// Comes back as the same editor with a new owner id and token, and a port chosen afresh. The old
// record stays in place until start overwrites it, so a reader may meet a stale address in
// between.
bool FakeEditor::restart()
{
    stop(false);
    // A new start is at least a millisecond later, as a real one is.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return start();
}

TolvaneMcpCurrentEditor FakeEditor::record() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_record;
}

QString FakeEditor::baseUrl() const { return record().baseUrl; }

// Replaces the whole answer and marks nothing as changed, so a waiting poll does not notice. Later
// device changes still overwrite the connection members of the status answer and the whole device
// list.
void FakeEditor::setReadAnswer(const QString& path, const QJsonObject& answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readAnswers.insert(path, answer);
}

QJsonObject FakeEditor::readAnswer(const QString& path) const
{
    // A deep copy: the server threads then share no Qt data with a change
    // made meanwhile (the sanitizer cannot see Qt's own reference counts).
    std::lock_guard<std::mutex> lock(m_mutex);
    return QJsonDocument::fromJson(
               QJsonDocument(m_readAnswers.value(path)).toJson(QJsonDocument::Compact))
        .object();
}

// A fixed answer takes the place of the simulated logic for that path, so a fixed /api/v1/connect
// changes neither the connection nor the revision. It applies after the token and body checks and
// after faults.
void FakeEditor::setPostAnswer(const QString& path, int status, const QJsonObject& answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_postAnswers.insert(path, qMakePair(status, answer));
}

// The rule holds for every later request to the path until it is replaced or cleared. It does not
// count down. The route /api/v1/mcp-resource-changes does not consult faults.
void FakeEditor::setFault(const QString& path, const FaultRule& rule)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.insert(path, rule);
}

void FakeEditor::clearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

// The connected hub is an index into this list, so a new list must drop the connection or the
// index could point at another hub or past the end. No change is marked.
void FakeEditor::setHubs(const QJsonArray& devices)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hubs = devices;
    m_connectedHub = -1;
    publishDevicesLocked();
}

// Sets the connection directly, without the confirmations that answerConnect asks for. An empty or
// unknown serial leaves no hub connected. The journal is marked in each case, even if the
// connection stays the same.
void FakeEditor::setConnectedHub(const QString& serial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectedHub = -1;
    for (int i = 0; i < m_hubs.size() && !serial.isEmpty(); ++i) {
        if (m_hubs.at(i).toObject().value(QStringLiteral("serial")).toString() == serial)
            m_connectedHub = i;
    }
    publishDevicesLocked();
    for (const QString& uri : journalUris())
        markLocked(uri);
}

QString FakeEditor::connectedHub() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectedHub >= 0
               ? m_hubs.at(m_connectedHub).toObject().value(QStringLiteral("serial")).toString()
               : QString();
}

// Decides how the next connect ends: true needs confirmReplace and raises the revision, false
// applies as equivalent. A completed connect sets it back to false.
void FakeEditor::setHubPresetDiffers(bool differs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hubPresetDiffers = differs;
}

void FakeEditor::setWindowModified(bool modified)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_windowModified = modified;
}

// Sets the counter that patches are checked against. The revisions inside the stored read answers
// are separate and change only through setReadAnswer.
void FakeEditor::setDocumentRevision(int revision)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_documentRevision = revision;
}

int FakeEditor::documentRevision() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_documentRevision;
}

// The index -1 gives the blank device with "unknown" mode. The connected member is the caller's
// choice, so the answer can describe a hub in a state other than the current one.
QJsonObject FakeEditor::deviceAnswerLocked(int hub, bool connected) const
{
    QJsonObject device = hub >= 0 ? m_hubs.at(hub).toObject() : deviceObject(QString(), QString());
    device.insert(QStringLiteral("connected"), connected);
    return device;
}

// Brings the stored device list and status in line with m_hubs and m_connectedHub. Reads are
// served from stored answers, so each change of either member must be followed by this call before
// the lock is released.
void FakeEditor::publishDevicesLocked()
{
    QJsonArray devices;
    for (int i = 0; i < m_hubs.size(); ++i)
        devices.append(deviceAnswerLocked(i, i == m_connectedHub));
    const bool connected = m_connectedHub >= 0;
    m_readAnswers.insert(
        QStringLiteral("/api/v1/available-devices"),
        QJsonObject{{QStringLiteral("ok"), true},
                    {QStringLiteral("connected"), connected},
                    {QStringLiteral("currentDevice"),
                     connected ? QJsonValue(deviceAnswerLocked(m_connectedHub, true))
                               : QJsonValue(QJsonValue::Null)},
                    {QStringLiteral("deviceCount"), devices.size()},
                    {QStringLiteral("devices"), devices}});
    // The reference is taken after the insert above, because inserting into the hash may move its
    // entries and leave an earlier reference dangling. Only two members are replaced, and the rest
    // of the status keeps what changeStatus or setReadAnswer put there.
    QJsonObject& status = m_readAnswers[QStringLiteral("/api/v1/status")];
    status.insert(QStringLiteral("connected"), connected);
    status.insert(QStringLiteral("currentDevice"), deviceAnswerLocked(m_connectedHub, connected));
}

// Finds the hub a request means and puts its index in hub. On false the error answer is already
// written and hub must not be used, since it may hold the first of two hubs with the same name.
bool FakeEditor::resolveTargetLocked(const QJsonObject& body, int& hub,
                                     httplib::Response& response) const
{
    hub = -1;
    for (const char* member : {"serial", "name"}) {
        const QJsonValue value = body.value(QLatin1String(member));
        if (!value.isUndefined() && !value.isString()) {
            writeError(
                response, 400,
                QStringLiteral("%1 must be a string when provided.").arg(QLatin1String(member)));
            return false;
        }
    }
    // Blanks around the requested text are dropped, but the hubs' own values are compared as
    // stored.
    const QString serial = body.value(QStringLiteral("serial")).toString().trimmed();
    const QString name = body.value(QStringLiteral("name")).toString().trimmed();
    if (serial.isEmpty() && name.isEmpty()) {
        writeError(response, 400,
                   QStringLiteral(
                       "serial or name must be provided to identify the target Tolvane device."));
        return false;
    }
    // A serial takes precedence and the name is then ignored, even if it names another hub. With
    // hubs 0 and 1 both named "A", name "A" gives 409, while the serial of hub 1 gives index 1.
    const char* key = serial.isEmpty() ? "name" : "serial";
    const QString wanted = serial.isEmpty() ? name : serial;
    for (int i = 0; i < m_hubs.size(); ++i) {
        if (m_hubs.at(i).toObject().value(QLatin1String(key)).toString() != wanted)
            continue;
        if (hub >= 0) { // only names can repeat; the first serial decides
            writeError(
                response, 409,
                QStringLiteral(
                    "Multiple Tolvane devices share the requested name. Use serial instead."));
            return false;
        }
        hub = i;
        if (!serial.isEmpty())
            break;
    }
    if (hub < 0) {
        writeError(response, 404, QStringLiteral("Requested Tolvane device was not found."));
        return false;
    }
    return true;
}

// Builds the common shape of the assessment and connect answers. The flags applied, equivalent and
// requiresConfirmation follow from the state text, so a new state must be added to those
// comparisons. With withCurrent false the answer shows no current device, whatever m_connectedHub
// holds.
QJsonObject FakeEditor::connectAnswerLocked(const QString& state, int target,
                                            bool withCurrent) const
{
    const bool current = withCurrent && m_connectedHub >= 0;
    // Unsaved window changes are reported only while no current device is shown.
    const bool windowModified = current ? false : m_windowModified;
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("connected"), current},
        {QStringLiteral("connectInProgress"), false},
        {QStringLiteral("device"), deviceAnswerLocked(target, false)},
        {QStringLiteral("currentDevice"), current
                                              ? QJsonValue(deviceAnswerLocked(m_connectedHub, true))
                                              : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("unsavedChanges"),
         QJsonObject{{QStringLiteral("windowModified"), windowModified},
                     {QStringLiteral("deviceModified"), false},
                     {QStringLiteral("saveToFileRequired"), windowModified},
                     {QStringLiteral("storeToDeviceRequired"), false},
                     {QStringLiteral("requiresConfirmation"), windowModified}}},
        {QStringLiteral("state"), state},
        {QStringLiteral("requiresConfirmation"), state == QLatin1String("confirmation_required")},
        {QStringLiteral("applied"),
         state == QLatin1String("applied") || state == QLatin1String("equivalent_applied")},
        {QStringLiteral("equivalent"), state == QLatin1String("equivalent_applied")}};
}

// Predicts what a connect would meet and changes nothing. A connection to another hub outranks
// unsaved changes: with hub 0 connected and hub 1 wanted the state is "disconnect_required", even
// if the window is modified.
void FakeEditor::answerAssessment(const QJsonObject& body, httplib::Response& response)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int target = -1;
    if (!resolveTargetLocked(body, target, response))
        return;
    QString state;
    if (m_connectedHub >= 0)
        state = m_connectedHub == target ? QStringLiteral("already_connected")
                                         : QStringLiteral("disconnect_required");
    else
        state =
            m_windowModified ? QStringLiteral("confirmation_required") : QStringLiteral("ready");
    writeJson(response, connectAnswerLocked(state, target, true), 200);
}

// Plays a connect in steps, each of which may end it: bad flags, unknown target, already
// connected, a disconnect not confirmed, a replacement not confirmed. Except for input errors
// these ends answer 200, and the client has to read the state member.
void FakeEditor::answerConnect(const QJsonObject& body, httplib::Response& response)
{
    for (const char* member : {"confirmReplace", "confirmDisconnect"}) {
        const QJsonValue value = body.value(QLatin1String(member));
        if (!value.isUndefined() && !value.isBool()) {
            writeError(
                response, 400,
                QStringLiteral("%1 must be a boolean when provided.").arg(QLatin1String(member)));
            return;
        }
    }
    const bool confirmReplace = body.value(QStringLiteral("confirmReplace")).toBool(false);
    const bool confirmDisconnect = body.value(QStringLiteral("confirmDisconnect")).toBool(false);
    std::lock_guard<std::mutex> lock(m_mutex);
    int target = -1;
    if (!resolveTargetLocked(body, target, response))
        return;
    if (m_connectedHub == target) {
        writeJson(response, connectAnswerLocked(QStringLiteral("already_connected"), target, true),
                  200);
        return;
    }
    if (m_connectedHub >= 0 && !confirmDisconnect) {
        writeJson(response,
                  connectAnswerLocked(QStringLiteral("disconnect_required"), target, true), 200);
        return;
    }
    // From here the old connection is gone, even if the connect goes no further. With hub 0
    // connected, hub 1 wanted, differing presets and only confirmDisconnect given, the result is
    // "confirmation_required" with no hub connected. A repeat then needs only confirmReplace.
    m_connectedHub = -1;
    // The hub is connected, its preset compared and, unconfirmed, disconnected again.
    if (m_hubPresetDiffers && !confirmReplace) {
        publishDevicesLocked();
        writeJson(response,
                  connectAnswerLocked(QStringLiteral("confirmation_required"), target, false), 200);
        return;
    }
    const bool equivalent = !m_hubPresetDiffers;
    // Built while no hub is connected and before m_hubPresetDiffers is cleared. The connection
    // members are therefore filled in further down, once the new state stands.
    QJsonObject answer = connectAnswerLocked(equivalent ? QStringLiteral("equivalent_applied")
                                                        : QStringLiteral("applied"),
                                             target, false);
    m_connectedHub = target;
    if (m_hubPresetDiffers)
        ++m_documentRevision; // the hub's preset replaced the document
    m_hubPresetDiffers = false;
    publishDevicesLocked();
    // Marked after the new state is published. The lock is held throughout, so a woken poll sees
    // the changes together with the new answers.
    for (const QString& uri : journalUris())
        markLocked(uri);
    answer.insert(QStringLiteral("connected"), true);
    answer.insert(QStringLiteral("currentDevice"), deviceAnswerLocked(target, true));
    answer.insert(QStringLiteral("revision"), m_documentRevision);
    writeJson(response, answer, 200);
}

// Checks the request and the revision as a patch would, but does not carry out the operations: the
// snapshot in the answer has empty rows. An array with at least one object raises the revision by
// one, however many operations it holds. An empty array succeeds and changes nothing.
void FakeEditor::answerPresetPatch(const QJsonObject& body, httplib::Response& response)
{
    const QJsonValue expected = body.value(QStringLiteral("expectedRevision"));
    std::uint64_t revision = 0;
    bool readable = false;
    if (expected.isString()) {
        // The revision may come as text or as a number: "3" and 3 both pass, while "-1", " 3" and
        // 3.5 fail. INT_MAX is the limit because the document revision is an int.
        readable = readUnsigned(expected.toString(), INT_MAX, revision);
    } else if (expected.isDouble()) {
        const double number = expected.toDouble();
        readable = number >= 0 && number <= INT_MAX && number == std::floor(number);
        revision = readable ? std::uint64_t(number) : 0;
    }
    if (!readable) {
        writeError(response, 400,
                   QStringLiteral("expectedRevision must be a non-negative integer."));
        return;
    }
    const QJsonValue patch = body.value(QStringLiteral("patch"));
    if (!patch.isArray()) {
        writeError(response, 400, QStringLiteral("patch must be an array of RFC6902 operations."));
        return;
    }
    const QJsonArray operations = patch.toArray();
    // The index of the first entry that is not an object goes into the answer, so for [{}, 5]
    // failedOperationIndex is 1.
    for (int i = 0; i < operations.size(); ++i) {
        if (!operations.at(i).isObject()) {
            QJsonObject error =
                errorObject(QStringLiteral("Each patch operation must be an object."));
            error.insert(QStringLiteral("failedOperationIndex"), i);
            writeJson(response, error, 400);
            return;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The comparison and the increment happen under one lock. Of two patches sent at once with the
    // same expected revision only one can pass, and the other gets the 409 with the current
    // revision.
    if (revision != std::uint64_t(m_documentRevision)) {
        QJsonObject error = errorObject(QStringLiteral("Revision mismatch."));
        error.insert(QStringLiteral("expectedRevision"), qint64(revision));
        error.insert(QStringLiteral("revision"), m_documentRevision);
        writeJson(response, error, 409);
        return;
    }
    const bool wouldChange = !operations.isEmpty();
    if (wouldChange) {
        ++m_documentRevision;
        // Two rounds over five resources add ten entries. Starting from 0, the status gets 1 and
        // 6, so a client that asks since 3 still sees it, once, through entry 6.
        for (int pass = 0; pass < 2; ++pass) {
            for (const QString& uri : journalUris())
                markLocked(uri);
        }
    }
    writeJson(
        response,
        QJsonObject{{QStringLiteral("ok"), true},
                    {QStringLiteral("operation"), QStringLiteral("apply_preset_patch")},
                    {QStringLiteral("revision"), m_documentRevision},
                    {QStringLiteral("wouldChange"), wouldChange},
                    {QStringLiteral("documentSnapshot"),
                     QJsonObject{{QStringLiteral("revision"), QString::number(m_documentRevision)},
                                 {QStringLiteral("rows"), QJsonArray()}}}},
        200);
}

// Merges at the top level only: a nested object such as unsavedChanges is replaced as a whole. All
// the journal resources are marked, not just the status.
void FakeEditor::changeStatus(const QJsonObject& members)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QJsonObject& status = m_readAnswers[QStringLiteral("/api/v1/status")];
    for (auto it = members.begin(); it != members.end(); ++it)
        status.insert(it.key(), it.value());
    for (const QString& uri : journalUris())
        markLocked(uri);
}

// Marks the resources twice, as a successful patch does, but leaves the revision and the stored
// answers alone.
void FakeEditor::markDocumentEdit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int pass = 0; pass < 2; ++pass) {
        for (const QString& uri : journalUris())
            markLocked(uri);
    }
}

// Any URI is accepted, also one outside journalUris.
void FakeEditor::markResourceChanged(const QString& uri)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    markLocked(uri);
}

// Gives a change the next number and files it in two places. The journal keeps changes across
// stops and serves registration and /api/v1/mcp-resource-changes, while the change log serves
// session polls and receives entries only during a run.
void FakeEditor::markLocked(const QString& uri)
{
    const Change change{++m_editorSeq, uri};
    m_editorJournal.append(change);
    if (m_running) {
        m_latestChangeSeq = std::max(m_latestChangeSeq, change.seq);
        m_changeLog.append(change);
    }
    // A woken poll cannot go on until the caller releases m_mutex. Several marks made under one
    // lock therefore reach it as one batch.
    m_changed.notify_all();
}

// Drops all sessions regardless of age. Polls that are waiting wake up, find their session missing
// and answer 404.
void FakeEditor::expireSessions()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.clear();
    m_changed.notify_all();
}

QList<FakeEditor::Request> FakeEditor::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Counts since the last clearRequests and includes rejected requests, because logging comes before
// the token check. Each comparison adds 0 or 1.
int FakeEditor::countRequests(const QString& method, const QString& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const Request& request : m_requests)
        count += request.method == method && request.path == path;
    return count;
}

void FakeEditor::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

// Lets a caller make a change only after a poll has truly begun to wait, not merely arrived.
// Returns false if the count is not reached in time.
bool FakeEditor::waitForWaitingPolls(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_waitingPolls >= count; });
}

// A request counts as soon as it is logged, which is before its handler runs. Its answer may not
// be sent yet, nor its body stored in the log.
bool FakeEditor::waitForRequests(const QString& method, const QString& path, int count,
                                 int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int seen = 0;
        for (const Request& request : m_requests)
            seen += request.method == method && request.path == path;
        return seen >= count;
    });
}

// Idle sessions are removed only when a session request comes in, so the count can include some
// that are past the limit.
int FakeEditor::sessionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions.size();
}

QSet<QString> FakeEditor::sessionUris(const QString& sessionId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions.value(sessionId).subscribedUris;
}

// Begins a new count at zero and may be called again, reusing the same watch. This method and
// discoveryReads use their members without m_mutex, so they belong on one thread.
void FakeEditor::startCountingDiscoveryReads()
{
    if (m_inotify < 0) {
        m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The watch is on the directory because its events carry the file name, and because it
        // keeps working when the file is created or replaced later.
        const QString dir = QFileInfo(tolvaneMcpCurrentEditorFilePath()).absolutePath();
        // Opens alternate with closes in the queue, so the kernel never folds
        // two opens into one event.
        inotify_add_watch(m_inotify, QFile::encodeName(dir).constData(), IN_OPEN | IN_CLOSE);
    }
    // Takes the events already queued out of the kernel, so that earlier opens are not counted
    // after the reset.
    discoveryReads();
    m_discoveryReads = 0;
}

// Adds the opens queued since the last call and returns the running total. Any open of the file
// counts, also one made by this process or one made for writing.
int FakeEditor::discoveryReads()
{
    const QByteArray name =
        QFile::encodeName(QFileInfo(tolvaneMcpCurrentEditorFilePath()).fileName());
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        // The descriptor does not block, so an empty queue returns -1 and ends the loop. One read
        // may deliver several events.
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Opens of the directory itself come without a name and are skipped. The comparison
            // stops at the first null, so the padding after the name does no harm.
            if ((event->mask & IN_OPEN) && event->len > 0 && name == event->name)
                ++m_discoveryReads;
            // Events vary in length, and len includes the padding: with a 16-byte header and a len
            // of 32 the next event starts 48 bytes on.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return m_discoveryReads;
}

// Runs before routing, so requests to unknown paths are logged too. The body has not been read at
// this point, and logBody adds it later.
void FakeEditor::log(const httplib::Request& request)
{
    Request entry;
    entry.method = QString::fromStdString(request.method);
    entry.path = QString::fromStdString(request.path);
    entry.target = QString::fromStdString(request.target);
    entry.hasAuthHeader = request.has_header(AUTH_HEADER);
    entry.remotePort = request.remote_port;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded apart from hasAuthHeader, so a wrong token can be told from a missing one. An empty
    // token in the record matches nothing.
    entry.authorized =
        !m_record.authToken.isEmpty()
        && QString::fromStdString(request.get_header_value(AUTH_HEADER)) == m_record.authToken;
    m_requests.append(entry);
    m_changed.notify_all();
}

// Handlers call this before the token check, so bodies of rejected requests are kept as well.
void FakeEditor::logBody(const httplib::Request& request)
{
    const QString path = QString::fromStdString(request.path);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Searches from the newest entry because one connection can carry several requests to the same
    // path from the same port. If the log was cleared in the meantime, there is no match and the
    // body is dropped.
    for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it) {
        if (it->remotePort == request.remote_port && it->path == path) {
            it->body = QByteArray::fromStdString(request.body);
            break;
        }
    }
}

// Writes the 401 itself, so a caller only has to return on false. It takes m_mutex and must
// therefore be called without it.
bool FakeEditor::authorize(const httplib::Request& request, httplib::Response& response)
{
    const QString token =
        QString::fromUtf8(QByteArray::fromStdString(request.get_header_value(AUTH_HEADER)));
    bool ok;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ok = !m_record.authToken.isEmpty() && token == m_record.authToken;
    }
    if (!ok)
        writeError(response, 401, QStringLiteral("Unauthorized."));
    return ok;
}

// Returns true when the fault has written the answer and the handler must stop. Handlers call it
// before taking m_mutex, since it locks that itself. In the session and body routes it also comes
// before any state changes, so a failed request leaves no trace but its log entry.
bool FakeEditor::applyFault(const QString& path, httplib::Response& response)
{
    FaultRule rule;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        rule = m_faults.value(path);
        // A slow answer is only delayed: false lets the handler go on to its normal reply. Waiting
        // on the condition gives up the lock, so other requests proceed meanwhile.
        if (rule.fault == Fault::Slow) {
            // A stop ends the wait, so that it never hangs on a slow answer.
            m_changed.wait_for(lock, std::chrono::milliseconds(rule.delayMs),
                               [this] { return m_stopping; });
            return false;
        }
    }
    switch (rule.fault) {
    case Fault::None:
    case Fault::Slow: return false;
    case Fault::NonJson:
        response.status = 200;
        response.set_content("this is not JSON", "text/plain");
        return true;
    case Fault::JsonArray:
        response.status = 200;
        response.set_content("[]", "application/json");
        return true;
    case Fault::Status:
        response.status = rule.status;
        response.set_content(rule.body.toStdString(), "application/json");
        return true;
    case Fault::Oversize: {
        std::string body = "{\"ok\":true,\"pad\":\"";
        // The size counts the padding alone. The JSON around it adds 20 bytes, so a size of 100
        // gives a body of 120. A negative size gives no padding.
        body.append(size_t(std::max<qint64>(rule.size, 0)), 'x');
        body += "\"}";
        response.status = 200;
        response.set_content(body, "application/json");
        return true;
    }
    }
    return false;
}

void FakeEditor::configureRoutes()
{
    httplib::Server& server = *m_server;
    // Unhandled tells the library to go on with normal routing, so this hook only observes.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        log(request);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Needs no token, unlike the other routes.
    server.Get("/healthz", [this](const httplib::Request&, httplib::Response& response) {
        if (!applyFault(QStringLiteral("/healthz"), response))
            writeJson(response, QJsonObject{{QStringLiteral("ok"), true}}, 200);
    });
    for (const char* route : READ_ROUTES)
        server.Get(route,
                   [this](const httplib::Request& q, httplib::Response& r) { handleRead(q, r); });
    for (const char* route : {"/api/v1/pipe-port-options", "/api/v1/pipe-mappings"})
        server.Get(route, [this](const httplib::Request& q, httplib::Response& r) {
            handlePipeRead(q, r);
        });
    for (const char* route : BODY_ROUTES)
        server.Post(route, [this](const httplib::Request& q, httplib::Response& r) {
            handleBodyRoute(q, r);
        });
    server.Get("/api/v1/mcp-resource-changes",
               [this](const httplib::Request& request, httplib::Response& response) {
                   if (!authorize(request, response))
                       return;
                   std::uint64_t sinceSeq = 0;
                   if (!readUnsignedParam(request, response, "sinceSeq", ULLONG_MAX, sinceSeq))
                       return;
                   // Answers from the editor journal without a session and without waiting. It
                   // takes the lock here because editorChangesLocked does not.
                   std::lock_guard<std::mutex> lock(m_mutex);
                   writeJson(response, editorChangesLocked(sinceSeq), 200);
               });
    server.Post("/api/v1/mcp-sessions/register",
                [this](const httplib::Request& q, httplib::Response& r) { handleRegister(q, r); });
    server.Post(
        "/api/v1/mcp-sessions/subscriptions",
        [this](const httplib::Request& q, httplib::Response& r) { handleSubscriptions(q, r); });
    server.Get(
        "/api/v1/mcp-sessions/resource-changes",
        [this](const httplib::Request& q, httplib::Response& r) { handleResourceChanges(q, r); });
    server.Post("/api/v1/mcp-sessions/delete",
                [this](const httplib::Request& q, httplib::Response& r) { handleDelete(q, r); });
}

// The token is checked before the fault, so an unauthorized request gets its 401 even on a path
// with a fault.
void FakeEditor::handleRead(const httplib::Request& request, httplib::Response& response)
{
    const QString path = QString::fromStdString(request.path);
    if (!authorize(request, response) || applyFault(path, response))
        return;
    writeJson(response, readAnswer(path), 200);
}

void FakeEditor::handlePipeRead(const httplib::Request& request, httplib::Response& response)
{
    const QString path = QString::fromStdString(request.path);
    if (!authorize(request, response))
        return;
    if (!request.has_param("address")) {
        writeError(response, 400,
                   QStringLiteral(
                       "address query parameter must contain a JSON array of coordinate pairs."));
        return;
    }
    qint32 row = -1;
    qint32 column = -1;
    QString error;
    const QString address =
        QString::fromUtf8(QByteArray::fromStdString(request.get_param_value("address")));
    // The address is checked before the fault, so a malformed one gets its 400 in any case.
    if (!parseTolvaneSingleSegmentAddressJson(address, row, column, &error)) {
        writeError(response, 400, error);
        return;
    }
    if (applyFault(path, response))
        return;
    QJsonObject answer = readAnswer(path);
    // The address in the answer is rebuilt from the parsed row and column, not copied from the
    // request text.
    answer.insert(QStringLiteral("address"), buildTolvaneSingleSegmentAddressValue(row, column));
    writeJson(response, answer, 200);
}

// The order decides which answer wins: a missing token, a bad body, a fault, a fixed answer, and
// last the simulated logic.
void FakeEditor::handleBodyRoute(const httplib::Request& request, httplib::Response& response)
{
    logBody(request);
    const QString path = QString::fromStdString(request.path);
    if (!authorize(request, response))
        return;
    QJsonObject body;
    if (!parseBody(request, body)) {
        writeError(response, 400, QStringLiteral("Request body must be a JSON object."));
        return;
    }
    if (applyFault(path, response))
        return;
    QPair<int, QJsonObject> answer(200, QJsonObject{{QStringLiteral("ok"), true}});
    {
        // The lock ends with this block because the methods called below take m_mutex themselves,
        // and it cannot be taken twice by one thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_postAnswers.contains(path)) {
            answer = m_postAnswers.value(path);
            writeJson(response, answer.second, answer.first);
            return;
        }
    }
    if (path == QLatin1String("/api/v1/connect-assessment"))
        answerAssessment(body, response);
    else if (path == QLatin1String("/api/v1/connect"))
        answerConnect(body, response);
    else if (path == QLatin1String("/api/v1/apply-preset-patch"))
        answerPresetPatch(body, response);
    else
        writeJson(response, answer.second, answer.first);
}

// Runs at the start of session requests, not on a timer. The limit is strict: last seen at 1000, a
// session survives at 61000 and is dropped at 61001. Sessions with an active poll are skipped, so
// there is no waiter to notify.
void FakeEditor::expireIdleSessionsLocked(qint64 now)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (!it->pollActive && now - it->lastSeenMs > SESSION_IDLE_LIMIT_MS)
            it = m_sessions.erase(it);
        else
            ++it;
    }
}

// Lists each changed resource once, in the order of its first entry after sinceSeq, which itself
// is excluded. An empty filter lets everything through, so a session without subscriptions hears
// of all changes.
QJsonArray FakeEditor::collectChangesLocked(std::uint64_t sinceSeq,
                                            const QSet<QString>& filter) const
{
    QSet<QString> taken;
    QJsonArray changed;
    for (const Change& change : m_changeLog) {
        if (change.seq <= sinceSeq || taken.contains(change.uri)
            || (!filter.isEmpty() && !filter.contains(change.uri)))
            continue;
        taken.insert(change.uri);
        changed.append(change.uri);
    }
    return changed;
}

// The shared start of the POST requests that name a session. It checks only that an id is given,
// and the caller looks the session up under the lock. On false the answer is already written.
bool FakeEditor::readSessionBody(const httplib::Request& request, httplib::Response& response,
                                 QJsonObject& body, QString& sessionId)
{
    logBody(request);
    if (!authorize(request, response))
        return false;
    if (!parseBody(request, body)) {
        writeError(response, 400, QStringLiteral("Request body must be a JSON object."));
        return false;
    }
    // A sessionId that is not a string reads as empty here and fails the same check as a missing
    // one.
    sessionId = body.value(QStringLiteral("sessionId")).toString().trimmed();
    if (sessionId.isEmpty()) {
        writeError(response, 400, QStringLiteral("sessionId must be a non-empty string."));
        return false;
    }
    return true;
}

// Reads the journal that outlives restarts, without any subscription filter. Numbers go out as
// text, since a JSON number held as a double is exact only up to 2 to the power of 53.
QJsonObject FakeEditor::editorChangesLocked(std::uint64_t sinceSeq) const
{
    QSet<QString> seen;
    QJsonArray changed;
    for (const Change& change : m_editorJournal) {
        if (change.seq > sinceSeq && !seen.contains(change.uri)) {
            seen.insert(change.uri);
            changed.append(change.uri);
        }
    }
    return QJsonObject{{QStringLiteral("ok"), true},
                       {QStringLiteral("sinceSeq"), QString::number(sinceSeq)},
                       {QStringLiteral("latestSeq"), QString::number(m_editorSeq)},
                       {QStringLiteral("changedResources"), changed}};
}

// The request body is logged but not parsed, so any content is accepted.
void FakeEditor::handleRegister(const httplib::Request& request, httplib::Response& response)
{
    logBody(request);
    if (!authorize(request, response)
        || applyFault(QStringLiteral("/api/v1/mcp-sessions/register"), response))
        return;
    const QString sessionId = newId();
    const qint64 now = nowMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Starting from 0 gives the new client the whole journal, with latestSeq as the point to poll
    // from. It is built under the same lock that inserts the session, so no change can fall
    // between the two.
    QJsonObject answer = editorChangesLocked(0);
    expireIdleSessionsLocked(now);
    Session session;
    session.lastSeenMs = now;
    session.deliveredSeq = m_editorSeq;
    m_sessions.insert(sessionId, session);
    // After a restart this counter is 0 while the journal's counter has gone on. With the journal
    // at 10 it is raised to 10, so a poll does not report a latestSeq lower than the one just
    // handed out.
    m_latestChangeSeq = std::max(m_latestChangeSeq, m_editorSeq);
    answer.insert(QStringLiteral("sessionId"), sessionId);
    writeJson(response, answer, 200);
}

void FakeEditor::handleSubscriptions(const httplib::Request& request, httplib::Response& response)
{
    QJsonObject body;
    QString sessionId;
    if (!readSessionBody(request, response, body, sessionId))
        return;
    const QJsonValue uris = body.value(QStringLiteral("subscribedUris"));
    if (!uris.isArray()) {
        writeError(response, 400, QStringLiteral("subscribedUris must be an array."));
        return;
    }
    // All entries are checked before anything is stored, so one bad entry leaves the earlier
    // subscriptions in force.
    QSet<QString> set;
    for (const QJsonValue& uri : uris.toArray()) {
        if (!uri.isString() || uri.toString().trimmed().isEmpty()) {
            writeError(response, 400,
                       QStringLiteral("subscribedUris entries must be non-empty strings."));
            return;
        }
        set.insert(uri.toString());
    }
    if (applyFault(QStringLiteral("/api/v1/mcp-sessions/subscriptions"), response))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 now = nowMs();
    expireIdleSessionsLocked(now);
    auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end()) {
        writeError(response, 404, QStringLiteral("Unknown MCP session."));
        return;
    }
    // The new set replaces the old one and is not merged with it. An empty array therefore clears
    // the filter and makes polls report everything.
    it->subscribedUris = set;
    it->lastSeenMs = now;
    writeJson(response,
              QJsonObject{{QStringLiteral("ok"), true},
                          {QStringLiteral("sessionId"), sessionId},
                          {QStringLiteral("subscribedUris"), uris}},
              200);
}

// Answers at once if something has changed since sinceSeq, and otherwise waits until a change, the
// timeout, a stop or the loss of the session. Parameters are checked before the fault and the
// session is looked up last, so bad input gets a 400 even for an unknown session.
void FakeEditor::handleResourceChanges(const httplib::Request& request, httplib::Response& response)
{
    if (!authorize(request, response))
        return;
    if (!request.has_param("sessionId")) {
        writeError(response, 400, QStringLiteral("sessionId query parameter is required."));
        return;
    }
    const QString sessionId = param(request, "sessionId").trimmed();
    if (sessionId.isEmpty()) {
        writeError(response, 400, QStringLiteral("sessionId query parameter must be non-empty."));
        return;
    }
    std::uint64_t sinceSeq = 0;
    if (!readUnsignedParam(request, response, "sinceSeq", ULLONG_MAX, sinceSeq))
        return;
    std::uint64_t timeoutMs = DEFAULT_POLL_TIMEOUT_MS;
    if (!readUnsignedParam(request, response, "timeoutMs", INT_MAX, timeoutMs))
        return;
    timeoutMs = std::min<std::uint64_t>(timeoutMs, MAX_POLL_TIMEOUT_MS);
    if (applyFault(QStringLiteral("/api/v1/mcp-sessions/resource-changes"), response))
        return;

    std::unique_lock<std::mutex> lock(m_mutex);
    // Expiry runs before the lookup, so a session that has been idle too long gets a 404 here and
    // is not revived by this poll.
    expireIdleSessionsLocked(nowMs());
    auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end()) {
        writeError(response, 404, QStringLiteral("Unknown MCP session."));
        return;
    }
    if (it->pollActive) {
        writeError(
            response, 409,
            QStringLiteral("Only one outstanding long-poll request is allowed per MCP session."));
        return;
    }
    // Blocks a second poll and keeps the session from expiring during the wait. Every way out from
    // here must clear it, unless the session itself is gone.
    it->pollActive = true;
    it->lastSeenMs = nowMs();
    // A copy, so subscriptions changed during the wait take effect from the next poll on.
    const QSet<QString> filter = it->subscribedUris;
    QJsonArray changed = collectChangesLocked(sinceSeq, filter);
    bool timedOut = false;
    // A timeout of 0 skips the wait and returns the empty list with timedOut false.
    if (changed.isEmpty() && timeoutMs > 0) {
        // The lock has been held since the changes were collected, so a change cannot slip in
        // between that check and the wait unnoticed.
        const std::uint64_t base = m_latestChangeSeq;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        ++m_waitingPolls;
        // Wakes waitForWaitingPolls. The lock is released only inside the wait below, so whoever
        // sees the count knows that the poll is ready to be woken.
        m_changed.notify_all();
        // A session dropped meanwhile (delete, expiry) ends the wait with 404.
        m_changed.wait_until(lock, deadline, [&] {
            return m_latestChangeSeq != base || m_stopping || !m_sessions.contains(sessionId);
        });
        --m_waitingPolls;
        if (!m_sessions.contains(sessionId)) {
            writeError(response, 404, QStringLiteral("Unknown MCP session."));
            return;
        }
        // Any new change ends the wait, even one the filter rejects. A session subscribed only to
        // the status that is woken by a port-names change gets an empty list with timedOut false.
        // A stop without a change gives true.
        timedOut = m_latestChangeSeq == base;
        changed = collectChangesLocked(sinceSeq, filter);
    }
    // The iterator from before the wait may be invalid, because other handlers could add or remove
    // sessions meanwhile. The session is known to exist, since the lock has been held since the
    // check.
    it = m_sessions.find(sessionId);
    it->pollActive = false;
    it->lastSeenMs = nowMs();
    it->deliveredSeq = m_latestChangeSeq;
    // latestSeq covers changes the filter left out as well, so a client that continues from it
    // does not go over them again.
    writeJson(response,
              QJsonObject{{QStringLiteral("ok"), true},
                          {QStringLiteral("sinceSeq"), QString::number(sinceSeq)},
                          {QStringLiteral("latestSeq"), QString::number(m_latestChangeSeq)},
                          {QStringLiteral("changedResources"), changed},
                          {QStringLiteral("sessionId"), sessionId},
                          {QStringLiteral("timedOut"), timedOut}},
              200);
}

void FakeEditor::handleDelete(const httplib::Request& request, httplib::Response& response)
{
    QJsonObject body;
    QString sessionId;
    if (!readSessionBody(request, response, body, sessionId))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    expireIdleSessionsLocked(nowMs());
    // A session may be deleted while its poll is waiting, and pollActive does not prevent it.
    if (!m_sessions.remove(sessionId)) {
        writeError(response, 404, QStringLiteral("Unknown MCP session."));
        return;
    }
    // The waiting poll of this session, if there is one, wakes and answers 404 instead of running
    // until its timeout.
    m_changed.notify_all();
    writeJson(response,
              QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("sessionId"), sessionId}},
              200);
}
