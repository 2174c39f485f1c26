/*
 * Names this machine: a non-empty COMPUTERNAME wins, then the host name; empty text if gethostname
 * fails.
 */
#include "uComputerName.h"

#include <cstdlib>
#include <unistd.h>

namespace kivo {

std::string ComputerName() {
    if (const char* name = std::getenv("COMPUTERNAME"); name != nullptr && *name != '\0')
        return name;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return {};
    return host;
}

} // namespace kivo
