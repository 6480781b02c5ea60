#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// One AI tool as tolvane-mcp-config reports it.
struct TolvaneMcpToolInfo
{
    QString id;
    QString name;
    QString website;
    QString state;
    QString configPath;
    QStringList configPaths;
    QString error;
    bool restartToApply = false;
};

struct TolvaneMcpToolParseResult
{
    QList<TolvaneMcpToolInfo> tools;
    int invalidCount = 0;
};

// The commands a user enters by hand in an AI tool the utility cannot set up.
struct TolvaneMcpManualInstructions
{
    QString mcpCommand;
    QStringList mcpArgs;
    QString dorezoCommand;
    QStringList dorezoArgs;
    QStringList dorezoPassthroughEnvironment;
    QString help;

    bool isValid() const;
};

// The utility beside the running program (or in ../bin/ from it); empty
// when neither exists.
QString tolvaneMcpConfigUtilityPath();
// The same lookup from a given program folder.
QString tolvaneMcpConfigUtilityPathIn(const QString& programDir);

// The argument list for a command list ("check", "manual", "install",
// "uninstall", optionally "--tool" <id>).
QStringList tolvaneMcpConfigUtilityArguments(const QStringList& arguments);

// Runs "manual" and parses its reply; blocks for up to twice timeoutMs.
bool fetchTolvaneMcpManualInstructions(TolvaneMcpManualInstructions& instructions,
                                       QString* errorMessage, int timeoutMs);
// The same with the utility given by path (empty: not found).
bool fetchTolvaneMcpManualInstructionsFrom(const QString& utilityPath,
                                           TolvaneMcpManualInstructions& instructions,
                                           QString* errorMessage, int timeoutMs);

bool parseTolvaneMcpManualInstructionsPayload(const QByteArray& bytes,
                                              TolvaneMcpManualInstructions& instructions,
                                              QString* errorMessage);

// stateKey: "mcp_state" for a check, "status" for install and uninstall.
// True when the reply had a tools array, however many entries were rejected.
bool parseTolvaneMcpToolsPayload(const QByteArray& bytes, const QString& stateKey,
                                 TolvaneMcpToolParseResult& result, QString* errorMessage);
