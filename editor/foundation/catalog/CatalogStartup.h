#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

// Applies --nrpndb from the command line. Answers 0 when start-up goes on,
// or the exit code 2 with the message for standard error.
int configureCatalogFromArguments(const QStringList& arguments, QString& message);

// The start-up step of the editor's main: on failure writes the message to
// errorStream and answers 2; otherwise opens the process-wide catalog,
// schedules the browser's preparation one second later and answers 0.
int startParameterCatalog(const QStringList& arguments, FILE* errorStream = stderr);
