/*
 * Checks that secret stores keep, replace and delete items by name, and that the file store leaves
 * no readable or forgotten copies. One contract suite runs the same tests on the file and the
 * memory store, each with a fresh folder and random names. Store calls return success and set an
 * error text, and get also reports through notFound whether the item is missing or just out of
 * reach, a difference callers act on. The file tests go on to permissions, symbolic links, denied
 * opens and writers killed halfway. The last two tests cover the fault switches of the memory
 * store and the platform's default store.
 */
#include "account/Crypto.h"
#include "account/FileSecrets.h"
#include "account/MemorySecrets.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/qtcore/qt_print.h"

#include <cerrno>
#include <functional>
#include <memory>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tvaccount;

namespace {

// The same text is expected for a missing item, a refused name and a denied read, so it cannot be
// used to tell the cause. fromUtf8 is needed for the curly apostrophe.
const QString MESSAGE = QString::fromUtf8(
    "To sync your account information, make sure your computer’s credential store is available "
    "and unlocked.");

// One row of the contract suite. make gets the test's own folder, which the memory store ignores.
struct StoreKind
{
    const char* name;
    std::function<std::unique_ptr<SecretStore>(const QString& folder)> make;
};

// GoogleTest finds this by argument lookup. Without it, a failure would print the bytes of the
// struct instead of the store's name.
void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name; }

const StoreKind KINDS[] = {
    {"File",
     [](const QString& folder) { return std::make_unique<FileSecrets>(folder + "/keychain"); }},
    {"Memory", [](const QString&) { return std::make_unique<MemorySecrets>(); }},
};

class SecretStoreContract : public ::testing::TestWithParam<StoreKind>
{
protected:
    // Declared before store because members are initialized in this order and make needs the path.
    // Destruction runs the other way, so the store goes before its folder does.
    QTemporaryDir dir;
    std::unique_ptr<SecretStore> store = GetParam().make(dir.path());
    const QString vault = "vault-" + randomId();
};

} // namespace

TEST_P(SecretStoreContract, PutGetReplaceRemove)
{
    // Starts filled so that the check below proves a successful put clears the text.
    QString error = "stale";
    ASSERT_TRUE(store->put(vault, "first", error));
    EXPECT_TRUE(error.isEmpty());
    ASSERT_TRUE(store->put(vault, "second", error)) << "put replaces an existing item";
    QByteArray value;
    // Starts true so that a successful get has to write false.
    bool notFound = true;
    ASSERT_TRUE(store->get(vault, value, error, &notFound));
    EXPECT_EQ(value, "second");
    EXPECT_FALSE(notFound);
    EXPECT_TRUE(error.isEmpty());

    // Together with vault- these are the three name prefixes the tests expect a store to accept.
    const QString installation = "installation-" + randomId();
    const QString dorezo = "dorezo-vault-" + randomId();
    ASSERT_TRUE(store->put(installation, QByteArray(32, '\x01'), error));
    ASSERT_TRUE(store->put(dorezo, QByteArray(), error)) << "empty items are items too";
    // value still holds "second" here, so get has to empty it. An empty value with a true result
    // is a stored item, not a missing one.
    ASSERT_TRUE(store->get(dorezo, value, error, &notFound));
    EXPECT_TRUE(value.isEmpty());

    ASSERT_TRUE(store->remove(vault, error));
    EXPECT_FALSE(store->get(vault, value, error, &notFound));
    EXPECT_TRUE(notFound);
    EXPECT_TRUE(store->get(installation, value, error)) << "remove deletes only its item";
}

