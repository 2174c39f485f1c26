#pragma once
// What the fuzz targets share: a check that turns a broken promise into a crash
// libFuzzer keeps, a private scratch folder, and a few independent helpers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kivo::fuzz {

[[noreturn]] inline void Fail(const char* AWhat, const char* AFile, int ALine) {
    std::fprintf(stderr, "\n*** broken promise at %s:%d: %s\n", AFile, ALine, AWhat);
    std::abort();
}

#define KIVO_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::kivo::fuzz::Fail(#cond, __FILE__, __LINE__);                                         \
    } while (0)

// A whole file as bytes (empty when it cannot be read), and a file written anew.
inline std::string ReadFile(const std::string& APath) {
    std::ifstream file(APath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& APath, std::string_view AText) {
    std::ofstream file(APath, std::ios::binary | std::ios::trunc);
    file.write(AText.data(), static_cast<std::streamsize>(AText.size()));
}

// A folder of this process alone (on tmpfs when there is one, so the many small
// saves stay cheap), removed when the process ends normally.
inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                            ? fs::path("/dev/shm")
                            : fs::temp_directory_path(ec);
        std::string tmpl = (base / "kivo-fuzz-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            Fail("cannot create a scratch folder", __FILE__, __LINE__);
        static std::string removeAtExit;
        removeAtExit = tmpl;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        return tmpl;
    }();
    return folder;
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF),
// written from the standard's table rather than shared with the code under test.
inline bool IsValidUtf8(std::string_view AText) {
    const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
    const size_t n = AText.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            len = 2;
        else if (b == 0xE0)
            len = 3, lo = 0xA0;
        else if (b == 0xED)
            len = 3, hi = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF)
            len = 3;
        else if (b == 0xF0)
            len = 4, lo = 0x90;
        else if (b == 0xF4)
            len = 4, hi = 0x8F;
        else if (b >= 0xF1 && b <= 0xF3)
            len = 4;
        else
            return false;
        if (i + len > n || s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return false;
        i += len;
    }
    return true;
}

// AText cut at every ASeparator (the separators dropped).
inline std::vector<std::string> SplitAt(std::string_view AText, char ASeparator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = AText.find(ASeparator, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(AText.substr(start));
            return parts;
        }
        parts.emplace_back(AText.substr(start, at - start));
        start = at + 1;
    }
}

inline bool HasByteBelow(std::string_view AText, unsigned char ALimit) {
    for (char c : AText)
        if (static_cast<unsigned char>(c) < ALimit)
            return true;
    return false;
}

} // namespace kivo::fuzz
