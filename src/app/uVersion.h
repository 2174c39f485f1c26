#pragma once
// Who the program is: its version and copyright line, read from the version
// resource that the build generates.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kivo {

// The program's version resource: the fixed file version, the translation
// table and one string table per translation, keyed "\StringFileInfo\llllcccc\Name".
struct TVersionBlock {
    bool HasFixedInfo = false;
    uint16_t FileVersion[4] = {0, 0, 0, 0};
    std::vector<std::pair<uint16_t, uint16_t>> Translations; // language, code page
    std::map<std::string, std::string> Strings;

    // Adds AName = AValue to the table of the translation ALanguage/ACodePage.
    void AddString(uint16_t ALanguage, uint16_t ACodePage, const std::string& AName,
                   const std::string& AValue);
};

// The running program's own block. False when it carries none.
bool ReadVersionBlock(TVersionBlock& ABlock);

// "major.minor.release.build" of the file version, or the project version of the build.
std::string VersionText();
std::string VersionText(const TVersionBlock* ABlock);

// The commit the program was built from ("git describe" of its tree), or "unknown"
// for a build outside git.
std::string CommitText();

// "KIVO-IO 1.1.0.0, commit 56803d9e0a1b": what --version prints.
std::string VersionLine();

// Whether the command line asks only for the version (--version or -v as its one argument).
bool VersionRequested(int argc, const char* const* argv);

// One named string of the first translation, trimmed; empty when absent.
std::string VersionValue(const std::string& AName);
std::string VersionValue(const TVersionBlock* ABlock, const std::string& AName);

// Whether AText holds four ASCII digits in a row.
bool HasFourDigits(const std::string& AText);

// The year the program file was last modified, or this year when unknown.
int BuildYear();
int BuildYear(const std::string& AFileName);

// "© <year> <maker>" style line from LegalCopyright (or CompanyName); empty
// when the block names neither.
std::string CopyrightText();
std::string CopyrightText(const TVersionBlock* ABlock, int ABuildYear);

} // namespace kivo
