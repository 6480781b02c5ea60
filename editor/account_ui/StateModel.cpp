/*
 * Turns raw account statuses into a fixed set of keys and tells listeners which of them changed.
 * publish() normalises the status, checks it against the generation and revision fence, compares
 * it with m_state key by key, stores it and then emits. The getters read m_state alone, so they
 * show the last stored status. The comparison relies on normalizeAccountState() producing the same
 * keys for each input, including the empty one used at construction.
 */
#include "account_ui/StateModel.h"

#include "account/Diagnostics.h"

namespace tvaccount {

namespace {

// A missing key or a value that is not a JSON boolean, such as the string "true", reads as false.
bool boolOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toBool(false);
}

// A JSON number is not converted and reads as empty, so generation and revision must arrive as
// strings to take part in the fence.
QString stringOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// A decimal signed 64-bit number of at least 0, or -1.
qint64 counterOf(const QString& text)
{
    bool ok = false;
    // Empty text, stray characters and values beyond 64 bits clear ok and end as -1.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok && value >= 0 ? value : -1;
}

} // namespace

// Starting from a normalised empty status gives m_state its full key set, so the first publish()
// reports only real differences.
StateModel::StateModel(QObject* parent)
    : QObject(parent), m_state(normalizeAccountState(QJsonObject(), QString()))
{
    setObjectName(QStringLiteral("tolvaneAccountState"));
}

QJsonObject StateModel::normalizeAccountState(const QJsonObject& status, const QString& error)
{
    const QJsonValue signedInValue = status.value(QLatin1String("signedIn"));
    const bool signedIn = signedInValue.toBool(false);
    QString name;
    QString installation;
    int nameRevision = 0;
    // Name, installation and name revision are taken over only when signed in; otherwise they go
    // back to empty, empty and 0 whatever the status carries.
    if (signedIn) {
        name = stringOf(status, "name");
        if (name.trimmed().isEmpty())
            name = QStringLiteral("Zubrik Account");
        installation = stringOf(status, "installationName");
        nameRevision = status.value(QLatin1String("nameRevision")).toInt(0);
    }
    // signedOut needs an explicit false. When signedIn is missing or not a boolean, both flags are
    // false, which keeps "unknown" apart from "signed out".
    return QJsonObject{
        {QStringLiteral("signedIn"), signedIn},
        {QStringLiteral("signedOut"), signedInValue.isBool() && !signedInValue.toBool()},
        {QStringLiteral("error"), error},
        {QStringLiteral("generation"), stringOf(status, "generation")},
        {QStringLiteral("revision"), stringOf(status, "revision")},
        {QStringLiteral("signInPending"), boolOf(status, "signInPending")},
        {QStringLiteral("signingIn"), boolOf(status, "signingIn")},
        {QStringLiteral("serverLogoutPending"), boolOf(status, "serverLogoutPending")},
        {QStringLiteral("name"), name},
        {QStringLiteral("installationName"), installation},
        {QStringLiteral("nameRevision"), nameRevision},
    };
}

void StateModel::publish(const QJsonObject& status, const QString& errorText)
{
    const QJsonObject next = normalizeAccountState(status, errorText);

    const qint64 generation = counterOf(stringOf(next, "generation"));
    const qint64 revision = counterOf(stringOf(next, "revision"));
    // After generation 3, revision 5, a status with 3 and 4 is dropped, while 3 and 5 or 4 and 0
    // pass. An equal pair must pass, as other keys such as error can change without a new
    // revision.
    if (generation >= 0 && revision >= 0) {
        if (generation < m_fenceGeneration
            || (generation == m_fenceGeneration && revision < m_fenceRevision)) {
            diagnostics::record(diagnostics::Stage::publication, diagnostics::Outcome::rejected,
                                diagnostics::Reason::stale_context, {}, true);
            return;
        }
        m_fenceGeneration = generation;
        m_fenceRevision = revision;
    }

    // QJsonObject iterates in key order, so the list is in name order.
    QStringList changed;
    // Walking next alone is enough because both objects have the same keys.
    for (auto it = next.begin(); it != next.end(); ++it)
        if (m_state.value(it.key()) != it.value())
            changed.push_back(it.key());
    if (changed.isEmpty())
        return;

    // Stored before any signal goes out, so a directly connected slot sees the complete new state,
    // including keys whose own signals are still to come.
    m_state = next;
    diagnostics::Details details;
    details.count = changed.size();
    diagnostics::record(diagnostics::Stage::publication, diagnostics::Outcome::changed,
                        diagnostics::Reason::none, details);

    const auto has = [&changed](const char* key) { return changed.contains(QLatin1String(key)); };
    // One signal covers both keys. A status without them also lands here, since the stored texts
    // become empty while the fence keeps its numbers.
    if (has("generation") || has("revision"))
        emit contextChanged();
    if (has("signedIn"))
        emit signedInChanged(signedIn());
    if (has("signedOut"))
        emit signedOutChanged(signedOut());
    if (has("name"))
        emit displayNameChanged(displayName());
    if (has("installationName"))
        emit installationNameChanged(installationName());
    if (has("error"))
        emit errorChanged(error());
    if (has("signInPending"))
        emit signInPendingChanged(signInPending());
    if (has("signingIn"))
        emit signingInChanged(signingIn());
    if (has("serverLogoutPending"))
        emit serverLogoutPendingChanged(serverLogoutPending());
    // Also the only signal that reports a changed nameRevision, which has none of its own.
    emit stateChanged(changed);
}

bool StateModel::signedIn() const { return boolOf(m_state, "signedIn"); }
bool StateModel::signedOut() const { return boolOf(m_state, "signedOut"); }
QString StateModel::displayName() const { return stringOf(m_state, "name"); }
QString StateModel::installationName() const { return stringOf(m_state, "installationName"); }
QString StateModel::error() const { return stringOf(m_state, "error"); }
bool StateModel::signInPending() const { return boolOf(m_state, "signInPending"); }
bool StateModel::signingIn() const { return boolOf(m_state, "signingIn"); }
bool StateModel::serverLogoutPending() const { return boolOf(m_state, "serverLogoutPending"); }
QString StateModel::generation() const { return stringOf(m_state, "generation"); }
QString StateModel::revision() const { return stringOf(m_state, "revision"); }
int StateModel::nameRevision() const
{
    return m_state.value(QLatin1String("nameRevision")).toInt(0);
}

} // namespace tvaccount
