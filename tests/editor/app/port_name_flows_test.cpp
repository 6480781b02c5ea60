// The main window's port-name edit: preset names through the undo stack,
// the hub's default names directly, the statistics the telemetry gets.

#include "AppTestSupport.h"
#include "DocumentTestSupport.h"
#include "WhenModal.h"

#include "device/DummySync.h"
#include "dialogs/MergePortNamesDialog.h"
#include "dialogs/PortNamesDialog.h"
#include "foundation/HelpBrowser.h"
#include "pipe_library/midi_pipe_factory.h"
#include "online/EditorTelemetry.h"
#include "tests/support/document/recording_sync.h"

#include <QAction>
#include <QApplication>
#include <QDataStream>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {
// An event's properties as texts, key by key.
std::map<std::string, std::string> valuesOf(const EditorEvent& event)
{
    // Values are read as text, so numbers compare as strings such as "14", and the sorted map
    // makes the comparison independent of the order of the properties.
    std::map<std::string, std::string> values;
    for (auto it = event.properties().begin(); it != event.properties().end(); ++it)
        values[it.key().toStdString()] = it.value().toString().toStdString();
    return values;
}
} // namespace

namespace {

// A missing box fails the test by name before the pointer is used. The ASSERT returns from this
// helper alone, so the calling dialog step still goes on to accept or reject, and the modal loop
// ends.
void setBox(QDialog& dialog, const char* name, const QString& text)
{
    auto* box = dialog.findChild<QLineEdit*>(QLatin1String(name));
    ASSERT_NE(box, nullptr) << name;
    box->setText(text);
}

// Runs the port-name flows on the editor's window with a recorder in place of the hub. The tests
// look at three places: the document with its undo stack, the calls kept in sync, and the
// telemetry collected in events. A modal dialog blocks the flow that opens it, so a test hands its
// dialog steps to whenModal() before it starts the flow.
class PortNameFlows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearEditorSettings();
        sync.connected = true;
        document().bindSync(sync);
        EditorTelemetry::setObserver([this](const EditorEvent& event) { events.push_back(event); });
    }
    // The observer captures this fixture, and events is destroyed before editor, so an event sent
    // while the window closes would otherwise land in a dead vector.
    void TearDown() override { EditorTelemetry::setObserver(nullptr); }

    PipelineModel& document() { return *editor.window->document(); }
    // Searches from the newest event back and gives nullptr when no event has that name. The
    // pointer leads into events, so it is good only until the next event is added.
    const EditorEvent* lastEvent(const char* name) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->getName() == QLatin1String(name))
                return &*it;
        return nullptr;
    }

    // The window's boxes go to scripted dialogs; a box shown around them is
    // closed and counted.
    ScriptedDialogs& scriptDialogs()
    {
        auto dialogs = std::make_unique<ScriptedDialogs>();
        // Ownership goes to the window with the move, so the reference is taken before it. A
        // repeated call installs a fresh object, so shown starts empty again.
        ScriptedDialogs& scripted = *dialogs;
        editor.window->setDialogs(std::move(dialogs));
        if (!bypassGuard.isActive()) {
            bypassGuard.setInterval(5);
            QObject::connect(&bypassGuard, &QTimer::timeout, [this] {
                // Timers keep firing inside the nested event loop of a modal box, which lets this
                // close a box that would otherwise block the test. Other modal dialogs fail the
                // cast and are left to whenModal().
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    ++bypassedBoxes;
                    box->accept();
                }
            });
            bypassGuard.start();
        }
        return scripted;
    }
    static QString lastShown(const ScriptedDialogs& scripted)
    {
        return scripted.shown.empty() ? QString() : scripted.shown.back().text;
    }

    RecordingSync sync; // outlives the window, which holds it
    EditorUnderTest editor;
    std::vector<EditorEvent> events;
    QTimer bypassGuard;
    int bypassedBoxes = 0;
};

