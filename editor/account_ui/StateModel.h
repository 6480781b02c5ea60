#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

namespace tvaccount {

// The editor's picture of the account: the last status the account client
// reported, normalised, fenced against older statuses and announced key by
// key. It never reads the account itself; the account menu publishes into
// it on the GUI thread.
class StateModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(bool signedOut READ signedOut NOTIFY signedOutChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString installationName READ installationName NOTIFY installationNameChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool signInPending READ signInPending NOTIFY signInPendingChanged)
    Q_PROPERTY(bool signingIn READ signingIn NOTIFY signingInChanged)
    Q_PROPERTY(bool serverLogoutPending READ serverLogoutPending NOTIFY serverLogoutPendingChanged)
    Q_PROPERTY(QString generation READ generation NOTIFY contextChanged)
    Q_PROPERTY(QString revision READ revision NOTIFY contextChanged)

public:
    explicit StateModel(QObject* parent = nullptr);

    // Normalises `status`, drops it when it is older than the last accepted
    // one (a lower generation, or the same generation with a lower
    // revision), and emits the signals of the keys that changed, with
    // stateChanged last. A status without a usable generation and revision
    // is neither fenced nor moves the fence.
    void publish(const QJsonObject& status, const QString& error);

    bool signedIn() const;
    bool signedOut() const;
    QString displayName() const;
    QString installationName() const;
    QString error() const;
    bool signInPending() const;
    bool signingIn() const;
    bool serverLogoutPending() const;
    QString generation() const;
    QString revision() const;
    int nameRevision() const;

    const QJsonObject& state() const { return m_state; }

    // The normalised form of a status: every key of the model, nothing else.
    static QJsonObject normalizeAccountState(const QJsonObject& status, const QString& error);

signals:
    void signedInChanged(bool signedIn);
    void signedOutChanged(bool signedOut);
    void displayNameChanged(const QString& name);
    void installationNameChanged(const QString& name);
    void errorChanged(const QString& error);
    void signInPendingChanged(bool pending);
    void signingInChanged(bool pending);
    void serverLogoutPendingChanged(bool pending);
    void contextChanged();
    void stateChanged(const QStringList& fields);

private:
    QJsonObject m_state;
    qint64 m_fenceGeneration = -1;
    qint64 m_fenceRevision = -1;
};

} // namespace tvaccount
