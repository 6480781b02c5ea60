#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>

// One run of tolvane-mcp with the given standard input, in a temporary
// state folder.
struct McpRun
{
    QList<QByteArray> lines; // standard output, split at line feeds
    QByteArray stdoutBytes;
    QByteArray stderrBytes;
    int exitCode = -1;
    bool finished = false;

    // The lines parsed as JSON objects (an empty object for a line that is not one).
    QList<QJsonObject> messages() const;
};

McpRun runMcp(const QByteArray& input);

// Starts tolvane-mcp with the given state folder; false when it did not start.
bool startMcp(QProcess& process, const QTemporaryDir& stateDir);

// Lines joined with line feeds, with a final one.
QByteArray joinLines(const QList<QByteArray>& lines);