TEST_F(PortNameFlows, PresetNamesChangeInOneUndoStepAndReachTheHubOnce)
{
    QUndoStack* undo = document().getUndoStack();
    const int steps = undo->count();
    whenModal<PortNamesDialog>([](PortNamesDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit Preset Port Names..."));
        setBox(dialog, "txtMidiInA", QStringLiteral("KEYS"));
        setBox(dialog, "txtMidiOutC", QStringLiteral("LEAD"));
        dialog.accept();
    });
    editor.window->portNameFlows().editPortNames(32, false);

    EXPECT_TRUE(editor.window->findChild<HelpBrowser*>()->source().toString().endsWith(
        QLatin1String("/port-naming.html")));
    EXPECT_EQ(undo->count(), steps + 1);
    // The numbers are side, then port: txtMidiInA is 0 0 and txtMidiOutC is 1 2. The other 30
    // ports send nothing.
    EXPECT_EQ(sync.callsStartingWith(QStringLiteral("setPortName")),
              QStringList({QStringLiteral("setPortName 0 0 KEYS"),
                           QStringLiteral("setPortName 1 2 LEAD")}));
    EXPECT_TRUE(sync.callsStartingWith(QStringLiteral("setDefaultPortNames")).isEmpty());
    EXPECT_EQ(document().getPortName(false, 0, 0), QStringLiteral("KEYS"));
    EXPECT_EQ(document().getPortName(false, 1, 2), QStringLiteral("LEAD"));

    const EditorEvent* event = lastEvent("port_name_edit");
    ASSERT_NE(event, nullptr);
    // Ports 0 to 7 of a side count as physical and 8 to 15 as virtual, so each group has 2 x 8 =
    // 16. Two physical names were typed, which leaves ppo at 16 - 2 = 14 and puts ppc at 2, while
    // pvo stays at 16. KEYS and LEAD both have four letters, which gives 4 for pmin, pmax and
    // pavg.
    const std::map<std::string, std::string> expected = {
        {"s", "0"},   {"r", "1"},   {"ppo", "14"}, {"ppi", "0"},  {"ppc", "2"}, {"pvo", "16"},
        {"pvi", "0"}, {"pvc", "0"}, {"pmin", "4"}, {"pmax", "4"}, {"pavg", "4"}};
    EXPECT_EQ(valuesOf(*event), expected);

    undo->undo();
    EXPECT_EQ(document().getPortName(false, 0, 0), QString());
    // Undo has to reach the hub as well as the document, or the two would differ after it.
    EXPECT_EQ(sync.portNames[1][2], QString());
}

TEST_F(PortNameFlows, DefaultNamesGoToTheHubOnceWithoutUndoStep)
{
    // The name is placed in the hub and not in the document, so finding it in the dialog shows
    // that the dialog is filled from the hub.
    sync.defaultPortNames[0][1] = QStringLiteral("PADS");
    QUndoStack* undo = document().getUndoStack();
    const int steps = undo->count();
    whenModal<PortNamesDialog>([](PortNamesDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit Default Port Names..."));
        EXPECT_EQ(dialog.pnid2edit(1)->text(), QStringLiteral("PADS"));
        setBox(dialog, "txtUsbOutD", QStringLiteral("LAPTOP"));
        dialog.accept();
    });
    editor.window->portNameFlows().editPortNames(32, true);

    EXPECT_EQ(undo->count(), steps);
    EXPECT_EQ(sync.callsStartingWith(QStringLiteral("setDefaultPortNames")).size(), 1);
    EXPECT_TRUE(sync.callsStartingWith(QStringLiteral("setPortName")).isEmpty());
    EXPECT_EQ(sync.defaultPortNames[1][7], QStringLiteral("LAPTOP"));
    EXPECT_EQ(sync.defaultPortNames[0][1], QStringLiteral("PADS"));
    EXPECT_EQ(document().getPortName(true, 1, 7), QStringLiteral("LAPTOP"));
    const EditorEvent* event = lastEvent("port_name_edit");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(valuesOf(*event).at("s"), "1");
    // One of 16 default ports was typed, so dpo is 16 - 1 = 15, with PADS counted among the
    // unchanged. Kept names are measured too: PADS has 4 letters and LAPTOP 6, so the average is
    // (4 + 6) / 2 = 5. The ppo key is left out of the event altogether.
    EXPECT_EQ(valuesOf(*event).at("dpc"), "1");
    EXPECT_EQ(valuesOf(*event).at("dpo"), "15");
    EXPECT_EQ(valuesOf(*event).at("dmin"), "4");
    EXPECT_EQ(valuesOf(*event).at("dmax"), "6");
    EXPECT_EQ(valuesOf(*event).at("davg"), "5");
    EXPECT_EQ(valuesOf(*event).count("ppo"), 0u);
}

