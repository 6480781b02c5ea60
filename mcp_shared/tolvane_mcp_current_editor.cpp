/*
 * Publishes, reads and removes the JSON record through which another program can find the running
 * editor and its token. All three operations derive the same path from the state folder, and
 * asking for that path also creates the folder if needed. Writing fills a temporary file and
 * renames it into place. Reading limits the size, parses, and accepts only a complete record with
 * a loopback URL. Clearing reads the record first and removes it only when the owner matches.
 */
#include "mcp_shared/tolvane_mcp_current_editor.h"

#include "account/WriteAll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char STATE_DIR_ENV[] = "TOLVANE_MCP_STATE_DIR";
const char STATE_SUBDIR[] = "Zubrik/Tolvane Editor/mcp";
const char FILE_NAME[] = "current-editor.json";

// A discovery file is a few hundred bytes; anything far larger is not one.
const qint64 MAX_FILE_BYTES = 1024 * 1024;

// Gives 0 for anything that is not a whole number in the 32-bit range, such as 12.5 or 3e9. The
// range is tested before the cast because converting a double that does not fit is undefined.
qint32 readPid(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < double(std::numeric_limits<qint32>::min())
        || d > double(std::numeric_limits<qint32>::max()))
        return 0;
    return qint32(d);
}

// The time travels as a decimal string, so its 64 bits do not pass through a double. An unreadable
// one gives 0 and does not reject the record.
qint64 readUpdatedAtMs(const QJsonValue& value)
{
    if (!value.isString())
        return 0;
    bool ok = false;
    const qint64 ms = value.toString().toLongLong(&ok, 10);
    return ok ? ms : 0;
}

} // namespace

// The pid and the time are not required.
bool TolvaneMcpCurrentEditor::isValid() const
{
    return !ownerId.isEmpty() && !authToken.isEmpty() && !baseUrl.isEmpty();
}

// The time takes part, so a record that was only refreshed compares as different.
bool operator==(const TolvaneMcpCurrentEditor& a, const TolvaneMcpCurrentEditor& b)
{
    return a.ownerId == b.ownerId && a.authToken == b.authToken && a.baseUrl == b.baseUrl
           && a.updatedAtMs == b.updatedAtMs && a.pid == b.pid;
}

namespace {

// The folder holds the token: one that is created here is its owner's
// only. An existing folder keeps its mode.
void makeOwnerOnlyFolder(const QString& path)
{
    if (QFileInfo(path).isDir())
        return;
    const QString parent = QFileInfo(path).absolutePath();
    // Missing parents get the default mode; only the last folder is restricted.
    QDir().mkpath(parent);
    const QByteArray name = QFile::encodeName(path);
    // The umask can take bits away from the mode given to mkdir, so chmod sets it exactly. It runs
    // only when this call made the folder.
    if (::mkdir(name.constData(), 0700) == 0)
        ::chmod(name.constData(), 0700);
}

} // namespace

QString tolvaneMcpStateDirPath()
{
    const QString overridePath = qEnvironmentVariable(STATE_DIR_ENV);
    if (!overridePath.isEmpty()) {
        // A relative override is resolved against the current folder. Cleaning also drops a
        // trailing slash, with which absolutePath() would return the folder itself instead of its
        // parent.
        const QString path = QDir::cleanPath(QFileInfo(overridePath).absoluteFilePath());
        makeOwnerOnlyFolder(path);
        return path;
    }
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString path = QDir(base).filePath(QLatin1String(STATE_SUBDIR));
    makeOwnerOnlyFolder(path);
    return path;
}

QString tolvaneMcpCurrentEditorFilePath()
{
    return QDir(tolvaneMcpStateDirPath()).filePath(QLatin1String(FILE_NAME));
}

