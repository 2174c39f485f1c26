// Start-up time of the real program: from fork until its hub accepts a connection
// on 127.0.0.1, over several starts, each in a fresh folder with a prepared
// settings file (language set, no console). The splash stays its one second
// before the main window starts the hub; that second is shown apart.
//
//   bench-startup [--runs N] [KIVO-IO path]
#include "BenchProgram.h"

#include <cstdio>
#include <string>

using namespace kivo::bench;

namespace {

constexpr double SplashUs = 1000000.0;

// Tries to connect every millisecond; the time of the first connect that succeeds.
double FirstConnectUs(int APort, double AStartUs) {
    const double deadline = AStartUs + 30e6;
    while (NowUs() < deadline) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(APort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        const double t = NowUs();
        close(fd);
        if (ok)
            return t;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Die("the hub did not listen within 30 s");
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string exe = KIVO_IO_EXE;
    int runs = 10;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            exe = a;
    }
    std::printf("start-up to hub listening, %d runs, load %.2f\nprogram %s\n", runs, LoadAverage(),
                exe.c_str());
    std::vector<double> total;
    for (int r = 0; r < runs; ++r) {
        TProgramFolder folder;
        const int port = FreePort();
        folder.WriteIni("[Algemeen]\r\nTaal=en\r\n\r\n[Bewaking]\r\nPoort=0\r\n\r\n[Netwerk]\r\nPoort=" + std::to_string(port) +
                        "\r\n\r\n");
        const double start = NowUs();
        TProgram program(exe, folder);
        total.push_back(FirstConnectUs(port, start) - start);
    }
    TStats all = Summarise(total);
    std::vector<double> without;
    for (double t : total)
        without.push_back(t - SplashUs);
    TStats rest = Summarise(without);
    std::printf("fork to hub listening          median %7.1f ms   max %7.1f ms\n",
                all.Median / 1000, all.Max / 1000);
    std::printf("  less the splash's one second median %7.1f ms   max %7.1f ms   (goal: median "
                "under 300 ms)\n",
                rest.Median / 1000, rest.Max / 1000);
    std::printf("load at the end %.2f\n", LoadAverage());
}
