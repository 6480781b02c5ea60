/*
 * Answers local API requests against the document the host holds at the moment of the call, so no
 * model pointer is kept between calls. Reads gather the document, device info, port names,
 * filename and selection from the host and pass them to the free functions that build the JSON.
 * The two changes refuse with 503 when there is no document, hand the body to the model-level
 * operation, and only after a success add a fresh snapshot to its answer. Failures travel as an
 * error text for reads and as a status code for changes.
 */
#include "localapi/LocalApiDocumentOperations.h"

#include "document/PipelineModel.h"
#include "localapi/LocalApiDocumentReads.h"
#include "localapi/LocalApiPortNameOperations.h"
#include "localapi/LocalApiPresetPatch.h"
#include "localapi/LocalApiReaders.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Sets the status and builds the body together, so that a change can refuse in a single return.
QJsonObject noDocumentAnswer(int& status)
{
    status = 503;
    return makeApiErrorObject(QString::fromLatin1(LOCAL_API_NO_DOCUMENT));
}

} // namespace

// Runs after the change has been made. A 503 from here therefore reports a failed read-back, not a
// refused change: the edit stays in the document.
QJsonObject LocalApiDocumentOperations::withDocumentSnapshot(QJsonObject answer, int& status)
{
    QString error;
    const QJsonObject snapshot = buildLocalApiDocumentSnapshot(error, false);
    // The error text decides, since the builder clears it on entry and returns an empty object on
    // failure.
    if (!error.isEmpty()) {
        status = 503;
        return makeApiErrorObject(error);
    }
    answer.insert(QStringLiteral("documentSnapshot"), snapshot);
    return answer;
}

QJsonValue LocalApiDocumentOperations::buildLocalApiSelectedItemValue(const QModelIndex& index)
{
    return localApiSelectedItemValue(index);
}

int LocalApiDocumentOperations::buildLocalApiDocumentRowCount(const PipelineModel& document)
{
    return document.getTableModel().getRowCount();
}

bool LocalApiDocumentOperations::isLocalApiDocumentRowInRange(const PipelineModel& document,
                                                              int row)
{
    // The row count is an exclusive bound: with 3 rows, 0 to 2 pass while -1 and 3 do not, and an
    // empty document has no row in range.
    return row >= 0 && row < buildLocalApiDocumentRowCount(document);
}

// Empties `bytes` first, so that each failure leaves them empty. It doesn't clear `error` on
// entry, so a caller that tests the text instead of the result has to clear it beforehand.
bool LocalApiDocumentOperations::exportCurrentPresetJson(QByteArray& bytes, QString& error,
                                                         QStringList* warnings)
{
    PipelineModel* const document = m_host.document();
    bytes.clear();
    if (!document) {
        error = QString::fromLatin1(LOCAL_API_NO_DOCUMENT);
        return false;
    }
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("Failed to open preset export buffer.");
        return false;
    }
    if (!document->saveJson(buffer, m_host.localApiNames(), m_host.localApiDeviceInfo(), &error,
                            warnings)) {
        // A failed save may have written part of the preset through the buffer. Close it before
        // clearing the array it writes to, so that no partial JSON is handed back.
        buffer.close();
        bytes.clear();
        return false;
    }
    return true;
}

// Exports the preset to text and parses it again, so that the preset sits in the answer as a
// nested object and not as an escaped string.
QJsonObject LocalApiDocumentOperations::buildLocalApiCurrentPreset(QString& error)
{
    PipelineModel* const document = m_host.document();
    error.clear();
    QByteArray bytes;
    QStringList warnings;
    exportCurrentPresetJson(bytes, error, &warnings);
    // The export's result is dropped and the error text tested instead. A missing document sets
    // that text, which is what makes dereferencing `document` below valid. A failed save without a
    // text still ends at the parse check, because empty bytes are not valid JSON.
    if (!error.isEmpty())
        return QJsonObject();
    QJsonParseError parseError;
    const QJsonDocument parsed = QJsonDocument::fromJson(bytes, &parseError);
    // Both tests are needed: a top-level array parses without an error but is no object.
    if (parseError.error != QJsonParseError::NoError || !parsed.isObject()) {
        error = QStringLiteral("Failed to parse exported preset JSON.");
        return QJsonObject();
    }
    QJsonObject payload{
        {QStringLiteral("ok"), true},
        {QStringLiteral("revision"), localApiRevisionOf(*document)},
        {QStringLiteral("preset"), parsed.object()},
    };
    // The key is present only when the export had something to warn about.
    if (!warnings.isEmpty())
        payload.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
    return payload;
}

// Gives the names from three sources side by side. In the preset and default views a port without
// a name is null; in the effective view it falls back to its display name, such as "USB A".
QJsonObject LocalApiDocumentOperations::buildLocalApiPortNames(QString& error)
{
    PipelineModel* const document = m_host.document();
    error.clear();
    if (!document) {
        error = QString::fromLatin1(LOCAL_API_NO_DOCUMENT);
        return QJsonObject();
    }
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("revision"), localApiRevisionOf(*document)},
        {QStringLiteral("connected"), m_host.session().isConnected()},
        {QStringLiteral("presetPortNames"),
         buildLocalApiPortNameView(m_host.localApiNames(), IPipeNameProvider::SRC_PRESET)},
        {QStringLiteral("defaultPortNames"),
         buildLocalApiPortNameView(m_host.localApiNames(), IPipeNameProvider::SRC_DEFAULT)},
        {QStringLiteral("effectivePortNames"),
         buildLocalApiPortNameView(m_host.localApiNames(),
                                   IPipeNameProvider::SRC_EFFECTIVE_PRESET)},
        {QStringLiteral("portNameOverrideOrder"),
         QJsonArray{QStringLiteral("built_in"), QStringLiteral("default"),
                    QStringLiteral("preset")}},
        {QStringLiteral("portNameUtf8BytesTotal"), LOCAL_API_PORT_NAME_UTF8_BYTES},
        {QStringLiteral("portSummaryTable"), buildLocalApiPortSummaryTable()},
    };
}

