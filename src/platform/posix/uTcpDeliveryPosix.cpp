#include "uTcpDelivery.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace kivo {

// SIOCOUTQ counts what is sent and not acknowledged as well as what still waits to
// be sent: both are output the peer's system has not confirmed.
TTcpUnacked TcpUnacknowledged(intptr_t ASocket, uint64_t) {
    int queued = 0;
    if (ioctl(static_cast<int>(ASocket), SIOCOUTQ, &queued) != 0 || queued < 0)
        return {};
    return {true, static_cast<std::size_t>(queued)};
}

bool SetTcpUserTimeout(intptr_t ASocket, uint32_t AMs) {
    const unsigned int ms = AMs;
    return setsockopt(static_cast<int>(ASocket), IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms) ==
           0;
}

} // namespace kivo
