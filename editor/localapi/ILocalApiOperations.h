#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

class QObject;

// The operations the local API server's routes run: LocalApiRouteOperations
// forwards them to the operation classes of this folder, tests put fakes in
// their place. Every operation runs on the context's thread, reached through the
// server's hand-off; the server never calls one from an HTTP worker directly.
class ILocalApiOperations
{
public:
    virtual ~ILocalApiOperations() = default;

    // The object whose thread runs the operations (the window itself).
    virtual QObject* localApiContext() = 0;

    // The change payload of the window's journal after `sinceSeq`.
    virtual QJsonObject buildLocalApiResourceChanges(quint64 sinceSeq) const = 0;

    // Reads: on failure `error` holds the message and the result is empty.
    virtual QJsonObject buildLocalApiStatus() const = 0;
    virtual QJsonObject buildLocalApiProbeSlots(QString& error) = 0;
    virtual QJsonObject buildLocalApiProbeEvents(int slot, quint64 sinceSeq, quint64 maxGroups,
                                                 QString& error) = 0;
    virtual QJsonObject buildLocalApiCurrentPreset(QString& error) = 0;
    virtual QJsonObject buildLocalApiPortNames(QString& error) = 0;
    virtual QJsonObject buildLocalApiAvailableDevices() = 0;
    virtual QJsonObject buildLocalApiDocumentSnapshot(QString& error, bool withPortOptions) = 0;
    // The snapshot as the answer's compact text, empty on failure.
    virtual QByteArray buildLocalApiDocumentSnapshotText(QString& error, bool withPortOptions)
    {
        const QJsonObject snapshot = buildLocalApiDocumentSnapshot(error, withPortOptions);
        return error.isEmpty() ? QJsonDocument(snapshot).toJson(QJsonDocument::Compact)
                               : QByteArray();
    }
    virtual QJsonObject buildLocalApiPipePortOptionsResource(int row, int column,
                                                             QString& error) = 0;
    virtual QJsonObject buildLocalApiPipeMappingsResource(int row, int column, QString& error) = 0;

    // Body operations: `status` is 200 on entry; a failure sets it and
    // returns the error object.
    virtual QJsonObject applyLocalApiProbeSlots(const QJsonObject& body, int& status) = 0;
    virtual QJsonObject applyLocalApiApplyPresetPatch(const QJsonObject& body, int& status) = 0;
    virtual QJsonObject buildLocalApiConnectAssessment(const QJsonObject& body, int& status) = 0;
    virtual QJsonObject applyLocalApiConnect(const QJsonObject& body, int& status) = 0;
    virtual QJsonObject applyLocalApiSetPortNames(const QJsonObject& body, int& status) = 0;
};
