#include "uVersion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utime.h>

namespace kivo {
namespace {

TVersionBlock BlockWith(const std::string& ACopyright, const std::string& ACompany) {
    TVersionBlock block;
    block.HasFixedInfo = true;
    block.Translations.emplace_back(0x0409, 1252);
    // An empty argument adds no entry, which tests a missing value. Blanks are added, so they test
    // a value that is empty only after trimming.
    if (!ACopyright.empty())
        block.AddString(0x0409, 1252, "LegalCopyright", ACopyright);
    if (!ACompany.empty())
        block.AddString(0x0409, 1252, "CompanyName", ACompany);
    return block;
}

TEST(Version, ProgramCarriesItsGeneratedResource) {
    EXPECT_EQ(VersionText(), KIVO_PROJECT_VERSION);
    EXPECT_EQ(VersionValue("ProductVersion"), KIVO_PROJECT_VERSION);
    EXPECT_EQ(VersionValue("FileVersion"), KIVO_PROJECT_VERSION);
    EXPECT_EQ(VersionValue("CompanyName"), "QUEX");
    EXPECT_EQ(VersionValue("LegalCopyright"), "QUEX");
    EXPECT_EQ(VersionValue("ProductName"), "KIVO-IO");
    EXPECT_EQ(VersionValue("Comments"), "Koppeling tussen KIVO-Server, KIVO-Live en de mengtafel");
    EXPECT_EQ(VersionValue("NoSuchValue"), "");
    // The resource's "QUEX" has no year, so the program's build year is put in front.
    EXPECT_EQ(CopyrightText(), "\xC2\xA9 " + std::to_string(BuildYear()) + " QUEX");
}

TEST(Version, VersionTextFromTheFixedPart) {
    TVersionBlock block;
    block.HasFixedInfo = true;
    // The parts not set stay 0, and index 0 is printed first: 1.0.0.26.
    block.FileVersion[3] = 26;
    block.FileVersion[0] = 1;
    EXPECT_EQ(VersionText(&block), "1.0.0.26");
    // The numbers are still in the block; the flag alone decides that they are not used.
    block.HasFixedInfo = false;
    EXPECT_EQ(VersionText(&block), KIVO_PROJECT_VERSION);
    EXPECT_EQ(VersionText(nullptr), KIVO_PROJECT_VERSION);
}

TEST(Version, ValuesComeFromTheFirstTranslationTrimmed) {
    TVersionBlock block;
    // Both translations get a company name, so the result shows that the order of this list
    // decides.
    block.Translations = {{0x0413, 1252}, {0x0409, 1252}};
    block.AddString(0x0413, 1252, "CompanyName", " \t QUEX NL\r\n");
    block.AddString(0x0409, 1252, "CompanyName", "QUEX US");
    block.AddString(0x0413, 1252, "Comments", "");
    EXPECT_EQ(VersionValue(&block, "CompanyName"), "QUEX NL");
    EXPECT_EQ(VersionValue(&block, "Comments"), "");
    // The strings remain, but without a translation there is nothing to look them up by.
    block.Translations.clear();
    EXPECT_EQ(VersionValue(&block, "CompanyName"), "");
}

TEST(Version, HasFourDigits) {
    // The four digits must be adjacent and ASCII: "12a34" fails though it has four, and "x 12 345
    // 6789" passes on 6789 alone.
    const struct {
        const char* Text;
        bool Expected;
    } cases[] = {
        {"", false},
        {"123", false},
        {"QUEX 2024", true},
        {"12a34", false},
        {"1234", true},
        {"x 12 345 6789", true},
        {"\xC2\xA9 202", false},
        {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", false}, // Arabic-Indic digits
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasFourDigits(c.Text), c.Expected) << c.Text;
}

TEST(Version, CopyrightLine) {
    const std::string sign = "\xC2\xA9";
    const struct {
        const char* Copyright;
        const char* Company;
        std::string Expected;
    } cases[] = {
        {"QUEX", "", sign + " 2031 QUEX"},
        {"QUEX 2024", "", sign + " QUEX 2024"},
        {"\xC2\xA9 2020 QUEX", "", sign + " 2020 QUEX"},
        {"\xC2\xA9 QUEX", "", sign + " 2031 " + sign + " QUEX"},
        {"", "QUEX Company", sign + " 2031 QUEX Company"},
        {"  ", "QUEX", sign + " 2031 QUEX"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        TVersionBlock block = BlockWith(c.Copyright, c.Company);
        EXPECT_EQ(CopyrightText(&block, 2031), c.Expected) << c.Copyright << "|" << c.Company;
    }
    EXPECT_EQ(CopyrightText(nullptr, 2031), "");
}

TEST(Version, BuildYearIsTheFileModificationYear) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("kivo-version-" + std::to_string(::getpid()) + ".bin");
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    std::tm when{};
    // tm_year counts from 1900 and tm_mon from 0, so this is noon on 15 July 2019, far enough from
    // New Year that no time zone changes the year.
    when.tm_year = 2019 - 1900;
    when.tm_mon = 6;
    when.tm_mday = 15;
    when.tm_hour = 12;
    // Lets mktime work out whether summer time applies.
    when.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&when);
    utimbuf times{stamp, stamp};
    // Set after the file is closed, so no later write changes the time again.
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    EXPECT_EQ(BuildYear(path.string()), 2019);
    std::filesystem::remove(path);

    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    // The file is gone by now, so the current local year is the fallback.
    EXPECT_EQ(BuildYear(path.string()), today.tm_year + 1900);
}

} // namespace
} // namespace kivo
