#pragma once
// Between the shared part of the second-start request (uShowRequest.cpp) and its two
// halves (posix/, win/), for those files only.
#include <cstddef>
#include <functional>
#include <string>

namespace kivo::os {

// What the two copies say to each other: one line each.
inline constexpr const char* ShowRequestLine = "show\n";
inline constexpr const char* ShowAnswerLine = "ok\n";
// What one request may take, so a peer that connects and says nothing cannot hold the
// listener up.
inline constexpr int ShowRequestTimeoutMs = 1000;

// One read of the system for ReadShortLine: up to ASize bytes into ABuffer within
// ALeftMs. The bytes read; 0 to ask again (a signal came in between); below 0 when
// nothing more comes (time-out, end, error).
using TReadSome = std::function<long(char* ABuffer, std::size_t ASize, int ALeftMs)>;
// Reads until a line end, AMax bytes, the peer's end or ATimeoutMs.
std::string ReadShortLine(std::size_t AMax, int ATimeoutMs, const TReadSome& ARead);

} // namespace kivo::os
