#pragma once
// The account helper program run as a second process on the same state
// folder and key files; every helper still running is killed by killAll()
// or when the set goes.

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

class AccountHelperProcesses
{
public:
    AccountHelperProcesses() = default;
    AccountHelperProcesses(const AccountHelperProcesses&) = delete;
    AccountHelperProcesses& operator=(const AccountHelperProcesses&) = delete;
    ~AccountHelperProcesses() { killAll(); }

    QProcess& start(const QStringList& arguments)
    {
        m_processes.push_back(std::make_unique<QProcess>());
        QProcess& process = *m_processes.back();
        process.start(TV_ACCOUNT_HELPER, arguments);
        EXPECT_TRUE(process.waitForStarted(5000));
        return process;
    }

    void killAll()
    {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
        m_processes.clear();
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};
