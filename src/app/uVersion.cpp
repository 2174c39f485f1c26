#include "uVersion.h"

#include "uBuildCommit.h"
#include "uVersionInfo.h"

#include <fmt/printf.h>

#include "uFile.h"
#include "uLocale.h"
#include "uProgramFolder.h"
#include "uVersionResource.h"

#include <ctime>

namespace kivo {

namespace {

// Language and code page become four lowercase hex digits each: 0x0409 and 0x04B0 give
// "\StringFileInfo\040904b0\Name". The map compares keys exactly, so whatever fills Strings must
// use this same form.
std::string StringKey(uint16_t ALanguage, uint16_t ACodePage, const std::string& AName) {
    return fmt::sprintf("\\StringFileInfo\\%.4x%.4x\\%s", ALanguage, ACodePage, AName);
}

// Blanks and control characters off both ends.
std::string TrimControl(const std::string& AText) {
    // The cast to unsigned char matters for UTF-8: where char is signed, bytes from 0x80 up would
    // be negative and be trimmed as if they were blanks. A text of blanks alone ends with first
    // equal to last and gives an empty string.
    size_t first = 0;
    size_t last = AText.size();
    while (first < last && static_cast<unsigned char>(AText[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(AText[last - 1]) <= ' ')
        --last;
    return AText.substr(first, last - first);
}

int YearOf(std::time_t ATime) {
    std::tm local{};
    if (!LocalTimeOf(ATime, local))
        return 1970;
    // tm_year counts from 1900, so 127 means 2027.
    return local.tm_year + 1900;
}

} // namespace

void TVersionBlock::AddString(uint16_t ALanguage, uint16_t ACodePage, const std::string& AName,
                              const std::string& AValue) {
    Strings[StringKey(ALanguage, ACodePage, AName)] = AValue;
}

bool ReadVersionBlock(TVersionBlock& ABlock) {
    // Clears what an earlier read left, so a block that is used again does not mix old strings or
    // translations with new ones.
    ABlock = TVersionBlock{};
    // The resource in the program file (Windows) is what the user's file manager shows.
    std::vector<std::string> names;
    // The generated table supplies the names to look up in the resource.
    for (const auto& entry : versioninfo::Strings)
        names.emplace_back(entry.Name);
    TVersionResource resource;
    if (ReadOwnVersionResource(names, resource)) {
        ABlock.HasFixedInfo = resource.HasFixedInfo;
        for (int i = 0; i < 4; ++i)
            ABlock.FileVersion[i] = resource.FileVersion[i];
        ABlock.Translations = std::move(resource.Translations);
        ABlock.Strings = std::move(resource.Strings);
        return true;
    }
    // Elsewhere the copy of the same table that the build generated.
    ABlock.HasFixedInfo = true;
    for (int i = 0; i < 4; ++i)
        ABlock.FileVersion[i] = versioninfo::FileVersion[i];
    // VersionValue looks only under the first translation, so the pair added here must be the one
    // the strings below are stored under.
    ABlock.Translations.emplace_back(versioninfo::Language, versioninfo::CodePage);
    for (const auto& entry : versioninfo::Strings)
        ABlock.AddString(versioninfo::Language, versioninfo::CodePage, entry.Name, entry.Value);
    return true;
}

std::string VersionText(const TVersionBlock* ABlock) {
    if (ABlock == nullptr || !ABlock->HasFixedInfo)
        return fmt::sprintf("%d.%d.%d.%d", versioninfo::FileVersion[0], versioninfo::FileVersion[1],
                            versioninfo::FileVersion[2], versioninfo::FileVersion[3]);
    return fmt::sprintf("%d.%d.%d.%d", ABlock->FileVersion[0], ABlock->FileVersion[1],
                        ABlock->FileVersion[2], ABlock->FileVersion[3]);
}

std::string VersionText() {
    TVersionBlock block;
    return VersionText(ReadVersionBlock(block) ? &block : nullptr);
}

std::string CommitText() {
    return versioninfo::Commit;
}

std::string VersionLine() {
    return "KIVO-IO " + VersionText() + ", commit " + CommitText();
}

bool VersionRequested(int argc, const char* const* argv) {
    // The count must be exactly two, the program and one argument; "--version" followed by
    // anything else is not taken as a request.
    if (argc != 2 || argv[1] == nullptr)
        return false;
    const std::string argument = argv[1];
    return argument == "--version" || argument == "-v";
}

std::string VersionValue(const TVersionBlock* ABlock, const std::string& AName) {
    if (ABlock == nullptr || ABlock->Translations.empty())
        return {};
    const auto& [language, codePage] = ABlock->Translations.front();
    auto it = ABlock->Strings.find(StringKey(language, codePage, AName));
    if (it == ABlock->Strings.end() || it->second.empty())
        return {};
    return TrimControl(it->second);
}

std::string VersionValue(const std::string& AName) {
    TVersionBlock block;
    return VersionValue(ReadVersionBlock(block) ? &block : nullptr, AName);
}

bool HasFourDigits(const std::string& AText) {
    int run = 0;
    for (char c : AText) {
        // Digits must be adjacent: "2027" passes, while "20-27" restarts the count at the dash and
        // fails.
        if (c >= '0' && c <= '9') {
            if (++run == 4)
                return true;
        } else {
            run = 0;
        }
    }
    return false;
}

int BuildYear(const std::string& AFileName) {
    std::time_t modified = 0;
    // An empty name or a file whose time cannot be read falls through to the current year.
    if (!AFileName.empty() && FileModificationTime(AFileName, modified))
        return YearOf(modified);
    return YearOf(std::time(nullptr));
}

int BuildYear() {
    return BuildYear(ExecutablePath());
}

std::string CopyrightText(const TVersionBlock* ABlock, int ABuildYear) {
    std::string text = VersionValue(ABlock, "LegalCopyright");
    if (text.empty())
        text = VersionValue(ABlock, "CompanyName");
    if (text.empty())
        return {};
    // The year goes in before the sign, so that the sign ends up in front. With 2027, "Maker"
    // becomes "2027 Maker" and then "© 2027 Maker"; "© 2024 Maker" passes both tests unchanged.
    if (!HasFourDigits(text))
        text = std::to_string(ABuildYear) + " " + text;
    static const std::string sign = "\xC2\xA9"; // ©
    if (text.compare(0, sign.size(), sign) != 0)
        text = sign + " " + text;
    return text;
}

std::string CopyrightText() {
    TVersionBlock block;
    return CopyrightText(ReadVersionBlock(block) ? &block : nullptr, BuildYear());
}

} // namespace kivo
