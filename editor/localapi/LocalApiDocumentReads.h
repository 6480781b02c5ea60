#pragma once

// The document side of the local API reads, free of the main window: pipe
// addresses resolved against a document, the pipe objects, capacity fields,
// port-name views and the whole document snapshot, plus the revision guard
// that every changing operation shares. All run on the document's thread
// and change nothing.

#include "pipe_library/midi_pipe.h"
#include "pipes/PipeNameProvider.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QModelIndex>
#include <QString>

#include <cstdint>

class ILiveDeviceInfo;
class PipelineModel;

// The budgets the reads publish.
constexpr int LOCAL_API_PORT_NAME_UTF8_BYTES = 32;
constexpr int LOCAL_API_DESCRIPTION_UTF8_BYTES = 1024;
constexpr int LOCAL_API_PORT_COUNT = 16;

extern const char* const LOCAL_API_NO_DOCUMENT; // "No pipeline model is available."

// "MIDI A" … "MIDI D", "USB A" … "USB D", "Virtual A" … "Virtual H";
// empty above port 15.
QString portDisplayName(int port);
// The port whose display name is `key` exactly, or -1.
int portFromDisplayName(const QString& key);

// The pipe at grid cell (row, column). On failure `index` is invalid, `pipeId`
// 0, `pipe` all zero and `error` one of the address messages; the checks run
// row range, pipeline row, column range, model index, pipe id.
bool resolvePipeLocationInModel(const PipelineModel* document, int row, int column,
                                QModelIndex& index, uint8_t& pipeId, midilib::pipe_t& pipe,
                                QString& error);

// A single-segment address ([[row, column]]) resolved against a document:
// `row` and `column` as parsed, also when the location then fails; false
// with the address or location message.
bool resolvePipeAddressInModel(const PipelineModel* document, const QJsonValue& address, int& row,
                               int& column, QString& error);

// The pipe object of a cell: address, type, broken (only when set),
// parameters and mappings.
bool exportPipeObjectFromModel(PipelineModel* document, ILiveDeviceInfo* info,
                               const IPipeNameProvider& names, int row, int column,
                               QJsonObject& out, QString& error);

// The port options of an Input or Output pipe; `out` stays empty for any
// other pipe and without a document.
void describePipePortOptionsInModel(PipelineModel* document, const IPipeNameProvider& names,
                                    uint8_t pipeId, const midilib::pipe_t& pipe, QJsonObject& out);

// The pipe object, with `portOptions` for Input and Output pipes when asked.
bool exportPipeSnapshotFromModel(PipelineModel* document, ILiveDeviceInfo* info,
                                 const IPipeNameProvider& names, int row, int column,
                                 bool withPortOptions, QJsonObject& out, QString& error);

// The sixteen capacity fields, added at the top level of `object`.
void appendLocalApiCapacityFields(const PipelineModel& document, QJsonObject& object);

// {"inputs": {display name: name}, "outputs": {…}} for one name source:
// null for an unnamed port of the default and preset sources, the display
// name for an unnamed port of the effective one.
QJsonObject buildLocalApiPortNameView(const IPipeNameProvider& names,
                                      IPipeNameProvider::Source source);
void appendLocalApiPortSummaryRow(QJsonArray& table, const QString& portType,
                                  const QString& direction, const QJsonArray& ports,
                                  const QString& usage);
// "<prefix> A", "<prefix> B", … `count` entries from `firstLetter`.
QJsonArray buildLocalApiPortLabelList(const QString& prefix, int count, QChar firstLetter);
// The six rows of physical, USB and virtual ports in both directions.
QJsonArray buildLocalApiPortSummaryTable();

// [[row, column]] of a pipeline cell, [[row, 0]] of a comment row, null for
// anything else (no model, negative coordinates, no row kind).
QJsonValue localApiSelectedItemValue(const QModelIndex& index);

// The rows of a document in order: a pipeline row with its pipe objects
// (with port options when asked), a comment row with its text. One failing
// pipe fails all of them: `rows` then holds the rows before its row, and
// `error` its message.
bool buildLocalApiDocumentRowsOfModel(PipelineModel& document, ILiveDeviceInfo* info,
                                      const IPipeNameProvider& names, bool withPortOptions,
                                      QJsonArray& rows, QString& error);

// The whole snapshot of a document. One failing pipe fails all of it: the
// result is then empty and `error` holds that pipe's message.
QJsonObject buildLocalApiDocumentSnapshotOfModel(PipelineModel* document, ILiveDeviceInfo* info,
                                                 const IPipeNameProvider& names,
                                                 const QString& filename,
                                                 const QJsonValue& selectedItem,
                                                 bool withPortOptions, QString& error);

// The revision guard of the changing operations. `expectedRevision` of a
// body as a non-negative int (a JSON number or a decimal string).
// The same snapshot as its compact JSON text, byte for byte what
// QJsonDocument writes for the object, written as it goes. On failure `text`
// is empty and `error` holds the message.
bool writeLocalApiDocumentSnapshotText(PipelineModel* document, ILiveDeviceInfo* info,
                                       const IPipeNameProvider& names, const QString& filename,
                                       const QJsonValue& selectedItem, bool withPortOptions,
                                       QByteArray& text, QString& error);

bool readLocalApiExpectedRevision(const QJsonObject& body, int& expected);
bool localApiRevisionMatches(const PipelineModel& document, int expected);
// The revision as the answers write it.
qint64 localApiRevisionOf(const PipelineModel& document);
// {"ok": false, "error": "Revision mismatch.", expectedRevision, revision}.
QJsonObject makeLocalApiRevisionMismatch(int expected, const PipelineModel& document);
// {"ok": false, "error": "expectedRevision must be a non-negative integer."}.
QJsonObject makeLocalApiBadExpectedRevision();
