#include "uHub.h"

namespace kivo {

struct TKivoHub::TNet {};
struct TKivoHub::TConnection {};

TKivoHub::TKivoHub(TMainQueue& AQueue, uint32_t AIdleLimitMs, uint32_t AIdleSliceMs,
                   std::size_t AMaxLineLength, std::size_t AMaxOutputBytes,
                   uint32_t AAcceptRetryMs, std::string AListenAddress)
    : FQueue(AQueue), FIdleLimitMs(AIdleLimitMs), FIdleSliceMs(AIdleSliceMs),
      FMaxLineLength(AMaxLineLength), FMaxOutputBytes(AMaxOutputBytes),
      FAcceptRetryMs(AAcceptRetryMs), FListenAddress(std::move(AListenAddress)),
      FToken(std::make_shared<THubToken>()) {}

TKivoHub::~TKivoHub() { FToken->Kill(); }

bool TKivoHub::Start(int32_t APort, std::string& AError) {
    FPort = APort;
    AError = "not yet";
    return false;
}
void TKivoHub::Stop() {}
bool TKivoHub::Active() const { return false; }
void TKivoHub::SendToRole(const std::string&, const std::string&) {}
bool TKivoHub::RoleOnline(const std::string&) const { return false; }
std::vector<THubClientInfo> TKivoHub::Clients() const { return {}; }
std::string TKivoHub::ServerMode() const { return ""; }
bool TKivoHub::NextLivePending() const { return false; }
uint64_t TKivoHub::AcceptFailures() const { return 0; }

} // namespace kivo
