// The serial task runner: order, one task at a time, queueing from a slot,
// stop(false), reused tasks and a manager destroyed while a task runs.
#include "online/tasks/AsyncTaskManager.h"
#include "online/tasks/IAsyncTask.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// What happened, from the pool threads and the GUI thread, in order.
struct Log
{
    // Guards lines alone; the two counters are atomic, so tasks on pool threads change them
    // without the lock.
    std::mutex mutex;
    QStringList lines;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};

    void add(const QString& line)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        lines << line;
    }
    // Returns a copy and leaves the log as it is, so a later call sees the whole history again,
    // not just what is new.
    QStringList take()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// Keeps a reference to the log and a bare pointer to the gate, so both must outlive the task; the
// tests declare them ahead of the manager for that reason.
class LoggingTask : public IAsyncTask
{
public:
    LoggingTask(Log& log, QString name, QSemaphore* gate = nullptr)
        : m_log(log), m_name(std::move(name)), m_gate(gate)
    {}
    void exec() override
    {
        // fetch_add gives the value before the increment: 0 means this task is alone, 1 means
        // another exec is still between here and the matching fetch_sub.
        if (m_log.running.fetch_add(1) != 0)
            ++m_log.overlaps;
        m_log.add(QStringLiteral("start ") + m_name);
        // The wait ends after 5 seconds even without a permit, and the result is ignored, so a
        // gate that is never released delays the task but can't hang it.
        if (m_gate)
            m_gate->tryAcquire(1, 5000);
        ++runs;
        m_log.running.fetch_sub(1);
    }
    int runs = 0;

private:
    Log& m_log;
    const QString m_name;
    QSemaphore* m_gate;
};

// The owner's slot, connected before queueing as owners do.
void onFinished(LoggingTask* task, Log& log, const QString& name,
                std::function<void()> more = nullptr)
{
    // With the task as context and a queued connection, the slot runs in the task's thread when
    // that thread processes events, not on the pool thread. Deleting the task also ends the
    // connection. The log is captured by reference, name and more by value.
    QObject::connect(
        task, &IAsyncTask::finished, task,
        [&log, name, more](IAsyncTask*) {
            log.add(QStringLiteral("finished ") + name);
            if (more)
                more();
        },
        Qt::QueuedConnection);
}

TEST(AsyncTaskManagerTest, RunsQueuedTasksOneAtATimeInOrder)
{
    Log log;
    QSemaphore gate;
    AsyncTaskManager manager;
    auto* first = new LoggingTask(log, "1", &gate);
    auto* second = new LoggingTask(log, "2");
    auto* third = new LoggingTask(log, "3");
    onFinished(first, log, "1");
    onFinished(second, log, "2");
    onFinished(third, log, "3");
    // Turns null when the task is deleted, which the bare pointer second could not show.
    QPointer<IAsyncTask> watched(second);
    manager.queueTask(first);
    manager.queueTask(second);
    manager.queueTask(third);

    // Only the first runs while it is held.
    for (int i = 0; i < 50 && log.take().isEmpty(); ++i)
        QThread::msleep(2);
    // The loop above waits at most 50 x 2 ms for the first start. The gate is still closed here,
    // so a second line could only come from a task started too early.
    EXPECT_EQ(log.take(), QStringList{"start 1"});
    EXPECT_FALSE(manager.isIdle());

    gate.release();
    // The finished slots are queued to this thread, so their lines can only appear if flush
    // processes events while it waits. Each finished line must also come before the next start.
    manager.flush();
    EXPECT_TRUE(manager.isIdle());
    EXPECT_EQ(log.take(), (QStringList{"start 1", "finished 1", "start 2", "finished 2", "start 3",
                                       "finished 3"}));
    EXPECT_EQ(log.overlaps.load(), 0);
    EXPECT_TRUE(watched.isNull()) << "auto-delete tasks are deleted after their finished";
}

TEST(AsyncTaskManagerTest, TaskQueuedFromAFinishedSlotRunsBehindTheQueuedOnes)
{
    Log log;
    AsyncTaskManager manager;
    auto* a = new LoggingTask(log, "a");
    auto* b = new LoggingTask(log, "b");
    // Runs inside flush, while b is still waiting. The new task has to go behind b, and the same
    // flush has to wait for it too, as no second one follows.
    onFinished(a, log, "a", [&] {
        auto* c = new LoggingTask(log, "c");
        onFinished(c, log, "c");
        manager.queueTask(c);
    });
    onFinished(b, log, "b");
    manager.queueTask(a);
    manager.queueTask(b);
    manager.flush();
    EXPECT_EQ(log.take(), (QStringList{"start a", "finished a", "start b", "finished b", "start c",
                                       "finished c"}));
}

TEST(AsyncTaskManagerTest, FlushOnAnIdleManagerReturnsAtOnce)
{
    AsyncTaskManager manager;
    manager.flush();
    manager.stop(true);
    manager.stop(false);
    EXPECT_TRUE(manager.isIdle());
}

