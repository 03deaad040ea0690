// The PTZ vocabulary as identifier text, the preset and guard-tour records, and the auto-PTZ calibration with
// its triangulation built through the support library (checked by estimating over it).
#include <gtest/gtest.h>

#include "comm/QZPTZCommon.h"
#include "supportlib/triangulation_exports.h"

namespace QZPTZCommon_test {
namespace {

// A point in the fixed image with its five triangulated values told apart.
TQZPTZFixedPoint Point(int32_t x, int32_t y, double pan) {
    TQZPTZFixedPoint point;
    point.Pan = pan;
    point.Tilt = pan + 1;
    point.Zoom = 99; // not triangulated
    point.CorrigatedZoom = pan + 2;
    point.FixPointX = x;
    point.FixPointY = y;
    // The width becomes pan + 3 and the height pan + 4, so pan 4 yields 4, 5, 6, 7, 8 in the order
    // in which the triangulator carries its values.
    point.FixedPeopleRect = {10, 20, 10 + int32_t(pan) + 3, 20 + int32_t(pan) + 4};
    // At 2 by 2 this is smaller than the fixed rectangle of any point used here, so a mix-up of
    // the two would show in the estimated people size.
    point.PTZPeopleRect = {1, 2, 3, 4};
    return point;
}

// Leaves out "Enabled", so a setting loaded from this tree takes the default, which is enabled.
IQZDataPtr FixCameraTree(const TGUID& cameraID, const std::vector<TQZPTZFixedPoint>& points,
                         int32_t width = 100, int32_t height = 80) {
    IQZDataPtr tree = CreateQZData();
    tree->SetGUID("SiteID", TGUID{0x51, 0, 0, {}});
    tree->SetGUID("CameraID", cameraID);
    tree->SetInteger("Width", width);
    tree->SetInteger("Height", height);
    IQZDataPtr list = tree->SetNewQZData("Points");
    for (const auto& point : points) {
        IQZDataPtr p;
        // The new child comes back through p and stays in the list, so what is written through p
        // ends up in the tree after p goes out of scope.
        list->AddNewQZData(p);
        point.WriteToQZData(*p);
    }
    return tree;
}

// The library writes through a raw pointer, so the buffer is sized to ValuesPerPoint first. The
// triangulation should be finalised before this is called; the test below asserts that.
std::vector<float> Estimate(const TQZPTZTriangulator& triangulator, int32_t x, int32_t y) {
    std::vector<float> values(TQZPTZTriangulator::ValuesPerPoint);
    kcr::D_TRIANGULATION_Estimate(triangulator.Handle(), values.data(), int32_t(values.size()), x, y);
    return values;
}

void ExpectNear(const std::vector<float>& expected, const std::vector<float>& got) {
    // Guards the indexing of got below. A failed ASSERT leaves only this helper, and the calling
    // test goes on.
    ASSERT_EQ(expected.size(), got.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(expected[i], got[i], 1e-3) << "value " << i;
}

const TGUID kFixed1{0xF1, 0, 0, {}};
const TGUID kFixed2{0xF2, 0, 0, {}};

} // namespace

TEST(PTZVocabulary, CommandTypesAndCompanionsTravelAsIdentifiers) {
    // Pins the size of the enum; the rows then sample ordinals across it, so that a value inserted
    // or moved in the middle shows up as a shifted name.
    ASSERT_EQ(26, TypeInfo_TQZPTZCommandType.Count());
    const std::pair<int, const char*> rows[] = {
        {0, "ptzMove"},         {4, "ptzSetConfig"},       {9, "ptzPresetChanges"},
        {13, "ptzMoveToPoint"}, {17, "ptzStartGuardTour"}, {21, "ptzGotoPresetIndex"},
        {23, "ptzSetPosition"}, {25, "ptzSelectZoomArea"}};
    for (const auto& [ordinal, name] : rows) {
        EXPECT_EQ(name, EnumToString(TypeInfo_TQZPTZCommandType, ordinal)) << ordinal;
        EXPECT_EQ(ordinal, GetEnumValue(TypeInfo_TQZPTZCommandType, name)) << name;
    }
    EXPECT_EQ(ptzSelectZoomArea, 25);
    EXPECT_EQ("ptzZoomContinous", EnumToString(TypeInfo_TQZPTZZoomType, ptzZoomContinous));
    // The text is the identifier letter for letter, so the other spelling is unknown and gives -1.
    // Respelling the identifier would change the text that is exchanged.
    EXPECT_EQ(-1, GetEnumValue(TypeInfo_TQZPTZZoomType, "ptzZoomContinuous"));
    EXPECT_EQ("ptzDown", EnumToString(TypeInfo_TQZPTZStepDirection, ptzDown));
    EXPECT_EQ("ptzModeCenterPoint", EnumToString(TypeInfo_TQZPanTiltControlMode, ptzModeCenterPoint));
    EXPECT_EQ("ftJump", EnumToString(TypeInfo_TQZAutoPTZFollowType, ftJump));
}

TEST(PTZSettings, PresetsKeepTheirNamesOnceAndRoundTrip) {
    TQZPTZSettings settings;
    settings.AddPreset("Door", 3);
    settings.AddPreset("Gate", 7);
    settings.AddPreset("Door", 9); // a listed name changes nothing
    ASSERT_EQ(2, settings.GetPresetCount());
    EXPECT_EQ(3, settings.GetPresetPosition(0));
    EXPECT_EQ(1, settings.IndexOfPreset("Gate"));
    EXPECT_EQ(-1, settings.IndexOfPreset("Yard"));

    IQZDataPtr saved;
    settings.SaveToQZData(saved);
    // Names and positions are saved as two parallel lists, matched by index alone: "Gate" is entry
    // 1 in both, with position 7.
    EXPECT_EQ((std::vector<std::string>{"Door", "Gate"}), saved->GetQZData("Presets")->GetStrings());
    EXPECT_EQ((std::vector<int32_t>{3, 7}), saved->GetQZData("Positions")->GetIntegers());

    TQZPTZSettings loaded;
    // Present before the load to show that loading replaces the presets: the count must be 2
    // afterwards, not 3.
    loaded.AddPreset("Old", 1);
    loaded.LoadFromQZData(*saved);
    ASSERT_EQ(2, loaded.GetPresetCount());
    std::string name;
    loaded.GetPresetName(1, name);
    EXPECT_EQ("Gate", name);
    EXPECT_EQ(7, loaded.GetPresetPosition(1));
    // Deleting entry 0 moves "Gate" from index 1 to 0, so an index kept from before a deletion no
    // longer fits.
    loaded.DeletePreset("Door");
    EXPECT_EQ(0, loaded.IndexOfPreset("Gate"));
}

TEST(PTZSettings, PositionsAreReadOnlyAsFarAsBothListsReach) {
    struct Row {
        std::vector<int32_t> positions;
        std::vector<int32_t> expected;
    };
    // The names decide the count, here always three. Missing positions read as 0, as {5} gives {5,
    // 0, 0}, and surplus ones are dropped, as the 8 is in the last row.
    const Row rows[] = {{{5}, {5, 0, 0}}, {{}, {0, 0, 0}}, {{5, 6, 7, 8}, {5, 6, 7}}};
    for (const auto& row : rows) {
        IQZDataPtr tree = CreateQZData();
        IQZDataPtr presets = tree->SetNewQZData("Presets");
        for (const char* name : {"A", "B", "C"})
            presets->AddString(name);
        IQZDataPtr positions = tree->SetNewQZData("Positions");
        for (int32_t p : row.positions)
            positions->AddInteger(p);
        TQZPTZSettings settings;
        settings.LoadFromQZData(*tree);
        std::vector<int32_t> got;
        for (int32_t i = 0; i < settings.GetPresetCount(); ++i)
            got.push_back(settings.GetPresetPosition(i));
        EXPECT_EQ(row.expected, got) << row.positions.size() << " positions";
    }
}

TEST(PTZGuardTour, ToursRoundTripAndAbsentValuesTakeDefaults) {
    IQZDataPtr tree = CreateQZData();
    IQZDataPtr tours = tree->SetNewQZData("Tours");
    // A tour's name is the key of its node, while a preset within it carries its name as a "Name"
    // value. That is why a preset can lack a name and a tour is looked up by key.
    IQZDataPtr night = tours->SetNewQZData("Night");
    night->SetBoolean("RandomOrder", true);
    IQZDataPtr presets = night->SetNewQZData("Presets");
    IQZDataPtr p;
    presets->AddNewQZData(p);
    p->SetString("Name", "Door");
    p->SetInteger("WaitTime", 15);
    // Points p at a new node; the "Door" node stays in the list untouched, so the handle can be
    // reused.
    presets->AddNewQZData(p);
    p->SetString("Name", "Gate");                // no WaitTime
    IQZDataPtr day = tours->SetNewQZData("Day"); // no RandomOrder, no Presets
    presets = day->SetNewQZData("Presets");
    presets->AddNewQZData(p); // no Name

    TQZPTZGuardTour guardTour;
    guardTour.LoadFromQZData(*tree);
    auto& list = guardTour.Tours();
    ASSERT_EQ(2, list.GetCount());
    EXPECT_EQ("Night", list.GetKey(0));
    EXPECT_TRUE(list.GetValue(0)->RandomOrder);
    EXPECT_EQ(15, list.GetValue(0)->Presets->GetValueByKey("Door"));
    // "Gate" came without a WaitTime and is still loaded, with a wait of 0.
    EXPECT_EQ(0, list.GetValue(0)->Presets->GetValue(1));
    EXPECT_FALSE(list.GetValue(1)->RandomOrder);
    EXPECT_EQ("", list.GetValue(1)->Presets->GetKey(0));

    IQZDataPtr saved;
    guardTour.SaveToQZData(saved);
    TQZPTZGuardTour again;
    again.LoadFromQZData(*saved);
    IQZDataPtr resaved;
    again.SaveToQZData(resaved);
    // Comparing the bytes covers key order and value types as well as the values: once the
    // defaults are filled in, a further load and save must change nothing.
    EXPECT_EQ(saved->SaveToBytes(), resaved->SaveToBytes());
    EXPECT_EQ((std::vector<std::string>{"Tours"}), saved->GetNames());
    // "Day" was loaded without RandomOrder, yet the key is saved: defaults are written out
    // explicitly, in a fixed order.
    EXPECT_EQ((std::vector<std::string>{"RandomOrder", "Presets"}),
              saved->GetQZData("Tours")->GetQZData("Day")->GetNames());
}

TEST(PTZGuardTour, ToursWhoseNamesDifferOnlyInLetterCaseAreSavedAsTwo) {
    TQZPTZGuardTour guardTour;
    for (const char* name : {"A", "a"}) {
        auto tour = std::make_unique<TQZPTZGuardTour::TGuardTour>();
        tour->Presets->Add(name, 5);
        // After release() nothing here deletes the tour any more, so its lifetime rests with the
        // list.
        guardTour.Tours().Add(name, tour.release());
    }
    IQZDataPtr saved;
    guardTour.SaveToQZData(saved);
    // Both the tour list and the saved tree must tell "A" from "a"; if either folded the case, one
    // tour would overwrite or hide the other.
    EXPECT_EQ((std::vector<std::string>{"A", "a"}), saved->GetQZData("Tours")->GetNames());
    TQZPTZGuardTour again;
    again.LoadFromQZData(*saved);
    ASSERT_EQ(2, again.Tours().GetCount());
    EXPECT_EQ("a", again.Tours().GetKey(1));
    EXPECT_EQ("a", again.Tours().GetValue(1)->Presets->GetKey(0));
}

TEST(AutoPTZSettings, FixedPointTreeKeepsItsKeyOrderAndValues) {
    TQZPTZFixedPoint point = Point(4, 5, 10);
    point.UsePTZPeopleRect = true;
    IQZDataPtr tree = CreateQZData();
    point.WriteToQZData(*tree);
    // The order of the keys is part of the saved form, so moving a write in WriteToQZData breaks
    // this check even when each value still loads.
    EXPECT_EQ((std::vector<std::string>{"Pan", "Tilt", "Zoom", "CorrigatedZoom", "FixPointX", "FixPointY",
                                        "FixedPeopleRect", "UsePTZPeopleRect", "PTZPeopleRect"}),
              tree->GetNames());
    EXPECT_EQ((std::vector<std::string>{"Left", "Top", "Right", "Bottom"}),
              tree->GetQZData("PTZPeopleRect")->GetNames());
    TQZPTZFixedPoint back;
    back.LoadFromQZData(*tree);
    EXPECT_EQ(point.FixedPeopleRect, back.FixedPeopleRect);
    EXPECT_EQ(point.PTZPeopleRect, back.PTZPeopleRect);
    EXPECT_TRUE(back.UsePTZPeopleRect);
    // Zoom takes no part in the triangulation but is still saved and loaded with the point.
    EXPECT_EQ(99, back.Zoom);

    TQZPTZFixedPoint empty;
    // A value set beforehand shows that an absent key resets the field to its default; it does not
    // leave the old value in place.
    empty.Pan = 5;
    empty.LoadFromQZData(*CreateQZData());
    EXPECT_EQ(0, empty.Pan);
    EXPECT_FALSE(empty.UsePTZPeopleRect);
}

TEST(AutoPTZSettings, SettingsLoadSaveAndLookUp) {
    IQZDataPtr data = CreateQZData();
    IQZDataPtr fixCameras = data->SetNewQZData("FixCameras");
    IQZDataPtr first = FixCameraTree(kFixed1, {Point(10, 10, 1), Point(50, 10, 2)});
    first->Remove("Enabled"); // absent: enabled
    // The node's key is arbitrary on loading, because the camera is identified by the CameraID
    // inside. Saving writes the key from the ID instead, as the check on the saved names shows.
    fixCameras->SetQZData("any name", first);
    IQZDataPtr second = FixCameraTree(kFixed2, {});
    second->SetBoolean("Enabled", false);
    fixCameras->SetQZData(GUIDToName(kFixed2), second);
    // A node without any setting must not become a camera, so the list of IDs below holds two
    // entries, not three.
    fixCameras->SetNewQZData("empty"); // no setting at all

    TQZAutoPTZSettings settings;
    settings.LoadFromQZData(*data);
    std::vector<TGUID> cameras, sites;
    settings.GetFixCameraIDs(cameras, sites);
    EXPECT_EQ((std::vector<TGUID>{kFixed1, kFixed2}), cameras);
    EXPECT_EQ((std::vector<TGUID>{TGUID{0x51, 0, 0, {}}, TGUID{0x51, 0, 0, {}}}), sites);
    EXPECT_TRUE(settings.IsFixCameraEnabled(kFixed1));
    EXPECT_FALSE(settings.IsFixCameraEnabled(kFixed2));
    // A camera that is not listed counts as not enabled, although a listed one without the key
    // counts as enabled.
    EXPECT_FALSE(settings.IsFixCameraEnabled(TGUID{0xAA, 0, 0, {}}));

    TQZPTZPosition position;
    ASSERT_TRUE(settings.GetFixedPointPosition(kFixed1, 1, position));
    // Index 1 is Point(50, 10, 2), so Pan is 2 and CorrigatedZoom 2 + 2 = 4.
    EXPECT_EQ(2, position.Pan);
    EXPECT_EQ(4, position.CorrigatedZoom);
    EXPECT_FALSE(settings.GetFixedPointPosition(kFixed1, 2, position)); // index equal to the count
    EXPECT_FALSE(settings.GetFixedPointPosition(kFixed2, 0, position));
    TQZPTZFixedPointArray points;
    settings.GetFixedPoints(kFixed1, points);
    EXPECT_EQ(2u, points.size());
    // The vector still holds the two points of the first camera; an unknown camera must empty it,
    // or the caller would take them for its own.
    settings.GetFixedPoints(TGUID{0xAA, 0, 0, {}}, points);
    EXPECT_TRUE(points.empty());

    // The camera without points is left out of the save, so it is gone after the next load.
    IQZDataPtr saved;
    settings.SaveToQZData(saved);
    EXPECT_EQ((std::vector<std::string>{GUIDToName(kFixed1)}), saved->GetQZData("FixCameras")->GetNames());
    EXPECT_EQ((std::vector<std::string>{"SiteID", "CameraID", "Enabled", "Width", "Height", "Points"}),
              saved->GetQZData("FixCameras")->GetQZDataByIndex(0)->GetNames());
    // Loads into the same object, which also shows that cameras from the earlier load are dropped
    // and not merged.
    settings.LoadFromQZData(*saved);
    EXPECT_EQ(nullptr, settings.FindFixCamera(kFixed2));
    ASSERT_NE(nullptr, settings.FindFixCamera(kFixed1));
    EXPECT_EQ(100, settings.FindFixCamera(kFixed1)->Width);
}

TEST(AutoPTZSettings, TriangulatorIsFinalisedOnlyWithMoreThanTwoPoints) {
    for (size_t count : {0u, 1u, 2u, 3u}) {
        // The three points do not lie on one line, so together they span a real triangle.
        std::vector<TQZPTZFixedPoint> points = {Point(10, 10, 1), Point(90, 10, 2), Point(50, 70, 3)};
        points.resize(count);
        TFixCameraSetting setting(*FixCameraTree(kFixed1, points));
        // Points are counted as they are added, even when there are too few to finalise; the count
        // alone does not tell that an estimate is possible.
        EXPECT_EQ(int32_t(count), setting.Triangulator().Count());
        EXPECT_EQ(count == 3, setting.Triangulator().Finalized()) << count;
    }
}

TEST(AutoPTZSettings, TriangulationCarriesFiveValuesOverTheWidenedArea) {
    // Points on the far edges of the widened area (-1, -1) .. (Width + 1, Height + 1) are taken; one beyond
    // it is not.
    const std::vector<TQZPTZFixedPoint> points = {Point(-1, -1, 1), Point(100, -1, 2), Point(-1, 80, 3),
                                                  Point(100, 80, 4), Point(101, 40, 50)};
    // With Width 100, x = 100 is taken and x = 101 is refused, so the far bound itself lies
    // outside. The refused point has pan 50, far from the others, so that its influence would be
    // plain in an estimate.
    TFixCameraSetting setting(*FixCameraTree(kFixed1, points, 100, 80));
    ASSERT_TRUE(setting.Triangulator().Finalized());
    // At a vertex the estimate is the point's own values: Pan, Tilt, CorrigatedZoom, people width and height.
    ExpectNear({4, 5, 6, 7, 8}, Estimate(setting.Triangulator(), 100, 80));
    ExpectNear({1, 2, 3, 4, 5}, Estimate(setting.Triangulator(), -1, -1));
    // Between the right-hand vertices, not pulled towards the refused point's 50.
    const std::vector<float> between = Estimate(setting.Triangulator(), 100, 40);
    // On the right-hand edge pan runs from 2 at y = -1 to 4 at y = 80. A linear blend at y = 40
    // gives 2 + 2 * 41 / 81, about 3.01; the limits only ask that the result stays between the two
    // vertices, with 0.1 to spare.
    EXPECT_GT(between[0], 1.9f);
    EXPECT_LT(between[0], 4.1f);
}

} // namespace QZPTZCommon_test
