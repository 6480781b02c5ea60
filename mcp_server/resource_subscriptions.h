#pragma once

#include <QJsonObject>
#include <QString>

struct SessionState;

// resources/subscribe and resources/unsubscribe, and the end of the
// watcher at shut-down.

// True for a live resource; false with "Unknown resource URI." or
// "Resource URI does not support subscriptions.".
bool checkSubscribableUri(const QString& uri, QString& error);

// {"uri": uri, "subscribed": subscribed}
QJsonObject buildResourceSubscriptionResult(const QString& uri, bool subscribed);

// Subscribes a checked URI: primes its fingerprint, so that the subscription
// itself is never notified, and starts the watcher.
QJsonObject subscribeResource(SessionState& state, const QString& uri);
// Unsubscribes; the last one also deletes the watcher's editor session,
// provided the editor that holds it still runs.
QJsonObject unsubscribeResource(SessionState& state, const QString& uri);

// Stops the watcher, deletes its editor session under the same condition as
// the last unsubscribe, and joins the thread (after the poll in progress).
void shutDownResourceWatcher(SessionState& state);
