// The face tracker kind: reading its records, label texts and times, the face and label geometry, the colours
// and the crop to the picture, the switches and menu, path colours, and the fourth test camera's records in a
// pane.
#include "analytics/QZFaceTrackerInfo.h"

#include <array>
#include <cmath>
#include <numbers>
#include <optional>

#include "analytics/QZPaneDetectors.h"
#include "foundation/QZTickCount.h"
#include "testserver/QZTestAnalyticsFaces.h"
#include "tests/analytics/DetectorKindsTest.h"
#include "tests/analytics/OverlayDrawTest.h"
#include "video/core/QZVideoFrame.h"

namespace QZFaceTrackerInfo_test {
namespace {

// Another name for the shared test clock, in milliseconds. Tests move time by writing to it, so
// the ageing of paths needs no waiting.
uint32_t& g_tick = g_detectorTestTick;
constexpr auto TestTick = DetectorTestTick;

// Pixels of a 320-pixel-wide picture to virtual units (exact for multiples of 5).
int V(int pixel) {
    return pixel * 16384 / 320;
}

// One face of a record, with defaults for whatever a test does not care about. Clearing withFace
// leaves out the "Face" child, which is not the same as storing four zero corners.
struct Face {
    int32_t id = 1;
    const char* gender = "QFT_GENDER_MALE"; // nil: no "Gender"
    std::array<QPoint, 4> corners{};        // pixels: top-left, top-right, bottom-right, bottom-left
    int32_t age = 0;
    bool frontal = false;
    int32_t rotation = 0;
    bool withFace = true;
};

// An upright face of the pixel box (left, top)-(right, bottom).
std::array<QPoint, 4> Box(int left, int top, int right, int bottom) {
    return {QPoint(left, top), QPoint(right, top), QPoint(right, bottom), QPoint(left, bottom)};
}

// Nests the faces under "Data", "FaceTrackerInfo" and "Faces". A nil status leaves the key out, so
// the reader's default can be tested.
IQZDataPtr FaceRecord(std::initializer_list<Face> faces, const char* status = nullptr) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "AlaramDetectorFaceTracker");
    IQZDataPtr info = record->SetNewQZData("Data")->SetNewQZData("FaceTrackerInfo");
    if (status) info->SetString("Status", status);
    info->SetString("OSD", "Faces");
    IQZDataPtr list = info->SetNewQZData("Faces");
    for (const Face& face : faces) {
        IQZDataPtr item;
        list->AddNewQZData(item);
        item->SetInteger("TrackID", face.id);
        if (face.gender) item->SetString("Gender", face.gender);
        item->SetInteger("Age", face.age);
        item->SetBoolean("IsFrontal", face.frontal);
        item->SetBoolean("Tracked", true);
        item->SetInteger("RotationDeg", face.rotation);
        // Comes after the other keys on purpose: a face without corners still has its ID, gender
        // and age and counts as a figure.
        if (!face.withFace) continue;
        IQZDataPtr points = item->SetNewQZData("Face");
        for (size_t i = 0; i < 4; ++i) {
            // The corners are numbered from 1 in the record, from "X1" and "Y1" to "X4" and "Y4",
            // but from 0 in the array.
            points->SetInteger("X" + std::to_string(i + 1), V(face.corners[i].x()));
            points->SetInteger("Y" + std::to_string(i + 1), V(face.corners[i].y()));
        }
    }
    return record;
}

// Reads a record through the general factory and gives nil if the result is no face tracker info.
IQZFaceTrackerInfoPtr FaceInfo(const IQZDataPtr& record) {
    IQZMotionInfoPtr info;
    CreateMotionInfo(record, nullptr, info);
    return std::dynamic_pointer_cast<IQZFaceTrackerInfo>(info);
}

std::shared_ptr<IQZStringList> Names(std::initializer_list<std::string> names) {
    auto list = std::make_shared<TQZStringList>();
    list->FromArray(names);
    return list;
}

using FaceTrackerTest = DetectorKindsTest;

