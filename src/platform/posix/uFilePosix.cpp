#include "uFile.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

namespace {

namespace fs = std::filesystem;

void CloseFd(int& AFd) {
    if (AFd >= 0)
        ::close(AFd);
    AFd = -1;
}

bool WriteAll(int AFd, std::string_view AData, int& AErr) {
    const char* p = AData.data();
    size_t left = AData.size();
    while (left > 0) {
        const ssize_t put = ::write(AFd, p, left);
        if (put < 0) {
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
    return folder.empty() ? std::string(".") : folder;
}

// A process id taken from a temporary file's name still runs (or cannot be
// told apart from one that does: then the file is kept).
bool ProcessRuns(long APid) {
    if (APid <= 0 || APid > 0x3FFFFFFF)
        return true;
    return ::kill(static_cast<pid_t>(APid), 0) == 0 || errno != ESRCH;
}

// ".<name>.<pid>.<n>.tmp" -> pid, or 0 when the name is not of that pattern.
long TempFilePid(std::string_view AEntry, std::string_view AName) {
    std::string head = ".";
    head.append(AName);
    head += '.';
    if (!AEntry.starts_with(head) || !AEntry.ends_with(".tmp"))
        return 0;
    std::string_view rest = AEntry.substr(head.size(), AEntry.size() - head.size() - 4);
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= rest.size())
        return 0;
    for (char c : rest)
        if (c != '.' && (c < '0' || c > '9'))
            return 0;
    if (rest.find('.', dot + 1) != std::string_view::npos)
        return 0;
    long pid = 0;
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + dot, pid);
    return (ec == std::errc() && ptr == rest.data() + dot) ? pid : 0;
}

// Temporary files of an earlier save that died halfway never get renamed:
// nothing else would ever remove them.
void RemoveStaleTempFiles(const std::string& AFolder, const std::string& AName) {
    std::error_code ec;
    for (fs::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        const long pid = TempFilePid(entry, AName);
        if (pid == 0 || ProcessRuns(pid))
            continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(it->path().c_str());
    }
}

// A new file in AFolder for the content of ABase, opened with O_EXCL under a
// fresh name: never write through somebody else's file. Its descriptor, with
// ATemp naming it; -1 with ATemp empty and AErr set when none could be made.
int CreateTempFile(const std::string& AFolder, const std::string& ABase, std::string& ATemp,
                   int& AErr) {
    static std::atomic<unsigned> counter{0};
    int err = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        ATemp =
            (fs::path(AFolder) / fmt::format(".{}.{}.{}.tmp", ABase, static_cast<long>(::getpid()),
                                             counter.fetch_add(1)))
                .string();
        const int fd =
            ::open(ATemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0)
            return fd;
        err = errno;
        if (err != EEXIST)
            break;
    }
    AErr = err;
    ATemp.clear();
    return -1;
}

// Writes AContent to AFd, waits until it is on the disk and closes AFd (-1 after).
bool WriteDurably(int& AFd, std::string_view AContent, int& AErr) {
    if (!WriteAll(AFd, AContent, AErr))
        return false;
    if (::fsync(AFd) != 0) {
        AErr = errno;
        return false;
    }
    const int closed = ::close(AFd);
    AFd = -1;
    if (closed != 0) {
        AErr = errno;
        return false;
    }
    return true;
}

