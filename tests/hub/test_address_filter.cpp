// The allow list of the hub and the status page.
#include "uAddressFilter.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

TEST(AddressFilter, ParsesAddressesAndRanges) {
    struct TCase {
        const char* List;
        const char* Address;
        bool Allowed;
    } cases[] = {
        {"", "10.1.2.3", true},
        {"   ", "10.1.2.3", true},
        {" 127.0.0.1 , , ", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"192.168.1.0/24, 127.0.0.1", "192.168.1.77", true},
        {"192.168.1.0/24, 127.0.0.1", "192.168.2.1", false},
        {"192.168.1.9/24", "192.168.1.200", true}, // host bits in the entry are ignored
        {"10.0.0.0/8", "10.255.255.255", true},
        {"10.0.0.0/8", "11.0.0.0", false},
        {"0.0.0.0/0", "8.8.8.8", true},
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
        EXPECT_FALSE(filter.Parse(std::string("10.0.0.1,") + bad, error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
        EXPECT_TRUE(filter.Allows("127.0.0.1")) << bad;
        EXPECT_FALSE(filter.Allows("10.0.0.1")) << bad;
    }
    // Only separators: no entry at all is an error, not a list that lets everyone in.
    for (const char* empty : {",", " , , ", ",,,"}) {
        EXPECT_FALSE(filter.Parse(empty, error)) << empty;
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(filter.Allows("10.0.0.1")) << empty;
    }
}

} // namespace
} // namespace kivo
