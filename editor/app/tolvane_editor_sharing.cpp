// Shared presets in the main window: a preset downloaded from the sharing
// browser goes to DocumentInsertFlows, which previews and merges it;
// "Share on Loopcellar" opens the service's upload page.

#include "app/tolvane_editor.h"

#include "app/HelpPages.h"
#include "foundation/tvbrowser.h"
#include "monitor/EventMonitor.h"
#include "sharing/LoopcellarBrowser.h"
#include "sharing/loopcellar/ServiceSettings.h"

#include <QAction>
#include <QMessageBox>

void tolvane_editor::initSharing()
{
    connect(m_ui.loopcellarBrowser, &LoopcellarBrowser::patchDownloaded, &m_insertFlows,
            &DocumentInsertFlows::onLoopcellarPatchDownloaded);
    connect(m_ui.loopcellarBrowser, &LoopcellarBrowser::pressed, this,
            &tolvane_editor::onLoopcellarBrowserFocused);
    connect(m_ui.actionShareOnLoopcellar, &QAction::triggered, this,
            &tolvane_editor::shareOnLoopcellar);
    connect(m_ui.eventMonitor, &EventMonitor::focusGained, this,
            &tolvane_editor::onEventMonitorFocused);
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
