#pragma once
// The file operations the program's own files need: reading a small file that
// must be a regular file, replacing a file atomically, appending to the log of
// the day without following links, and creating folders. Errors are errno
// values, or one of the two codes below; the caller words them for the user.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kivo {

// The path names a FIFO, a device, a socket or a folder: never read or replaced.
inline constexpr int FileErrNotRegular = -1;
// The file is larger than the cap of the read.
inline constexpr int FileErrTooLarge = -2;
// The file is marked read-only (its mode bits, or its attribute on Windows): the
// station has locked it, so it is never replaced. Root, who may write anything,
// is held to the mode bits all the same.
inline constexpr int FileErrReadOnly = -3;

// What the program reads at start is never more than this.
inline constexpr std::size_t FileReadCap = 16u * 1024u * 1024u;

// True for the errors that mean "there is no such file" (nothing to read).
bool IsMissingFileError(int AErr);

// Reads a whole regular file of at most AMaxBytes. The open never waits (a FIFO
// or a device cannot hold the caller up) and the type is checked on the open
// descriptor. Symlinks are followed. On failure AErr says why (ENOENT when the
// file does not exist) and AContent is empty.
bool ReadRegularFile(const std::string& APath, std::size_t AMaxBytes, std::string& AContent,
                     int& AErr);

// The file a path finally names, its symlinks followed (relative targets are
// taken from the link's folder). A dangling link gives the missing target; a
// path that is no link comes back as it is. False (ELOOP) for a loop. On Windows every
// path comes back as it is, and the writers below refuse a link instead.
bool ResolveLinks(const std::string& APath, std::string& ATarget, int& AErr);

// Replaces the file APath names with AContent, atomically: a temporary file
// ".<name>.<pid>.<n>.tmp" beside the file (beside the link's target when APath
// is a symlink, so the link stays) is written, flushed to disk and renamed over
// it. Keeps the permission bits of an existing file; refuses to replace anything
// but a regular file, and a file marked read-only (FileErrReadOnly). Temporary
// files of this pattern left by a process that no longer runs are removed first.
// On failure the old file is untouched, with one exception on Windows: when the
// system's replace failed halfway and the old file could not be put back under
// its name, whatever holds the settings is left beside it and AKept names that
// file (the old file under a ".bak" name, or the new one under its temporary
// name). AKept is empty otherwise.
bool ReplaceFileAtomic(const std::string& APath, std::string_view AContent, int& AErr,
                       std::string& AKept);
bool ReplaceFileAtomic(const std::string& APath, std::string_view AContent, int& AErr);

// When the file a path names was last written (links followed). False when it
// cannot be told.
bool FileModificationTime(const std::string& APath, std::time_t& ATime);

// Creates a folder with its parents. True when it exists as a folder afterwards.
bool CreateFolder(const std::string& APath, int& AErr);

// One file in one folder, opened for appending. The folder must be a real
// folder (not a symlink) and the file a regular file that is no symlink either.
class TAppendFile {
public:
    TAppendFile() = default;
    ~TAppendFile();
    TAppendFile(const TAppendFile&) = delete;
    TAppendFile& operator=(const TAppendFile&) = delete;

    // Creates the file when missing; closes what was open before.
    bool Open(const std::string& AFolder, const std::string& AName, int& AErr);
    bool IsOpen() const { return FHandle != -1; }
    // True while the open file is still the one that the folder and name give
    // (nobody removed, renamed or replaced it, nor turned the folder into a link).
    bool StillInPlace() const;
    // Appends all of AData or nothing: a write cut short (a full disk) is taken
    // back, so a file of lines never ends in half a line. False when not
    // everything could be written.
    bool Append(std::string_view AData);
    // The size of the open file in bytes; false when it cannot be told.
    bool Size(uint64_t& ASize) const;
    void Close();

private:
    std::intptr_t FHandle = -1; // descriptor, or a HANDLE on Windows
    std::string FFolder;
    std::string FName;
    uint64_t FDevice = 0;
    uint64_t FInode = 0;
};

} // namespace kivo
