// File -> Export/Import Everything of the main window against fake hubs.
#include "AppTestSupport.h"
#include "BackupFiles.h"
#include "DocumentTestSupport.h"
#include "HubTestSupport.h"

#include "../device/hub_session.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Every preset slot with its own pipeline, names and comments, and
// microtunings in several slots.
void fillHub(FakeHub& hub)
{
    // Each slot gets different contents, so a preset that lands in the wrong slot shows up. For n
    // = 2 the pipeline is Input 2, Transpose +3, Output 2, the description is "Preset 3", and the
    // port names are "In 2" at index 2 and "Out 2" at index 18.
    for (int n = 0; n < 8; ++n) {
        LocalPreset local;
        const uint8_t input = local.builder.addInput(uint8_t(n));
        const uint8_t transpose =
            local.builder.insertNewPipe(input, MidiPipeFactory::createTranspose(int8_t(n + 1)));
        local.builder.insertNewPipe(transpose, MidiPipeFactory::createOutput(uint8_t(n)));
        FakeHub::Preset& p = hub.preset(n);
        putOnHub(local, p);
        p.stored = true;
        p.description = text("Preset " + std::to_string(n + 1));
        p.portNames[size_t(n)] = text("In " + std::to_string(n));
        p.portNames[16 + size_t(n)] = text("Out " + std::to_string(n));
        Annotations a;
        a.set(uint16_t(0x0100 + n), QString("comment %1").arg(n));
        const QByteArray c = a.serialize(1024);
        p.comments.assign(c.begin(), c.end());
    }
    // Slots 0 and 5 are filled with empty ones between them, so the slot numbers have to survive
    // as well as the values. 40000 is not a multiple of 32768, so rounding to whole multiples
    // would be noticed.
    hub.microtuning(0).values = {3u * 32768u, 32768, 65536, 98304};
    hub.microtuning(0).description = text("thirds");
    hub.microtuning(5).values = {32768, 40000};
    hub.microtuning(5).description = text("odd");
    hub.setName("Studio hub");
}

// Compares the hubs' memory directly and not two dumps, so a mistake made alike in reading and
// writing a dump cannot hide. The checks are not fatal, and one run lists every difference.
void expectSameMemory(FakeHub& a, FakeHub& b)
{
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(a.preset(n).pipes, b.preset(n).pipes);
        EXPECT_EQ(a.preset(n).heads, b.preset(n).heads);
        EXPECT_EQ(a.preset(n).mappings, b.preset(n).mappings);
        EXPECT_EQ(a.preset(n).table, b.preset(n).table);
        EXPECT_EQ(a.preset(n).description, b.preset(n).description);
        EXPECT_EQ(a.preset(n).portNames, b.preset(n).portNames);
        EXPECT_EQ(a.preset(n).comments, b.preset(n).comments);
        EXPECT_EQ(a.preset(n).stored, b.preset(n).stored);
    }
    for (int slot = 0; slot < 8; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(a.microtuning(slot).values, b.microtuning(slot).values);
        EXPECT_EQ(a.microtuning(slot).description, b.microtuning(slot).description);
    }
}

class BackupFlow : public ::testing::Test
{
public:
    // A session in sync with its hub: an empty preset sent to it.
    static void bringInSync(HubSession& s)
    {
        // Connecting alone does not put the session in sync, and an import is refused until it is;
        // the upload does that. A failed assertion here leaves only this helper, not the test that
        // called it.
        ASSERT_EQ(s.connect(), TolvaneSync::CONNECT_OK);
        LocalPreset empty;
        int error = 0;
        ASSERT_TRUE(s.sync->upload(empty.pipes, empty.mappings, error));
        ASSERT_EQ(s.sync->getStatus(), TolvaneSync::STATUS_IN_SYNC);
    }
    void exportTo(TolvaneSync& session)
    {
        // The dialogs are scripted, so the answer must be queued before the flow starts and asks
        // for it.
        dialogs().saveAnswers.push_back({path, {}});
        window.backupFlows().exportAllFrom(session);
    }
    // Queues both answers in advance. The flow asks for confirmation first and for the file only
    // after a Yes.
    void importFrom(TolvaneSync& session, const QString& answer = QStringLiteral("&Yes"))
    {
        dialogs().promptAnswers.push_back(answer);
        dialogs().openAnswers.push_back(path);
        window.backupFlows().importAllInto(session);
    }
    // Lists the message boxes as "title: text". Confirmations are recorded separately in asked, so
    // a successful import leaves this list empty although it asked a question.
    QStringList messages() const
    {
        QStringList out;
        for (const ShownBox& box : editor.dialogs->shown)
            out << box.title + ": " + box.text;
        return out;
    }
    ScriptedDialogs& dialogs() { return *editor.dialogs; }
    size_t filePrompts() const
    {
        return editor.dialogs->openCalls.size() + editor.dialogs->saveCalls.size();
    }