TEST_F(FaceTrackerTest, RecordReadsFacesWithTheirDefaults) {
    const TQZMotionInfoClass* infoClass = GetMotionInfoClass("AlaramDetectorFaceTracker");
    ASSERT_TRUE(infoClass);
    EXPECT_EQ(GUIDToName(infoClass->InterfaceID), "{09490C80-0C45-4E1B-A1D4-166C3363C7DB}");
    EXPECT_TRUE(infoClass->HasFigures);

    // Three cases: a complete face, a face with a negative ID and no gender, and a face without
    // corners whose gender identifier is not one this kind knows.
    IQZDataPtr record = FaceRecord({{7, "QFT_GENDER_FEMALE", Box(100, 60, 160, 120), 34, true, 90},
                                    {-2, nullptr, Box(10, 10, 20, 20)},
                                    {9, "ZUV_GENDER_MALE", {}, 0, false, 0, false}});
    // The times in either integer width.
    IQZDataPtr first =
        record->GetQZData("Data")->GetQZData("FaceTrackerInfo")->GetQZData("Faces")->GetQZDataByIndex(0);
    // Written into the record's own child before FaceInfo reads it. One time is stored as a 64-bit
    // and the other as a 32-bit integer, and both must be read. The same child is used again at
    // the end to reload the figure.
    first->SetInt64("TotalTime", 61250);
    first->SetInteger("FrontalTime", 5);
    IQZFaceTrackerInfoPtr info = FaceInfo(record);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetStatus(), "Disabled") << "no \"Status\"";
    EXPECT_EQ(info->GetOSD(), "Faces");
    ASSERT_EQ(info->GetFigureCount(), 3);
    auto* face = dynamic_cast<TQZFaceFigure*>(info->GetFigure(0));
    ASSERT_TRUE(face);
    EXPECT_EQ(face->ID, 7);
    EXPECT_EQ(face->Gender, QFT_GENDER_FEMALE);
    EXPECT_EQ(face->Age, 34);
    EXPECT_TRUE(face->IsFrontal && face->Tracked);
    EXPECT_EQ(face->RotationDeg, 90);
    EXPECT_EQ(face->TotalTime, 61250);
    EXPECT_EQ(face->FrontalTime, 5);
    // The record has no box of its own, so this one is derived from the four corners.
    EXPECT_EQ(face->BoundingBox, (TQZRect{V(100), V(60), V(160), V(120)}));
    EXPECT_FALSE(face->Customised || face->ShowTimes);
    EXPECT_EQ(info->GetFacePoints(0),
              (TPoints{{V(100), V(60)}, {V(160), V(60)}, {V(160), V(120)}, {V(100), V(120)}}));
    // Index 3 is one past the last of the three figures and gives an empty list, whereas a face
    // without corners gives four zero points below.
    EXPECT_TRUE(info->GetFacePoints(3).empty());
    // No "Gender", and the face event's identifier, are both unidentified; no "Face" gives four zero points.
    EXPECT_EQ(dynamic_cast<TQZFaceFigure*>(info->GetFigure(1))->Gender, QFT_GENDER_UNIDENTIFIED);
    EXPECT_EQ(dynamic_cast<TQZFaceFigure*>(info->GetFigure(2))->Gender, QFT_GENDER_UNIDENTIFIED);
    EXPECT_EQ(info->GetFacePoints(2), TPoints(4));
    // Negative IDs are ordinary IDs and can be searched for. A failed search gives index -1 or a
    // nil figure, so -1 as an index must not be mistaken for an ID.
    EXPECT_EQ(info->IndexOfFigure(-2), 1);
    EXPECT_EQ(info->GetFigureByID(9), info->GetFigure(2));
    EXPECT_EQ(info->GetFigureByID(8), nullptr);
    EXPECT_EQ(info->IndexOfFigure(8), -1);

    // The switches act on figures that already exist: the pointer taken earlier sees the change at
    // once. Advanced info turns on the time lines and gender type controls the label.
    info->SetShowAdvancedInfo(true);
    info->SetShowFaceDirection(true);
    info->SetShowGenderType(false);
    EXPECT_TRUE(face->ShowTimes && face->ShowDirection);
    EXPECT_FALSE(face->ShowType);
    TQZFaceTrackerCustomizeInfo custom;
    custom.FontID = 5;
    info->SetCustomizeInfo(custom);
    EXPECT_TRUE(face->Customised);
    EXPECT_EQ(face->CustomizeInfo.FontID, 5);
    // Reading the record again undoes the customising and the time lines.
    face->LoadFromQZData(first);
    EXPECT_FALSE(face->Customised || face->ShowTimes);
}

// Minutes are not carried into hours: 3600000 ms is "60:00.000". Two digits are the least, not the
// limit, so 100 minutes take three. 61250 ms is 1 minute, 1 second and 250 ms.
TEST_F(FaceTrackerTest, TimeFormat) {
    const std::pair<int64_t, const char*> rows[] = {{61250, "01:01.250"},   {5, "00:00.005"},
                                                    {3600000, "60:00.000"}, {59999, "00:59.999"},
                                                    {10, "00:00.010"},      {6000000, "100:00.000"}};
    for (auto [ms, text] : rows)
        EXPECT_EQ(GetTimeFormat(ms), text) << ms;
}

