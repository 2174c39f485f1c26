#pragma once
// The D&R Airence MK II desk on USB HID: opening it, asking for its state, reading and
// decoding its reports of 38 controls (TAirenceDevice), and the console link that
// watches it (TAirenceLink).
#include "uConsoleLink.h"
#include "uHid.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo {

inline constexpr uint16_t AirenceVendorId = 0x03EB;
inline constexpr uint16_t AirenceProductId = 0x2402;
inline constexpr int32_t AirenceControlCount = 38;
// Why Open failed when no desk is plugged in, in the current language.
std::string AirenceNotFoundText();

// Control states indexed 1..38; index 0 is unused and always false.
using TAirenceStates = std::array<bool, AirenceControlCount + 1>;

class TAirenceDevice {
public:
    TAirenceDevice() = default;
    ~TAirenceDevice();
    TAirenceDevice(const TAirenceDevice&) = delete;
    TAirenceDevice& operator=(const TAirenceDevice&) = delete;

    // Finds the first desk and opens it for reading and writing. AError gets the not-found
    // text, or the system's message (with the likely cause when access is denied).
    bool Open(std::string& AError);
    void Close();
    bool IsOpen() const { return FDevice != nullptr; }
    // Asks the desk to report the state of every control.
    bool RequestState();
    // Reads one report within ATimeoutMS; true when at least 8 bytes came. AReport holds what
    // was read. A time-out or a short report leaves LastError 0; a failing read sets it to
    // the OS error code (EBADF when the device is not open).
    bool ReadReport(uint32_t ATimeoutMS, std::vector<uint8_t>& AReport);
    uint32_t LastError() const { return FLastError; }

private:
    std::unique_ptr<IHidDevice> FDevice;
    uint32_t FLastError = 0;
};

// The path of the first desk present; empty when there is none.
std::string FindAirencePath();
// False, all states cleared, for a report shorter than 8 bytes or whose D1 is not C5.
bool DecodeAirenceReport(const std::vector<uint8_t>& AReport, TAirenceStates& AStates);
// "knop 1".."knop 24", "encoderknop", "non-stopknop", "USB1 faderstart".."USB4 CUE",
// otherwise "bediening <n>".
std::string AirenceControlName(int32_t AControl);

// The desk as the console: opened again after a loss; a control that turns on or off
// starts or stops the players it is set for, and turning on the next-live one goes live.
class TAirenceLink final : public IConsoleLink {
public:
    explicit TAirenceLink(TConsoleThread& AWorker) : FWorker(AWorker) {}
    void Run() override;

private:
    // Opens the desk; reports the first failure of a series.
    bool Open(TAirenceDevice& ADevice, bool& AToldFailure);
    // Reads until the desk fails or the stop flag is set.
    void ReadUntilLost(TAirenceDevice& ADevice);
    // The controls active at connect time: shown for learning, starting nothing.
    void ShowActive(const TAirenceStates& AStates);
    void ReportChange(int32_t AControl, bool AActive);

    TConsoleThread& FWorker;
};

} // namespace kivo