TEST_F(PortNameFlows, HubGoneWhileTheDefaultsDialogIsOpenWritesNothing)
{
    const ScriptedDialogs& scripted = scriptDialogs();
    whenModal<PortNamesDialog>([this](PortNamesDialog& dialog) {
        setBox(dialog, "txtMidiInA", QStringLiteral("GONE"));
        // The hub goes away while the dialog is still open, so a check made before opening it is
        // not enough; the flow has to look again after the accept.
        sync.connected = false;
        dialog.accept();
    });
    editor.window->portNameFlows().editPortNames(0, true);

    // Zero shows that the message went through the window's dialogs and not through a separate
    // QMessageBox.
    EXPECT_EQ(bypassedBoxes, 0);
    EXPECT_EQ(lastShown(scripted),
              QStringLiteral("The hub was disconnected, so its default port names were not "
                             "changed."));
    EXPECT_TRUE(sync.calls.isEmpty()) << sync.calls.join(',').toStdString();
    EXPECT_EQ(document().getPortName(true, 0, 0), QString());
}

// A cancelled edit still sends its event, with r at 0. Even ppo, the count of unchanged ports, is
// 0 and not 16, so the zeros stand for no result rather than for no change.
TEST_F(PortNameFlows, CancelChangesNothingAndSendsZeroStatistics)
{
    const int steps = document().getUndoStack()->count();
    whenModal<PortNamesDialog>([](PortNamesDialog& dialog) {
        setBox(dialog, "txtMidiInA", QStringLiteral("NOPE"));
        dialog.reject();
    });
    editor.window->portNameFlows().editPortNames(32, false);
    EXPECT_EQ(document().getUndoStack()->count(), steps);
    EXPECT_TRUE(sync.calls.isEmpty());
    const EditorEvent* event = lastEvent("port_name_edit");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(valuesOf(*event).at("r"), "0");
    for (const char* key : {"ppo", "ppc", "pvo", "pmax"})
        EXPECT_EQ(valuesOf(*event).at(key), "0") << key;
}

// A preset file holding the given names; every other place is empty.
QString writePreset(const QTemporaryDir& dir, const char* name,
                    std::function<void(QString (&)[2][16], QString (&)[2][16])> fill)
{
    QString preset[2][16], defaults[2][16];
    fill(preset, defaults);
    // The model gets its own undo stack and sync, so building and saving it leaves the editor's
    // stack and recorded calls alone. Both are declared before the model and so outlive it.
    QUndoStack undo;
    DummySync offline;
    PipelineModel document(nullptr, &undo, 256, 512, preset, defaults, offline, nullptr);
    const QString path = dir.filePath(QLatin1String(name));
    QFile file(path);
    // EXPECT is used because a failing ASSERT can return only from a void function, and this one
    // returns the path. The file is closed when it goes out of scope, so its content is complete
    // before the caller imports it.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QDataStream out(&file);
    EXPECT_TRUE(document.save(out));
    return path;
}

class PortNameImport : public PortNameFlows
{
protected:
    QTemporaryDir dir;

