/*
 * Turns a comma-separated list of IPv4 addresses and prefix ranges into network and mask pairs,
 * and tests peers against them. Parse collects the pairs in a local vector and moves them into
 * FRanges only when the whole list is good. The text form of Allows reduces an address to a number
 * with ParseIPv4, as Parse does, and hands it to the numeric form. Nothing here locks, so one
 * filter must not be parsed into while another thread tests with it.
 */
#include "uAddressFilter.h"

#include "uLanguage.h"
#include "uText.h"

#include <charconv>
#include <fmt/printf.h>

namespace kivo {

std::optional<uint32_t> ParseIPv4(std::string_view AText) {
    uint32_t value = 0;
    int parts = 0;
    std::size_t pos = 0;
    while (parts < 4) {
        std::size_t end = AText.find('.', pos);
        if (end == std::string_view::npos)
            end = AText.size();
        const std::string_view piece = AText.substr(pos, end - pos);
        // Digits only, at most three, no sign: "1.2.3.4" and nothing looser.
        if (piece.empty() || piece.size() > 3)
            return std::nullopt;
        for (char c : piece)
            if (c < '0' || c > '9')
                return std::nullopt;
        unsigned octet = 0;
        // Cannot fail or overflow: the piece is one to three digits by now, so at most 999.
        // Leading zeros are read as decimal, "010" being 10.
        std::from_chars(piece.data(), piece.data() + piece.size(), octet);
        if (octet > 255)
            return std::nullopt;
        value = (value << 8) | octet;
        ++parts;
        // The text ends here, so this must be the fourth part: "1.2.3" stops with three and gives
        // nothing. After a trailing dot, as in "1.2.3.", the next piece is empty and is refused
        // above.
        if (end == AText.size())
            return parts == 4 ? std::optional<uint32_t>(value) : std::nullopt;
        pos = end + 1;
    }
    return std::nullopt; // a fifth part
}

bool TAddressFilter::Parse(const std::string& AList, std::string& AError) {
    std::vector<TRange> ranges;
    std::size_t pos = 0;
    while (pos <= AList.size()) {
        std::size_t end = AList.find(',', pos);
        if (end == std::string::npos)
            end = AList.size();
        const std::string_view entry = TrimView(std::string_view(AList).substr(pos, end - pos));
        // Moved on before the checks, so that skipping an empty entry still advances. After the
        // last entry pos is one past the size, which ends the loop.
        pos = end + 1;
        if (entry.empty())
            continue;
        std::string_view address = entry;
        int bits = 32;
        bool ok = true;
        if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
            address = entry.substr(0, slash);
            const std::string_view prefix = entry.substr(slash + 1);
            auto [p, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
            // The whole prefix must be used up, which refuses "24x"; "-1" does parse as an int and
            // is refused by the range.
            ok = !prefix.empty() && ec == std::errc() && p == prefix.data() + prefix.size() &&
                 bits >= 0 && bits <= 32;
        }
        const std::optional<uint32_t> ip = ok ? ParseIPv4(address) : std::nullopt;
        if (!ip) {
            AError = fmt::sprintf(
                LangText("Ongeldig adres in de lijst: %s", "Adresse non valide dans la liste : %s",
                         "Invalid address in the list: %s", "Ungültige Adresse in der Liste: %s"),
                EscapeControls(SanitizeUtf8(entry)));
            return false;
        }
        // Zero bits needs its own case, as shifting a 32-bit value by 32 is undefined. 24 bits
        // gives 0xFFFFFF00.
        const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
        // Host bits are cleared because Allows compares masked values: 0x0A010203 with 8 bits is
        // stored as 0x0A000000, and unmasked it would match no address.
        ranges.push_back({*ip & mask, mask});
    }
    // Separators without an entry ("," or " , , ") are a list someone meant to
    // fill: read as empty it would let every address in.
    if (ranges.empty() && !TrimView(AList).empty()) {
        AError = LangText("De lijst bevat geen adres", "La liste ne contient aucune adresse",
                          "The list holds no address", "Die Liste enthält keine Adresse");
        return false;
    }
    FRanges = std::move(ranges);
    AError.clear();
    return true;
}

// AAddress must be in host order, as ParseIPv4 gives it. Ranges may overlap; the first match
// decides.
bool TAddressFilter::Allows(uint32_t AAddress) const {
    if (FRanges.empty())
        return true;
    for (const TRange& r : FRanges)
        if ((AAddress & r.Mask) == r.Network)
            return true;
    return false;
}

bool TAddressFilter::Allows(std::string_view AAddress) const {
    if (FRanges.empty())
        return true;
    constexpr std::string_view mapped = "::ffff:";
    // Only this exact lower-case spelling is taken off. Other IPv6 text stays whole, fails in
    // ParseIPv4 and is refused.
    if (AAddress.size() > mapped.size() && AAddress.substr(0, mapped.size()) == mapped)
        AAddress.remove_prefix(mapped.size());
    const std::optional<uint32_t> ip = ParseIPv4(AAddress);
    return ip && Allows(*ip);
}

} // namespace kivo
