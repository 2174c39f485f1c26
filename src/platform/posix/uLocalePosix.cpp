#include "uLocale.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

#include <langinfo.h>
#include <locale.h>
#include <time.h>

namespace kivo {

namespace {

std::wstring WidenUtf8(std::string_view AText) {
    std::wstring out;
    out.reserve(AText.size());
    const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
    const size_t n = AText.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b < 0x80) {
            len = 1;
            cp = b;
        } else if (b >= 0xC2 && b < 0xE0) {
            len = 2;
            cp = b & 0x1F;
            min = 0x80;
        } else if (b >= 0xE0 && b < 0xF0) {
            len = 3;
            cp = b & 0x0F;
            min = 0x800;
        } else if (b >= 0xF0 && b < 0xF5) {
            len = 4;
            cp = b & 0x07;
            min = 0x10000;
        }
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += len;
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
