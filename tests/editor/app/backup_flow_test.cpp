// File -> Export/Import Everything of the main window against fake hubs.
#include "AppTestSupport.h"
#include "BackupFiles.h"
#include "app/tolvane_editor_backup.h"

#include "../device/hub_session.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Every preset slot with its own pipeline, names and comments, and
// microtunings in several slots.
void fillHub(FakeHub& hub)
{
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
    hub.microtuning(0).values = {3u * 32768u, 32768, 65536, 98304};
    hub.microtuning(0).description = text("thirds");
    hub.microtuning(5).values = {32768, 40000};
    hub.microtuning(5).description = text("odd");
    hub.setName("Studio hub");
}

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

// A backup file whose every write fails, as on a full disk.
class FailingSaveFile : public QSaveFile
{
public:
    using QSaveFile::QSaveFile;

protected:
    qint64 writeData(const char*, qint64) override { return -1; }
};

class BackupFlow : public ::testing::Test
{
public:
    void SetUp() override
    {
        BackupPrompts& p = BackupPrompts::current();
        p = BackupPrompts::standard();
        p.message = [this](QWidget*, BackupPrompts::Box, const QString& title, const QString& t) {
            messages << title + ": " + t;
        };
        p.question = [this](QWidget*, const QString& title, const QString&) {
            questions << title;
            return answerYes;
        };
        p.saveFileName = [this](QWidget*, const QString&) {
            ++filePrompts;
            return path;
        };
        p.openFileName = [this](QWidget*, const QString&) {
            ++filePrompts;
            return path;
        };
    }
    void TearDown() override { BackupPrompts::current() = BackupPrompts::standard(); }

    // A session in sync with its hub: an empty preset sent to it.
    static void bringInSync(HubSession& s)
    {
        ASSERT_EQ(s.connect(), TolvaneSync::CONNECT_OK);
        LocalPreset empty;
        int error = 0;
        ASSERT_TRUE(s.sync->upload(empty.pipes, empty.mappings, error));
        ASSERT_EQ(s.sync->getStatus(), TolvaneSync::STATUS_IN_SYNC);
    }

    QByteArray fileBytes() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    EditorUnderTest editor;
    tolvane_editor& window = *editor.window;
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("hub.tvd"));
    QStringList messages;
    QStringList questions;
    int filePrompts = 0;
    bool answerYes = true;
};

} // namespace

TEST_F(BackupFlow, ExportedHubImportsIntoABlankHubAsTheSameMemory)
{
    HubSession source;
    fillHub(source.hub);
    ASSERT_EQ(source.connect(), TolvaneSync::CONNECT_OK);
    window.exportAllFrom(*source.sync);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    const TolvaneDump written = readBackup(fileBytes());
    ASSERT_TRUE(written.valid);
    EXPECT_EQ(written.presets.size(), 8u);
    EXPECT_EQ(written.deviceName, QStringLiteral("Studio hub"));

    HubSession target;
    bringInSync(target);
    window.importAllInto(*target.sync);
    EXPECT_EQ(questions, QStringList{"Import Everything"});
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    expectSameMemory(source.hub, target.hub);
    EXPECT_EQ(target.sync->getStatus(), TolvaneSync::STATUS_IN_SYNC);
}

TEST_F(BackupFlow, FailedExportKeepsTheOldBackupByteForByte)
{
    HubSession source;
    fillHub(source.hub);
    ASSERT_EQ(source.connect(), TolvaneSync::CONNECT_OK);
    window.exportAllFrom(*source.sync);
    const QByteArray before = fileBytes();
    ASSERT_FALSE(before.isEmpty());

    BackupPrompts::current().saveFile = [](const QString& p) {
        return std::make_unique<FailingSaveFile>(p);
    };
    source.hub.setName("Renamed");
    window.exportAllFrom(*source.sync);
    EXPECT_EQ(messages, QStringList{"Error: Failed exporting to " + QDir::toNativeSeparators(path)
                                    + "!"});
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"hub.tvd"})
        << "no temporary file left behind";
}

TEST_F(BackupFlow, RefusalsChangeNothingOnTheHub)
{
    // Statuses that refuse before any file is asked for.
    {
        HubSession unlinked;
        window.importAllInto(*unlinked.sync);
        window.exportAllFrom(*unlinked.sync);
        HubSession linked;
        ASSERT_EQ(linked.connect(), TolvaneSync::CONNECT_OK);
        window.importAllInto(*linked.sync);
        EXPECT_EQ(messages,
                  (QStringList{"Import: Import can only be done while connected to Tolvane.",
                               "Export: Export can only be done while connected to Tolvane.",
                               "Import: Tolvane and the Editor are not in sync, please "
                               "reconnect and try again."}));
        EXPECT_EQ(filePrompts, 0);
        EXPECT_TRUE(questions.isEmpty());
    }

    HubSession source;
    fillHub(source.hub);
    ASSERT_EQ(source.connect(), TolvaneSync::CONNECT_OK);
    window.exportAllFrom(*source.sync);
    const QByteArray good = fileBytes();

    const auto corrupt = [&](int at) {
        QByteArray bytes = good;
        bytes[at] = char(bytes[at] ^ 0x5A);
        return bytes;
    };
    QByteArray futureVersion = good;
    futureVersion[4] = char(0x01);
    futureVersion[5] = char(0x17); // 279
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"truncated", good.left(good.size() / 2), "seems to be corrupted!"},
        {"wrong checksum", corrupt(good.size() - 1), "seems to be corrupted!"},
        {"changed body", corrupt(good.size() / 2), "seems to be corrupted!"},
        {"future version", futureVersion, "seems to be corrupted!"},
        {"empty", QByteArray(), "seems to be corrupted!"},
    };
    HubSession target;
    bringInSync(target);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.bytes);
        }
        const size_t requests = target.hub.requests().size();
        window.importAllInto(*target.sync);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0], QStringLiteral("Error: File %1 %2")
                                   .arg(QDir::toNativeSeparators(path), c.message));
        EXPECT_EQ(target.hub.requests().size(), requests) << "nothing sent to the hub";
    }

    // A folder (not a regular file) and a No answer open nothing.
    messages.clear();
    const size_t requests = target.hub.requests().size();
    path = dir.path();
    window.importAllInto(*target.sync);
    EXPECT_EQ(messages, QStringList{"Error: File " + QDir::toNativeSeparators(path)
                                    + " couldn't be opened for reading!"});
    answerYes = false;
    const int prompts = filePrompts;
    window.importAllInto(*target.sync);
    EXPECT_EQ(filePrompts, prompts);
    EXPECT_EQ(target.hub.requests().size(), requests);
}
