#pragma once

#include "localapi/ILocalApiOperations.h"
#include "localapi/LocalApiChangeJournal.h"

#include <QStringList>

#include <cstddef>
#include <optional>

class ILocalApiHost;
class ProbeSlotLeases;
class TolvaneLocalApiServer;

// The operations the server's routes run, over the window's host and the
// operation classes of this folder, and the change journal that turns every
// edit and status change into resource notifications. Runs on the context's
// thread.
class LocalApiRouteOperations : public ILocalApiOperations
{
public:
    LocalApiRouteOperations(QObject& context, ILocalApiHost& host, ProbeSlotLeases& leases);

    // The server told of each change; null while there is none.
    void setServer(TolvaneLocalApiServer* server) { m_server = server; }

    // The change journal.
    static const QStringList& localApiResourceUris();
    void markLocalApiResourceChanged(const QString& uri);
    void markLocalApiResourcesChanged(const QStringList& uris);
    // Every resource of the journal changed.
    void markLocalApiDocumentChanged();
    quint64 localApiLatestChangeSeq() const { return m_changeSeq; }

    // A document version as the journal sees it: each version is marked
    // once, and a refresh while quiet marks nothing.
    bool isMarkedVersion(size_t version) const { return m_markedVersion == version; }
    void markDocumentVersion(size_t version);
    // Every resource changed, unless quiet (the status refresh).
    void markResourcesUnlessQuiet();
    // Returns what was set before.
    bool setMarksQuiet(bool quiet);

    QObject* localApiContext() override { return &m_context; }
    QJsonObject buildLocalApiResourceChanges(quint64 sinceSeq) const override;
    QJsonObject buildLocalApiStatus() const override;
    QJsonObject buildLocalApiProbeSlots(QString& error) override;
    QJsonObject buildLocalApiProbeEvents(int slot, quint64 sinceSeq, quint64 maxGroups,
                                         QString& error) override;
    QJsonObject buildLocalApiCurrentPreset(QString& error) override;
    QJsonObject buildLocalApiPortNames(QString& error) override;
    QJsonObject buildLocalApiAvailableDevices() override;
    QJsonObject buildLocalApiDocumentSnapshot(QString& error, bool withPortOptions) override;
    QByteArray buildLocalApiDocumentSnapshotText(QString& error, bool withPortOptions) override;
    QJsonObject buildLocalApiPipePortOptionsResource(int row, int column, QString& error) override;
    QJsonObject buildLocalApiPipeMappingsResource(int row, int column, QString& error) override;
    QJsonObject applyLocalApiProbeSlots(const QJsonObject& body, int& status) override;
    QJsonObject applyLocalApiApplyPresetPatch(const QJsonObject& body, int& status) override;
    QJsonObject buildLocalApiConnectAssessment(const QJsonObject& body, int& status) override;
    QJsonObject applyLocalApiConnect(const QJsonObject& body, int& status) override;
    QJsonObject applyLocalApiSetPortNames(const QJsonObject& body, int& status) override;

private:
    QObject& m_context;
    ILocalApiHost& m_host;
    ProbeSlotLeases& m_leases;
    TolvaneLocalApiServer* m_server = nullptr;
    quint64 m_changeSeq = 0;
    LocalApiChangeJournal m_changes;
    std::optional<size_t> m_markedVersion; // the version last marked
    bool m_marksQuiet = false;             // a refresh that marks nothing
};