bool writeTolvaneMcpCurrentEditor(const TolvaneMcpCurrentEditor& record)
{
    // An incomplete record is not written, as the parser would refuse it anyway.
    if (!record.isValid())
        return false;
    const QString filePath = tolvaneMcpCurrentEditorFilePath();
    const QByteArray path = QFile::encodeName(filePath);

    QJsonObject object;
    object.insert(QStringLiteral("authToken"), record.authToken);
    object.insert(QStringLiteral("baseUrl"), record.baseUrl);
    object.insert(QStringLiteral("ownerId"), record.ownerId);
    object.insert(QStringLiteral("pid"), record.pid);
    object.insert(QStringLiteral("updatedAtMs"), QString::number(record.updatedAtMs));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);

    // Written whole under a fresh name beside it, then renamed over it: a
    // reader sees the old record or the new one, never a part, and a link
    // planted at the path is replaced, never followed. QFile cannot create
    // with a mode; the token must never sit in a file that others can read.
    QByteArray temporary;
    int fd = -1;
    // Only a name that is already taken leads to another try, up to eight in all; any other error
    // ends the write at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary =
            path + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 16) + ".tmp";
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // The chain stops at the first failure. Syncing before the rename keeps a crash from leaving
    // the final name on a file whose contents never reached the disk.
    const bool written = ::fchmod(fd, 0600) == 0
                         && tvaccount::writeAll(fd, bytes.constData(), std::size_t(bytes.size()))
                         && ::fsync(fd) == 0;
    // Closed even after a failed write, so the descriptor does not leak. An error reported here
    // counts as a failed write.
    const bool closed = ::close(fd) == 0;
    // A successful rename uses up the temporary name; on any failure the file is unlinked so that
    // no copy of the token stays behind.
    if (!written || !closed || ::rename(temporary.constData(), path.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

bool isTolvaneMcpLoopbackBaseUrl(const QString& baseUrl)
{
    // Anchored at both ends, so a path, a trailing slash or a newline is refused. The pattern lets
    // through five digits such as 70000, which the numeric test below then rejects.
    static const QRegularExpression pattern(
        QStringLiteral("\\Ahttp://127\\.0\\.0\\.1:([1-9][0-9]{0,4})\\z"));
    const QRegularExpressionMatch match = pattern.match(baseUrl);
    return match.hasMatch() && match.captured(1).toInt() <= 65535;
}

bool parseTolvaneMcpCurrentEditor(const QByteArray& bytes, TolvaneMcpCurrentEditor& record)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();

    // Filled separately, so the caller's record stays unchanged when parsing fails. Members of the
    // wrong type read as empty, which isValid() refuses.
    TolvaneMcpCurrentEditor parsed;
    parsed.ownerId = object.value(QStringLiteral("ownerId")).toString();
    parsed.authToken = object.value(QStringLiteral("authToken")).toString();
    parsed.baseUrl = object.value(QStringLiteral("baseUrl")).toString();
    parsed.updatedAtMs = readUpdatedAtMs(object.value(QStringLiteral("updatedAtMs")));
    parsed.pid = readPid(object.value(QStringLiteral("pid")));

    // A planted file must not make a reader send the token anywhere but
    // the loopback API.
    if (!parsed.isValid() || !isTolvaneMcpLoopbackBaseUrl(parsed.baseUrl))
        return false;
    record = parsed;
    return true;
}

bool readTolvaneMcpCurrentEditor(TolvaneMcpCurrentEditor& record)
{
    QFile file(tolvaneMcpCurrentEditorFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Asks for one byte more than allowed, which tells a file exactly at the limit from a larger
    // one without reading all of it.
    const QByteArray bytes = file.read(MAX_FILE_BYTES + 1);
    if (bytes.size() > MAX_FILE_BYTES)
        return false;
    return parseTolvaneMcpCurrentEditor(bytes, record);
}

// True also means there was nothing to remove: no readable record, or one of another owner. False
// is left for a removal that failed.
bool clearTolvaneMcpCurrentEditorIfOwned(const QString& ownerId)
{
    TolvaneMcpCurrentEditor current;
    if (!readTolvaneMcpCurrentEditor(current))
        return true;
    if (current.ownerId != ownerId)
        return true;
    return QFile::remove(tolvaneMcpCurrentEditorFilePath());
}
