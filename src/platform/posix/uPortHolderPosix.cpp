/*
 * Tests whether a TCP port can be listened on and finds the process that holds it. TryListen opens
 * a real listening socket for a moment and sorts any failure into a few kinds. FindPortHolder
 * takes the inodes of listening sockets from the /proc/net tables, then searches the open
 * descriptors of processes for one of them. Only the calling user's sockets and processes are
 * looked at; without a match, ACheck keeps its values.
 */
#include "uPortHolder.h"

#include "uPortHolderOs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

namespace {

// The inodes of the sockets of this user that listen on APort (IPv4 and IPv6).
std::set<unsigned long> ListeningInodes(uint16_t APort) {
    std::set<unsigned long> inodes;
    const uid_t me = getuid();
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            unsigned long uid = 0, timeout = 0, inode = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeout >> inode))
                continue;
            const std::size_t colon = local.rfind(':');
            // State 0A is the kernel's hexadecimal code for a listening socket.
            if (colon == std::string::npos || state != "0A" || uid != me)
                continue;
            // The port follows the last colon in hexadecimal: a field ending in :1F90 means 8080.
            if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == APort && inode != 0)
                inodes.insert(inode);
        }
    }
    return inodes;
}

// The first process of this user that has one of AInodes open.
void FindHolder(const std::set<unsigned long>& AInodes, TPortCheck& ACheck) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return;
    const uid_t me = getuid();
    while (dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        // Process folders are named by number; others, such as self, are passed over.
        if (name[0] < '0' || name[0] > '9')
            continue;
        const std::string folder = std::string("/proc/") + name;
        struct stat info {};
        // A process may end at any moment during the scan, so a failed step just moves on to the
        // next one.
        if (stat(folder.c_str(), &info) != 0 || info.st_uid != me)
            continue;
        DIR* fds = opendir((folder + "/fd").c_str());
        if (fds == nullptr)
            continue;
        bool found = false;
        while (dirent* fd = readdir(fds)) {
            char target[64] = {};
            const std::string link = folder + "/fd/" + fd->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            unsigned long inode = 0;
            // A socket's link reads like socket:[12345], giving inode 12345. readlink adds no end
            // mark; the zeroed buffer with its spare byte provides it.
            if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1 && AInodes.count(inode)) {
                found = true;
                break;
            }
        }
        closedir(fds);
        if (!found)
            continue;
        ACheck.HolderPid = static_cast<int32_t>(std::strtol(name, nullptr, 10));
        std::ifstream comm(folder + "/comm");
        std::getline(comm, ACheck.HolderName);
        break;
    }
    closedir(proc);
}

} // namespace

namespace os {

// ASystemText is filled only when the result is Other; the remaining results speak for themselves.
TPortTrouble TryListen(const std::string& AAddress, uint16_t APort, std::string& ASystemText) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(APort);
    // Empty text, or anything that is not a dotted IPv4 address, means all interfaces.
    if (AAddress.empty() || inet_pton(AF_INET, AAddress.c_str(), &addr.sin_addr) != 1)
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ASystemText = std::strerror(errno);
        return TPortTrouble::Other;
    }
    // As the hub and the page do: connections in TIME_WAIT do not count.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // With SO_REUSEADDR, Linux can let two sockets bind one port as long as neither listens, so
    // the listen belongs to the test.
    const bool bound =
        bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0;
    // Kept before close, which may change errno.
    const int error = errno;
    close(fd);
    if (bound)
        return TPortTrouble::None;
    if (error == EADDRINUSE)
        return TPortTrouble::InUse;
    if (error == EACCES || error == EPERM)
        return TPortTrouble::Denied;
    ASystemText = std::strerror(error);
    return TPortTrouble::Other;
}

void FindPortHolder(uint16_t APort, TPortCheck& ACheck) {
    FindHolder(ListeningInodes(APort), ACheck);
}

} // namespace os

} // namespace kivo
