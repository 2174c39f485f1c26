/*
 * Turns a language index into texts, codes and names, and a code back into its index.
 * SetLangFromCode stores the index that LangText reads again on every call, so a switch reaches
 * only texts built after it.
 */
#include "uLanguage.h"

namespace kivo {

std::atomic<uint8_t> CurrentLanguage{0};

const char* LangText(const char* ANl, const char* AFr, const char* AEn, const char* ADe) {
    // Relaxed order is enough: the index is read alone and guards no other data.
    switch (CurrentLanguage.load(std::memory_order_relaxed)) {
    case 1:
        return AFr;
    case 2:
        return AEn;
    case 3:
        return ADe;
    default:
        return ANl;
    }
}

std::string LangCode(uint8_t ALang) {
    switch (ALang) {
    case 1:
        return "fr";
    case 2:
        return "en";
    case 3:
        return "de";
    default:
        return "nl";
    }
}

bool TryLangFromCode(const std::string& ACode, uint8_t& ALang) {
    // The place in this array is the index, so its order must match the switches above: "FR" stops
    // at i = 1.
    static const char* const codes[] = {"nl", "fr", "en", "de"};
    if (ACode.size() != 2)
        return false;
    for (uint8_t i = 0; i < 4; ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(ACode[0]) == codes[i][0] && lower(ACode[1]) == codes[i][1]) {
            ALang = i;
            return true;
        }
    }
    return false;
}

std::string LangDisplayName(uint8_t ALang) {
    switch (ALang) {
    case 1:
        return "Français";
    case 2:
        return "English";
    case 3:
        return "Deutsch";
    default:
        return "Nederlands";
    }
}

void SetLangFromCode(const std::string& ACode) {
    uint8_t lang = 0;
    if (!TryLangFromCode(ACode, lang))
        lang = 0;
    CurrentLanguage.store(lang, std::memory_order_relaxed);
}

} // namespace kivo
