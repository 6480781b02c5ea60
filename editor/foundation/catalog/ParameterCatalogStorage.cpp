/*
 * Decides which SQLite parameter database to open and stores downloaded ones. install() tests the
 * bytes by loading them as a ParameterCatalog from a temporary file, then saves the database under
 * its SHA-256 with a JSON sidecar holding the release date and digest. releaseDate() reads such a
 * sidecar and answers its date only while the digest still matches the file.
 * preferredDatabasePath() orders the application copy and the dated user copies by that date and
 * answers the first that loads. The methods share no variables; what links them is the pair of
 * files on disk.
 */
#include "foundation/catalog/ParameterCatalogStorage.h"

#include "foundation/catalog/ParameterCatalog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>

namespace {

// The length is given because the header's sixteenth byte is a NUL, where the one-argument
// constructor would stop.
const QByteArray SQLITE_HEADER("SQLite format 3\0", 16);

// Lower-case hexadecimal SHA-256 of a file, or empty when it cannot be read.
QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
        return {};
    return hash.result().toHex();
}

bool saveAtomically(const QString& path, const QByteArray& data)
{
    // QSaveFile writes to a temporary file and replaces path only in commit(), so an early return
    // leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size())
        return false;
    return file.commit();
}

struct DatabaseCandidate
{
    QString path;
    // Invalid when releaseDate() found no matching sidecar; only the application copy is listed in
    // that state.
    QDateTime releasedAt;
    bool applicationCopy = false;
};

QString tr(const char* text) { return QCoreApplication::translate("QObject", text); }

} // namespace

QString ParameterCatalogStorage::userDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
           + QLatin1String("/ccnrpn");
}

QDateTime ParameterCatalogStorage::releaseDate(const QString& databasePath)
{
    QFile sidecar(databasePath + QLatin1String(".json"));
    if (!sidecar.open(QIODevice::ReadOnly) || sidecar.size() > MAX_SIDECAR_SIZE)
        return {};
    QFile database(databasePath);
    if (!database.open(QIODevice::ReadOnly))
        return {};
    database.close();
    // Text that is not a JSON object yields an empty object here, which leaves the date below
    // invalid.
    const QJsonObject object = QJsonDocument::fromJson(sidecar.read(MAX_SIDECAR_SIZE + 1)).object();
    const QString releasedText = object.value(QLatin1String("released_at")).toString();
    // A bare date ("2025-06-03", ten characters) would read as local midnight.
    const QDateTime released =
        releasedText.size() > 10 ? QDateTime::fromString(releasedText, Qt::ISODate) : QDateTime();
    if (!released.isValid())
        return {};
    // Hashing reads the whole database, so it waits until the date has proved valid. Without the
    // empty check, an unreadable file and a sidecar lacking sha256 would compare as equal.
    const QByteArray digest = fileDigest(databasePath);
    if (digest.isEmpty() || digest != object.value(QLatin1String("sha256")).toString().toUtf8())
        return {};
    return released.toUTC();
}

