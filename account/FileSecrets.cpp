#include "account/FileSecrets.h"

#include "account/Crypto.h"
#include "account/WriteAll.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvaccount {

namespace {

const char SERVICE[] = "io.zubrik.tolvane.account";
constexpr off_t MAX_ITEM_BYTES = 65536; // items are 32-byte keys; anything far larger is not ours

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

int defaultOpenAt(int dirFd, const char* name, int flags, mode_t mode)
{
    return ::openat(dirFd, name, flags, mode);
}

// An item's named temporaries are ".<name>.tmp-<pid>-<random>".
QByteArray temporaryPrefix(const QByteArray& name) { return "." + name + ".tmp-"; }

// Deletes the named temporaries of the item whose writing process is gone:
// a writer killed before its rename leaves the key's bytes there. Those of
// this process and of running processes belong to writes still going on.
void removeStaleTemporaries(int folder, const QByteArray& name)
{
    const int listed = ::dup(folder);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    const QByteArray prefix = temporaryPrefix(name);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray entryName(entry->d_name);
        if (!entryName.startsWith(prefix))
            continue;
        const QByteArray rest = entryName.mid(prefix.size());
        bool isNumber = false;
        const qint64 pid = rest.left(rest.indexOf('-')).toLongLong(&isNumber);
        if (!isNumber || pid <= 0 || pid == ::getpid())
            continue;
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(dir);
}

// Gives an unnamed temporary file a name in the folder.
bool linkUnnamed(int file, int folder, const char* name)
{
    if (::linkat(file, "", folder, name, AT_EMPTY_PATH) == 0)
        return true; // needs a capability most processes lack
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(file);
    return ::linkat(AT_FDCWD, self.constData(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

} // namespace

FileSecrets::FileSecrets(QString folder) : m_folder(std::move(folder)), m_openAt(defaultOpenAt) {}

QString FileSecrets::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Zubrik/Tolvane Editor/keychain");
}

QString FileSecrets::serviceFolder() const
{
    return m_folder + QLatin1Char('/') + QLatin1String(SERVICE);
}

int FileSecrets::openServiceFolder(bool create) const
{
    const QByteArray folder = QFile::encodeName(m_folder);
    if (create) {
        QDir().mkpath(QFileInfo(m_folder).absolutePath());
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
            return -1;
    }
    // O_NOFOLLOW: a folder replaced by a link is refused, not followed.
    Fd outer(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (outer.get() < 0)
        return -1;
    if (create) {
        if (::fchmod(outer.get(), 0700) != 0)
            return -1;
        if (::mkdirat(outer.get(), SERVICE, 0700) != 0 && errno != EEXIST)
            return -1;
    }
    Fd service(::openat(outer.get(), SERVICE, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (service.get() < 0)
        return -1;
    if (create && ::fchmod(service.get(), 0700) != 0)
        return -1;
    return service.release();
}

FileSecrets::Result FileSecrets::read(const QByteArray& name, QByteArray& value) const
{
    Fd folder(openServiceFolder(false));
    if (folder.get() < 0)
        return errno == ENOENT ? Result::NotFound : Result::Failed;
    Fd file(m_openAt(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (file.get() < 0)
        return errno == ENOENT ? Result::NotFound : Result::Failed;
    struct stat st;
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_ITEM_BYTES)
        return Result::Failed;
    QByteArray bytes(int(st.st_size), Qt::Uninitialized);
    qint64 got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Result::Failed;
        got += n;
    }
    value = bytes;
    return Result::Ok;
}

FileSecrets::Result FileSecrets::write(const QByteArray& name, const QByteArray& value) const
{
    Fd folder(openServiceFolder(true));
    if (folder.get() < 0)
        return Result::Failed;
    struct stat st;
    if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && !S_ISREG(st.st_mode))
        return Result::Failed;

    removeStaleTemporaries(folder.get(), name);

    // A reader sees the old bytes or the new ones, never a part. The bytes go
    // into an unnamed file that gets a name only for the rename, so a writer
    // killed while writing leaves nothing behind. Where the file system has
    // no unnamed files the temporary is named from the start, and a later
    // put or remove deletes what a killed writer left.
    const QByteArray temporary = temporaryPrefix(name) + QByteArray::number(::getpid()) + "-"
                                 + b64(randomBytes(6)).toLatin1();
    int opened = m_openAt(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool unnamed = opened >= 0;
    if (!unnamed) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return Result::Failed;
        opened = m_openAt(folder.get(), temporary.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    Fd file(opened);
    if (file.get() < 0)
        return Result::Failed;
    const bool written =
        ::fchmod(file.get(), 0600) == 0
        && writeAll(file.get(), value.constData(), size_t(value.size())) && ::fsync(file.get()) == 0
        && (!unnamed || linkUnnamed(file.get(), folder.get(), temporary.constData()));
    if (!written || ::close(file.release()) != 0
        || ::renameat(folder.get(), temporary.constData(), folder.get(), name.constData()) != 0) {
        ::unlinkat(folder.get(), temporary.constData(), 0);
        return Result::Failed;
    }
    ::fsync(folder.get());
    return Result::Ok;
}

FileSecrets::Result FileSecrets::unlink(const QByteArray& name) const
{
    Fd folder(openServiceFolder(false));
    if (folder.get() < 0)
        return errno == ENOENT ? Result::Ok : Result::Failed;
    removeStaleTemporaries(folder.get(), name);
    if (::unlinkat(folder.get(), name.constData(), 0) != 0 && errno != ENOENT)
        return Result::Failed;
    ::fsync(folder.get());
    return Result::Ok;
}

bool FileSecrets::get(const QString& keyName, QByteArray& value, QString& error, bool* notFound)
{
    Call call(error, notFound);
    if (!isSecretName(keyName))
        return call.done(false);
    const Result result = read(keyName.toLatin1(), value);
    if (result == Result::NotFound && notFound)
        *notFound = true;
    return call.done(result == Result::Ok);
}

bool FileSecrets::put(const QString& keyName, const QByteArray& value, QString& error)
{
    Call call(error);
    return call.done(isSecretName(keyName) && write(keyName.toLatin1(), value) == Result::Ok);
}

bool FileSecrets::remove(const QString& keyName, QString& error)
{
    Call call(error);
    return call.done(isSecretName(keyName) && unlink(keyName.toLatin1()) == Result::Ok);
}

} // namespace tvaccount
