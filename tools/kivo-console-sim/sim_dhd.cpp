#include "sim.h"

#include <cstdio>

namespace kivo::sim {
int RunDhdSim(int, char**) {
    std::fprintf(stderr, "kivo-console-sim: the dhd mode is not built yet\n");
    return 2;
}
} // namespace kivo::sim