    // Imports and returns the text of the message box shown, if any.
    QString importTold(bool defaults, const QString& path)
    {
        // New scripted dialogs per call keep the text of an earlier import from being returned
        // again, so a loop can call this once per file. The merge dialog is not handled here: a
        // caller whose file reaches it sets up whenModal() first.
        const ScriptedDialogs& scripted = scriptDialogs();
        editor.window->portNameFlows().importPortNamesFromFile(defaults, path);
        EXPECT_EQ(bypassedBoxes, 0);
        return lastShown(scripted);
    }
};

TEST_F(PortNameImport, PresetNamesFromAFileArriveInOneUndoStep)
{
    const QString path = writePreset(dir, "names.tvp", [](auto& preset, auto&) {
        preset[0][0] = QStringLiteral("KEYS");
        preset[1][3] = QStringLiteral("LEAD");
    });
    const int steps = document().getUndoStack()->count();
    int rows = -1;
    QString title;
    whenModal<MergePortNamesDialog>([&](MergePortNamesDialog& dialog) {
        rows = dialog.rowCount();
        title = dialog.windowTitle();
        dialog.accept();
    });
    EXPECT_TRUE(editor.window->portNameFlows().importPortNamesFromFile(false, path));
    EXPECT_EQ(title, QStringLiteral("Import Preset Port Names..."));
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(document().getUndoStack()->count(), steps + 1);
    EXPECT_EQ(document().getPortName(false, 0, 0), QStringLiteral("KEYS"));
    EXPECT_EQ(document().getPortName(false, 1, 3), QStringLiteral("LEAD"));
    EXPECT_EQ(sync.callsStartingWith(QStringLiteral("setPortName")).size(), 2);
    EXPECT_TRUE(sync.callsStartingWith(QStringLiteral("setDefaultPortNames")).isEmpty());
    const EditorEvent* event = lastEvent("merge_names");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(valuesOf(*event).at("s"), "1");
    EXPECT_EQ(valuesOf(*event).at("r"), "1");
    // Both names come from the file, so ppi is 2 and ppo is 16 - 2 = 14. The default names are
    // counted as well, although the dialog had no row for them, and all 16 stay as they were.
    EXPECT_EQ(valuesOf(*event).at("ppi"), "2");
    EXPECT_EQ(valuesOf(*event).at("ppo"), "14");
    EXPECT_EQ(valuesOf(*event).at("dpo"), "16");
}

// Offline the preset names are compared on effective names; a port that
// only inherits its device default keeps inheriting it.
TEST_F(PortNameImport, OfflineImportKeepsInheritedDefaultsOutOfThePreset)
{
    QString defaults[2][16];
    defaults[0][1] = QStringLiteral("PADS");
    defaults[1][6] = QStringLiteral("LAPTOP");
    document().setPortNames(true, defaults, false);
    // Drops whatever the setup recorded, so the checks below see the import's calls alone.
    sync.calls.clear();
    const QString path = writePreset(dir, "names.tvp", [](auto& preset, auto&) {
        preset[0][0] = QStringLiteral("KEYS");
        preset[1][6] = QStringLiteral("DAW");
    });
    // Button text that starts with a star stands for an empty name: port 0 0 is empty in the
    // document and gives "* FROM A", port 0 1 is empty in the file and gives "* FROM B".
    QStringList rows;
    whenModal<MergePortNamesDialog>([&rows](MergePortNamesDialog& dialog) {
        for (int row = 0; row < dialog.rowCount(); ++row)
            rows << dialog.currentButton(row)->text() + "/" + dialog.incomingButton(row)->text();
        dialog.accept();
    });
    EXPECT_TRUE(editor.window->portNameFlows().importPortNamesFromFile(false, path));
    // Where the current name is set it stays chosen: PADS and LAPTOP are kept.
    EXPECT_EQ(rows, QStringList({QStringLiteral("* FROM A/KEYS"), QStringLiteral("PADS/* FROM B"),
                                 QStringLiteral("LAPTOP/DAW")}));
    EXPECT_EQ(document().getPortName(false, 0, 0), QStringLiteral("KEYS"));
    // The merge result for this port is PADS, which it already inherits. Storing it as a preset
    // name would tie the port to that text even after the default changes, so its own name stays
    // empty. The same holds for LAPTOP at 1 6.
    EXPECT_EQ(document().getPortName(false, 0, 1), QString());
    EXPECT_EQ(document().getPortName(false, 1, 6), QString());
    EXPECT_EQ(document().getPortName(true, 0, 1), QStringLiteral("PADS"));
    EXPECT_EQ(sync.callsStartingWith(QStringLiteral("setPortName")),
              QStringList({QStringLiteral("setPortName 0 0 KEYS")}));
    EXPECT_TRUE(sync.callsStartingWith(QStringLiteral("setDefaultPortNames")).isEmpty());
}

