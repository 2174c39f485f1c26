#include "sim.h"

#include <cstdio>

namespace kivo::sim {
int RunArduinoSim(int, char**) {
    std::fprintf(stderr, "kivo-console-sim: the arduino mode is not built yet\n");
    return 2;
}
} // namespace kivo::sim
