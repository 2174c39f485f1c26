// The Qt main queue: calls from any thread run on the main thread, in order.
#include "TestWait.h"
#include "uQtMainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kivo::test {
namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_main_queue";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

TEST(QtMainQueue, CallsFromWorkersRunOnTheMainThreadInTheirOrder) {
    App();
    TQtMainQueue queue;
    constexpr int Threads = 4;
    constexpr int Calls = 500;
    std::vector<std::vector<int>> seen(Threads);
    std::atomic<int> offMain{0};
    std::atomic<int> ran{0};
    QThread* mainThread = QCoreApplication::instance()->thread();
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < Calls; ++i)
                queue.Post([&, t, i] {
                    if (QThread::currentThread() != mainThread)
                        ++offMain;
                    seen[static_cast<size_t>(t)].push_back(i);
                    ++ran;
                });
        });
    for (auto& w : workers)
        w.join();
    ASSERT_TRUE(WaitFor([&] { return ran == Threads * Calls; }, 5000,
                        [] { QCoreApplication::processEvents(); }));
    EXPECT_EQ(offMain, 0);
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<size_t>(Calls));
        for (int i = 0; i < Calls; ++i)
            ASSERT_EQ(s[static_cast<size_t>(i)], i);
    }
}

TEST(QtMainQueue, PendingCallsAreDroppedWithTheQueueAndAFailingCallDoesNotStopTheOthers) {
    App();
    int ran = 0;
    {
        TQtMainQueue queue;
        queue.Post([&] { throw std::runtime_error("a handler that fails"); });
        queue.Post([&] { ++ran; });
        QCoreApplication::processEvents();
        EXPECT_EQ(ran, 1);
        queue.Post([&] { ++ran; });
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 1);
}

TEST(QtMainQueue, UrgentCallsOvertakeWaitingNormalCallsAndEachListKeepsItsOrder) {
    App();
    TQtMainQueue queue;
    std::vector<std::string> order;
    queue.Post([&] {
        order.push_back("n1");
        // Posted while a normal call runs: it still goes before n2 and n3.
        queue.Urgent().Post([&] { order.push_back("u2"); });
    });
    queue.Post([&] { order.push_back("n2"); });
    queue.Post([&] { order.push_back("n3"); });
    queue.Urgent().Post([&] { order.push_back("u1"); });
    ASSERT_TRUE(WaitFor([&] { return order.size() == 5; }, 5000,
                        [] { QCoreApplication::processEvents(); }));
    EXPECT_EQ(order, (std::vector<std::string>{"u1", "n1", "u2", "n2", "n3"}));
}

// A backlog of normal calls is served in batches: timers, sockets and a quit
// request get their turn in between, and an urgent call does not wait for it.
TEST(QtMainQueue, ABacklogLetsTheEventLoopAndUrgentCallsThroughAndQuitLeavesTheRest) {
    App();
    constexpr int Backlog = 200000;
    int ran = 0;
    int ranWhenTimerFired = -1;
    int ranWhenUrgentRan = -1;
    {
        TQtMainQueue queue(64);
        for (int i = 0; i < Backlog; ++i)
            queue.Post([&] { ++ran; });
        QTimer::singleShot(0, [&] {
            ranWhenTimerFired = ran;
            queue.Urgent().Post([&] {
                ranWhenUrgentRan = ran;
                QCoreApplication::quit();
            });
        });
        QCoreApplication::exec();
        EXPECT_GT(queue.Pending(), 0u);
    }
    ASSERT_GE(ranWhenTimerFired, 0);
    EXPECT_LT(ranWhenTimerFired, Backlog);
    // At most one batch of normal calls runs between the timer and the urgent call.
    EXPECT_LE(ranWhenUrgentRan - ranWhenTimerFired, 64);
    EXPECT_LT(ran, Backlog);
    // What was left is dropped with the queue.
    QCoreApplication::processEvents();
    EXPECT_LT(ran, Backlog);
}

} // namespace
} // namespace kivo::test
