/*
 * Exercises the record kept in current-editor.json: writing it, reading it back, removing it by
 * owner and choosing the folder it lives in. The fixture directs the code to a fresh temporary
 * folder through TOLVANE_MCP_STATE_DIR, so the variable has to be set before the first call.
 * Reader tests plant raw bytes, and writer tests inspect bytes, mode and inode, so that matching
 * mistakes on both sides cannot hide each other. The rules pinned here are owner-only access,
 * rewriting by putting a new file at the path, and leaving the caller's record alone when a read
 * fails.
 */
#include "mcp_shared/tolvane_mcp_current_editor.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/qtcore/qt_print.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives text as a quoted and escaped JSON string. A QJsonDocument is built from an object or
// array, so the text is wrapped in an array and the brackets are cut off: x becomes ["x"], 5
// bytes, and mid(1, 3) leaves "x" with its quotes.
QByteArray jsonString(const char* text)
{
    const QByteArray array =
        QJsonDocument(QJsonArray{QString::fromUtf8(text)}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Points the state folder at a fresh temporary folder for each test.
class StateDirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // Only the path is set and the folder is not created, so tests can see whether the code
        // under test creates it.
        stateDir = tmp.filePath("state");
        qputenv("TOLVANE_MCP_STATE_DIR", QFile::encodeName(stateDir));
    }
    void TearDown() override { qunsetenv("TOLVANE_MCP_STATE_DIR"); }

    QString filePath() const { return stateDir + "/current-editor.json"; }
    // Creates the folder itself, as no code under test may have run yet. The file is closed when
    // the function returns, so the bytes are on the path before the next call reads them.
    void writeFile(const QByteArray& bytes)
    {
        QDir().mkpath(stateDir);
        QFile file(filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray readFile() const
    {
        QFile file(filePath());
        // A missing file and an empty one both come back as empty bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A complete record that the reader accepts, with a loopback address and port. The time is
    // larger than 32 bits can hold, so a narrowed field would show up in round trips.
    static TolvaneMcpCurrentEditor sample()
    {
        TolvaneMcpCurrentEditor record;
        record.ownerId = "owner-1";
        record.authToken = "token-1";
        record.baseUrl = "http://127.0.0.1:5123";
        record.updatedAtMs = 1765000000123;
        record.pid = 4321;
        return record;
    }

    QTemporaryDir tmp;
    QString stateDir;
};

// Validity asks only that the three texts are not empty: "b" passes as a base URL, and time and
// pid may stay 0. The form of the URL is checked when the file is read.
TEST(CurrentEditorRecord, DefaultIsEmptyAndValidityNeedsTheThreeTexts)
{
    TolvaneMcpCurrentEditor record;
    EXPECT_TRUE(record.ownerId.isEmpty());
    EXPECT_EQ(record.updatedAtMs, 0);
    EXPECT_EQ(record.pid, 0);
    EXPECT_FALSE(record.isValid());
    record.ownerId = "o";
    record.authToken = "t";
    EXPECT_FALSE(record.isValid());
    record.baseUrl = "b";
    EXPECT_TRUE(record.isValid());
}

TEST_F(StateDirTest, WritesCompactSortedJsonWithTimeAsString)
{
    TolvaneMcpCurrentEditor record = sample();
    // A negative time shows that the sign survives as text. JSON numbers are commonly handled as
    // doubles, which are exact only up to 2^53, while text keeps all 64 bits.
    record.updatedAtMs = -5;
    ASSERT_TRUE(writeTolvaneMcpCurrentEditor(record));
    EXPECT_EQ(readFile(),
              QByteArray("{\"authToken\":\"token-1\",\"baseUrl\":\"http://127.0.0.1:5123\","
                         "\"ownerId\":\"owner-1\",\"pid\":4321,\"updatedAtMs\":\"-5\"}"));

    TolvaneMcpCurrentEditor back;
    ASSERT_TRUE(readTolvaneMcpCurrentEditor(back));
    EXPECT_EQ(back, record);
}

TEST_F(StateDirTest, WrittenFileIsOwnerOnlyAlsoOverAWiderFile)
{
    writeFile("old");
    // Sets the wide mode explicitly, so the starting point does not depend on the umask. The old
    // mode must not carry over to the rewritten file.
    ASSERT_EQ(::chmod(QFile::encodeName(filePath()).constData(), 0644), 0);
    ASSERT_TRUE(writeTolvaneMcpCurrentEditor(sample()));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(filePath()).constData(), &st), 0);
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Second case: with no file at the path the mode has to be 0600 as well.
    QFile::remove(filePath());
    ASSERT_TRUE(writeTolvaneMcpCurrentEditor(sample()));
    ASSERT_EQ(::stat(QFile::encodeName(filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StateDirTest, IncompleteRecordIsNotWrittenAndExistingFileStays)
{
    writeFile("keep me");
    // Each round clears one of the three texts; the conditional picks a reference, so clear() acts
    // on the record itself. The call has to fail before it touches the file, whose content is not
    // JSON and would show a change.
    for (int field = 0; field < 3; ++field) {
        TolvaneMcpCurrentEditor record = sample();
        (field == 0 ? record.ownerId : field == 1 ? record.authToken : record.baseUrl).clear();
        EXPECT_FALSE(writeTolvaneMcpCurrentEditor(record));
    }
    EXPECT_EQ(readFile(), QByteArray("keep me"));
}

TEST_F(StateDirTest, WriteFailsWhenTheFileCannotBeOpened)
{
    QDir().mkpath(filePath()); // a folder where the file should be
    EXPECT_FALSE(writeTolvaneMcpCurrentEditor(sample()));
    // Nothing is left behind beside it.
    EXPECT_EQ(QDir(stateDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"current-editor.json"});
}

// Uses lstat, so a symbolic link gives its own inode and not that of its target. 0 stands for a
// failed call.
ino_t inodeAt(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A reader that opened the file before a rewrite reads the whole old record;
// the path then names a new file.
TEST_F(StateDirTest, ARewriteReplacesTheFileAndAnOpenReaderKeepsTheOldRecord)
{
    ASSERT_TRUE(writeTolvaneMcpCurrentEditor(sample()));
    const QByteArray old = readFile();
    TolvaneMcpCurrentEditor next = sample();
    next.authToken = "token-2";
    next.baseUrl = "http://127.0.0.1:6000";
    // Each rewrite in turn, the reader opened on the file before it.
    const TolvaneMcpCurrentEditor records[] = {next, sample(), next};
    QByteArray previous = old;
    for (const TolvaneMcpCurrentEditor& record : records) {
        SCOPED_TRACE(record.authToken.toStdString());
        QFile reader(filePath());
        // The reader has to be open before the write. Its descriptor also keeps the old inode in
        // use, so the system cannot hand the same number to the new file and the inode comparison
        // below is reliable.
        ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
        const ino_t before = inodeAt(filePath());
        ASSERT_TRUE(writeTolvaneMcpCurrentEditor(record));
        EXPECT_NE(inodeAt(filePath()), before);
        // Read only after the rewrite: the open descriptor still gives the whole earlier record,
        // neither cut short nor mixed with the new one.
        EXPECT_EQ(reader.readAll(), previous);
        previous = readFile();
    }
    TolvaneMcpCurrentEditor read;
    ASSERT_TRUE(readTolvaneMcpCurrentEditor(read));
    EXPECT_EQ(read, next);
    EXPECT_EQ(QDir(stateDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"current-editor.json"});
}

TEST_F(StateDirTest, ALinkAtThePathIsReplacedAndItsTargetKeepsBytesAndMode)
{
    const QString target = tmp.filePath("elsewhere.txt");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep these bytes");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    QDir().mkpath(stateDir);
    ASSERT_TRUE(QFile::link(target, filePath()));

    ASSERT_TRUE(writeTolvaneMcpCurrentEditor(sample()));
    struct stat st
    {
    };
    // lstat looks at the path itself, so a regular file here means that the link is gone and was
    // not written through.
    ASSERT_EQ(::lstat(QFile::encodeName(filePath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    TolvaneMcpCurrentEditor read;
    ASSERT_TRUE(readTolvaneMcpCurrentEditor(read));
    EXPECT_EQ(read, sample());

    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep these bytes"));
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(StateDirTest, AStateFolderItCreatesIsOwnerOnly)
{
    // With this mask a folder made in the ordinary way would get 0755, so 0700 has to come from
    // the code under test.
    const mode_t oldMask = ::umask(022);
    struct stat st
    {
    };
    // Asking for the path also creates the folder, so this call has to come before stat.
    EXPECT_EQ(tolvaneMcpStateDirPath(), stateDir);
    ASSERT_EQ(::stat(QFile::encodeName(stateDir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath("data")));
    // With the variable unset the path falls back to the generic data location, which
    // XDG_DATA_HOME moves into the temporary folder, away from the user's own data.
    qunsetenv("TOLVANE_MCP_STATE_DIR");
    const QString generic = tolvaneMcpStateDirPath();
    ASSERT_EQ(::stat(QFile::encodeName(generic).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing, so the former state is restored exactly.
    if (oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
    ::umask(oldMask);
}

// For rows with ok false the two numbers are not compared; there the record has to stay as it was.
struct ReadCase
{
    const char* name;
    QByteArray bytes;
    bool ok;
    qint64 updatedAtMs;
    qint32 pid;
};

// The three texts decide whether a read succeeds; a bad time or pid only falls back to 0.
// 2147483648 is one above the 32-bit range and gives 0, while -2147483648 still fits. It is
// spelled -2147483647 - 1 because 2147483648 is no int literal. The partial file stops after the
// comma behind authToken, with no baseUrl and no closing brace.
TEST_F(StateDirTest, ReaderTable)
{
    const QByteArray texts =
        "\"ownerId\":\"o\",\"authToken\":\"t\",\"baseUrl\":\"http://127.0.0.1:80\"";
    const ReadCase cases[] = {
        {"complete", "{" + texts + ",\"pid\":9,\"updatedAtMs\":\"77\"}", true, 77, 9},
        {"unknown keys ignored", "{" + texts + ",\"x\":[1],\"pid\":9}", true, 0, 9},
        {"time as number", "{" + texts + ",\"updatedAtMs\":77}", true, 0, 0},
        {"time not digits", "{" + texts + ",\"updatedAtMs\":\"7x\"}", true, 0, 0},
        {"time negative", "{" + texts + ",\"updatedAtMs\":\"-12\"}", true, -12, 0},
        {"time too big", "{" + texts + ",\"updatedAtMs\":\"99999999999999999999\"}", true, 0, 0},
        {"pid as string", "{" + texts + ",\"pid\":\"9\"}", true, 0, 0},
        {"pid fractional", "{" + texts + ",\"pid\":9.5}", true, 0, 0},
        {"pid huge", "{" + texts + ",\"pid\":2147483648}", true, 0, 0},
        {"pid negative max", "{" + texts + ",\"pid\":-2147483648}", true, 0, -2147483647 - 1},
        {"owner wrong type",
         "{\"ownerId\":1,\"authToken\":\"t\",\"baseUrl\":\"http://127.0.0.1:80\"}", false, 0, 0},
        {"token missing", "{\"ownerId\":\"o\",\"baseUrl\":\"http://127.0.0.1:80\"}", false, 0, 0},
        {"base url null", "{\"ownerId\":\"o\",\"authToken\":\"t\",\"baseUrl\":null}", false, 0, 0},
        {"array", "[1,2]", false, 0, 0},
        {"scalar", "42", false, 0, 0},
        {"malformed", "{\"ownerId\":", false, 0, 0},
        {"partial file", "{" + texts.left(30), false, 0, 0},
        {"empty file", "", false, 0, 0},
        {"invalid utf-8", "{\"ownerId\":\"\xff\xfe\",\"authToken\":\"t\"}", false, 0, 0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.bytes);
        // Starts from nonzero values, so an expected 0 must have been stored by the reader and an
        // unchanged record after a failure means something.
        TolvaneMcpCurrentEditor record = sample();
        const TolvaneMcpCurrentEditor before = record;
        ASSERT_EQ(readTolvaneMcpCurrentEditor(record), c.ok);
        if (c.ok) {
            EXPECT_EQ(record.ownerId, "o");
            EXPECT_EQ(record.authToken, "t");
            EXPECT_EQ(record.baseUrl, "http://127.0.0.1:80");
            EXPECT_EQ(record.updatedAtMs, c.updatedAtMs);
            EXPECT_EQ(record.pid, c.pid);
        } else {
            EXPECT_EQ(record, before);
        }
    }
}

TEST_F(StateDirTest, ReaderAcceptsOnlyAPlainLoopbackBaseUrl)
{
    const struct
    {
        const char* url;
        bool ok;
    } cases[] = {
        {"http://127.0.0.1:1", true},
        {"http://127.0.0.1:65535", true},
        {"http://127.0.0.1:65536", false},
        {"http://127.0.0.1:0", false},
        {"http://127.0.0.1:080", false},
        {"http://127.0.0.1", false},
        {"http://127.0.0.1:80/", false},
        {"http://127.0.0.1:80/api", false},
        {"https://127.0.0.1:80", false},
        {"http://localhost:80", false},
        {"http://127.0.0.1.evil.example:80", false},
        {"http://user@127.0.0.1:80", false},
        {"http://10.0.0.1:80", false},
        {"http://127.0.0.1:80\n", false},
        {" http://127.0.0.1:80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Escaping keeps the file well-formed even for the URL with a line break, so the refusal
        // comes from the URL check and not from the JSON parser.
        writeFile(QByteArray("{\"ownerId\":\"o\",\"authToken\":\"t\",\"baseUrl\":")
                  + jsonString(c.url) + "}");
        TolvaneMcpCurrentEditor record;
        EXPECT_EQ(readTolvaneMcpCurrentEditor(record), c.ok);
        EXPECT_EQ(record.baseUrl.isEmpty(), !c.ok);
    }
}

// Reading has a side effect: working out the path creates the state folder even when there is no
// record to read.
TEST_F(StateDirTest, MissingFileReadsFalseAndCreatesTheFolder)
{
    EXPECT_FALSE(QDir(stateDir).exists());
    TolvaneMcpCurrentEditor record;
    EXPECT_FALSE(readTolvaneMcpCurrentEditor(record));
    EXPECT_TRUE(QDir(stateDir).exists());
}

TEST_F(StateDirTest, OversizedFileIsRefused)
{
    // The JSON is complete and, as ReaderTable shows, an unknown key does no harm, so the size of
    // over 2 MiB is what gets it refused.
    QByteArray big =
        "{\"ownerId\":\"o\",\"authToken\":\"t\",\"baseUrl\":\"http://127.0.0.1:80\",\"pad\":\"";
    big.append(QByteArray(2 * 1024 * 1024, 'x'));
    big.append("\"}");
    writeFile(big);
    TolvaneMcpCurrentEditor record;
    EXPECT_FALSE(readTolvaneMcpCurrentEditor(record));
}

// True means that nothing went wrong, not that a file was removed: a missing file, another owner
// and unreadable content give true as well. Owners are compared with case, so "OWNER-1" leaves the
// file in place.
TEST_F(StateDirTest, OwnerCheckedRemoval)
{
    EXPECT_TRUE(clearTolvaneMcpCurrentEditorIfOwned("owner-1")); // nothing there

    ASSERT_TRUE(writeTolvaneMcpCurrentEditor(sample()));
    EXPECT_TRUE(clearTolvaneMcpCurrentEditorIfOwned("OWNER-1"));
    EXPECT_TRUE(clearTolvaneMcpCurrentEditorIfOwned("someone-else"));
    EXPECT_TRUE(QFile::exists(filePath()));

    EXPECT_TRUE(clearTolvaneMcpCurrentEditorIfOwned("owner-1"));
    EXPECT_FALSE(QFile::exists(filePath()));

    // No owner can be read from this content, so the file is kept.
    writeFile("not json");
    EXPECT_TRUE(clearTolvaneMcpCurrentEditorIfOwned("owner-1"));
    EXPECT_TRUE(QFile::exists(filePath()));
}

TEST_F(StateDirTest, RemovalOfAnOwnedFileCanFail)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    ASSERT_TRUE(writeTolvaneMcpCurrentEditor(sample()));
    // Removing a file needs write permission on its folder. 0500 takes that away but still lets
    // the record be read, so the owner matches and only the removal fails. The check below is an
    // EXPECT, so the mode is restored even if it fails and the temporary folder can be deleted.
    ASSERT_EQ(::chmod(QFile::encodeName(stateDir).constData(), 0500), 0);
    EXPECT_FALSE(clearTolvaneMcpCurrentEditorIfOwned("owner-1"));
    ::chmod(QFile::encodeName(stateDir).constData(), 0700);
}

TEST_F(StateDirTest, StateFolderRules)
{
    // Set: used as given and created.
    EXPECT_EQ(tolvaneMcpStateDirPath(), stateDir);
    EXPECT_TRUE(QDir(stateDir).exists());
    EXPECT_EQ(tolvaneMcpCurrentEditorFilePath(), stateDir + "/current-editor.json");

    // Relative: below the working folder.
    const QString oldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    qputenv("TOLVANE_MCP_STATE_DIR", "rel/mcp");
    // The working folder is reported with symbolic links resolved, so the expected path is built
    // from the canonical one.
    EXPECT_EQ(tolvaneMcpStateDirPath(), QDir(tmp.path()).canonicalPath() + "/rel/mcp");
    EXPECT_TRUE(QDir(tmp.filePath("rel/mcp")).exists());
    // The working folder is shared by the whole process and has to be put back for later tests.
    QDir::setCurrent(oldCwd);

    // Unset and empty: the generic data location.
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath("data")));
    const QString expected = tmp.filePath("data") + "/Zubrik/Tolvane Editor/mcp";
    qunsetenv("TOLVANE_MCP_STATE_DIR");
    EXPECT_EQ(tolvaneMcpStateDirPath(), expected);
    EXPECT_TRUE(QDir(expected).exists());
    // Set but empty counts as unset and gives the same fallback folder.
    qputenv("TOLVANE_MCP_STATE_DIR", "");
    EXPECT_EQ(tolvaneMcpStateDirPath(), expected);
    if (oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
}

} // namespace
