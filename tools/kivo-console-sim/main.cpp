// kivo-console-sim: a stand-in for a console, for commissioning and tests.
//   kivo-console-sim dhd [options]      DHD core: TCP server sending hex bytes on command
//   kivo-console-sim lwrp [options]     LiveWire host: answers ADD GPI/GPO, sends changes
//   kivo-console-sim arduino [options]  Arduino board on a pseudo-terminal
#include "sim.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 2) {
        if (std::strcmp(argv[1], "dhd") == 0)
            return kivo::sim::RunDhdSim(argc - 1, argv + 1);
        if (std::strcmp(argv[1], "lwrp") == 0)
            return kivo::sim::RunLwrpSim(argc - 1, argv + 1);
        if (std::strcmp(argv[1], "arduino") == 0)
            return kivo::sim::RunArduinoSim(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "usage: kivo-console-sim dhd|lwrp|arduino [options]\n"
                         "       kivo-console-sim MODE --help\n");
    return 2;
}
