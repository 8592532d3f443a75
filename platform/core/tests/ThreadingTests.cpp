/*
 * Runs the queue, main-thread and notification classes with real threads and checks order, width,
 * cancelling and the thread of delivery. Counters of running operations show how wide a queue
 * gets, and MainThread::runUntil lets the main thread dispatch work while it waits for a
 * condition. The callbacks capture locals by reference, so the tests wait for their work and
 * remove their observers before those locals go.
 */
#include "MainThread.h"
#include "NotificationCenter.h"
#include "OperationQueue.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using platform::MainThread;
using platform::NotificationCenter;
using platform::OperationQueue;

TEST(OperationQueue, SerialQueueRunsInOrderOneAtATime)
{
    OperationQueue q(1);
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    for (int i = 0; i < 50; ++i) {
        q.addOperation([&, i] {
            const int now = ++running;
            maxRunning = std::max(maxRunning.load(), now);
            {
                std::lock_guard lock(m);
                order.push_back(i);
            }
            --running;
        });
    }
    q.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(q.operationCount(), 0u);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_EQ(maxRunning.load(), 1);
}

TEST(OperationQueue, BoundedQueueRunsUpToItsLimit)
{
    OperationQueue q(3);
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    for (int i = 0; i < 12; ++i) {
        q.addOperation([&] {
            const int now = ++running;
            int seen = maxRunning.load();
            // A failed exchange loads the current maximum into seen, so the loop ends once the
            // maximum is at least now. With now 2 and seen 1, if another thread stores 3 first,
            // seen becomes 3 and the 3 stays.
            while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
            }
            // Keeps the operations overlapping; if they ended at once, three might never run
            // together and the maximum would stay below 3.
            QThread::msleep(20);
            --running;
        });
    }
    q.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(maxRunning.load(), 3);
}

TEST(OperationQueue, CancelDropsWaitingOperationsAndWaitInsideReturns)
{
    OperationQueue q(1);
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    std::atomic<bool> innerWaitReturned{false};
    q.addOperation([&] {
        q.waitUntilAllOperationsAreFinished(); // from its own queue: must not deadlock
        innerWaitReturned = true;
        while (!release)
            QThread::msleep(1);
        ++ran;
    });
    // The first operation must be running and past its inner wait before more are added, or the
    // counts below would not be certain.
    while (!innerWaitReturned)
        QThread::msleep(1);
    for (int i = 0; i < 5; ++i)
        q.addOperation([&] { ++ran; });
    // Six is the one running plus the five waiting behind it.
    EXPECT_EQ(q.operationCount(), 6u);
    EXPECT_EQ(q.waitingCount(), 5u);
    q.cancelAllOperations();
    EXPECT_EQ(q.waitingCount(), 0u);
    // Released only after the cancel; the other way round, waiting operations could start before
    // they were dropped.
    release = true;
    q.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(innerWaitReturned);
    EXPECT_EQ(ran.load(), 1);
}

TEST(MainThread, WorkerWaitsWhileTheMainThreadRunsANestedLoop)
{
    ASSERT_TRUE(MainThread::isMainThread());
    std::atomic<bool> workerDone{false};
    std::atomic<bool> ranOnMain{false};
    std::thread worker([&] {
        EXPECT_FALSE(MainThread::isMainThread());
        // With true the worker waits for the block to finish, so ranOnMain is settled before
        // workerDone is set.
        MainThread::perform([&] { ranOnMain = MainThread::isMainThread(); }, true);
        workerDone = true;
    });
    // The main thread waits for the worker, which waits for the main thread: the nested loop must dispatch.
    EXPECT_TRUE(MainThread::runUntil([&] { return workerDone.load(); }, 10, 20000));
    worker.join();
    EXPECT_TRUE(ranOnMain);
    // A condition that never holds must end in false, not in an endless wait.
    EXPECT_FALSE(MainThread::runUntil([] { return false; }, 5, 30));
}

TEST(NotificationCenter, DeliversByNameAndSenderOnTheRightThread)
{
    NotificationCenter &c = NotificationCenter::defaultCenter();
    // Only the addresses of these two matter, as the identities of senders.
    int senderA = 0;
    int senderB = 0;
    std::atomic<int> any{0};
    std::atomic<int> fromA{0};
    std::atomic<bool> mainDelivery{false};
    QVariantMap seenInfo;
    const auto t1 = c.addObserver(QStringLiteral("TWTest"), nullptr, [&](const platform::Notification &n) {
        ++any;
        seenInfo = n.userInfo;
    });
    const auto t2 = c.addObserver(QStringLiteral("TWTest"), &senderA, [&](const platform::Notification &) { ++fromA; });
    const auto t3 = c.addObserver(
        QStringLiteral("TWTest"),
        &senderB,
        [&](const platform::Notification &) { mainDelivery = MainThread::isMainThread(); },
        NotificationCenter::Delivery::MainThread);
    c.postNotification(QStringLiteral("TWTest"), &senderA, {{QStringLiteral("k"), 1}});
    c.postNotification(QStringLiteral("Other"), &senderA);
    EXPECT_EQ(any.load(), 1);
    EXPECT_EQ(fromA.load(), 1);
    EXPECT_EQ(seenInfo.value(QStringLiteral("k")).toInt(), 1);
    std::thread poster([&] { c.postNotification(QStringLiteral("TWTest"), &senderB); });
    poster.join();
    // Delivery to the main thread is still pending when poster has been joined, so the main thread
    // has to dispatch it here.
    EXPECT_TRUE(MainThread::runUntil([&] { return mainDelivery.load(); }, 5, 5000));
    c.removeObserver(t1);
    c.removeObserver(t2);
    c.removeObserver(t3);
    c.postNotification(QStringLiteral("TWTest"), &senderA);
    // The two are the posts from senderA and senderB before removal; "Other" and the last post add
    // nothing.
    EXPECT_EQ(any.load(), 2);
}
