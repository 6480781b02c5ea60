#pragma once
// A download run as the editor's download flows run it: an event loop waits
// for finished(), and the progress signals reach a receiver on this thread.

#include "online/WebGetTask.h"

#include <QCoreApplication>
#include <QEventLoop>

// The last progress maximum and value the task reported; -1 when none came.
struct WebGetProgress
{
    int maximum = -1;
    int value = -1;
};

inline WebGetProgress runWebGetTask(WebGetTask& task)
{
    QEventLoop loop;
    WebGetProgress progress;
    QObject::connect(&task, &WebGetTask::finished, &loop, &QEventLoop::quit);
    QObject::connect(&task, &WebGetTask::progressMaximumChanged, &loop,
                     [&](int total) { progress.maximum = total; });
    QObject::connect(&task, &WebGetTask::progressChanged, &loop,
                     [&](int v) { progress.value = v; });
    task.start();
    loop.exec();
    QCoreApplication::processEvents(); // progress queued behind finished()
    return progress;
}
