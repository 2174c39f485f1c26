#include "uSocketFilter.h"

namespace kivo {
std::unique_ptr<TSocketFilter> SocketFilter;
TSocketFilter::TSocketFilter(std::string AFileName) : FFileName(std::move(AFileName)) {}
void TSocketFilter::Load() {}
bool TSocketFilter::Blocked(std::string_view) { return false; }
void TSocketFilter::StartRecording() {}
int32_t TSocketFilter::StopRecording() { return 0; }
bool TSocketFilter::Recording() const { return false; }
int32_t TSocketFilter::Count() const { return 0; }
std::string TSocketFilter::SaveError() const { return {}; }
void TSocketFilter::SaveFilterFile() {}
std::string BuildSocketFilterText(const std::unordered_set<std::string>&) { return {}; }
} // namespace kivo
