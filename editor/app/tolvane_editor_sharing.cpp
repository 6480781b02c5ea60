// Shared presets in the main window: a preset downloaded from the sharing
// browser (or dropped from it) goes through the insert preview into the
// document; "Share on Loopcellar" opens the service's upload page.

#include "app/tolvane_editor.h"

#include "app/HelpPages.h"
#include "foundation/tvbrowser.h"
#include "monitor/EventMonitor.h"
#include "online/EditorEventFactory.h"
#include "sharing/LoopcellarBrowser.h"
#include "sharing/loopcellar/ServiceSettings.h"

#include <QAction>
#include <QBuffer>
#include <QMessageBox>

void tolvane_editor::initSharing()
{
    connect(m_ui.loopcellarBrowser, &LoopcellarBrowser::patchDownloaded, this,
            &tolvane_editor::onLoopcellarPatchDownloaded);
    connect(m_ui.loopcellarBrowser, &LoopcellarBrowser::pressed, this,
            &tolvane_editor::onLoopcellarBrowserFocused);
    connect(m_ui.actionShareOnLoopcellar, &QAction::triggered, this,
            &tolvane_editor::shareOnLoopcellar);
    connect(m_ui.eventMonitor, &EventMonitor::focusGained, this,
            &tolvane_editor::onEventMonitorFocused);
}

PipelineModel::InsertResult tolvane_editor::handleLoopcellarPatchInsert(
    const QModelIndex& at, const loopcellar::PatchExtended& patch, const QImage& image,
    const QPixmap&, int result, const loopcellar::File&, const QByteArray& data)
{
    // The browser reports failed downloads itself.
    if (result < 0)
        return PipelineModel::INSERT_NOTHING;
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return PipelineModel::INSERT_NOTHING;
    const bool dropped = at.isValid();
    m_telemetry.track(EditorEventFactory::makePatchShown(patch, dropped));
    const PipelineAskReason reason =
        !at.isValid() || at.row() + 1 == at.model()->rowCount() ? REASON_APPEND : REASON_INSERT;
    const QString name = QString::fromStdString(patch.title).toUpper();
    // The document's reader refuses anything that is not a preset; the
    // preview then says so and nothing is merged.
    QSharedPointer<PipelineModel> preview = doInsertPreview(
        SCENARIO_SHARED_PRESET, reason, buffer, name, m_document->getBuilder().getUnusedPipeCount(),
        m_document->getMappings().calcUnusedCount(), &patch, image);
    const PipelineModel::InsertResult inserted =
        preview ? mergeInsertPreview(at, *preview) : PipelineModel::INSERT_NOTHING;
    if (inserted != PipelineModel::INSERT_NOTHING)
        m_telemetry.track(EditorEventFactory::makePatchImported(patch, dropped, int(inserted)));
    showInsertMessageIfNeeded(inserted);
    return inserted;
}

void tolvane_editor::onLoopcellarPatchDownloaded(const loopcellar::PatchExtended& patch,
                                                 const QImage& image, const QPixmap&, int result,
                                                 const loopcellar::File&, const QByteArray& data)
{
    handleLoopcellarPatchInsert(QModelIndex(), patch, image, QPixmap(), result, loopcellar::File(),
                                data);
}

void tolvane_editor::onLoopcellarPatchDropped(const QModelIndex& at,
                                              const loopcellar::PatchExtended& patch,
                                              const QImage& image, const QPixmap&, int result,
                                              const loopcellar::File&, const QByteArray& data)
{
    handleLoopcellarPatchInsert(at, patch, image, QPixmap(), result, loopcellar::File(), data);
}

void tolvane_editor::shareOnLoopcellar()
{
    saveDocument();
    const QString origin = QString::fromStdString(loopcellar::loopcellarHost());
    // Only the service's own secure origin gets the user's browser.
    if (!origin.startsWith(QLatin1String("https://"))) {
        m_dialogs->showMessage(this, QMessageBox::Information,
                               QStringLiteral("Share on Loopcellar"),
                               LoopcellarBrowser::notConfiguredText());
        return;
    }
    tvbrowser::open(QUrl(origin + QStringLiteral("/upload-a-patch/")));
}

void tolvane_editor::onLoopcellarBrowserFocused(const QModelIndex&)
{
    setHelpPath(HelpPages::getHelpPath(HelpPages::HELP_INSERTING_FROM_LOOPCELLAR));
}

void tolvane_editor::onEventMonitorFocused()
{
    setHelpPath(HelpPages::getHelpPath(HelpPages::HELP_MIDI_MONITOR));
}
