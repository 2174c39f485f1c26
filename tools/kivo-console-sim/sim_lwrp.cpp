#include "sim.h"

#include <cstdio>

namespace kivo::sim {
int RunLwrpSim(int, char**) {
    std::fprintf(stderr, "kivo-console-sim: the lwrp mode is not built yet\n");
    return 2;
}
} // namespace kivo::sim
