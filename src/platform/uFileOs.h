#pragma once
// Between the shared part of the file functions (uFile.cpp) and their two halves
// (posix/, win/), for those files only. A handle here is a descriptor, or a HANDLE on
// Windows, -1 for none; paths are UTF-8, and errors errno values.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::os {

// What each half implements.

// A UTF-8 path in the form the standard library hands to the system, and back.
std::filesystem::path FsPath(const std::string& APath);
std::string Utf8Path(const std::filesystem::path& APath);

// Opens a regular file for reading without waiting (a FIFO or a device cannot hold the
// caller up), its type checked on the open handle; its size in ASize. -1 with AErr.
std::intptr_t OpenRegularFile(const std::string& APath, uint64_t& ASize, int& AErr);
// Reads what comes next, up to ASize bytes; AGot 0 at the end. False with AErr.
bool ReadFileSome(std::intptr_t AHandle, char* ABuffer, std::size_t ASize, std::size_t& AGot,
                  int& AErr);
void CloseFile(std::intptr_t& AHandle); // -1 afterwards

// Whether the process with this id (taken from a file name) still runs, or cannot be
// told apart from one that does.
bool ProcessRuns(long APid);
unsigned long ProcessId();
// Removes the file at APath when it is a plain file (no folder, no link).
void RemovePlainFile(const std::filesystem::path& APath);
// The path of AName in AFolder, as the replace writes it.
std::string PathIn(const std::string& AFolder, const std::string& AName);
// A new file at APath, open for writing; never an existing one (EEXIST then). -1 with AErr.
std::intptr_t CreateNewFile(const std::string& APath, int& AErr);

// The folder ("." for none) and the name of the file APath names.
void SplitPath(const std::string& APath, std::string& AFolder, std::string& AName);
// What the replace needs to know of the file it replaces.
struct TOldFile {
    bool Exists = false;
    uint32_t Mode = 0; // its permission bits, which the new file keeps (POSIX)
};
// Whether ATarget may be replaced: a missing file, or a regular one that is not marked
// read-only. 0, or the error to report (EISDIR, FileErrNotRegular, FileErrReadOnly).
int CheckReplaceable(const std::string& ATarget, TOldFile& AOld);
// Writes AContent to the new file AHandle, waits until it is on the disk and closes it
// (-1 afterwards; left open on a failure before that). False with AErr.
bool WriteDurably(std::intptr_t& AHandle, std::string_view AContent, const TOldFile& AOld,
                  int& AErr);
// Puts the written temporary file ATemp in the place of ATarget. On failure the
// temporary file is gone, or AKept names what holds the settings when the old file
// could not be put back (see ReplaceFileAtomic).
bool MoveIntoPlace(const std::string& ATarget, const std::string& ATemp, const TOldFile& AOld,
                   int& AErr, std::string& AKept);
void RemoveFile(const std::string& APath);

// What the shared part gives the halves.

// Removes the temporary files ".<AName>.<pid>.<n>.tmp" in AFolder whose process no
// longer runs: an earlier save that died halfway never renamed them, and nothing else
// would ever remove them.
void RemoveStaleTempFiles(const std::string& AFolder, const std::string& AName);
// A new temporary file ".<ABase>.<pid>.<n>.tmp" in AFolder under a fresh name, so a
// save never writes through somebody else's file. Its handle, with ATemp naming it; -1
// with ATemp empty and AErr set when none could be made.
std::intptr_t CreateTempFile(const std::string& AFolder, const std::string& ABase,
                             std::string& ATemp, int& AErr);

} // namespace kivo::os
