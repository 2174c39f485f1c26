// Reports of the Airence desk: read through the HID layer (a scripted device
// that hands over whatever the input holds) and decoded into the 38 controls.
#include "FuzzCommon.h"
#include "uAirence.h"
#include "uHid.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool names = [] {
        for (int c = -2; c <= AirenceControlCount + 2; ++c) {
            const std::string name = AirenceControlName(c);
            KIVO_CHECK(!name.empty() && fuzz::IsValidUtf8(name));
        }
        return true;
    }();
    (void)names;

    FuzzedDataProvider in(AData, ASize);
    std::vector<std::vector<uint8_t>> reports;
    while (in.remaining_bytes() > 0 && reports.size() < 64) {
        const size_t length = in.ConsumeIntegralInRange<size_t>(0, 16);
        reports.push_back(in.ConsumeBytes<uint8_t>(length));
    }

    // The decoder on its own, reports of any length.
    for (const auto& report : reports)
        CheckDecode(report);

    // The same reports as the desk would deliver them: a read never takes more
    // than one report of 9 bytes, and only 8 bytes or more count as a report.
    TFakeHidBackend fake;
    SetHidBackend(&fake);
    const std::string path = "/dev/fuzz-airence";
    fake.Plug(path, AirenceVendorId, AirenceProductId);
    {
        TAirenceDevice desk;
        std::string error;
        KIVO_CHECK(desk.Open(error));
        KIVO_CHECK(desk.RequestState());
        for (const auto& report : reports)
            fake.PushReport(path, report);
        for (const auto& sent : reports) {
            std::vector<uint8_t> got;
            const bool ok = desk.ReadReport(0, got);
            const size_t expectSize = std::min<size_t>(sent.size(), 9);
            KIVO_CHECK(desk.LastError() == 0);
            KIVO_CHECK(got.size() == expectSize);
            KIVO_CHECK(std::equal(got.begin(), got.end(), sent.begin()));
            KIVO_CHECK(ok == (expectSize >= 8));
            if (ok)
                CheckDecode(got);
        }
        fake.Unplug(path);
        std::vector<uint8_t> got;
        KIVO_CHECK(!desk.ReadReport(0, got));
        KIVO_CHECK(desk.LastError() != 0);
    }
    SetHidBackend(nullptr);
    return 0;
}
