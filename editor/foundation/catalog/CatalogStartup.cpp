#include "foundation/catalog/CatalogStartup.h"

#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/ParameterPickerModel.h"

#include <QTimer>

int configureCatalogFromArguments(const QStringList& arguments, QString& message)
{
    QString path;
    message.clear();
    if (!ParameterCatalog::parseArguments(arguments, path, message))
        return 2;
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
    ParameterCatalog::defaultCatalog();
    QTimer::singleShot(
        1000, []() { ParameterPickerModel::prepare(*ParameterCatalog::defaultCatalog()); });
    return 0;
}