TEST_F(FaceTrackerTest, LabelTexts) {
    // Without names the label is the gender, then in brackets "Frontal" and the age, each only if
    // it applies; age 0 counts as unknown. A name replaces all of that except the age and drops
    // the time lines too. It is picked by the ID's remainder: with three names ID 4 gives index 1,
    // and -1 wraps round to index 2. An empty list falls back to the gender, as no remainder can
    // be taken by 0.
    struct Row {
        const char* name;
        TQFTGender gender;
        int32_t age;
        bool frontal, showTimes;
        std::shared_ptr<IQZStringList> names; // nil: not customised
        int64_t id;
        const char* text;
    } rows[] = {
        {"male, 34, frontal", QFT_GENDER_MALE, 34, true, false, nullptr, 1, "Male(Frontal, 34)"},
        {"age 0, not frontal", QFT_GENDER_FEMALE, 0, false, false, nullptr, 1, "Female"},
        {"age only", QFT_GENDER_UNIDENTIFIED, 27, false, false, nullptr, 1, "Unknown(27)"},
        {"frontal only", QFT_GENDER_MALE, 0, true, false, nullptr, 1, "Male(Frontal)"},
        {"time lines", QFT_GENDER_MALE, 34, true, true, nullptr, 1,
         "Male(Frontal, 34)\n\rTotal: 01:01.250\n\rFrontal: 00:00.005"},
        {"name by ID", QFT_GENDER_MALE, 0, true, true, Names({"Ann", "Bob", "Cid"}), 4, "Bob"},
        {"name with age", QFT_GENDER_MALE, 30, false, false, Names({"Ann", "Bob", "Cid"}), 2, "Cid (30)"},
        {"negative ID", QFT_GENDER_MALE, 0, false, false, Names({"Ann", "Bob", "Cid"}), -1, "Cid"},
        {"empty names", QFT_GENDER_MALE, 34, false, false, Names({}), 1, "Male(34)"},
    };
    for (const Row& row : rows) {
        // Built without a record and filled by hand, so each row tests the text alone and not the
        // reader.
        TQZFaceFigure face(nullptr);
        face.Gender = row.gender;
        face.Age = row.age;
        face.IsFrontal = row.frontal;
        face.ShowTimes = row.showTimes;
        // The times are set in every row, so only the switch or a name can keep them out of the
        // text.
        face.TotalTime = 61250;
        face.FrontalTime = 5;
        face.ID = row.id;
        // An empty list is still a list, so that row is customised; only a nil pointer is not.
        if (row.names) {
            face.Customised = true;
            face.CustomizeInfo.Names = row.names;
        }
        EXPECT_EQ(face.LabelText(), row.text) << row.name;
    }
}

// Zero when the two vectors are parallel, whichever way each one points.
float Cross(TQZVector2 a, TQZVector2 b) {
    return a.x * b.y - a.y * b.x;
}

