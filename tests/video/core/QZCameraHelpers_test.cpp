#include "video/core/QZCameraHelpers.h"

#include <gtest/gtest.h>

#include "foundation/QZBaseException.h"

namespace QZCameraHelpers_test {
namespace {

TEST(QZCameraHelpers, IntelligentLevelFromTheModelText) {
    struct Row {
        const char* model;
        uint8_t level;
        const char* error; // with raiseOnError; nullptr: no error
    };
    const Row rows[] = {
        {"KCR2000B", 1, nullptr},
        {"KCR2000E", 2, nullptr},
        {"KCR2000T", 3, nullptr},
        {"KCR2000R-HD", 4, nullptr},
        {"kcr2000B", 0, "Quorvane Camera required."},
        {"", 0, "Quorvane Camera required."},
        {"KCR200", 0, "Unknown Quorvane Camera."},
        {"KCR2000X", 0, "Unknow intelligent Level."},
        {"KCR2000b", 0, "Unknow intelligent Level."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model);
        EXPECT_EQ(GetCameraIntelligentLevel(row.model, false), row.level);
        if (!row.error) {
            EXPECT_EQ(GetCameraIntelligentLevel(row.model, true), row.level);
            continue;
        }
        try {
            GetCameraIntelligentLevel(row.model, true);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), row.error);
        }
    }
}

TEST(QZCameraHelpers, PrivacyZoneRightAndCameraIDs) {
    const TGUID site{0x0A0B0C0D, 0x1, 0x2, {0xAB, 0xCD, 0, 0, 0, 0, 0, 0x1F}};
    const TGUID camera{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(GetCameraPrivacyZoneAccessRight(site, camera),
              "AllAccess/CameraMgr/AccessPrivacyZones/{0A0B0C0D-0001-0002-ABCD-00000000001F}/"
              "{12345678-9ABC-DEF0-0102-030405060708}");
    EXPECT_TRUE(CompareCameraIDs(camera, camera));
    EXPECT_FALSE(CompareCameraIDs(camera, site));
}

} // namespace

} // namespace QZCameraHelpers_test
