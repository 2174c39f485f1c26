#pragma once
// What the hub tests share: a hub listening on 127.0.0.1 with a manual main queue,
// and a plain blocking-socket peer that reads lines with deadlines.
#include "TestLoopback.h"
#include "TestWait.h"
#include "uHub.h"
#include "uLanguage.h"
#include "uMainQueue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test {

// A port that was free a moment ago: bound to 127.0.0.1 with port 0, then released.
inline int ProbeFreePort() {
    TSocket fd = NewTcpSocket();
    sockaddr_in a = LoopbackAddress(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        CloseSocket(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    CloseSocket(fd);
    return ntohs(a.sin_port);
}

// Starts AHub on a port the system just handed out; retried because another
// process may take the port between the probe and the start.
inline int StartOnFreePort(TKivoHub& AHub) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        int port = ProbeFreePort();
        std::string error;
        if (port > 0 && AHub.Start(port, error))
            return port;
    }
    ADD_FAILURE() << "no free port for the hub";
    return -1;
}

class TPeer {
public:
    // AFrom > 1 connects from 127.0.0.AFrom, another host as the hub counts them.
    explicit TPeer(int APort, int AFrom = 1) {
        FFd = NewTcpSocket();
        if (AFrom > 1) {
            sockaddr_in from = LoopbackAddress(0);
            from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(AFrom - 1));
            ::bind(FFd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in a = LoopbackAddress(APort);
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            CloseSocket(FFd);
            FFd = NoSocket;
        }
        if (FFd != NoSocket)
            SetIntOption(FFd, IPPROTO_TCP, TCP_NODELAY, 1);
    }
    TPeer() = default;
    ~TPeer() { Close(); }
    TPeer(const TPeer&) = delete;
    TPeer& operator=(const TPeer&) = delete;

    // Takes over a socket the test connected itself (with its own options).
    void Adopt(TSocket AFd) {
        Close();
        FFd = AFd;
        FClosed = false;
        FIn.clear();
    }
    bool Ok() const { return FFd != NoSocket; }
    TSocket Fd() const { return FFd; }
    void Close() {
        if (FFd != NoSocket)
            CloseSocket(FFd);
        FFd = NoSocket;
    }

    bool SendRaw(const std::string& AData) { return SendAll(FFd, AData); }
    bool Send(const std::string& ALine) { return SendRaw(ALine + "\r\n"); }

    // The next line without CR LF, or nothing when none came within ATimeoutMs
    // (or the hub closed the connection).
    std::optional<std::string> ReadLine(int ATimeoutMs = 3000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        for (;;) {
            auto lf = FIn.find('\n');
            if (lf != std::string::npos) {
                std::string line = FIn.substr(0, lf);
                FIn.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            if (!Fill(deadline))
                return std::nullopt;
        }
    }

    // Reads ACount lines; a missing line shows as "<none>".
    std::vector<std::string> ReadLines(std::size_t ACount, int ATimeoutMs = 3000) {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < ACount; ++i)
            lines.push_back(ReadLine(ATimeoutMs).value_or("<none>"));
        return lines;
    }

    // PING and wait for its PONG: every line the hub sent before is then read.
    // Returns the lines that came before the PONG.
    std::vector<std::string> Sync() {
        std::vector<std::string> before;
        if (!Send("PING"))
            return {"<send failed>"};
        for (;;) {
            auto line = ReadLine();
            if (!line) {
                before.push_back("<no PONG>");
                return before;
            }
            if (*line == "PONG")
                return before;
            before.push_back(*line);
        }
    }

    // True once the hub has closed the connection (end of stream or reset).
    bool WaitClosed(int ATimeoutMs = 3000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        for (;;) {
            FIn.clear();
            if (FClosed)
                return true;
            if (!Fill(deadline) && !FClosed)
                return false;
        }
    }

