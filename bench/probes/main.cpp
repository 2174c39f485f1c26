// Probes of what hostile peers, a flooding LiveWire host and broken files do to the
// real program. Each probe starts a program of its own (default settings, logging
// on, offscreen, in a private folder), applies a bounded load on 127.0.0.1, prints
// what it saw, ends its load and its children, and stops the program with SIGTERM,
// killing it when that has not ended it within 10 s (a failure of the goal).
//
//   (i)   a crowd of idle connections up to and past the hub's limit, twice: with the
//         program's descriptor limit as inherited, and with the program started at a
//         smaller one that the crowd exceeds. Does a new peer get an answer or a prompt
//         close, does a fader start reach the KIVO-Live connected before, does the DHD
//         link come back after the fake core drops it, is the log still written;
//   (ii)  2000 connections each sending 1.5 MB of PING lines without reading (for 20 s
//         at most: a hub that stops reading them never takes it all): the time from
//         the end of that flood until a new peer gets PONG, the connections held open;
//   (iii) a LiveWire host flooding distinct channels with 4000-character state words:
//         resident memory and log size;
//   (iv)  KIVO-IO.ini and socketfilter.txt as a FIFO and as a link to /dev/zero, and
//         KIVO-IO.ico as a FIFO: does
//         the program start and listen, its memory, does SIGTERM end it within 2 s;
//   (v)   resident memory after each probe against the same program at rest;
//   (vi)  16 clients of the page's event stream that never read: how soon an honest
//         request gets an answer and an honest stream a place.
//
// A program whose memory passes the cap (1 GiB) has its load stopped at once, and in
// (iv), where nothing but the program itself grows, the program is killed.
//
//   bench-probes [--only i|ii|iii|iv|vi] [--crowd N] [--nofile N] [--floods N]
//                [--flood-mib X] [--flood-seconds N] [--seconds N] [KIVO-IO path]
#include "BenchLoad.h"

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

using namespace kivo::bench;

namespace {

struct TOptions {
    std::string Exe = KIVO_IO_EXE;
    std::string Only;
    int Crowd = 9000;
    long NoFile = 4096;    // the smaller descriptor limit of the second crowd round
    int Floods = 2000;     // (ii) connections
    double FloodMiB = 1.5; // (ii) PING lines per connection, in MB (10^6 bytes)
    int FloodSeconds = 20; // (ii) at most, then the flood stops where it got to
    int Seconds = 3;       // (iii) LWRP flood
    long CapKiB = 1024L * 1024;
};

// What (v) sums up: the program at rest, after the probe, and at its peak.
struct TMemoryRow {
    std::string Probe;
    long IdleKiB = 0, AfterKiB = 0, PeakKiB = 0;
    TStopResult Stop;
    bool Ended = false; // ended by itself before the stop
};
std::vector<TMemoryRow> Rows;

std::string StopText(const TStopResult& AStop) {
    if (!AStop.WasRunning)
        return "had already ended";
    if (AStop.Killed)
        return "SIGTERM did not end it in 10 s: killed (goal < 2 s, MISSED)";
    char b[160];
    std::snprintf(b, sizeof b, "SIGTERM ended it in %.0f ms (goal < 2 s, %s), %s", AStop.Ms,
                  AStop.Ms < 2000 ? "met" : "MISSED",
                  AStop.CleanExit() ? "a clean exit"
                  : WIFSIGNALED(AStop.Status)
                      ? "killed by the signal itself (no handler yet: settings not saved)"
                      : "exit status not 0");
    return b;
}

// Stops the program (SIGTERM, 10 s, SIGKILL) unless it ended by itself, and says which.
void EndProbe(TProgram& AProgram, TMemoryRow& ARow) {
    const std::string end = AProgram.EndText();
    if (!end.empty()) {
        std::printf("  THE PROGRAM HAD ENDED BY ITSELF: %s\n", end.c_str());
        ARow.Ended = true;
    } else {
        ARow.Stop = AProgram.Stop(10000);
        std::printf("  %s\n", StopText(ARow.Stop).c_str());
    }
    Rows.push_back(ARow);
}

void PrintMemory(const TMemoryRow& ARow) {
    std::printf("  resident memory: idle %.1f MiB, peak %.1f MiB, after %.1f MiB (%+.1f MiB over "
                "idle; goal <= 64 MiB, %s)\n",
                MiB(ARow.IdleKiB), MiB(ARow.PeakKiB), MiB(ARow.AfterKiB),
                MiB(ARow.AfterKiB - ARow.IdleKiB),
                ARow.AfterKiB - ARow.IdleKiB <= 64 * 1024 ? "met" : "MISSED");
}

// The listening TCP ports of a process, from its descriptors and /proc/net/tcp.
std::set<int> ListeningPorts(pid_t APid) {
    std::set<std::string> inodes;
    const std::string fdDir = "/proc/" + std::to_string(APid) + "/fd";
    if (DIR* dir = opendir(fdDir.c_str())) {
        while (dirent* e = readdir(dir)) {
            char target[128];
            const ssize_t n =
                readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = 0;
            std::string t = target;
            if (t.rfind("socket:[", 0) == 0)
                inodes.insert(t.substr(8, t.size() - 9));
        }
        closedir(dir);
    }
    std::set<int> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream f(table);
        std::string line;
        std::getline(f, line);
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
            in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >>
                inode;
            if (state == "0A" && inodes.count(inode))
                ports.insert(static_cast<int>(
                    std::strtol(local.substr(local.find(':') + 1).c_str(), nullptr, 16)));
        }
    }
    return ports;
}

