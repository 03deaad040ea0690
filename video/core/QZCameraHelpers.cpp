/*
 * Builds the access-right path of a camera's privacy zones, reads an analytics level from a model
 * text and compares two camera IDs, in functions that share no state.
 */
#include "video/core/QZCameraHelpers.h"

#include "foundation/QZBaseException.h"

std::string GetCameraPrivacyZoneAccessRight(const TGUID& siteID, const TGUID& cameraID) {
    return "AllAccess/CameraMgr/AccessPrivacyZones/" + GUIDToName(siteID) + "/" + GUIDToName(cameraID);
}

uint8_t GetCameraIntelligentLevel(std::string_view model, bool raiseOnError) {
    auto fail = [raiseOnError](const char* text) -> uint8_t {
        if (raiseOnError) throw Exception(text);
        return 0;
    };
    if (model.substr(0, 3) != "KCR") return fail("Quorvane Camera required.");
    // The level letter sits at index 7, so eight characters are the least that can be read:
    // KCR1234E gives 2.
    if (model.size() < 8) return fail("Unknown Quorvane Camera.");
    switch (model[7]) {
    case 'B':
        return 1;
    case 'E':
        return 2;
    case 'T':
        return 3;
    case 'R':
        return 4;
    default:
        return fail("Unknow intelligent Level.");
    }
}

bool CompareCameraIDs(const TGUID& a, const TGUID& b) {
    return a == b;
}