TEST_F(FaceTrackerTest, FaceAndLabelGeometry) {
    // A destination of 320 pixels at the origin turns V(100) back into 100, so the expected values
    // below can be read as plain pixels.
    const TQZRenderData renderData = CreateRenderData(TQZFloatRect::Create(0, 0, 320, 240), false);
    // Sets the corners directly on a figure without a record, leaving the rotation at 0 and the
    // figure not customised.
    auto figure = [](const std::array<QPoint, 4>& corners) {
        auto face = std::make_unique<TQZFaceFigure>(nullptr);
        for (size_t i = 0; i < 4; ++i)
            face->FacePoints[i] = QPoint(V(corners[i].x()), V(corners[i].y()));
        return face;
    };
    auto near = [](TQZVector2 a, float x, float y) {
        return std::abs(a.x - x) < 0.01f && std::abs(a.y - y) < 0.01f;
    };
    // A text of 40 x 14 pixels: the box is 50 wide, centred under the bottom edge, the text 5 pixels inside.
    auto upright = figure(Box(100, 60, 160, 120));
    TQZFaceLayout layout = upright->Layout(renderData, 40, 14);
    ASSERT_TRUE(layout.HasLabel);
    EXPECT_TRUE(near(layout.Vertices[0], 100, 60) && near(layout.Vertices[2], 160, 120));
    // The 10 extra pixels are added only to the width: 130 - 25 = 105 and 130 + 25 = 155. The
    // height is that of the text, so the box runs from the face's bottom at 120 to 134.
    EXPECT_TRUE(near(layout.LabelBox[0], 105, 120) && near(layout.LabelBox[1], 155, 120) &&
                near(layout.LabelBox[2], 155, 134) && near(layout.LabelBox[3], 105, 134));
    EXPECT_TRUE(near(layout.TextOrigin, 110, 120));
    EXPECT_FLOAT_EQ(layout.TextRotation, 0);
    // The arrow: 25 pixels from the middle of the box's far edge, 0 degrees down, 90 to the right.
    EXPECT_TRUE(near(layout.ArrowFrom, 130, 134) && near(layout.ArrowTo, 130, 159));
    // The same 25 pixels now go sideways from (130, 134), so the tip is at x 155 and keeps its y.
    upright->RotationDeg = 90;
    EXPECT_TRUE(near(upright->Layout(renderData, 40, 14).ArrowTo, 155, 134));

    // Enlarged only when customised with EnlargeFace; a customised label sits above the top edge.
    upright->CustomizeInfo.EnlargeFace = true;
    EXPECT_TRUE(near(upright->Layout(renderData, 40, 14).Vertices[0], 100, 60)) << "not customised";
    upright->Customised = true;
    upright->CustomizeInfo.EnlargeFace = false;
    layout = upright->Layout(renderData, 40, 14);
    EXPECT_TRUE(near(layout.Vertices[1], 160, 60));
    // Above the face the label needs its own height: the top edge at 60 less 14 gives 46, centred
    // on x 130.
    EXPECT_TRUE(near(layout.Anchor, 130, 46));
    upright->CustomizeInfo.EnlargeFace = true;
    layout = upright->Layout(renderData, 40, 14);
    // The face is 60 wide, and 15 % of that is 9, which is added on both sides: 91 and 169. The
    // top rises by three times as much, from 60 to 33, to make room above the face, while the
    // bottom goes down only 9.9.
    EXPECT_TRUE(near(layout.Vertices[0], 91, 33) && near(layout.Vertices[1], 169, 33) &&
                near(layout.Vertices[2], 169, 129.9f) && near(layout.Vertices[3], 91, 129.9f));

    // A bottom edge rising to the left: the box and the text turn with it (clockwise).
    auto tilted = figure({QPoint(95, 50), QPoint(155, 60), QPoint(160, 100), QPoint(100, 90)});
    layout = tilted->Layout(renderData, 40, 14);
    ASSERT_TRUE(layout.HasLabel);
    // The bottom edge as the corners run, from (160, 100) to (100, 90). It points left while the
    // label's edge points right. The cross product ignores this, so the check that the right end
    // is lower is needed to rule out an upside-down label.
    const TQZVector2 edge{-60, -10},
        along = {layout.LabelBox[1].x - layout.LabelBox[0].x, layout.LabelBox[1].y - layout.LabelBox[0].y};
    EXPECT_NEAR(Cross(edge, along), 0, 0.01f) << "the near edge lies along the face's bottom edge";
    EXPECT_GT(layout.LabelBox[1].y, layout.LabelBox[0].y) << "its right end lower";
    // The box keeps its width of text plus 10 and is not stretched to the face's edge, which is
    // about 60.8 long.
    EXPECT_NEAR(std::hypot(along.x, along.y), 50, 0.01f);
    // The angle is about 0.165 radians, or 9.5 degrees. It is positive for a clockwise turn
    // because y grows downwards.
    EXPECT_NEAR(layout.TextRotation, std::atan2(10.0f, 60.0f), 1e-5f);
    // The anchor is the middle of the bottom edge: (160 + 100) / 2 and (100 + 90) / 2.
    EXPECT_NEAR(layout.Anchor.x, 130, 0.01f);
    EXPECT_NEAR(layout.Anchor.y, 95, 0.01f);

    // A record without "Face": no bottom edge, so no label, text or arrow, and nothing that is no number.
    auto empty = std::make_unique<TQZFaceFigure>(nullptr);
    layout = empty->Layout(renderData, 40, 14);
    EXPECT_FALSE(layout.HasLabel);
    for (const TQZVector2& v : layout.Vertices)
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
}

TEST_F(FaceTrackerTest, SettingsAndMenu) {
    TQZFaceTrackerDisplayDetectorSettings created;
    EXPECT_FALSE(created.ShowOSD || created.ShowMask || created.ShowPaths || created.ShowGenderType ||
                 created.ShowAdvancedInfo || created.ShowFaceDirection)
        << "a newly enabled detector has every switch off";
    // A new object and one loaded from an empty record differ: loading turns ShowGenderType on
    // when its key is missing. Changing one of the two defaults does not change the other.
    TQZFaceTrackerDisplayDetectorSettings loaded;
    loaded.LoadFromQZData(CreateQZData());
    EXPECT_TRUE(loaded.ShowGenderType);
    EXPECT_FALSE(loaded.ShowOSD || loaded.ShowMask || loaded.ShowPaths || loaded.ShowAdvancedInfo ||
                 loaded.ShowFaceDirection);
    created.ShowMask = created.ShowFaceDirection = created.ShowAdvancedInfo = true;
    TQZFaceTrackerDisplayDetectorSettings again;
    again.LoadFromQZData(created.SaveToQZData());
    EXPECT_TRUE(again.ShowMask && again.ShowFaceDirection && again.ShowAdvancedInfo);
    // ShowGenderType stays off although loading assumes true for a missing key, so saving has to
    // write switches that are off as well.
    EXPECT_FALSE(again.ShowGenderType || again.ShowOSD);
    EXPECT_TRUE(dynamic_cast<TQZFaceTrackerDisplayDetectorSettings*>(
        CreateDisplayDetectorSettingsClass("AlaramDetectorFaceTracker").get()));

    auto detector = CreateDisplayDetector(CreateNewGUID(), FaceInfo(FaceRecord({})), 0, nullptr);
    ASSERT_TRUE(dynamic_cast<TQZFaceTrackerDisplayDetector*>(detector.get()));
    EXPECT_TRUE(detector->HasMenuItems());
    IQZPopUpItemPtr item = CreateQZPopUpItem("Faces", 3, true, nullptr, nullptr);
    // These settings have ShowAdvancedInfo on and ShowOSD off, so the state of the third item
    // tells which of the two it is bound to.
    detector->AddMenuItems(item, &again, nullptr);
    ASSERT_EQ(item->ChildCount(), 3);
    EXPECT_EQ(item->Child(0)->GetCaption(), "Enabled");
    EXPECT_EQ(item->Child(1)->GetCaption(), "Show paths");
    EXPECT_EQ(item->Child(2)->GetCaption(), "Show advanced info");
    EXPECT_FALSE(item->Child(2)->GetChecked()) << "checked from ShowOSD, not ShowAdvancedInfo";
    // Both clicks write to the settings passed above, which must stay alive as long as the item.
    item->Child(2)->Click();
    EXPECT_TRUE(again.ShowOSD);
    item->Child(1)->Click();
    EXPECT_TRUE(again.ShowPaths);
}

