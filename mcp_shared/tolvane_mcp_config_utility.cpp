/*
 * Runs the tolvane-mcp-config program and turns its JSON replies into structs. The manual
 * instructions pass from the path lookup through a blocking child process to their parser, while
 * the tools parser works on bytes its caller supplies. Failures return false and leave a text
 * through an optional pointer. The manual parser refuses a reply as a whole; the tools parser
 * drops bad entries and counts them. Both reset their output first, so earlier contents do not
 * survive a failed parse.
 */
#include "mcp_shared/tolvane_mcp_config_utility.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>

namespace {

const char UTILITY_NAME[] = "tolvane-mcp-config";
// Entries past this position are not read, only counted as invalid.
const int MAX_TOOL_ENTRIES = 20;
// Measured in UTF-8 bytes, not characters.
const int MAX_TOOL_TEXT_BYTES = 32;

// The pointer may be null when the caller wants no text. Nothing clears it on success, so it means
// something only after a false return.
void setError(QString* errorMessage, const QString& text)
{
    if (errorMessage)
        *errorMessage = text;
}

QString programDir()
{
    // applicationDirPath() needs an application object. Without one the folder is taken from the
    // target of the /proc/self/exe link.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

// Standard output or error of a failed run: trimmed, up to the first NUL.
QString failureText(const QByteArray& bytes)
{
    QByteArray text = bytes;
    // Cut before decoding, so bytes after the NUL cannot reach the message shown to the user.
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    return QString::fromUtf8(text).trimmed();
}

QString invalidJsonMessage(const QJsonParseError& error)
{
    return QStringLiteral("tolvane-mcp-config returned invalid JSON: %1").arg(error.errorString());
}

// A command is a non-empty string, or an array of strings whose first
// element is a non-empty program.
bool readCommand(const QJsonValue& value, QString& command, QStringList& args)
{
    // Cleared first, so the plain string form leaves no old arguments behind. A string is taken
    // whole as the program and is not split at spaces.
    args.clear();
    if (value.isString()) {
        command = value.toString();
        return !command.isEmpty();
    }
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    if (array.isEmpty() || !array.first().isString() || array.first().toString().isEmpty())
        return false;
    // Every element is checked before anything is stored, so a rejected array leaves the command
    // untouched. ["node", "a.js"] gives the program node with one argument; ["node", 5] is
    // refused.
    for (int i = 1; i < array.size(); ++i) {
        if (!array.at(i).isString())
            return false;
    }
    command = array.first().toString();
    for (int i = 1; i < array.size(); ++i)
        args.append(array.at(i).toString());
    return true;
}

bool isToolText(const QJsonValue& value)
{
    if (!value.isString())
        return false;
    // Sixteen two-byte letters make 32 bytes and pass; seventeen make 34 and fail.
    const int bytes = value.toString().toUtf8().size();
    return bytes >= 1 && bytes <= MAX_TOOL_TEXT_BYTES;
}

// Absent or null: empty; a string: taken; anything else rejects the entry.
bool readOptionalText(const QJsonObject& object, const QString& key, QString& out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.clear();
        return true;
    }
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

// Absent or null gives an empty list. A single element that is not a string refuses the whole
// list, and the elements before it may then remain in the output.
bool readOptionalTextList(const QJsonObject& object, const QString& key, QStringList& out)
{
    out.clear();
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isArray())
        return false;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            return false;
        out.append(item.toString());
    }
    return true;
}

// The match is exact and case-sensitive. An entry with a state outside this list is rejected, so a
// new state has to be added here before it can show up.
bool isToolState(const QJsonValue& value)
{
    static const QStringList states = {QStringLiteral("not_detected"), QStringLiteral("configured"),
                                       QStringLiteral("unconfigured"), QStringLiteral("outdated"),
                                       QStringLiteral("error")};
    return value.isString() && states.contains(value.toString());
}

// May return false with the tool partly filled, so the caller must use it only after true. The
// name of the state member comes from the caller because it differs between replies.
bool readTool(const QJsonValue& entry, const QString& stateKey, TolvaneMcpToolInfo& tool)
{
    if (!entry.isObject())
        return false;
    const QJsonObject object = entry.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    if (!isToolText(id) || !isToolText(name))
        return false;
    tool.id = id.toString();
    tool.name = name.toString();
    if (!readOptionalText(object, QStringLiteral("website"), tool.website)
        || !readOptionalText(object, QStringLiteral("config_path"), tool.configPath)
        || !readOptionalTextList(object, QStringLiteral("config_paths"), tool.configPaths)
        || !readOptionalText(object, QStringLiteral("error"), tool.error))
        return false;
    const QJsonValue state = object.value(stateKey);
    if (!isToolState(state))
        return false;
    tool.state = state.toString();
    // Only a real boolean counts: 1 or "true" rejects the entry, while absent or null means no
    // restart.
    const QJsonValue restart = object.value(QStringLiteral("restart_to_apply"));
    if (restart.isUndefined() || restart.isNull())
        tool.restartToApply = false;
    else if (restart.isBool())
        tool.restartToApply = restart.toBool();
    else
        return false;
    return true;
}

} // namespace

bool TolvaneMcpManualInstructions::isValid() const
{
    // The argument lists may be empty, since a command can stand alone.
    return !mcpCommand.isEmpty() && !dorezoCommand.isEmpty() && !help.isEmpty();
}

