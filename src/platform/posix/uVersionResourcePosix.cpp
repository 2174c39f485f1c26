#include "uVersionResource.h"

namespace kivo {

// ELF files carry no version resource.
bool ReadOwnVersionResource(const std::vector<std::string>&, TVersionResource& AResource) {
    AResource = TVersionResource{};
    return false;
}

} // namespace kivo
