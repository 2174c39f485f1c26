#include "uTcpClient.h"

#include "uTcpClientOs.h"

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

// The system lookup of AKey that still runs, or a new one (AStart true) that the
// caller starts.
std::shared_ptr<TTcpLookupState> JoinRunningLookup(const std::string& AKey, bool& AStart) {
    TRunningLookups& running = RunningLookups();
    std::lock_guard<std::mutex> guard(running.Lock);
    std::shared_ptr<TTcpLookupState> lookup = running.ByName[AKey].lock();
    AStart = !lookup;
    if (AStart) {
        lookup = std::make_shared<TTcpLookupState>();
        running.ByName[AKey] = lookup;
    }
    return lookup;
}

// ALookup no longer runs under AKey (a newer one may, and stays).
void ForgetRunningLookup(const std::string& AKey, const std::shared_ptr<TTcpLookupState>& ALookup) {
    TRunningLookups& running = RunningLookups();
    std::lock_guard<std::mutex> guard(running.Lock);
    auto it = running.ByName.find(AKey);
    if (it != running.ByName.end() && it->second.lock() == ALookup)
        running.ByName.erase(it);
}

// The body of a lookup's thread: AFunc's answer lands in ALookup, and a shared
// lookup (AKey not empty) leaves the list of those that run.
void RunLookup(std::shared_ptr<TTcpLookupState> ALookup, TTcpLookup AFunc, std::string AHost,
               int32_t APort, std::string AKey) {
    std::vector<TTcpAddress> addresses;
    std::string error;
    bool ok = false;
    try {
        ok = AFunc(AHost, APort, addresses, error);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "Name lookup failed";
    }
    if (!AKey.empty())
        ForgetRunningLookup(AKey, ALookup);
    {
        std::lock_guard<std::mutex> guard(ALookup->Lock);
        ALookup->Finished = true;
        ALookup->Ok = ok && !addresses.empty();
        ALookup->Addresses = std::move(addresses);
        ALookup->Error = ALookup->Ok || !error.empty() ? error : "no address";
    }
    ALookup->Done.notify_all();
}

// Upper bound of one read burst, so a flooding peer cannot keep us in Fill for ever.
constexpr std::size_t FillBurst = 256 * 1024;

} // namespace

bool SystemTcpLookup(const std::string& AHost, int32_t APort, std::vector<TTcpAddress>& AAddresses,
                     std::string& AError) {
    return os::LookupTcpAddresses(AHost, APort, false, AAddresses, AError);
}

bool NumericTcpAddress(const std::string& AHost, int32_t APort,
                       std::vector<TTcpAddress>& AAddresses) {
    std::string error;
    return os::LookupTcpAddresses(AHost, APort, true, AAddresses, error);
}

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
    if (!StartLookup(AHost, APort, lookup))
        return false;
    return AwaitLookup(AHost, lookup, ADeadline, AAddresses);
}

bool TTcpClient::StartLookup(const std::string& AHost, int32_t APort,
                             std::shared_ptr<TTcpLookupState>& ALookup) {
    // Only the system's resolver is shared; a lookup given to the client is its own.
    const bool shared = !FLookupFunc;
    const std::string key = shared ? AHost + '\n' + std::to_string(APort) : std::string();
    bool start = true;
    ALookup = shared ? JoinRunningLookup(key, start) : std::make_shared<TTcpLookupState>();
    if (!start)
        return true;
    try {
        // The thread holds the lookup, never the client: the client may be gone
        // long before the resolver answers.
        std::thread(RunLookup, ALookup, FLookupFunc ? FLookupFunc : TTcpLookup(SystemTcpLookup),
                    AHost, APort, key)
            .detach();
    } catch (const std::exception& e) {
        if (shared)
            ForgetRunningLookup(key, ALookup);
        Fail(fmt::format("Cannot resolve {}: {}", AHost, e.what()));
        return false;
    }
    return true;
}

