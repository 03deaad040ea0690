// The detector-kind framework: kind table, registry, information objects made through the frame record,
// display detectors and settings chosen by their comparison lists.
#include "analytics/QZMotionInfos.h"

#include "foundation/QZGuid.h"
#include "tests/analytics/AnalyticsTestKinds.h"
#include "tests/support/QZTestInstalls.h"
#include "video/core/QZVideoFrame.h"

namespace QZMotionInfos_test {
namespace {

// Registrations made by one test outlive it, so the class lists are emptied on both sides of each
// test. The member m_installs is destroyed with the fixture, which happens after TearDown has
// cleared the lists.
class MotionInfosTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DoneMotionInfoClassLists();
        // The tests' registrations replace the information factory: the one found here comes back at the end.
        m_installs.Set(&SetCreateMotionInfoProc, TQZCreateMotionInfoProc());
    }
    void TearDown() override { DoneMotionInfoClassLists(); }
    TQZTestInstalls m_installs;
};

TEST_F(MotionInfosTest, KindTableHoldsTheTwentyKindsWithTheirInterfaceIDs) {
    // A fatal check, because index 19 is read further down and must exist.
    ASSERT_EQ(kDetectorKindCount, 20);
    const std::pair<const char*, const char*> rows[] = {
        {"AlarmDetectorMotion", "{F44CD96D-E23D-4466-B651-F7634BE4C69B}"},
        {"Tracker", "{1B0746E4-93D6-422F-B9A6-50241F617CA3}"},
        {"AlarmDetectorLicensePlateRecognition", "{65BDA014-A3AC-4ADB-8123-6FDE3729F3DC}"},
        {"AlarmDetectorPrivacyMask", "{C3F2171C-146F-475B-A0C2-8C1969620061}"},
        {"FrameInfo", "{ED73555A-6281-424B-85CD-E2E6AA73B52B}"},
        {"AlaramDetectorFaceTracker", "{09490C80-0C45-4E1B-A1D4-166C3363C7DB}"},
    };
    // A sample of six kinds is compared in text form, so a changed interface ID shows up as a
    // readable difference.
    for (auto [name, iid] : rows) {
        TGUID found;
        ASSERT_TRUE(GetDetectorKindInterfaceID(name, found)) << name;
        EXPECT_EQ(GUIDToName(found), iid) << name;
    }
    // The first and last entries pin the ends of the table, so adding or moving a kind there fails
    // here.
    EXPECT_STREQ(DetectorKinds[0].KindName, "AlarmDetectorMotion");
    EXPECT_STREQ(DetectorKinds[19].KindName, "AlaramDetectorFaceTracker");
    // Names match exactly as the table spells them. Different case, the spelling "Alarm" where the
    // table has "Alaram", a short form and an empty name all miss.
    for (const char* name : {"tracker", "AlarmDetectorFaceTracker", "AlarmDetectorLPR", ""}) {
        TGUID found;
        EXPECT_FALSE(GetDetectorKindInterfaceID(name, found)) << name;
    }
}

// Both Tracker registrations carry a marker, which is how the created object reveals which of them
// was used.
TEST_F(MotionInfosTest, LookupIsExactAndTheFirstRegistrationWins) {
    RegisterMotionInfoClass(TestInfoClass("Tracker", true, "first"));
    RegisterMotionInfoClass(TestInfoClass("Tracker", true, "second"));
    RegisterMotionInfoClass(TestInfoClass("AlaramDetectorFaceTracker"));
    EXPECT_TRUE(CheckMotionInfoClass("Tracker"));
    EXPECT_TRUE(CheckMotionInfoClass("AlaramDetectorFaceTracker"));
    // The entry with a trailing space shows that names are not trimmed before they are compared.
    for (const char* name : {"tracker", "TRACKER", "AlarmDetectorFaceTracker", "Tracker ", ""})
        EXPECT_FALSE(CheckMotionInfoClass(name)) << name;

    IQZMotionInfoPtr info;
    CreateMotionInfo(KindRecord("Tracker"), nullptr, info);
    auto own = std::dynamic_pointer_cast<ITestInfo>(info);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->GetMarker(), "first");
}

