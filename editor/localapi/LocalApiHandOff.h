#pragma once

#include <QJsonObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

// Runs an operation on the thread of a context object and waits for it,
// like a blocking queued call, but one that can be released: close()
// releases every waiting caller without running its operation, and an
// operation whose call was released never runs afterwards. A plain
// blocking queued call cannot do that, and the server's stop (on the
// operations' own thread) must never wait for a caller that waits for it.
class LocalApiHandOff
{
public:
    // What an operation leaves for the HTTP worker that waits for it.
    struct Result
    {
        QJsonObject body;
        QByteArray text; // the body's compact text, when the operation wrote it
        QString error;
        int status = 200;
    };
    using Operation = std::function<void(Result&)>;

    LocalApiHandOff() = default;
    LocalApiHandOff(const LocalApiHandOff&) = delete;
    LocalApiHandOff& operator=(const LocalApiHandOff&) = delete;

    // Posts `operation` to the context's thread and blocks until it ran:
    // true with its result. False without running it when the hand-off is
    // closed, or is closed while the call waits.
    bool run(QObject* context, Operation operation, Result& result);
    // True on the thread that is running a handed-off operation: the HTTP
    // answer waits for it, so nothing there may wait for a user.
    static bool inOperation();

    // Releases every waiting call and refuses new ones until open().
    void close();
    void open();
    int waitingCount() const;

private:
    struct Call;

    mutable std::mutex m_mutex;
    bool m_closed = true;
    std::vector<std::shared_ptr<Call>> m_waiting;
};
