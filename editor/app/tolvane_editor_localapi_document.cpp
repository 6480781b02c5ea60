// The main window's document operations of the local API: the reads of the
// open preset and the two changes, each run on this thread by the server's
// hand-off while the asking worker waits.
//
// Nothing here pumps the event loop: no dialog, no processEvents, and the
// device session's writes that a change sends wait for the hub without
// pumping events. So a queued hand-off cannot run between an operation's
// revision check and its change.
#include "app/tolvane_editor.h"

#include "localapi/LocalApiDocumentReads.h"
#include "localapi/LocalApiPortNameOperations.h"
#include "localapi/LocalApiPresetPatch.h"
#include "localapi/LocalApiReaders.h"
#include "views/PipelineView.h"

#include <QBuffer>
#include <QJsonDocument>

namespace {

QJsonObject noDocumentAnswer(int& status)
{
    status = 503;
    return makeApiErrorObject(QString::fromLatin1(LOCAL_API_NO_DOCUMENT));
}

// The answer of a change that went through, with the document as it now
// stands; a 503 instead when the document cannot be read back.
QJsonObject withDocumentSnapshot(tolvane_editor& editor, QJsonObject answer, int& status)
{
    QString error;
    const QJsonObject snapshot = editor.buildLocalApiDocumentSnapshot(error, false);
    if (!error.isEmpty()) {
        status = 503;
        return makeApiErrorObject(error);
    }
    answer.insert(QStringLiteral("documentSnapshot"), snapshot);
    return answer;
}

} // namespace

QJsonValue tolvane_editor::buildLocalApiSelectedItemValue(const QModelIndex& index)
{
    return localApiSelectedItemValue(index);
}

int tolvane_editor::buildLocalApiDocumentRowCount(const PipelineModel& document)
{
    return document.getTableModel().getRowCount();
}

bool tolvane_editor::isLocalApiDocumentRowInRange(const PipelineModel& document, int row)
{
    return row >= 0 && row < buildLocalApiDocumentRowCount(document);
}

bool tolvane_editor::exportCurrentPresetJson(QByteArray& bytes, QString& error,
                                             QStringList* warnings) const
{
    bytes.clear();
    if (!m_document) {
        error = QString::fromLatin1(LOCAL_API_NO_DOCUMENT);
        return false;
    }
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("Failed to open preset export buffer.");
        return false;
    }
    // The window is its own live-device information; saveJson only reads it.
    auto* info = const_cast<tolvane_editor*>(this);
    if (!m_document->saveJson(buffer, *this, info, &error, warnings)) {
        buffer.close();
        bytes.clear();
        return false;
    }
    return true;
}

QJsonObject tolvane_editor::buildLocalApiCurrentPreset(QString& error)
{
    error.clear();
    QByteArray bytes;
    QStringList warnings;
    exportCurrentPresetJson(bytes, error, &warnings);
    if (!error.isEmpty())
        return QJsonObject();
    QJsonParseError parseError;
    const QJsonDocument parsed = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !parsed.isObject()) {
        error = QStringLiteral("Failed to parse exported preset JSON.");
        return QJsonObject();
    }
    QJsonObject payload{
        {QStringLiteral("ok"), true},
        {QStringLiteral("revision"), localApiRevisionOf(*m_document)},
        {QStringLiteral("preset"), parsed.object()},
    };
    if (!warnings.isEmpty())
        payload.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
    return payload;
}

