#pragma once
// What the choice of the program folder (uProgramFolder.cpp) asks of the system, for
// the two halves (posix/, win/) only.
#include <string>

namespace kivo::os {

// An environment variable as UTF-8; empty when unset.
std::string EnvText(const char* AName);
// APath without the separators at its end, except where that would name another folder
// ("/", and on Windows "C:\").
std::string StripTrailingSeparator(std::string APath);
// Whether this process may make files in AFolder.
bool CanWriteIn(const std::string& AFolder);

} // namespace kivo::os
