// The pane's side of the framework over frame sequences: display detectors kept through short gaps, the
// tracker always kept and first, privacy masks enabling themselves and drawn last, and the stored settings.
#include "analytics/QZPaneDetectors.h"

#include "tests/analytics/AnalyticsTestKinds.h"
#include "tests/support/QZTestInstalls.h"
#include "video/core/QZVideoFrame.h"

namespace QZPaneDetectors_test {
namespace {

// Each test gets a fresh fixture, so the pane and the entry identifier are new every time. The
// class lists and the render log are shared by all tests, which is why SetUp and TearDown reset
// them.
class PaneDetectorsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DoneMotionInfoClassLists();
        // The registration replaces the information factory: the one it finds comes back at the end.
        m_installs.Set(&SetCreateMotionInfoProc, TQZCreateMotionInfoProc());
        // The mask kind alone passes false to TestInfoClass. It also gets no display detector
        // class here, so the pane has to fall back to its base one, and the mask test checks that.
        RegisterDetectorKinds({[] {
            RegisterMotionInfoClass(TestInfoClass("Tracker"));
            RegisterMotionInfoClass(TestInfoClass("AlarmDetectorEntry"));
            RegisterMotionInfoClass(TestInfoClass("AlarmDetectorPrivacyMask", false));
            auto detector = [](const TGUID& id, TQZDirectX* dx) {
                return std::make_unique<TTestDisplayDetector>(id, dx);
            };
            for (const char* kind : {"Tracker", "AlarmDetectorEntry"})
                RegisterDisplayDetectorClass(kind, detector);
            // Just the tracker has a settings class of its own. The entry detector therefore gets
            // base settings, which save as an empty tree.
            RegisterDisplayDetectorSettingsClass("Tracker",
                                                 [] { return std::make_unique<TTestDisplaySettings>(); });
        }});
        // The log is static, so entries from an earlier test would otherwise still be in it.
        TTestDisplayDetector::RenderLog().clear();
    }
    void TearDown() override { DoneMotionInfoClassLists(); }
    // A frame carrying a record of each detector.
    static IQZVideoFramePtr Frame(std::initializer_list<std::pair<TGUID, const char*>> records) {
        IQZVideoFramePtr frame = CreateVideoFrame();
        // Records are added in the order given, and the tests use this to show that the pane does
        // its own ordering.
        for (auto [id, kind] : records)
            frame->AddMotionInfo(id, KindRecord(kind));
        return frame;
    }
    // Null means either that the pane has no detector for this id or that the one it has is not a
    // TTestDisplayDetector, as with the privacy masks.
    TTestDisplayDetector* Test(const TGUID& id) { return dynamic_cast<TTestDisplayDetector*>(pane.Find(id)); }
    void Draw(bool onlyFixed = false) {
        pane.Render(TQZFloatRect::Create(0, 0, 320, 240), TQZFloatRect::Create(0, 0, 1, 1), onlyFixed,
                    nullptr);
    }

    TQZPaneDetectors pane{nullptr};
    TGUID entry = CreateNewGUID();
    TQZTestInstalls m_installs;
};

TEST_F(PaneDetectorsTest, ARecordMissingInUpToThreeFramesKeepsItsDetectorTheFourthFreesIt) {
    // Every gap length starts with a new pane, so no count of missed frames carries over from the
    // shorter gap before it.
    for (int missing = 1; missing <= 4; ++missing) {
        TQZPaneDetectors gaps(nullptr);
        gaps.SwitchOn(entry, "AlarmDetectorEntry");
        gaps.UpdateFromFrame(Frame({{entry, "AlarmDetectorEntry"}}), 0);
        // Kept to compare identity: finding the same address later shows that the detector
        // survived rather than being created again. After the fourth missing frame it must not be
        // dereferenced, because the detector is gone.
        TQZBaseDisplayDetector* first = gaps.Find(entry);
        ASSERT_TRUE(first);
        for (int i = 0; i < missing; ++i)
            gaps.UpdateFromFrame(Frame({}), 0);
        if (missing < 4) {
            EXPECT_EQ(gaps.Find(entry), first) << missing << " missing frames keep the same detector";
            EXPECT_EQ(first->MissedFrames, missing);
            gaps.UpdateFromFrame(Frame({{entry, "AlarmDetectorEntry"}}), 0);
            EXPECT_EQ(gaps.Find(entry), first);
            EXPECT_EQ(first->MissedFrames, 0) << "a frame with the record starts counting again";
        } else {
            EXPECT_FALSE(gaps.Find(entry)) << "the fourth missing frame frees it";
        }
    }
}

