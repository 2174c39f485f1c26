#include "uWinSock.h"

#include <mutex>

namespace kivo::win {

bool StartSockets() {
    static std::once_flag once;
    static bool ok = false;
    // Never cleaned up: sockets may live until the process ends.
    std::call_once(once, [] {
        WSADATA data{};
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ok;
}

} // namespace kivo::win
