// Prints how long AutoFind takes with 16 ports and one board that answers at once, next to
// the time one port takes to open (the scan is bound by the slowest open plus the answer),
// and the time from a START_n written by the board to OnTrigger on the main thread.
//   bench-arduino [rounds] [starts]
#include "test_serial_pty.h"
#include "uAppSettings.h"
#include "uArduino.h"
#include "uConsole.h"
#include "uMainQueue.h"
#include "uSerialPort.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

using namespace kivo;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration ADuration) {
    return std::chrono::duration<double, std::milli>(ADuration).count();
}

void Print(const char* AName, std::vector<double> AValues) {
    std::sort(AValues.begin(), AValues.end());
    auto at = [&](double q) {
        return AValues[std::min(AValues.size() - 1, static_cast<size_t>(q * AValues.size()))];
    };
    std::printf("%-34s n=%zu  median %.2f ms  p99 %.2f ms  max %.2f ms\n", AName, AValues.size(),
                at(0.5), at(0.99), AValues.back());
}

// A main thread of our own: runs what is posted, in order, as soon as it is posted.
class TThreadQueue : public TMainQueue {
public:
    void Post(std::function<void()> ACall) override {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FCalls.push_back(std::move(ACall));
        }
        FSignal.notify_one();
    }
    // Runs calls until AStop holds.
    void Run(const std::function<bool()>& AStop) {
        while (!AStop()) {
            std::unique_lock<std::mutex> lock(FLock);
            FSignal.wait_for(lock, std::chrono::milliseconds(50), [&] { return !FCalls.empty(); });
            while (!FCalls.empty()) {
                auto call = std::move(FCalls.front());
                FCalls.pop_front();
                lock.unlock();
                call();
                lock.lock();
            }
        }
    }

private:
    std::mutex FLock;
    std::condition_variable FSignal;
    std::deque<std::function<void()>> FCalls;
};

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    test::TComFolder folder;
    std::vector<std::unique_ptr<test::TPtyBoard>> boards;
    test::TPtyBoard::TOptions answering;
    answering.AnswerPing = true;
    // The board sits on COM16, the last port the scan looks at.
    for (int n = 1; n <= 16; ++n) {
        boards.push_back(
            std::make_unique<test::TPtyBoard>(n == 16 ? answering : test::TPtyBoard::TOptions{}));
        folder.Link("COM" + std::to_string(n), boards.back()->SlavePath());
    }

    std::vector<double> opens, scans;
    for (int r = 0; r < rounds; ++r) {
        TSerialPort port;
        auto t0 = Clock::now();
        if (!port.Open(1, 9600)) {
            std::fprintf(stderr, "open failed: %u\n", port.LastError());
            return 1;
        }
        opens.push_back(Ms(Clock::now() - t0));
    }
    for (int r = 0; r < rounds; ++r) {
        TArduinoBoard link;
        std::string error;
        auto t0 = Clock::now();
        if (!link.Open(0, {}, error) || link.PortNumber() != 16) {
            std::fprintf(stderr, "AutoFind failed: %s\n", error.c_str());
            return 1;
        }
        scans.push_back(Ms(Clock::now() - t0));
    }
    Print("one port open", opens);
    Print("AutoFind, 16 ports, board on COM16", scans);

    // START_n to OnTrigger: the board on COM16, found by AutoFind, sends START_1..3 in
    // turn at irregular moments (each player less often than the 400 ms suppression).
    int starts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    TThreadQueue queue;
    TConsoleEngine engine(queue);
    TAppSettings settings("/nonexistent/KIVO-IO.ini");
    settings.ConsoleType = ConsoleTypeArduino;
    settings.ArduinoPort = 0;
    std::mutex lock;
    std::vector<Clock::time_point> sent, got;
    std::atomic<bool> connected{false}, done{false};
    engine.OnConnectedChange = [&](TConsoleEngine* ASender) { connected = ASender->Connected(); };
    engine.OnTrigger = [&](TConsoleEngine*, TConsoleAction, int32_t, const std::string&) {
        std::lock_guard<std::mutex> guard(lock);
        got.push_back(Clock::now());
    };
    engine.Start(settings);
    std::thread sender([&] {
        while (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::mt19937 random(12345);
        // Spread over one whole poll cycle (100 ms read bound + 25 ms pause), so every phase
        // of the worker's loop is hit.
        std::uniform_int_distribution<int> jitter(0, 124);
        for (int i = 0; i < starts; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150 + jitter(random)));
            {
                std::lock_guard<std::mutex> guard(lock);
                sent.push_back(Clock::now());
            }
            boards.back()->Send("START_" + std::to_string(i % 3 + 1) + "\r\n");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        done = true;
    });
    queue.Run([&] { return done.load(); });
    sender.join();
    engine.Stop();
    if (got.size() != sent.size()) {
        std::fprintf(stderr, "%zu starts sent, %zu triggers\n", sent.size(), got.size());
        return 1;
    }
    std::vector<double> latency;
    for (size_t i = 0; i < sent.size(); ++i)
        latency.push_back(Ms(got[i] - sent[i]));
    Print("START_n to OnTrigger", latency);
    return 0;
}
