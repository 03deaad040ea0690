#pragma once
// The security vocabulary beside the right registry: the kind of a role's right (local to a site or
// global) and its origin (the role's own or inherited), with their display names in the current language.
#include <string>
#include <string_view>

#include "foundation/QZEnum.h"

enum TQZSecurityObjectType { otLocal, otGlobal };
enum TQZSecurityOriginType { otOwn, otInherited };

inline constexpr std::string_view kSecurityObjectTypeNames[] = {"otLocal", "otGlobal"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZSecurityObjectType{"TQZSecurityObjectType",
                                                                kSecurityObjectTypeNames};
inline constexpr std::string_view kSecurityOriginTypeNames[] = {"otOwn", "otInherited"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZSecurityOriginType{"TQZSecurityOriginType",
                                                                kSecurityOriginTypeNames};

// Display names indexed by the value: "Local", "Global" and "Own", "Inherited" until InitSecurityCommon
// loads the catalogue's texts (which follow the chosen language).
extern std::string SecurityObjectTypeText[2];
extern std::string SecurityOriginTypeText[2];

// Start-up: the display names from the catalogue; a text the catalogue does not give keeps its default.
void InitSecurityCommon();
