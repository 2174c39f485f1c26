#include "uProgramFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace kivo {

namespace fs = std::filesystem;

namespace {

std::string EnvOrEmpty(const char* AName) {
    const char* value = std::getenv(AName);
    return value ? std::string(value) : std::string();
}

std::string StripTrailingSeparator(std::string APath) {
    while (APath.size() > 1 && APath.back() == '/')
        APath.pop_back();
    return APath;
}

bool EnsureFolder(const std::string& AFolder) {
    std::error_code ec;
    if (fs::is_directory(AFolder, ec))
        return true;
    return fs::create_directories(AFolder, ec) || fs::is_directory(AFolder, ec);
}

} // namespace

std::string PathJoin(const std::string& AFolder, const std::string& AName) {
    if (AFolder.empty())
        return AName;
    if (AFolder.back() == '/')
        return AFolder + AName;
    return AFolder + "/" + AName;
}

std::string ExecutableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty())
        return StripTrailingSeparator(fs::current_path(ec).string());
    return StripTrailingSeparator(exe.parent_path().string());
}

std::string UserConfigFolder() {
    std::string base = EnvOrEmpty("XDG_CONFIG_HOME");
    if (base.empty()) {
        std::string home = EnvOrEmpty("HOME");
        base = home.empty() ? std::string("/tmp") : PathJoin(home, ".config");
    }
    return PathJoin(StripTrailingSeparator(base), "KIVO-IO");
}

std::string ProgramFolder() {
    std::string home = EnvOrEmpty("KIVO_IO_HOME");
    if (!home.empty()) {
        home = StripTrailingSeparator(home);
        EnsureFolder(home);
        return home;
    }
    std::string exeFolder = ExecutableFolder();
    if (access(exeFolder.c_str(), W_OK) == 0)
        return exeFolder;
    std::string user = UserConfigFolder();
    EnsureFolder(user);
    return user;
}

} // namespace kivo
