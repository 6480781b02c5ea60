/*
 * Calls a hand-off from worker threads while this thread plays the one that owns the context
 * object and runs the posted operations. run() keeps its worker waiting until the operation has
 * run here or close() lets it go, and its bool says which of the two happened. The tests decide
 * when this thread processes events, and so whether a posted operation is carried out or stays in
 * the queue. A hand-off has to be opened before it takes calls.
 */
#include "localapi/LocalApiHandOff.h"

#include "local_api_client.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <atomic>
#include <future>

TEST(LocalApiHandOff, RunsTheOperationOnTheContextThreadAndReturnsItsResult)
{
    // Created here, so it belongs to this thread, and operations posted to it are delivered here.
    QObject context;
    LocalApiHandOff handOff;
    handOff.open();
    QThread* operationThread = nullptr;
    auto worker = std::async(std::launch::async, [&] {
        LocalApiHandOff::Result result;
        const bool ran = handOff.run(
            &context,
            [&](LocalApiHandOff::Result& out) {
                operationThread = QThread::currentThread();
                out.body = QJsonObject{{"ok", true}};
                out.status = 409;
            },
            result);
        return std::make_pair(ran, result.status);
    });
    // Processes events while waiting. Blocking in get() at once would deadlock, since the worker
    // waits for an operation that only this thread can run.
    ASSERT_TRUE(pumpUntilReady(worker));
    const auto outcome = worker.get();
    EXPECT_TRUE(outcome.first);
    EXPECT_EQ(outcome.second, 409);
    EXPECT_EQ(operationThread, QThread::currentThread());
}

TEST(LocalApiHandOff, CloseReleasesWaitingCallsAndTheirOperationsNeverRun)
{
    QObject context;
    LocalApiHandOff handOff;
    handOff.open();
    std::atomic<int> ran{0};
    std::vector<std::future<bool>> workers;
    for (int i = 0; i < 4; ++i)
        workers.push_back(std::async(std::launch::async, [&] {
            LocalApiHandOff::Result result;
            return handOff.run(
                &context, [&](LocalApiHandOff::Result&) { ++ran; }, result);
        }));
    // This thread does not process events: every call stays posted.
    while (handOff.waitingCount() < 4)
        std::this_thread::yield();
    // Closes only when all four calls are counted as waiting; a call that came later would be
    // refused on entry and would not test the release.
    handOff.close();
    for (auto& worker : workers) {
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_FALSE(worker.get());
    }
    // Delivers what is still queued for the context. The count must stay 0 although the functors
    // arrive, because their callers have already been told that nothing ran.
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.load(), 0);

    LocalApiHandOff::Result result;
    EXPECT_FALSE(handOff.run(
        &context, [&](LocalApiHandOff::Result&) { ++ran; }, result));
    EXPECT_EQ(ran.load(), 0) << "a closed hand-off refuses at once";
}

TEST(LocalApiHandOff, AFunctorDeliveredAfterItsHandOffIsGoneDoesNothing)
{
    QObject context;
    std::atomic<int> ran{0};
    {
        // Lives in an inner block so that it is destroyed while its functor is still queued;
        // `context` and `ran` stay outside because they are needed afterwards.
        LocalApiHandOff handOff;
        handOff.open();
        auto worker = std::async(std::launch::async, [&] {
            LocalApiHandOff::Result result;
            return handOff.run(
                &context, [&](LocalApiHandOff::Result&) { ++ran; }, result);
        });
        while (handOff.waitingCount() < 1)
            std::this_thread::yield();
        handOff.close();
        // Waits until the worker has left run(), so the hand-off is not destroyed under a call in
        // progress.
        EXPECT_FALSE(worker.get());
    }
    // The functor arrives only now, and has to find out that its call is over without using the
    // destroyed hand-off.
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.load(), 0);
}
