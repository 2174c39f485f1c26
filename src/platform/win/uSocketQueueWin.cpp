#include "uSocketQueue.h"

namespace kivo {

// Windows does not say how much of a socket's output its peer has yet to
// acknowledge: there only the program's own unsent output counts.
std::size_t SocketUnsentBytes(intptr_t) {
    return 0;
}

bool ListenerReusesAddress() {
    return false;
}

} // namespace kivo
