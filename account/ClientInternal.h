#pragma once
// Helpers shared by the files of tvaccount::Client; not part of the interface.
#include "account/AccountClock.h"
#include "account/Config.h"
#include "account/Diagnostics.h"
#include "account/Failure.h"
#include "account/Request.h"
#include "account/Snapshot.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace tvaccount::client {

constexpr int REQUEST_TIMEOUT_SECONDS = 15;
inline const QString EDITOR_CLIENT = QStringLiteral("tolvane-editor");
inline const QString JSON_TYPE = QStringLiteral("application/json");

// Whole seconds since the epoch on the account clock.
inline qint64 nowSeconds() { return accountNowMilliseconds() / 1000; }

// A JSON number's whole part; 0 when absent or not a number.
inline qint64 wholeNumber(const QJsonObject& object, const QString& key)
{
    return qint64(object.value(key).toDouble(0));
}

// Whether the state was written in the snapshot's (current) generation.
inline bool isCurrent(const Snapshot& snapshot)
{
    return snapshot.state.value(QStringLiteral("generation"))
           == QJsonValue(QString::number(snapshot.generation));
}

inline QString installationOf(const Snapshot& snapshot)
{
    return snapshot.state.value(QStringLiteral("installation_id")).toString();
}

// 30 × 2^n seconds, at most 3600.
inline qint64 backoffSeconds(int n) { return qMin<qint64>(3600, qint64(30) << qBound(0, n, 20)); }

// Sets the failure and logs its code.
inline bool fail(Failure& failure, const QString& code, const QString& message)
{
    failure.code = code;
    failure.message = message;
    diagnostics::failure(code, failure.httpStatus, failure.retryAfterSeconds);
    return false;
}

// The answer of a request to a service without an address: nothing is sent.
inline Response notConfigured(const QString& message)
{
    Response response;
    response.error = message;
    response.json = QJsonObject{{"error", QStringLiteral("not_configured")}};
    return response;
}

// The answer readers, apart from the network so that they can be fuzzed.
// The token endpoint's answer checked against the key set: true and the
// new tokens in `state` (`pending` removed), or false with `state` as it was
// in every member the caller keeps.
bool acceptTokens(const Config& config, const QJsonObject& pending, const QJsonObject& tokens,
                  const QJsonObject& keys, qint64 now, QJsonObject& state, Failure& failure);
// The user information answer: true and the name taken over into `state`.
bool acceptProfile(const QJsonObject& profile, QJsonObject& state, Failure& failure);

} // namespace tvaccount::client
