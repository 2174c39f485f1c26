// Prints how long AutoFind takes with 16 ports and one board that answers at once, next to
// the time one port takes to open (the scan is bound by the slowest open plus the answer).
//   bench-arduino [rounds]
#include "test_serial_pty.h"
#include "uArduino.h"
#include "uSerialPort.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    test::TComFolder folder;
    std::vector<std::unique_ptr<test::TPtyBoard>> boards;
    test::TPtyBoard::TOptions answering;
    answering.AnswerPing = true;
    // The board sits on COM16, the last port the scan looks at.
    for (int n = 1; n <= 16; ++n) {
        boards.push_back(std::make_unique<test::TPtyBoard>(n == 16 ? answering
                                                                   : test::TPtyBoard::TOptions{}));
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
        TArduinoLink link;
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
    return 0;
}