TEST_F(FaceTrackerTest, PathsTakeTheGenderColourFromTheSecondFrame) {
    // Three faces, a male, a female and an unidentified one, placed below each other; x moves them
    // to the right from frame to frame.
    auto frame = [](int x) {
        return FaceInfo(FaceRecord({{1, "QFT_GENDER_MALE", Box(x, 60, x + 40, 100)},
                                    {2, "QFT_GENDER_FEMALE", Box(x, 140, x + 40, 180)},
                                    {-3, nullptr, Box(x, 190, x + 40, 230)}}));
    };
    auto detector = CreateDisplayDetector(CreateNewGUID(), frame(20), 0, nullptr);
    auto* faces = dynamic_cast<TQZFaceTrackerDisplayDetector*>(detector.get());
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->Paths.size(), 3u);
    EXPECT_TRUE(dynamic_cast<TFaceFigurePath*>(faces->FindPath(1)));
    // The palette colour is picked by the ID and given an alpha of 0x80. The gender's colour comes
    // only with the next update, so a path seen in a single frame does not have it yet.
    EXPECT_EQ(faces->FindPath(1)->Color, 0x80000000u | TrackerPathColor(1)) << "a new path keeps the palette";
    g_tick += 125;
    detector->Update(frame(30), 0);
    EXPECT_EQ(faces->FindPath(1)->Color, kFaceMalePathColor);
    EXPECT_EQ(faces->FindPath(2)->Color, kFaceFemalePathColor);
    EXPECT_EQ(faces->FindPath(-3)->Color, 0x80000000u | TrackerPathColor(-3)) << "unidentified";
    // A face gone for more than two seconds loses its path.
    detector->Update(FaceInfo(FaceRecord({{1, "QFT_GENDER_MALE", Box(40, 60, 80, 100)}})), 0);
    // The missing face's path is still there, only marked as inactive, so a face that returns soon
    // can go on with it.
    EXPECT_FALSE(faces->FindPath(2)->Active);
    // One millisecond more than the two seconds. Face 1 is in the next update again and keeps its
    // path, while face 2 has been away too long.
    g_tick += 2001;
    detector->Update(FaceInfo(FaceRecord({{1, "QFT_GENDER_MALE", Box(40, 60, 80, 100)}})), 0);
    EXPECT_FALSE(faces->FindPath(2));
    EXPECT_TRUE(faces->FindPath(1));
}

// ---- pixels ----

