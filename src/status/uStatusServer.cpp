/*
 * Starts and stops the HTTP server and reports its state. Start binds a fresh THttpServer on the
 * caller's thread, then leaves the accept loop to the Listener thread; Stop ends that loop, joins
 * the thread and only then destroys the server. F->Http doubles as the active flag and is used
 * without a lock, so calls to Start, Stop and Active must not overlap. The port and the figures
 * are atomics.
 */
#include "uStatusServerImpl.h"

#include "uHttpSocket.h"
#include "uLanguage.h"
#include "uStatusHost.h"

#include <chrono>
#include <thread>

namespace kivo {

namespace {

bool IsLoopback(const std::string& AAddress) {
    const std::optional<uint32_t> address = ParseIPv4(AAddress);
    return address && (*address >> 24) == 127;
}

} // namespace

TStatusServer::TStatusServer(TStatusBoard& ABoard, TStatusServerLimits ALimits)
    : F(std::make_unique<TImpl>(ABoard, ALimits)) {}

TStatusServer::~TStatusServer() {
    Stop();
}

bool TStatusServer::Start(const std::string& AAddress, int32_t APort,
                          const std::string& AAllowedHosts, std::string& AError) {
    Stop();
    AError.clear();
    IgnoreBrokenPipe();
    const std::string host = AAddress.empty() ? "0.0.0.0" : AAddress;
    if (!ParseIPv4(host)) {
        AError = "not an IPv4 address: " + host;
        return false;
    }
    F->CheckPeers = !IsLoopback(host);
    F->OwnNames = MachineHostNames();
    if (!F->Allowed.Parse(AAllowedHosts, AError))
        return false;
    F->Stop = false;
    F->Http = std::make_unique<THttpServer>(*F);
    THttpServer& http = *F->Http;
    const std::size_t maxClients = F->Limits.MaxClients;
    http.new_task_queue = [maxClients] { return NewLimitedPool(maxClients); };
    http.set_address_family(AF_INET);
    http.set_payload_max_length(F->Limits.MaxBodyBytes);
    http.set_keep_alive_max_count(1);
    http.set_socket_options(
        [](socket_t ASocket) { SetReuseAddressOnly(static_cast<int>(ASocket)); });
    F->Route(http);

    int port = APort;
    bool bound;
    if (APort == 0) {
        port = http.bind_to_any_port(host);
        bound = port > 0;
    } else {
        bound = APort > 0 && APort <= 65535 && http.bind_to_port(host, APort);
    }
    if (!bound) {
        // Read before the reset, whose cleanup could change the system's last error.
        AError = LastSocketError();
        F->Http.reset();
        return false;
    }
    // Bound is listening: the socket takes connections into its backlog from here on,
    // and the thread that accepts them starts without the caller waiting for it.
    F->Port = port;
    // Cleared before the thread exists: cleared later, it could overwrite the thread's own true,
    // and Stop would loop forever.
    F->ListenerDone = false;
    F->Listener = std::thread([this, &http] {
        LowerThreadPriority();
        http.listen_after_bind();
        F->ListenerDone = true;
    });
    return true;
}

void TStatusServer::Stop() {
    if (!F->Http)
        return;
    // Set before Wake, so that a waiter it rouses finds the flag already up.
    F->Stop = true;
    F->Board.Wake();
    // A listener thread that has not begun its accept loop yet is not stopped by one
    // stop(): ask until its loop has ended.
    while (F->Listener.joinable() && !F->ListenerDone.load()) {
        F->Http->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (F->Listener.joinable())
        F->Listener.join();
    // Only after the join, because the listener thread uses this object by reference.
    F->Http.reset();
    F->Port = 0;
}

bool TStatusServer::Active() const {
    return F->Http != nullptr;
}

int32_t TStatusServer::Port() const {
    return F->Port.load();
}

TServerFigures TStatusServer::Figures() const {
    return TServerFigures{F->Clients.load(), F->Refused.load(), F->Dropped.load()};
}

} // namespace kivo
