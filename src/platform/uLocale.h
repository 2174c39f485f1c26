#pragma once
// What the user's locale says about dates, times and the order of texts.
#include <ctime>
#include <string>
#include <string_view>

namespace kivo {

// The separators of the user's date and time formats (LC_TIME of the
// environment), read once: "/" and ":" where the locale does not tell.
struct TLocaleSeparators {
    std::string Date = "/";
    std::string Time = ":";
};
const TLocaleSeparators& UserLocaleSeparators();

// The text between the hour and the minute of a strftime time format, and the
// one between the first two fields of a date format; AFallback when there is none.
std::string TimeSeparatorOf(std::string_view AFormat, std::string_view AFallback);
std::string DateSeparatorOf(std::string_view AFormat, std::string_view AFallback);

// The local calendar time of AWhen. False (ATime zeroed) when it cannot be told.
bool LocalTimeOf(std::time_t AWhen, std::tm& ATime);

// Ordering of UTF-8 texts without regard to letter case, in the collation of a
// locale. Case mapping knows Unicode even where the locale is plain C.
class TCollator {
public:
    // AName names the locale; "" is the user's (LC_COLLATE of the environment),
    // and an unknown one falls back to C.UTF-8.
    explicit TCollator(const char* AName);
    ~TCollator();
    TCollator(const TCollator&) = delete;
    TCollator& operator=(const TCollator&) = delete;

    // A key whose plain comparison orders texts without regard to letter case.
    // Bytes that are not UTF-8 count as U+FFFD.
    std::wstring SortKey(std::string_view AText) const;

private:
    void* FLocale = nullptr; // locale_t (POSIX)
    std::wstring FName;      // the locale's name (Windows); empty for the user's
};

} // namespace kivo
