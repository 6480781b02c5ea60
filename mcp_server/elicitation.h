#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

struct SessionState;

// Questions for the person at the client, asked with form elicitation: the
// server writes "elicitation/create" and waits on the client's input for the
// answer, serving the client's other requests meanwhile. There is no time-out:
// a client that never answers holds the call until its input ends.

// What the user chose at a device prompt.
enum ElicitationSelectionKind {
    NoSelection = 0,    // the answer named nothing usable
    WorkOffline = 1,    // the offline prompt's alternative
    DeviceSelected = 2, // a listed device
    Cancelled = 3,      // declined, cancelled, or the connect prompt's alternative
};

struct ElicitationSelection
{
    ElicitationSelectionKind kind = NoSelection;
    QString serial; // as the device list gives them; only with DeviceSelected
    QString name;
};

// Writes one server-to-client request line.
void writeRequestMessage(int id, const QString& method, const QJsonObject& params);

// Reads the client's input until the answer to `id`: true with its result
// object; false with the client's error object (when it sent one), at the end
// of input, for an answer that carries neither, or once the client cancelled
// the tool call the prompt belongs to ("notifications/cancelled"). Requests
// read meanwhile are answered, other notifications ignored, answers to other
// ids dropped unless an outer wait that is still open awaits them, which then
// finds them.
bool waitForJsonRpcResult(const QJsonValue& id, SessionState& state, QJsonObject& result,
                          QJsonObject& error);

// "serial:<trimmed serial>", or "name:<trimmed name>" without a serial.
QString buildDeviceSelectionValue(const QJsonObject& device);
// "Name (serial, HW x, FW y, mode)" with empty parts left out; "Tolvane" for a nameless device.
QString buildDeviceSelectionTitle(const QJsonObject& device);
QJsonObject buildDeviceSelectionSchema(const QJsonArray& devices, const QString& alternativeValue,
                                       const QString& alternativeTitle, const QString& description);

// One device prompt. True when the client answered with a result, whatever
// the user did (see `selection`); false with `failure` when it did not.
bool requestDeviceSelection(const QString& tool, const QString& message, const QJsonObject& schema,
                            const QJsonArray& devices, const QString& alternativeValue,
                            ElicitationSelectionKind alternativeKind, SessionState& state,
                            ElicitationSelection& selection, QJsonObject& failure);
// The preset-patch preflight's prompt: a device or "Work offline".
bool requestOfflineDeviceSelection(const QString& tool, const QJsonArray& devices,
                                   SessionState& state, ElicitationSelection& selection,
                                   QJsonObject& failure);
// The connect tool's prompt: a device or "Cancel".
bool requestConnectToolDeviceSelection(const QJsonArray& devices, SessionState& state,
                                       ElicitationSelection& selection, QJsonObject& failure);

// Asks whether the editor's offline document may be replaced by the hub's
// preset. True when the client answered, `confirmed` only for "continue";
// false with `failure` when it did not.
bool requestDestructiveConnectConfirmation(const QString& tool, const QJsonObject& reply,
                                           SessionState& state, bool& confirmed,
                                           QJsonObject& failure);
