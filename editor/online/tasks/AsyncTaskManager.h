#pragma once

#include <QObject>

#include <deque>

class IAsyncTask;

// Runs IAsyncTasks strictly one after another, in queueing order, on the
// global thread pool. Lives on the GUI thread and is used there only.
// flush() and stop() process events while they wait (owners' finished
// slots run inside them) and sleep between events; they have no time-out,
// so a task that may hang must carry its own.
class AsyncTaskManager : public QObject
{
    Q_OBJECT
public:
    explicit AsyncTaskManager(QObject* parent = nullptr);
    // stop(false): queued tasks are dropped, a running one is waited for.
    ~AsyncTaskManager() override;

    // The caller connects its own slot to the task's finished() first, so
    // that slot runs before the manager's and sees the task alive.
    void queueTask(IAsyncTask* task);
    void processQueue();

    // Returns once the queue is empty and no task runs.
    void flush();
    // stop(true) is flush(); stop(false) drops every queued task unrun
    // (deleting those that auto-delete) and waits for the running one.
    void stop(bool wait);
    // Drops every queued task as stop(false) does, without waiting for the
    // running one (whose owner stops it its own way).
    void dropQueued();

    bool isIdle() const { return !m_activeTask && m_queue.empty(); }

public slots:
    void onTaskFinished(IAsyncTask* task);

private:
    void waitWhile(bool (AsyncTaskManager::*busy)() const);
    bool busyOrQueued() const { return m_activeTask || !m_queue.empty(); }
    bool busy() const { return m_activeTask != nullptr; }

    std::deque<IAsyncTask*> m_queue;
    IAsyncTask* m_activeTask = nullptr;
};
