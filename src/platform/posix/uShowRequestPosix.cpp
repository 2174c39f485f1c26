#include "uShowRequest.h"

#include "uShowRequestOs.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kivo {

namespace {

std::string ErrnoText(const std::string& AWhat, int AErr) {
    return AWhat + ": " + std::strerror(AErr);
}

bool MakeAddress(const std::string& APath, sockaddr_un& AAddress, std::string& AError) {
    AAddress = {};
    AAddress.sun_family = AF_UNIX;
    if (APath.empty() || APath.size() >= sizeof AAddress.sun_path) {
        AError = APath + ": too long for a local socket";
        return false;
    }
    std::memcpy(AAddress.sun_path, APath.c_str(), APath.size() + 1);
    return true;
}

// Reads until a line end, AMax bytes, the peer's end or the deadline.
std::string ReadLine(int AFd, std::size_t AMax, int ATimeoutMs) {
    return os::ReadShortLine(AMax, ATimeoutMs,
                             [AFd](char* ABuffer, std::size_t ASize, int ALeftMs) {
                                 pollfd p{AFd, POLLIN, 0};
                                 const int ready = poll(&p, 1, ALeftMs);
                                 if (ready < 0 && errno == EINTR)
                                     return 0L;
                                 if (ready <= 0)
                                     return -1L;
                                 const ssize_t got = recv(AFd, ABuffer, ASize, 0);
                                 return got > 0 ? static_cast<long>(got) : -1L;
                             });
}

bool SamePeerUser(int AFd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(AFd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

} // namespace

bool TShowRequestListener::Listen(std::string& AError) {
    sockaddr_un address{};
    if (!MakeAddress(FPath, address, AError))
        return false;
    // What an ended copy left is removed; anything that is not a socket is not ours.
    struct stat st {};
    if (lstat(FPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            AError = FPath + ": exists and is not a socket";
            return false;
        }
        unlink(FPath.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        AError = ErrnoText("socket", errno);
        return false;
    }
    // The folder is the user's alone; the socket is made the user's alone as well
    // (not through the umask, which other threads share), and every peer is checked.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        AError = ErrnoText(FPath, errno);
        close(fd);
        return false;
    }
    if (chmod(FPath.c_str(), 0600) != 0 || listen(fd, 4) != 0) {
        AError = ErrnoText(FPath, errno);
        close(fd);
        unlink(FPath.c_str());
        return false;
    }
    if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        AError = ErrnoText("pipe", errno);
        close(fd);
        unlink(FPath.c_str());
        return false;
    }
    FListenFd = fd;
    return true;
}

bool TShowRequestListener::Listening() const {
    return FListenFd >= 0;
}

void TShowRequestListener::WakeListener() {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = write(FWake[1], &byte, 1);
}

void TShowRequestListener::CloseListener() {
    close(FListenFd);
    close(FWake[0]);
    close(FWake[1]);
    FListenFd = -1;
    FWake[0] = FWake[1] = -1;
    unlink(FPath.c_str());
}

void TShowRequestListener::Run() {
    while (!FStop) {
        pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if ((fds[1].revents & POLLIN) != 0 || FStop)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int peer = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            continue;
        // A request from another user's process (a folder that others can reach) is ignored.
        if (SamePeerUser(peer) &&
            ReadLine(peer, 16, os::ShowRequestTimeoutMs) == os::ShowRequestLine) {
            if (FOnShow)
                FOnShow();
            [[maybe_unused]] const ssize_t n =
                send(peer, os::ShowAnswerLine, std::strlen(os::ShowAnswerLine),
                     MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        close(peer);
    }
}

bool SendShowRequest(const std::string& APath, int ATimeoutMs, std::string& AError) {
    sockaddr_un address{};
    if (!MakeAddress(APath, address, AError))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        AError = ErrnoText("socket", errno);
        return false;
    }
    // A local connect does not wait: it is taken or refused at once.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        AError = ErrnoText(APath, errno);
        close(fd);
        return false;
    }
    const std::size_t size = std::strlen(os::ShowRequestLine);
    if (send(fd, os::ShowRequestLine, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        AError = ErrnoText(APath, errno);
        close(fd);
        return false;
    }
    const std::string answer = ReadLine(fd, 16, ATimeoutMs);
    close(fd);
    if (answer != os::ShowAnswerLine) {
        AError = APath + ": no answer";
        return false;
    }
    return true;
}

} // namespace kivo
