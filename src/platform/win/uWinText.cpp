/*
 * Converts text between UTF-8 and UTF-16 and turns Win32 answers into forms the rest of the
 * program can use: error codes into messages or errno values, environment variables into UTF-8.
 * Both conversions call the system twice, first for the length and then for the text, and give an
 * empty string when the first call fails.
 */
#include "uWinText.h"

#include <cerrno>

namespace kivo::win {

// The length is passed explicitly, so AText needs no closing zero and none is counted in the
// result.
std::wstring Widen(std::string_view AText) {
    if (AText.empty())
        return {};
    const int size = static_cast<int>(AText.size());
    const int need = MultiByteToWideChar(CP_UTF8, 0, AText.data(), size, nullptr, 0);
    if (need <= 0)
        return {};
    std::wstring out(static_cast<size_t>(need), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, AText.data(), size, out.data(), need);
    return out;
}

std::string Narrow(std::wstring_view AText) {
    if (AText.empty())
        return {};
    const int size = static_cast<int>(AText.size());
    const int need = WideCharToMultiByte(CP_UTF8, 0, AText.data(), size, nullptr, 0, nullptr, nullptr);
    if (need <= 0)
        return {};
    std::string out(static_cast<size_t>(need), '\0');
    WideCharToMultiByte(CP_UTF8, 0, AText.data(), size, out.data(), need, nullptr, nullptr);
    return out;
}

// The system allocates the message, hence LocalFree. Line breaks inside it become spaces, those at
// its end vanish, and a code without a message gives "Error" and its number, so the result is
// never empty.
std::string ErrorText(DWORD ACode) {
    wchar_t* buffer = nullptr;
    const DWORD len = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, ACode, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (len > 0 && buffer != nullptr)
        text = Narrow(std::wstring_view(buffer, len));
    if (buffer != nullptr)
        LocalFree(buffer);
    // One line: the system ends its messages with CR LF.
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    if (text.empty())
        text = "Error " + std::to_string(ACode);
    return text;
}

std::string EnvVar(const wchar_t* AName) {
    // This length counts the closing zero, the second call's does not: for "abc" need is 4 and got
    // is 3. A got of 4 or more means the variable grew between the calls, and the result is empty.
    const DWORD need = GetEnvironmentVariableW(AName, nullptr, 0);
    if (need == 0)
        return {};
    std::wstring value(need, L'\0');
    const DWORD got = GetEnvironmentVariableW(AName, value.data(), need);
    if (got == 0 || got >= need)
        return {};
    value.resize(got);
    return Narrow(value);
}

int ErrnoOf(DWORD ACode) {
    switch (ACode) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return static_cast<int>(ACode);
    }
}

} // namespace kivo::win
