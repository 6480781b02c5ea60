// The port-name workflows over a host that is not the window: the help
// page, the file prompt, the format check, the boxes and the document all
// come through the host.

#include "DocumentTestSupport.h"
#include "FakeDocumentHost.h"
#include "WhenModal.h"

#include "app/IPortNameWorkflowsHost.h"
#include "app/PortNameWorkflows.h"
#include "device/DummySync.h"
#include "dialogs/MergePortNamesDialog.h"
#include "dialogs/PortNamesDialog.h"
#include "document/PipelineModel.h"
#include "online/EditorTelemetry.h"
#include "pipes/PipeNameProvider.h"

#include <QApplication>
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The presets these tests write are binary (.tvp).
class FakeHost : public FakeDocumentHost<IPortNameWorkflowsHost>
{
public:
    void showPortNamingHelp() override { ++helpShown; }

    int helpShown = 0;
};

class PortNameWorkflowsOverAHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The observer is shared by the whole process, so the no-op set here takes the events of
        // these tests and TearDown takes it out again before another test runs.
        EditorTelemetry::setObserver([](const EditorEvent&) {});
    }
    void TearDown() override { EditorTelemetry::setObserver(nullptr); }

    // A binary preset file whose first input port is named `name`.
    QString writePreset(const QString& name)
    {
        // First index 0 is the input side and second index 0 its first port, the slot that
        // getPortName(false, 0, 0) reads back after an import.
        QString preset[2][16], defaults[2][16];
        preset[0][0] = name;
        // A model with an undo stack of its own writes the file, so the fixture's document never
        // holds the name before the import.
        QUndoStack undo;
        DummySync offline;
        PipelineModel written(nullptr, &undo, 256, 512, preset, defaults, offline, nullptr);
        const QString path = dir.filePath(QStringLiteral("names.tvp"));
        // The file closes when the function returns, which flushes the preset to disk before a
        // caller reads the path.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QDataStream out(&file);
        EXPECT_TRUE(written.save(out));
        return path;
    }

    QTemporaryDir dir;
    QUndoStack undo;
    DummySync offline;
    // Members are built in the order declared: undo and offline have to come before the document,
    // and host, telemetry and names before flows.
    PipelineModel document{nullptr, &undo, 256, 512, nullptr, nullptr, offline, nullptr};
    FakeHost host;
    EditorTelemetry telemetry;
    BasePipeNameProvider names;
    PortNameWorkflows flows{host, telemetry, names, nullptr, nullptr};
};

TEST_F(PortNameWorkflowsOverAHost, ImportGoesThroughTheHostsPromptAndDocument)
{
    host.doc = &document;
    host.promptAnswer = writePreset(QStringLiteral("KEYS"));
    QWidget* parent = nullptr;
    // Set up before the import, which waits in the modal dialog. The parent is noted while the
    // dialog still exists.
    whenModal<MergePortNamesDialog>([&parent](MergePortNamesDialog& dialog) {
        parent = dialog.parentWidget();
        dialog.accept();
    });
    flows.importPortNames(false);
    EXPECT_EQ(host.helpShown, 1);
    EXPECT_EQ(host.prompts, 1);
    EXPECT_EQ(host.jsonChecks, QStringList{host.promptAnswer});
    EXPECT_EQ(parent, &host.window);
    EXPECT_EQ(document.getPortName(false, 0, 0), QStringLiteral("KEYS"));
    EXPECT_TRUE(host.boxes.shown.empty());

    // A cancelled prompt reads nothing.
    host.promptAnswer.clear();
    // The counters add up over the test, so the list is emptied here while prompts goes from 1 to
    // 2.
    host.jsonChecks.clear();
    flows.importPortNames(false);
    EXPECT_EQ(host.prompts, 2);
    EXPECT_TRUE(host.jsonChecks.isEmpty());

    // A file that is not there is reported in the host's box.
    EXPECT_FALSE(flows.importPortNamesFromFile(false, dir.filePath(QStringLiteral("gone.tvp"))));
    // An assertion that stops the test, because back() on an empty list is undefined.
    ASSERT_EQ(host.boxes.shown.size(), 1u);
    EXPECT_EQ(host.boxes.shown.back().icon, QMessageBox::Critical);
    EXPECT_TRUE(host.boxes.shown.back().text.startsWith(QStringLiteral("File ")));
}

TEST_F(PortNameWorkflowsOverAHost, WithoutADocumentOnlyTheHelpIsShown)
{
    // The file is a valid preset, so the import below fails for want of a document: host.doc is
    // left unset here.
    host.promptAnswer = writePreset(QStringLiteral("KEYS"));
    flows.editPortNames(32, false);
    flows.importPortNames(true);
    EXPECT_FALSE(flows.importPortNamesFromFile(true, host.promptAnswer));
    // One from the edit and one from the import; importing straight from a file adds none.
    EXPECT_EQ(host.helpShown, 2);
    EXPECT_EQ(host.prompts, 0);
    EXPECT_TRUE(host.jsonChecks.isEmpty());
    EXPECT_TRUE(host.boxes.shown.empty());
}

} // namespace
