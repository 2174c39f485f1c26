// What the status page costs the program.
//
//   bench-status [--only fader|idle|api] [--triggers N] [--streams N] [--no-scraper]
//                [--scrape-elsewhere PORT]
//                [--idle-seconds S] [KIVO-IO path]
//
// fader: fader-to-wire over a DHD core, in blocks of 50 triggers that take turns
//        without and with 10 event-stream clients and a scraper of /metrics once a
//        second, all in one run of the program; the ratio of the p99s is the figure.
// idle:  CPU of the program over S seconds (60) with the page open in headless
//        Chromium and nothing happening.
// api:   GET /api/status, one connection each, with 1000 DISPLAY peers connected, taking
//        turns with GET of a static body of the same bytes from the same HTTP library
//        in this process (one request per connection, as the program serves); the
//        ratio of the medians is the figure.
#include "BenchProgram.h"

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

using namespace kivo::bench;

namespace {

// What the scraper asks for (--scrape-path, to tell the request from the connection).
std::string ScrapePath = "/metrics";

// AStatusPort is the port that serves /metrics, /api/status and the page. With ADhdPort at 0 the
// mixer section and the player codes are left out, so Idle and Api run without a console; Fader
// passes the port it listens on itself.
std::string Ini(int AHubPort, int AStatusPort, int ADhdPort) {
    std::string ini =
        "[Algemeen]\r\nTaal=en\r\nStijl=Carbon\r\nLoggen=0\r\n\r\n[Netwerk]\r\nPoort=" +
        std::to_string(AHubPort) + "\r\n\r\n[Bewaking]\r\nPoort=" + std::to_string(AStatusPort) +
        "\r\n\r\n";
    if (ADhdPort > 0) {
        ini +=
            "[Mengtafel]\r\nType=1\r\nDhdAdres=127.0.0.1\r\nDhdPoort=" + std::to_string(ADhdPort) +
            "\r\n\r\n";
        // The codes come from the same DhdCode calls that Fader later sends, so what the program
        // is told to recognise and what the console transmits can't drift apart. DhdStart holds
        // the code for true, DhdStop the one for false.
        for (int p = 1; p <= 3; ++p)
            ini += "[Speler" + std::to_string(p) + "]\r\nDhdStart=" + HexBytes(DhdCode(p, true)) +
                   "\r\nDhdStop=" + HexBytes(DhdCode(p, false)) + "\r\nStopActie=0\r\n\r\n";
    }
    return ini;
}

// One HTTP GET on a fresh connection, read to its end; the time in microseconds or -1.
double TimedGet(int APort, const std::string& APath, std::string* ABody = nullptr) {
    // The clock starts before the connect, so the result covers connection set-up, request, answer
    // and the server's closing of the connection.
    const double t0 = NowUs();
    const int fd = ConnectLoopback(APort, 2000);
    WriteAll(fd, "GET " + APath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string data;
    char buf[65536];
    for (;;) {
        // The request asks for no particular connection handling and the length header isn't read,
        // so the end of the answer is the server closing. A server that keeps the connection open
        // would cost the full 5 s of silence here, and that wait would count in the time.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // In "HTTP/1.1 200 OK" the minor version sits at index 7, so the five characters from index 8
    // are " 200 ". Any other status gives -1, as does an answer that never came.
    if (data.rfind("HTTP/1.", 0) != 0 || data.compare(8, 5, " 200 ") != 0)
        return -1;
    // The whole answer is handed over, status line and headers included. On failure ABody keeps
    // its old content, so a caller that polls still holds the last good answer.
    if (ABody)
        *ABody = data;
    return NowUs() - t0;
}

// Up to 1000 tries with 10 ms between them, so about 10 s before it gives up. Each try needs a new
// socket, because one whose connect failed can't be relied on for another. The successful try
// closes without sending anything, so the server sees one empty connection.
bool WaitListening(int APort) {
    for (int i = 0; i < 1000; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(APort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Readers of /api/events and a scraper, on threads, until stopped.
class TWatchers {
public:
    // The threads start in the constructor body, when all members are initialised, and each keeps
    // using this object until the destructor has joined it. AScrapePort above 0 sends the scraper
    // to that port instead, while the event streams stay on APort.
    TWatchers(int APort, int AStreams, bool AScrape, int AScrapePort) {
        for (int i = 0; i < AStreams; ++i)
            FThreads.emplace_back([this, APort] {
                const int fd = ConnectLoopback(APort);
                WriteAll(fd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                char buf[65536];
                while (!FStop) {
                    pollfd p{fd, POLLIN, 0};
                    // The 100 ms limit lets a thread on a silent stream look at FStop again; a
                    // blocking read would hold up the join in the destructor until the next event.
                    if (poll(&p, 1, 100) > 0) {
                        const ssize_t n = read(fd, buf, sizeof buf);
                        if (n <= 0)
                            break;
                        FBytes += n;
                    }
                }
                close(fd);
            });
        if (AScrape)
            FThreads.emplace_back([this, APort, AScrapePort] {
                while (!FStop) {
                    // Only answers with status 200 count, since TimedGet gives -1 for the rest.
                    if (TimedGet(AScrapePort > 0 ? AScrapePort : APort, ScrapePath) > 0)
                        ++FScrapes;
                    // The second is slept in ten parts so that stopping takes about 100 ms at
                    // most. The pause follows the request, so the period is one second plus the
                    // time of the scrape.
                    for (int i = 0; i < 10 && !FStop; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
    }
    // FStop must be set before the joins, as the loops end on nothing else while the server keeps
    // the streams open.
    ~TWatchers() {
        FStop = true;
        for (auto& t : FThreads)
            t.join();
    }
    long Bytes() const { return FBytes; }
    int Scrapes() const { return FScrapes; }

private:
    // Atomic because the watcher threads write the counters while Fader reads them and the
    // destructor sets the flag.
    std::atomic<bool> FStop{false};
    std::atomic<long> FBytes{0};
    std::atomic<int> FScrapes{0};
    std::vector<std::thread> FThreads;
};

void Fader(const std::string& AExe, int ATriggers, int AStreams, bool AScrape, int AScrapePort) {
    int dhdPort = 0;
    // The listening socket must exist before the program starts: the bench plays the console, the
    // program is the one that connects, and the port has to be in the settings file.
    const int dhdListen = ListenLoopback(dhdPort);
    const int hubPort = FreePort(), statusPort = FreePort();
    TProgramFolder folder;
    folder.WriteIni(Ini(hubPort, statusPort, dhdPort));
    TProgram program(AExe, folder);
    const int console = AcceptWithin(dhdListen, 15000);
    const int peerFd = ConnectLoopback(hubPort);
    TLineReader peer(peerFd);
    // The peer must have had its WELCOME before the first trigger, because its DECK lines are
    // where the latency is measured.
    WriteAll(peerFd, "HELLO LIVE bench\r\n");
    if (!peer.WaitFor("WELCOME", 5000) || !WaitListening(statusPort))
        Die("program not ready");

    std::vector<double> without, with;
    long streamed = 0;
    int scrapes = 0, missed = 0;
    auto lastPing = Clock::now();
    // The earliest moment each of the six player and action pairs may be sent again.
    Clock::time_point pairFree[6];
    for (auto& t : pairFree)
        t = Clock::now();
    // Whole blocks only, and at least one of each kind: 600 triggers give 12 blocks, six without
    // and six with watchers, while 120 give 2 blocks or 100 triggers.
    const int blocks = std::max(2, ATriggers / 50);
    for (int block = 0; block < blocks; ++block) {
        // Alternating the blocks spreads slow changes in machine load over both series. The
        // watchers live for one odd block; leaving the loop body stops and joins them before the
        // next block begins.
        const bool watched = block % 2 == 1;
        std::unique_ptr<TWatchers> watchers;
        if (watched)
            watchers = std::make_unique<TWatchers>(statusPort, AStreams, AScrape, AScrapePort);
        // Gives the watchers time to connect. Blocks without them wait as well, so the pacing is
        // the same in both.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < 50; ++i) {
            // Pairs 0 to 2 start players 1 to 3 and pairs 3 to 5 stop them. For i = 10 the pair is
            // 4, so player 2 is stopped and "DECK 2 STOP" is expected.
            const int pair = i % 6, player = pair % 3 + 1;
            const bool start = pair < 3;
            // At least 80 ms between triggers and 450 ms after the end of the last one of the same
            // pair. A full round of six takes at least 480 ms, so within a block the 80 ms
            // normally decides.
            std::this_thread::sleep_until(
                std::max(Clock::now() + std::chrono::milliseconds(80), pairFree[pair]));
            const double t0 = NowUs();
            WriteAll(console, std::string{'\x01', '\x02'} + DhdCode(player, start));
            std::string line;
            const std::string want = "DECK " + std::to_string(player) + (start ? " PLAY" : " STOP");
            // The first DECK line that arrives has to be exactly the expected one. A timeout or
            // another line counts as missed and adds no time, so misses don't show in the
            // percentiles but in the count printed with the ratio.
            if (peer.WaitFor("DECK ", 2000, &line) && line == want)
                (watched ? with : without).push_back(NowUs() - t0);
            else
                ++missed;
            pairFree[pair] = Clock::now() + std::chrono::milliseconds(450);
            // After its HELLO the peer sends nothing but these pings. They go out between two
            // measurements, outside the timed part.
            if (Clock::now() - lastPing > std::chrono::seconds(10)) {
                WriteAll(peerFd, "PING\r\n");
                lastPing = Clock::now();
            }
        }
        if (watchers) {
            // The counters must be read here, while the watchers still exist; what arrives during
            // their shutdown isn't counted.
            streamed += watchers->Bytes();
            scrapes += watchers->Scrapes();
        }
    }
    const TStats a = Summarise(without), b = Summarise(with);
    std::printf("fader-to-wire without page clients: median %7.1f us  p99 %7.1f us  (%zu)\n",
                a.Median, a.P99, a.Count);
    std::printf("fader-to-wire with %d streams%s: median %7.1f us  p99 %7.1f us  (%zu; "
                "%ld bytes streamed, %d scrapes)\n",
                AStreams, AScrape ? " + scraper" : "", b.Median, b.P99, b.Count, streamed, scrapes);
    // Without a sample in both series there is nothing to divide, so the ratio line is dropped.
    if (a.Count > 0 && b.Count > 0)
        std::printf("ratio with/without: median %.2f  p99 %.2f   (%d missed)\n",
                    b.Median / a.Median, b.P99 / a.P99, missed);
    close(peerFd);
    close(console);
    close(dhdListen);
}

void Idle(const std::string& AExe, int ASeconds) {
    const int hubPort = FreePort(), statusPort = FreePort();
    TProgramFolder folder;
    folder.WriteIni(Ini(hubPort, statusPort, 0));
    // Declared after the folder, so it is destroyed first and the program's settings folder
    // outlives it.
    TProgram program(AExe, folder);
    if (!WaitListening(statusPort))
        Die("status page not up");
    const std::string profile = folder.Path + "/chromium";
    const pid_t browser = fork();
    if (browser == 0) {
        // Has the kernel kill the browser if the bench dies early, for example through Die, which
        // never reaches the kill at the end.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string userDir = "--user-data-dir=" + profile;
        const std::string url = "http://127.0.0.1:" + std::to_string(statusPort) + "/";
        // The array holds bare pointers, so userDir and url are named strings that live until
        // execvp has replaced the process.
        std::vector<const char*> args = {"chromium",
                                         "--headless",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         userDir.c_str()};
        // Chromium refuses to start as root with its sandbox on.
        if (geteuid() == 0)
            args.push_back("--no-sandbox");
        args.push_back(url.c_str());
        args.push_back(nullptr);
        execvp("chromium", const_cast<char* const*>(args.data()));
        // Reached only if execvp failed. _exit leaves out the exit handlers and the stdio buffers
        // that the fork copied from the parent.
        _exit(127);
    }
    // The page connects; then a settling pause, then the measured minute.
    std::string metrics;
    // The count is taken to include the /metrics request itself, so 2 means that request plus the
    // page's stream, and 1 means the request alone. The newline in the search text keeps 2 from
    // matching 20. If the page never shows up, the loop ends after 200 tries and the measurement
    // still runs.
    for (int i = 0; i < 200; ++i) {
        TimedGet(statusPort, "/metrics", &metrics);
        if (metrics.find("kivo_status_clients 2\n") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // Both counters are running totals, so start values are taken after the pause and subtracted;
    // start-up and page loading stay out of the figure. With 0.3 s of CPU over 60 s the line
    // reports 0.500 % of a core.
    const double cpu0 = CpuSeconds(program.Pid());
    const long switches0 = ContextSwitches(program.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(ASeconds));
    const double cpu = CpuSeconds(program.Pid()) - cpu0;
    const long switches = ContextSwitches(program.Pid()) - switches0;
    // Asked after the end values are taken, so this request adds nothing to the result. It shows
    // whether the stream was still there at the end of the measurement.
    TimedGet(statusPort, "/metrics", &metrics);
    const bool open = metrics.find("kivo_status_clients 1\n") == std::string::npos;
    std::printf("idle with the page open (%s): %.3f %% of a core over %d s, %.1f wake-ups/s, "
                "%d threads, %ld KiB resident\n",
                open ? "stream open" : "stream NOT open", 100.0 * cpu / ASeconds, ASeconds,
                static_cast<double>(switches) / ASeconds, ThreadCount(program.Pid()),
                ResidentKiB(program.Pid()));
    kill(browser, SIGTERM);
    // The browser is waited for so that it is gone before the folder holding its profile is
    // destroyed.
    waitpid(browser, nullptr, 0);
}

void Api(const std::string& AExe) {
    // The thousand peer sockets below are open at the same time. The call comes before the program
    // starts because a child process inherits its limits.
    RaiseFileLimit();
    const int hubPort = FreePort(), statusPort = FreePort();
    TProgramFolder folder;
    folder.WriteIni(Ini(hubPort, statusPort, 0));
    TProgram program(AExe, folder);
    if (!WaitListening(statusPort) || !WaitListening(hubPort))
        Die("status page or hub not up");
    // The sockets stay open through the whole measurement, since a closed peer would drop out of
    // the status answer.
    std::vector<int> peers;
    for (int i = 0; i < 1000; ++i) {
        const int fd = ConnectLoopback(hubPort);
        WriteAll(fd, "HELLO DISPLAY wall" + std::to_string(i) + "\r\n");
        peers.push_back(fd);
    }
    std::string body;
    for (int i = 0; i < 300; ++i) {
        TimedGet(statusPort, "/api/status", &body);
        // The last peer to connect is taken as the sign that the list is full. The closing quote
        // ties the match to the end of the name. After 300 tries the run goes on with the last
        // answer received.
        if (body.find("wall999\"") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The same bytes as a static body, served by the same library on a thread here.
    const std::size_t bodyAt = body.find("\r\n\r\n");
    // Cuts off the status line and headers, plus the four characters of the blank line, so the
    // static server adds its own headers to the content alone.
    const std::string json = bodyAt == std::string::npos ? body : body.substr(bodyAt + 4);
    httplib::Server fixed;
    // One request per connection makes the library close after its answer, which TimedGet needs to
    // see the end; otherwise the keep-alive wait would be in the time.
    fixed.set_keep_alive_max_count(1);
    // The handler refers to json without copying it, so json has to outlive the server thread; the
    // join below sees to that.
    fixed.Get("/api/status", [&json](const httplib::Request&, httplib::Response& AResponse) {
        AResponse.set_content(json, "application/json");
    });
    // Binding happens here, before the thread starts, so the port is known at once;
    // listen_after_bind then blocks its thread until stop is called.
    const int fixedPort = fixed.bind_to_any_port("127.0.0.1");
    std::thread fixedThread([&fixed] { fixed.listen_after_bind(); });
    if (fixedPort <= 0 || !WaitListening(fixedPort))
        Die("static server not up");
    std::vector<double> times, fixedTimes;
    int failed = 0, fixedFailed = 0;
    auto lastPing = Clock::now();
    for (int i = 0; i < 2000; ++i) {
        // The two servers are asked in turn, so a change in machine load falls on both series.
        // Failures are counted apart and leave the times alone.
        const double t = TimedGet(statusPort, "/api/status");
        if (t < 0)
            ++failed;
        else
            times.push_back(t);
        const double f = TimedGet(fixedPort, "/api/status");
        if (f < 0)
            ++fixedFailed;
        else
            fixedTimes.push_back(f);
        // The peers are otherwise silent after their HELLO. The round of 1000 writes falls between
        // two timed requests.
        if (Clock::now() - lastPing > std::chrono::seconds(8)) {
            for (int fd : peers)
                WriteAll(fd, "PING\r\n");
            lastPing = Clock::now();
        }
    }
    // stop makes listen_after_bind return; the join would wait forever without it.
    fixed.stop();
    fixedThread.join();
    const TStats s = Summarise(times), f = Summarise(fixedTimes);
    std::printf("/api/status with 1000 DISPLAY peers (%zu bytes): median %.2f ms  p99 %.2f ms  "
                "max %.2f ms  (%zu requests, %d failed)\n",
                body.size(), s.Median / 1000, s.P99 / 1000, s.Max / 1000, s.Count, failed);
    std::printf("static body of the same %zu bytes:            median %.2f ms  p99 %.2f ms  "
                "max %.2f ms  (%zu requests, %d failed)\n",
                json.size(), f.Median / 1000, f.P99 / 1000, f.Max / 1000, f.Count, fixedFailed);
    // Only the median is held to the goal: against a static 2.0 ms, a status median of 2.8 ms
    // gives 1.40x and is met, 3.2 ms gives 1.60x and is missed. The p99 ratio is just shown.
    if (f.Count > 0 && f.Median > 0)
        std::printf(
            "/api/status / static body: median %.2fx  p99 %.2fx   (goal median <= 1.5x%s)\n",
            s.Median / f.Median, s.P99 / f.P99, s.Median <= 1.5 * f.Median ? ", met" : ", MISSED");
    for (int fd : peers)
        close(fd);
}

} // namespace

int main(int argc, char** argv) {
    // A write to a connection the other side has closed then returns an error instead of ending
    // the bench.
    std::signal(SIGPIPE, SIG_IGN);
    std::string exe = KIVO_IO_EXE, only;
    int triggers = 600, idleSeconds = 60, streams = 10;
    bool scrape = true;
    int scrapePort = 0;
    // An option counts only with a value after it. Whatever matches no branch is taken as the
    // program path, and the last one wins. atoi gives 0 for text that isn't a number, which the
    // lower bounds turn into 100 triggers, 0 streams or 5 seconds.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--triggers" && i + 1 < argc)
            triggers = std::max(100, std::atoi(argv[++i]));
        else if (a == "--streams" && i + 1 < argc)
            streams = std::max(0, std::atoi(argv[++i]));
        else if (a == "--scrape-elsewhere" && i + 1 < argc)
            scrapePort = std::atoi(argv[++i]); // a control: the same scraper against another server
        else if (a == "--scrape-path" && i + 1 < argc)
            ScrapePath = argv[++i];
        else if (a == "--no-scraper")
            scrape = false;
        else if (a == "--idle-seconds" && i + 1 < argc)
            idleSeconds = std::max(5, std::atoi(argv[++i]));
        else
            exe = a;
    }
    std::printf("status page benchmark, load %.2f\nprogram %s\n", LoadAverage(), exe.c_str());
    // Redirected output is buffered, so flushing before each part shows the results so far during
    // the long runs, and leaves no pending text for a fork to copy.
    std::fflush(stdout);
    // Without --only all three parts run one after another, each with its own program and folder.
    // A name that matches none of them runs nothing and still returns 0.
    if (only.empty() || only == "api")
        Api(exe);
    std::fflush(stdout);
    if (only.empty() || only == "fader")
        Fader(exe, triggers, streams, scrape, scrapePort);
    std::fflush(stdout);
    if (only.empty() || only == "idle")
        Idle(exe, idleSeconds);
    return 0;
}
