// Relay latency of the hub next to a general-purpose message broker, measured the
// same way in the same run: one publisher, N subscribers, the time from handing one
// small message to the kernel until the last subscriber has read it. The hub runs in
// a child process like the broker, so neither shares a CPU budget with the clients.
//
//   bench-hub-vs-broker [--quick]
//
// Both servers run at once and their messages take turns, so the load of a shared
// machine falls on both alike. The payload is the same 20-byte text on both; the
// broker's packet adds its topic. Prints each figure and the ratios hub/broker and
// hub/floor, and the CPU time each server spent per message (all its threads, from
// the scheduler's statistics). Nothing is asserted.
#include "BenchProgram.h"
#include "uHub.h"
#include "uMainQueue.h"

#include <fmt/core.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kivo::bench;

namespace {

// ---- the servers under test ----

// The program's main thread as far as the hub sees it: asleep until a call is posted.
class TWaitingQueue : public kivo::TMainQueue {
public:
    void Post(std::function<void()> ACall) override {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FCalls.push_back(std::move(ACall));
        }
        FSignal.notify_one();
    }
    [[noreturn]] void Run() {
        for (;;) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> lock(FLock);
                FSignal.wait(lock, [this] { return !FCalls.empty(); });
                call = std::move(FCalls.front());
                FCalls.pop_front();
            }
            call();
        }
    }

private:
    std::mutex FLock;
    std::condition_variable FSignal;
    std::deque<std::function<void()>> FCalls;
};

pid_t StartHub(int APort) {
    pid_t child = fork();
    if (child != 0)
        return child;
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive a benchmark that died
    TWaitingQueue queue;
    // Loopback only, like the broker's listener. The subscribers stay silent, as the
    // broker's may for their 60 s keep-alive, so the idle limit is out of the way.
    kivo::TKivoHub hub(queue,
                       kivo::THubLimits{.IdleLimitMs = 600000, .ListenAddress = "127.0.0.1"});
    std::string error;
    if (!hub.Start(APort, error)) {
        std::fprintf(stderr, "hub: %s\n", error.c_str());
        _exit(1);
    }
    queue.Run();
}