    // The order of these members matters, as they are initialized from top to bottom: window
    // refers into editor, and path is built from dir.
    ScriptedEditor editor;
    tolvane_editor& window = *editor.window;
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("hub.tvd"));
};

} // namespace

TEST_F(BackupFlow, ExportedHubImportsIntoABlankHubAsTheSameMemory)
{
    HubSession source;
    fillHub(source.hub);
    ASSERT_EQ(source.connect(), TolvaneSync::CONNECT_OK);
    exportTo(*source.sync);
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
    ASSERT_EQ(dialogs().saveCalls.size(), 1u);
    EXPECT_EQ(dialogs().saveCalls[0].filter, QStringLiteral("Tolvane Data (*.tvd)"));
    // The file is read back without the editor's flows, so a bad export is found here and not
    // first in the import.
    const TolvaneDump written = readBackup(readAll(path));
    ASSERT_TRUE(written.valid);
    EXPECT_EQ(written.presets.size(), 8u);
    EXPECT_EQ(written.deviceName, QStringLiteral("Studio hub"));

    HubSession target;
    bringInSync(target);
    importFrom(*target.sync);
    ASSERT_EQ(dialogs().asked.size(), 1u);
    EXPECT_EQ(dialogs().asked[0].title, QStringLiteral("Import Everything"));
    // With No as the default button, pressing Enter by habit does not overwrite the hub.
    EXPECT_EQ(dialogs().asked[0].defaultButton, QStringLiteral("&No"));
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
    expectSameMemory(source.hub, target.hub);
    // The import has to leave a working session behind, in sync and with its monitor active, with
    // no need to reconnect.
    EXPECT_EQ(target.sync->getStatus(), TolvaneSync::STATUS_IN_SYNC);
    EXPECT_TRUE(target.sync->isMonitorActive());
}

TEST_F(BackupFlow, FailedExportKeepsTheOldBackupByteForByte)
{
    HubSession source;
    fillHub(source.hub);
    ASSERT_EQ(source.connect(), TolvaneSync::CONNECT_OK);
    exportTo(*source.sync);
    const QByteArray before = readAll(path);
    ASSERT_FALSE(before.isEmpty());

    // With the new name a fresh export would differ from the old file; otherwise equal bytes would
    // not prove that the old file was kept.
    source.hub.setName("Renamed");
    // Failures while writing and while committing give the same message, and neither may touch the
    // old file or leave a second one in the folder. A failure to open, tested after the loop, has
    // its own message.
    for (auto fault : {FaultyPresetFiles::WRITE, FaultyPresetFiles::COMMIT}) {
        SCOPED_TRACE(int(fault));
        editor.files->fault = fault;
        dialogs().shown.clear();
        exportTo(*source.sync);
        EXPECT_EQ(messages(), QStringList{"Error: Failed exporting to "
                                          + QDir::toNativeSeparators(path) + "!"});
        EXPECT_EQ(readAll(path), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"hub.tvd"})
            << "no temporary file left behind";
    }
    editor.files->fault = FaultyPresetFiles::OPEN_WRITE;
    dialogs().shown.clear();
    exportTo(*source.sync);
    EXPECT_EQ(messages(), QStringList{"Error: File " + QDir::toNativeSeparators(path)
                                      + " couldn't be opened for writing!"});
    EXPECT_EQ(readAll(path), before);
}

