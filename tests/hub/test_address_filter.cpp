// The allow list of the hub and the status page.
#include "uAddressFilter.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

// Each row builds its own filter, and Parse has to succeed even for an empty or blank list, which
// then admits the address. Blank entries beside a real one are skipped. An IPv4 address written in
// the ::ffff: form matches as plain IPv4, while ::1, a host name and an empty address match no
// IPv4 entry.
TEST(AddressFilter, ParsesAddressesAndRanges) {
    struct TCase {
        const char* List;
        const char* Address;
        bool Allowed;
    } cases[] = {
        {"", "127.1.2.3", true},
        {"   ", "127.1.2.3", true},
        {" 127.0.0.1 , , ", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.168.1.0/24, 127.0.0.1", "127.168.1.77", true},
        {"127.168.1.0/24, 127.0.0.1", "127.168.2.1", false},
        {"127.168.1.9/24", "127.168.1.200", true}, // host bits in the entry are ignored
        {"127.10.0.0/16", "127.10.255.255", true},
        {"127.10.0.0/16", "127.11.0.0", false},
        {"0.0.0.0/0", "127.8.8.8", true},
        {"127.0.0.1", "::ffff:127.0.0.1", true},
        {"127.0.0.1", "::1", false},
        {"127.0.0.1", "localhost", false},
        {"127.0.0.1", "", false},
    };
    for (const TCase& c : cases) {
        TAddressFilter filter;
        std::string error;
        ASSERT_TRUE(filter.Parse(c.List, error)) << c.List << ": " << error;
        EXPECT_EQ(filter.Allows(c.Address), c.Allowed) << c.List << " / " << c.Address;
    }
}

TEST(AddressFilter, RefusesBadEntriesAndKeepsTheOldList) {
    TAddressFilter filter;
    std::string error;
    ASSERT_TRUE(filter.Parse("127.0.0.1", error));
    for (const char* bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4/33", "1.2.3.4/", "a.b.c.d",
                            "1.2.3.4/-1", "+1.2.3.4", "1..2.3", "1.2.3.4 5.6.7.8", "1.2.3.4."}) {
        EXPECT_FALSE(filter.Parse(std::string("127.0.0.5,") + bad, error)) << bad;
        // The message has to quote the failing entry, so that it can be found in a longer list.
        EXPECT_NE(error.find(bad), std::string::npos) << error;
        EXPECT_TRUE(filter.Allows("127.0.0.1")) << bad;
        EXPECT_FALSE(filter.Allows("127.0.0.5")) << bad;
    }
    // Only separators: no entry at all is an error, not a list that lets everyone in.
    for (const char* empty : {",", " , , ", ",,,"}) {
        EXPECT_FALSE(filter.Parse(empty, error)) << empty;
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(filter.Allows("127.0.0.5")) << empty;
    }
}

} // namespace
} // namespace kivo
