#include "foundation/qt/QZQtText.h"

#include <gtest/gtest.h>

#include <string>

namespace QZQtText_test {
namespace {

// The system's texts are UTF-8: a name typed into a page comes back as the same bytes, and a text read from
// a record is decoded as UTF-8 (not Latin-1, which would double the letters past ASCII).
TEST(QZQtText, UTF8BothWays) {
    struct TCase {
        std::string bytes;
        qsizetype characters; // UTF-16 units
    };
    const TCase cases[] = {
        {"", 0},
        {"Camera 1", 8},
        {"Kamera S\u00FCd", 10},         // UTF-8 in the literal: C3 BC
        {"\xE5\x8C\x97\xE9\x97\xA8", 2}, // two CJK letters
        {"Gate \xF0\x9F\x9A\xAA", 7},    // a letter outside the basic plane: two units
        {std::string("a\0b", 3), 3},     // an embedded zero is kept
    };
    for (const TCase& c : cases) {
        const QString text = QText(c.bytes);
        EXPECT_EQ(c.characters, text.size()) << c.bytes;
        EXPECT_EQ(c.bytes, StdText(text)) << c.bytes;
    }
    EXPECT_EQ(QStringLiteral(u"Kamera S\u00FCd"), QText("Kamera S\u00FCd"));
    EXPECT_EQ(std::string("S\xC3\xBC"), StdText(QStringLiteral(u"S\u00FC")));
}

} // namespace
} // namespace QZQtText_test
