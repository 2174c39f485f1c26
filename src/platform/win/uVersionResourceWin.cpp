/*
 * Reads the version resource of the running program from its own executable: the numeric file
 * version, the list of translations and the texts asked for by name. The whole resource is loaded
 * into one block, and each query returns a pointer into it. Only an unreadable block gives false;
 * a part that is absent is left empty.
 */
#include "uVersionResource.h"

#include "uProgramFolder.h"
#include "uWinText.h"

#include <fmt/format.h>

#include <vector>

namespace kivo {

bool ReadOwnVersionResource(const std::vector<std::string>& ANames, TVersionResource& AResource) {
    AResource = TVersionResource{};
    const std::wstring file = win::Widen(ExecutablePath());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0)
        return false;
    // Must outlive the queries below, whose results point into it.
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data()))
        return false;

    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        AResource.HasFixedInfo = true;
        // Each 32-bit half holds two numbers, the high word first: 0x00020005 and 0x00010007 give
        // 2.5.1.7.
        AResource.FileVersion[0] = HIWORD(fixed->dwFileVersionMS);
        AResource.FileVersion[1] = LOWORD(fixed->dwFileVersionMS);
        AResource.FileVersion[2] = HIWORD(fixed->dwFileVersionLS);
        AResource.FileVersion[3] = LOWORD(fixed->dwFileVersionLS);
    }
    // Less than one pair of words means no translation; past this point front() has an element.
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
        length < 4)
        return true;
    const auto* pairs = static_cast<const WORD*>(value);
    for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2)
        AResource.Translations.emplace_back(pairs[i], pairs[i + 1]);
    const auto [language, codePage] = AResource.Translations.front();
    for (const std::string& name : ANames) {
        // Language 0x0409 with code page 0x04B0 gives the block name 040904b0. Only the first
        // translation is searched.
        const std::string key = fmt::format("\\StringFileInfo\\{:04x}{:04x}\\{}", language,
                                            codePage, name);
        if (VerQueryValueW(block.data(), win::Widen(key).c_str(), &value, &length) && length > 0) {
            // The length counts the closing zero.
            std::wstring_view text(static_cast<const wchar_t*>(value), length);
            while (!text.empty() && text.back() == L'\0')
                text.remove_suffix(1);
            AResource.Strings[key] = win::Narrow(text);
        }
    }
    return true;
}

} // namespace kivo
