#include "uTcpClient.h"

#include <fmt/format.h>

namespace kivo {

int32_t TTcpClient::RemainingMs(TSteady::time_point ADeadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TSteady::now()).count();
    if (left <= 0)
        return 0;
    return left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
}

TTcpClient::TSteady::time_point TTcpClient::DeadlineIn(int32_t AMs) {
    return TSteady::now() + std::chrono::milliseconds(AMs < 0 ? 0 : AMs);
}

void TTcpClient::Fail(const std::string& AText) {
    FLastError = AText;
}

bool TTcpClient::Connected() const {
    return FSocket >= 0 && !FDisconnected.load() && !FBroken && !(FPeerClosed && FInput.empty());
}

std::optional<TTcpResult> TTcpClient::ReadStopped() {
    if (FDisconnected.load()) {
        Fail(DisconnectedText);
        return TTcpResult::Closed;
    }
    if (FSocket < 0 || FBroken)
        return TTcpResult::Closed;
    return std::nullopt;
}

std::optional<TTcpResult> TTcpClient::AwaitReadable(int32_t AWaitMs) {
    switch (WaitFd(false, AWaitMs)) {
    case TWait::Ready:
        return std::nullopt;
    case TWait::Timeout:
        return TTcpResult::Timeout;
    case TWait::Woken:
        Fail(DisconnectedText);
        return TTcpResult::Closed;
    case TWait::Error:
        break;
    }
    FBroken = true;
    return TTcpResult::Closed;
}

TTcpResult TTcpClient::LineTooLong() {
    FBroken = true;
    Fail(fmt::format("Line longer than {} characters", FMaxLineLength));
    return TTcpResult::TooLong;
}

TTcpResult TTcpClient::WaitForData(int32_t ATimeoutMs) {
    auto deadline = DeadlineIn(ATimeoutMs);
    for (;;) {
        if (auto stopped = ReadStopped())
            return *stopped;
        if (!FPeerClosed)
            Fill();
        if (!FInput.empty())
            return TTcpResult::Ok;
        if (FPeerClosed)
            return TTcpResult::Closed;
        // Readable: taken on the next round.
        if (auto end = AwaitReadable(RemainingMs(deadline)))
            return *end;
    }
}

std::string TTcpClient::TakeAll() {
    std::string result;
    result.swap(FInput);
    FScanned = 0;
    return result;
}

TTcpResult TTcpClient::ReadLine(int32_t ATimeoutMs, std::string& ALine) {
    ALine.clear();
    auto deadline = DeadlineIn(ATimeoutMs);
    for (;;) {
        if (auto stopped = ReadStopped())
            return *stopped;
        std::size_t lf = FInput.find('\n', FScanned);
        if (lf != std::string::npos) {
            std::size_t len = lf;
            if (len > 0 && FInput[len - 1] == '\r')
                --len;
            if (len > FMaxLineLength)
                return LineTooLong();
            ALine.assign(FInput, 0, len);
            FInput.erase(0, lf + 1);
            FScanned = 0;
            return TTcpResult::Ok;
        }
        FScanned = FInput.size();
        // Room for the maximum plus a CR that may still be followed by its LF.
        if (FInput.size() > FMaxLineLength + 1 ||
            (FInput.size() == FMaxLineLength + 1 && FInput.back() != '\r'))
            return LineTooLong();
        if (FPeerClosed)
            return TTcpResult::Closed;
        if (auto end = AwaitReadable(RemainingMs(deadline)))
            return *end;
        Fill();
    }
}

} // namespace kivo
