// What the main window adds on the road of a fader start, with the event log
// full (2000 lines) and logging on, and what one more line costs in an empty and
// in a full log. The event loop runs between triggers (as in the program), so
// the layout and painting a trigger causes fall inside what is measured.
// Runs offscreen; a LIVE peer on 127.0.0.1 receives the lines.
//
// Between triggers the Qt event loop runs for a slot of its own (50 ms), as it does
// between fader starts in the program: what the window leaves for later (layout,
// scrolling, painting, timers) runs there, and the main thread's CPU in that slot,
// less the same slot without a trigger, is counted as part of the trigger.
//
//   bench-window [--rounds N] [--slot-ms N]
#include "uAppSettings.h"
#include "uConsole.h"
#include "uHub.h"
#include "uLogger.h"
#include "uMain.h"
#include "uMainQueue.h"
#include "uSocketFilter.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

using namespace kivo;
using Clock = std::chrono::steady_clock;

namespace {

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

struct TPeer {
    int Fd = -1;
    std::string Buffer;
    explicit TPeer(int APort) {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(APort));
        if (::connect(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            std::perror("connect");
            std::exit(1);
        }
    }
    ~TPeer() { ::close(Fd); }
    void Send(const std::string& ALine) {
        const std::string data = ALine + "\r\n";
        ::send(Fd, data.data(), data.size(), MSG_NOSIGNAL);
    }
    // Blocks until a line starting with APrefix arrived (5 s at most).
    bool WaitFor(const std::string& APrefix) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            for (auto lf = Buffer.find('\n'); lf != std::string::npos; lf = Buffer.find('\n')) {
                const std::string line = Buffer.substr(0, lf);
                Buffer.erase(0, lf + 1);
                if (line.rfind(APrefix, 0) == 0)
                    return true;
            }
            if (Clock::now() > deadline)
                return false;
            pollfd p{Fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char chunk[4096];
                const ssize_t got = ::recv(Fd, chunk, sizeof chunk, 0);
                if (got <= 0)
                    return false;
                Buffer.append(chunk, static_cast<size_t>(got));
            }
        }
    }
};

double Us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void Report(const char* AName, std::vector<double> AValues) {
    std::sort(AValues.begin(), AValues.end());
    auto at = [&](double q) { return AValues[static_cast<size_t>(q * (AValues.size() - 1))]; };
    std::printf("%-52s n=%zu  median %.1f us  p99 %.1f us  max %.1f us\n", AName, AValues.size(),
                at(0.5), at(0.99), AValues.back());
}

double ThreadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Lets the event loop run for ASlotMs (the hub's posted calls too) and returns the main
// thread's CPU in that time, in microseconds.
double RunEventLoop(TManualQueue& AQueue, int ASlotMs) {
    const double c0 = ThreadCpuUs();
    AQueue.Drain();
    QEventLoop loop;
    QTimer::singleShot(ASlotMs, &loop, &QEventLoop::quit);
    loop.exec();
    AQueue.Drain();
    return ThreadCpuUs() - c0;
}

double Median(std::vector<double> AValues) {
    if (AValues.empty())
        return 0;
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    int loopRounds = 400, slotMs = 50;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            loopRounds = std::max(10, std::atoi(argv[++i]));
        else if (a == "--slot-ms" && i + 1 < argc)
            slotMs = std::max(1, std::atoi(argv[++i]));
    }
    char pattern[] = "/tmp/kivo_bench_window_XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    ::setenv("KIVO_IO_HOME", folder.c_str(), 1);
    SetLogBaseFolder(folder.string());
    AppSettings = std::make_unique<TAppSettings>((folder / "KIVO-IO.ini").string());
    SocketFilter = std::make_unique<TSocketFilter>((folder / "socketfilter.txt").string());
    AppSettings->Logging = true;
    AppSettings->ListenPort = FreePort();
    AppSettings->ConsoleType = 0;

    TManualQueue queue;
    {
        TfrmMain window(queue);
        window.show();
        QCoreApplication::processEvents();
        // A click stops the countdown to the tray, so the window stays open and paints.
        QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &click);
        TPeer live(AppSettings->ListenPort);
        live.Send("HELLO LIVE Bench");
        live.WaitFor("WELCOME");
        while (!window.Hub()->RoleOnline("LIVE"))
            queue.Drain();
        queue.Drain();
        // One line and the loop turn that shows it, in a nearly empty log.
        std::vector<double> emptyLog;
        for (int i = 0; i < 200; ++i) {
            const auto start = Clock::now();
            window.AddLog("one more line into a short log", true);
            QCoreApplication::processEvents();
            emptyLog.push_back(Us(Clock::now() - start));
        }
        while (window.LogCount() < 2000)
            window.AddLog("filler line to fill the event log", true);
        QCoreApplication::processEvents();

        TConsoleEngine* engine = window.Console();
        RunEventLoop(queue, 1000); // the first layout and paint of a full log

        // The event loop between triggers: the window's deferred work is counted.
        std::vector<double> idleSlot, loopHandler, loopHandlerCpu, loopWire, afterCpu, total;
        // The hub closes a peer that sent no line for 20 s; these rounds take longer.
        auto lastPing = Clock::now();
        auto keepAlive = [&] {
            if (Clock::now() - lastPing > std::chrono::seconds(5)) {
                live.Send("PING");
                lastPing = Clock::now();
            }
        };
        for (int i = 0; i < loopRounds / 4; ++i) {
            keepAlive();
            idleSlot.push_back(RunEventLoop(queue, slotMs));
        }
        const double idleMedian = Median(idleSlot);
        for (int i = 0; i < loopRounds; ++i) {
            keepAlive();
            const double c0 = ThreadCpuUs();
            const auto start = Clock::now();
            engine->OnTrigger(engine, caDeckStart, 1 + i % 3, "DHD 52SX");
            const auto handled = Clock::now();
            const double c1 = ThreadCpuUs();
            if (!live.WaitFor("DECK")) {
                std::fprintf(stderr, "no DECK line\n");
                return 1;
            }
            const auto received = Clock::now();
            const double after = RunEventLoop(queue, slotMs);
            loopHandler.push_back(Us(handled - start));
            loopHandlerCpu.push_back(c1 - c0);
            loopWire.push_back(Us(received - start));
            afterCpu.push_back(after);
            total.push_back(c1 - c0 + std::max(0.0, after - idleMedian));
        }
        std::vector<double> appendLoop;
        for (int i = 0; i < loopRounds; ++i) {
            keepAlive();
            const double c0 = ThreadCpuUs();
            window.AddLog("one more line into the full log", true);
            const double c1 = ThreadCpuUs();
            const double after = RunEventLoop(queue, slotMs);
            appendLoop.push_back(c1 - c0 + std::max(0.0, after - idleMedian));
        }

        // Back to back, as before: the event loop does not run between triggers.
        constexpr int Rounds = 2000;
        std::vector<double> handler, wire, settled, append, fullLog;
        for (int i = 0; i < Rounds; ++i) {
            const auto start = Clock::now();
            engine->OnTrigger(engine, caDeckStart, 1 + i % 3, "DHD 52SX");
            const auto handled = Clock::now();
            if (!live.WaitFor("DECK")) {
                std::fprintf(stderr, "no DECK line\n");
                return 1;
            }
            const auto received = Clock::now();
            // What the window does after the line left: layout, scrolling, painting.
            QCoreApplication::processEvents();
            const auto idle = Clock::now();
            handler.push_back(Us(handled - start));
            wire.push_back(Us(received - start));
            settled.push_back(Us(idle - start));
        }
        for (int i = 0; i < Rounds; ++i) {
            const auto start = Clock::now();
            window.AddLog("one more line into the full log", true);
            append.push_back(Us(Clock::now() - start));
            QCoreApplication::processEvents();
            fullLog.push_back(Us(Clock::now() - start));
        }
        std::vector<double> listOnly, fileOnly;
        window.findChild<QCheckBox*>(QStringLiteral("chkUseLog"))->setChecked(false);
        for (int i = 0; i < Rounds; ++i) {
            const auto start = Clock::now();
            window.AddLog("one more line into the full log", true);
            QCoreApplication::processEvents();
            listOnly.push_back(Us(Clock::now() - start));
        }
        window.findChild<QCheckBox*>(QStringLiteral("chkUseLog"))->setChecked(true);
        for (int i = 0; i < Rounds; ++i) {
            const auto start = Clock::now();
            LogInfo("one more line into the log file");
            fileOnly.push_back(Us(Clock::now() - start));
        }
        std::printf("back to back, the event loop never runs between triggers:\n");
        Report("  of which the list alone (logging off, + loop turn)", listOnly);
        Report("  of which the log file alone (LogInfo)", fileOnly);
        std::printf("event log holds %d lines, logging on\n", window.LogCount());
        Report("OnTrigger handler (window's share, incl. log file)", handler);
        Report("OnTrigger to DECK line read by the peer", wire);
        Report("OnTrigger until the window is idle again", settled);
        Report("AddLog into a full log (list + log file)", append);
        Report("one line + its loop turn, log of <200 lines", emptyLog);
        Report("one line + its loop turn, full log (2000 lines)", fullLog);
        std::printf("\nwith the event loop running %d ms between triggers (%d rounds), logging "
                    "on, log full, window %s:\n",
                    slotMs, loopRounds,
                    window.isVisible() && !window.isMinimized() ? "open" : "NOT open");
        Report("event-loop slot without a trigger (main-thread CPU)", idleSlot);
        Report("OnTrigger handler (wall)", loopHandler);
        Report("OnTrigger handler (main-thread CPU)", loopHandlerCpu);
        Report("OnTrigger to DECK line read by the peer", loopWire);
        Report("event-loop slot after a trigger (main-thread CPU)", afterCpu);
        Report("window's main-thread CPU per trigger, deferred incl.", total);
        Report("AddLog + its deferred work, full log (CPU)", appendLoop);

        window.Console()->OnTrigger = nullptr;
    }
    AppSettings.reset();
    SocketFilter.reset();
    std::filesystem::remove_all(folder);
    return 0;
}
