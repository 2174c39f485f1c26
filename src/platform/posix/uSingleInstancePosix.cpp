#include "uSingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

namespace {

constexpr const char* LockFileName = "QUEX.KIVOIO.SingleInstance.lock";

std::string Join(const std::string& AFolder, const std::string& AName) {
    if (AFolder.empty() || AFolder.back() == '/')
        return AFolder + AName;
    return AFolder + "/" + AName;
}

// The temporary folder is shared by every user: our folder there must be ours
// alone, or another user could hold the lock (or plant a link) in our place.
bool PrivateFolderUsable(const std::string& AFolder, std::string& AError) {
    if (mkdir(AFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        AError = AFolder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (lstat(AFolder.c_str(), &st) != 0) {
        AError = AFolder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0077) != 0) {
        AError = AFolder + ": not a private folder of this user";
        return false;
    }
    return true;
}

} // namespace

std::string DefaultSingleInstanceLockPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0')
        return Join(runtime, LockFileName);
    std::error_code ec;
    std::string temp = std::filesystem::temp_directory_path(ec).string();
    if (ec || temp.empty())
        temp = "/tmp";
    return Join(Join(temp, "kivo-io-" + std::to_string(geteuid())), LockFileName);
}

TSingleInstance::TSingleInstance(std::string ALockPath) : FLockPath(std::move(ALockPath)) {}

TSingleInstance::~TSingleInstance() {
    Release();
}

TSingleInstanceResult TSingleInstance::Acquire() {
    if (FHandle >= 0)
        return TSingleInstanceResult::Acquired;
    FLastError.clear();

    const std::string folder = std::filesystem::path(FLockPath).parent_path().string();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool inRuntime = runtime != nullptr && *runtime != '\0' &&
                           std::filesystem::path(folder) == std::filesystem::path(runtime);
    if (!inRuntime && !folder.empty() && !PrivateFolderUsable(folder, FLastError))
        return TSingleInstanceResult::Unguarded;

    // Never follow a link, and keep the descriptor out of programs we might start.
    int fd = open(FLockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        FLastError = FLockPath + ": " + std::strerror(errno);
        return TSingleInstanceResult::Unguarded;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        close(fd);
        if (err == EWOULDBLOCK)
            return TSingleInstanceResult::AlreadyRunning;
        FLastError = FLockPath + ": " + std::strerror(err);
        return TSingleInstanceResult::Unguarded;
    }
    FHandle = fd;
    return TSingleInstanceResult::Acquired;
}

void TSingleInstance::Release() {
    if (FHandle < 0)
        return;
    // The file stays: removing it would let two copies lock two different files.
    flock(static_cast<int>(FHandle), LOCK_UN);
    close(static_cast<int>(FHandle));
    FHandle = -1;
}

} // namespace kivo
