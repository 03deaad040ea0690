#pragma once
// Enumerations stored as identifier text: one small name table per enumeration (identifier <-> ordinal).
//
//   enum TVideoFormatType { vftImage, vftMJPEG };
//   inline constexpr std::string_view kVideoFormatTypeNames[] = {"vftImage", "vftMJPEG"};
//   inline constexpr TQZEnumTypeInfo TypeInfo_TVideoFormatType{"TVideoFormatType", kVideoFormatTypeNames};
//
// The identifiers are listed in ordinal order, starting at 0.
#include <span>
#include <string>
#include <string_view>

struct TQZEnumTypeInfo {
    std::string_view Name;
    std::span<const std::string_view> Identifiers;

    int Count() const { return int(Identifiers.size()); }
};

// True when the ordinal names one of the enumeration's values.
bool InEnumRange(const TQZEnumTypeInfo& info, int ordinal);
// The identifier text; empty when the ordinal lies outside the enumeration.
std::string EnumToString(const TQZEnumTypeInfo& info, int ordinal);
// The ordinal of an identifier (compared ignoring ASCII case, as identifiers are); -1 when the text
// names no value of the enumeration.
int GetEnumValue(const TQZEnumTypeInfo& info, std::string_view text);

template <typename E> std::string EnumToString(const TQZEnumTypeInfo& info, E value) {
    return EnumToString(info, static_cast<int>(value));
}