TEST_F(PortNameImport, DefaultNamesComeFromTheFilesEffectiveNamesWithoutVirtualPorts)
{
    // Port 0 4 has its name in the file's preset set and port 1 0 in its default set; both are
    // offered, since either set can supply the effective name. Port 0 9 is virtual and gets no
    // row.
    const QString path = writePreset(dir, "defaults.tvp", [](auto& preset, auto& defaults) {
        preset[0][4] = QStringLiteral("USB IN");
        defaults[1][0] = QStringLiteral("OUT A");
        preset[0][9] = QStringLiteral("VIRT");
    });
    const int steps = document().getUndoStack()->count();
    QStringList ports;
    whenModal<MergePortNamesDialog>([&](MergePortNamesDialog& dialog) {
        for (int row = 0; row < dialog.rowCount(); ++row)
            ports << dialog.mergedEdit(row)->text();
        dialog.accept();
    });
    EXPECT_TRUE(editor.window->portNameFlows().importPortNamesFromFile(true, path));
    EXPECT_EQ(ports, QStringList({QStringLiteral("USB IN"), QStringLiteral("OUT A")}));
    EXPECT_EQ(document().getUndoStack()->count(), steps);
    EXPECT_EQ(sync.callsStartingWith(QStringLiteral("setDefaultPortNames")).size(), 1);
    EXPECT_TRUE(sync.callsStartingWith(QStringLiteral("setPortName")).isEmpty());
    EXPECT_EQ(sync.defaultPortNames[0][4], QStringLiteral("USB IN"));
    EXPECT_EQ(sync.defaultPortNames[0][9], QString());
    EXPECT_EQ(document().getPortName(false, 0, 9), QString());
}

TEST_F(PortNameImport, HubGoneDuringADefaultsImportWritesNoDefaults)
{
    const QString path = writePreset(
        dir, "defaults.tvp", [](auto& preset, auto&) { preset[0][4] = QStringLiteral("USB IN"); });
    const ScriptedDialogs& scripted = scriptDialogs();
    whenModal<MergePortNamesDialog>([this](MergePortNamesDialog& dialog) {
        // The merge dialog has already offered its row when the connection drops. Accepting it
        // must then make the import return false and leave hub and document untouched.
        sync.connected = false;
        dialog.accept();
    });
    EXPECT_FALSE(editor.window->portNameFlows().importPortNamesFromFile(true, path));
    EXPECT_EQ(bypassedBoxes, 0);
    EXPECT_EQ(lastShown(scripted),
              QStringLiteral("The hub was disconnected, so its default port names were not "
                             "changed."));
    EXPECT_TRUE(sync.calls.isEmpty()) << sync.calls.join(',').toStdString();
    EXPECT_EQ(document().getPortName(true, 0, 4), QString());
}

