#include "uQuitRequest.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace kivo {

namespace {

// The handler only writes one byte; the event loop does the rest on the main thread.
int SignalPipe[2] = {-1, -1};

void OnSignal(int ASignal) {
    const int saved = errno;
    const char byte = static_cast<char>(ASignal);
    [[maybe_unused]] ssize_t n = write(SignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

bool InstallQuitRequests() {
    if (SignalPipe[0] >= 0)
        return true;
    if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
}

std::intptr_t QuitRequestHandle() {
    return SignalPipe[0];
}

void DrainQuitRequests() {
    char buffer[64];
    while (SignalPipe[0] >= 0 && read(SignalPipe[0], buffer, sizeof buffer) > 0) {
    }
}

} // namespace kivo
