#include "uLogger.h"

#include "uProgramFolder.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fmt/printf.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <system_error>
#include <unistd.h>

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

// The text between the hour and the minute in a strftime time format.
std::string SeparatorFromTimeFormat(const std::string& AFormat) {
    for (size_t i = 0; i + 1 < AFormat.size(); ++i) {
        if (AFormat[i] != '%')
            continue;
        size_t j = i + 1;
        while (j < AFormat.size() &&
               std::string_view("-_0^#EO").find(AFormat[j]) != std::string_view::npos)
            ++j;
        if (j >= AFormat.size())
            break;
        const char conv = AFormat[j];
        if (conv == 'T' || conv == 'R' || conv == 'r')
            return ":";
        if (conv == 'H' || conv == 'I' || conv == 'k' || conv == 'l') {
            size_t end = AFormat.find('%', j + 1);
            std::string sep =
                AFormat.substr(j + 1, end == std::string::npos ? std::string::npos : end - j - 1);
            return (sep.empty() || sep.size() > 4) ? std::string(":") : sep;
        }
        i = j;
    }
    return ":";
}

// The time separator of the user's locale (LC_TIME), read once.
const std::string& TimeSeparator() {
    static const std::string separator = [] {
        locale_t loc = newlocale(LC_TIME_MASK, "", locale_t(nullptr));
        if (!loc)
            return std::string(":");
        std::string format = nl_langinfo_l(T_FMT, loc);
        freelocale(loc);
        return SeparatorFromTimeFormat(format);
    }();
    return separator;
}

std::tm LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

std::string DayFileName(const std::string& AFolder, const std::tm& ATime) {
    return PathJoin(AFolder, fmt::sprintf("%04d-%02d-%02d.log", ATime.tm_year + 1900,
                                          ATime.tm_mon + 1, ATime.tm_mday));
}

std::string BuildEntry(const std::tm& ATime, const std::string& ALevel, const std::string& AText,
                       const std::string& ADetails) {
    const std::string& sep = TimeSeparator();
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

void AppendToFile(const std::string& AFileName, const std::string& AData) {
    int fd = ::open(AFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    const char* p = AData.data();
    size_t left = AData.size();
    while (left > 0) {
        ssize_t put = ::write(fd, p, left);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        p += put;
        left -= static_cast<size_t>(put);
    }
    ::close(fd);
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
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec))
            std::filesystem::create_directories(folder, ec);
        // One reading of the clock: the stamp and the file of the day always agree.
        const std::tm now = LocalNow();
        AppendToFile(DayFileName(folder, now), BuildEntry(now, ALevel, AText, ADetails));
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