TEST_F(BackupFlow, RefusalsChangeNothingOnTheHub)
{
    // Statuses that refuse before any file is asked for.
    {
        HubSession unlinked;
        window.backupFlows().importAllInto(*unlinked.sync);
        window.backupFlows().exportAllFrom(*unlinked.sync);
        // Connected but neither uploaded to nor downloaded from, so it is not in sync. That is a
        // different refusal from the one for the unconnected session above.
        HubSession linked;
        ASSERT_EQ(linked.connect(), TolvaneSync::CONNECT_OK);
        window.backupFlows().importAllInto(*linked.sync);
        EXPECT_EQ(messages(),
                  (QStringList{"Import: Import can only be done while connected to Tolvane.",
                               "Export: Export can only be done while connected to Tolvane.",
                               "Import: Tolvane and the Editor are not in sync, please "
                               "reconnect and try again."}));
        EXPECT_EQ(filePrompts(), 0u);
        EXPECT_TRUE(dialogs().asked.empty());
    }

    HubSession source;
    fillHub(source.hub);
    ASSERT_EQ(source.connect(), TolvaneSync::CONNECT_OK);
    exportTo(*source.sync);
    const QByteArray good = readAll(path);
    ASSERT_FALSE(good.isEmpty());

    // XOR with a non-zero value changes the byte whatever it holds, so each such case really
    // differs from the good file.
    const auto corrupt = [&](int at) {
        QByteArray bytes = good;
        bytes[at] = char(bytes[at] ^ 0x5A);
        return bytes;
    };
    QByteArray futureVersion = good;
    // The version stands in bytes 4 and 5, high byte first: 0x01 and 0x17 make 1 * 256 + 23 = 279.
    futureVersion[4] = char(0x01);
    futureVersion[5] = char(0x17); // 279
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"truncated", good.left(good.size() / 2)},
        {"wrong checksum", corrupt(good.size() - 1)},
        {"changed body", corrupt(good.size() / 2)},
        {"future version", futureVersion},
        {"empty", QByteArray()},
    };
    HubSession target;
    // The target is in sync, so the status check lets the import through and only the file can be
    // the reason for the refusal.
    bringInSync(target);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs().shown.clear();
        writeAll(path, c.bytes);
        // Counted before each import: the whole file must be judged before the first request, or a
        // bad one could leave the hub half written.
        const size_t requests = target.hub.requests().size();
        importFrom(*target.sync);
        EXPECT_EQ(messages(), QStringList{"Error: File " + QDir::toNativeSeparators(path)
                                          + " seems to be corrupted!"});
        EXPECT_EQ(target.hub.requests().size(), requests) << "nothing sent to the hub";
    }

    // A folder (not a regular file) is not opened; a No opens no file prompt.
    dialogs().shown.clear();
    const size_t requests = target.hub.requests().size();
    // importFrom answers the file prompt with this member, so the folder itself is now offered as
    // the file.
    path = dir.path();
    importFrom(*target.sync);
    EXPECT_EQ(messages(), QStringList{"Error: File " + QDir::toNativeSeparators(path)
                                      + " couldn't be opened for reading!"});
    const size_t prompts = filePrompts();
    // No path is queued for this import, since the No must end it before the file prompt.
    dialogs().openAnswers.clear();
    dialogs().promptAnswers.push_back(QStringLiteral("&No"));
    window.backupFlows().importAllInto(*target.sync);
    EXPECT_EQ(filePrompts(), prompts);
    EXPECT_EQ(target.hub.requests().size(), requests);
}