TEST_F(PaneDetectorsTest, DisabledDetectorsGetNoDisplayDetector) {
    // The record alone is not enough: the same frame content yields a detector only once the kind
    // has been switched on below.
    pane.UpdateFromFrame(Frame({{entry, "AlarmDetectorEntry"}}), 0);
    EXPECT_EQ(pane.GetCount(), 0);
    pane.SwitchOn(entry, "AlarmDetectorEntry");
    pane.UpdateFromFrame(Frame({{entry, "AlarmDetectorEntry"}}), 0);
    EXPECT_EQ(pane.GetCount(), 1);
}

TEST_F(PaneDetectorsTest, TrackerIsKeptFirstAndUpdatedButDrawnOnlyWithSettings) {
    pane.SwitchOn(entry, "AlarmDetectorEntry");
    // The tracker's record comes second, so its place at index 0 is the pane's doing. The 5 here
    // and the 6 below are texture ids; the later one is read back from the tracker's information.
    pane.UpdateFromFrame(Frame({{entry, "AlarmDetectorEntry"}, {TrackerDetectorID, "Tracker"}}), 5);
    ASSERT_EQ(pane.GetCount(), 2);
    EXPECT_EQ(pane.GetItem(0)->DetectorID, TrackerDetectorID) << "the tracker goes to the front";
    TTestDisplayDetector* tracker = Test(TrackerDetectorID);
    ASSERT_TRUE(tracker);
    // Holding this pointer keeps the first record alive, so the second cannot be allocated at the
    // same address and the inequality below is meaningful.
    IQZMotionInfoPtr firstInfo = tracker->MotionInfo;
    pane.UpdateFromFrame(Frame({{entry, "AlarmDetectorEntry"}, {TrackerDetectorID, "Tracker"}}), 6);
    EXPECT_EQ(Test(TrackerDetectorID), tracker);
    // The frame that created the detector counts as an update too: one for texture 5 and one for
    // texture 6.
    EXPECT_EQ(tracker->Updates, 2) << "updated while not switched on";
    EXPECT_NE(tracker->MotionInfo, firstInfo);
    EXPECT_EQ(tracker->MotionInfo->GetTextureID(), 6);

    Draw();
    EXPECT_EQ(tracker->Renders, 0) << "no settings object: not drawn";
    EXPECT_EQ(Test(entry)->Renders, 1);
    EXPECT_EQ(Test(entry)->LastSettings, pane.GetSettings(entry));

    pane.SwitchOn(TrackerDetectorID, "Tracker");
    Draw();
    EXPECT_EQ(tracker->Renders, 1);
    EXPECT_TRUE(dynamic_cast<TTestDisplaySettings*>(tracker->LastSettings));
    // Both detectors were drawn in this pass, so the entry being last in the log means the tracker
    // came before it.
    EXPECT_EQ(TTestDisplayDetector::RenderLog().back(), "AlarmDetectorEntry") << "tracker drawn first";
}

TEST_F(PaneDetectorsTest, PrivacyMasksEnableThemselvesMoveLastAndDrawWithoutSettings) {
    pane.SwitchOn(entry, "AlarmDetectorEntry");
    // The masks are never switched on by the test, and their record comes first, yet they end up
    // enabled and at index 1.
    pane.UpdateFromFrame(
        Frame({{PrivacyMasksDetectorID, "AlarmDetectorPrivacyMask"}, {entry, "AlarmDetectorEntry"}}), 0);
    EXPECT_TRUE(pane.IsEnabled(PrivacyMasksDetectorID));
    ASSERT_EQ(pane.GetCount(), 2);
    EXPECT_EQ(pane.GetItem(1)->DetectorID, PrivacyMasksDetectorID) << "moved behind the later detector";
    EXPECT_EQ(dynamic_cast<TTestDisplayDetector*>(pane.GetItem(1)), nullptr) << "a base display detector";
    // With a base display detector there is no test detector to count draws, so the count is read
    // from the motion information, which is rendered itself.
    auto masks = std::dynamic_pointer_cast<TTestInfo>(pane.GetItem(1)->MotionInfo);
    ASSERT_TRUE(masks);

    Draw();
    EXPECT_EQ(masks->Renders, 1) << "drawn without a settings object";
    EXPECT_EQ(Test(entry)->Renders, 1);

    // The pass of fixed overlays skips every kind that can be switched off.
    Draw(true);
    // The masks go from 1 to 2 while the entry stays at 1, although it is enabled and has
    // settings.
    EXPECT_EQ(masks->Renders, 2);
    EXPECT_EQ(Test(entry)->Renders, 1);
}

