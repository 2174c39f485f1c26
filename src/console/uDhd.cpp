#include "uDhd.h"

#include "uConsole.h"
#include "uSocketFilter.h"

namespace kivo {

std::string BytesToHex(std::string_view ABytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(ABytes.size() * 2);
    for (char c : ABytes) {
        auto b = static_cast<unsigned char>(c);
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

std::string DhdDisplayCode(const std::string& AHex) {
    return AHex.size() > 8 ? AHex.substr(AHex.size() - 8) : AHex;
}

std::string NormalizeDhdCode(std::string_view ACode) {
    std::string code;
    bool nonZero = false;
    for (char c : ACode) {
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
            code += c;
            nonZero = nonZero || c != '0';
        }
    }
    if (!nonZero)
        return std::string();
    if (code.size() % 2 != 0)
        code.insert(code.begin(), '0');
    return code;
}

bool ContainsDhdCode(const std::string& AHex, std::string_view ACode) {
    const std::string code = NormalizeDhdCode(ACode);
    if (code.empty())
        return false;
    for (std::size_t at = AHex.find(code); at != std::string::npos; at = AHex.find(code, at + 1)) {
        if (at % 2 == 0) // on a byte boundary
            return true;
    }
    return false;
}

void TConsoleThread::RunDhd() {
    TTcpClient& client = *FClient;
    const int32_t wait = FEngine.Timings().DhdWaitMs;
    while (!Terminated() && client.Connected()) {
        TTcpResult result = client.WaitForData(wait);
        if (result == TTcpResult::Closed || result == TTcpResult::TooLong)
            throw TConsoleLinkError(client.LastError());
        if (Terminated())
            break;
        if (result != TTcpResult::Ok)
            continue;
        std::string bytes = client.TakeAll();
        if (bytes.empty())
            continue;
        TPostBatch batch(FEngine.FQueue);
        HandleDhdData(BytesToHex(bytes));
    }
}

void TConsoleThread::HandleDhdData(const std::string& AHex) {
    if (SocketFilter && SocketFilter->Blocked(AHex))
        return;
    FEngine.QueueDhdCode(DhdDisplayCode(AHex));
    const std::string source = TypeName();
    for (int32_t d = 1; d <= TDeckTriggers::Count; ++d) {
        if (ContainsDhdCode(AHex, FConfig.Decks[d].DhdStart))
            FEngine.QueueTrigger(caDeckStart, d, source);
        else if (ContainsDhdCode(AHex, FConfig.Decks[d].DhdStop))
            FEngine.QueueTrigger(caDeckStop, d, source);
    }
    if (ContainsDhdCode(AHex, FConfig.NextLive.DhdCode))
        FEngine.QueueTrigger(caNextLive, 0, source);
}

} // namespace kivo
