#pragma once

#include "localapi/ILocalApiHost.h"
#include "pipe_library/midi_pipe.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QModelIndex>
#include <QString>
#include <QStringList>

// The local API's operations on the window's open document: the reads of
// the preset, its pipes and port names, the snapshot, and the two changes
// (the preset patch and the port names), each answered with the document
// as it then stands. Reads give `error` on failure and an empty object;
// changes set `status` (200 on entry) and return the refusal.
//
// Nothing here pumps the event loop: no dialog, no processEvents, and the
// device session's writes that a change sends wait for the hub without
// pumping events. So a queued hand-off cannot run between an operation's
// revision check and its change.
class LocalApiDocumentOperations
{
public:
    explicit LocalApiDocumentOperations(ILocalApiHost& host) : m_host(host) {}

    QJsonObject buildLocalApiCurrentPreset(QString& error);
    QJsonObject buildLocalApiPortNames(QString& error);
    QJsonObject buildLocalApiDocumentSnapshot(QString& error, bool withPortOptions);
    QByteArray buildLocalApiDocumentSnapshotText(QString& error, bool withPortOptions);
    QJsonObject buildLocalApiPipePortOptionsResource(int row, int column, QString& error);
    QJsonObject buildLocalApiPipeMappingsResource(int row, int column, QString& error);
    QJsonObject applyLocalApiApplyPresetPatch(const QJsonObject& body, int& status);
    QJsonObject applyLocalApiSetPortNames(const QJsonObject& body, int& status);

    // The open preset as JSON text, with the export's warnings.
    bool exportCurrentPresetJson(QByteArray& bytes, QString& error,
                                 QStringList* warnings = nullptr);
    bool exportLocalApiPipeSnapshot(int row, int column, QJsonObject& out, QString& error,
                                    bool withPortOptions);
    void describeLocalApiPipePortOptions(uint8_t pipeId, const midilib::pipe_t& pipe,
                                         QJsonObject& out);

    static QJsonValue buildLocalApiSelectedItemValue(const QModelIndex& index);
    static int buildLocalApiDocumentRowCount(const PipelineModel& document);
    static bool isLocalApiDocumentRowInRange(const PipelineModel& document, int row);

private:
    // The answer of a change that went through, with the document as it now
    // stands; a 503 instead when the document cannot be read back.
    QJsonObject withDocumentSnapshot(QJsonObject answer, int& status);

    ILocalApiHost& m_host;
};
