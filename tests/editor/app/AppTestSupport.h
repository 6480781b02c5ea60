#pragma once

// A main window for tests: no telemetry set-up, no configuration utility
// unless a test names one, settings in the run's own folder.

#include "app/EditorStartup.h"
#include "app/tolvane_editor.h"
#include "foundation/EditorApp.h"

#include <QAction>
#include <QApplication>
#include <QSettings>

#include <memory>

inline void clearEditorSettings()
{
    auto settings = EditorApp::getSettings();
    settings->clear();
    settings->sync();
}

struct EditorUnderTest
{
    explicit EditorUnderTest(const QString& utility = QString())
    {
        initEditorResources();
        qApp->setProperty("editorUiTestMode", true);
        tolvane_editor::setConfigUtilityLocator([utility] { return utility; });
        window = std::make_unique<tolvane_editor>();
        static_cast<EditorApp*>(qApp)->setEditorWnd(window.get());
        window->winId();
        window->initDpi();
    }
    ~EditorUnderTest()
    {
        static_cast<EditorApp*>(qApp)->setEditorWnd(nullptr);
        window.reset();
        tolvane_editor::setConfigUtilityLocator(nullptr);
    }
    std::unique_ptr<tolvane_editor> window;
};
