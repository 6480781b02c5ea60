// The release sidecar of a downloaded database and the HTTP date reader on
// arbitrary bytes: no crash; a date is only answered when the sidecar names
// the file's own digest, and it is in UTC. The text "@sha@" in the input is
// replaced by the database's digest, so that matching sidecars are reached.
#include "foundation/catalog/ParameterCatalogStorage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

const QByteArray DATABASE("SQLite format 3\0 not really", 27);

struct Files
{
    Files()
    {
        database = dir.filePath(QStringLiteral("0123.db"));
        QFile file(database);
        if (!file.open(QIODevice::WriteOnly) || file.write(DATABASE) != DATABASE.size())
            std::abort();
        digest = QCryptographicHash::hash(DATABASE, QCryptographicHash::Sha256).toHex();
    }
    QTemporaryDir dir;
    QString database;
    QByteArray digest;
};

Files& files()
{
    static Files f;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));

    const QDateTime http = ParameterCatalogStorage::parseHttpDate(input);
    if (http.isValid() && http.timeSpec() != Qt::UTC)
        std::abort();

    Files& f = files();
    QByteArray sidecar = input;
    sidecar.replace("@sha@", f.digest);
    {
        QFile file(f.database + QLatin1String(".json"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(sidecar);
    }
    const QDateTime released = ParameterCatalogStorage::releaseDate(f.database);
    if (released.isValid()) {
        if (released.timeSpec() != Qt::UTC
            || sidecar.size() > ParameterCatalogStorage::MAX_SIDECAR_SIZE
            || !sidecar.contains(f.digest))
            std::abort();
    }
    return 0;
}
