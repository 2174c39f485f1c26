#include "uProgramFolder.h"

#include "uProgramFolderOs.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace kivo {

namespace fs = std::filesystem;

namespace os {

std::string EnvText(const char* AName) {
    const char* value = std::getenv(AName);
    return value ? std::string(value) : std::string();
}

std::string StripTrailingSeparator(std::string APath) {
    while (APath.size() > 1 && APath.back() == '/')
        APath.pop_back();
    return APath;
}

bool CanWriteIn(const std::string& AFolder) {
    return access(AFolder.c_str(), W_OK) == 0;
}

} // namespace os

std::string PathJoin(const std::string& AFolder, const std::string& AName) {
    if (AFolder.empty())
        return AName;
    if (AFolder.back() == '/')
        return AFolder + AName;
    return AFolder + "/" + AName;
}

std::string ExecutablePath() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string ExecutableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty())
        return os::StripTrailingSeparator(fs::current_path(ec).string());
    return os::StripTrailingSeparator(exe.parent_path().string());
}

std::string UserConfigFolder() {
    std::string base = os::EnvText("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid for XDG and would follow the current folder.
    if (base.empty() || base.front() != '/') {
        std::string home = os::EnvText("HOME");
        base = home.empty() ? std::string("/tmp") : PathJoin(home, ".config");
    }
    return PathJoin(os::StripTrailingSeparator(base), "KIVO-IO");
}

bool IsSystemFolder(const std::string& AFolder) {
    // Relative paths cannot be judged; /proc/self/exe always gives an absolute one.
    if (AFolder.empty() || AFolder.front() != '/')
        return false;
    const fs::path folder = fs::path(AFolder).lexically_normal();
    if (folder == fs::path("/"))
        return true;
    // The first component decides: /usr/local/bin and /opt/kivo are as much the
    // system's as /usr/bin, and root can write to all of them.
    auto it = folder.begin();
    ++it; // past the root
    if (it == folder.end())
        return true;
    static const char* const SystemTops[] = {"usr",    "bin", "sbin", "lib", "lib32", "lib64",
                                             "libx32", "opt", "snap", "etc", "boot"};
    const std::string top = it->string();
    for (const char* name : SystemTops)
        if (top == name)
            return true;
    return false;
}

} // namespace kivo
