#include "document/RecoveryFile.h"

#include "document/PipelineModel.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

RecoveryClock& recoveryClock()
{
    static RecoveryClock now;
    return now;
}

// Numbered names end here; later ones carry the process id, which no other
// running editor has.
constexpr int kLastNumber = 99;
constexpr int kProcessNamesTried = 1000;

// Gives the written temporary file `name`, unless a file of that name
// exists: EEXIST then, the existing file left as it was.
bool linkExclusively(const QString& temporary, const QString& name, int& error)
{
    if (::link(QFile::encodeName(temporary).constData(), QFile::encodeName(name).constData())
        == 0)
        return true;
    error = errno;
    return false;
}

} // namespace

QString recoveryFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Zubrik/Tolvane Editor/recovery");
}

void setRecoveryClock(RecoveryClock now) { recoveryClock() = std::move(now); }

QDateTime recoveryTime() { return recoveryClock() ? recoveryClock()() : QDateTime::currentDateTime(); }

QString writeRecoveryPreset(const PipelineModel& document, const QString& folder,
                            const QString& title, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return QString();
    };
    // The titles in there are the user's own: the folder is theirs alone.
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), S_IRWXU) != 0)
        return fail(QStringLiteral("Cannot create the folder %1.").arg(folder));
    // A title from a file name may hold anything; the file's own name keeps
    // to letters, digits and a few marks.
    QString stem = QFileInfo(title).completeBaseName();
    stem.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9 _.-]")), QStringLiteral("_"));
    stem = stem.trimmed().left(64);
    if (stem.isEmpty() || stem.startsWith(QLatin1Char('.')))
        stem = QStringLiteral("Untitled");
    const QString stamp = recoveryTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QDir dir(folder);

    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QDataStream out(&buffer);
        if (!document.save(out) || out.status() != QDataStream::Ok)
            return fail(QStringLiteral("Cannot write the preset."));
    }
    // The whole preset is on disk under a hidden name before it gets its
    // own, and the own name is taken only when no other file has it: two
    // editors ending in the same second each keep theirs.
    QTemporaryFile file(dir.filePath(QStringLiteral(".recovery-XXXXXX")));
    if (!file.open() || ::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0
        || file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        return fail(QStringLiteral("Cannot write a file in %1.").arg(folder));
    const QString base = QStringLiteral("%1 %2").arg(stem, stamp);
    QStringList names{dir.filePath(base + QStringLiteral(".tvp"))};
    for (int n = 2; n <= kLastNumber; ++n)
        names << dir.filePath(QStringLiteral("%1 (%2).tvp").arg(base).arg(n));
    for (int k = 1; k <= kProcessNamesTried; ++k)
        names << dir.filePath(
            QStringLiteral("%1 (%2-%3).tvp").arg(base).arg(qint64(::getpid())).arg(k));
    for (const QString& path : names) {
        int errorNumber = 0;
        if (linkExclusively(file.fileName(), path, errorNumber))
            return path; // the temporary name goes with `file`
        if (errorNumber != EEXIST)
            return fail(QStringLiteral("Cannot write %1.").arg(path));
    }
    return fail(QStringLiteral("No free name for %1 in %2.").arg(base, folder));
}
