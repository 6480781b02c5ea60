#pragma once

#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <string>

// The AI-tools switch (setting `aiToolsEnabled`) and what the configuration
// utility last said of the assistant tools: their states, the entries it
// rejected, and whether some tool is outdated. The window shows it, starts
// and stops the local API with the switch and records the telemetry.
class AiToolsState : public QObject
{
    Q_OBJECT
public:
    using ToolStates = std::map<std::string, std::string>;

    static bool enabledDefault() { return true; }
    // Where the start-up check finds the configuration utility; tests point
    // it at a fake. Default (also for an empty locator): beside the running program.
    static void setUtilityLocator(std::function<QString()> locator);
    static const std::function<QString()>& utilityLocator();

    AiToolsState();

    bool enabled() const { return m_enabled; }
    bool statesKnown() const { return m_statesKnown; }
    bool someToolOutdated() const { return m_someToolOutdated; }
    const ToolStates& toolStates() const { return m_toolStates; }
    int rejectedEntries() const { return m_rejectedEntries; }
    // Some tool's state is exactly "configured" or "outdated".
    bool someToolLinked() const;

    // Reads the switch (a stored value that is no bool reads as the default
    // unless it is the text "false"); the states are unknown until a check.
    void load();
    void write() const;
    // Writes the switch either way; false when it already was so. Switching
    // off forgets that the states are known.
    bool setEnabled(bool enabled);
    // Takes the states of a check or of the AI Tools dialog; a tool counts
    // as outdated only while the switch is on.
    void updateStates(const QMap<QString, QVariant>& states, int rejectedEntries);

    // Runs the utility's check; false, the states unknown, when the switch is
    // off or no utility is found. Otherwise checkEnded() follows, also when
    // the utility fails.
    bool startCheck();
    QProcess& checkProcess() { return m_check; }
    // At the window's end: the states are dropped, and a check still running
    // is killed, not waited for.
    void end();

signals:
    // The switch or the states changed.
    void changed();
    void checkEnded();

private:
    void onCheckFinished(int exitCode, QProcess::ExitStatus status);
    void forgetStates();

    QProcess m_check;
    bool m_enabled = enabledDefault();
    bool m_statesKnown = false;
    bool m_someToolOutdated = false;
    ToolStates m_toolStates;
    int m_rejectedEntries = 0;
};
