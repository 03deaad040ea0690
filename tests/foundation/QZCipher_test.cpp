/*
 * Checks the Adler-32 checksum against known values and that two reads of the secure generator
 * deliver full, differing buffers.
 */
#include "foundation/QZCipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace QZCipher_test {
TEST(Cipherbox, Adler32) {
    struct Row {
        std::string text;
        uint32_t expected;
    };
    // For "a" both halves are 1 + 97 = 98, which is 0x62.
    const Row rows[] = {{"", 1u}, {"a", 0x00620062u}, {"Wikipedia", 0x11E60398u}};
    for (const Row& row : rows)
        EXPECT_EQ(CalculateAdler32(reinterpret_cast<const uint8_t*>(row.text.data()), row.text.size()),
                  row.expected)
            << row.text;
}

TEST(Cipherbox, SecureGeneratorFillsTheBuffer) {
    std::vector<uint8_t> a(64, 0), b(64, 0);
    ASSERT_EQ(SprngRead(a.data(), a.size()), a.size());
    ASSERT_EQ(SprngRead(b.data(), b.size()), b.size());
    EXPECT_NE(a, b);
}

} // namespace QZCipher_test
