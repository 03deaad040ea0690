/*
 * Looks names up in the table a TQZEnumTypeInfo carries: ordinal to text by index, text to ordinal
 * by a linear search that returns the first match.
 */
#include "foundation/QZEnum.h"

namespace {

// Only a to z are folded, so the result never depends on the locale; other bytes must match
// exactly.
bool SameEnumTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return true;
}

} // namespace

bool InEnumRange(const TQZEnumTypeInfo& info, int ordinal) {
    return ordinal >= 0 && ordinal < info.Count();
}

std::string EnumToString(const TQZEnumTypeInfo& info, int ordinal) {
    if (!InEnumRange(info, ordinal)) return {};
    return std::string(info.Identifiers[size_t(ordinal)]);
}

int GetEnumValue(const TQZEnumTypeInfo& info, std::string_view text) {
    for (int i = 0; i < info.Count(); ++i)
        if (SameEnumTextAscii(info.Identifiers[size_t(i)], text)) return i;
    return -1;
}