TEST_F(PortNameImport, FilesThatChangeNothingSayWhy)
{
    document().setPortNames(
        false,
        [] {
            // An array cannot be returned by value, so the lambda returns a pointer to its first
            // row; static keeps the names alive after it returns.
            static QString names[2][16];
            names[0][2] = QStringLiteral("SAME");
            return names;
        }(),
        false);
    sync.calls.clear();
    const int steps = document().getUndoStack()->count();
    // The files are written while this table is initialised, before the first import. No
    // whenModal() is prepared, because none of these files is expected to get as far as the merge
    // dialog.
    const struct
    {
        const char* name;
        QString path;
        QString told;
    } cases[] = {
        {"no names", writePreset(dir, "none.tvp", [](auto&, auto&) {}),
         QStringLiteral("The selected preset file does not define any port names.")},
        {"identical names",
         writePreset(dir, "same.tvp", [](auto& preset, auto&) { preset[0][2] = "SAME"; }),
         QStringLiteral("The port names are already identical.")},
        {"not a preset",
         [this] {
             QFile file(dir.filePath(QStringLiteral("junk.tvp")));
             file.open(QIODevice::WriteOnly);
             file.write("not a preset at all");
             return file.fileName();
         }(),
         QStringLiteral("Preset couldn't be loaded!")},
        {"missing file", dir.filePath(QStringLiteral("gone.tvp")),
         QStringLiteral("File %1 couldn't be opened for reading!")
             .arg(QDir::toNativeSeparators(dir.filePath(QStringLiteral("gone.tvp"))))},
        {"a folder", dir.path(),
         QStringLiteral("File %1 couldn't be opened for reading!")
             .arg(QDir::toNativeSeparators(dir.path()))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(importTold(false, c.path), c.told);
        EXPECT_EQ(document().getUndoStack()->count(), steps);
        EXPECT_TRUE(sync.calls.isEmpty()) << sync.calls.join(',').toStdString();
        EXPECT_EQ(document().getPortName(false, 0, 2), QStringLiteral("SAME"));
    }
    const EditorEvent* event = lastEvent("merge_names");
    ASSERT_NE(event, nullptr);
    // An import with nothing to merge still leaves a merge_names event, and its r of -2 sets it
    // apart from the 1 of an accepted merge.
    EXPECT_EQ(valuesOf(*event).at("r"), "-2");
}

// Import Port Names offers binary and JSON presets in the window's file
// dialog, shows the port-naming help, and reads a JSON preset's names.
TEST_F(PortNameImport, ImportsNamesFromAJsonPresetChosenInTheOpenDialog)
{
    QString preset[2][16], defaults[2][16];
    preset[0][0] = QStringLiteral("KEYS");
    preset[1][3] = QStringLiteral("LEAD");
    QUndoStack undo;
    DummySync offline;
    PipelineModel source(nullptr, &undo, 256, 512, preset, defaults, offline, nullptr);
    source.addNewPipe(midilib::MidiPipeFactory::createInput(0), QModelIndex(), true);
    const QString path = dir.filePath(QStringLiteral("names.json"));
    {
        // The enclosing block closes the file before the import opens it; otherwise buffered bytes
        // could still be missing.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QString error;
        QStringList warnings;
        ASSERT_TRUE(source.saveJson(file, editor.window->liveInfo(), &editor.window->liveInfo(),
                                    &error, &warnings))
            << error.toStdString();
    }
    auto dialogs = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs& scripted = *dialogs;
    scripted.openAnswers.push_back(path);
    editor.window->setDialogs(std::move(dialogs));
    // trigger() does not return until the import is over, so the step that closes the merge dialog
    // has to be registered first.
    whenModal<MergePortNamesDialog>([](MergePortNamesDialog& dialog) { dialog.accept(); });
    editor.window->findChild<QAction*>(QStringLiteral("actionPresetImportPortNames"))->trigger();

    ASSERT_EQ(scripted.openCalls.size(), 1u);
    EXPECT_TRUE(scripted.openCalls[0].filter.contains(QLatin1String("*.tvp *.json")))
        << scripted.openCalls[0].filter.toStdString();
    for (const auto& box : scripted.shown)
        EXPECT_NE(box.text, QStringLiteral("Preset couldn't be loaded!"));
    EXPECT_EQ(document().getPortName(false, 0, 0), QStringLiteral("KEYS"));
    EXPECT_EQ(document().getPortName(false, 1, 3), QStringLiteral("LEAD"));
    EXPECT_TRUE(editor.window->findChild<HelpBrowser*>()->source().toString().contains(
        QLatin1String("port-naming")));
}

// The editor's own JSON saves, with and without comment rows: each reaches
// the merge dialog, as File > Open reads them.
TEST_F(PortNameImport, JsonPresetsWithCommentsReachTheMergeDialog)
{
    const struct
    {
        const char* name;
        QStringList comments;
    } cases[] = {
        {"no comment", {}},
        {"a comment row", {QStringLiteral("Lead")}},
        {"two comment rows", {QStringLiteral("top"), QStringLiteral("second")}},
    };
    // Numbers both the JSON file and the port: the rounds use names0.json with port 1, names1.json
    // with port 2 and names2.json with port 3. The document keeps PADS from the earlier rounds, so
    // a repeated port would have nothing left to merge.
    int file = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString preset[2][16], defaults[2][16];
        const int port = 1 + file; // a port the document has not named yet
        preset[0][port] = QStringLiteral("PADS");
        QUndoStack undo;
        DummySync offline;
        PipelineModel source(nullptr, &undo, 256, 512, preset, defaults, offline, nullptr);
        source.setAnnotationSizeLimit(1024);
        for (const QString& comment : c.comments)
            source.addInitialAnnotation(comment);
        source.addNewPipe(midilib::MidiPipeFactory::createInput(0), QModelIndex(), true);
        const QString path = dir.filePath(QStringLiteral("names%1.json").arg(file++));
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            QString error;
            ASSERT_TRUE(source.saveJson(out, editor.window->liveInfo(), &editor.window->liveInfo(),
                                        &error, nullptr))
                << error.toStdString();
        }
        bool merged = false;
        whenModal<MergePortNamesDialog>([&merged](MergePortNamesDialog& dialog) {
            merged = true;
            dialog.accept();
        });
        EXPECT_EQ(importTold(false, path).toStdString(), "");
        // An empty message alone would also fit an import that ended silently, so the flag proves
        // that the dialog really opened.
        EXPECT_TRUE(merged);
        EXPECT_EQ(document().getPortName(false, 0, uint8_t(port)).toStdString(), "PADS");
    }
}

