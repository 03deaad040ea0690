// GUID text forms and new/null GUIDs.
#include "foundation/QZGuid.h"

#include <gtest/gtest.h>

namespace QZGuid_test {
namespace {

TEST(QZGuid, TextFormRoundTripsAndRefusesMalformedTexts) {
    TGUID g{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    EXPECT_EQ(GUIDToName(g), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    EXPECT_EQ(NameToGUID("{00112233-4455-6677-8899-aabbccddeeff}"), g);
    // In order: empty, no braces, one digit short, a digit that is not hex, a wrong separator, and
    // a character after the closing brace. Lower case digits are accepted, as the line above
    // shows.
    for (const char* bad :
         {"", "00112233-4455-6677-8899-AABBCCDDEEFF", "{00112233-4455-6677-8899-AABBCCDDEEF}",
          "{00112233-4455-6677-8899-AABBCCDDEEFG}", "{00112233+4455-6677-8899-AABBCCDDEEFF}",
          "{00112233-4455-6677-8899-AABBCCDDEEFF}x"}) {
        // Both entry points must agree on each text: the Try form returns false where NameToGUID
        // raises.
        TGUID out;
        EXPECT_FALSE(TryStrToGUID(bad, out)) << bad;
        EXPECT_THROW(NameToGUID(bad), EConvertError) << bad;
    }
    try {
        NameToGUID("nope");
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'nope' is not a valid GUID value");
    }
}

TEST(QZGuid, NewGuidsAreVersion4AndDistinct) {
    TGUID a = CreateNewGUID(), b = CreateNewGUID();
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(IsNullGUID(a));
    EXPECT_TRUE(IsNullGUID(GUID_NULL));
    // The version is the top four bits of D3. The top two bits of D4[0] hold the variant, which
    // must be binary 10.
    EXPECT_EQ(a.D3 >> 12, 4);
    EXPECT_EQ(a.D4[0] & 0xC0, 0x80);
}

} // namespace

} // namespace QZGuid_test