// Whether the station marked the file read-only for this process: the kernel's
// own answer for a user; for root, who may write anything, the mode bits (no
// write bit at all), since a locked file must stay locked for root too.
bool MarkedReadOnly(const std::string& APath, const struct stat& AInfo) {
    if (::geteuid() == 0)
        return (AInfo.st_mode & 0222) == 0;
    if (::faccessat(AT_FDCWD, APath.c_str(), W_OK, AT_EACCESS) == 0)
        return false;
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

bool IsMissingFileError(int AErr) {
    return AErr == ENOENT || AErr == ENOTDIR;
}

bool ReadRegularFile(const std::string& APath, std::size_t AMaxBytes, std::string& AContent,
                     int& AErr) {
    AContent.clear();
    AErr = 0;
    int fd = ::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        AErr = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        AErr = errno;
        CloseFd(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        AErr = S_ISDIR(st.st_mode) ? EISDIR : FileErrNotRegular;
        CloseFd(fd);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > AMaxBytes) {
        AErr = FileErrTooLarge;
        CloseFd(fd);
        return false;
    }
    try {
        std::string content;
        content.reserve(static_cast<size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                AErr = errno;
                CloseFd(fd);
                return false;
            }
            if (got == 0)
                break;
            // The file may grow while it is read: the cap holds all the same.
            if (content.size() + static_cast<size_t>(got) > AMaxBytes) {
                AErr = FileErrTooLarge;
                CloseFd(fd);
                return false;
            }
            content.append(buffer, static_cast<size_t>(got));
        }
        CloseFd(fd);
        AContent = std::move(content);
        return true;
    } catch (...) {
        CloseFd(fd);
        AErr = ENOMEM;
        return false;
    }
}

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
        if (len < 0 || static_cast<size_t>(len) >= link.size()) {
            AErr = len < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        link.resize(static_cast<size_t>(len));
        const fs::path next(link);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    AErr = ELOOP;
    return false;
}

bool ReplaceFileAtomic(const std::string& APath, std::string_view AContent, int& AErr) {
    std::string kept;
    return ReplaceFileAtomic(APath, AContent, AErr, kept);
}

// A rename either happens whole or not at all: nothing is ever left beside the file.
bool ReplaceFileAtomic(const std::string& APath, std::string_view AContent, int& AErr,
                       std::string& AKept) {
    AErr = 0;
    AKept.clear();
    std::string temp;
    int fd = -1;
    auto fail = [&](int AErrno) {
        CloseFd(fd);
        if (!temp.empty())
            ::unlink(temp.c_str());
        AErr = AErrno;
        return false;
    };
    try {
        std::string targetName;
        if (!ResolveLinks(APath, targetName, AErr))
            return false;
        const fs::path target(targetName);
        const std::string folder = FolderOf(target);
        const std::string base = target.filename().string();

        struct stat old {};
        const bool exists = ::stat(targetName.c_str(), &old) == 0;
        if (exists && !S_ISREG(old.st_mode))
            return fail(S_ISDIR(old.st_mode) ? EISDIR : FileErrNotRegular);
        if (exists && MarkedReadOnly(targetName, old))
            return fail(FileErrReadOnly);

        RemoveStaleTempFiles(folder, base);
        fd = CreateTempFile(folder, base, temp, AErr);
        if (fd < 0)
            return fail(AErr);
        if (exists)
            (void)::fchmod(fd, old.st_mode & 07777);
        if (!WriteDurably(fd, AContent, AErr))
            return fail(AErr);
        if (::rename(temp.c_str(), targetName.c_str()) != 0)
            return fail(errno);
        temp.clear();
        SyncFolder(folder);
        return true;
    } catch (...) {
        return fail(ENOMEM);
    }
}

bool FileModificationTime(const std::string& APath, std::time_t& ATime) {
    struct stat st {};
    if (::stat(APath.c_str(), &st) != 0)
        return false;
    ATime = st.st_mtime;
    return true;
}

bool CreateFolder(const std::string& APath, int& AErr) {
    AErr = 0;
    std::error_code ec;
    if (fs::is_directory(APath, ec))
        return true;
    fs::create_directories(APath, ec);
    if (fs::is_directory(APath, ec))
        return true;
    AErr = ec ? ec.value() : ENOTDIR;
    return false;
}

TAppendFile::~TAppendFile() {
    Close();
}

bool TAppendFile::Open(const std::string& AFolder, const std::string& AName, int& AErr) {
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
    FDevice = static_cast<uint64_t>(st.st_dev);
    FInode = static_cast<uint64_t>(st.st_ino);
    return true;
}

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
    const bool sized = ::fstat(fd, &st) == 0;
    int err = 0;
    if (WriteAll(fd, AData, err))
        return true;
    // Whatever part got in is cut off again; the caller sees why the write failed.
    if (sized)
        while (::ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
        }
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
    FHandle = -1;
    FFolder.clear();
    FName.clear();
}

} // namespace kivo
