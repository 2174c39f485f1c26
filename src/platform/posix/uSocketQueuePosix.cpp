#include "uSocketQueue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace kivo {

std::size_t SocketUnsentBytes(intptr_t ASocket) {
    int queued = 0;
    if (ioctl(static_cast<int>(ASocket), SIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<std::size_t>(queued);
}

bool ListenerReusesAddress() {
    return true;
}

} // namespace kivo
