/*
 * Reads, replaces and appends to files through POSIX calls, reporting most failures as errno
 * values or FileErr codes. The replacement steps fit together in one order: CheckReplaceable
 * records the old file's mode, CreateNewFile makes a new file, WriteDurably fills, syncs and
 * closes it, and MoveIntoPlace renames it over the target. TAppendFile keeps its descriptor
 * together with the file's device and inode, so that StillInPlace can tell whether the path still
 * leads to the file being written.
 */
#include "uFile.h"

#include "uFileOs.h"

#include <cerrno>
#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

namespace {

namespace fs = std::filesystem;

// Resets the variable to -1, so a second call does nothing; closing the same number twice could
// hit a descriptor opened in between.
void CloseFd(int& AFd) {
    if (AFd >= 0)
        ::close(AFd);
    AFd = -1;
}

// One write may take less than asked, so the loop goes on from where it stopped: of 10 bytes with
// 4 taken, it offers the remaining 6. Empty data succeeds without a call. On failure the bytes
// already written stay in the file.
bool WriteAll(int AFd, std::string_view AData, int& AErr) {
    const char* p = AData.data();
    size_t left = AData.size();
    while (left > 0) {
        const ssize_t put = ::write(AFd, p, left);
        if (put < 0) {
            // A signal arrived before any byte was written, so the same range is offered again.
            if (errno == EINTR)
                continue;
            AErr = errno;
            return false;
        }
        p += put;
        left -= static_cast<size_t>(put);
    }
    return true;
}

std::string FolderOf(const fs::path& APath) {
    std::string folder = APath.parent_path().string();
    // A bare name such as "a.txt" has an empty parent, which open would refuse; "." names the same
    // folder.
    return folder.empty() ? std::string(".") : folder;
}

// Whether the station marked the file read-only for this process: the kernel's
// own answer for a user; for root, who may write anything, the mode bits (no
// write bit at all), since a locked file must stay locked for root too.
bool MarkedReadOnly(const std::string& APath, const struct stat& AInfo) {
    if (::geteuid() == 0)
        return (AInfo.st_mode & 0222) == 0;
    // AT_EACCESS asks for the effective user, the one that counts when a file is opened.
    if (::faccessat(AT_FDCWD, APath.c_str(), W_OK, AT_EACCESS) == 0)
        return false;
    // Other errors, such as a file that has just vanished, do not count as a read-only mark.
    return errno == EACCES || errno == EROFS;
}

// Makes a rename in AFolder durable; a failure here loses nothing already written.
void SyncFolder(const std::string& AFolder) {
    int dir = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        CloseFd(dir);
    }
}

} // namespace

namespace os {

fs::path FsPath(const std::string& APath) {
    return fs::path(APath);
}

std::string Utf8Path(const fs::path& APath) {
    return APath.string();
}

std::intptr_t OpenRegularFile(const std::string& APath, uint64_t& ASize, int& AErr) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, before the type check
    // below can refuse it.
    int fd = ::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        AErr = errno;
        return -1;
    }
    struct stat st {};
    // Asked of the descriptor, not the path, so type and size belong to the file that was really
    // opened.
    if (::fstat(fd, &st) != 0) {
        AErr = errno;
        CloseFd(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        AErr = S_ISDIR(st.st_mode) ? EISDIR : FileErrNotRegular;
        CloseFd(fd);
        return -1;
    }
    ASize = static_cast<uint64_t>(st.st_size);
    return fd;
}

// May deliver less than ASize. True with AGot at 0 means the end of the file when ASize is above
// 0.
bool ReadFileSome(std::intptr_t AHandle, char* ABuffer, std::size_t ASize, std::size_t& AGot,
                  int& AErr) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(AHandle), ABuffer, ASize);
        if (got >= 0) {
            AGot = static_cast<std::size_t>(got);
            return true;
        }
        if (errno != EINTR) {
            AErr = errno;
            return false;
        }
    }
}

void CloseFile(std::intptr_t& AHandle) {
    if (AHandle >= 0)
        ::close(static_cast<int>(AHandle));
    AHandle = -1;
}

bool ProcessRuns(long APid) {
    // An id out of range counts as running. To kill, 0 and negative numbers would mean process
    // groups, not one process.
    if (APid <= 0 || APid > 0x3FFFFFFF)
        return true;
    // Signal 0 only tests for existence. EPERM still means that the process exists, so ESRCH alone
    // counts as gone.
    return ::kill(static_cast<pid_t>(APid), 0) == 0 || errno != ESRCH;
}

unsigned long ProcessId() {
    return static_cast<unsigned long>(::getpid());
}

