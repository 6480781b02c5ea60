/*
 * Gives catalog tests two expected error texts and a temporary folder in which the fixture code
 * builds catalog files. Both builders return the full path even when the build fails, because the
 * failure is recorded by a non-fatal EXPECT_TRUE along with the fixture's error text. The files
 * last as long as the CatalogFiles object, since QTemporaryDir removes its folder on destruction.
 */
#pragma once

#include "tests/support/catalog/catalog_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

inline const char* const INVALID_DATA =
    "Parameter catalog has an invalid schema, ID range, or data.";
inline const char* const UNAVAILABLE = "Parameter catalog is unavailable.";

// A temporary folder with helpers to make catalog files in it.
class CatalogFiles
{
public:
    QString path(const QString& name) const { return dir.filePath(name); }

    QString applicationCopy(const QString& name = QStringLiteral("ccnrpn.db"),
                            const QStringList& extra = {})
    {
        const QString file = path(name);
        QString error;
        EXPECT_TRUE(catalogfixture::buildApplicationCopy(file, extra, &error))
            << error.toStdString();
        return file;
    }

    QString fromScripts(const QString& name, const QStringList& scripts)
    {
        const QString file = path(name);
        QString error;
        EXPECT_TRUE(catalogfixture::build(file, scripts, &error)) << error.toStdString();
        return file;
    }

    QTemporaryDir dir;
};

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
