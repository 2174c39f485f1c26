#pragma once
// A fake console on 127.0.0.1 (a plain listening socket the test drives by hand)
// and an event recorder for the engine, shared by the engine, DHD and LWRP tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TestLoopback.h"
#include "TestWait.h"
#include "uConsole.h"
#include "uLanguage.h"

namespace kivo::test {

// A console on 127.0.0.1 that the test drives by hand.
using TFakeConsole = TLoopbackServer;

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
    std::vector<TLogCategory> LogCategories; // of Logs, one each
    std::vector<bool> LogProtocol;           // of Logs, one each
    std::vector<std::string> Codes;
    std::vector<TPinSeen> Pins;
    int ConnectedChanges = 0;
    std::vector<TConsoleLinkStatus> Health; // every health report, in order
    // The reason of the last report that said the link is down.
    std::string LastDownReason() const {
        for (auto it = Health.rbegin(); it != Health.rend(); ++it)
            if (!it->Up())
                return it->Text;
        return std::string();
    }

    void Attach(TConsoleEngine& AEngine) {
        AEngine.OnTrigger = [this](TConsoleEngine*, TConsoleAction AAction, int32_t ADeck,
                                   const std::string& ASource) {
            Triggers.push_back({AAction, ADeck, ASource});
        };
        AEngine.OnLog = [this](TConsoleEngine*, const std::string& AText, TLogCategory ACategory,
                               bool AProtocol) {
            Logs.push_back(AText);
            LogCategories.push_back(ACategory);
            LogProtocol.push_back(AProtocol);
        };
        AEngine.OnDhdCode = [this](TConsoleEngine*, const std::string& ACode) {
            Codes.push_back(ACode);
        };
        AEngine.OnAxiaPin = [this](TConsoleEngine*, const std::string& AKind, int32_t AChannel,
                                   int32_t APin) {
            Pins.push_back({AKind, AChannel, APin});
        };
        AEngine.OnConnectedChange = [this](TConsoleEngine*) { ++ConnectedChanges; };
        AEngine.OnHealth = [this](TConsoleEngine*, const TConsoleLinkStatus& AHealth) {
            Health.push_back(AHealth);
        };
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
        // A fresh name of our own; create_directory fails when it is taken.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && FPath.empty(); ++attempt) {
            const auto folder = std::filesystem::temp_directory_path() /
                                ("kivo-console-" + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directory(folder, ec))
                FPath = folder.string();
        }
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
