#pragma once
// What the window-free hosts of the document flows share, faked: the
// document, a session, scripted boxes, a parent widget and the preset-file
// prompt, which answers `promptAnswer` and records each format check (JSON
// by the file's suffix).

#include "DocumentTestSupport.h"

#include "device/session/Synchronization.h"

#include <QString>
#include <QStringList>
#include <QWidget>

template <class Host> class FakeDocumentHost : public Host
{
public:
    PipelineModel* document() const override { return doc; }
    TolvaneSync& session() override { return sync; }
    EditorDialogs& dialogs() override { return boxes; }
    QWidget* mainWidget() override { return &window; }
    bool promptPresetFileToRead(QString& path) override
    {
        ++prompts;
        path = promptAnswer;
        return !path.isEmpty();
    }
    bool isJsonPreset(const QString& path) const override
    {
        jsonChecks << path;
        return path.endsWith(QLatin1String(".json"));
    }

    PipelineModel* doc = nullptr;
    TolvaneSync sync;
    ScriptedDialogs boxes;
    QWidget window;
    int prompts = 0;
    QString promptAnswer;
    mutable QStringList jsonChecks;
};
