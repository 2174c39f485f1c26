#include "uShowRequest.h"

#include "uShowRequestOs.h"

#include <algorithm>
#include <chrono>

namespace kivo {

std::string ShowRequestPathFor(const std::string& ALockPath) {
    const std::string suffix = ".lock";
    if (ALockPath.size() >= suffix.size() &&
        ALockPath.compare(ALockPath.size() - suffix.size(), suffix.size(), suffix) == 0)
        return ALockPath.substr(0, ALockPath.size() - suffix.size()) + ".sock";
    return ALockPath + ".sock";
}

namespace os {

std::string ReadShortLine(std::size_t AMax, int ATimeoutMs, const TReadSome& ARead) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (line.size() < AMax && line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        char chunk[16];
        const long got =
            ARead(chunk, std::min(sizeof chunk, AMax - line.size()), static_cast<int>(left));
        if (got < 0)
            break;
        line.append(chunk, static_cast<std::size_t>(got));
    }
    return line;
}

} // namespace os

TShowRequestListener::TShowRequestListener(std::string APath) : FPath(std::move(APath)) {}

TShowRequestListener::~TShowRequestListener() {
    Stop();
}

bool TShowRequestListener::Start(std::function<void()> AOnShow, std::string& AError) {
    Stop();
    if (!Listen(AError))
        return false;
    FOnShow = std::move(AOnShow);
    FStop = false;
    FThread = std::thread([this] { Run(); });
    return true;
}

void TShowRequestListener::Stop() {
    if (!Listening())
        return;
    FStop = true;
    WakeListener();
    if (FThread.joinable())
        FThread.join();
    CloseListener();
}

} // namespace kivo
