/*
 * Checks that an address prints as host:port and that two addresses match when their ports are
 * equal and their hosts differ at most in letter case. Server and site identifiers are compared as
 * GUIDs.
 */
#include "foundation/QZNetworkAddress.h"

#include <gtest/gtest.h>

namespace QZNetworkAddress_test {
TEST(QZNetworkAddress, TextAndComparison) {
    EXPECT_EQ(NetworkAddressToString(NetworkAddress("server1", 53540)), "server1:53540");
    struct Row {
        TQZNetworkAddress a, b;
        bool same;
    };
    const Row rows[] = {
        {{"HOST", 80}, {"host", 80}, true},
        {{"host", 80}, {"host", 81}, false},
        {{"host", 80}, {"hosts", 80}, false},
        {{"10.0.0.1", 1}, {"10.0.0.1", 1}, true},
        {{"", 0}, {"", 0}, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SameNetworkAddress(row.a, row.b), row.same) << row.a.IP << " " << row.b.IP;
        // The two functions must give opposite answers for every row.
        EXPECT_NE(DifferentNetworkAddress(row.a, row.b), row.same);
    }
}

TEST(QZNetworkAddress, IdentifierComparisons) {
    TGUID a{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    TGUID b = a;
    EXPECT_TRUE(CompareServerIDs(a, b));
    // Only the last byte now differs, 12 against 11.
    b.D4[7] = 12;
    EXPECT_FALSE(CompareSiteIDs(a, b));
}

} // namespace QZNetworkAddress_test
