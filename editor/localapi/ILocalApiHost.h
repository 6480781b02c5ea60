#pragma once

#include "device/protocol/tolvane_finder.h"
#include "device/session/Synchronization.h"

#include <QJsonObject>
#include <QModelIndex>
#include <QString>
#include <QtGlobal>

class ILiveDeviceInfo;
class IPipeNameProvider;
class PipelineModel;

// What the local API's operations ask of the main window: its document and
// hub session, the state the answers report, and the window's own steps of
// a connect. Everything runs on the window's thread.
class ILocalApiHost
{
public:
    // The document's file state as the status reports it.
    struct DocumentState
    {
        QString filename;
        bool untitled = false;
        qint64 savedVersion = 0;
        bool pipelineModified = false;
        bool descriptionModified = false;
        bool unsavedWork = false; // the window's modified mark
    };

    virtual ~ILocalApiHost() = default;

    // The open document, null while there is none.
    virtual PipelineModel* document() const = 0;
    virtual TolvaneSync& session() = 0;
    virtual DocumentState localApiDocumentState() const = 0;
    // The names and live values the document's JSON is written and read with.
    virtual IPipeNameProvider& localApiNames() = 0;
    virtual ILiveDeviceInfo* localApiDeviceInfo() = 0;

    // The finder of every scan and the hub the session holds or connects to.
    virtual TolvaneFinder& finder() = 0;
    virtual const TolvaneFinder::Tolvane& targetDevice() const = 0;
    virtual void forgetTargetDevice() = 0;
    virtual bool isConnectInProgress() const = 0;
    // An erase or flash is under way: its waits run the event loop, so no
    // operation may start device work meanwhile.
    virtual bool isFirmwareOperationRunning() const = 0;

    // The window's connect and disconnect, with their telemetry and marks.
    virtual TolvaneSync::ConnectResult
    connectToLocalApiDevice(const TolvaneFinder::Tolvane& hub, TolvaneSync::ConnectPurpose purpose,
                            bool telemetry, version_info_t& hardware, version_info_t& firmware,
                            HubComMode& mode) = 0;
    virtual int lastSyncError() const = 0;
    virtual void disconnectLocalApiDevice(bool reportTelemetry) = 0;
    // While held, a lost session shows no box of its own: the operation's
    // answer reports the failure.
    virtual void holdDeviceFlow(bool held) = 0;
    // While held, document changes leave the modified marks alone; returns
    // what was held before.
    virtual bool holdModifiedMarks(bool held) = 0;
    // After a connect took the hub's preset over: capacity, name, marks.
    virtual void finalizeLocalApiConnectedPresetState() = 0;
    // The grid cell the window's view last selected; invalid for none.
    virtual QModelIndex localApiSelection() const = 0;
};
