/*
 * Supplies the detectors, group entries and tree nodes that a test site's camera tree is checked
 * against. ApplyTreeTestData sets the unknown group ID and the longer detector list, while
 * PlaceDefaultCameraDetectors works on whatever list the alarm manager holds at the time. Call it
 * after ApplyTreeTestData if both are used, since the latter sets a freshly built list.
 */
#include "testserver/QZTestTree.h"

#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestCameraRegistry.h"
#include "testserver/QZTestCameras.h"

void PlaceDefaultCameraDetectors(TQZTestAlarms& alarms) {
    std::vector<IQZDataPtr> records = alarms.Detectors();
    for (const IQZDataPtr& record : records) {
        const TGUID id = record->GetGUIDOrNull("DetectorID");
        // 0 means that the detector is neither of the two and its record stays as it is.
        const int32_t camera = id == kQZTestLPRDetectorID ? 2 : id == kQZTestMotionDetectorID ? 3 : 0;
        if (camera == 0) continue;
        record->SetGUID("CameraID", TestCameraID(camera));
        record->SetGUID("DeviceID", TestCameraDeviceID(camera));
    }
    alarms.SetDetectors(std::move(records));
}

std::vector<IQZDataPtr> TreeTestDetectors() {
    std::vector<IQZDataPtr> records = TQZTestAlarms::DefaultDetectors();
    auto cameraDetector = [](const TGUID& id, const char* name, int32_t camera) {
        TQZTestDetector detector(id, name, "AlarmDetectorMotion");
        detector.ClassType = "ctOnBoardCamera";
        detector.CameraID = TestCameraID(camera);
        detector.DeviceID = TestCameraDeviceID(camera);
        return detector.Build();
    };
    // Unlike the camera detectors, these get no camera or device ID and are marked as belonging to
    // the system.
    auto siteDetector = [](const TGUID& id, const char* name) {
        TQZTestDetector detector(id, name, "AlarmDetectorInput");
        detector.LocationType = "ltSystem";
        detector.ClassType = "ctSystem";
        return detector.Build();
    };
    records.push_back(cameraDetector(kQZTestEntranceMotionID, "Entrance motion", 1));
    records.push_back(cameraDetector(kQZTestStorageTamperID, "Storage tamper", 4));
    records.push_back(siteDetector(kQZTestPanicButtonID, "Panic button"));
    records.push_back(siteDetector(kQZTestDoorContactID, "Door contact"));
    return records;
}

std::vector<std::pair<TGUID, std::string>> TreeTestUnknownGroupIDs() {
    return {{kQZTestUnknownCameraID, "North\\"}};
}

void ApplyTreeTestData(TQZTestCameraRegistry& registry, TQZTestAlarms& alarms) {
    registry.SetUnknownGroupIDs(TreeTestUnknownGroupIDs());
    alarms.SetDetectors(TreeTestDetectors());
}

// Nodes are built from the leaves up, because each child must exist before it is passed in.
IQZDataPtr TestGroupTreeNode(const std::vector<int32_t>& cameras,
                             const std::vector<std::pair<std::string, IQZDataPtr>>& groups) {
    IQZDataPtr tree = CreateQZData();
    const IQZDataPtr ids = tree->SetNewQZData("CameraIDs");
    for (int32_t n : cameras)
        ids->AddGUID(TestCameraID(n));
    const IQZDataPtr children = tree->SetNewQZData("Groups");
    for (const auto& [name, child] : groups) {
        children->AddQZData(child);
        // The child is added without a name, so the entry just appended, at the last index, is
        // named afterwards.
        children->Rename(children->GetCount() - 1, name);
    }
    return tree;
}
