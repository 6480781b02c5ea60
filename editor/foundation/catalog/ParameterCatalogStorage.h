#pragma once

// Where parameter catalog databases live: the application copy, downloaded
// copies with their release sidecars in the user folder, and their install.

#include <QByteArray>
#include <QDateTime>
#include <QString>

class ParameterCatalogStorage
{
public:
    // AppLocalDataLocation + "/ccnrpn" (not created here).
    static QString userDirectory();
    // The release date from "<databasePath>.json" when its sha256 matches
    // the file, in UTC; otherwise an invalid date.
    static QDateTime releaseDate(const QString& databasePath);
    // An HTTP date ("Tue, 03 Jun 2025 10:20:30 GMT") as UTC, or invalid.
    static QDateTime parseHttpDate(const QByteArray& value);
    // The newest database that loads, the application copy winning ties.
    static QString preferredDatabasePath(const QString& applicationCopyPath,
                                         const QString& userDirectory);
    // Checks and stores a downloaded database; answers its path, or an empty
    // string with *error set. Nothing in directory changes on failure.
    static QString install(const QByteArray& data, const QDateTime& releasedAt,
                           const QString& directory, QString* error);

    static constexpr qint64 MAX_SIDECAR_SIZE = 4096;
    static constexpr qint64 MAX_DATABASE_SIZE = 64 * 1024 * 1024;
};
