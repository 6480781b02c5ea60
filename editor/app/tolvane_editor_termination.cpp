// Ending on a termination signal: nobody may be there to answer a prompt
// (a service manager, a session ending, the run script's virtual display).
#include "app/tolvane_editor.h"

#include "document/RecoveryFile.h"
#include "localapi/TolvaneLocalApiServer.h"
#include "sharing/LoopcellarBrowser.h"

#include <QFileInfo>

#include <cstdio>

void tolvane_editor::endForTerminationSignal()
{
    m_skipStoreOnClose = true;
    // The erase or flash stops after its current wait; the hub stays in its
    // update mode, which takes the next flash.
    if (m_sync.haltFirmwareChanges()) {
        std::fprintf(stderr, "The firmware upgrade was stopped: the hub stays in its update mode "
                             "and needs a new firmware flash.\n");
        std::fflush(stderr);
    }
    // A download that trickles would hold the end for as long as it lasts.
    m_ui.loopcellarBrowser->model().stopRequests();
    const bool unsaved = isWindowModified() || (m_sync.isFwConnected() && m_sync.isModified());
    if (unsaved && m_document) {
        QString error;
        const QString path =
            writeRecoveryPreset(*m_document, recoveryFolderPath(), m_fileName, &error);
        if (path.isEmpty())
            std::fprintf(stderr, "Unsaved changes could not be kept: %s\n",
                         error.toLocal8Bit().constData());
        else
            std::fprintf(stderr, "Unsaved changes written to %s\n",
                         QFile::encodeName(path).constData());
        std::fflush(stderr);
    }
    writePositionSettings();
    // Removes the discovery file, so the MCP programs stop looking for us.
    if (m_localApi)
        m_localApi->stop();
}