// Whether any process listens on APort (to tell "not listening" from "port taken").
bool PortListened(int APort) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream f(table);
        std::string line;
        std::getline(f, line);
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string slot, local, remote, state;
            in >> slot >> local >> remote >> state;
            if (state == "0A" &&
                std::strtol(local.substr(local.find(':') + 1).c_str(), nullptr, 16) == APort)
                return true;
        }
    }
    return false;
}

// A new peer: connect (2 s), HELLO, and what comes back within 2 s.
std::string NewPeerText(int AHubPort) {
    const auto t0 = Clock::now();
    const int fd = ConnectWithin(AHubPort, 2000);
    char b[128];
    if (fd < 0) {
        std::snprintf(b, sizeof b, "connect did not complete (%.0f ms)", MsSince(t0));
        return b;
    }
    TPeerLink link(fd);
    link.Send("HELLO DISPLAY probe");
    std::string line;
    const TPeerLink::TResult r = link.ReadLine(line, 2000);
    if (r == TPeerLink::Line)
        std::snprintf(b, sizeof b, "answered \"%s\" after %.1f ms", line.c_str(), MsSince(t0));
    else if (r == TPeerLink::Closed)
        std::snprintf(b, sizeof b, "closed by the program after %.1f ms", MsSince(t0));
    else
        std::snprintf(b, sizeof b, "connected, no answer and no close in 2 s");
    return b;
}