TEST_P(SecretStoreContract, MissingItemsAndRefusedNames)
{
    QString error;
    // A failed get must leave the caller's buffer alone, which the check for this text shows.
    QByteArray value = "untouched";
    bool notFound = false;
    EXPECT_FALSE(store->get(vault, value, error, &notFound));
    EXPECT_TRUE(notFound);
    EXPECT_EQ(error, MESSAGE);
    EXPECT_EQ(value, "untouched");
    EXPECT_FALSE(store->get(vault, value, error)) << "notFound is optional";

    EXPECT_TRUE(store->remove(vault, error)) << "removing a missing item succeeds";
    // The get above left its message in error, so remove has to clear it even though there was
    // nothing to delete.
    EXPECT_TRUE(error.isEmpty());

    // A name is a known prefix plus exactly 43 characters: 42 are too few and one more is too
    // many. The file store uses the name as a file name, so path characters matter. The last two
    // rows have the right length and end in "/" or ".", so only a check of the characters can
    // refuse them.
    const QString refused[] = {"",
                               "vault-",
                               "vault-" + randomId().left(42),
                               "vault-" + randomId() + "x",
                               "other-" + randomId(),
                               "../vault-" + randomId(),
                               "vault-" + randomId().left(42) + "/",
                               "vault-" + randomId().left(42) + "."};
    for (const QString& name : refused) {
        SCOPED_TRACE(name.toStdString());
        // Set again for each row; a get that left the flag alone would otherwise pass on the value
        // from the row before.
        notFound = true;
        EXPECT_FALSE(store->put(name, "x", error));
        EXPECT_EQ(error, MESSAGE);
        EXPECT_FALSE(store->get(name, value, error, &notFound));
        EXPECT_FALSE(notFound) << "a refused name is not a missing item";
        EXPECT_FALSE(store->remove(name, error));
    }
}

// The names become part of the test names, where GoogleTest allows just letters, digits and
// underscores, and they must differ.
INSTANTIATE_TEST_SUITE_P(Stores, SecretStoreContract, ::testing::ValuesIn(KINDS),
                         [](const auto& info) { return std::string(info.param.name); });

class FileSecretsTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    FileSecrets store{dir.path() + "/keychain"};
    const QString vault = "vault-" + randomId();
    QString error;

    // An item is one file, named after the item, directly in the service folder.
    QString itemPath() const { return store.serviceFolder() + "/" + vault; }
    // Uses lstat, so a symbolic link is judged itself and not its target. A failed call gives 0,
    // which matches none of the expected modes.
    static mode_t modeOf(const QString& path)
    {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_F(FileSecretsTest, FoldersAndItemsAreOwnerOnly)
{
    // With no mask, the modes come from the store alone. A usual mask could hide a mistake: 0666
    // under 077 would look like the wanted 0600.
    const mode_t savedMask = ::umask(0);
    // The mask belongs to the whole process, so the result is kept and the mask restored before an
    // assertion can leave the test.
    const bool stored = store.put(vault, "key", error);
    ::umask(savedMask);
    ASSERT_TRUE(stored);
    EXPECT_EQ(modeOf(dir.path() + "/keychain"), 0700u);
    EXPECT_EQ(modeOf(store.serviceFolder()), 0700u);
    EXPECT_EQ(modeOf(itemPath()), 0600u);
    EXPECT_TRUE(store.serviceFolder().endsWith("/io.zubrik.tolvane.account"));
    // Hidden is needed because named temporaries begin with a dot and would not be listed without
    // it.
    EXPECT_EQ(QDir(store.serviceFolder())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{vault})
        << "no temporary file is left behind";
    EXPECT_TRUE(FileSecrets::defaultFolder().endsWith("/Zubrik/Tolvane Editor/keychain"));
}

TEST_F(FileSecretsTest, ADeniedReadIsUnavailableNotMissing)
{
    // The item really exists, so the failure below can come only from the denied open.
    ASSERT_TRUE(store.put(vault, "key", error));
    // Injected: the tests may run as root, where a chmod 000 file stays readable.
    store.setOpenForTesting([](int, const char*, int, mode_t) {
        errno = EACCES;
        return -1;
    });
    QByteArray value;
    bool notFound = true;
    EXPECT_FALSE(store.get(vault, value, error, &notFound));
    // The difference matters to the account store, which resets the account at sign-in when its
    // key is missing but must not when the key cannot be read.
    EXPECT_FALSE(notFound);
    EXPECT_EQ(error, MESSAGE);
    EXPECT_FALSE(store.put(vault, "new", error));
}

TEST_F(FileSecretsTest, SymbolicLinksAreRefused)
{
    ASSERT_TRUE(store.put(vault, "key", error));
    const QString target = dir.path() + "/elsewhere";
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("planted");
    }
    // The name is well-formed, so the link is the one thing left to refuse.
    const QString linked = "vault-" + randomId();
    ASSERT_TRUE(QFile::link(target, store.serviceFolder() + "/" + linked));
    QByteArray value;
    bool notFound = true;
    EXPECT_FALSE(store.get(linked, value, error, &notFound));
    EXPECT_FALSE(notFound);
    // put neither writes through the link nor replaces it. The unchanged "planted" below proves
    // the first.
    EXPECT_FALSE(store.put(linked, "overwrite", error));
    QFile check(target);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "planted");

    // The service folder itself replaced by a link to a folder with the item.
    const QString moved = dir.path() + "/moved";
    // The folder behind the link still holds the item, so following the link would make the get
    // succeed. The failure counts as unavailable, not as missing.
    ASSERT_TRUE(QDir().rename(store.serviceFolder(), moved));
    ASSERT_TRUE(QFile::link(moved, store.serviceFolder()));
    EXPECT_FALSE(store.get(vault, value, error, &notFound));
    EXPECT_FALSE(notFound);
}

