#include "uSerialPort.h"

#include "uComPorts.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kivo {

namespace {

using TClock = std::chrono::steady_clock;

int MsUntil(TClock::time_point ADeadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool BaudConstant(int32_t ABaud, speed_t& ASpeed) {
    switch (ABaud) {
    case 1200:
        ASpeed = B1200;
        return true;
    case 2400:
        ASpeed = B2400;
        return true;
    case 4800:
        ASpeed = B4800;
        return true;
    case 9600:
        ASpeed = B9600;
        return true;
    case 19200:
        ASpeed = B19200;
        return true;
    case 38400:
        ASpeed = B38400;
        return true;
    case 57600:
        ASpeed = B57600;
        return true;
    case 115200:
        ASpeed = B115200;
        return true;
    case 230400:
        ASpeed = B230400;
        return true;
    default:
        return false;
    }
}

uint32_t MapOpenError(int AErrno) {
    switch (AErrno) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    // A terminal whose device is going away (or not set up yet) fails its open with EIO;
    // kept as it is, errno 5 would read as "in use by another program".
    case EIO:
        return TSerialPort::ErrorNotFound;
    case EBUSY:
    case EWOULDBLOCK:
        return TSerialPort::ErrorInUse;
    default:
        return static_cast<uint32_t>(AErrno);
    }
}

} // namespace

bool TSerialPort::NoPermission(uint32_t AError) {
    return AError == static_cast<uint32_t>(EACCES) || AError == static_cast<uint32_t>(EPERM);
}

bool TSerialPort::Open(int32_t APortNumber, int32_t ABaud) {
    std::string path = ComPortPath(APortNumber);
    if (path.empty()) {
        Close();
        FLastError = ErrorNotFound;
        return false;
    }
    return OpenPath(path, ABaud);
}

bool TSerialPort::OpenPath(const std::string& APath, int32_t ABaud) {
    Close();
    FLastError = 0;
    FBroken = false;

    // Non-blocking so that neither a missing carrier nor a full output queue can hang us;
    // every wait below goes through poll with a deadline.
    int fd = ::open(APath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        FLastError = MapOpenError(errno);
        return false;
    }
    // TIOCEXCL keeps other programs out but does not stop root; the flock covers that and
    // every other opener that plays by the same rule.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        FLastError = MapOpenError(errno);
        ::close(fd);
        return false;
    }
    termios tio{};
    speed_t speed{};
    if (::tcgetattr(fd, &tio) != 0 || !BaudConstant(ABaud, speed)) {
        ::close(fd);
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        ::close(fd);
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    // A pseudo-terminal has no modem lines; that is not an error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
    ::tcflush(fd, TCIOFLUSH);
    FHandle = fd;
    FBaud = ABaud;
    return true;
}

void TSerialPort::Close() {
    if (FHandle >= 0) {
        ::ioctl(FHandle, TIOCNXCL);
        ::close(FHandle);
        FHandle = -1;
    }
    FBroken = false;
}

int32_t TSerialPort::BytesWaiting() {
    if (FHandle < 0)
        return 0;
    // FIONREAD keeps answering 0 on a line whose device went away; the hang-up shows in poll.
    pollfd pfd{static_cast<int>(FHandle), POLLIN, 0};
    int count = 0;
    if (::poll(&pfd, 1, 0) < 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ||
        ::ioctl(FHandle, FIONREAD, &count) != 0) {
        MarkBroken();
        return 0;
    }
    return count;
}

std::string TSerialPort::ReadAvailable(int32_t AMaxLen) {
    std::string result;
    if (FHandle < 0 || AMaxLen <= 0)
        return result;
    // After the first bytes we stop as soon as the line has been quiet for a few character
    // times (never longer than the inter-byte bound): a line that arrives byte by byte is
    // taken in one read, and the caller is not held up once it has gone quiet.
    uint32_t charGapMs = std::max<uint32_t>(2, 30000u / static_cast<uint32_t>(std::max(FBaud, 1)));
    uint32_t gapMs = std::min(FInterByteMs, charGapMs);
    auto deadline = TClock::now() + std::chrono::milliseconds(FReadTotalMs);
    char buf[512];
    while (static_cast<int32_t>(result.size()) < AMaxLen) {
        int wait = MsUntil(deadline);
        if (!result.empty())
            wait = std::min(wait, static_cast<int>(gapMs));
        pollfd pfd{static_cast<int>(FHandle), POLLIN, 0};
        int rc = ::poll(&pfd, 1, wait);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            MarkBroken();
            break;
        }
        if (rc == 0)
            break;
        if ((pfd.revents & POLLIN) == 0) {
            MarkBroken(); // hang-up or error without data
            break;
        }
        size_t want = std::min(sizeof buf, static_cast<size_t>(AMaxLen) - result.size());
        ssize_t n = ::read(FHandle, buf, want);
        if (n > 0) {
            result.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            MarkBroken(); // readable but end of file: the device is gone
            break;
        } else if (errno != EAGAIN && errno != EINTR) {
            MarkBroken();
            break;
        }
    }
    return result;
}

void TSerialPort::Write(const std::string& AText) {
    if (FHandle < 0 || AText.empty())
        return;
    std::string bytes = ToLatin1(AText);
    auto deadline = TClock::now() + std::chrono::milliseconds(FWriteTotalMs);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(FHandle, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            MarkBroken();
            return;
        }
        // The output queue is full: wait for room, but not past the write bound. Running
        // out of time drops the rest, like a write time-out on any serial driver.
        int wait = MsUntil(deadline);
        if (wait <= 0)
            return;
        pollfd pfd{static_cast<int>(FHandle), POLLOUT, 0};
        int rc = ::poll(&pfd, 1, wait);
        if (rc < 0 && errno != EINTR) {
            MarkBroken();
            return;
        }
        if (rc > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            MarkBroken();
            return;
        }
    }
}

} // namespace kivo
