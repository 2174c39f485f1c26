#pragma once
// One entry per simulated console; argv[0] is the mode word.
namespace kivo::sim {
int RunDhdSim(int argc, char** argv);
int RunLwrpSim(int argc, char** argv);
int RunArduinoSim(int argc, char** argv);
} // namespace kivo::sim