TEST_F(BackupFlow, HubThatStopsAnsweringEndsWithOneErrorAndNoFile)
{
    HubSession source;
    fillHub(source.hub);
    ASSERT_EQ(source.connect(), TolvaneSync::CONNECT_OK);
    // Added after connecting, so that the connection succeeds and the failure falls into the
    // export.
    source.hub.addFault({FakeHub::Fault::Drop, -1, -1});
    exportTo(*source.sync);
    EXPECT_EQ(messages(),
              QStringList{"Error: Failed exporting to " + QDir::toNativeSeparators(path) + "!"});
    // There was no earlier backup at this path, so a failed export must not leave even a partial
    // file.
    EXPECT_FALSE(QFileInfo::exists(path));
    // Many requests could fail in a row, but the session reports one error and disconnects.
    EXPECT_EQ(source.errors.size(), 1u);
    EXPECT_EQ(source.sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
}

TEST_F(BackupFlow, ImportIntoAHubThatStopsAnsweringReportsTheErrorBits)
{
    HubSession source;
    fillHub(source.hub);
    ASSERT_EQ(source.connect(), TolvaneSync::CONNECT_OK);
    exportTo(*source.sync);

    HubSession target;
    bringInSync(target);
    // Added only once the target is in sync; before that, the fault would break the preparation
    // and not the import.
    target.hub.addFault({FakeHub::Fault::Drop, -1, -1});
    importFrom(*target.sync);
    // Fatal, because the box and its message are accessed by index below.
    ASSERT_EQ(editor.dialogs->shown.size(), 1u);
    EXPECT_EQ(editor.dialogs->shown[0].icon, QMessageBox::Warning);
    // Only the start is compared, since the error code after it depends on what failed.
    EXPECT_TRUE(
        messages()[0].startsWith("Error: There were issues importing the data, error code: "))
        << messages()[0].toStdString();
    EXPECT_EQ(target.errors.size(), 1u);
    EXPECT_EQ(target.sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED)
        << "cleanly disconnected";
}

// The menu's import goes into the window's own hub, and the document then
// shows the live preset the import wrote, unmodified.
TEST_F(BackupFlow, TheMenuImportsIntoTheWindowsOwnHubAndTheDocumentFollowsIt)
{
    HubSession source;
    fillHub(source.hub);
    ASSERT_EQ(source.connect(), TolvaneSync::CONNECT_OK);
    exportTo(*source.sync);

    FakeCommAPI api{IDeviceClock::system()};
    FakeHub own{"TV-0000002"};
    own.attach(api);
    // Gone before the hub and its ports, also when an assertion ends the test.
    struct Disconnect
    {
        // Locals are destroyed in reverse order, so this one, declared after the hub and its
        // ports, runs first.
        ~Disconnect() { session.disconnect(); }
        TolvaneSync& session;
    } disconnect{window.session()};
    ASSERT_EQ(connectStraightTo(window.session(), own), TolvaneSync::CONNECT_OK);
    // Here a download brings the session in sync, and the document starts as a copy of the hub's
    // live preset.
    window.download();
    ASSERT_EQ(window.session().getStatus(), TolvaneSync::STATUS_IN_SYNC);
    // Edits the hub has not seen.
    editor.addPipeline(3);
    // Together with the added pipeline this makes the document differ from the hub. The import has
    // to discard both edits, or the modified flags and the description below would give them away.
    editor.doc().setDescription(QStringLiteral("not sent"));
    ASSERT_TRUE(window.isPipelineModified());

    dialogs().promptAnswers.push_back(QStringLiteral("&Yes"));
    dialogs().openAnswers.push_back(path);
    window.ui().actionImportEverything->trigger();

    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
    expectSameMemory(source.hub, own);
    EXPECT_FALSE(window.isPipelineModified());
    EXPECT_FALSE(window.isDescriptionModified());
    // Taken before the second download. If the document already followed the import, loading the
    // hub's live preset again changes neither the row count nor the description.
    const int rows = editor.doc().rowCount();
    const QString description = editor.doc().getDescription();
    EXPECT_NE(description, QStringLiteral("not sent"));
    window.download();
    EXPECT_EQ(editor.doc().rowCount(), rows) << "the document is the hub's live preset";
    EXPECT_EQ(editor.doc().getDescription(), description);
}
