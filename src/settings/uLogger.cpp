#include "uLogger.h"

namespace kivo {
void SetLogBaseFolder(const std::string&) {}
std::string LogFolder() { return {}; }
std::string LogFileName() { return {}; }
void WriteLogEntry(const std::string&, const std::string&, const std::string&) noexcept {}
void LogInfo(const std::string&, const std::string&) noexcept {}
void LogError(const std::string&, const std::string&) noexcept {}
} // namespace kivo