pid_t StartBroker(int APort, const std::string& AConfigPath) {
    FILE* f = std::fopen(AConfigPath.c_str(), "w");
    if (!f)
        Die("broker config");
    std::fprintf(
        f,
        "listener %d 127.0.0.1\nallow_anonymous true\npersistence false\nset_tcp_nodelay true\n"
        "max_connections -1\n",
        APort);
    std::fclose(f);
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl("/usr/sbin/mosquitto", "mosquitto", "-c", AConfigPath.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// CPU time of a running process, all its threads, in microseconds.
double CpuMicros(pid_t APid) {
    const std::string tasks = fmt::format("/proc/{}/task", APid);
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return 0;
    double total = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        FILE* f = std::fopen((tasks + "/" + e->d_name + "/schedstat").c_str(), "r");
        if (!f)
            continue;
        unsigned long long ns = 0;
        if (std::fscanf(f, "%llu", &ns) == 1)
            total += static_cast<double>(ns) / 1000.0;
        std::fclose(f);
    }
    closedir(dir);
    return total;
}

void StopChild(pid_t AChild) {
    kill(AChild, SIGTERM);
    waitpid(AChild, nullptr, 0);
}

// ---- the two wire protocols, seen from a client ----

struct TClient {
    int Fd = -1;
    std::string In;
    uint64_t Seen = 0; // sequence number of the last message this client has read
};

// Hub: lines. The payload is the STATE line's second argument, passed through as sent.
struct THubWire {
    static std::string Publish(uint64_t ASeq) { return fmt::format("STATE AUTO {:07}\r\n", ASeq); }
    static void Subscribe(TClient& AClient, const char* ARole, int AIndex) {
        WriteAll(AClient.Fd, fmt::format("HELLO {} bench{}\r\n", ARole, AIndex));
    }
    static void Announce(int AFd) { WriteAll(AFd, "HELLO SERVER bench\r\n"); }
    // Consumes whole lines, noting the sequence number of the last STATE line read.
    static void Consume(TClient& AClient) {
        size_t pos;
        while ((pos = AClient.In.find('\n')) != std::string::npos) {
            std::string line = AClient.In.substr(0, pos);
            AClient.In.erase(0, pos + 1);
            if (line.rfind("STATE AUTO ", 0) == 0)
                AClient.Seen = std::strtoull(line.c_str() + 11, nullptr, 10);
        }
    }
};

// MQTT 3.1.1 with QoS 0: just enough of it to connect, subscribe and publish.
struct TMqttWire {
    static std::string Varint(size_t ALen) {
        std::string s;
        do {
            uint8_t b = ALen % 128;
            ALen /= 128;
            if (ALen)
                b |= 0x80;
            s.push_back(static_cast<char>(b));
        } while (ALen);
        return s;
    }
    static std::string Str(const std::string& AText) {
        std::string s;
        s.push_back(static_cast<char>(AText.size() >> 8));
        s.push_back(static_cast<char>(AText.size() & 0xFF));
        return s + AText;
    }
    static std::string Packet(uint8_t AType, const std::string& ABody) {
        return std::string(1, static_cast<char>(AType)) + Varint(ABody.size()) + ABody;
    }
    static std::string Connect(const std::string& AId) {
        std::string body = Str("MQTT");
        body += std::string("\x04\x02\x00\x3C", 4); // level 4, clean session, keep-alive 60 s
        body += Str(AId);
        return Packet(0x10, body);
    }
    static const std::string& Topic() {
        static const std::string t = "kivo/state";
        return t;
    }
    // Same payload size as the hub's line.
    static std::string Publish(uint64_t ASeq) {
        return Packet(0x30, Str(Topic()) + fmt::format("STATE AUTO {:07}\r\n", ASeq));
    }
    static void Subscribe(TClient& AClient, const char*, int AIndex) {
        WriteAll(AClient.Fd, Connect(fmt::format("bench{}", AIndex)));
        WriteAll(AClient.Fd,
                 Packet(0x82, std::string("\x00\x01", 2) + Str(Topic()) + std::string(1, '\0')));
    }
    static void Announce(int AFd) { WriteAll(AFd, Connect("bench-publisher")); }
    static void Consume(TClient& AClient) {
        for (;;) {
            const std::string& in = AClient.In;
            if (in.size() < 2)
                return;
            size_t len = 0, mult = 1, i = 1;
            for (;; ++i) {
                if (i >= in.size())
                    return;
                uint8_t b = static_cast<uint8_t>(in[i]);
                len += (b & 0x7F) * mult;
                mult *= 128;
                if (!(b & 0x80))
                    break;
            }
            size_t total = i + 1 + len;
            if (in.size() < total)
                return;
            if ((static_cast<uint8_t>(in[0]) & 0xF0) == 0x30) {
                size_t topicLen =
                    (static_cast<uint8_t>(in[i + 1]) << 8) | static_cast<uint8_t>(in[i + 2]);
                std::string payload = in.substr(i + 3 + topicLen, len - 2 - topicLen);
                if (payload.rfind("STATE AUTO ", 0) == 0)
                    AClient.Seen = std::strtoull(payload.c_str() + 11, nullptr, 10);
            }
            AClient.In.erase(0, total);
        }
    }
};

// The clients of one server: N subscribers of a role and one publisher, all read
// through one epoll set. Once() publishes one message and times it until the last
// subscriber has read it.
template <typename TWire> class TRelayClients {
public:
    TRelayClients(int APort, const char* ARole, int ASubscribers)
        : FSubs(static_cast<size_t>(ASubscribers)) {
        FEpoll = epoll_create1(0);
        for (size_t i = 0; i < FSubs.size(); ++i) {
            FSubs[i].Fd = ConnectLoopback(APort);
            TWire::Subscribe(FSubs[i], ARole, static_cast<int>(i));
            fcntl(FSubs[i].Fd, F_SETFL, O_NONBLOCK);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u32 = static_cast<uint32_t>(i);
            epoll_ctl(FEpoll, EPOLL_CTL_ADD, FSubs[i].Fd, &ev);
        }
        FPub = ConnectLoopback(APort);
        TWire::Announce(FPub);
        fcntl(FPub, F_SETFL, O_NONBLOCK);
    }
    ~TRelayClients() {
        close(FPub);
        for (auto& c : FSubs)
            close(c.Fd);
        close(FEpoll);
    }
    // Reads what arrived within ATimeoutMs: subscription replies, notices, messages.
    void Pump(int ATimeoutMs) {
        int n = epoll_wait(FEpoll, FEvents.data(), static_cast<int>(FEvents.size()), ATimeoutMs);
        for (int k = 0; k < n; ++k) {
            TClient& c = FSubs[FEvents[static_cast<size_t>(k)].data.u32];
            for (;;) {
                ssize_t r = read(c.Fd, FBuf, sizeof FBuf);
                if (r > 0) {
                    c.In.append(FBuf, static_cast<size_t>(r));
                    continue;
                }
                if (r == 0)
                    Die("subscriber closed by the server");
                break;
            }
            TWire::Consume(c);
        }
        while (read(FPub, FBuf, sizeof FBuf) > 0) {
        } // the publisher's own notices
    }
    double Once(uint64_t ASeq) {
        const double t0 = NowUs();
        WriteAll(FPub, TWire::Publish(ASeq));
        auto deadline = Clock::now() + std::chrono::seconds(5);
        size_t done = 0;
        while (done < FSubs.size()) {
            Pump(100);
            done = static_cast<size_t>(std::count_if(
                FSubs.begin(), FSubs.end(), [&](const TClient& c) { return c.Seen >= ASeq; }));
            if (Clock::now() > deadline)
                Die(fmt::format("only {} of {} subscribers got message {}", done, FSubs.size(),
                                ASeq));
        }
        return NowUs() - t0;
    }

private:
    std::vector<TClient> FSubs;
    int FEpoll = -1, FPub = -1;
    std::vector<epoll_event> FEvents = std::vector<epoll_event>(1024);
    char FBuf[4096];
};

// One scenario: both servers up at once, their messages taking turns, so that the
// load of a shared machine falls on both alike.
void MeasureRelay(int AHubPort, int ABrokerPort, const char* ARole, int ASubscribers,
                  int AIterations, TStats& AHub, TStats& ABroker) {
    TRelayClients<THubWire> hub(AHubPort, ARole, ASubscribers);
    TRelayClients<TMqttWire> broker(ABrokerPort, ARole, ASubscribers);
    // Let every subscription settle (replies, PEER notices) before measuring.
    auto settle = Clock::now() + std::chrono::milliseconds(300 + ASubscribers);
    while (Clock::now() < settle) {
        hub.Pump(5);
        broker.Pump(5);
    }
    std::vector<double> h, b;
    const int warmup = std::max(5, AIterations / 20);
    auto budget = Clock::now() + std::chrono::seconds(30);
    for (int it = 0; it < AIterations + warmup && Clock::now() < budget; ++it) {
        const auto seq = static_cast<uint64_t>(it) + 1;
        // Who goes first alternates too.
        double th, tb;
        if (it % 2 == 0) {
            th = hub.Once(seq);
            tb = broker.Once(seq);
        } else {
            tb = broker.Once(seq);
            th = hub.Once(seq);
        }
        if (it >= warmup) {
            h.push_back(th);
            b.push_back(tb);
        }
    }
    AHub = Summarise(h);
    ABroker = Summarise(b);
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    std::signal(SIGPIPE, SIG_IGN);
    RaiseFileLimit();
    if (access("/usr/sbin/mosquitto", X_OK) != 0) {
        std::fprintf(stderr, "bench-hub-vs-broker: /usr/sbin/mosquitto is missing "
                             "(scripts/install-deps installs it)\n");
        return 1;
    }
    const int scale = quick ? 10 : 1;
    TStats floor = MeasureLoopbackFloor(20000 / scale, 100);
    fmt::print("load {:.2f}\n", LoadAverage());
    fmt::print("loopback floor, 20-byte round trip between two processes: median {:.1f} us, p99 "
               "{:.1f} us ({} samples)\n\n",
               floor.Median, floor.P99, floor.Count);

    struct TScenario {
        const char* Name;
        const char* Role;
        int Subscribers;
        int Iterations;
    };
    const TScenario scenarios[] = {
        {"1 LIVE subscriber", "LIVE", 1, 10000 / scale},
        {"100 DISPLAY subscribers", "DISPLAY", 100, 2000 / scale},
        {"1000 DISPLAY subscribers", "DISPLAY", 1000, 500 / scale},
    };
    const std::string config = fmt::format("/tmp/kivo-bench-mosquitto-{}.conf", getpid());
    fmt::print("{:<26} {:>9} {:>9} {:>11} {:>11} {:>8} {:>8} {:>12} {:>12}\n", "relay (us)",
               "hub med", "hub p99", "broker med", "broker p99", "med h/b", "p99 h/b",
               "med h/floor", "p99 h/floor");
    for (const auto& s : scenarios) {
        int hubPort = FreePort();
        pid_t hub = StartHub(hubPort);
        int brokerPort = FreePort();
        pid_t broker = StartBroker(brokerPort, config);
        TStats h, b;
        const double hubCpu = CpuMicros(hub), brokerCpu = CpuMicros(broker);
        MeasureRelay(hubPort, brokerPort, s.Role, s.Subscribers, s.Iterations, h, b);
        const double hubPer = (CpuMicros(hub) - hubCpu) / s.Iterations;
        const double brokerPer = (CpuMicros(broker) - brokerCpu) / s.Iterations;
        StopChild(hub);
        StopChild(broker);

        fmt::print("{:<26} {:>9.1f} {:>9.1f} {:>11.1f} {:>11.1f} {:>8.2f} {:>8.2f} {:>12.2f} "
                   "{:>12.2f}   ({} samples)\n",
                   s.Name, h.Median, h.P99, b.Median, b.P99, h.Median / b.Median, h.P99 / b.P99,
                   h.Median / floor.Median, h.P99 / floor.P99, h.Count);
        // Connecting the subscribers is in it too, which is small next to the messages.
        fmt::print("{:<26} CPU per message: hub {:.1f} us, broker {:.1f} us, hub/broker {:.2f}{}\n",
                   "", hubPer, brokerPer, brokerPer > 0 ? hubPer / brokerPer : 0.0,
                   s.Subscribers == 1 ? "   (goal <= 1)" : "");
        std::fflush(stdout);
    }
    unlink(config.c_str());
    fmt::print("load at the end {:.2f}\n", LoadAverage());
    return 0;
}
