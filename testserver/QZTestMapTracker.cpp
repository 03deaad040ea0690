/*
 * Scripts a repeating set of moving boxes and mixes them into a camera's motion records as tracker
 * figures. The path runs from a frame number to a step in the loop, from the step to object
 * positions, and from those to a record tree. Nothing is kept between frames, so the same frame
 * number gives the same figures. One setup call hooks the script to the camera on each server of
 * the site and switches tracking on in the map's dome node.
 */
#include "testserver/QZTestMapTracker.h"

#include "testserver/QZTestAnalytics.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientSite.h"

#include <string>
#include <vector>

namespace {

struct TMapObject {
    int32_t ID;
    const char* Type; // nullptr: no "Type" item
    bool Tracked;
    // X is the box's centre and Bottom its lower edge; TestMapTrackerFigures turns them into
    // corners.
    int32_t X, Bottom, Width, Height;
};

// The % operator keeps the sign of the frame number, so a negative remainder is lifted by one
// loop: frame 205 gives step 5, frame -1 gives -1 + 100 = 99.
int32_t Step(int32_t frameNumber) {
    const int32_t step = frameNumber % kQZTestMapTrackerLoop;
    return step < 0 ? step + kQZTestMapTrackerLoop : step;
}

// The "NodeData" of the node with the ID in a node record {"NodeData", "Nodes"} and below it; nil when none.
IQZDataPtr FindNodeData(const IQZDataPtr& node, const TGUID& id) {
    if (!node) return nullptr;
    IQZDataPtr data = node->Exists("NodeData") ? node->GetQZData("NodeData") : nullptr;
    if (data && data->GetGUIDOrNull("ID") == id) return data;
    IQZDataPtr children = node->Exists("Nodes") ? node->GetQZData("Nodes") : nullptr;
    // Depth first: a node is checked before its children, and the first match ends the search.
    for (int32_t i = 0; children && i < children->GetCount(); ++i)
        if (IQZDataPtr found = FindNodeData(children->GetQZDataByIndex(i), id)) return found;
    return nullptr;
}

std::vector<TMapObject> Objects(int32_t step) {
    std::vector<TMapObject> objects = {
        {21, "Vehicle", false, 2000 + 120 * step, 14500, 2400, 1600},
        {kQZTestMapTrackerWalkerID, "Human", true, 8192, 15000 - 40 * step, 800, 2000},
        {23, "SmallObject", false, 3000, 13000, 600, 500},
        {24, "Other", false, 13000 - 60 * step, 10500 + 30 * step, 1000, 1000},
        {26, nullptr, false, 11000, 11000, 700, 1400},
    };
    // Index 4 lies between IDs 24 and 26 and keeps the list in ID order, so it depends on the four
    // entries before it. Step 49 yields six objects, step 50 five.
    if (step < kQZTestMapTrackerGoneStep)
        objects.insert(objects.begin() + 4,
                       {kQZTestMapTrackerLeaverID, "Bicycle", false, 9000 + 20 * step, 12500, 900, 1200});
    return objects;
}

} // namespace

IQZDataPtr TestMapTrackerFigures(int32_t frameNumber) {
    IQZDataPtr figures = CreateQZData();
    for (const TMapObject& object : Objects(Step(frameNumber))) {
        IQZDataPtr item;
        figures->AddNewQZData(item);
        item->SetInt64("ID", object.ID);
        if (object.Type) item->SetString("Type", object.Type);
        item->SetBoolean("Tracked", object.Tracked);
        IQZDataPtr box = item->SetNewQZData("BoundingBox");
        // The walker at step 0 (X 8192, bottom 15000, 800 x 2000) gets X1 7792, Y1 13000, X2 8592,
        // Y2 15000.
        box->SetInteger("X1", object.X - object.Width / 2);
        box->SetInteger("Y1", object.Bottom - object.Height);
        box->SetInteger("X2", object.X + object.Width / 2);
        box->SetInteger("Y2", object.Bottom);
    }
    return figures;
}

IQZDataPtr TestMapTrackerRecord(int32_t frameNumber) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "Tracker");
    IQZDataPtr info = record->SetNewQZData("Data")->SetNewQZData("TrackInfo");
    info->SetString("Status", "Running");
    IQZDataPtr figures = TestMapTrackerFigures(frameNumber);
    info->SetString("OSD", "Objects: " + std::to_string(figures->GetCount()));
    info->SetQZData("Figures", figures);
    return record;
}

void AddTestMapTracker(const IQZDataPtr& motionInfos, int32_t frameNumber) {
    if (!motionInfos) return;
    const std::string key = GUIDToName(kQZTestTrackerDetectorID);
    IQZDataPtr record = motionInfos->Exists(key) ? motionInfos->GetQZData(key) : nullptr;
    IQZDataPtr data = record && record->Exists("Data") ? record->GetQZData("Data") : nullptr;
    IQZDataPtr info = data && data->Exists("TrackInfo") ? data->GetQZData("TrackInfo") : nullptr;
    // A tracker record without "Data" or "TrackInfo" is replaced as a whole, not completed.
    if (!info) {
        motionInfos->SetQZData(key, TestMapTrackerRecord(frameNumber));
        return;
    }
    // When merging, only "Figures" grows; the carried "Status" and "OSD" stay as they are.
    if (!info->Exists("Figures")) info->SetNewQZData("Figures");
    IQZDataPtr figures = info->GetQZData("Figures");
    IQZDataPtr ours = TestMapTrackerFigures(frameNumber);
    for (int32_t i = 0; i < ours->GetCount(); ++i)
        figures->AddQZData(ours->GetQZDataByIndex(i));
}

void UseTestMapTracker(TQZTestClientSite& site) {
    for (int32_t i = 0; i < site.Site().ServerCount(); ++i)
        site.VideoMonitoring(i).AddMotionInfos(TestCameraID(3), AddTestMapTracker);
    // The dome's node shows its tracked objects and follows the tracked one by itself.
    TQZTestMapManager& maps = site.MapManager();
    IQZDataPtr record = maps.MapRecord(kQZTestSiteMapID);
    IQZDataPtr dome = record ? FindNodeData(record->GetQZData("Nodes"), TestSiteMapNodeID(6)) : nullptr;
    // Without the dome's camera data the map stays untouched, but the motion records are already
    // hooked up.
    if (!dome || !dome->Exists("CameraData")) return;
    IQZDataPtr camera = dome->GetQZData("CameraData");
    IQZDataPtr projection =
        camera->Exists("Projection") ? camera->GetQZData("Projection") : camera->SetNewQZData("Projection");
    projection->SetNewQZData("MotionInfos")->SetBoolean("Tracker", true);
    projection->SetNewQZData("AutoTrack")->SetBoolean("Enabled", true);
    maps.AddMap(record);
}
