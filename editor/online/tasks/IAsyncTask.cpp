/*
 * Holds one mutex through exec() and the finished() emit, so the base destructor outlasts the run.
 */
#include "online/tasks/IAsyncTask.h"

IAsyncTask::IAsyncTask(QObject* parent) : QObject(parent) { QRunnable::setAutoDelete(false); }

IAsyncTask::~IAsyncTask() { const std::lock_guard<std::mutex> wait(m_running); }

void IAsyncTask::run()
{
    const std::lock_guard<std::mutex> running(m_running);
    exec();
    emit finished(this);
}
