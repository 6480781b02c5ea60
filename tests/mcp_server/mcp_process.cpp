/*
 * Runs the MCP program as a child process and collects its output and exit code. runMcp covers a
 * whole run with fixed input, while startMcp also serves tests that drive the process themselves.
 */
#include "mcp_process.h"

#include <QJsonDocument>
#include <QProcessEnvironment>

QList<QJsonObject> McpRun::messages() const
{
    QList<QJsonObject> out;
    for (const QByteArray& line : lines)
        out.append(QJsonDocument::fromJson(line).object());
    return out;
}

bool startMcp(QProcess& process, const QTemporaryDir& stateDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOLVANE_MCP_STATE_DIR"), stateDir.path());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TOLVANE_MCP_PROGRAM), QStringList());
    return process.waitForStarted(30000);
}

McpRun runMcp(const QByteArray& input)
{
    QTemporaryDir stateDir;
    QProcess process;
    McpRun run;
    // A failed start leaves finished false and exitCode -1.
    if (!startMcp(process, stateDir))
        return run;
    process.write(input);
    // The program ends when its input ends, so without this the wait would run into its timeout.
    process.closeWriteChannel();
    run.finished = process.waitForFinished(120000);
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.stdoutBytes = process.readAllStandardOutput();
    run.stderrBytes = process.readAllStandardError();
    QList<QByteArray> parts = run.stdoutBytes.split('\n');
    // "a\n" splits into "a" and an empty part. Just that last part is dropped; empty lines in
    // between stay visible.
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    run.lines = parts;
    return run;
}

QByteArray joinLines(const QList<QByteArray>& lines)
{
    QByteArray out;
    for (const QByteArray& line : lines)
        out += line + '\n';
    return out;
}