void RemovePlainFile(const fs::path& APath) {
    struct stat st {};
    // lstat does not follow links, so a link at this path is left alone, as is a folder.
    if (::lstat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(APath.c_str());
}

std::string PathIn(const std::string& AFolder, const std::string& AName) {
    // An absolute AName replaces AFolder altogether, as the path operator defines it.
    return (fs::path(AFolder) / AName).string();
}

// O_EXCL makes this fail when the name is taken, even by a dangling link, so no existing file is
// ever opened or emptied here.
std::intptr_t CreateNewFile(const std::string& APath, int& AErr) {
    const int fd =
        ::open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        AErr = errno;
    return fd;
}

void SplitPath(const std::string& APath, std::string& AFolder, std::string& AName) {
    const fs::path path(APath);
    AFolder = FolderOf(path);
    AName = path.filename().string();
}

int CheckReplaceable(const std::string& ATarget, TOldFile& AOld) {
    struct stat old {};
    // stat follows links, so the target's own type and mode count. When it fails, the zeroed
    // structure gives Mode 0.
    AOld.Exists = ::stat(ATarget.c_str(), &old) == 0;
    AOld.Mode = static_cast<uint32_t>(old.st_mode & 07777);
    if (AOld.Exists && !S_ISREG(old.st_mode))
        return S_ISDIR(old.st_mode) ? EISDIR : FileErrNotRegular;
    if (AOld.Exists && MarkedReadOnly(ATarget, old))
        return FileErrReadOnly;
    return 0;
}

bool WriteDurably(std::intptr_t& AHandle, std::string_view AContent, const TOldFile& AOld,
                  int& AErr) {
    const int fd = static_cast<int>(AHandle);
    // The mode is set before the content goes in, so the text of a private file does not lie under
    // the wider creation mode meanwhile.
    if (AOld.Exists)
        (void)::fchmod(fd, static_cast<mode_t>(AOld.Mode));
    if (!WriteAll(fd, AContent, AErr))
        return false;
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd) != 0) {
        AErr = errno;
        return false;
    }
    const int closed = ::close(fd);
    // Linux frees the descriptor even when close reports an error, so it must not be closed again.
    // After the earlier failures AHandle is still open and remains the caller's to close.
    AHandle = -1;
    if (closed != 0) {
        AErr = errno;
        return false;
    }
    return true;
}

// A rename either happens whole or not at all: nothing is ever left beside the file.
bool MoveIntoPlace(const std::string& ATarget, const std::string& ATemp, const TOldFile&, int& AErr,
                   std::string&) {
    if (::rename(ATemp.c_str(), ATarget.c_str()) != 0) {
        // Kept before the unlink, which may change errno.
        AErr = errno;
        ::unlink(ATemp.c_str());
        return false;
    }
    SyncFolder(FolderOf(fs::path(ATarget)));
    return true;
}

void RemoveFile(const std::string& APath) {
    ::unlink(APath.c_str());
}

} // namespace os

// Follows links at the last part of the path one by one. A path that lstat cannot read is accepted
// as the target, so a link to a file not yet made resolves to that file's path.
bool ResolveLinks(const std::string& APath, std::string& ATarget, int& AErr) {
    AErr = 0;
    fs::path path(APath);
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            ATarget = path.string();
            return true;
        }
        std::string link(4096, '\0');
        const ssize_t len = ::readlink(path.c_str(), link.data(), link.size());
        // readlink cuts long text silently, so a completely filled buffer is treated as too long.
        if (len < 0 || static_cast<size_t>(len) >= link.size()) {
            AErr = len < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        link.resize(static_cast<size_t>(len));
        const fs::path next(link);
        // A relative link counts from the folder that holds it: /a/x pointing to ../b/y becomes
        // /a/../b/y.
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    // Forty links in a row are taken for a loop.
    AErr = ELOOP;
    return false;
}

bool FileModificationTime(const std::string& APath, std::time_t& ATime) {
    struct stat st {};
    if (::stat(APath.c_str(), &st) != 0)
        return false;
    ATime = st.st_mtime;
    return true;
}

bool TAppendFile::Open(const std::string& AFolder, const std::string& AName, int& AErr) {
    // The former file is let go first, so a failed Open leaves the object closed.
    Close();
    AErr = 0;
    // The folder itself must not be a link: opened with O_NOFOLLOW, the file
    // is then found inside exactly that folder.
    int dir = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        AErr = errno;
        return false;
    }
    int fd = ::openat(dir, AName.c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        AErr = errno;
    // The folder is needed only for openat; its error was stored first because this close may
    // change errno.
    CloseFd(dir);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        AErr = FileErrNotRegular;
        CloseFd(fd);
        return false;
    }
    FHandle = fd;
    FFolder = AFolder;
    FName = AName;
    // Device and inode together identify the file, whatever its name becomes.
    FDevice = static_cast<uint64_t>(st.st_dev);
    FInode = static_cast<uint64_t>(st.st_ino);
    return true;
}

// A descriptor keeps writing to its file after that file is renamed or deleted. If the file was
// moved away and a new one made under the name, the inode differs and the answer is false.
bool TAppendFile::StillInPlace() const {
    if (FHandle < 0)
        return false;
    struct stat folder {};
    if (::lstat(FFolder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return false;
    struct stat file {};
    const std::string path = (fs::path(FFolder) / FName).string();
    return ::lstat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
           static_cast<uint64_t>(file.st_dev) == FDevice &&
           static_cast<uint64_t>(file.st_ino) == FInode;
}

bool TAppendFile::Append(std::string_view AData) {
    if (FHandle < 0)
        return false;
    const int fd = static_cast<int>(FHandle);
    struct stat st {};
    // The size before the write is what a failure cuts back to: with 100 bytes and 30 of 50 more
    // written, the file returns to 100.
    const bool sized = ::fstat(fd, &st) == 0;
    int err = 0;
    if (WriteAll(fd, AData, err))
        return true;
    // Whatever part got in is cut off again; the caller sees why the write failed.
    if (sized)
        while (::ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
        }
    // ftruncate may have changed errno, so the write's own error is put back last.
    errno = err;
    return false;
}

bool TAppendFile::Size(uint64_t& ASize) const {
    struct stat st {};
    if (FHandle < 0 || ::fstat(static_cast<int>(FHandle), &st) != 0)
        return false;
    ASize = static_cast<uint64_t>(st.st_size);
    return true;
}

void TAppendFile::Close() {
    if (FHandle >= 0)
        ::close(static_cast<int>(FHandle));
    // The stored device and inode may stay, since StillInPlace looks at the handle first.
    FHandle = -1;
    FFolder.clear();
    FName.clear();
}

} // namespace kivo