TEST_F(PaneDetectorsTest, RenderDataCarriesZoomPictureSizeAndHiddenFigures) {
    pane.SwitchOn(entry, "AlarmDetectorEntry");
    pane.UpdateFromFrame(Frame({{entry, "AlarmDetectorEntry"}}), 0);
    QPointF size(640, 480);
    // The last argument lists the detectors whose figures are hidden; the entry is in it, so its
    // render data must carry HideFigures.
    pane.Render(TQZFloatRect::Create(10, 20, 330, 260), TQZFloatRect::Create(0.5f, 0.5f, 1, 1), false, &size,
                {entry});
    const TQZRenderData& data = Test(entry)->LastRenderData;
    EXPECT_EQ(data.DestRect.Left, 10);
    EXPECT_EQ(data.ZoomWindow.Left, 0.5f);
    EXPECT_EQ(data.PictureSize, size);
    EXPECT_TRUE(data.HideFigures);
}

// The camera's containers, as the camera model will keep them.
class TestContainers : public IQZDetectorContainers {
  public:
    // There is a single slot: a name other than the last one stored gives null, and a second
    // SetContainer replaces the first.
    IQZDataPtr GetContainer(const std::string& name) override { return name == stored ? data : nullptr; }
    void SetContainer(const std::string& name, const IQZDataPtr& value) override {
        stored = name;
        data = value;
    }
    std::string stored;
    IQZDataPtr data;
};

TEST_F(PaneDetectorsTest, StoredSettingsHoldOneItemPerDetectorAndLoadBack) {
    pane.SwitchOn(TrackerDetectorID, "Tracker");
    dynamic_cast<TTestDisplaySettings*>(pane.GetSettings(TrackerDetectorID))->ShowPaths = false;
    pane.SwitchOn(entry, "AlarmDetectorEntry");
    IQZDataPtr saved = pane.SaveSettings();
    ASSERT_EQ(saved->GetCount(), 2);
    // Written out as text rather than through GUIDToName, so a change to the tracker's id or to
    // the name format, either of which would orphan settings already stored, fails here.
    EXPECT_EQ(saved->GetName(0), "{9382B5E9-7672-4720-A4C9-27ECE8992E27}");
    EXPECT_EQ(saved->GetName(1), GUIDToName(entry));
    // The default passed is true, so a value that was never saved would read as true and fail the
    // check.
    EXPECT_FALSE(saved->GetQZData(saved->GetName(0))->GetBoolean("ShowPaths", true));
    EXPECT_EQ(saved->GetQZData(GUIDToName(entry))->GetCount(), 0) << "base settings store an empty tree";

    TestContainers containers;
    pane.StoreToContainers(containers);
    EXPECT_EQ(containers.stored, "MotionInfos");

    TQZPaneDetectors other(nullptr);
    // The stored items are named by id, so the caller supplies the kind for each id. The kind
    // decides the settings class, and the tracker needs its own for ShowPaths to load back as
    // false.
    other.LoadFromContainers(containers, [&](const TGUID& id) {
        return id == TrackerDetectorID ? std::string("Tracker") : std::string("AlarmDetectorEntry");
    });
    EXPECT_TRUE(other.IsEnabled(TrackerDetectorID));
    EXPECT_TRUE(other.IsEnabled(entry));
    auto* tracker = dynamic_cast<TTestDisplaySettings*>(other.GetSettings(TrackerDetectorID));
    ASSERT_TRUE(tracker);
    EXPECT_FALSE(tracker->ShowPaths);
    EXPECT_TRUE(other.GetSettings(entry));
    EXPECT_TRUE(other.SaveSettings()->GetCount() == 2);

    // Switching off also drops the settings object, so GetSettings gives null afterwards.
    other.SwitchOff(entry);
    EXPECT_FALSE(other.IsEnabled(entry));
    EXPECT_FALSE(other.GetSettings(entry));
}

} // namespace

} // namespace QZPaneDetectors_test
