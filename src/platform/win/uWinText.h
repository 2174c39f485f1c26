#pragma once
// Text at the edge of the Win32 API: the program holds UTF-8, Windows takes UTF-16.
// Every path and text handed to Windows goes through these, never through the
// "ANSI" calls, whose code page cannot hold a name like C:\Users\Françoise.
#include <windows.h>

#include <string>
#include <string_view>

namespace kivo::win {

// Bytes that are not UTF-8 become U+FFFD.
std::wstring Widen(std::string_view AText);
std::string Narrow(std::wstring_view AText);

// The system's one-line message for a Win32 error code, in UTF-8.
std::string ErrorText(DWORD ACode);

// An environment variable read through the wide call; empty when unset.
std::string EnvVar(const wchar_t* AName);

// Win32 error codes as the errno values the layers above know (ENOENT for a
// missing file...); codes without an errno counterpart keep their number.
int ErrnoOf(DWORD ACode);

} // namespace kivo::win
