#pragma once
// Ports for a program under test to listen on later (written into its settings file).
// A port the system handed out with bind(0) comes from the range it also hands out to
// outgoing connections, so the client sockets of a test running beside this one (a crowd
// of displays, say) can take it before the program listens. These come from below that
// range instead, where no outgoing connection ever lands.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>

namespace kivo::test {

inline int FreeListenPort() {
    int low = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int first = 0, last = 0;
    if (range >> first >> last && first > 4096)
        low = first;
    std::mt19937 rng(static_cast<unsigned>(
        ::getpid() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> pick(2048, low - 1);
    for (int attempt = 0;; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(attempt < 200 ? pick(rng) : 0));
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        if (bound)
            return ntohs(addr.sin_port);
    }
}

} // namespace kivo::test
