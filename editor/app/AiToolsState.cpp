/*
 * Keeps the AI-tools switch in step with its stored setting and holds the tool states last
 * reported. A check runs the configuration utility as a child process: startCheck() launches it,
 * onCheckFinished() parses its output and passes it to updateStates(), and listeners hear of it
 * through changed() and checkEnded().
 */
#include "app/AiToolsState.h"

#include "foundation/EditorApp.h"
#include "mcp_shared/tolvane_mcp_config_utility.h"

#include <QSettings>

namespace {

// A local static is built on first use, so the locator is ready even for a caller that runs during
// static initialisation.
std::function<QString()>& locatorSlot()
{
    static std::function<QString()> locator = [] { return tolvaneMcpConfigUtilityPath(); };
    return locator;
}

} // namespace

void AiToolsState::setUtilityLocator(std::function<QString()> locator)
{
    locatorSlot() = locator ? std::move(locator) : [] { return tolvaneMcpConfigUtilityPath(); };
}

const std::function<QString()>& AiToolsState::utilityLocator() { return locatorSlot(); }

AiToolsState::AiToolsState()
{
    connect(&m_check, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &AiToolsState::onCheckFinished);
    // A program that cannot be started gives no finished(), only this signal, so checkEnded() has
    // to be sent from here as well.
    connect(&m_check, &QProcess::errorOccurred, this, [this] {
        forgetStates();
        emit changed();
        emit checkEnded();
    });
}

bool AiToolsState::someToolLinked() const
{
    for (const auto& entry : m_toolStates)
        if (entry.second == "configured" || entry.second == "outdated")
            return true;
    return false;
}

void AiToolsState::load()
{
    const QVariant value = EditorApp::getSettings()->value(QStringLiteral("aiToolsEnabled"));
    const QString text = value.toString().toLower();
    // Settings kept as text come back as strings, not bools: "False" is lowered and reads as off,
    // while "0" or a missing value gives the default.
    m_enabled = value.type() == QVariant::Bool   ? value.toBool()
                : text == QLatin1String("false") ? false
                                                 : enabledDefault();
    forgetStates();
    emit changed();
}

void AiToolsState::write() const
{
    EditorApp::getSettings()->setValue(QStringLiteral("aiToolsEnabled"), m_enabled);
}

bool AiToolsState::setEnabled(bool enabled)
{
    if (enabled == m_enabled) {
        write();
        return false;
    }
    m_enabled = enabled;
    if (!enabled)
        forgetStates();
    write();
    emit changed();
    return true;
}

void AiToolsState::updateStates(const QMap<QString, QVariant>& states, int rejectedEntries)
{
    ToolStates rebuilt;
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        rebuilt[it.key().toUtf8().toStdString()] = it.value().toString().toUtf8().toStdString();
    // The new map replaces the old one whole, so a tool absent from this report disappears.
    m_toolStates = std::move(rebuilt);
    m_rejectedEntries = rejectedEntries;
    m_statesKnown = true;
    m_someToolOutdated = false;
    if (m_enabled)
        for (const auto& entry : m_toolStates)
            if (entry.second == "outdated")
                m_someToolOutdated = true;
    emit changed();
}

bool AiToolsState::startCheck()
{
    const QString utility = m_enabled ? utilityLocator()() : QString();
    if (utility.isEmpty()) {
        forgetStates();
        emit changed();
        return false;
    }
    // True means only that a start was requested; a failed launch is reported later through
    // errorOccurred().
    m_check.setProgram(utility);
    m_check.setArguments(tolvaneMcpConfigUtilityArguments({QStringLiteral("check")}));
    m_check.start(QIODevice::ReadWrite);
    return true;
}

void AiToolsState::end()
{
    m_toolStates.clear();
    if (m_check.state() != QProcess::NotRunning) {
        m_check.kill();
        m_check.waitForFinished(1000);
    }
}

void AiToolsState::onCheckFinished(int exitCode, QProcess::ExitStatus status)
{
    const QByteArray output = m_check.readAllStandardOutput();
    m_check.readAllStandardError();
    if (exitCode == 0 && status == QProcess::NormalExit) {
        TolvaneMcpToolParseResult result;
        // Output that does not parse, like a failing exit code, leaves the former states as they
        // were.
        if (parseTolvaneMcpToolsPayload(output, QStringLiteral("mcp_state"), result, nullptr)) {
            QMap<QString, QVariant> states;
            for (const TolvaneMcpToolInfo& tool : result.tools)
                states.insert(tool.id, tool.state);
            updateStates(states, result.invalidCount);
        }
    }
    emit checkEnded();
}

// Only the flags are reset. The map keeps its old entries, so toolStates() and someToolLinked()
// still answer from the last report; ask statesKnown() first.
void AiToolsState::forgetStates()
{
    m_statesKnown = false;
    m_someToolOutdated = false;
}
