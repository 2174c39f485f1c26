/*
 * Works out where the program's executable and settings live, and which folders are unsuitable for
 * its own files. Paths travel as narrow strings and are widened just for the Windows calls. The
 * folder getters pass their results through StripTrailingSeparator, so callers get no trailing
 * separator except on a root, and PathJoin adds one where needed. IsSystemFolder judges by
 * location alone, while CanWriteIn finds out by creating a file.
 */
#include "uProgramFolder.h"

#include "uProgramFolderOs.h"

#include "uWinText.h"

#include <filesystem>
#include <shlobj.h>
#include <system_error>

namespace kivo {

namespace fs = std::filesystem;

namespace {

bool IsSeparator(char AChar) {
    return AChar == '/' || AChar == '\\';
}

std::string KnownFolder(REFKNOWNFOLDERID AId) {
    wchar_t* path = nullptr;
    std::string result;
    if (SUCCEEDED(SHGetKnownFolderPath(AId, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr)
        result = win::Narrow(path);
    // The call wants this buffer freed whether it succeeded or not, and freeing null does nothing.
    CoTaskMemFree(path);
    return os::StripTrailingSeparator(result);
}

// Folds ASCII letters and turns slashes into backslashes, for comparison only; other letters keep
// their case.
std::string Lower(std::string AText) {
    for (char& c : AText) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c == '/')
            c = '\\';
    }
    return AText;
}

bool IsBelow(const std::string& AFolder, const std::string& ATop) {
    // An empty top, from a known folder that could not be found, would otherwise match every path,
    // and back() needs a character.
    if (ATop.empty())
        return false;
    const std::string folder = Lower(AFolder);
    const std::string top = Lower(ATop);
    // The prefix must end at a separator: "c:\windows\temp" is below "c:\windows", but
    // "c:\windows2" is not.
    return folder == top ||
           (folder.size() > top.size() && folder.compare(0, top.size(), top) == 0 &&
            (top.back() == '\\' || folder[top.size()] == '\\'));
}

} // namespace

namespace os {

std::string StripTrailingSeparator(std::string APath) {
    // "C:\" and "\" keep theirs: without it they name something else.
    while (APath.size() > 1 && IsSeparator(APath.back()) && !(APath.size() == 3 && APath[1] == ':'))
        APath.pop_back();
    return APath;
}

std::string EnvText(const char* AName) {
    return win::EnvVar(win::Widen(AName).c_str());
}

// Writable means a file can really be made there: the folder's attributes say
// nothing about its access rights, and Program Files is writable for an
// administrator while virtualised for everybody else.
bool CanWriteIn(const std::string& AFolder) {
    // The process id keeps two running instances from colliding on one name, since CREATE_NEW
    // fails if the file exists. Closing the handle also deletes the probe.
    const std::wstring probe =
        win::Widen(AFolder + "\\.kivo-io-write-test-" + std::to_string(GetCurrentProcessId()));
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

} // namespace os

std::string PathJoin(const std::string& AFolder, const std::string& AName) {
    if (AFolder.empty())
        return AName;
    if (IsSeparator(AFolder.back()))
        return AFolder + AName;
    return AFolder + "\\" + AName;
}

std::string ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        // A truncated path returns the full buffer size, so only a smaller count proves it
        // complete. The buffer doubles from 260 and gives up after a try at 33280.
        if (n < buffer.size()) {
            buffer.resize(n);
            return win::Narrow(buffer);
        }
        if (buffer.size() > 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string ExecutableFolder() {
    const std::string exe = ExecutablePath();
    const size_t cut = exe.find_last_of("/\\");
    if (exe.empty() || cut == std::string::npos) {
        std::error_code ec;
        return os::StripTrailingSeparator(win::Narrow(fs::current_path(ec).wstring()));
    }
    // Keeping the separator in the cut lets "C:\app.exe" give "C:\" rather than "C:"; deeper
    // folders lose it again.
    return os::StripTrailingSeparator(exe.substr(0, cut + 1));
}

std::string UserConfigFolder() {
    std::string base = win::EnvVar(L"APPDATA");
    if (base.empty())
        base = KnownFolder(FOLDERID_RoamingAppData);
    if (base.empty())
        base = KnownFolder(FOLDERID_LocalAppData);
    return PathJoin(os::StripTrailingSeparator(base), "KIVO-IO");
}

bool IsSystemFolder(const std::string& AFolder) {
    if (AFolder.empty())
        return false;
    for (const std::string& top :
         {KnownFolder(FOLDERID_Windows), KnownFolder(FOLDERID_ProgramFiles),
          KnownFolder(FOLDERID_ProgramFilesX86), KnownFolder(FOLDERID_ProgramData)})
        if (IsBelow(AFolder, top))
            return true;
    // A drive's root ("C:\") is no place for one program's files either.
    const std::string folder = os::StripTrailingSeparator(AFolder);
    // Length 2 or 3 covers "C:" and "C:\", while "C:\x" is already too long.
    return folder.size() <= 3 && folder.size() >= 2 && folder[1] == ':';
}

} // namespace kivo
