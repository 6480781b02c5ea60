/*
 * Chooses the parameter database at start-up and owns the one catalog of the process. The command
 * line is parsed first; a path given there is opened at once and must load, otherwise start-up
 * ends with code 2. Without one, the first defaultCatalog call opens the preferred database. The
 * catalog and the override path live in function-local statics that the static methods share.
 */
#include "foundation/catalog/CatalogStartup.h"

#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/ParameterCatalogStorage.h"
#include "foundation/catalog/ParameterPickerModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <memory>

// The process-wide catalog and the command line.

namespace {
std::unique_ptr<ParameterCatalog>& processCatalog()
{
    static std::unique_ptr<ParameterCatalog> catalog;
    return catalog;
}

QString& overridePath()
{
    static QString path;
    return path;
}

} // namespace

ParameterCatalog* ParameterCatalog::defaultCatalog()
{
    auto& catalog = processCatalog();
    // A catalog that failed to load is kept too and not retried; callers learn of it from
    // loadError.
    if (!catalog)
        catalog = std::make_unique<ParameterCatalog>(defaultDatabasePath(), true);
    return catalog.get();
}

bool ParameterCatalog::configureDatabase(const QString& path, QString* error)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Opened beside the current catalog, so a failure leaves both that catalog and the override
    // path unchanged.
    auto catalog = std::make_unique<ParameterCatalog>(absolute, true);
    if (!catalog->loadError().isEmpty()) {
        if (error)
            *error = QStringLiteral("Cannot load parameter database %1: %2")
                         .arg(absolute, catalog->loadError());
        return false;
    }
    overridePath() = absolute;
    // Destroys the previous catalog, so pointers obtained earlier from defaultCatalog end here;
    // call this before handing any out.
    processCatalog() = std::move(catalog);
    return true;
}

bool ParameterCatalog::parseArguments(const QStringList& arguments, QString& path, QString& error)
{
    path.clear();
    error.clear();
    const QString option = QStringLiteral("--nrpndb");
    const QString joined = QStringLiteral("--nrpndb=");
    bool seen = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // A bare "--" ends the options: whatever follows is not examined.
        if (argument == QLatin1String("--"))
            return true;
        const bool separate = argument == option;
        if (!separate && !argument.startsWith(joined))
            continue;
        if (seen) {
            path.clear();
            error = QStringLiteral("--nrpndb may only be specified once.");
            return false;
        }
        seen = true;
        if (separate) {
            // A following argument that starts with "--" counts as another option, not as the
            // path; the joined form accepts such a path.
            if (i + 1 >= arguments.size() || arguments.at(i + 1).startsWith(QLatin1String("--"))) {
                error = QStringLiteral("--nrpndb requires a database path.");
                return false;
            }
            // Steps over the path, so the loop does not examine it as an argument.
            path = arguments.at(++i);
        } else {
            path = argument.mid(joined.size());
        }
        if (path.isEmpty()) {
            error = QStringLiteral("--nrpndb requires a non-empty database path.");
            return false;
        }
    }
    return true;
}

QString ParameterCatalog::bundledDatabasePath(const QString& applicationDirectory)
{
    const QString beside = applicationDirectory + QLatin1String("/ccnrpn.db");
    if (QFileInfo::exists(beside))
        return beside;
    // Returned without checking that the file exists; cleanPath resolves the ".." in the text
    // alone.
    return QDir::cleanPath(applicationDirectory + QLatin1String("/../Resources/ccnrpn.db"));
}

QString ParameterCatalog::defaultDatabasePath()
{
    if (!overridePath().isEmpty())
        return overridePath();
    return ParameterCatalogStorage::preferredDatabasePath(
        bundledDatabasePath(QCoreApplication::applicationDirPath()),
        ParameterCatalogStorage::userDirectory());
}

int configureCatalogFromArguments(const QStringList& arguments, QString& message)
{
    QString path;
    message.clear();
    if (!ParameterCatalog::parseArguments(arguments, path, message))
        return 2;
    // An empty path means the option was absent; nothing is opened here then.
    if (!path.isEmpty() && !ParameterCatalog::configureDatabase(path, &message))
        return 2;
    return 0;
}

int startParameterCatalog(const QStringList& arguments, FILE* errorStream)
{
    QString message;
    if (const int code = configureCatalogFromArguments(arguments, message)) {
        const QByteArray text = message.toUtf8() + '\n';
        std::fwrite(text.constData(), 1, size_t(text.size()), errorStream);
        std::fflush(errorStream);
        return code;
    }
    // Opens the default database unless the command line already set a catalog. Its load error
    // does not stop start-up.
    ParameterCatalog::defaultCatalog();
    // Needs a running event loop. The catalog is looked up when the timer fires, so one replaced
    // meanwhile is not used.
    QTimer::singleShot(
        1000, []() { ParameterPickerModel::prepare(*ParameterCatalog::defaultCatalog()); });
    return 0;
}
