// The status server of a build without the HTTP library (the Windows build, whose
// cross toolchain has only the library's split header): it never listens and says why.
#include "uStatusServer.h"

namespace kivo {

struct TStatusServer::TImpl {};

TStatusServer::TStatusServer(TStatusBoard&, TStatusServerLimits) {}

TStatusServer::~TStatusServer() = default;

bool TStatusServer::Start(const std::string&, int32_t, const std::string&, std::string& AError) {
    AError = "The status page is not part of this build";
    return false;
}

void TStatusServer::Stop() {}

bool TStatusServer::Active() const {
    return false;
}

int32_t TStatusServer::Port() const {
    return 0;
}

TServerFigures TStatusServer::Figures() const {
    return {};
}

} // namespace kivo