QJsonObject tolvane_editor::buildLocalApiPortNames(QString& error)
{
    error.clear();
    if (!m_document) {
        error = QString::fromLatin1(LOCAL_API_NO_DOCUMENT);
        return QJsonObject();
    }
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("revision"), localApiRevisionOf(*m_document)},
        {QStringLiteral("connected"), m_sync.isConnected()},
        {QStringLiteral("presetPortNames"),
         buildLocalApiPortNameView(*this, IPipeNameProvider::SRC_PRESET)},
        {QStringLiteral("defaultPortNames"),
         buildLocalApiPortNameView(*this, IPipeNameProvider::SRC_DEFAULT)},
        {QStringLiteral("effectivePortNames"),
         buildLocalApiPortNameView(*this, IPipeNameProvider::SRC_EFFECTIVE_PRESET)},
        {QStringLiteral("portNameOverrideOrder"),
         QJsonArray{QStringLiteral("built_in"), QStringLiteral("default"),
                    QStringLiteral("preset")}},
        {QStringLiteral("portNameUtf8BytesTotal"), LOCAL_API_PORT_NAME_UTF8_BYTES},
        {QStringLiteral("portSummaryTable"), buildLocalApiPortSummaryTable()},
    };
}

QJsonObject tolvane_editor::buildLocalApiDocumentSnapshot(QString& error, bool withPortOptions)
{
    const QModelIndex selection =
        m_ui.pipelineView ? m_ui.pipelineView->getLastSelection() : QModelIndex();
    return buildLocalApiDocumentSnapshotOfModel(m_document, this, *this, m_fileName,
                                                buildLocalApiSelectedItemValue(selection),
                                                withPortOptions, error);
}

bool tolvane_editor::exportLocalApiPipeSnapshot(int row, int column, QJsonObject& out,
                                                QString& error, bool withPortOptions)
{
    return exportPipeSnapshotFromModel(m_document, this, *this, row, column, withPortOptions, out,
                                       error);
}

void tolvane_editor::describeLocalApiPipePortOptions(uint8_t pipeId, const midilib::pipe_t& pipe,
                                                     QJsonObject& out) const
{
    describePipePortOptionsInModel(m_document, *this, pipeId, pipe, out);
}

QJsonObject tolvane_editor::buildLocalApiPipePortOptionsResource(int row, int column,
                                                                 QString& error)
{
    error.clear();
    QJsonObject pipe;
    if (!exportLocalApiPipeSnapshot(row, column, pipe, error, true))
        return QJsonObject();
    if (!pipe.contains(QStringLiteral("portOptions"))) {
        error = QStringLiteral("Pipe does not expose selectable input/output ports.");
        return QJsonObject();
    }
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("revision"), localApiRevisionOf(*m_document)},
        {QStringLiteral("pipe"), pipe},
    };
}

QJsonObject tolvane_editor::buildLocalApiPipeMappingsResource(int row, int column, QString& error)
{
    error.clear();
    QJsonObject pipe;
    if (!exportLocalApiPipeSnapshot(row, column, pipe, error, false))
        return QJsonObject();
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("revision"), localApiRevisionOf(*m_document)},
        {QStringLiteral("pipe"), pipe},
        {QStringLiteral("mappings"), pipe.value(QStringLiteral("mappings")).toArray()},
    };
}

QJsonObject tolvane_editor::applyLocalApiApplyPresetPatch(const QJsonObject& body, int& status)
{
    status = 200;
    if (!m_document)
        return noDocumentAnswer(status);
    const QJsonObject answer = LocalApiPresetPatch::applyLocalApiApplyPresetPatchToModel(
        *m_document, this, *this, body, status);
    if (status != 200 || !answer.value(QStringLiteral("ok")).toBool())
        return answer;
    return withDocumentSnapshot(*this, answer, status);
}

QJsonObject tolvane_editor::applyLocalApiSetPortNames(const QJsonObject& body, int& status)
{
    status = 200;
    if (!m_document)
        return noDocumentAnswer(status);
    QJsonObject answer = LocalApiPortNameOperations::applyLocalApiSetPortNamesToModel(
        *m_document, m_sync, *this, body, status);
    if (status != 200 || !answer.value(QStringLiteral("ok")).toBool())
        return answer;
    answer = withDocumentSnapshot(*this, answer, status);
    if (status != 200)
        return answer;
    // Also when nothing changed or only the hub's defaults did (no new
    // revision): clients refresh on these marks.
    markLocalApiResourcesChanged(localApiResourceUris());
    return answer;
}
