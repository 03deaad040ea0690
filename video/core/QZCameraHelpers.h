#pragma once
// Small camera helpers shared by several pages and the live video engine.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/QZGuid.h"

// "AllAccess/CameraMgr/AccessPrivacyZones/{site}/{camera}": the right that guards a camera's privacy zones.
std::string GetCameraPrivacyZoneAccessRight(const TGUID& siteID, const TGUID& cameraID);
// The analytics level (0 to 4) of one of the maker's own cameras from its model text ("KCR" plus the level
// letter at the 8th place); 0 for other texts, or an Exception with the reason when raiseOnError is set.
uint8_t GetCameraIntelligentLevel(std::string_view model, bool raiseOnError);
bool CompareCameraIDs(const TGUID& a, const TGUID& b);
