#include "uShowRequest.h"

// Windows has no listener yet: a second start there only says that the program
// runs, as it always did. Start and SendShowRequest say so to their callers.
namespace kivo {

TShowRequestListener::TShowRequestListener(std::string APath) : FPath(std::move(APath)) {}

TShowRequestListener::~TShowRequestListener() {
    Stop();
}

bool TShowRequestListener::Start(std::function<void()> AOnShow, std::string& AError) {
    FOnShow = std::move(AOnShow);
    AError = "bringing the window forward is not built for Windows yet";
    return false;
}

void TShowRequestListener::Stop() {}

void TShowRequestListener::Run() {}

bool SendShowRequest(const std::string&, int, std::string& AError) {
    AError = "bringing the window forward is not built for Windows yet";
    return false;
}

} // namespace kivo
