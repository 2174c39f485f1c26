// The Qt main queue: calls from any thread run on the main thread, in order.
#include "TestWait.h"
#include "uQtMainQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
} // namespace kivo::test
