#pragma once
// What the stress tests share: descriptor limit, memory and CPU figures of this
// process, and loopback sockets driven without blocking.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace kivo::stress {

using TClock = std::chrono::steady_clock;

inline int64_t ElapsedMs(TClock::time_point AFrom, TClock::time_point ATo = TClock::now()) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ATo - AFrom).count();
}

// Sanitizer builds run several times slower; time bounds that are about speed
// (not about behaviour) are scaled by this.
inline int SlowFactor() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return 4;
#else
    return 1;
#endif
#else
    return 1;
#endif
}

inline bool Sanitized() {
    return SlowFactor() > 1;
}

// ThreadSanitizer makes every memory access of the hub's thread many times slower,
// far more than the factor above; there a delay bound tells nothing about the hub.
inline bool ThreadSanitized() {
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// Raises the soft descriptor limit to the hard one (and the hard one too where
// that is allowed) so that at least AWanted descriptors fit. False when it
// cannot be had.
inline bool RaiseFdLimit(rlim_t AWanted) {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return false;
    if (rl.rlim_cur >= AWanted)
        return true;
    if (rl.rlim_max < AWanted) {
        rlimit more{AWanted, AWanted};
        if (::setrlimit(RLIMIT_NOFILE, &more) == 0)
            return true;
    }
    rl.rlim_cur = rl.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur >= AWanted;
}

// A field of /proc/self/status in KiB (VmRSS: resident now, VmHWM: peak).
inline long StatusKb(const char* AField) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(AField) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// Open socket descriptors of this process.
inline int CountSocketFds() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        char target[64];
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string path = std::string("/proc/self/fd/") + e->d_name;
            ssize_t len = ::readlink(path.c_str(), target, sizeof target - 1);
            if (len > 0 && std::strncmp(target, "socket:", 7) == 0)
                ++n;
        }
        ::closedir(d);
    }
    return n;
}

// The thread ids of this process.
inline std::set<int> ThreadIds() {
    std::set<int> ids;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ids.insert(std::atoi(e->d_name));
        ::closedir(d);
    }
    return ids;
}

// CPU time (user + system) of one thread of this process in ms; -1 when it is gone.
inline long ThreadCpuMs(int ATid) {
    std::ifstream in("/proc/self/task/" + std::to_string(ATid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0;
    unsigned long stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoul(field);
        if (i == 15)
            stime = std::stoul(field);
    }
    return static_cast<long>((utime + stime) * 1000 /
                             static_cast<unsigned long>(::sysconf(_SC_CLK_TCK)));
}

// A connected loopback socket, or -1. ARcvBuf > 0 shrinks the receive buffer
// before the connect, so a peer that never reads fills up quickly. AFrom > 1
// connects from 127.0.0.AFrom: a crowd from several hosts, each within the
// hub's share of one address.
inline int ConnectLoopback(int APort, int ARcvBuf = 0, int AFrom = 1) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (ARcvBuf > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ARcvBuf, sizeof ARcvBuf);
    if (AFrom > 1) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(AFrom - 1));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(APort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

inline void SetNonBlocking(int AFd) {
    ::fcntl(AFd, F_SETFL, ::fcntl(AFd, F_GETFL) | O_NONBLOCK);
}

// Closes with a reset instead of an orderly end.
inline void CloseWithReset(int AFd) {
    linger l{1, 0};
    ::setsockopt(AFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(AFd);
}

} // namespace kivo::stress