// Three records go into one frame: a registered kind, the same name in another case, and a record
// with data but no class. Only the first may produce an object.
TEST_F(MotionInfosTest, FramesMakeTheKindsOwnInterfaceAndNothingForUnknownClasses) {
    RegisterDetectorKinds({[] { RegisterMotionInfoClass(TestInfoClass("Tracker")); }});
    IQZVideoFramePtr frame = CreateVideoFrame();
    TGUID known = CreateNewGUID(), unknown = CreateNewGUID(), classless = CreateNewGUID();
    frame->AddMotionInfo(known, KindRecord("Tracker"));
    frame->AddMotionInfo(unknown, KindRecord("tracker"));
    IQZDataPtr noClass = CreateQZData();
    noClass->SetNewQZData("Data");
    frame->AddMotionInfo(classless, noClass);

    TQZVideoFrameMotionInfos infos = frame->GetMotionInfos();
    IQZMotionInfoPtr info = infos.GetInfoByID(known);
    ASSERT_TRUE(info);
    // Pointer equality matters here: a second lookup by the same ID must hand back the existing
    // object instead of building another from the record.
    EXPECT_EQ(info, infos.GetInfoByID(known)) << "made once per frame";
    EXPECT_EQ(info->GetKindName(), "Tracker");
    EXPECT_TRUE(std::dynamic_pointer_cast<ITestInfo>(info));
    auto object = std::dynamic_pointer_cast<TQZMotionInfo>(info);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->GetInterfaceID(), IID_ITestInfo);
    EXPECT_EQ(object->GetFrame(), frame) << "the kind reaches the frame's other records";
    EXPECT_EQ(object->Alpha, 1.0);
    EXPECT_EQ(info->GetTextureID(), -1);
    EXPECT_EQ(info->GetData()->GetString("Class", ""), "Tracker");

    EXPECT_FALSE(infos.GetInfoByID(unknown));
    EXPECT_FALSE(infos.GetInfoByID(classless));

    // The output argument starts out non-null on purpose. Callers that need to detect an unknown
    // class must pass an empty pointer, since an old value survives the call.
    IQZMotionInfoPtr untouched = info;
    CreateMotionInfo(KindRecord("Nothing"), frame, untouched);
    EXPECT_EQ(untouched, info) << "an unknown class leaves the caller's value";
}

// Two registries take part: the information class creates the object, then its kind name decides
// which display class is looked up. A kind without a usable display class gets the base detector,
// not null.
TEST_F(MotionInfosTest, DisplayDetectorsFollowTheirComparisonList) {
    RegisterMotionInfoClass(TestInfoClass("Tracker"));
    RegisterMotionInfoClass(TestInfoClass("AlarmDetectorTurn"));
    RegisterMotionInfoClass(TestInfoClass("AlarmDetectorLPR"));
    RegisterMotionInfoClass(TestInfoClass("AlarmDetectorCrowd"));
    // Captured by reference, so the copies of the factory held by the registry all count into this
    // one variable, which must outlive their use.
    int made = 0;
    auto factory = [&made](const TGUID& id, TQZDirectX* dx) {
        ++made;
        return std::make_unique<TTestDisplayDetector>(id, dx);
    };
    RegisterDisplayDetectorClass("Tracker", factory);
    RegisterDisplayDetectorClass("AlarmDetectorTurn", factory); // not a name CreateDisplayDetector asks for
    RegisterDisplayDetectorClass("AlarmDetectorLicensePlateRecognition", factory);

    // AlarmDetectorLPR has no display class under its own name, yet expects one: it is served by
    // the factory registered as AlarmDetectorLicensePlateRecognition. Turn is registered but not
    // asked for, and Crowd has no registration, so both fall back to the base.
    struct Row {
        const char* kind;
        bool ownClass;
    } rows[] = {{"Tracker", true},
                {"AlarmDetectorLPR", true},
                {"AlarmDetectorTurn", false},
                {"AlarmDetectorCrowd", false}};
    for (const Row& row : rows) {
        IQZMotionInfoPtr info;
        CreateMotionInfo(KindRecord(row.kind), nullptr, info);
        ASSERT_TRUE(info) << row.kind;
        TGUID id = CreateNewGUID();
        // The 7 is the texture ID. It ends up on the information object, whereas the ID and the
        // missed-frame count stay on the detector.
        auto detector = CreateDisplayDetector(id, info, 7, nullptr);
        ASSERT_TRUE(detector);
        EXPECT_EQ(dynamic_cast<TTestDisplayDetector*>(detector.get()) != nullptr, row.ownClass) << row.kind;
        EXPECT_EQ(detector->DetectorID, id);
        EXPECT_EQ(detector->MissedFrames, 0);
        EXPECT_EQ(detector->KindName, row.kind) << "created already updated";
        EXPECT_EQ(detector->MotionInfo, info);
        EXPECT_EQ(info->GetTextureID(), 7);
    }
    // Four detectors were created but only Tracker and AlarmDetectorLPR went through the factory,
    // so the count is 2.
    EXPECT_EQ(made, 2);

    // A kind whose display detector is the base draws through the information's own Render.
    IQZMotionInfoPtr crowd;
    CreateMotionInfo(KindRecord("AlarmDetectorCrowd"), nullptr, crowd);
    auto detector = CreateDisplayDetector(CreateNewGUID(), crowd, 1, nullptr);
    detector->Render(CreateRenderData(TQZFloatRect::Create(0, 0, 10, 10), false), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<TTestInfo>(crowd)->Renders, 1);
    // Updating with null information clears both the kind name and the reference, so the detector
    // does not keep the old object alive.
    detector->Update(nullptr, 3);
    EXPECT_EQ(detector->KindName, "");
    EXPECT_FALSE(detector->MotionInfo);
    // There is no expectation on this call: it passes by returning normally with no information to
    // draw.
    detector->Render(CreateRenderData(TQZFloatRect::Create(0, 0, 10, 10), false), nullptr);
    EXPECT_FALSE(detector->HasMenuItems());
}