// Refuses unnamed temporary files, as a file system without O_TMPFILE does.
int openWithoutTmpfile(int dirFd, const char* name, int flags, mode_t mode)
{
    // On Linux O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared. Testing for
    // any shared bit would refuse ordinary folder opens as well.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(dirFd, name, flags, mode);
}

struct WriterKind
{
    const char* name;
    FileSecrets::OpenAt open; // null: the real openat
};

void PrintTo(const WriterKind& kind, std::ostream* out) { *out << kind.name; }

// Takes its parameter through WithParamInterface because FileSecretsTest is already a Test;
// TestWithParam would add a second Test base.
class KilledWriterTest : public FileSecretsTest, public ::testing::WithParamInterface<WriterKind>
{
protected:
    // Lists hidden and special entries as well, so that a leftover of any kind is seen.
    QStringList entries() const
    {
        return QDir(store.serviceFolder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Writers that put the item over and over, each killed at a random point
    // of its writes; returns how many kills left a file besides the item.
    int killWriters(int count)
    {
        // A large value makes each write last longer and so gives the kill more chance to land
        // inside one.
        const QByteArray value(60000, 'k');
        int leftovers = 0;
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // The child has its own store on the same folder and loops until it is killed, so
                // it never returns into the test framework.
                FileSecrets writer(dir.path() + "/keychain");
                if (GetParam().open)
                    writer.setOpenForTesting(GetParam().open);
                QString ignored;
                for (;;)
                    writer.put(vault, value, ignored);
            }
            EXPECT_GT(pid, 0);
            // Waits up to 5 s for the item to appear, so that the kill falls among repeated puts
            // and not before the first one. The sleep after it adds between 200 and 3199
            // microseconds.
            for (int wait = 0; wait < 5000 && !QFile::exists(itemPath()); ++wait)
                ::usleep(1000);
            ::usleep(useconds_t(200 + std::rand() % 3000));
            ::kill(pid, SIGKILL);
            // The child has to be reaped: until then its process id still exists and the dead
            // writer could pass for a running one.
            int status = 0;
            ::waitpid(pid, &status, 0);
            // The item itself is one entry, so a second one means that something was left behind.
            leftovers += entries().size() > 1 ? 1 : 0;
        }
        return leftovers;
    }
};

