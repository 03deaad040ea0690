/*
 * Pins down the Format function: tables of format, arguments and expected text for what must work,
 * then formats that must raise EConvertError rather than read an argument that is missing or of
 * another type.
 */
#include "foundation/QZFormat.h"

#include <gtest/gtest.h>

namespace QZFormat_test {
TEST(Format, Specifiers) {
    struct Row {
        const char* format;
        std::vector<TQZFormatArg> args;
        const char* expected;
    };
    // Width pads with spaces. Precision pads integers with zeros after the sign (-7 with .3 gives
    // -007), cuts strings and limits decimals. A * takes the width from the argument before the
    // value, so {4, 7} gives 7 in four columns.
    const Row rows[] = {
        {"%s", {"abc"}, "abc"},
        {"%d items", {42}, "42 items"},
        {"%u", {-1}, "4294967295"},
        {"%x", {255}, "FF"},
        {"%.8x", {0xF0001}, "000F0001"},
        {"100%%", {}, "100%"},
        {"[%5d]", {42}, "[   42]"},
        {"[%-5d]", {42}, "[42   ]"},
        {"%.3d", {-7}, "-007"},
        {"%.2s", {"abcdef"}, "ab"},
        {"%.2f", {3.14159}, "3.14"},
        {"%1:s %0:s", {"a", "b"}, "b a"},
        {"%*d", {4, 7}, "   7"},
        {"Exception [%s:%d] - %s", {"base_exports", 12, "x"}, "Exception [base_exports:12] - x"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Format(row.format, row.args.data(), row.args.size()), row.expected) << row.format;
}

TEST(Format, BadFormatsRaiseInsteadOfReadingPastArguments) {
    const char* bad[] = {"%s", "%d %d", "%q", "%"};
    // One integer is passed each time, so %s fails on the type and the second %d has no argument
    // left.
    for (const char* format : bad)
        EXPECT_THROW(Format(format, {1}), EConvertError) << format;
    EXPECT_THROW(Format("%d", {"text"}), EConvertError);
    EXPECT_THROW(Format("%s", {5}), EConvertError);
    try {
        Format("%d", {"x"});
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Format '%d' invalid or incompatible with argument");
        EXPECT_STREQ(e.ClassName(), "EConvertError");
    }
}

TEST(Format, EscapeFormatText) {
    EXPECT_EQ(Format(EscapeFormatText("50% off"), {}), "50% off");
}

} // namespace QZFormat_test
