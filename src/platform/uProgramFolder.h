#pragma once
#include <string>

namespace kivo {

// The running executable's own file; empty when it cannot be told.
std::string ExecutablePath();

// The folder of the running executable, without a trailing separator.
std::string ExecutableFolder();

// Where the program's files (settings, filter, LOG, icon) live:
// KIVO_IO_HOME when set; otherwise ProgramFolderFor(ExecutableFolder()).
// The folder is created when missing. Decided once by the start-up code.
std::string ProgramFolder();

// The folder for the files of a program whose executable lies in AExeFolder,
// KIVO_IO_HOME aside: that folder when it is writable and not a system folder,
// otherwise the per-user folder. Not created.
std::string ProgramFolderFor(const std::string& AExeFolder);

// True for the folders of the system (/usr, /bin, /sbin, /lib*, /opt, /snap,
// /etc, /boot and everything below them) and for "/" itself: where an
// installed program lies, so its users' files never belong there.
bool IsSystemFolder(const std::string& AFolder);

// The per-user fallback folder, not created.
std::string UserConfigFolder();

// Joins a folder and a name with one separator.
std::string PathJoin(const std::string& AFolder, const std::string& AName);

} // namespace kivo
