#pragma once
#include <QString>
#include <QtGlobal>

namespace tvaccount {
struct Config;
struct Failure;
} // namespace tvaccount

// The account library's opt-in activity log: one compact JSON record per
// line on standard error, switched on by initialize() when TV_ACCOUNT_LOG
// is exactly "1". Records name stages, outcomes, reasons and reduced
// endpoints; never a token, code, key, query, user information or message
// text. While the log is off every call is one test of a flag.
namespace tvaccount::diagnostics {

// The numbers are part of the interface; the log writes each one's name.
enum class Stage : int {
    session,
    login,
    startup,
    sync,
    refresh,
    exchange,
    access_validation,
    identity_validation,
    registration,
    activity,
    profile,
    logout,
    revocation,
    followup,
    callback,
    browser,
    publication,
    storage,
    keyring,
    local_proof,
};
enum class Outcome : int {
    started,
    succeeded,
    failed,
    skipped,
    deferred,
    rejected,
    accepted,
    changed,
    unchanged
};
enum class Reason : int {
    none,
    other_failure,
    connection_failure,
    read_failure,
    write_failure,
    cancelled,
    tls_connection_failure,
    tls_verification_failure,
    tls_trust_loading_failure,
    service_unavailable,
    client_rejected,
    request_rejected,
    invalid_response,
    invalid_discovery,
    invalid_token,
    credential_expired,
    invalid_profile,
    invalid_proof,
    invalid_challenge,
    authorization_denied,
    login_required,
    installation_revoked,
    slot_limit,
    throttled,
    recovery_expired,
    operation_mismatch,
    expired_transaction,
    storage_unavailable,
    unsupported_schema,
    stale_context,
    stale_credentials,
    keyring_unavailable,
    keyring_library_unavailable,
    keyring_api_unavailable,
    keyring_timeout,
    lock_busy,
    invalid_callback,
    callback_timeout,
    browser_unavailable,
    local_transport_rejected,
    not_due,
    auth_backoff,
    hub_backoff,
    access_current,
    no_account,
    pending_operation,
    default_userinfo_route,
    wayland_launch,
    x11_launch,
    default_launch,
};

// Optional numbers of a stage record; -1 is absent.
struct Details
{
    qint64 count = -1;
    qint64 durationMs = -1;
    qint64 retryInSeconds = -1;
    int httpStatus = -1;   // written from 100 to 599
    int clientStatus = -1; // written from 100 to 599
    int port = -1;         // written from 1 to 65535
    int sqliteCode = -1;
    int changed = -1; // written as a JSON boolean
};

bool enabled();
// Switches the log on once per process, when TV_ACCOUNT_LOG is "1", and
// writes the session record. Later calls do nothing.
void initialize(const Config& config);
// With `collapse`, a record whose (stage, outcome, reason) was written less
// than 60 s ago is counted instead, and the next written one says how many.
void record(Stage stage, Outcome outcome, Reason reason, const Details& details = {},
            bool collapse = false);
// One record of an account request: its start, or its end with the status.
void http(const QString& url, const QString& method, quint64 request, int httpStatus, Reason reason,
          qint64 durationMs, int retryInSeconds, bool started);
// 1, 2, 3 ... per process; 0 while the log is off.
quint64 nextRequest();
// A rejected record of a service's failure answer under the thread's stage.
void failure(const QString& code, int status, int retryAfterSeconds);
Reason failureReason(const QString& code);

// The scope of one logged operation on the calling thread. Its records carry
// its id as "operation" and the enclosing one as "parent_operation".
class Operation
{
public:
    // `parent` 0: the thread's current operation. A quiet scope writes only
    // when it fails.
    Operation(Stage stage, const Failure* failure, bool quiet = false, quint64 parent = 0);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Writes a skipped record; the scope then writes nothing at its end.
    // Always true, so that the owner can return it as its own success.
    bool skip(Reason reason, qint64 retryInSeconds = -1);
    // Attaches an installation identifier of the exact form to the thread's
    // following records; anything else is ignored.
    void installation(const QString& installationId);

    quint64 id() const { return m_id; }
    bool succeeded = false;

private:
    Stage m_stage;
    const Failure* m_failure;
    quint64 m_id = 0;
    quint64 m_savedOperation = 0;
    quint64 m_savedParent = 0;
    Stage m_savedStage = Stage::session;
    QString m_savedInstallationId;
    qint64 m_startedMs = 0;
    bool m_skipped = false;
    bool m_quiet;
};

} // namespace tvaccount::diagnostics
