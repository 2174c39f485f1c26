#include "uLogger.h"

#include "uFile.h"
#include "uLocale.h"
#include "uProgramFolder.h"

#include <ctime>
#include <fmt/printf.h>
#include <mutex>

namespace kivo {

namespace {

// The one lock of the log writer. It guards the base folder as well, so that a
// late SetLogBaseFolder never races a writer.
std::mutex LogLock;
std::string LogBase;     // guarded by LogLock
bool LogBaseSet = false; // guarded by LogLock

std::string LogFolderLocked() {
    if (!LogBaseSet) {
        LogBase = ProgramFolder();
        LogBaseSet = true;
    }
    return PathJoin(LogBase, "LOG");
}

std::tm LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    LocalTimeOf(now, tm);
    return tm;
}

std::string DayName(const std::tm& ATime) {
    return fmt::sprintf("%04d-%02d-%02d.log", ATime.tm_year + 1900, ATime.tm_mon + 1,
                        ATime.tm_mday);
}

std::string DayFileName(const std::string& AFolder, const std::tm& ATime) {
    return PathJoin(AFolder, DayName(ATime));
}

std::string BuildEntry(const std::tm& ATime, const std::string& ALevel, const std::string& AText,
                       const std::string& ADetails) {
    const std::string& sep = UserLocaleSeparators().Time;
    std::string entry = fmt::sprintf(
        "[%04d-%02d-%02d %02d%s%02d%s%02d] %s: %s\r\n", ATime.tm_year + 1900, ATime.tm_mon + 1,
        ATime.tm_mday, ATime.tm_hour, sep, ATime.tm_min, sep, ATime.tm_sec, ALevel, AText);
    if (ADetails.empty())
        return entry;
    std::string details;
    details.reserve(ADetails.size());
    for (size_t i = 0; i < ADetails.size(); ++i) {
        if (ADetails[i] == '\r' && i + 1 < ADetails.size() && ADetails[i + 1] == '\n')
            continue; // CR LF counts as one LF
        details += ADetails[i];
    }
    size_t start = 0;
    for (;;) {
        size_t lf = details.find('\n', start);
        entry += "    ";
        entry.append(details, start, lf == std::string::npos ? std::string::npos : lf - start);
        entry += "\r\n";
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    return entry;
}

} // namespace

void SetLogBaseFolder(const std::string& AFolder) {
    std::lock_guard<std::mutex> lock(LogLock);
    LogBase = AFolder;
    LogBaseSet = true;
}

std::string LogFolder() {
    std::lock_guard<std::mutex> lock(LogLock);
    return LogFolderLocked();
}

std::string LogFileName() {
    std::string folder = LogFolder();
    return DayFileName(folder, LocalNow());
}

void WriteLogEntry(const std::string& ALevel, const std::string& AText,
                   const std::string& ADetails) noexcept {
    try {
        std::lock_guard<std::mutex> lock(LogLock);
        const std::string folder = LogFolderLocked();
        int err = 0;
        CreateFolder(folder, err);
        // One reading of the clock: the stamp and the file of the day always agree.
        const std::tm now = LocalNow();
        TAppendFile file;
        if (file.Open(folder, DayName(now), err))
            file.Append(BuildEntry(now, ALevel, AText, ADetails));
    } catch (...) {
        // A log entry is never worth more than the caller: it is lost.
    }
}

void LogInfo(const std::string& AText, const std::string& ADetails) noexcept {
    WriteLogEntry("INFO", AText, ADetails);
}

void LogError(const std::string& AText, const std::string& ADetails) noexcept {
    WriteLogEntry("ERROR", AText, ADetails);
}

} // namespace kivo
