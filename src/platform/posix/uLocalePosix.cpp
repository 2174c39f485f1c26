#include "uLocale.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

#include <langinfo.h>
#include <locale.h>
#include <time.h>

namespace kivo {

namespace {

// The sequence a byte starts: its length in bytes (0 when it starts none), the
// lead's bits of the code point, and the least code point that a sequence of
// that length may carry (anything less is an overlong form).
struct TWideLead {
    size_t Length;
    char32_t Bits;
    char32_t Min;
};

TWideLead WideLeadOf(unsigned char AByte) {
    if (AByte < 0x80)
        return {1, AByte, 0};
    if (AByte >= 0xC2 && AByte < 0xE0)
        return {2, AByte & 0x1Fu, 0x80};
    if (AByte >= 0xE0 && AByte < 0xF0)
        return {3, AByte & 0x0Fu, 0x800};
    if (AByte >= 0xF0 && AByte < 0xF5)
        return {4, AByte & 0x07u, 0x10000};
    return {0, 0, 0};
}

// The code point of the sequence ALead starts at AText, which has ALeft bytes;
// false when the sequence is cut short, has a byte that is no continuation, or
// comes to an overlong form, a surrogate or a value above U+10FFFF.
bool DecodeSequence(const unsigned char* AText, size_t ALeft, const TWideLead& ALead,
                    char32_t& ACode) {
    if (ALead.Length == 0 || ALead.Length > ALeft)
        return false;
    char32_t cp = ALead.Bits;
    for (size_t k = 1; k < ALead.Length; ++k) {
        if ((AText[k] & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (AText[k] & 0x3F);
    }
    ACode = cp;
    return cp >= ALead.Min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Each ill-formed byte becomes one U+FFFD.
std::wstring WidenUtf8(std::string_view AText) {
    std::wstring out;
    out.reserve(AText.size());
    const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
    const size_t n = AText.size();
    for (size_t i = 0; i < n;) {
        const TWideLead lead = WideLeadOf(s[i]);
        char32_t cp = 0;
        if (!DecodeSequence(s + i, n - i, lead, cp)) {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += lead.Length;
    }
    return out;
}

} // namespace

const TLocaleSeparators& UserLocaleSeparators() {
    static const TLocaleSeparators separators = [] {
        TLocaleSeparators result;
        locale_t loc = newlocale(LC_TIME_MASK, "", locale_t(nullptr));
        if (!loc)
            return result;
        result.Time = TimeSeparatorOf(nl_langinfo_l(T_FMT, loc), ":");
        result.Date = DateSeparatorOf(nl_langinfo_l(D_FMT, loc), "/");
        freelocale(loc);
        return result;
    }();
    return separators;
}

bool LocalTimeOf(std::time_t AWhen, std::tm& ATime) {
    ATime = std::tm{};
    if (localtime_r(&AWhen, &ATime) != nullptr)
        return true;
    ATime = std::tm{};
    return false;
}

TCollator::TCollator(const char* AName) {
    locale_t loc = newlocale(LC_ALL_MASK, AName ? AName : "", locale_t(nullptr));
    if (!loc)
        loc = newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(nullptr));
    if (loc && std::strcmp(nl_langinfo_l(CODESET, loc), "UTF-8") != 0) {
        if (locale_t mixed = newlocale(LC_CTYPE_MASK, "C.UTF-8", loc))
            loc = mixed;
    }
    FLocale = loc;
}

TCollator::~TCollator() {
    if (FLocale)
        freelocale(static_cast<locale_t>(FLocale));
}

std::wstring TCollator::SortKey(std::string_view AText) const {
    const auto loc = static_cast<locale_t>(FLocale);
    std::wstring wide = WidenUtf8(AText);
    for (wchar_t& c : wide)
        c = loc ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), loc))
                : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    if (!loc)
        return wide;
    const size_t need = wcsxfrm_l(nullptr, wide.c_str(), 0, loc);
    if (need == static_cast<size_t>(-1))
        return wide;
    std::wstring key(need + 1, L'\0');
    wcsxfrm_l(key.data(), wide.c_str(), key.size(), loc);
    key.resize(need);
    return key;
}

} // namespace kivo
