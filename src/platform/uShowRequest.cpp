#include "uShowRequest.h"

namespace kivo {

std::string ShowRequestPathFor(const std::string& ALockPath) {
    const std::string suffix = ".lock";
    if (ALockPath.size() >= suffix.size() &&
        ALockPath.compare(ALockPath.size() - suffix.size(), suffix.size(), suffix) == 0)
        return ALockPath.substr(0, ALockPath.size() - suffix.size()) + ".sock";
    return ALockPath + ".sock";
}

} // namespace kivo
