#include "document/RecoveryFile.h"

#include "document/PipelineModel.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

QString recoveryFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Zubrik/Tolvane Editor/recovery");
}

QString writeRecoveryPreset(const PipelineModel& document, const QString& folder,
                            const QString& title, QString* error)
{
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Cannot create the folder %1.").arg(folder);
        return QString();
    }
    // A title from a file name may hold anything; the file's own name keeps
    // to letters, digits and a few marks.
    QString stem = QFileInfo(title).completeBaseName();
    stem.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9 _.-]")), QStringLiteral("_"));
    stem = stem.trimmed().left(64);
    if (stem.isEmpty() || stem.startsWith(QLatin1Char('.')))
        stem = QStringLiteral("Untitled");
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QDir dir(folder);
    QString path = dir.filePath(QStringLiteral("%1 %2.tvp").arg(stem, stamp));
    for (int n = 2; QFileInfo::exists(path) && n < 100; ++n)
        path = dir.filePath(QStringLiteral("%1 %2 (%3).tvp").arg(stem, stamp).arg(n));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || ::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        if (error)
            *error = QStringLiteral("Cannot write %1.").arg(path);
        file.cancelWriting();
        return QString();
    }
    QDataStream out(&file);
    if (!document.save(out) || out.status() != QDataStream::Ok || !file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1.").arg(path);
        file.cancelWriting();
        return QString();
    }
    return path;
}
