#include "uFile.h"

#include "uFileOs.h"
#include "uFileWinReplace.h"
#include "uWinText.h"

#include <cerrno>
#include <filesystem>

namespace kivo {

namespace {

namespace fs = std::filesystem;

// Other programs (a viewer, a backup) may read, and the day's log may be renamed
// or removed while it is open: nothing here locks a user out of a file.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE AsHandle(std::intptr_t AValue) {
    return reinterpret_cast<HANDLE>(AValue);
}

void CloseH(HANDLE& AHandle) {
    if (AHandle != INVALID_HANDLE_VALUE)
        CloseHandle(AHandle);
    AHandle = INVALID_HANDLE_VALUE;
}

int LastErrno() {
    return win::ErrnoOf(GetLastError());
}

bool WriteAll(HANDLE AHandle, std::string_view AData, int& AErr) {
    const char* p = AData.data();
    size_t left = AData.size();
    while (left > 0) {
        const DWORD chunk = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
        DWORD put = 0;
        if (!WriteFile(AHandle, p, chunk, &put, nullptr) || put == 0) {
            AErr = put == 0 && GetLastError() == ERROR_SUCCESS ? EIO : LastErrno();
            return false;
        }
        p += put;
        left -= put;
    }
    return true;
}

// What a path names, without following a link at its end.
bool Attributes(const std::wstring& APath, DWORD& AAttributes) {
    AAttributes = GetFileAttributesW(APath.c_str());
    return AAttributes != INVALID_FILE_ATTRIBUTES;
}

bool IsLinkOrFolder(DWORD AAttributes) {
    return (AAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
}

// A regular disk file, not a device (COM1, NUL, CON are valid file names here)
// nor a pipe; a folder gives EISDIR.
int CheckRegular(HANDLE AHandle, BY_HANDLE_FILE_INFORMATION& AInfo) {
    if (GetFileType(AHandle) != FILE_TYPE_DISK)
        return FileErrNotRegular;
    if (!GetFileInformationByHandle(AHandle, &AInfo))
        return LastErrno();
    if ((AInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EISDIR;
    if ((AInfo.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return FileErrNotRegular;
    return 0;
}

std::string FolderOf(const std::string& APath) {
    const size_t cut = APath.find_last_of("/\\");
    if (cut == std::string::npos)
        return ".";
    if (cut == 0 || (cut == 2 && APath[1] == ':'))
        return APath.substr(0, cut + 1);
    return APath.substr(0, cut);
}

std::string NameOf(const std::string& APath) {
    const size_t cut = APath.find_last_of("/\\");
    return cut == std::string::npos ? APath : APath.substr(cut + 1);
}

bool Exists(const std::wstring& APath) {
    return GetFileAttributesW(APath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

namespace win {

TReplaceStep NextReplaceStep(const TReplaceState& A) {
    if (!A.TargetThere) {
        if (A.BackupThere && !A.RestoreTried)
            return TReplaceStep::RestoreBackup;
        if (A.TempThere && !A.MoveTried)
            return TReplaceStep::MoveNewIn;
        return TReplaceStep::KeepLeftovers;
    }
    if (!A.TempThere)
        return TReplaceStep::Done;
    // Both files in place and no backup: the replace changed nothing, and a plain
    // move is a second way in that leaves the old file where it is when it fails.
    if (!A.BackupThere && !A.RestoreTried && !A.MoveTried)
        return TReplaceStep::MoveNewIn;
    return TReplaceStep::KeepOld;
}

} // namespace win

namespace os {

fs::path FsPath(const std::string& APath) {
    return fs::path(win::Widen(APath));
}

std::string Utf8Path(const fs::path& APath) {
    return win::Narrow(APath.wstring());
}

std::intptr_t OpenRegularFile(const std::string& APath, uint64_t& ASize, int& AErr) {
    const std::wstring path = win::Widen(APath);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        DWORD attributes = 0;
        // A folder cannot be opened without backup semantics: say what it is.
        AErr = code == ERROR_ACCESS_DENIED && Attributes(path, attributes) &&
                       (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? EISDIR
                   : win::ErrnoOf(code);
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (const int bad = CheckRegular(h, info); bad != 0) {
        AErr = bad;
        CloseH(h);
        return -1;
    }
    ASize = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return reinterpret_cast<std::intptr_t>(h);
}

bool ReadFileSome(std::intptr_t AHandle, char* ABuffer, std::size_t ASize, std::size_t& AGot,
                  int& AErr) {
    DWORD got = 0;
    const DWORD want = ASize > 0x10000000u ? 0x10000000u : static_cast<DWORD>(ASize);
    if (!ReadFile(AsHandle(AHandle), ABuffer, want, &got, nullptr)) {
        AErr = LastErrno();
        return false;
    }
    AGot = got;
    return true;
}

void CloseFile(std::intptr_t& AHandle) {
    HANDLE h = AsHandle(AHandle);
    CloseH(h);
    AHandle = -1;
}

bool ProcessRuns(long APid) {
    if (APid <= 0)
        return true;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(APid));
    if (process == nullptr)
        return GetLastError() != ERROR_INVALID_PARAMETER; // no such process
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

unsigned long ProcessId() {
    return static_cast<unsigned long>(GetCurrentProcessId());
}

void RemovePlainFile(const fs::path& APath) {
    DWORD attributes = 0;
    const std::wstring path = APath.wstring();
    if (Attributes(path, attributes) && !IsLinkOrFolder(attributes))
        DeleteFileW(path.c_str());
}

std::string PathIn(const std::string& AFolder, const std::string& AName) {
    return AFolder == "." ? AName : AFolder + "/" + AName;
}

std::intptr_t CreateNewFile(const std::string& APath, int& AErr) {
    HANDLE h = CreateFileW(win::Widen(APath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        AErr = LastErrno(); // EEXIST when the name is taken
    return reinterpret_cast<std::intptr_t>(h);
}

void SplitPath(const std::string& APath, std::string& AFolder, std::string& AName) {
    AFolder = FolderOf(APath);
    AName = NameOf(APath);
}

// A regular disk file, not a folder, a link or a device.
int CheckReplaceable(const std::string& APath, TOldFile& AOld) {
    const std::wstring target = win::Widen(APath);
    DWORD attributes = 0;
    AOld.Exists = Attributes(target, attributes);
    if (!AOld.Exists)
        return 0;
    if (IsLinkOrFolder(attributes))
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileErrNotRegular : EISDIR;
    // A station that locks its settings sets the attribute; an administrator, who
    // could replace the file anyway, is held to it as well.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return FileErrReadOnly;
    // A device name (COM1, NUL) also answers to attributes: open it to ask.
    HANDLE probe = CreateFileW(target.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const bool disk = probe != INVALID_HANDLE_VALUE && GetFileType(probe) == FILE_TYPE_DISK;
    if (probe != INVALID_HANDLE_VALUE)
        CloseHandle(probe);
    return disk ? 0 : FileErrNotRegular;
}

bool WriteDurably(std::intptr_t& AHandle, std::string_view AContent, const TOldFile&, int& AErr) {
    if (!WriteAll(AsHandle(AHandle), AContent, AErr))
        return false;
    if (!FlushFileBuffers(AsHandle(AHandle))) {
        AErr = LastErrno();
        return false;
    }
    CloseFile(AHandle);
    return true;
}

// ReplaceFileW keeps the old file's attributes and access rights; it needs an
// existing file, so a first save is a plain move. The old file goes to a backup
// name first (".<name>.<pid>.<n>.tmp.bak", which the clean-up of stale temporary
// files never touches), so a replace that fails halfway still has it.
bool MoveIntoPlace(const std::string& ATargetPath, const std::string& ATempPath,
                   const TOldFile& AOld, int& AErr, std::string& AKept) {
    const std::wstring target = win::Widen(ATargetPath);
    const std::wstring temp = win::Widen(ATempPath);
    if (!AOld.Exists) {
        if (MoveFileExW(temp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
            return true;
        AErr = LastErrno();
        DeleteFileW(temp.c_str());
        return false;
    }
    const std::wstring backup = temp + L".bak";
    if (ReplaceFileW(target.c_str(), temp.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr) != 0) {
        DeleteFileW(backup.c_str());
        return true;
    }
    // The first failure is the one reported.
    const int err = LastErrno();
    win::TReplaceState state;
    for (;;) {
        state.TargetThere = Exists(target);
        state.BackupThere = Exists(backup);
        state.TempThere = Exists(temp);
        switch (win::NextReplaceStep(state)) {
        case win::TReplaceStep::Done:
            DeleteFileW(backup.c_str());
            return true;
        case win::TReplaceStep::RestoreBackup:
            state.RestoreTried = true;
            MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
            break;
        case win::TReplaceStep::MoveNewIn:
            state.MoveTried = true;
            MoveFileExW(temp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
            break;
        case win::TReplaceStep::KeepOld:
            DeleteFileW(temp.c_str());
            if (Exists(backup))
                AKept = win::Narrow(backup);
            AErr = err;
            return false;
        case win::TReplaceStep::KeepLeftovers:
            AKept = state.TempThere     ? win::Narrow(temp)
                    : state.BackupThere ? win::Narrow(backup)
                                        : std::string();
            AErr = err;
            return false;
        }
    }
}

void RemoveFile(const std::string& APath) {
    DeleteFileW(win::Widen(APath).c_str());
}

} // namespace os

// Links are rare on Windows and the program's own files never need one: a path
// is taken as it is, and the writers below refuse a link instead of following it.
bool ResolveLinks(const std::string& APath, std::string& ATarget, int& AErr) {
    AErr = 0;
    ATarget = APath;
    return true;
}

bool FileModificationTime(const std::string& APath, std::time_t& ATime) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(win::Widen(APath).c_str(), GetFileExInfoStandard, &data))
        return false;
    // 100 ns steps since 1601 to seconds since 1970.
    const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime;
    ATime = static_cast<std::time_t>(ticks / 10000000ull - 11644473600ull);
    return true;
}

bool TAppendFile::Open(const std::string& AFolder, const std::string& AName, int& AErr) {
    Close();
    AErr = 0;
    DWORD attributes = 0;
    const std::wstring folder = win::Widen(AFolder);
    if (!Attributes(folder, attributes)) {
        AErr = LastErrno();
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        AErr = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? ENOTDIR : ELOOP;
        return false;
    }
    const std::wstring path = win::Widen(AFolder + "/" + AName);
    // FILE_APPEND_DATA alone: every write lands at the end, whoever else appends.
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           ShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        AErr = LastErrno();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (CheckRegular(h, info) != 0) {
        AErr = FileErrNotRegular;
        CloseH(h);
        return false;
    }
    FHandle = reinterpret_cast<std::intptr_t>(h);
    FFolder = AFolder;
    FName = AName;
    FDevice = info.dwVolumeSerialNumber;
    FInode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool TAppendFile::StillInPlace() const {
    if (FHandle == -1)
        return false;
    DWORD attributes = 0;
    if (!Attributes(win::Widen(FFolder), attributes) ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    const std::wstring path = win::Widen(FFolder + "/" + FName);
    HANDLE h = CreateFileW(path.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool same =
        GetFileInformationByHandle(h, &info) && !IsLinkOrFolder(info.dwFileAttributes) &&
        info.dwVolumeSerialNumber == FDevice &&
        ((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == FInode;
    CloseHandle(h);
    return same;
}

bool TAppendFile::Append(std::string_view AData) {
    if (FHandle == -1)
        return false;
    uint64_t before = 0;
    const bool sized = Size(before);
    int err = 0;
    if (WriteAll(AsHandle(FHandle), AData, err))
        return true;
    // Whatever part got in is cut off again. The append-only handle cannot shorten
    // the file: a second one, for that alone, can.
    if (sized) {
        HANDLE h = CreateFileW(win::Widen(FFolder + "/" + FName).c_str(), FILE_WRITE_DATA, ShareAll,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            FILE_END_OF_FILE_INFO end{};
            end.EndOfFile.QuadPart = static_cast<LONGLONG>(before);
            SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end);
            CloseHandle(h);
        }
    }
    errno = err;
    return false;
}

bool TAppendFile::Size(uint64_t& ASize) const {
    LARGE_INTEGER size{};
    if (FHandle == -1 || !GetFileSizeEx(AsHandle(FHandle), &size))
        return false;
    ASize = static_cast<uint64_t>(size.QuadPart);
    return true;
}

void TAppendFile::Close() {
    HANDLE h = AsHandle(FHandle);
    CloseH(h);
    FHandle = -1;
    FFolder.clear();
    FName.clear();
}

} // namespace kivo