QString tolvaneMcpConfigUtilityPathIn(const QString& dir)
{
    const QStringList candidates = {
        dir + QLatin1Char('/') + QLatin1String(UTILITY_NAME),
        dir + QLatin1String("/../bin/") + QLatin1String(UTILITY_NAME),
    };
    // The first existing file wins, so a copy beside the program goes before the one in ../bin.
    // From /opt/x/lib the second candidate is cleaned to /opt/x/bin/tolvane-mcp-config. Only the
    // presence of a file is tested; one that cannot be executed fails later, at the start.
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return QDir::cleanPath(QFileInfo(candidate).absoluteFilePath());
    }
    return QString();
}

QString tolvaneMcpConfigUtilityPath() { return tolvaneMcpConfigUtilityPathIn(programDir()); }

// Hands the list back unchanged, so "manual" is the child's only argument.
QStringList tolvaneMcpConfigUtilityArguments(const QStringList& arguments) { return arguments; }

bool fetchTolvaneMcpManualInstructions(TolvaneMcpManualInstructions& instructions,
                                       QString* errorMessage, int timeoutMs)
{
    return fetchTolvaneMcpManualInstructionsFrom(tolvaneMcpConfigUtilityPath(), instructions,
                                                 errorMessage, timeoutMs);
}

bool fetchTolvaneMcpManualInstructionsFrom(const QString& utilityPath,
                                           TolvaneMcpManualInstructions& instructions,
                                           QString* errorMessage, int timeoutMs)
{
    // An empty path is how the lookup reports that it found nothing.
    if (utilityPath.isEmpty()) {
        setError(errorMessage,
                 QStringLiteral("tolvane-mcp-config was not found next to Tolvane Editor."));
        return false;
    }
    QProcess process;
    process.setProgram(utilityPath);
    process.setArguments(tolvaneMcpConfigUtilityArguments({QStringLiteral("manual")}));
    process.start();
    // The time limit applies to the start and then afresh to the run.
    if (!process.waitForStarted(timeoutMs)) {
        setError(errorMessage, QStringLiteral("tolvane-mcp-config could not be started."));
        return false;
    }
    // Gives the child an end of file on its input, so it cannot sit waiting for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits without a limit until the killed child is gone, so that the QProcess is not
        // destroyed while its process still runs.
        process.waitForFinished(-1);
        setError(errorMessage,
                 QStringLiteral("tolvane-mcp-config timed out while loading manual instructions."));
        return false;
    }
    const QByteArray out = process.readAllStandardOutput();
    // The exit code means something only after a normal exit, so a crash is tested first. The
    // message comes from standard error, then from standard output, then from the fixed text.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QString message = failureText(process.readAllStandardError());
        if (message.isEmpty())
            message = failureText(out);
        if (message.isEmpty())
            message =
                QStringLiteral("tolvane-mcp-config failed while loading manual instructions.");
        setError(errorMessage, message);
        return false;
    }
    return parseTolvaneMcpManualInstructionsPayload(out, instructions, errorMessage);
}

bool parseTolvaneMcpManualInstructionsPayload(const QByteArray& bytes,
                                              TolvaneMcpManualInstructions& instructions,
                                              QString* errorMessage)
{
    // From here on a failure can leave the struct partly filled, for example with the first
    // command but not the second.
    instructions = TolvaneMcpManualInstructions();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        setError(errorMessage, invalidJsonMessage(error));
        return false;
    }
    const QJsonObject object = document.object();
    if (!readCommand(object.value(QStringLiteral("tolvane_mcp")), instructions.mcpCommand,
                     instructions.mcpArgs)) {
        setError(errorMessage,
                 QStringLiteral("tolvane-mcp-config manual response did not contain a valid "
                                "tolvane_mcp command."));
        return false;
    }
    if (!readCommand(object.value(QStringLiteral("tolvane_dorezo_mcp")), instructions.dorezoCommand,
                     instructions.dorezoArgs)) {
        setError(errorMessage,
                 QStringLiteral("tolvane-mcp-config manual response did not contain a valid "
                                "tolvane_dorezo_mcp command."));
        return false;
    }
    // A missing or non-string help reads as empty. Both commands are known to be non-empty by now,
    // so it is the help text that isValid() can still refuse.
    instructions.help = object.value(QStringLiteral("help")).toString();
    if (!instructions.isValid()) {
        setError(errorMessage,
                 QStringLiteral("tolvane-mcp-config manual response was incomplete."));
        return false;
    }
    return true;
}

bool parseTolvaneMcpToolsPayload(const QByteArray& bytes, const QString& stateKey,
                                 TolvaneMcpToolParseResult& result, QString* errorMessage)
{
    result = TolvaneMcpToolParseResult();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        setError(errorMessage, invalidJsonMessage(error));
        return false;
    }
    const QJsonValue tools = document.object().value(QStringLiteral("tools"));
    // An empty array is accepted and gives no tools; a missing member is an error.
    if (!tools.isArray()) {
        setError(errorMessage,
                 QStringLiteral("tolvane-mcp-config response did not contain a tools array."));
        return false;
    }
    const QJsonArray entries = tools.toArray();
    for (int i = 0; i < entries.size(); ++i) {
        TolvaneMcpToolInfo tool;
        // The limit counts positions, including rejected ones. With 25 entries, two of the first
        // 20 bad, the result holds 18 tools and an invalidCount of 7.
        if (i < MAX_TOOL_ENTRIES && readTool(entries.at(i), stateKey, tool))
            result.tools.append(tool);
        else
            ++result.invalidCount;
    }
    QCollator collator;
    // Names are ordered by the locale's rules. The stable sort keeps tools with equal names in the
    // order of the reply.
    std::stable_sort(result.tools.begin(), result.tools.end(),
                     [&collator](const TolvaneMcpToolInfo& a, const TolvaneMcpToolInfo& b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
    return true;
}
