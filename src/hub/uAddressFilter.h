#pragma once
// Which IPv4 peers may connect: the "Toegestaan" list of the settings, a
// comma-separated list of addresses (a.b.c.d) and ranges (a.b.c.d/n). An empty
// list lets every address in. Used by the hub and the status page alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// A dotted IPv4 address as a number in host order; nothing when AText is not one.
std::optional<uint32_t> ParseIPv4(std::string_view AText);

class TAddressFilter {
public:
    // Reads AList. On a bad entry returns false with a one-line AError in the
    // current language that names it, and leaves the filter as it was.
    bool Parse(const std::string& AList, std::string& AError);
    // True when the list is empty or AAddress (dotted IPv4, or IPv4-mapped IPv6
    // "::ffff:a.b.c.d") lies in one of its entries. Anything else is refused.
    bool Allows(std::string_view AAddress) const;
    bool Allows(uint32_t AAddress) const;
    bool Empty() const { return FRanges.empty(); }

private:
    struct TRange {
        uint32_t Network;
        uint32_t Mask;
    };
    std::vector<TRange> FRanges;
};

} // namespace kivo