    // Says HELLO and reads WELCOME 1 and the PEER line.
    std::vector<std::string> Hello(const std::string& ARole, const std::string& AName = "") {
        Send("HELLO " + ARole + (AName.empty() ? "" : " " + AName));
        return ReadLines(2);
    }

private:
    bool Fill(std::chrono::steady_clock::time_point ADeadline) {
        if (FFd == NoSocket || FClosed)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        ADeadline - std::chrono::steady_clock::now())
                        .count();
        if (left < 0)
            return false;
        if (!WaitSocket(FFd, static_cast<int>(left)))
            return false;
        char buf[65536];
        const auto n = ::recv(FFd, buf, sizeof buf, 0);
        if (n <= 0) {
            FClosed = true;
            return false;
        }
        FIn.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    TSocket FFd = NoSocket;
    bool FClosed = false;
    std::string FIn;
};

// A hub on 127.0.0.1 whose log texts land, in order, in Events ("log:<text>")
// when the test drains the queue, and its change notices as "change". The hub
// coalesces change notices (at most one waits in the queue) and posts each before
// the log text of the same event, so what a test can rely on is: the log texts in
// order, and at least one notice once the text of a change is there. TakeEvents
// hands back exactly that: the log texts, then "change" when any notice came.
struct THubFixture {
    // ALimits as given, but always on 127.0.0.1.
    explicit THubFixture(THubLimits ALimits = {})
        : Hub(std::make_unique<TKivoHub>(Queue, OnLoopback(std::move(ALimits)))) {
        CurrentLanguage = 2;
        Hub->OnLog = [this](TKivoHub* ASender, const std::string& AText, TLogCategory ACategory) {
            EXPECT_EQ(ASender, Hub.get());
            Events.push_back("log:" + AText);
            Categories.push_back(std::string(LogCategoryTag(ACategory)) + ":" + AText);
        };
        Hub->OnChange = [this](TKivoHub* ASender) {
            EXPECT_EQ(ASender, Hub.get());
            Events.push_back("change");
        };
        Hub->OnPeerLeft = [this](TKivoHub*, const std::string& ARole, const std::string& AText,
                                 bool) { Left.push_back(ARole + ": " + AText); };
        Hub->OnDelivery = [this](TKivoHub*, const THubDelivery& ADelivery) {
            Deliveries.push_back(ADelivery);
        };
        Port = StartOnFreePort(*Hub);
    }

    static THubLimits OnLoopback(THubLimits ALimits) {
        ALimits.ListenAddress = "127.0.0.1";
        return ALimits;
    }

    std::unique_ptr<TPeer> Connect(int AFrom = 1) { return std::make_unique<TPeer>(Port, AFrom); }

    // A peer that said HELLO; its welcome lines are read and checked.
    std::unique_ptr<TPeer> Join(const std::string& ARole, const std::string& AName = "",
                                int AFrom = 1) {
        auto peer = Connect(AFrom);
        auto lines = peer->Hello(ARole, AName);
        EXPECT_EQ(lines.at(0), "WELCOME 1") << ARole;
        return peer;
    }

    static std::vector<std::string> Normalised(const std::vector<std::string>& AEvents) {
        std::vector<std::string> result;
        bool change = false;
        for (const auto& e : AEvents) {
            if (e == "change")
                change = true;
            else
                result.push_back(e);
        }
        if (change)
            result.push_back("change");
        return result;
    }

    // Drains the queue and hands back what arrived since the last call.
    std::vector<std::string> TakeEvents() {
        Queue.Drain();
        std::vector<std::string> result;
        result.swap(Events);
        return Normalised(result);
    }

    // Waits until AWanted events (as TakeEvents counts them) are there: the network
    // thread posts them after its writes.
    std::vector<std::string> TakeEvents(std::size_t AWanted) {
        WaitFor([&] { return Normalised(Events).size() >= AWanted; }, 3000, [&] { Queue.Drain(); });
        return TakeEvents();
    }

    TManualQueue Queue;
    std::vector<std::string> Events;
    std::vector<std::string> Categories;  // every log text as "<tag>:<text>", in order
    std::vector<std::string> Left;        // OnPeerLeft: "ROLE: text", as the queue ran
    std::vector<THubDelivery> Deliveries; // OnDelivery, as the queue ran
    std::unique_ptr<TKivoHub> Hub;
    int Port = -1;
};

} // namespace kivo::test
