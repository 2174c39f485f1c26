#pragma once
// Which device is "COM n" on this machine.
//
// When KIVO_IO_COM_DIR is set, COM n is the entry COMn of that folder (normally a link to
// a device: a stable udev name, or a pseudo-terminal in tests), and nothing else is looked
// at, not even when the folder is missing. Otherwise the present serial devices are
// numbered COM1, COM2, ... in the order /dev/ttyACM*, /dev/ttyUSB*, /dev/ttyAMA*, then the
// /dev/ttyS* that have a real UART behind them.
//
// On Windows COM n is \\.\COMn; the list holds the ports that HARDWARE\DEVICEMAP\SERIALCOMM
// names and those that have a DOS device name (virtual ports, Wine's dosdevices links).
#include <cstdint>
#include <string>
#include <vector>

namespace kivo {

struct TComPortEntry {
    int32_t Number = 0;
    std::string Path;
};

// Every COM port of the rule, ordered by number (stable between calls while the set of
// devices stays the same).
std::vector<TComPortEntry> EnumerateComPorts();

// The numbers of EnumerateComPorts, in the same order.
std::vector<int32_t> ComPortNumbers();

// The device path of COM ANumber, or empty when there is no such port.
std::string ComPortPath(int32_t ANumber);

// "COM12" / "com12" gives 12; anything that is not COM followed by a plain decimal number
// of 1 or more (no sign, no blanks, no leading zero) gives 0.
int32_t ParseComName(const std::string& AName);

} // namespace kivo
