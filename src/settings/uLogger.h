#pragma once
// The log file: one plain-text file per calendar day in the folder LOG.
//
// Callable from any thread. Every call takes the one process-wide log lock,
// opens the file of the day, appends one whole entry and closes it again. The
// writer never throws and never reports: a failed write loses that one entry,
// and the next call tries again from scratch.
#include <string>

namespace kivo {

// Sets the folder that holds LOG (normally the program folder). Start-up code
// calls it once before the first entry; tests point it at a temporary folder.
// Until it is called, the program folder (ProgramFolder()) is used.
void SetLogBaseFolder(const std::string& AFolder);

// <base folder>/LOG
std::string LogFolder();
// <LogFolder>/yyyy-mm-dd.log for today's local date.
std::string LogFileName();

// Appends "[yyyy-mm-dd hh:nn:ss] LEVEL: text" and, when ADetails is not empty,
// one line of four blanks plus the piece for every line of the details.
void WriteLogEntry(const std::string& ALevel, const std::string& AText,
                   const std::string& ADetails = std::string()) noexcept;
void LogInfo(const std::string& AText, const std::string& ADetails = std::string()) noexcept;
void LogError(const std::string& AText, const std::string& ADetails = std::string()) noexcept;

} // namespace kivo
