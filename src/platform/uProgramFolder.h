#pragma once
#include <string>

namespace kivo {

// The folder of the running executable, without a trailing separator.
std::string ExecutableFolder();

// Where the program's files (settings, filter, LOG, icon) live:
// KIVO_IO_HOME when set; otherwise the executable's folder when it is writable;
// otherwise the per-user folder $XDG_CONFIG_HOME/KIVO-IO (~/.config/KIVO-IO).
// The folder is created when missing. Decided once by the start-up code.
std::string ProgramFolder();

// The per-user fallback folder, not created.
std::string UserConfigFolder();

// Joins a folder and a name with one separator.
std::string PathJoin(const std::string& AFolder, const std::string& AName);

} // namespace kivo
