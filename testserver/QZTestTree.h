#pragma once
// What the client's camera tree shows of the test site beyond the plain camera list: a camera ID in a group
// that names no camera of the site, detectors of the cameras (one of them on the disabled camera) and
// detectors of the site itself. The test site the client program connects to carries them.
//
// With the camera registry's default groups the tree reads:
//   North: Entrance (with "Entrance motion"), the unknown ID; North\Gate: Parking; Dome at the root;
//   South: Storage (disabled, with "Storage tamper"); site-level "Door contact" and "Panic button".
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"

class TQZTestAlarms;
class TQZTestCameraRegistry;

// A camera ID listed in the group "North" that no camera of the site has.
inline constexpr TGUID kQZTestUnknownCameraID{0x7E57CA00, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x63}};
// Detectors of cameras 1 and 4 (disabled), and two of the site.
inline constexpr TGUID kQZTestEntranceMotionID{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x11}};
inline constexpr TGUID kQZTestStorageTamperID{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x12}};
inline constexpr TGUID kQZTestDoorContactID{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x13}};
inline constexpr TGUID kQZTestPanicButtonID{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x14}};

// The alarm manager's default detectors followed by the four above.
std::vector<IQZDataPtr> TreeTestDetectors();
// The IDs in groups that name no camera: the unknown ID in "North\".
std::vector<std::pair<TGUID, std::string>> TreeTestUnknownGroupIDs();
// Gives the registry and the alarm manager of a test site what the tree shows.
// The program's site: "Gate plates" on "Parking" (where its plate events come from) and "Hall motion" on
// "Dome", as a real server reports camera detectors (the default records carry no camera, so the detector
// list showed them on an "Unavailable device").
void PlaceDefaultCameraDetectors(TQZTestAlarms& alarms);
void ApplyTreeTestData(TQZTestCameraRegistry& registry, TQZTestAlarms& alarms);
// A node of a site's camera group tree as the server answers it: {"CameraIDs": the test cameras numbered in
// cameras, "Groups": {name: node}}.
IQZDataPtr TestGroupTreeNode(const std::vector<int32_t>& cameras,
                             const std::vector<std::pair<std::string, IQZDataPtr>>& groups = {});
