#pragma once

#include "localapi/ILocalApiHost.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

// The local API's hubs: a fresh scan of the ports, the choice of the target
// hub, what connecting would lose, the connect with its download and its
// comparison with the open document, and the editor status. The window's
// steps of a connect are the host's.
class LocalApiHubOperations
{
public:
    explicit LocalApiHubOperations(ILocalApiHost& host) : m_host(host) {}

    // The routes. Body operations: `status` is 200 on entry; a failure sets
    // it and returns the error object.
    QJsonObject buildLocalApiAvailableDevices();
    QJsonObject buildLocalApiConnectAssessment(const QJsonObject& body, int& status);
    QJsonObject applyLocalApiConnect(const QJsonObject& body, int& status);

    // A fresh scan, the session's hub first; no scan while a firmware
    // operation runs.
    void enumerateLocalApiAvailableDevices(std::vector<TolvaneFinder::Tolvane>& devices);
    // A fresh scan and the body's target in it; false with the answer to give.
    bool findLocalApiConnectTarget(const QJsonObject& body, TolvaneFinder::Tolvane& target,
                                   QJsonObject& refusal, int& status);
    // While a firmware operation runs its waits pump events, so the hub
    // routes answer 409 "busy" and leave the session alone.
    QJsonObject firmwareBusyAnswer(int& status) const;
    // The session's live preset as JSON over a temporary offline document.
    bool buildLocalApiConnectedPresetJson(QByteArray& json, QString& error, QStringList* warnings);

    static QJsonObject buildLocalApiStatusPayload(const ILocalApiHost::DocumentState& state,
                                                  const TolvaneSync& sync,
                                                  const TolvaneFinder::Tolvane& target,
                                                  bool connectInProgress,
                                                  const PipelineModel* document);
    static QJsonObject buildLocalApiDeviceObject(const TolvaneFinder::Tolvane& hub, bool connected);
    static QJsonObject buildLocalApiUnsavedChanges(bool windowModified, bool deviceModified);
    static QJsonObject
    buildLocalApiAvailableDevicesPayload(const std::vector<TolvaneFinder::Tolvane>& devices,
                                         const TolvaneFinder::Tolvane* current);
    static bool resolveLocalApiConnectTarget(const std::vector<TolvaneFinder::Tolvane>& devices,
                                             const QJsonObject& body,
                                             TolvaneFinder::Tolvane& target, QString& error,
                                             int& status);
    static QJsonObject buildLocalApiConnectPayload(const QString& state,
                                                   const TolvaneFinder::Tolvane& target,
                                                   const TolvaneFinder::Tolvane* current,
                                                   bool inProgress, bool windowModified,
                                                   bool deviceModified, const QString& error,
                                                   const QString& errorCode, bool equivalent);
    static QJsonObject buildLocalApiConnectAssessmentPayload(const TolvaneFinder::Tolvane& target,
                                                             const TolvaneFinder::Tolvane* current,
                                                             bool inProgress, bool windowModified,
                                                             bool deviceModified);

private:
    ILocalApiHost& m_host;
};
