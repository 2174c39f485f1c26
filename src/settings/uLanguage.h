#pragma once
// The four interface languages and the process-wide current one.
#include <atomic>
#include <cstdint>
#include <string>

namespace kivo {

// 0 nl, 1 fr, 2 en, 3 de. Written on the main thread only; worker threads read
// it without a lock (a text built during a switch may come out in either language).
extern std::atomic<uint8_t> CurrentLanguage;

// The literal of the current language; Dutch for any index outside 0..3.
const char* LangText(const char* ANl, const char* AFr, const char* AEn, const char* ADe);
std::string LangCode(uint8_t ALang);
// Case-insensitive match on "nl", "fr", "en", "de", no trimming; ALang untouched on failure.
bool TryLangFromCode(const std::string& ACode, uint8_t& ALang);
std::string LangDisplayName(uint8_t ALang);
void SetLangFromCode(const std::string& ACode);

} // namespace kivo
