#pragma once

#include <QObject>
#include <QRunnable>

#include <mutex>

// One piece of background work for an AsyncTaskManager. exec() runs on a
// pool thread; finished() is emitted there right after it, and the owner's
// slot (connected before queueing) reads the results on its own thread.
// The manager deletes the task afterwards unless autoDelete() is false;
// the thread pool never does.
class IAsyncTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit IAsyncTask(QObject* parent = nullptr);
    // Waits until a run in progress has left run(): the manager may delete
    // the task while the pool thread is still returning from the emit.
    ~IAsyncTask() override;

    bool autoDelete() const { return m_autoDelete; }
    void setAutoDelete(bool autoDelete) { m_autoDelete = autoDelete; }

    virtual void exec() = 0;
    void run() override;

signals:
    void finished(IAsyncTask* task);

private:
    bool m_autoDelete = true;
    std::mutex m_running;
};
