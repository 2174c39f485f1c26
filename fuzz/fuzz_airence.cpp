// Reports of the Airence desk: decoded into the 38 controls, and read by the
// console worker through the HID layer (a scripted desk that hands over whatever
// the input holds): the first report after a connect only shows what is active,
// every later change raises exactly its control event and the configured triggers.
#include "FuzzCommon.h"
#include "TestFakeHid.h"
#include "uAirence.h"
#include "uAppSettings.h"
#include "uConsole.h"
#include "uHid.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <chrono>
#include <optional>
#include <thread>

using namespace kivo;

namespace {

// Every state bit of a decoded report stands for exactly one control.
void CheckDecode(const std::vector<uint8_t>& AReport) {
    TAirenceStates states;
    states.fill(true);
    const bool ok = DecodeAirenceReport(AReport, states);
    KIVO_CHECK(!states[0]);
    const size_t first = AReport.size() >= 9 ? 1 : 0;
    const bool expectOk = AReport.size() >= 8 && AReport[first + 1] == 0xC5;
    KIVO_CHECK(ok == expectOk);
    int set = 0;
    for (int c = 1; c <= AirenceControlCount; ++c)
        set += states[c] ? 1 : 0;
    if (!ok) {
        KIVO_CHECK(set == 0);
        return;
    }
    const uint8_t* d = AReport.data() + first;
    const int bits = std::popcount(d[2]) + std::popcount(d[3]) + std::popcount(d[4]) +
                     std::popcount(static_cast<uint8_t>(d[5] & 0x03)) +
                     std::popcount(static_cast<uint8_t>(d[6] & 0x3F)) +
                     std::popcount(static_cast<uint8_t>(d[7] & 0x3F));
    KIVO_CHECK(set == bits);
    KIVO_CHECK(states[1] == ((d[2] & 1) != 0));
    KIVO_CHECK(states[38] == ((d[7] & 0x20) != 0));
}

constexpr const char* DeskPath = "/dev/fuzz-airence";

struct TEvent {
    int Kind; // 0 control, 1 trigger
    int32_t A, B;
    std::string Text;
    bool operator==(const TEvent&) const = default;
};

// One engine with its worker on the scripted desk, for the whole run.
struct TRig {
    TFakeHidBackend Fake;
    TManualQueue Queue;
    uint64_t Now = 0;
    std::unique_ptr<TConsoleEngine> Engine;
    TAppSettings Settings{"/nonexistent/KIVO-IO.ini"};
    std::vector<TEvent> Events;
    // What the worker last decoded; empty before the first report of a connection.
    std::optional<TAirenceStates> Last;

    TRig() {
        SetHidBackend(&Fake);
        Fake.Plug(DeskPath, AirenceVendorId, AirenceProductId);
        TConsoleTimings timings;
        timings.ReconnectWaitMs = 1;
        Engine = std::make_unique<TConsoleEngine>(
            Queue, [this] { return Now += 1000; }, timings);
        Engine->OnAirenceControl = [this](TConsoleEngine*, int32_t AControl, bool AActive,
                                          const std::string& AName) {
            Events.push_back({0, AControl, AActive ? 1 : 0, AName});
        };
        Engine->OnTrigger = [this](TConsoleEngine*, TConsoleAction AAction, int32_t ADeck,
                                   const std::string& ASource) {
            Events.push_back({1, static_cast<int32_t>(AAction), ADeck, ASource});
        };
        Settings.ConsoleType = ConsoleTypeAirence;
        Settings.Decks[2].AirenceControl = 1; // players 1 and 3 keep their faders 27 and 33
        Settings.NextLive.AirenceControl = 25;
        Engine->Start(Settings);
        WaitIdle(1);
    }

    // Until the worker has taken every queued report and waits in a read on its
    // AOpens-th open of the desk.
    void WaitIdle(int AOpens) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!(Fake.OpenCount(DeskPath) == AOpens && Fake.OpenHandles(DeskPath) == 1 &&
                 Fake.PendingInput(DeskPath) == 0 && Fake.WaitingReads() == 1)) {
            KIVO_CHECK(std::chrono::steady_clock::now() < deadline);
            std::this_thread::yield();
        }
    }

    // The events one report that the worker decoded must raise.
    void Expect(const TAirenceStates& AFresh, std::vector<TEvent>& AOut) {
        const std::string source = "D&R Airence MK II ";
        for (int32_t i = 1; i <= AirenceControlCount; ++i) {
            const bool was = Last ? (*Last)[i] : false;
            if (!Last) {
                if (AFresh[i])
                    AOut.push_back({0, i, 1, AirenceControlName(i)});
                continue;
            }
            if (AFresh[i] == was)
                continue;
            AOut.push_back({0, i, AFresh[i] ? 1 : 0, AirenceControlName(i)});
            for (int d = 1; d <= TDeckTriggers::Count; ++d)
                if (Settings.Decks[d].AirenceControl == i)
                    AOut.push_back({1, AFresh[i] ? caDeckStart : caDeckStop, d,
                                    source + AirenceControlName(i)});
            if (AFresh[i] && Settings.NextLive.AirenceControl == i)
                AOut.push_back({1, caNextLive, 0, source + AirenceControlName(i)});
        }
        Last = AFresh;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static TRig rig;
    static const bool names = [] {
        for (int c = -2; c <= AirenceControlCount + 2; ++c) {
            const std::string name = AirenceControlName(c);
            KIVO_CHECK(!name.empty() && fuzz::IsValidUtf8(name));
        }
        return true;
    }();
    (void)names;

    FuzzedDataProvider in(AData, ASize);
    // Now and then (a replug costs milliseconds, a report microseconds).
    const bool replug = in.ConsumeIntegral<uint8_t>() == 0x5A;
    std::vector<std::vector<uint8_t>> reports;
    while (in.remaining_bytes() > 0 && reports.size() < 64) {
        const size_t length = in.ConsumeIntegralInRange<size_t>(0, 16);
        reports.push_back(in.ConsumeBytes<uint8_t>(length));
    }

    // The decoder on its own, reports of any length.
    for (const auto& report : reports)
        CheckDecode(report);

    // A desk unplugged and plugged again: the worker connects anew.
    static int opens = 1;
    if (replug) {
        rig.Fake.Unplug(DeskPath);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (rig.Fake.OpenHandles(DeskPath) != 0) {
            KIVO_CHECK(std::chrono::steady_clock::now() < deadline);
            std::this_thread::yield();
        }
        rig.Fake.Plug(DeskPath, AirenceVendorId, AirenceProductId);
        rig.WaitIdle(++opens);
        rig.Last.reset();
    }

    // The worker reads what the desk sends: at most 9 bytes a report, and only
    // 8 bytes or more with the desk's marker count.
    std::vector<TEvent> expected;
    for (const auto& report : reports) {
        rig.Fake.PushReport(DeskPath, report);
        std::vector<uint8_t> seen(report.begin(),
                                  report.begin() + std::min<size_t>(9, report.size()));
        TAirenceStates fresh;
        if (seen.size() >= 8 && DecodeAirenceReport(seen, fresh))
            rig.Expect(fresh, expected);
    }
    rig.WaitIdle(opens);
    rig.Events.clear();
    rig.Queue.Drain();
    KIVO_CHECK(rig.Events == expected);
    return 0;
}