bool TTcpClient::AwaitLookup(const std::string& AHost,
                             const std::shared_ptr<TTcpLookupState>& ALookup,
                             TSteady::time_point ADeadline, std::vector<TTcpAddress>& AAddresses) {
    {
        std::lock_guard<std::mutex> guard(FLookupLock);
        FLookup = ALookup;
    }
    bool finished = false;
    {
        std::unique_lock<std::mutex> guard(ALookup->Lock);
        ALookup->Done.wait_until(guard, ADeadline,
                                 [&] { return ALookup->Finished || FDisconnected.load(); });
        finished = ALookup->Finished;
        if (finished && ALookup->Ok)
            AAddresses = ALookup->Addresses;
        else if (finished)
            Fail(fmt::format("Cannot resolve {}: {}", AHost, ALookup->Error));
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

bool TTcpClient::Connect(const std::string& AHost, int32_t APort, int32_t ATimeoutMs) {
    CloseSocket();
    FPeerClosed = false;
    FBroken = false;
    FInput.clear();
    FScanned = 0;
    FLastError.clear();
    std::string error;
    if (!os::TcpWaitsReady(FWake, FSocketEvent, error)) {
        Fail(error);
        return false;
    }
    if (FDisconnected.load()) {
        Fail(DisconnectedText);
        return false;
    }
    if (AHost.empty()) {
        Fail("No host given");
        return false;
    }
    if (APort < 1 || APort > 65535) {
        Fail(fmt::format("Invalid port {}", APort));
        return false;
    }

    // One time-out for the lookup and the connect together.
    const auto deadline = DeadlineIn(ATimeoutMs);
    std::vector<TTcpAddress> addresses;
    if (!Resolve(AHost, APort, deadline, addresses))
        return false;

    std::string lastError = os::TcpRefusedText();
    TAttempt attempt = TAttempt::TryNext;
    for (auto ai = addresses.begin(); ai != addresses.end() && attempt == TAttempt::TryNext; ++ai)
        attempt = ConnectTo(*ai, deadline, lastError);
    if (attempt != TAttempt::Connected) {
        Fail(lastError);
        return false;
    }
    os::SetTcpOptions(FSocket, FKeepAlive);
    return true;
}

TTcpClient::TAttempt TTcpClient::ConnectTo(const TTcpAddress& AAddress,
                                           TSteady::time_point ADeadline, std::string& AError) {
    switch (os::StartTcpConnect(AAddress, FSocketEvent, FSocket, AError)) {
    case os::TConnectStart::Connected:
        return TAttempt::Connected;
    case os::TConnectStart::Failed:
        CloseSocket();
        return TAttempt::TryNext;
    case os::TConnectStart::InProgress:
        break;
    }
    switch (WaitFd(true, RemainingMs(ADeadline))) {
    case TWait::Woken:
        AError = DisconnectedText;
        CloseSocket();
        return TAttempt::GiveUp;
    case TWait::Timeout:
        AError = os::TcpTimedOutText();
        CloseSocket();
        return TAttempt::GiveUp;
    case TWait::Error:
        AError = FLastError;
        CloseSocket();
        return TAttempt::TryNext;
    case TWait::Ready:
        break;
    }
    if (!os::TcpConnectSucceeded(FSocket, AError)) {
        CloseSocket();
        return TAttempt::TryNext;
    }
    return TAttempt::Connected;
}

bool TTcpClient::Fill() {
    char chunk[16384];
    std::size_t total = 0;
    while (total < FillBurst) {
        std::size_t got = 0;
        std::string error;
        switch (os::ReceiveTcp(FSocket, chunk, sizeof(chunk), got, error)) {
        case os::TTcpIo::Done:
            if (got == 0) {
                FPeerClosed = true;
                Fail(PeerClosedText);
                return false;
            }
            FInput.append(chunk, got);
            total += got;
            break;
        case os::TTcpIo::Interrupted:
            break;
        case os::TTcpIo::WouldBlock:
            return true;
        case os::TTcpIo::Failed:
            // A reset or another error: whatever came before it is still handed out.
            FPeerClosed = true;
            Fail(error);
            return false;
        }
    }
    return true;
}

bool TTcpClient::AwaitWritable(TSteady::time_point ADeadline) {
    const TWait w = WaitFd(true, RemainingMs(ADeadline));
    if (w == TWait::Ready)
        return true;
    if (w == TWait::Timeout)
        Fail("Write timed out");
    else if (w == TWait::Woken)
        Fail(DisconnectedText);
    FBroken = true;
    return false;
}

bool TTcpClient::WriteLine(std::string_view ALine, int32_t ATimeoutMs) {
    std::string data(ALine);
    data += "\r\n";
    auto deadline = DeadlineIn(ATimeoutMs);
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (FDisconnected.load()) {
            Fail(DisconnectedText);
            return false;
        }
        if (FSocket == -1 || FBroken)
            return false;
        std::size_t put = 0;
        std::string error;
        switch (os::SendTcp(FSocket, data.data() + sent, data.size() - sent, put, error)) {
        case os::TTcpIo::Done:
            sent += put;
            break;
        case os::TTcpIo::Interrupted:
            break;
        case os::TTcpIo::WouldBlock:
            if (!AwaitWritable(deadline))
                return false;
            break;
        case os::TTcpIo::Failed:
            Fail(error);
            FBroken = true;
            return false;
        }
    }
    return true;
}

} // namespace kivo