// A writer killed between writing and renaming must not leave the key's
// bytes under another name, where removing the item would never reach them.
TEST_P(KilledWriterTest, NoCopyOfTheKeyOutlivesRemoveOrTheNextPut)
{
    // The test's own store takes the same route as the writers, so both ways of making temporaries
    // are also tried by the put that cleans up.
    if (GetParam().open)
        store.setOpenForTesting(GetParam().open);
    // A fixed seed repeats the same delays, though scheduling still moves the exact point of each
    // kill.
    std::srand(7);
    const int left = killWriters(20);
    // Recorded and not asserted, because how many kills leave a file is a matter of timing.
    RecordProperty("kills_leaving_a_file", left);
    EXPECT_TRUE(store.remove(vault, error));
    EXPECT_EQ(entries(), QStringList()) << left << " of 20 kills left a file";

    // The first round cleaned up through remove; this one does so through put, which has to clear
    // the leftovers and still store the new value.
    const int leftAgain = killWriters(20);
    EXPECT_TRUE(store.put(vault, "new", error));
    EXPECT_EQ(entries(), QStringList{vault}) << leftAgain << " of 20 kills left a file";
    QByteArray value;
    EXPECT_TRUE(store.get(vault, value, error));
    EXPECT_EQ(value, "new");
}

INSTANTIATE_TEST_SUITE_P(Writers, KilledWriterTest,
                         ::testing::Values(WriterKind{"UnnamedTemporary", nullptr},
                                           WriterKind{"NamedTemporary", openWithoutTmpfile}),
                         [](const auto& info) { return std::string(info.param.name); });

// Temporaries of a writer that is still running are not touched.
TEST_F(FileSecretsTest, ATemporaryOfALiveWriterIsKept)
{
    ASSERT_TRUE(store.put(vault, "key", error));
    // A temporary's name is a dot, the item, ".tmp-", the writer's process id and a suffix. This
    // one has the id of the test itself, which is certainly running.
    const QString live =
        store.serviceFolder() + "/." + vault + ".tmp-" + QString::number(::getpid()) + "-abcdefgh";
    // No Linux process can have this id, so the file is kept because it belongs to another item,
    // not because its writer is alive.
    const QString other = store.serviceFolder() + "/.vault-" + randomId() + ".tmp-999999999-x";
    for (const QString& path : {live, other}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(store.put(vault, "again", error));
    EXPECT_TRUE(QFile::exists(live));
    EXPECT_TRUE(QFile::exists(other)) << "another item's temporaries are its own business";
}

TEST(MemorySecretsTest, FaultKnobs)
{
    MemorySecrets store;
    const QString vault = "vault-" + randomId();
    QString error;
    ASSERT_TRUE(store.put(vault, "k", error));
    QByteArray value;
    bool notFound = true;

    // The second flag makes reads fail while put still works. The first, set further down, makes
    // both put and remove fail.
    store.setFaults({false, true, false, false});
    EXPECT_FALSE(store.get(vault, value, error, &notFound));
    EXPECT_FALSE(notFound);
    EXPECT_TRUE(store.put(vault, "k2", error));

    store.setFaults({true, false, false, false});
    EXPECT_FALSE(store.put(vault, "k3", error));
    EXPECT_FALSE(store.remove(vault, error));
    EXPECT_EQ(error, MESSAGE);

    store.setFaults({});
    EXPECT_TRUE(store.get(vault, value, error));
    // "k2" was stored while reads were failing, and the refused "k3" and remove left it in place.
    EXPECT_EQ(value, "k2");
    // Failed calls count as well: three puts, two gets and one remove.
    EXPECT_EQ(store.calls(), 6);
}

TEST(SecretStorePlatform, EveryCallGivesAFreshFileStore)
{
    auto a = SecretStore::platform();
    auto b = SecretStore::platform();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    // The type and folder are checked without a put or get, because this store works on the user's
    // real folder and not on a temporary one.
    const auto* platform = dynamic_cast<PlatformSecrets*>(a.get());
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(platform->serviceFolder(),
              FileSecrets::defaultFolder() + "/io.zubrik.tolvane.account");
}