// A null document needs no check here, because the builder reports it in `error`.
QJsonObject LocalApiDocumentOperations::buildLocalApiDocumentSnapshot(QString& error,
                                                                      bool withPortOptions)
{
    return buildLocalApiDocumentSnapshotOfModel(
        m_host.document(), m_host.localApiDeviceInfo(), m_host.localApiNames(),
        m_host.localApiDocumentState().filename,
        buildLocalApiSelectedItemValue(m_host.localApiSelection()), withPortOptions, error);
}

// The writer's result is dropped: on failure the text comes back empty and `error` says why.
QByteArray LocalApiDocumentOperations::buildLocalApiDocumentSnapshotText(QString& error,
                                                                         bool withPortOptions)
{
    QByteArray text;
    writeLocalApiDocumentSnapshotText(
        m_host.document(), m_host.localApiDeviceInfo(), m_host.localApiNames(),
        m_host.localApiDocumentState().filename,
        buildLocalApiSelectedItemValue(m_host.localApiSelection()), withPortOptions, text, error);
    return text;
}

bool LocalApiDocumentOperations::exportLocalApiPipeSnapshot(int row, int column, QJsonObject& out,
                                                            QString& error, bool withPortOptions)
{
    return exportPipeSnapshotFromModel(m_host.document(), m_host.localApiDeviceInfo(),
                                       m_host.localApiNames(), row, column, withPortOptions, out,
                                       error);
}

// `out` comes back empty for a pipe that is neither an input nor an output, and when there is no
// document.
void LocalApiDocumentOperations::describeLocalApiPipePortOptions(uint8_t pipeId,
                                                                 const midilib::pipe_t& pipe,
                                                                 QJsonObject& out)
{
    describePipePortOptionsInModel(m_host.document(), m_host.localApiNames(), pipeId, pipe, out);
}

QJsonObject LocalApiDocumentOperations::buildLocalApiPipePortOptionsResource(int row, int column,
                                                                             QString& error)
{
    PipelineModel* const document = m_host.document();
    error.clear();
    QJsonObject pipe;
    // The export fails on a null document, so past this point `document` can be dereferenced.
    if (!exportLocalApiPipeSnapshot(row, column, pipe, error, true))
        return QJsonObject();
    // The export leaves this key out for pipes other than inputs and outputs; here that absence
    // becomes the error.
    if (!pipe.contains(QStringLiteral("portOptions"))) {
        error = QStringLiteral("Pipe does not expose selectable input/output ports.");
        return QJsonObject();
    }
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("revision"), localApiRevisionOf(*document)},
        {QStringLiteral("pipe"), pipe},
    };
}

QJsonObject LocalApiDocumentOperations::buildLocalApiPipeMappingsResource(int row, int column,
                                                                          QString& error)
{
    PipelineModel* const document = m_host.document();
    error.clear();
    QJsonObject pipe;
    if (!exportLocalApiPipeSnapshot(row, column, pipe, error, false))
        return QJsonObject();
    // The mappings appear twice: inside the pipe object and again at the top level.
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("revision"), localApiRevisionOf(*document)},
        {QStringLiteral("pipe"), pipe},
        {QStringLiteral("mappings"), pipe.value(QStringLiteral("mappings")).toArray()},
    };
}

QJsonObject LocalApiDocumentOperations::applyLocalApiApplyPresetPatch(const QJsonObject& body,
                                                                      int& status)
{
    PipelineModel* const document = m_host.document();
    status = 200;
    if (!document)
        return noDocumentAnswer(status);
    const QJsonObject answer = LocalApiPresetPatch::applyLocalApiApplyPresetPatchToModel(
        *document, m_host.localApiDeviceInfo(), m_host.localApiNames(), body, status);
    // An answer can have status 200 and still not be `ok`. Such an answer goes back as it is,
    // without a snapshot.
    if (status != 200 || !answer.value(QStringLiteral("ok")).toBool())
        return answer;
    return withDocumentSnapshot(answer, status);
}

QJsonObject LocalApiDocumentOperations::applyLocalApiSetPortNames(const QJsonObject& body,
                                                                  int& status)
{
    PipelineModel* const document = m_host.document();
    status = 200;
    if (!document)
        return noDocumentAnswer(status);
    QJsonObject answer = LocalApiPortNameOperations::applyLocalApiSetPortNamesToModel(
        *document, m_host.session(), m_host.localApiNames(), body, status);
    // Same rule as for the preset patch: only an answer with status 200 and a true `ok` gets the
    // snapshot.
    if (status != 200 || !answer.value(QStringLiteral("ok")).toBool())
        return answer;
    return withDocumentSnapshot(answer, status);
}