// Which names each side of a merge offers, by the sets shown.
TEST_F(PortNameImport, MergeSourcesFollowTheSetsShown)
{
    QString mainPreset[2][16], mainDefaults[2][16];
    mainDefaults[0][0] = QStringLiteral("HUB A");
    mainDefaults[0][9] = QStringLiteral("V DEF"); // virtual, no preset name
    QString inPreset[2][16], inDefaults[2][16];
    // V DEF is a default name in one model and a preset name in the other, yet port 0 9 gets no
    // row in any of the cases, because the compared texts agree.
    inPreset[0][0] = QStringLiteral("KEYS");
    inPreset[0][9] = QStringLiteral("V DEF");
    QUndoStack undo;
    DummySync offline;
    PipelineModel main(nullptr, &undo, 256, 512, mainPreset, mainDefaults, offline, nullptr);
    PipelineModel incoming(nullptr, &undo, 256, 512, inPreset, inDefaults, offline, nullptr);

    const struct
    {
        const char* name;
        ICommonEditorActions::MergeShow show;
        QStringList rows; // current button / incoming button per row
    } cases[] = {
        // Effective preset names: the default "HUB A" stands in for the empty preset name.
        {"preset names only", ICommonEditorActions::MERGE_SHOW_PRESET, {"HUB A/KEYS"}},
        // Own names each; the virtual default moved into the preset set, so port 9 agrees.
        {"both sets", ICommonEditorActions::MERGE_SHOW_BOTH, {"* HUB A/KEYS", "HUB A/* FROM A"}},
        // Main defaults against the incoming effective names.
        {"default names only", ICommonEditorActions::MERGE_SHOW_DEFAULTS, {"HUB A/KEYS"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList rows;
        whenModal<MergePortNamesDialog>([&rows](MergePortNamesDialog& dialog) {
            for (int row = 0; row < dialog.rowCount(); ++row)
                rows << dialog.currentButton(row)->text() + "/"
                            + dialog.incomingButton(row)->text();
            // The rows are read while the dialog is open; rejecting it keeps a round from changing
            // the names that the next one compares.
            dialog.reject();
        });
        QString results[2][2][16];
        unsigned long long mask = 0;
        EXPECT_FALSE(editor.window->handleNameMerge(ICommonEditorActions::MERGE_INSERT_PREVIEW,
                                                    editor.window.get(), QStringLiteral("Merge"),
                                                    results, main, incoming, c.show, true, true,
                                                    &mask, false, false));
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(mask, 0u) << "a cancelled merge leaves the mask";
    }
}

TEST(PortNameStatistics, CountsOwnIncomingAndCustomPerGroup)
{
    // fill gets the own names, the offered names and the merge result, in that order. expected
    // lists own, incoming and custom for the physical ports, the same three for the virtual ports,
    // and then the shortest, longest and average length.
    struct Case
    {
        const char* name;
        std::function<void(QString (&)[2][16], QString (&)[2][16], QString (&)[2][16])> fill;
        name_merge_stats_t expected;
    };
    const Case cases[] = {
        {"all empty", [](auto&, auto&, auto&) {}, {16, 0, 0, 16, 0, 0, 0, 0, 0}},
        {"one name taken from the offer",
         [](auto&, auto& second, auto& result) {
             // Port 3 matches the offer and differs from the empty own name, so one physical port
             // moves from own to incoming: 15, 1, 0.
             second[0][3] = result[0][3] = QStringLiteral("ABC");
         },
         {15, 1, 0, 16, 0, 0, 3, 3, 3}},
        {"kept beats offered when both match",
         [](auto& first, auto& second, auto& result) {
             // The result equals both sources and counts as own, so the virtual ports stay at 16,
             // 0, 0. Its four letters are measured all the same.
             first[1][9] = second[1][9] = result[1][9] = QStringLiteral("SAME");
         },
         {16, 0, 0, 16, 0, 0, 4, 4, 4}},
        {"typed names, average rounds down",
         [](auto& first, auto&, auto& result) {
             // AB matches neither OLD nor the empty offer, so it is custom; ABCDE at port 15 is
             // custom among the virtual ports. The average is (2 + 5) / 2 = 3 in whole numbers.
             first[0][0] = QStringLiteral("OLD");
             result[0][0] = QStringLiteral("AB");
             result[1][15] = QStringLiteral("ABCDE");
         },
         {15, 0, 1, 15, 0, 1, 2, 5, 3}},
        {"a cleared name matches the empty offer and is not measured",
         [](auto& first, auto&, auto& result) {
             // The empty result differs from VIRT but equals the empty offer, so it counts as
             // incoming. Its length of 0 is skipped; if it were measured, shortest would be 0
             // instead of the 1 that comes from X.
             first[0][8] = QStringLiteral("VIRT");
             result[0][1] = QStringLiteral("X");
         },
         {15, 0, 1, 15, 1, 0, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString first[2][16], second[2][16], result[2][16];
        c.fill(first, second, result);
        name_merge_stats_t stats;
        PortNameWorkflows::countPortNameDifferences(stats, first, second, result);
        // Both structs are spread out in the same field order, so one comparison covers all nine
        // values and a failure prints them together.
        const uint64_t got[] = {stats.ownPhysical, stats.incomingPhysical, stats.customPhysical,
                                stats.ownVirtual,  stats.incomingVirtual,  stats.customVirtual,
                                stats.shortest,    stats.longest,          stats.average};
        const uint64_t want[] = {
            c.expected.ownPhysical, c.expected.incomingPhysical, c.expected.customPhysical,
            c.expected.ownVirtual,  c.expected.incomingVirtual,  c.expected.customVirtual,
            c.expected.shortest,    c.expected.longest,          c.expected.average};
        EXPECT_EQ(std::vector<uint64_t>(std::begin(got), std::end(got)),
                  std::vector<uint64_t>(std::begin(want), std::end(want)));
    }
}

} // namespace
