#pragma once
// A fake console on 127.0.0.1 (a plain listening socket the test drives by hand)
// and an event recorder for the engine, shared by the engine, DHD and LWRP tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestWait.h"
#include "uConsole.h"
#include "uLanguage.h"

namespace kivo::test {

// Listens on 127.0.0.1; port 0 picks a free one.
class TFakeConsole {
public:
    explicit TFakeConsole(int APort = 0) {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(APort));
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(FListen, 8) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1:" << APort;
            return;
        }
        socklen_t len = sizeof(addr);
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
        FPort = ntohs(addr.sin_port);
    }
    ~TFakeConsole() {
        DropClient();
        if (FListen >= 0)
            ::close(FListen);
    }
    TFakeConsole(const TFakeConsole&) = delete;
    TFakeConsole& operator=(const TFakeConsole&) = delete;

    int Port() const { return FPort; }

    // Accepts the next connection (dropping the previous one); false after ATimeoutMs.
    bool Accept(int ATimeoutMs = 5000) {
        pollfd p{FListen, POLLIN, 0};
        if (::poll(&p, 1, ATimeoutMs) != 1)
            return false;
        DropClient();
        FClient = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        return FClient >= 0;
    }
    void DropClient() {
        if (FClient >= 0)
            ::close(FClient);
        FClient = -1;
    }
    void Send(const std::string& ABytes) {
        std::size_t sent = 0;
        while (sent < ABytes.size()) {
            ssize_t n = ::send(FClient, ABytes.data() + sent, ABytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                ADD_FAILURE() << "send to the engine failed";
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    // Reads until AWanted bytes came or ATimeoutMs passed.
    std::string Receive(std::size_t AWanted, int ATimeoutMs = 5000) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        while (got.size() < AWanted) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{FClient, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
                break;
            char buf[4096];
            ssize_t n = ::recv(FClient, buf, std::min(sizeof(buf), AWanted - got.size()), 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int FListen = -1;
    int FClient = -1;
    int FPort = 0;
};

// A port on 127.0.0.1 that refuses connections (nothing listens there now).
inline int RefusingPort() {
    TFakeConsole probe;
    return probe.Port();
}

struct TTriggerSeen {
    TConsoleAction Action;
    int32_t Deck;
    std::string Source;
    bool operator==(const TTriggerSeen&) const = default;
};

inline std::ostream& operator<<(std::ostream& AOut, const TTriggerSeen& ATrigger) {
    return AOut << "{" << static_cast<int>(ATrigger.Action) << ", " << ATrigger.Deck << ", \""
                << ATrigger.Source << "\"}";
}

struct TPinSeen {
    std::string Kind;
    int32_t Channel;
    int32_t Pin;
    bool operator==(const TPinSeen&) const = default;
};

inline std::ostream& operator<<(std::ostream& AOut, const TPinSeen& APin) {
    return AOut << "{" << APin.Kind << " " << APin.Channel << " pin " << APin.Pin << "}";
}

// Everything the engine raised, in order.
struct TEngineRecorder {
    std::vector<TTriggerSeen> Triggers;
    std::vector<std::string> Logs;
    std::vector<std::string> Codes;
    std::vector<TPinSeen> Pins;
    int ConnectedChanges = 0;

    void Attach(TConsoleEngine& AEngine) {
        AEngine.OnTrigger = [this](TConsoleEngine*, TConsoleAction AAction, int32_t ADeck,
                                   const std::string& ASource) {
            Triggers.push_back({AAction, ADeck, ASource});
        };
        AEngine.OnLog = [this](TConsoleEngine*, const std::string& AText) {
            Logs.push_back(AText);
        };
        AEngine.OnDhdCode = [this](TConsoleEngine*, const std::string& ACode) {
            Codes.push_back(ACode);
        };
        AEngine.OnAxiaPin = [this](TConsoleEngine*, const std::string& AKind, int32_t AChannel,
                                   int32_t APin) {
            Pins.push_back({AKind, AChannel, APin});
        };
        AEngine.OnConnectedChange = [this](TConsoleEngine*) { ++ConnectedChanges; };
    }
    int CountLogs(const std::string& AText) const {
        int n = 0;
        for (const auto& line : Logs)
            n += line == AText ? 1 : 0;
        return n;
    }
};

// Settings for a TCP console on loopback; never the default console address.
inline TAppSettings LoopbackSettings(int32_t AType, int APort) {
    TAppSettings settings("/nonexistent/KIVO-IO.ini");
    settings.ConsoleType = AType;
    settings.DhdHost = "127.0.0.1";
    settings.AxiaHost = "127.0.0.1";
    settings.DhdPort = APort;
    settings.AxiaPort = APort;
    return settings;
}

// Short waits so a reconnect cycle takes milliseconds.
inline TConsoleTimings QuickTimings() {
    TConsoleTimings timings;
    timings.ReconnectWaitMs = 20;
    timings.ConnectTimeoutMs = 2000;
    return timings;
}

// A temporary folder removed at the end of the test.
class TTempFolder {
public:
    TTempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kivo-console-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            FPath = pattern;
    }
    ~TTempFolder() {
        std::error_code ec;
        if (!FPath.empty())
            std::filesystem::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

} // namespace kivo::test
