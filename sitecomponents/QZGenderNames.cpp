/*
 * Maps a gender value to fixed English display text, separate from the enum's identifiers.
 */
#include "sitecomponents/QZGenderNames.h"

std::string GetGenderName(int32_t gender) {
    switch (gender) {
    case ZUV_GENDER_MALE:
        return "Male";
    case ZUV_GENDER_FEMALE:
        return "Female";
    default:
        return "Unknown";
    }
}