TEST(AsyncTaskManagerTest, StopWithoutWaitingDropsQueuedTasksUnrun)
{
    Log log;
    QSemaphore gate;
    AsyncTaskManager manager;
    auto* running = new LoggingTask(log, "running", &gate);
    auto* dropped = new LoggingTask(log, "dropped");
    LoggingTask kept(log, "kept"); // the owner's, not auto-deleted
    // This task lives on the stack, so auto-deletion would free memory that was never allocated
    // with new. It has to be set before the task is queued.
    kept.setAutoDelete(false);
    onFinished(running, log, "running");
    onFinished(dropped, log, "dropped");
    onFinished(&kept, log, "kept");
    QPointer<IAsyncTask> droppedAlive(dropped);
    manager.queueTask(running);
    manager.queueTask(dropped);
    manager.queueTask(&kept);

    // The timer fires on this thread, so the gate opens early only if stop processes events while
    // it waits; otherwise the task sits out its 5 second limit.
    QTimer::singleShot(20, [&] { gate.release(); });
    manager.stop(false);

    EXPECT_EQ(log.take(), (QStringList{"start running", "finished running"}));
    EXPECT_TRUE(droppedAlive.isNull());
    EXPECT_EQ(kept.runs, 0);
    EXPECT_TRUE(manager.isIdle());
    // Gives a finished signal posted late by a dropped task the chance to show up. The count stays
    // at 2 because take does not empty the log.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.take().size(), 2) << "dropped tasks never emit finished";
}

TEST(AsyncTaskManagerTest, TaskThatDoesNotAutoDeleteCanBeQueuedAgain)
{
    Log log;
    AsyncTaskManager manager;
    LoggingTask task(log, "t");
    task.setAutoDelete(false);
    onFinished(&task, log, "t");
    manager.queueTask(&task);
    manager.flush();
    // Queued again only after flush has returned, so the task is never waiting twice. The one
    // connection made above serves both runs.
    manager.queueTask(&task);
    manager.flush();
    EXPECT_EQ(task.runs, 2);
    EXPECT_EQ(log.take(), (QStringList{"start t", "finished t", "start t", "finished t"}));
}

TEST(AsyncTaskManagerTest, DestroyingTheManagerWaitsForTheRunningTaskWhileEventsRun)
{
    Log log;
    QSemaphore gate;
    auto* manager = new AsyncTaskManager;
    auto* task = new LoggingTask(log, "t", &gate);
    onFinished(task, log, "t");
    manager->queueTask(task);
    // Released by an event on this thread: the wait must keep processing them.
    bool timerRan = false;
    QTimer::singleShot(10, [&] {
        timerRan = true;
        gate.release();
    });
    // No event pass follows, so the finished line in the log proves that the destructor delivered
    // the slot before it returned.
    delete manager;
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(log.take(), (QStringList{"start t", "finished t"}));
}

TEST(AsyncTaskManagerTest, StopInAPostedEventAheadOfTheFinishedDeliveryReturns)
{
    // An owner's slot posts a call that stops the manager (as a zero-delay
    // single shot does), and the task's finished delivery to the manager is
    // posted behind it. When that call runs, the dispatcher has already
    // taken the wake-up for both, so a nested pass of it delivers nothing:
    // the wait must send what is posted itself.
    Log log;
    QSemaphore gate;
    std::atomic<bool> emitted{false};
    AsyncTaskManager manager;
    auto* task = new LoggingTask(log, "t", &gate);
    manager.queueTask(task);
    // Connected after queueTask, so it runs after any slot the manager connected while queueing:
    // once emitted is true, those have been called. The closed gate keeps finished from being
    // emitted before this line. Being direct, it sets the flag on the emitting thread.
    QObject::connect(
        task, &IAsyncTask::finished, task, [&] { emitted = true; }, Qt::DirectConnection);

    std::atomic<bool> stopped{false};
    // A stop that hangs would never reach an assertion, so after 1000 x 10 ms the whole process is
    // aborted with a message.
    std::thread watchdog([&] {
        for (int i = 0; i < 1000 && !stopped; ++i)
            QThread::msleep(10);
        if (!stopped) {
            std::fprintf(stderr, "stop(false) in a posted event never returned\n");
            std::abort();
        }
    });
    QMetaObject::invokeMethod(
        &manager,
        [&] {
            // Posted before the gate opens, which puts the stop call ahead of the finished
            // delivery in this thread's queue.
            QMetaObject::invokeMethod(
                &manager,
                [&] {
                    manager.stop(false);
                    stopped = true;
                },
                Qt::QueuedConnection);
            gate.release();
            // Sleeps without processing events, up to 500 x 2 ms, so that both events are pending
            // before control goes back to the dispatcher.
            for (int i = 0; i < 500 && !emitted; ++i)
                QThread::msleep(2);
        },
        Qt::QueuedConnection);
    // Blocking for events is fine here because stopped is set by an event that this loop itself
    // delivers, so the condition is checked again right after.
    while (!stopped)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // The thread reads stopped by reference and must end before that goes out of scope; destroying
    // a joinable std::thread would terminate the process.
    watchdog.join();
    EXPECT_TRUE(emitted.load());
    EXPECT_TRUE(manager.isIdle());
}

} // namespace
