/*
 * Keeps a link to an Airence desk over USB HID and turns its reports into control events and
 * triggers. TAirenceLink::Run opens the device, asks for its state and reads until a read fails,
 * then closes it, waits and starts again until the worker is terminated. Each report is decoded
 * into one flag per control and compared with the previous one; the differences go to the worker.
 * The first decoded report after an open only sets the starting point, so it starts nothing.
 */
#include "uAirence.h"

#include "uConsole.h"
#include "uLanguage.h"

#include <cerrno>
#include <exception>
#include <fmt/printf.h>

namespace kivo {

// ---- texts

std::string AirenceNotFoundText() {
    return LangText("Airence USB HID niet gevonden (VID 03EB, PID 2402)",
                    "Airence USB HID introuvable (VID 03EB, PID 2402)",
                    "Airence USB HID not found (VID 03EB, PID 2402)",
                    "Airence USB HID nicht gefunden (VID 03EB, PID 2402)");
}

namespace {

// Both variants take the same two arguments in the same order, so Open can format either one. The
// udev advice appears only where such a rule is what grants access.
const char* NoAccessText() { // the system's message, the device path
    if (!HidAccessComesFromUdevRule())
        return LangText("%s (%s): geen lees- en schrijfrechten",
                        "%s (%s) : pas de droits de lecture et d'écriture",
                        "%s (%s): no read and write access",
                        "%s (%s): keine Lese- und Schreibrechte");
    return LangText("%s (%s): geen lees- en schrijfrechten; installeer de udev-regel van KIVO-IO",
                    "%s (%s) : pas de droits de lecture et d'écriture ; installez la règle udev "
                    "de KIVO-IO",
                    "%s (%s): no read and write access; install the udev rule of KIVO-IO",
                    "%s (%s): keine Lese- und Schreibrechte; installieren Sie die udev-Regel von "
                    "KIVO-IO");
}

const char* ConnectedHidText() { // type
    return LangText("%s verbonden via USB HID", "%s connecté par USB HID",
                    "%s connected through USB HID", "%s über USB HID verbunden");
}

const char* ReadFailedText() { // error
    return LangText("lezen mislukt (fout %d)", "lecture échouée (erreur %d)",
                    "read failed (error %d)", "Lesen fehlgeschlagen (Fehler %d)");
}

} // namespace

// ---- the desk

TAirenceDevice::~TAirenceDevice() {
    Close();
}

bool TAirenceDevice::Open(std::string& AError) {
    // Clearing the error and closing first lets Open be called on a device that is already open;
    // on success AError stays empty.
    AError.clear();
    Close();
    const std::string path = FindAirencePath();
    if (path.empty()) {
        AError = AirenceNotFoundText();
        return false;
    }
    int code = 0;
    std::string message;
    FDevice = HidBackend().Open(path, code, message);
    if (FDevice)
        return true;
    // A failure without a message still gets a readable text: code 5 gives "error 5".
    if (message.empty())
        message = fmt::sprintf("error %d", code);
    // These two codes mean that the desk was found but may not be opened, so the user gets the
    // text about access rights.
    if (code == EACCES || code == EPERM)
        AError = fmt::sprintf(NoAccessText(), message, path);
    else
        AError = fmt::sprintf("%s (%s)", message, path);
    return false;
}

void TAirenceDevice::Close() {
    // hidapi reads are synchronous on the worker, so nothing is pending when it closes.
    FDevice.reset();
}

bool TAirenceDevice::RequestState() {
    if (!FDevice)
        return false;
    // A leading 0x00 and eight bytes after it, the same nine-byte layout that DecodeAirenceReport
    // accepts.
    static const std::vector<uint8_t> request = {0x00, 0x02, 0x45, 0x00, 0x00,
                                                 0x00, 0x00, 0x00, 0x00};
    return FDevice->WriteReport(request);
}

// The result has three cases, which ReadUntilLost tells apart: true for a report, false with
// LastError 0 when nothing usable came in time, and false with another LastError when the device
// failed.
bool TAirenceDevice::ReadReport(uint32_t ATimeoutMS, std::vector<uint8_t>& AReport) {
    AReport.assign(9, 0);
    FLastError = 0;
    if (!FDevice) {
        // Reading a closed device counts as a failure and not as a time-out, so the caller does
        // not wait on it forever.
        FLastError = EBADF;
        return false;
    }
    int code = 0;
    int n = FDevice->ReadReport(AReport.data(), AReport.size(), ATimeoutMS, code);
    if (n < 0) {
        // A failure without a code would look like a time-out and keep a dead device open.
        FLastError = code != 0 ? static_cast<uint32_t>(code) : static_cast<uint32_t>(EIO);
        AReport.clear();
        return false;
    }
    // The buffer is cut to the bytes received, because DecodeAirenceReport tells the two layouts
    // apart by size.
    AReport.resize(static_cast<size_t>(n));
    // A time-out (0 bytes) or a short report (1 to 7) gives false while FLastError is still 0, so
    // reading goes on.
    return n >= 8;
}

std::string FindAirencePath() {
    return HidBackend().FindDevice(AirenceVendorId, AirenceProductId);
}

bool DecodeAirenceReport(const std::vector<uint8_t>& AReport, TAirenceStates& AStates) {
    // The flags are cleared before any check, so a rejected report leaves them all false; a caller
    // must not use them then.
    AStates.fill(false);
    size_t first;
    // With nine bytes or more the first one is skipped, with exactly eight the data starts at
    // once; after this, d has the same meaning for both.
    if (AReport.size() >= 9)
        first = 1;
    else if (AReport.size() == 8)
        first = 0;
    else
        return false;
    const uint8_t* d = AReport.data() + first;
    // Reports without this mark carry no control states and are refused.
    if (d[1] != 0xC5)
        return false;
    // The lowest bit belongs to the first control: a second state byte of 0x05 sets controls 9 and
    // 11.
    auto take = [&AStates](uint8_t AByte, int AFirstControl, int ABits) {
        for (int bit = 0; bit < ABits; ++bit)
            AStates[AFirstControl + bit] = (AByte >> bit) & 1;
    };
    // The six bytes cover 8 + 8 + 8 + 2 + 6 + 6 = 38 controls, numbered from 1; index 0 stays
    // false. The bits above the given count are ignored.
    take(d[2], 1, 8);
    take(d[3], 9, 8);
    take(d[4], 17, 8);
    take(d[5], 25, 2);
    take(d[6], 27, 6);
    take(d[7], 33, 6);
    return true;
}

std::string AirenceControlName(int32_t AControl) {
    if (AControl >= 1 && AControl <= 24)
        return fmt::sprintf("knop %d", AControl);
    if (AControl == 25)
        return "encoderknop";
    if (AControl == 26)
        return "non-stopknop";
    // Controls 27 to 38 are four groups of three. For 31, (31 - 27) / 3 + 1 is 2 and (31 - 27) % 3
    // is 1, which gives "USB2 ON".
    if (AControl >= 27 && AControl <= 38) {
        static const char* const words[] = {"faderstart", "ON", "CUE"};
        return fmt::sprintf("USB%d %s", (AControl - 27) / 3 + 1, words[(AControl - 27) % 3]);
    }
    return fmt::sprintf("bediening %d", AControl);
}

// ---- the console link

void TAirenceLink::Run() {
    TAirenceDevice device;
    const TConsoleTimings& timings = FWorker.Timings();
    bool toldFailure = false; // one report per series of failed opens
    while (!FWorker.Terminated()) {
        FWorker.Enter(TConsoleLinkState::Opening);
        if (!Open(device, toldFailure)) {
            FWorker.SleepChecked(timings.ReconnectWaitMs);
            continue;
        }
        // Without an answer the first report the desk sends by itself sets the baseline.
        device.RequestState();
        // Whatever went wrong, the loss below is reported with it and the desk is
        // searched again.
        std::string fault;
        try {
            ReadUntilLost(device);
        } catch (const std::exception& e) {
            fault = OneLineText(e.what());
        } catch (...) {
        }
        const uint32_t readError = device.LastError();
        device.Close();
        // A read loop that ended because the worker is stopping is not a lost connection, so
        // nothing is reported then.
        if (!FWorker.Terminated()) {
            FWorker.Enter(TConsoleLinkState::Lost,
                          fault.empty()
                              ? fmt::sprintf(ReadFailedText(), static_cast<int64_t>(readError))
                              : fault);
            FWorker.Log(fmt::sprintf(ConnectionLostText(), FWorker.TypeName()));
        }
        // The wait also follows a lost connection, so a desk that fails right after opening is not
        // reopened in a tight loop.
        FWorker.SleepChecked(timings.ReconnectWaitMs);
    }
}

bool TAirenceLink::Open(TAirenceDevice& ADevice, bool& AToldFailure) {
    std::string error;
    if (!ADevice.Open(error)) {
        // Run tries again after every wait, so a desk that stays away is logged once; a successful
        // open resets the flag and lets the next series be reported.
        if (!AToldFailure) {
            AToldFailure = true;
            FWorker.Enter(TConsoleLinkState::Lost, error);
            FWorker.Log(fmt::sprintf(NoConnectionText(), FWorker.TypeName(), error));
        }
        return false;
    }
    AToldFailure = false;
    // Open, and its reads succeed until ReadUntilLost ends: the open is the desk's answer.
    FWorker.Enter(TConsoleLinkState::Up);
    FWorker.Log(fmt::sprintf(ConnectedHidText(), FWorker.TypeName()));
    return true;
}

void TAirenceLink::ReadUntilLost(TAirenceDevice& ADevice) {
    // This time-out also limits how long a quiet desk can delay the check for termination.
    const uint32_t readMs = FWorker.Timings().AirenceReadMs;
    TAirenceStates states{};
    TAirenceStates fresh{};
    std::vector<uint8_t> report;
    bool first = true;
    while (!FWorker.Terminated()) {
        if (!ADevice.ReadReport(readMs, report)) {
            if (ADevice.LastError() != 0)
                return; // unplugged or failing
            continue;
        }
        // Any report long enough counts as a sign of life, even one that the decoder refuses next.
        FWorker.Heard();
        if (!DecodeAirenceReport(report, fresh))
            continue;
        // Lives until the end of this pass, so it spans all the events and triggers that come from
        // one report.
        TPostBatch batch(FWorker.MainQueue());
        if (first) {
            ShowActive(fresh);
            first = false;
        } else {
            for (int32_t i = 1; i <= AirenceControlCount; ++i)
                if (fresh[i] != states[i])
                    ReportChange(i, fresh[i]);
        }
        // Only a decoded report gets here, so a refused one cannot pass for every control being
        // released.
        states = fresh;
    }
}

// Passes on the active controls for display and calls no Trigger, unlike ReportChange.
void TAirenceLink::ShowActive(const TAirenceStates& AStates) {
    // An open fader must not start its player on a reconnect.
    for (int32_t i = 1; i <= AirenceControlCount; ++i)
        if (AStates[i])
            FWorker.AirenceControl(i, true, AirenceControlName(i));
}

void TAirenceLink::ReportChange(int32_t AControl, bool AActive) {
    const std::string name = AirenceControlName(AControl);
    FWorker.AirenceControl(AControl, AActive, name);
    const std::string source = fmt::sprintf("%s %s", FWorker.TypeName(), name);
    const TConsoleConfig& config = FWorker.Config();
    // The loop does not stop at the first match, so one control can serve several decks. When a
    // control set for decks 1 and 3 goes active, both get caDeckStart, and both get caDeckStop
    // when it is released.
    for (int32_t d = 1; d <= TDeckTriggers::Count; ++d)
        if (config.Decks[d].AirenceControl == AControl)
            FWorker.Trigger(AActive ? caDeckStart : caDeckStop, d, source);
    // Acts only when the control goes active; its release does nothing. The 0 stands for no
    // particular deck.
    if (AActive && config.NextLive.AirenceControl == AControl)
        FWorker.Trigger(caNextLive, 0, source);
}

} // namespace kivo
