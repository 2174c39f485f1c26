#include "uLocale.h"

#include "uWinText.h"

#include <cwctype>

namespace kivo {

namespace {

// The user's separator as Windows stores it (LOCALE_SDATE and LOCALE_STIME are
// deprecated but still hold what the regional settings show), else the one the
// short formats use.
std::string LocaleText(LCTYPE AType) {
    wchar_t buffer[80] = {};
    const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, AType, buffer, 80);
    return n > 1 ? win::Narrow(std::wstring_view(buffer, static_cast<size_t>(n - 1)))
                 : std::string();
}

// The text between the first two fields of a Windows picture format ("dd-MM-yyyy",
// "HH:mm:ss"): what lies between the first run of field letters and the next one.
std::string PictureSeparator(const std::string& APicture, const char* AFields,
                             const std::string& AFallback) {
    auto isField = [&](char AChar) { return std::string_view(AFields).find(AChar) != std::string_view::npos; };
    size_t i = 0;
    while (i < APicture.size() && !isField(APicture[i]))
        ++i;
    while (i < APicture.size() && isField(APicture[i]))
        ++i;
    size_t j = i;
    while (j < APicture.size() && !isField(APicture[j]))
        ++j;
    std::string sep = APicture.substr(i, j - i);
    // Quoted literals ('h' in some formats) lose their quotes.
    std::erase(sep, '\'');
    return sep.empty() || sep.size() > 4 || j >= APicture.size() ? AFallback : sep;
}

} // namespace

const TLocaleSeparators& UserLocaleSeparators() {
    static const TLocaleSeparators separators = [] {
        TLocaleSeparators result;
        std::string date = PictureSeparator(LocaleText(LOCALE_SSHORTDATE), "dMy", "");
        std::string time = PictureSeparator(LocaleText(LOCALE_STIMEFORMAT), "hHmst", "");
        if (date.empty())
            date = LocaleText(LOCALE_SDATE);
        if (time.empty())
            time = LocaleText(LOCALE_STIME);
        if (!date.empty())
            result.Date.swap(date);
        if (!time.empty())
            result.Time.swap(time);
        return result;
    }();
    return separators;
}

bool LocalTimeOf(std::time_t AWhen, std::tm& ATime) {
    ATime = std::tm{};
    if (localtime_s(&ATime, &AWhen) == 0)
        return true;
    ATime = std::tm{};
    return false;
}

TCollator::TCollator(const char* AName) {
    // The locale's name as Windows spells it ("nl-BE"); POSIX names ("nl_BE.UTF-8")
    // are turned into that form, and "" is the user's own.
    std::string name = AName ? AName : "";
    if (const size_t dot = name.find('.'); dot != std::string::npos)
        name.resize(dot);
    for (char& c : name)
        if (c == '_')
            c = '-';
    if (name == "C" || name == "POSIX")
        name = "en-US";
    FName = win::Widen(name);
    if (!FName.empty() && !IsValidLocaleName(FName.c_str()))
        FName = L"en-US";
}

TCollator::~TCollator() = default;

std::wstring TCollator::SortKey(std::string_view AText) const {
    const wchar_t* locale = FName.empty() ? LOCALE_NAME_USER_DEFAULT : FName.c_str();
    const std::wstring wide = win::Widen(AText);
    if (wide.empty())
        return {};
    const int length = static_cast<int>(wide.size());
    const DWORD flags = LCMAP_SORTKEY | LINGUISTIC_IGNORECASE;
    const int need = LCMapStringEx(locale, flags, wide.c_str(), length, nullptr, 0, nullptr,
                                   nullptr, 0);
    if (need <= 0) {
        std::wstring lower = wide;
        for (wchar_t& c : lower)
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        return lower;
    }
    // The key is bytes; each one becomes a unit of the wide string so that a plain
    // comparison of keys orders like the bytes do.
    std::string bytes(static_cast<size_t>(need), '\0');
    LCMapStringEx(locale, flags, wide.c_str(), length, reinterpret_cast<wchar_t*>(bytes.data()),
                  need, nullptr, nullptr, 0);
    std::wstring key;
    key.reserve(bytes.size());
    for (char b : bytes) {
        if (b == '\0')
            break;
        key += static_cast<wchar_t>(static_cast<unsigned char>(b));
    }
    return key;
}

} // namespace kivo