class FaceTrackerDrawTest : public OverlayDrawTest {
  protected:
    // Held as an optional so that it can be built in SetUp, once the base has opened the device,
    // and it goes away with the fixture.
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    void SetUp() override {
        OverlayDrawTest::SetUp();
        // Set before the clock is put in place, so the first time read is 1000 and not what an
        // earlier test left behind.
        g_tick = 1000;
        m_scopedTickCountSource.emplace(TestTick);
    }
    // The label's text size as the device measures it.
    TQZRect TextSize(const std::string& text) {
        TQZRect measured;
        dx->CalcTextRect(text, {0, 0, kWidth, kHeight}, qzgl::DT_CENTER | qzgl::DT_BOTTOM, measured);
        return measured;
    }
    // Allows each channel to be off by up to 40, which accepts softened edges but not a
    // half-transparent colour. The alpha is not compared.
    static bool Opaque(uint32_t rgb, uint32_t expected) {
        for (int shift : {16, 8, 0})
            if (std::abs(int((rgb >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > 40) return false;
        return true;
    }
};

TEST_F(FaceTrackerDrawTest, GenderColoursLabelBoxAndArrow) {
    // The fill is the gender's colour at about a quarter of its strength over black, 0x40 of 0xFF,
    // while the outline has it in full. A nil gender stands for a record without the key.
    struct Row {
        const char* gender;
        uint32_t fill, outline; // over black
    } rows[] = {{"QFT_GENDER_MALE", 0x000040, 0x0000FF},
                {"QFT_GENDER_FEMALE", 0x400000, 0xFF0000},
                {nullptr, 0x004000, 0x00FF00}};
    for (const Row& row : rows) {
        const std::string tag = row.gender ? row.gender : "no-gender";
        IQZMotionInfoPtr info = Info(FaceRecord({{1, row.gender, Box(100, 60, 160, 120), 34, true}}));
        auto detector = CreateDisplayDetector(CreateNewGUID(), info, 0, dx.get());
        // Without settings: the arrows are on, the time lines off.
        QImage image = Draw(*detector, nullptr, tag);
        EXPECT_TRUE(PixelIs(image, 130, 80, row.fill, 3)) << tag;
        EXPECT_TRUE(AnyPixel(image, {98, 70, 103, 110}, [&](uint32_t c) { return Opaque(c, row.outline); }))
            << tag;
        const auto* face = dynamic_cast<TQZFaceFigure*>(info->GetFigure(0));
        ASSERT_TRUE(face);
        EXPECT_FALSE(face->ShowTimes);
        // Asked after drawing, when the detector has already applied its switches to the figure,
        // so the measured text is the one in the picture.
        const TQZRect text = TextSize(face->LabelText());
        ASSERT_GT(text.Width(), 0);
        // The box is 10 pixels wider than the text and centred under the face, whose middle is at
        // (100 + 160) / 2 = 130.
        const int boxLeft = 130 - (text.Width() + 10) / 2, boxRight = 130 + (text.Width() + 10) / 2;
        const int boxBottom = 120 + text.Height();
        // The box's fill (0xA0202020 over black) between its outline and the text, nothing beside it.
        EXPECT_TRUE(PixelIs(image, boxLeft + 2, boxBottom - 2, 0x141414, 3)) << tag;
        EXPECT_TRUE(PixelIs(image, boxRight - 2, 122, 0x141414, 3)) << tag;
        EXPECT_TRUE(PixelIs(image, boxLeft - 3, boxBottom - 3, 0x000000)) << tag;
        EXPECT_TRUE(PixelIs(image, boxRight + 3, boxBottom - 3, 0x000000)) << tag;
        // The arrow points down from the box's far edge.
        EXPECT_TRUE(AnyPixel(image, {126, boxBottom + 8, 135, boxBottom + 20}, [](uint32_t c) {
            return Opaque(c, 0xFFFF00);
        })) << tag;
    }
}

TEST_F(FaceTrackerDrawTest, AFaceWithoutPointsDrawsNothingElse) {
    // The face has a gender and an age, so it does have a label text; only the lack of a bottom
    // edge to hang it on can keep the picture black.
    Face pointless;
    pointless.age = 30;
    pointless.withFace = false;
    IQZMotionInfoPtr info = Info(FaceRecord({pointless}));
    auto detector = CreateDisplayDetector(CreateNewGUID(), info, 0, dx.get());
    QImage image = Draw(*detector, nullptr, "pointless");
    EXPECT_FALSE(AnyPixel(image, {0, 0, kWidth, kHeight}, Lit)) << "no label, text or arrow";
}

TEST_F(FaceTrackerDrawTest, CustomisedFaceIsEnlargedAndTexturedWithItsLabelAbove) {
    IQZMotionInfoPtr info = Info(FaceRecord({{4, "QFT_GENDER_MALE", Box(100, 80, 160, 140), 30}}));
    auto detector = CreateDisplayDetector(CreateNewGUID(), info, 0, dx.get());
    auto* faces = dynamic_cast<TQZFaceTrackerDisplayDetector*>(detector.get());
    ASSERT_TRUE(faces);
    QImage white(8, 8, QImage::Format_ARGB32);
    // Filled with cyan, which neither the gender fills nor the label background use, so a cyan
    // pixel can only come from this texture.
    white.fill(0xFF00FFFF);
    int texture = dx->CreateTextureFromBitmap(white, QSize(8, 8), 1);
    faces->CustomizeInfo.EnlargeFace = true;
    faces->CustomizeInfo.MaleTexture = texture;
    // An opaque colour, so the label can be found by its exact value of 0x800000.
    faces->CustomizeInfo.BackgroundColour = 0xFF800000;
    faces->CustomizeInfo.Names = Names({"Ann", "Bob"});
    // The customising is set on the detector, not on the figure. Drawing hands it on, as the
    // figure's label text shows afterwards. ID 4 with two names leaves the remainder 0, which
    // picks "Ann".
    faces->HasCustomizeInfo = true;
    QImage image = Draw(*detector, nullptr, "customised");
    // The picture covers the face, 15 % wider on each side (9 pixels) and up by three times that.
    EXPECT_TRUE(PixelIs(image, 130, 110, 0x00FFFF, 3));
    // x 95 is outside the original face, which starts at 100, but inside the enlarged one, which
    // starts at 91. x 85 is outside both and has to stay black.
    EXPECT_TRUE(PixelIs(image, 95, 110, 0x00FFFF, 3));
    EXPECT_TRUE(PixelIs(image, 110, 57, 0x00FFFF, 3));
    EXPECT_TRUE(PixelIs(image, 85, 110, 0x000000));
    // The label "Ann (30)" in its own colour above the enlarged top edge.
    EXPECT_EQ(dynamic_cast<TQZFaceFigure*>(info->GetFigure(0))->LabelText(), "Ann (30)");
    const TQZRect text = TextSize("Ann (30)");
    // The enlarged top is 80 - 27 = 53, and the label fills one text height above it. The check
    // after this one looks below the face, whose enlarged bottom is just under 150, to show that
    // the label was not drawn there as well.
    EXPECT_TRUE(
        AnyPixel(image, {110, 53 - text.Height(), 150, 53}, [](uint32_t c) { return c == 0x800000; }));
    EXPECT_FALSE(AnyPixel(image, {0, 150, kWidth, kHeight}, [](uint32_t c) { return c == 0x800000; }));
    // The test made the texture and gives it back itself; the detector only uses its number.
    QZDirectXResources->ReleaseTexture(texture);
}

TEST_F(FaceTrackerDrawTest, NothingLeavesThePictureAndTheViewportComesBack) {
    // A picture in the upper left quarter; the face sits at its bottom, so its label and arrow reach beyond
    // it.
    const TQZFloatRect dest = TQZFloatRect::Create(0, 0, 160, 120);
    // The usual conversion assumes a width of 320. This destination is 160 wide, so a pixel is
    // worth 102.4 units here.
    auto quarter = [](int pixel) { return pixel * 16384 / 160; };
    IQZDataPtr record = FaceRecord({{1, "QFT_GENDER_FEMALE", Box(0, 0, 0, 0), 34, true}});
    // Leads to the record's own corner values, so the zero box given above is overwritten before
    // the record is read.
    IQZDataPtr points = record->GetQZData("Data")
                            ->GetQZData("FaceTrackerInfo")
                            ->GetQZData("Faces")
                            ->GetQZDataByIndex(0)
                            ->GetQZData("Face");
    for (auto [key, pixel] : {std::pair{"X1", 60},
                              {"Y1", 80},
                              {"X2", 100},
                              {"Y2", 80},
                              {"X3", 100},
                              {"Y3", 110},
                              {"X4", 60},
                              {"Y4", 110}})
        points->SetInteger(key, quarter(pixel));
    IQZMotionInfoPtr info = Info(record);
    auto detector = CreateDisplayDetector(CreateNewGUID(), info, 0, dx.get());
    TQZFaceTrackerDisplayDetectorSettings settings = TQZFaceTrackerDisplayDetectorSettings::Defaults();
    // Adds the time lines and the OSD label. The face ends at 110 and the picture at 120, so a
    // label of three lines is sure to reach beyond the edge.
    settings.ShowOSD = true;
    const TQZViewport before = gl->GetViewport();
    QImage image = Draw(*detector, &settings, "cropped", dest);
    // The crop works by narrowing the device's viewport. It has to be put back, or whatever is
    // drawn next would be cut to this picture.
    EXPECT_EQ(gl->GetViewport(), before);
    EXPECT_TRUE(PixelIs(image, 80, 95, 0x400000, 3)) << "the face";
    EXPECT_TRUE(AnyPixel(image, {60, 112, 100, 120}, Lit)) << "the label's top inside the picture";
    EXPECT_FALSE(AnyPixel(image, {0, 120, kWidth, kHeight}, Lit)) << "nothing below the picture";
    EXPECT_FALSE(AnyPixel(image, {160, 0, kWidth, kHeight}, Lit)) << "nothing right of it";
    EXPECT_TRUE(dynamic_cast<TQZFaceFigure*>(info->GetFigure(0))->ShowTimes)
        << "the time lines follow ShowOSD";

    // The crop is the common part of both rectangles: left -10 becomes 0, right 400 becomes 320
    // and bottom 500 becomes 240, which leaves 320 x 220 from y 20. The second rectangle begins
    // right of the viewport. Its width must be 0, since the field is unsigned and 320 - 330 would
    // turn into a huge number.
    EXPECT_EQ(CropRectWithViewPort(TQZFloatRect::Create(-10, 20, 400, 500), {0, 0, 320, 240, 0, 1}),
              (TQZViewport{0, 20, 320, 220, 0, 1}));
    EXPECT_EQ(CropRectWithViewPort(TQZFloatRect::Create(330, 20, 400, 500), {0, 0, 320, 240, 0, 1}).Width,
              0u);
}

TEST_F(FaceTrackerDrawTest, StoredAdvancedInfoAloneShowsNoTimeLines) {
    IQZMotionInfoPtr info = Info(FaceRecord({{1, "QFT_GENDER_MALE", Box(100, 60, 160, 120), 34, true}}));
    auto detector = CreateDisplayDetector(CreateNewGUID(), info, 0, dx.get());
    const auto* face = dynamic_cast<TQZFaceFigure*>(info->GetFigure(0));
    // ShowFaceDirection stays off in these settings. An arrow would run down from the label
    // through the very window that has to be dark in the first picture.
    TQZFaceTrackerDisplayDetectorSettings settings;
    settings.ShowAdvancedInfo = true;
    QImage stored = Draw(*detector, &settings, "stored-advanced");
    EXPECT_FALSE(face->ShowTimes);
    // The same detector and figure are drawn again with one switch more, so the added lines and
    // the corner label can only come from ShowOSD.
    settings.ShowOSD = true;
    QImage osd = Draw(*detector, &settings, "osd");
    EXPECT_TRUE(face->ShowTimes);
    // Three lines make the label box taller; the OSD label stands in the top left corner.
    const int oneLine = TextSize("Male(Frontal, 34)").Height();
    // The window covers the rows where a second line of the label would be, starting 2 pixels
    // below the first line to stay clear of the outline.
    EXPECT_FALSE(AnyPixel(stored, {100, 120 + oneLine + 2, 160, 120 + 2 * oneLine}, Lit));
    EXPECT_TRUE(AnyPixel(osd, {100, 120 + oneLine + 2, 160, 120 + 2 * oneLine}, Lit));
    EXPECT_FALSE(AnyPixel(stored, {0, 0, 20, 10}, Lit));
    EXPECT_TRUE(AnyPixel(osd, {0, 0, 20, 10}, Lit));
}

// The fourth test camera's records through the client's frame reader into a pane.
TEST_F(FaceTrackerDrawTest, TestServerFacesMoveTurnAndVanishInAPane) {
    TQZPaneDetectors pane(dx.get());
    pane.SwitchOn(kQZTestFaceTrackerDetectorID, "AlaramDetectorFaceTracker");
    // Sends one test frame through the frame reader. The clock moves 125 ms before each frame, so
    // eight frames make one second and the paths age as they would with a live camera.
    auto feed = [&](int32_t frameNumber) {
        IQZDataPtr record = CreateQZData();
        record->SetString("FrameType", "Image");
        record->SetQZData("MotionInfos", TestFaceMotionInfos(frameNumber));
        TGUID siteID, cameraID;
        g_tick += 125;
        pane.UpdateFromFrame(
            ReadVideoFrameFromStream(record, siteID, cameraID, nullptr, 1 + frameNumber, 0, 0), -1);
    };
    for (int32_t n = 0; n <= 20; ++n)
        feed(n);
    // Taken once and used again after more frames, which relies on the pane keeping the same
    // detector and updating it.
    auto* faces = dynamic_cast<TQZFaceTrackerDisplayDetector*>(pane.Find(kQZTestFaceTrackerDetectorID));
    ASSERT_TRUE(faces && faces->MotionInfo);
    auto info = std::dynamic_pointer_cast<IQZFaceTrackerInfo>(faces->MotionInfo);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetStatus(), "Enabled");
    ASSERT_EQ(info->GetFigureCount(), 3);
    EXPECT_EQ(faces->FindPath(11)->Color, kFaceMalePathColor);
    EXPECT_EQ(faces->FindPath(12)->Color, kFaceFemalePathColor);
    EXPECT_EQ(faces->FindPath(-3)->Color, 0x80000000u | TrackerPathColor(-3));
    // One frame, 125 ms, has passed since that step. The path is well within its two seconds, and
    // the missing corners have not prevented it.
    EXPECT_TRUE(faces->FindPath(13)) << "the face without points of step 19";

    dx->Clear(0xFF000000);
    pane.Render(TQZFloatRect::Create(0, 0, kWidth, kHeight), TQZFloatRect::Create(0, 0, 1, 1), false,
                nullptr);
    QImage image = gl->ReadSurface(dx->BackBuffer);
    SaveTestPicture(image, "pane");
    // Step 20: the walker's face around (80, 62), blue; the turning face around (160, 127), red; a stored
    // settings object with every switch off draws no arrows.
    EXPECT_TRUE(PixelIs(image, 80, 62, 0x000040, 3));
    EXPECT_TRUE(PixelIs(image, 160, 127, 0x400000, 3));
    EXPECT_FALSE(AnyPixel(image, {0, 0, kWidth, kHeight}, [](uint32_t c) { return Opaque(c, 0xFFFF00); }));

    // The unidentified face is missing from step 40 to 59: after more than two seconds its path goes.
    for (int32_t n = 21; n <= 58; ++n)
        feed(n);
    EXPECT_FALSE(faces->FindPath(-3));
    // The face is back at step 60. As its old path is gone, the one found now is new and has to be
    // active from the start.
    feed(60);
    EXPECT_TRUE(faces->FindPath(-3));
    EXPECT_TRUE(faces->FindPath(-3)->Active);
}

} // namespace

} // namespace QZFaceTrackerInfo_test
