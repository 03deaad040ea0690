#pragma once
// The gender of a tracked face, as face events carry it ("Gender", stored as the identifier text) and as the
// face overlays and the face counter pages show it.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/QZEnum.h"

enum TIFTGender : int32_t { ZUV_GENDER_UNIDENTIFIED, ZUV_GENDER_MALE, ZUV_GENDER_FEMALE };
inline constexpr std::string_view kIFTGenderNames[] = {"ZUV_GENDER_UNIDENTIFIED", "ZUV_GENDER_MALE",
                                                       "ZUV_GENDER_FEMALE"};
inline constexpr TQZEnumTypeInfo TypeInfo_TIFTGender{"TIFTGender", kIFTGenderNames};

// "Unknown", "Male", "Female" by value; "Unknown" for any other value.
std::string GetGenderName(int32_t gender);
