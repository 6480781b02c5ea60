#pragma once

// A main window for tests: no telemetry set-up (unless a test asks for the
// product's start), no configuration utility unless a test names one,
// settings in the run's own folder.

#include "app/EditorDialogs.h"
#include "app/EditorStartup.h"
#include "app/tolvane_editor.h"
#include "foundation/EditorApp.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QWidget>

#include <memory>

inline void clearEditorSettings()
{
    auto settings = EditorApp::getSettings();
    settings->clear();
    settings->sync();
}

// Dialogs that never block a test: file dialogs are cancelled, messages
// dropped, and the unsaved-changes prompt answers Discard.
class QuietDialogs : public EditorDialogs
{
public:
    QString getOpenFileName(QWidget*, const QString&, const QString&, const QString&,
                            QString*) override
    {
        return {};
    }
    QString getSaveFileName(QWidget*, const QString&, const QString&, const QString&,
                            QString*) override
    {
        return {};
    }
    void showMessage(QWidget*, QMessageBox::Icon, const QString&, const QString&) override {}
    QAbstractButton* run(QMessageBox& box) override
    {
        for (QAbstractButton* button : box.buttons())
            if (button->text() == QLatin1String("&Discard"))
                return button;
        return nullptr;
    }
    void present(QDialog& dialog) override { dialog.reject(); }
    void presentWindow(QWidget& window) override { window.close(); }
};

struct EditorUnderTest
{
    explicit EditorUnderTest(const QString& utility = QString(), bool uiTestMode = true)
    {
        initEditorResources();
        qApp->setProperty("editorUiTestMode", uiTestMode);
        tolvane_editor::setConfigUtilityLocator([utility] { return utility; });
        window = std::make_unique<tolvane_editor>();
        qApp->setProperty("editorUiTestMode", true);
        window->setDialogs(std::make_unique<QuietDialogs>());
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