QDateTime ParameterCatalogStorage::parseHttpDate(const QByteArray& value)
{
    const int nul = value.indexOf('\0');
    const QString text = QString::fromLatin1(nul < 0 ? value : value.left(nul));
    // Date and time are read apart: read together they make a local
    // date-time, and a UTC time in the local daylight-saving gap would not exist.
    const QLatin1String suffix(" GMT");
    if (!text.endsWith(suffix))
        return {};
    const QString stamp = text.left(text.size() - suffix.size());
    // For "Tue, 03 Jun 2025 10:20:30" the last space parts "Tue, 03 Jun 2025" from "10:20:30".
    const int space = stamp.lastIndexOf(QLatin1Char(' '));
    if (space < 0)
        return {};
    // The C locale reads English day and month names whatever the user's language.
    const QLocale c = QLocale::c();
    const QDate date = c.toDate(stamp.left(space), QStringLiteral("ddd, dd MMM yyyy"));
    const QTime time = c.toTime(stamp.mid(space + 1), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

QString ParameterCatalogStorage::preferredDatabasePath(const QString& applicationCopyPath,
                                                       const QString& userDirectory)
{
    QVector<DatabaseCandidate> candidates;
    // Listed even without a valid date, so there is always a candidate; a user copy needs one.
    candidates.append({applicationCopyPath, releaseDate(applicationCopyPath), true});
    const QFileInfoList entries =
        QDir(userDirectory).entryInfoList({QStringLiteral("*.db")}, QDir::Files, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        const QDateTime released = releaseDate(path);
        if (released.isValid())
            candidates.append({path, released, false});
    }
    // Dated copies come before an undated one, then newest first. With an undated application copy
    // and user copies from May and June, the order is June, May, application copy.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const DatabaseCandidate& a, const DatabaseCandidate& b) {
                         if (a.releasedAt.isValid() != b.releasedAt.isValid())
                             return a.releasedAt.isValid();
                         if (a.releasedAt.isValid() && a.releasedAt != b.releasedAt)
                             return a.releasedAt > b.releasedAt;
                         return a.applicationCopy && !b.applicationCopy;
                     });
    for (const DatabaseCandidate& candidate : candidates) {
        // A full load is the test, so a damaged newest copy falls through to the next one.
        if (ParameterCatalog(candidate.path).loadError().isEmpty())
            return candidate.path;
    }
    // Nothing loaded: the answer is a path all the same, so it does not prove that the database is
    // usable.
    return applicationCopyPath;
}

QString ParameterCatalogStorage::install(const QByteArray& data, const QDateTime& releasedAt,
                                         const QString& directory, QString* error)
{
    if (error)
        error->clear();
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return QString();
    };
    if (!releasedAt.isValid())
        return fail(tr("The server did not provide a valid database release date."));
    if (data.size() < 16 || data.size() > MAX_DATABASE_SIZE || !data.startsWith(SQLITE_HEADER))
        return fail(tr("The downloaded file is not a supported SQLite database."));
    if (!QDir().mkpath(directory))
        return fail(tr("Cannot create the database update folder."));

    {
        // Removed when the install ends, whatever its outcome.
        QTemporaryFile download(directory + QLatin1String("/download-XXXXXX"));
        // Flushed and closed so that the catalog, which opens the file by name, finds all the
        // bytes.
        if (!download.open() || download.write(data) != data.size() || !download.flush())
            return fail(tr("Cannot write the downloaded database."));
        download.close();

        // Declared after download and so destroyed before the temporary file is removed.
        ParameterCatalog check(download.fileName());
        if (!check.loadError().isEmpty())
            return fail(check.loadError());
        QString queryError;
        const QJsonArray cc = check.bindings(QStringLiteral("CC"), 0, &queryError);
        if (!queryError.isEmpty())
            return fail(queryError);
        const QJsonArray nrpn = check.bindings(QStringLiteral("NRPN"), 0, &queryError);
        if (!queryError.isEmpty())
            return fail(queryError);
        // Either protocol alone is enough; a file that loads but offers neither is refused.
        if (cc.isEmpty() && nrpn.isEmpty())
            return fail(tr("The database contains no usable CC or NRPN definitions."));
    }

    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    const QString target =
        directory + QLatin1Char('/') + QString::fromLatin1(digest) + QLatin1String(".db");
    // The name is the digest, so installing the same bytes twice meets the first copy, which is
    // hashed again before it is reused.
    if (QFileInfo::exists(target)) {
        if (fileDigest(target) != digest)
            return fail(tr("An existing database update is damaged. Remove it and try again."));
    } else if (!saveAtomically(target, data)) {
        return fail(tr("Cannot save the database update."));
    }

    QJsonObject sidecar;
    sidecar.insert(QLatin1String("released_at"), releasedAt.toUTC().toString(Qt::ISODate));
    sidecar.insert(QLatin1String("sha256"), QString::fromLatin1(digest));
    // Saved after the database: until the sidecar is there, preferredDatabasePath() skips the new
    // copy. An existing sidecar is replaced, so a repeated install updates the release date.
    if (!saveAtomically(target + QLatin1String(".json"),
                        QJsonDocument(sidecar).toJson(QJsonDocument::Indented)))
        return fail(tr("Cannot save the database release date."));
    return target;
}
