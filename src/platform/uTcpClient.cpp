#include "uTcpClient.h"

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <thread>

namespace kivo {

struct TTcpLookupState {
    std::mutex Lock;
    std::condition_variable Done; // Finished, or a Disconnect() of a client waiting for it
    bool Finished = false;
    bool Ok = false;
    std::vector<TTcpAddress> Addresses;
    std::string Error;
};

namespace {

// The system lookups that still run, by host and port. A client that asks for the same
// name again while an earlier lookup of it still hangs (a resolver that never answers,
// a connect attempt every few seconds) waits for that one instead of starting another,
// so abandoned lookups cannot pile up. Never destroyed: a lookup thread may still end
// after the program's static objects are gone.
struct TRunningLookups {
    std::mutex Lock;
    std::map<std::string, std::weak_ptr<TTcpLookupState>> ByName;
};
TRunningLookups& RunningLookups() {
    static auto* running = new TRunningLookups();
    return *running;
}

} // namespace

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

bool TTcpClient::Resolve(const std::string& AHost, int32_t APort, TSteady::time_point ADeadline,
                         std::vector<TTcpAddress>& AAddresses) {
    AAddresses.clear();
    // An address needs no resolver and no thread.
    if (!FLookupFunc && NumericTcpAddress(AHost, APort, AAddresses))
        return true;
    std::shared_ptr<TTcpLookupState> lookup;
    bool start = true;
    const std::string key = AHost + '\n' + std::to_string(APort);
    if (!FLookupFunc) {
        TRunningLookups& running = RunningLookups();
        std::lock_guard<std::mutex> guard(running.Lock);
        lookup = running.ByName[key].lock();
        start = !lookup;
        if (start) {
            lookup = std::make_shared<TTcpLookupState>();
            running.ByName[key] = lookup;
        }
    } else {
        lookup = std::make_shared<TTcpLookupState>();
    }
    if (start) {
        TTcpLookup func = FLookupFunc ? FLookupFunc : TTcpLookup(SystemTcpLookup);
        const bool shared = !FLookupFunc;
        try {
            // The thread holds the lookup, never the client: the client may be gone
            // long before the resolver answers.
            std::thread([lookup, func = std::move(func), AHost, APort, key, shared] {
                std::vector<TTcpAddress> addresses;
                std::string error;
                bool ok = false;
                try {
                    ok = func(AHost, APort, addresses, error);
                } catch (const std::exception& e) {
                    error = e.what();
                } catch (...) {
                    error = "Name lookup failed";
                }
                if (shared) {
                    TRunningLookups& running = RunningLookups();
                    std::lock_guard<std::mutex> guard(running.Lock);
                    auto it = running.ByName.find(key);
                    if (it != running.ByName.end() && it->second.lock() == lookup)
                        running.ByName.erase(it);
                }
                {
                    std::lock_guard<std::mutex> guard(lookup->Lock);
                    lookup->Finished = true;
                    lookup->Ok = ok && !addresses.empty();
                    lookup->Addresses = std::move(addresses);
                    lookup->Error = lookup->Ok || !error.empty() ? error : "no address";
                }
                lookup->Done.notify_all();
            }).detach();
        } catch (const std::exception& e) {
            if (shared) {
                TRunningLookups& running = RunningLookups();
                std::lock_guard<std::mutex> guard(running.Lock);
                running.ByName.erase(key);
            }
            Fail(fmt::format("Cannot resolve {}: {}", AHost, e.what()));
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> guard(FLookupLock);
        FLookup = lookup;
    }
    bool finished = false;
    {
        std::unique_lock<std::mutex> guard(lookup->Lock);
        lookup->Done.wait_until(guard, ADeadline,
                                [&] { return lookup->Finished || FDisconnected.load(); });
        finished = lookup->Finished;
        if (finished && lookup->Ok)
            AAddresses = lookup->Addresses;
        else if (finished)
            Fail(fmt::format("Cannot resolve {}: {}", AHost, lookup->Error));
    }
    {
        std::lock_guard<std::mutex> guard(FLookupLock);
        FLookup.reset();
    }
    if (FDisconnected.load()) {
        Fail(DisconnectedText);
        return false;
    }
    if (!finished) {
        Fail(fmt::format("Name lookup of {} timed out", AHost));
        return false;
    }
    return !AAddresses.empty();
}

void TTcpClient::WakeLookup() noexcept {
    try {
        std::lock_guard<std::mutex> guard(FLookupLock);
        if (FLookup) {
            // Taken and let go, so the waiter is either before its check of the flag
            // or inside its wait, never between the two.
            { std::lock_guard<std::mutex> inner(FLookup->Lock); }
            FLookup->Done.notify_all();
        }
    } catch (...) {
    }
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