// Registering a settings class is not enough, as AlarmDetectorMotion shows: it has one here and
// still gets the base. Unknown and empty names also give a base object instead of null.
TEST_F(MotionInfosTest, SettingsClassesFollowTheirListAndTheBaseSavesAnEmptyTree) {
    RegisterDisplayDetectorSettingsClass("Tracker", [] { return std::make_unique<TTestDisplaySettings>(); });
    RegisterDisplayDetectorSettingsClass("AlarmDetectorMotion",
                                         [] { return std::make_unique<TTestDisplaySettings>(); });
    // The temporary unique_ptr lives until the end of the full expression, so the raw pointer is
    // still valid while it is tested.
    EXPECT_TRUE(dynamic_cast<TTestDisplaySettings*>(CreateDisplayDetectorSettingsClass("Tracker").get()));
    for (const char* name : {"AlarmDetectorMotion", "tracker", "", "Unknown"}) {
        auto settings = CreateDisplayDetectorSettingsClass(name);
        ASSERT_TRUE(settings) << name;
        EXPECT_FALSE(dynamic_cast<TTestDisplaySettings*>(settings.get())) << name;
        IQZDataPtr saved = settings->SaveToQZData();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->GetCount(), 0);
        // Loading the empty tree back covers the round trip; the call only has to return normally.
        settings->LoadFromQZData(saved);
    }
}

TEST_F(MotionInfosTest, BaseMenuAddsAnEnabledItemThatSwitchesTheDetectorOff) {
    IQZPopUpItemPtr item = CreateQZPopUpItem("Zone 1", 0, true, nullptr, nullptr);
    item->SetData(42);
    // The expectation inside the callback would pass unnoticed if the callback never ran, so the
    // counter proves that it ran exactly once.
    int clicks = 0;
    TQZBaseDisplayDetector detector(CreateNewGUID(), nullptr);
    detector.AddMenuItems(item, nullptr, [&](const IQZPopUpItemPtr& clicked) {
        ++clicks;
        // The 42 was set on the parent item, and the item handed to the callback must carry it so
        // that a handler can tell which detector was meant.
        EXPECT_EQ(clicked->GetData(), 42);
    });
    // Fatal, because the first child is fetched right after and must exist.
    ASSERT_EQ(item->ChildCount(), 1);
    IQZPopUpItemPtr enabled = item->Child(0);
    EXPECT_EQ(enabled->GetCaption(), "Enabled");
    EXPECT_TRUE(enabled->GetChecked());
    enabled->Click();
    EXPECT_EQ(clicks, 1);
}

TEST_F(MotionInfosTest, RenderDataDefaultsToTheWholePictureWithoutSize) {
    TQZRenderData data = CreateRenderData(TQZFloatRect::Create(1, 2, 3, 4), true);
    // The third argument of Create is the right edge, not a width: a width of 3 starting at 1
    // would give 4 here.
    EXPECT_EQ(data.DestRect.Right, 3);
    EXPECT_TRUE(data.HideFigures);
    // The zoom window runs from 0 to 1, as fractions of the picture rather than pixels, so it
    // covers everything even though the picture size is still 0 by 0.
    EXPECT_EQ(data.ZoomWindow.Left, 0);
    EXPECT_EQ(data.ZoomWindow.Right, 1);
    EXPECT_EQ(data.ZoomWindow.Bottom, 1);
    EXPECT_EQ(data.PictureSize, QPointF(0, 0));
}

} // namespace

} // namespace QZMotionInfos_test
