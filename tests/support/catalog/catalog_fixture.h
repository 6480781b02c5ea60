#pragma once

// Builds parameter catalog databases from the product's schema script.

#include <QString>
#include <QStringList>

namespace catalogfixture {

QString schemaSql();
// The data of the catalog shipped beside the editor.
QString applicationDataSql();

// A new database at path from the given scripts, run in order; false with
// *error set when one fails. The file is replaced when it exists.
bool build(const QString& path, const QStringList& scripts, QString* error = nullptr);

// Schema plus application data plus extra scripts.
bool buildApplicationCopy(const QString& path, const QStringList& extra = {},
                          QString* error = nullptr);

// A catalog of realistic size: products under a few hundred manufacturers,
// with aliases, CC, 14-bit CC and NRPN bindings and some enumerations.
bool buildLarge(const QString& path, int products, int bindings, QString* error = nullptr);

} // namespace catalogfixture
