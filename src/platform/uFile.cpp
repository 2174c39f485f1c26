#include "uFile.h"

#include "uFileOs.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fmt/format.h>
#include <system_error>

namespace kivo {

namespace fs = std::filesystem;

namespace {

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

} // namespace

namespace os {

void RemoveStaleTempFiles(const std::string& AFolder, const std::string& AName) {
    std::error_code ec;
    for (fs::directory_iterator it(FsPath(AFolder), ec), end; !ec && it != end; it.increment(ec)) {
        const long pid = TempFilePid(Utf8Path(it->path().filename()), AName);
        if (pid != 0 && !ProcessRuns(pid))
            RemovePlainFile(it->path());
    }
}

std::intptr_t CreateTempFile(const std::string& AFolder, const std::string& ABase,
                             std::string& ATemp, int& AErr) {
    static std::atomic<unsigned> counter{0};
    int err = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        ATemp =
            PathIn(AFolder, fmt::format(".{}.{}.{}.tmp", ABase, ProcessId(), counter.fetch_add(1)));
        const std::intptr_t handle = CreateNewFile(ATemp, err);
        if (handle != -1)
            return handle;
        if (err != EEXIST)
            break;
    }
    AErr = err;
    ATemp.clear();
    return -1;
}

} // namespace os

bool IsMissingFileError(int AErr) {
    return AErr == ENOENT || AErr == ENOTDIR;
}

bool ReadRegularFile(const std::string& APath, std::size_t AMaxBytes, std::string& AContent,
                     int& AErr) {
    AContent.clear();
    AErr = 0;
    uint64_t size = 0;
    std::intptr_t handle = os::OpenRegularFile(APath, size, AErr);
    if (handle == -1)
        return false;
    if (size > AMaxBytes) {
        AErr = FileErrTooLarge;
        os::CloseFile(handle);
        return false;
    }
    try {
        std::string content;
        content.reserve(static_cast<size_t>(size));
        char buffer[65536];
        for (;;) {
            std::size_t got = 0;
            if (!os::ReadFileSome(handle, buffer, sizeof buffer, got, AErr)) {
                os::CloseFile(handle);
                return false;
            }
            if (got == 0)
                break;
            // The file may grow while it is read: the cap holds all the same.
            if (content.size() + got > AMaxBytes) {
                AErr = FileErrTooLarge;
                os::CloseFile(handle);
                return false;
            }
            content.append(buffer, got);
        }
        os::CloseFile(handle);
        AContent = std::move(content);
        return true;
    } catch (...) {
        os::CloseFile(handle);
        AErr = ENOMEM;
        return false;
    }
}

bool ReplaceFileAtomic(const std::string& APath, std::string_view AContent, int& AErr) {
    std::string kept;
    return ReplaceFileAtomic(APath, AContent, AErr, kept);
}

bool ReplaceFileAtomic(const std::string& APath, std::string_view AContent, int& AErr,
                       std::string& AKept) {
    AErr = 0;
    AKept.clear();
    std::string temp;
    std::intptr_t handle = -1;
    auto fail = [&](int AErrno) {
        os::CloseFile(handle);
        if (!temp.empty())
            os::RemoveFile(temp);
        AErr = AErrno;
        return false;
    };
    try {
        std::string target;
        if (!ResolveLinks(APath, target, AErr))
            return false;
        std::string folder;
        std::string base;
        os::SplitPath(target, folder, base);
        os::TOldFile old;
        if (const int err = os::CheckReplaceable(target, old); err != 0)
            return fail(err);

        os::RemoveStaleTempFiles(folder, base);
        int err = 0;
        handle = os::CreateTempFile(folder, base, temp, err);
        if (handle == -1)
            return fail(err);
        if (!os::WriteDurably(handle, AContent, old, err))
            return fail(err);
        // From here on the move decides what stays on the disk.
        const std::string moved = std::move(temp);
        temp.clear();
        return os::MoveIntoPlace(target, moved, old, AErr, AKept);
    } catch (...) {
        return fail(ENOMEM);
    }
}

bool CreateFolder(const std::string& APath, int& AErr) {
    AErr = 0;
    std::error_code ec;
    const fs::path path = os::FsPath(APath);
    if (fs::is_directory(path, ec))
        return true;
    fs::create_directories(path, ec);
    if (fs::is_directory(path, ec))
        return true;
    AErr = ec ? ec.value() : ENOTDIR;
    return false;
}

TAppendFile::~TAppendFile() {
    Close();
}

} // namespace kivo
