#pragma once
// Axia LiveWire link: GPIO state lines of the LWRP protocol.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "uConsoleLink.h"
#include "uText.h"

namespace kivo {

// A host sends one character per pin of a port, a handful; a longer word is not a
// pin state, so a host cannot make the table hold long words.
constexpr std::size_t MaxPinStateLength = 32;
// Channels kept in the pin table of one connection; the channels of the configured
// triggers are kept beyond that, so a flood of other channels never costs a fader.
constexpr std::size_t MaxAxiaChannels = 1024;

// True when AIndex (1-based) lies within AStates and that pin is "L" or "l".
bool PinIsLow(std::string_view AStates, int32_t AIndex);
// One received line as UTF-8: as it is when it is valid UTF-8, else read as 8-bit text.
std::string LwrpLineText(std::string_view ALine);
// A pin-state word holds only h, l and x in either letter case, at most
// MaxPinStateLength of them; text commands (CMD:"...") and anything else are not states.
bool IsPinStateWord(std::string_view AWord);

// An Axia host over TCP: subscribes to the GPI and GPO state lines and turns the pins
// that go low into triggers. The host counts as connected (Up) once it has sent a whole
// line; after LwrpIdleMs without a byte it is asked VER (an Up host is Silent meanwhile),
// and with nothing at all within LwrpAnswerMs after that the connection counts as lost.
class TLiveWireLink final : public TTcpConsoleLink {
public:
    explicit TLiveWireLink(TConsoleThread& AWorker) : TTcpConsoleLink(AWorker) {}

    // One received line (UTF-8).
    void HandleLine(const std::string& ALine);
    // Last pin-state word per "KIND channel" of the current connection.
    const std::unordered_map<std::string, std::string>& PinStates() const { return FStates; }

protected:
    void Session(TTcpClient& AClient) override;

private:
    // AFiltered: the line lies in the socket filter, so a matching trigger is only noted.
    void HandlePin(const std::string& AKind, int32_t AChannel, int32_t APin, bool AFiltered);
    // The wait for the next line: until VER is due or its answer is late, at most LwrpWaitMs.
    int32_t NextWaitMs() const;
    // After a read that brought no whole line: asks VER, or gives up on the host.
    void Quiet(TTcpClient& AClient, uint64_t ANow);

    std::unordered_map<std::string, std::string> FStates;
    uint64_t FHeardAt = 0; // anything the host sends, even part of a line, restarts the idle time
    std::size_t FBuffered = 0;
    std::optional<uint64_t> FAskedAt; // when VER was sent, while it is not answered
};

} // namespace kivo