// (i) idle connections up to and past the hub's limit.
void ProbeCrowd(const TOptions& AOptions, long ANoFile) {
    char title[160];
    std::snprintf(title, sizeof title, "(i) %d idle connections, program descriptor limit %s",
                  AOptions.Crowd, ANoFile > 0 ? std::to_string(ANoFile).c_str() : "as inherited");
    std::printf("\n%s\n", title);
    std::fflush(stdout);
    TProgramFolder folder;
    TFakeCore core;
    const int hubPort = FreePort();
    folder.WriteIni(DhdIni(hubPort, core.Port, true));
    TProgram program(AOptions.Exe, folder, ANoFile);
    if (!core.Accept(15000)) {
        std::printf("  the program did not connect to the fake core\n");
        return;
    }
    auto live = Hello(hubPort, "LIVE probe");
    std::this_thread::sleep_for(std::chrono::seconds(6));
    SampleFader(core, *live, 500);
    TMemoryRow row;
    row.Probe = title;
    row.IdleKiB = ResidentKiB(program.Pid());
    TRssWatch watch(program.Pid(), AOptions.CapKiB);
    const std::string log = folder.Path + "/LOG";
    auto alive = [&] {
        const std::string end = program.EndText();
        return end.empty() ? std::string() : "   [THE PROGRAM HAS ENDED: " + end + "]";
    };

    TCrowd crowd;
    crowd.OpenMany(hubPort, AOptions.Crowd, 2000, "", 8000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    crowd.NoteClosed();
    std::printf("  crowd: %d held open, %d closed by the program, %d never connected, %d failed "
                "(%.0f ms)\n",
                crowd.Count(TCrowd::Open), crowd.Count(TCrowd::ClosedByProgram),
                crowd.Count(TCrowd::Connecting), crowd.Count(TCrowd::Failed) + crowd.NoSocket(),
                crowd.OpenMs);
    std::printf("  %s\n", alive().empty() ? "the program runs" : alive().c_str());
    live->Send("PING");
    std::printf("  a new peer: %s\n", NewPeerText(hubPort).c_str());
    const long long log0 = FolderBytes(log);
    const TFaderResult fader = SampleFader(core, *live, 1500);
    std::printf("  fader start to the KIVO-Live connected before: %s%s\n", FaderText(fader).c_str(),
                alive().c_str());

    core.Drop();
    const auto t0 = Clock::now();
    if (core.Accept(10000)) {
        std::printf("  DHD link dropped by the core: back after %.0f ms\n", MsSince(t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const TFaderResult again = SampleFader(core, *live, 1000);
        std::printf("  fader start over the new link: %s\n", FaderText(again).c_str());
    } else {
        std::printf("  DHD link dropped by the core: not back within 10 s (MISSED)%s\n",
                    alive().c_str());
    }
    long long log1 = FolderBytes(log);
    for (int i = 0; i < 20 && log1 == log0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log1 = FolderBytes(log);
    }
    std::printf("  log file while the crowd is held: %+lld bytes (%s)\n", log1 - log0,
                log1 > log0 ? "written" : "NOT written");
    crowd.CloseAll();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("  after the crowd left, a new peer: %s%s\n", NewPeerText(hubPort).c_str(),
                alive().c_str());
    row.AfterKiB = ResidentKiB(program.Pid());
    row.PeakKiB = std::max(row.IdleKiB, watch.PeakKiB());
    PrintMemory(row);
    EndProbe(program, row);
    std::fflush(stdout);
}

// (ii) connections that send PING lines and never read.
// The machine's TCP memory in KiB (/proc/net/sockstat counts pages).
long TcpMemoryKiB() {
    std::ifstream f("/proc/net/sockstat");
    std::string line;
    while (std::getline(f, line)) {
        const std::size_t at = line.find(" mem ");
        if (line.rfind("TCP:", 0) == 0 && at != std::string::npos)
            return std::atol(line.c_str() + at + 5) * (sysconf(_SC_PAGESIZE) / 1024);
    }
    return -1;
}

// What the system holds unsent on the program's connections of APort: the largest
// and the sum (the tx_queue of /proc/net/tcp, what `ss` shows as Send-Q).
void SendQueues(int APort, long long& AMost, long long& AAll, int& ACount) {
    AMost = AAll = 0;
    ACount = 0;
    std::ifstream f("/proc/net/tcp");
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues;
        in >> slot >> local >> remote >> state >> queues;
        const std::size_t colon = local.find(':');
        if (colon == std::string::npos || state != "01" ||
            std::stoi(local.substr(colon + 1), nullptr, 16) != APort)
            continue;
        const long long q = std::stoll(queues.substr(0, queues.find(':')), nullptr, 16);
        AMost = std::max(AMost, q);
        AAll += q;
        ++ACount;
    }
}

// One line of `ss -tmn` for the program's side of one connection on APort.
std::string SsLine(int APort) {
    const std::string command =
        "ss -tmnH state established '( sport = :" + std::to_string(APort) + " )' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "ss not available";
    char buffer[1024];
    std::string out;
    // The socket line, then its memory line.
    for (int i = 0; i < 2 && std::fgets(buffer, sizeof buffer, pipe) != nullptr; ++i) {
        std::string text = buffer;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        std::size_t start = text.find_first_not_of(" \t");
        out += (out.empty() ? "" : " | ") + text.substr(start == std::string::npos ? 0 : start);
    }
    pclose(pipe);
    return out.empty() ? "no connection" : out;
}

void ProbeNoReaders(const TOptions& AOptions) {
    const long long perConnection = static_cast<long long>(AOptions.FloodMiB * 1e6);
    char title[160];
    std::snprintf(title, sizeof title,
                  "(ii) %d connections sending %.1f MB of PING lines each, never reading",
                  AOptions.Floods, AOptions.FloodMiB);
    std::printf("\n%s\n", title);
    std::fflush(stdout);
    TProgramFolder folder;
    TFakeCore core;
    const int hubPort = FreePort();
    folder.WriteIni(DhdIni(hubPort, core.Port, true));
    TProgram program(AOptions.Exe, folder);
    if (!core.Accept(15000)) {
        std::printf("  the program did not connect to the fake core\n");
        return;
    }
    auto live = Hello(hubPort, "LIVE probe");
    std::this_thread::sleep_for(std::chrono::seconds(6));
    TMemoryRow row;
    row.Probe = title;
    row.IdleKiB = ResidentKiB(program.Pid());
    std::atomic<bool> over{false};
    TRssWatch watch(program.Pid(), AOptions.CapKiB, [&] { over = true; });

    // Small buffers on our side: the flood waits on the program, not in our kernel.
    const long tcpBefore = TcpMemoryKiB();
    TCrowd crowd;
    crowd.OpenMany(hubPort, AOptions.Floods, 1000, "", 8000, 4096, 65536);
    std::string block;
    while (block.size() < 65536)
        block += "PING\r\n";
    std::vector<long long> left(crowd.Fds().size(), perConnection);
    long long sent = 0;
    int cut = 0;
    const auto t0 = Clock::now();
    const auto hardEnd = t0 + std::chrono::seconds(AOptions.FloodSeconds);
    auto lastPing = Clock::now();
    for (;;) {
        if (Clock::now() - lastPing > std::chrono::seconds(5)) {
            live->Send("PING"); // the KIVO-Live peer must outlive the flood
            lastPing = Clock::now();
        }
        std::vector<pollfd> p;
        std::vector<size_t> index;
        for (size_t i = 0; i < left.size(); ++i)
            if (left[i] > 0 && crowd.IsOpen(i)) {
                p.push_back({crowd.Fds()[i], POLLOUT, 0});
                index.push_back(i);
            }
        if (p.empty() || over || Clock::now() > hardEnd)
            break;
        if (poll(p.data(), p.size(), 100) <= 0)
            continue;
        for (size_t k = 0; k < p.size(); ++k) {
            const size_t i = index[k];
            if (p[k].revents & (POLLERR | POLLHUP)) {
                crowd.MarkClosed(i);
                ++cut;
                continue;
            }
            if (!(p[k].revents & POLLOUT))
                continue;
            const size_t want = static_cast<size_t>(
                std::min<long long>(left[i], static_cast<long long>(block.size())));
            const ssize_t n = send(p[k].fd, block.data(), want, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                left[i] -= n;
                sent += n;
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                crowd.MarkClosed(i);
                ++cut;
            }
        }
    }
    const double floodMs = MsSince(t0);
    const auto floodEnd = Clock::now();
    {
        long long most = 0, all = 0;
        int count = 0;
        SendQueues(hubPort, most, all, count);
        std::printf("  the system holds unsent for them: at most %lld bytes for one, %.1f MiB for "
                    "all %d; machine TCP memory %.1f MiB before, %.1f MiB at the end of the flood\n"
                    "  ss -tm of one: %s\n",
                    most, static_cast<double>(all) / 1048576.0, count, MiB(tcpBefore),
                    MiB(TcpMemoryKiB()), SsLine(hubPort).c_str());
    }
    const int open = static_cast<int>(left.size());
    std::printf("  flood: %.0f MB sent in %.1f s (%.2f MB a connection)%s; %d connections cut off "
                "by the program\n",
                static_cast<double>(sent) / 1e6, floodMs / 1000.0,
                open > 0 ? static_cast<double>(sent) / 1e6 / open : 0.0,
                over ? " (stopped: memory cap)"
                     : (Clock::now() > hardEnd ? " (stopped: time limit)" : ""),
                cut);
    std::fflush(stdout);

    // A new peer says PING every second until PONG comes; 30 s at most.
    double pongMs = -1;
    const auto pongDeadline = floodEnd + std::chrono::seconds(30);
    while (pongMs < 0 && Clock::now() < pongDeadline) {
        const int fd = ConnectWithin(hubPort, 2000);
        if (fd < 0)
            continue;
        TPeerLink link(fd);
        while (pongMs < 0 && Clock::now() < pongDeadline) {
            if (!link.Send("PING"))
                break;
            std::string got;
            if (link.WaitFor("PONG", 1000, &got))
                pongMs = MsSince(floodEnd);
            else if (link.ReadLine(got, 0) == TPeerLink::Closed)
                break;
        }
    }
    if (pongMs >= 0)
        std::printf("  end of the flood to PONG for a new peer: %.0f ms (goal < 1 s, %s)\n", pongMs,
                    pongMs < 1000 ? "met" : "MISSED");
    else
        std::printf("  end of the flood to PONG for a new peer: none within 30 s (MISSED)\n");
    live->Send("PING");
    const TFaderResult fader = SampleFader(core, *live, 1000);
    std::printf("  fader start afterwards: %s\n", FaderText(fader).c_str());
    crowd.CloseAll();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    row.AfterKiB = ResidentKiB(program.Pid());
    row.PeakKiB = std::max(row.IdleKiB, watch.PeakKiB());
    PrintMemory(row);
    EndProbe(program, row);
    std::fflush(stdout);
}

// (iii) a LiveWire host that floods distinct channels with long state words.
void ProbeLwrp(const TOptions& AOptions) {
    char title[160];
    std::snprintf(title, sizeof title,
                  "(iii) LWRP host flooding distinct channels with 4000-character state words, "
                  "%d s",
                  AOptions.Seconds);
    std::printf("\n%s\n", title);
    std::fflush(stdout);
    TProgramFolder folder;
    int hostPort = 0;
    int hostListen = ListenLoopback(hostPort);
    const int hubPort = FreePort();
    folder.WriteIni("[Algemeen]\r\nTaal=en\r\nStijl=Carbon\r\nLoggen=1\r\n\r\n[Bewaking]\r\nPoort="
                    "0\r\n\r\n[Netwerk]\r\nPoort=" +
                    std::to_string(hubPort) +
                    "\r\n\r\n[Mengtafel]\r\nType=3\r\nAxiaAdres=127.0.0.1\r\nAxiaPoort=" +
                    std::to_string(hostPort) + "\r\n\r\n");
    TProgram program(AOptions.Exe, folder);
    pollfd pl{hostListen, POLLIN, 0};
    if (poll(&pl, 1, 15000) != 1) {
        std::printf("  the program did not connect to the fake host\n");
        close(hostListen);
        return;
    }
    int host = accept(hostListen, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    TMemoryRow row;
    row.Probe = title;
    row.IdleKiB = ResidentKiB(program.Pid());
    const std::string log = folder.Path + "/LOG";
    const long long log0 = FolderBytes(log);
    std::atomic<bool> over{false};
    TRssWatch watch(program.Pid(), AOptions.CapKiB, [&] { over = true; });

    std::string word;
    for (int i = 0; i < 4000; ++i)
        word += (i * 7919 % 3) ? 'h' : 'l';
    long long lines = 0;
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::seconds(AOptions.Seconds);
    bool stoppedByLog = false;
    timeval tv{0, 200000}; // a program that stops reading cannot hold the probe
    setsockopt(host, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    while (Clock::now() < end && !over) {
        std::string batch;
        for (int k = 0; k < 16; ++k)
            batch += "GPI " + std::to_string(++lines) + " " + word + "\r\n";
        if (send(host, batch.data(), batch.size(), MSG_NOSIGNAL) <= 0 && errno != EAGAIN)
            break;
        if ((lines & 1023) == 0 && FolderBytes(log) - log0 > (1LL << 30)) {
            stoppedByLog = true; // the disk is shared too
            break;
        }
    }
    const double floodS = MsSince(t0) / 1000.0;
    close(host);
    close(hostListen); // no second connection to flood
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long long log1 = FolderBytes(log);
    std::printf("  %lld lines (distinct channels) in %.1f s%s\n", lines, floodS,
                over ? " (stopped: memory cap)"
                     : (stoppedByLog ? " (stopped: log over 1 GiB)" : ""));
    std::printf("  log folder grew by %.1f MiB\n", static_cast<double>(log1 - log0) / 1048576.0);
    row.AfterKiB = ResidentKiB(program.Pid());
    row.PeakKiB = std::max(row.IdleKiB, watch.PeakKiB());
    PrintMemory(row);
    std::printf("  (after: 2 s after the host dropped the connection)\n");
    EndProbe(program, row);
    std::fflush(stdout);
}

// (iv) the settings or the filter file as a FIFO or a link to /dev/zero.
void ProbeSpecialFile(const TOptions& AOptions, const std::string& AFile, bool AFifo) {
    char title[160];
    std::snprintf(title, sizeof title, "(iv) %s as %s", AFile.c_str(),
                  AFifo ? "a FIFO" : "a link to /dev/zero");
    std::printf("\n%s\n", title);
    std::fflush(stdout);
    TProgramFolder folder;
    const bool ini = AFile == "KIVO-IO.ini";
    const int hubPort = ini ? 5300 : FreePort(); // an unreadable settings file: the default
    const bool taken = ini && PortListened(5300);
    if (!ini)
        folder.WriteIni("[Algemeen]\r\nTaal=en\r\nStijl=Carbon\r\nLoggen=1\r\n\r\n[Bewaking]"
                        "\r\nPoort=0\r\n\r\n[Netwerk]\r\nPoort=" +
                        std::to_string(hubPort) + "\r\n");
    const std::string path = folder.Path + "/" + AFile;
    if (AFifo ? mkfifo(path.c_str(), 0600) != 0 : symlink("/dev/zero", path.c_str()) != 0)
        Die("make " + path);
    TProgram program(AOptions.Exe, folder);
    TMemoryRow row;
    row.Probe = title; // no idle figure of its own: (v) compares with the idle of (i)
    // Nothing but the program grows here: past the cap it is killed at once.
    std::atomic<bool> over{false};
    const auto t0 = Clock::now();
    double overMs = 0;
    std::set<int> ports;
    {
        TRssWatch watch(program.Pid(), AOptions.CapKiB, [&] { over = true; });
        const auto deadline = t0 + std::chrono::seconds(5);
        while (Clock::now() < deadline && !over && program.Running()) {
            ports = ListeningPorts(program.Pid());
            if (ports.count(hubPort))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double listenMs = MsSince(t0);
        if (over) {
            overMs = MsSince(t0);
            program.Kill();
        } else if (ports.count(hubPort)) {
            std::printf("  listening on port %d after %.0f ms; a new peer: %s\n", hubPort, listenMs,
                        NewPeerText(hubPort).c_str());
        } else if (!program.Running()) {
            std::printf("  the program ended by itself within %.0f ms\n", listenMs);
        } else {
            std::printf("  not listening on port %d after 5 s (MISSED)%s\n", hubPort,
                        taken ? " (another process holds 5300: not conclusive)" : "");
        }
        // Memory a while after the start, then the stop.
        while (!over && program.Running() && MsSince(t0) < 6000)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (over && program.Running()) {
            overMs = MsSince(t0);
            program.Kill();
        }
        row.PeakKiB = watch.PeakKiB();
    }
    if (over) {
        std::printf("  resident memory passed %.0f MiB after %.0f ms: killed (goal MISSED)\n",
                    MiB(AOptions.CapKiB), overMs);
        row.AfterKiB = row.PeakKiB;
        row.Stop.WasRunning = true;
        row.Stop.Killed = true;
        Rows.push_back(row);
    } else {
        row.AfterKiB = ResidentKiB(program.Pid());
        std::printf("  resident memory 6 s after the start: %.1f MiB (peak %.1f MiB)\n",
                    MiB(row.AfterKiB), MiB(row.PeakKiB));
        EndProbe(program, row);
    }
    std::fflush(stdout);
}

// The status line of one GET on a fresh connection, within ATimeoutMs; empty when none.
std::string StatusLineOf(int APort, const std::string& APath, int ATimeoutMs) {
    const int fd = ConnectWithin(APort, ATimeoutMs);
    if (fd < 0)
        return {};
    const std::string request = "GET " + APath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string in;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
    char buf[4096];
    while (in.find("\r\n") == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        in.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    const std::size_t eol = in.find("\r\n");
    return eol == std::string::npos ? std::string() : in.substr(0, eol);
}

// (vi) 16 clients of the event stream that never read: how soon does an honest
// request get an answer, and an honest stream a place.
void ProbeStalledStreams(const TOptions& AOptions) {
    const char* title = "(vi) 16 event-stream clients of the status page that never read";
    std::printf("\n%s\n", title);
    std::fflush(stdout);
    TProgramFolder folder;
    TFakeCore core;
    const int hubPort = FreePort();
    const int pagePort = FreePort();
    std::string ini = DhdIni(hubPort, core.Port, true);
    const std::string off = "[Bewaking]\r\nPoort=0";
    ini.replace(ini.find(off), off.size(), "[Bewaking]\r\nPoort=" + std::to_string(pagePort));
    folder.WriteIni(ini);
    TProgram program(AOptions.Exe, folder);
    if (!core.Accept(15000)) {
        std::printf("  the program did not connect to the fake core\n");
        return;
    }
    auto live = Hello(hubPort, "LIVE probe");
    std::this_thread::sleep_for(std::chrono::seconds(6));
    TMemoryRow row;
    row.Probe = title;
    row.IdleKiB = ResidentKiB(program.Pid());
    std::vector<int> stalled;
    for (int i = 0; i < 16; ++i) {
        const int fd = ConnectWithin(pagePort, 2000);
        if (fd < 0)
            continue;
        const std::string request =
            "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        stalled.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto t0 = Clock::now();
    std::string status;
    while (status.empty() && MsSince(t0) < 30000)
        status = StatusLineOf(pagePort, "/api/status", 1000);
    const double statusMs = MsSince(t0);
    std::printf("  an honest GET /api/status: %s after %.0f ms\n",
                status.empty() ? "no answer" : status.c_str(), statusMs);
    const auto t1 = Clock::now();
    std::string stream;
    while (MsSince(t1) < 20000) {
        live->Send("PING"); // the hub closes peers silent for 20 s
        stream = StatusLineOf(pagePort, "/api/events", 1000);
        if (stream.find(" 200 ") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (stream.find(" 200 ") != std::string::npos)
        std::printf("  an honest event stream: a place after %.0f ms\n", MsSince(t1));
    else
        std::printf("  an honest event stream: \"%s\" for 20 s (the stalled ones end with their "
                    "5-minute lifetime, sooner once their buffers fill)\n",
                    stream.c_str());
    live->Send("PING");
    const TFaderResult fader = SampleFader(core, *live, 1000);
    std::printf("  fader start meanwhile: %s\n", FaderText(fader).c_str());
    for (int fd : stalled)
        close(fd);
    row.AfterKiB = ResidentKiB(program.Pid());
    row.PeakKiB = std::max(row.IdleKiB, row.AfterKiB);
    PrintMemory(row);
    EndProbe(program, row);
    std::fflush(stdout);
}

void PrintSummary() {
    long idle = 0;
    for (const TMemoryRow& r : Rows)
        if (r.IdleKiB > 0 && (idle == 0 || r.IdleKiB < idle))
            idle = r.IdleKiB;
    std::printf("\n(v) resident memory after each probe against the program at rest (goal: never "
                "more than 64 MiB over idle)\n");
    for (const TMemoryRow& r : Rows) {
        const long base = r.IdleKiB > 0 ? r.IdleKiB : idle;
        const long over = std::max(r.AfterKiB, r.PeakKiB) - base;
        std::printf(
            "  %-86s idle %6.1f  after %7.1f  peak %7.1f MiB  peak over idle %+8.1f MiB  "
            "%s  %s\n",
            r.Probe.c_str(), MiB(base), MiB(r.AfterKiB), MiB(r.PeakKiB), MiB(over),
            over <= 64 * 1024 ? "met" : "MISSED",
            r.Ended ? "ENDED BY ITSELF"
                    : (r.Stop.Killed ? "killed" : (r.Stop.Ms < 2000 ? "stop ok" : "stop slow")));
    }
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    RaiseFileLimit();
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--only" && i + 1 < argc)
            o.Only = argv[++i];
        else if (a == "--crowd" && i + 1 < argc)
            o.Crowd = std::max(1, std::atoi(argv[++i]));
        else if (a == "--nofile" && i + 1 < argc)
            o.NoFile = std::max(256L, std::atol(argv[++i]));
        else if (a == "--floods" && i + 1 < argc)
            o.Floods = std::max(1, std::atoi(argv[++i]));
        else if (a == "--flood-mib" && i + 1 < argc)
            o.FloodMiB = std::max(0.01, std::atof(argv[++i]));
        else if (a == "--flood-seconds" && i + 1 < argc)
            o.FloodSeconds = std::max(1, std::min(120, std::atoi(argv[++i])));
        else if (a == "--seconds" && i + 1 < argc)
            o.Seconds = std::max(1, std::min(20, std::atoi(argv[++i])));
        else
            o.Exe = a;
    }
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    // The crowd, the probe's own sockets and a reserve must fit in our own limit.
    if (static_cast<rlim_t>(o.Crowd) + 256 > rl.rlim_cur)
        o.Crowd = static_cast<int>(rl.rlim_cur) - 256;
    std::printf("probes, load %.2f, descriptors %llu, program %s\n", LoadAverage(),
                static_cast<unsigned long long>(rl.rlim_cur), o.Exe.c_str());
    if (o.Only.empty() || o.Only == "i") {
        ProbeCrowd(o, 0);
        ProbeCrowd(o, o.NoFile);
    }
    if (o.Only.empty() || o.Only == "ii")
        ProbeNoReaders(o);
    if (o.Only.empty() || o.Only == "iii")
        ProbeLwrp(o);
    if (o.Only.empty() || o.Only == "iv") {
        ProbeSpecialFile(o, "KIVO-IO.ini", true);
        ProbeSpecialFile(o, "socketfilter.txt", true);
        ProbeSpecialFile(o, "KIVO-IO.ini", false);
        ProbeSpecialFile(o, "socketfilter.txt", false);
        ProbeSpecialFile(o, "KIVO-IO.ico", true);
    }
    if (o.Only.empty() || o.Only == "vi")
        ProbeStalledStreams(o);
    PrintSummary();
    std::printf("load at the end %.2f\n", LoadAverage());
    return 0;
}
