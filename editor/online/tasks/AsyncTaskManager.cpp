#include "online/tasks/AsyncTaskManager.h"

#include "online/tasks/IAsyncTask.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>

AsyncTaskManager::AsyncTaskManager(QObject* parent) : QObject(parent) {}

AsyncTaskManager::~AsyncTaskManager() { stop(false); }

void AsyncTaskManager::queueTask(IAsyncTask* task)
{
    m_queue.push_back(task);
    processQueue();
}

void AsyncTaskManager::processQueue()
{
    if (m_activeTask || m_queue.empty())
        return;
    m_activeTask = m_queue.front();
    m_queue.pop_front();
    // The task emits on a pool thread, so this is a queued connection; it is
    // made after the owner's, and queued slots run in connection order.
    connect(m_activeTask, &IAsyncTask::finished, this, &AsyncTaskManager::onTaskFinished);
    QThreadPool::globalInstance()->start(m_activeTask, 0);
}

void AsyncTaskManager::onTaskFinished(IAsyncTask* task)
{
    if (task != m_activeTask)
        qFatal("ASSERT: \"task == m_activeTask\" in AsyncTaskManager::onTaskFinished");
    disconnect(task, &IAsyncTask::finished, this, &AsyncTaskManager::onTaskFinished);
    if (task->autoDelete())
        delete task;
    m_activeTask = nullptr;
    processQueue();
}

void AsyncTaskManager::flush() { waitWhile(&AsyncTaskManager::busyOrQueued); }

void AsyncTaskManager::stop(bool wait)
{
    if (wait) {
        flush();
        return;
    }
    dropQueued();
    waitWhile(&AsyncTaskManager::busy);
}

void AsyncTaskManager::dropQueued()
{
    std::deque<IAsyncTask*> dropped;
    dropped.swap(m_queue);
    for (IAsyncTask* task : dropped) {
        if (task->autoDelete())
            delete task;
    }
}

void AsyncTaskManager::waitWhile(bool (AsyncTaskManager::*condition)() const)
{
    // The finished delivery is a posted event. Inside a posted event the
    // dispatcher delivers only what was posted after its last wake-up, so a
    // delivery queued before that waits here forever unless it is sent
    // explicitly; anything posted later wakes the sleep below.
    for (;;) {
        QCoreApplication::sendPostedEvents();
        if (!(this->*condition)())
            return;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}
