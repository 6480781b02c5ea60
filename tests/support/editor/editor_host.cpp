/*
 * Prepares the process for a main window driven from outside, then reports where that window's
 * local API listens.
 */
#include "tests/support/editor/editor_host.h"

#include "app/EditorStartup.h"
#include "app/tolvane_editor.h"
#include "foundation/EditorApp.h"
#include "localapi/TolvaneLocalApiServer.h"

#include <QSettings>

#include <cstdio>

void prepareEditorHost(EditorApp& app)
{
    EditorApp::getSettings()->setValue(QStringLiteral("aiToolsEnabled"), true);
    initEditorResources();
    app.setProperty("editorUiTestMode", true);
    tolvane_editor::setConfigUtilityLocator([] { return QString(); });
}

bool announceEditorHost(const tolvane_editor& window, const char* program)
{
    const TolvaneLocalApiServer* server = window.localApiServer();
    if (!server || !server->isRunning()) {
        std::fprintf(stderr, "%s: the local API did not start\n", program);
        return false;
    }
    std::printf("ready %s\n", server->baseUrl().toUtf8().constData());
    // Output to a pipe is usually held in a buffer; without the flush, a reader could wait for the
    // line while this process runs on.
    std::fflush(stdout);
    return true;
}
