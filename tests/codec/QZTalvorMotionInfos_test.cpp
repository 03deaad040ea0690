// Second-generation detector records in the driver: versioned kind lookup, colours from the alarm share,
// figures taken from the frame's tracker, display settings and menus, the tracker's paths (driven clock), and
// every kind drawn into an offscreen target under Xvfb (pixels checked, pictures written beside the output).
#include <QImage>
#include <mutex>
#include <optional>
#include <set>
#include <typeinfo>

#include "analytics/QZVirtualPaper.h"
#include "codec/QZTalvorMotionInfos.h"
#include "foundation/QZData.h"
#include "foundation/QZKeys.h"
#include "tests/platform/gl/GLTestApp.h"
#include "testserver/QZTestTalvorRecords.h"
#include "video/QZClientOEMHandler.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"
#include "video/core/QZImage.h"
#include "supportlib/qzimage.h"
#include "tests/QZTestOutput.h"
#include "tests/support/QZTestDevice.h"

namespace QZTalvorMotionInfos_test {
using namespace qzgl;

namespace {

// Pixels of a 320-wide picture in virtual units (both axes scale with the width).
int32_t V(int pixels) {
    // Multiplying before dividing keeps the rounding loss below one virtual unit.
    return pixels * kQZTestVirtual / 320;
}

// The driver's kinds for the length of a test.
struct TKinds {
    // Lookup by kind name finds these classes only between the two calls. The name lookup test
    // also unregisters by hand, so the destructor may run a second unregistration.
    TKinds() { RegisterCodecDetectorKinds(); }
    ~TKinds() { UnregisterCodecKinds(); }
};

IQZDataPtr CoverRecord(double alarmPercent) {
    IQZDataPtr data;
    // The helper returns the whole record and hands its inner tree back through data; masks and
    // other content go into data, while the record is what gets passed on.
    IQZDataPtr record = NewTestTalvorRecord("AlarmDetectorCover", data, alarmPercent);
    // In a 320-wide picture this is the rectangle 20..120 x 20..100, whose centre (70, 60) is the
    // pixel the render tests look at.
    AddTestTalvorMask(data, {{V(20), V(20)}, {V(120), V(20)}, {V(120), V(100)}, {V(20), V(100)}});
    return record;
}

std::shared_ptr<TQZTalvorTrackerInfo> Tracker(const std::vector<TQZTestTalvorFigure>& figures) {
    // The result is null when the tracker kind is not registered, so a caller needs the kinds
    // registered first.
    return std::dynamic_pointer_cast<TQZTalvorTrackerInfo>(
        CreateTalvorMotionInfo(TestTalvorTrackerRecord(figures), nullptr));
}

std::vector<std::string> Names(const IQZDataPtr& data) {
    std::vector<std::string> names;
    // Names come in stored order, so comparing them with a list also fixes the order in which
    // settings are saved.
    for (int32_t i = 0; i < data->GetCount(); ++i)
        names.push_back(data->GetName(i));
    return names;
}

} // namespace

TEST(TalvorMotionInfo, ColoursFollowTheAlarmShare) {
    TKinds kinds;
    struct Case {
        double percent;
        uint32_t fill, line;
    };
    // Colours are ARGB and move in a straight line with the share. From 0 to 100 the fill's red
    // goes 0x60 to 0x80 and its blue 0xC8 to 0, so 50 gives 0x70 and 0x64. At -50 the blue would
    // be 1.5 x 200 = 300 and is cut to 255, while the red falls to 0x50.
    const Case cases[] = {
        {0, 0x006000C8, 0x008000C8}, // fully transparent
        {100, 0xFF800000, 0xFF800000},
        {50, 0x80700064, 0x80800064},
        {-50, 0x00000000 | 0x00500000 | 0x000000FF,
         0x008000FF}, // alpha below 0 gives 0, blue beyond 1 gives 255
    };
    for (const Case& c : cases) {
        auto info = CreateTalvorMotionInfo(CoverRecord(c.percent), nullptr);
        ASSERT_TRUE(info) << c.percent;
        EXPECT_EQ(info->Data->FillARGB(), c.fill) << c.percent;
        EXPECT_EQ(info->Data->LineARGB(), c.line) << c.percent;
    }
    auto half = TalvorFillColor(50);
    // The components are fractions in the order red, green, blue, alpha: 0.438 x 255 rounds to the
    // 0x70 of the 50 percent row, and 0.392 x 255 to its 0x64.
    EXPECT_NEAR(half[0], 0.438, 0.001);
    EXPECT_NEAR(half[2], 0.392, 0.001);
    // Out-of-range parts are clamped, not wrapped: 2.0 becomes FF and -1.0 becomes 00. 0.5 x 255 =
    // 127.5 rounds up to 80.
    EXPECT_EQ(TalvorColorToARGB({2.0f, -1.0f, 0.5f, 1.0f}), 0xFFFF0080u);
}

TEST(TalvorMotionInfo, VersionedKindNamesFindTheirClasses) {
    // The high 16 bits are the major and the low 16 bits the minor number, both written in decimal
    // with nothing between them; 0x000A0003 therefore gives "v103". Version 1.0 and version 0 add
    // no suffix.
    EXPECT_EQ(GetVersionedKindName("AlarmDetectorCover", 0x00020000), "AlarmDetectorCoverv20");
    EXPECT_EQ(GetVersionedKindName("AlarmDetectorCover", 0x00020001), "AlarmDetectorCoverv21");
    EXPECT_EQ(GetVersionedKindName("AlarmDetectorCover", 0x00010000), "AlarmDetectorCover");
    EXPECT_EQ(GetVersionedKindName("AlarmDetectorCover", 0), "AlarmDetectorCover");
    EXPECT_EQ(GetVersionedKindName("K", 0x000A0003), "Kv103");

    TKinds kinds;
    struct Case {
        int32_t version; // 0: no "Version"
        bool found;
    };
    // Just 2.0 has a class. 2.1 asks for "AlarmDetectorCoverv21", which is not registered, and
    // there is no fall back to v20.
    for (Case c :
         {Case{0, false}, Case{0x00010000, false}, Case{0x00020000, true}, Case{0x00020001, false}}) {
        IQZDataPtr data;
        IQZDataPtr record = NewTestTalvorRecord("AlarmDetectorCover", data, 0, c.version);
        auto info = CreateTalvorMotionInfo(record, nullptr);
        EXPECT_EQ(info != nullptr, c.found) << std::hex << c.version;
        if (info) {
            EXPECT_EQ(info->GetKindName(), "AlarmDetectorCoverv20");
        }
    }
    const char* kindsInOrder[] = {"AlarmDetectorMotion",
                                  "AlarmDetectorCover",
                                  "AlarmDetectorRotation",
                                  "AlarmDetectorStolenObject",
                                  "AlarmDetectorEntry",
                                  "AlarmDetectorDirection",
                                  "AlarmDetectorIntelligentMotion",
                                  "AlarmDetectorTripwire",
                                  "Tracker"};
    for (const char* kind : kindsInOrder) {
        IQZDataPtr data;
        // No version is passed, and the names checked next show that the helper's default leads to
        // the v20 classes.
        auto info = CreateTalvorMotionInfo(NewTestTalvorRecord(kind, data), nullptr);
        ASSERT_TRUE(info) << kind;
        EXPECT_EQ(info->KindName(), std::string(kind) + "v20");
        ASSERT_TRUE(GetTalvorKindClass(info->KindName()));
        // The class entry found by name and the object built from the record must agree on the
        // interface id, or a caller using the one to query the other would miss.
        EXPECT_EQ(GetTalvorKindClass(info->KindName())->InterfaceID, info->GetInterfaceGUID()) << kind;
    }
    IQZDataPtr data;
    // An unknown kind and a null record both give a null pointer rather than an exception, so
    // callers have to check the result.
    EXPECT_EQ(CreateTalvorMotionInfo(NewTestTalvorRecord("Unheard", data), nullptr), nullptr);
    EXPECT_EQ(CreateTalvorMotionInfo(nullptr, nullptr), nullptr);
    // Ends the registration early. The cover record that was found above must now give nothing,
    // which shows that the lookup rests on the registration alone.
    UnregisterCodecKinds();
    EXPECT_EQ(CreateTalvorMotionInfo(CoverRecord(0), nullptr), nullptr) << "nothing answers before the load";
}

TEST(TalvorMotionInfo, TrackerBasedKindsTakeTheirFiguresFromTheTracker) {
    TKinds kinds;
    // Figure 8 is marked untracked and stands second here, so the checks below can tell the
    // tracker's data and order from the record's.
    auto tracker = Tracker({{3, V(10), V(10), V(40), V(60)}, {8, V(100), V(10), V(130), V(60), false}});
    ASSERT_TRUE(tracker);
    ASSERT_EQ(tracker->GetFigureCount(), 2);
    for (const char* kind : {"AlarmDetectorEntry", "AlarmDetectorDirection", "AlarmDetectorIntelligentMotion",
                             "AlarmDetectorTripwire"}) {
        IQZDataPtr data;
        IQZDataPtr record = NewTestTalvorRecord(kind, data);
        AddTestTalvorMask(data, {{0, 0}, {V(50), 0}, {V(50), V(50)}});
        // The record holds just ids. The result must follow this order, 8 before 3, not the
        // tracker's, and skip 99, which the tracker does not have.
        AddTestTalvorFigureRefs(data, {8, 99, 3});
        // The tracker goes in as a bare pointer; the shared pointer above keeps it alive for the
        // whole loop.
        auto info = std::dynamic_pointer_cast<TQZTalvorTrackerBaseMotionInfo>(
            CreateTalvorMotionInfo(record, tracker.get()));
        ASSERT_TRUE(info) << kind;
        ASSERT_EQ(info->GetFigureCount(), 2) << kind << ": the unknown ID 99 is left out";
        // GetFigure hands out an interface, and the cast reaches the fields behind it.
        auto* figure = dynamic_cast<TQZTalvorFigure*>(info->GetFigure(0));
        ASSERT_TRUE(figure);
        EXPECT_EQ(figure->ID, 8);
        // The box can come from the tracker alone, since the reference was written with nothing
        // but an id.
        EXPECT_EQ(figure->BoundingBox.Left, V(100));
        EXPECT_FALSE(figure->Tracked);
        EXPECT_EQ(figure->IDKey, "Figure_Id");
        EXPECT_EQ(figure->AlarmPercent, 100);
        EXPECT_EQ(figure->Color, 0xFF800000u) << "the figure's own alarm share colours it";
        EXPECT_EQ(info->GetFigure(1)->ID, 3);
        // An index past the end answers null instead of throwing.
        EXPECT_EQ(info->GetFigure(2), nullptr);

        // The same record without a tracker is still valid: the references cannot be resolved and
        // the figure list is empty, but the object is created.
        auto alone = std::dynamic_pointer_cast<TQZTalvorTrackerBaseMotionInfo>(
            CreateTalvorMotionInfo(record, nullptr));
        ASSERT_TRUE(alone);
        EXPECT_EQ(alone->GetFigureCount(), 0) << kind << " without the tracker";
        EXPECT_EQ(alone->GetInfoData().Masks.size(), 1u) << "the masks stay";
    }
}

TEST(TalvorPaths, PaletteAndRotationWidth) {
    // The palette has 12 entries, so 13 lands on entry 1 and 11 is the last one.
    EXPECT_EQ(TalvorPathColor(13), 0x80008000u);
    EXPECT_EQ(TalvorPathColor(0), 0x80FF0000u);
    EXPECT_EQ(TalvorPathColor(11), 0x80008080u);
    EXPECT_EQ(TalvorPathColor(-1), 0x80008080u) << "a negative ID wraps into the palette";
    // In C++ -13 % 12 is -1, so a negative remainder has to be moved up by 12, here to entry 11.
    // -12 leaves 0 and must stay at entry 0 instead of becoming 12.
    EXPECT_EQ(TalvorPathColor(-13), 0x80008080u);
    EXPECT_EQ(TalvorPathColor(-12), 0x80FF0000u);
    // The values fit the picture width divided by 320, held between 0.5 and 2.5: 1280 would give 4
    // and is cut to 2.5, 100 would give 0.31 and is raised to 0.5, and 640 gives 2.
    EXPECT_EQ(TalvorRotationLineWidth(1280), 2.5f);
    EXPECT_EQ(TalvorRotationLineWidth(100), 0.5f);
    EXPECT_EQ(TalvorRotationLineWidth(640), 2.0f);
}

TEST(TalvorSettings, SaveAndLoadRoundTripPerClass) {
    struct Case {
        const char* kind;
        std::vector<std::string> items;
    };
    // The items are the names in the order a save writes them. A new setting or a changed order in
    // a settings class has to be entered here too.
    const Case cases[] = {
        {"AlarmDetectorMotionv20", {"OSDEnable", "OSD", "ShowMask", "ShowMotionInfos"}},
        {"AlarmDetectorCoverv20", {"OSDEnable", "OSD", "ShowMask"}},
        {"AlarmDetectorRotationv20", {"OSDEnable", "OSD", "ShowMask"}},
        {"AlarmDetectorStolenObjectv20", {"OSDEnable", "OSD", "ShowMask"}},
        {"AlarmDetectorEntryv20", {"ShowMask", "ShowFigures"}},
        {"AlarmDetectorDirectionv20", {"ShowMask", "ShowFigures"}},
        {"AlarmDetectorIntelligentMotionv20", {"ShowMask", "ShowFigures"}},
        {"AlarmDetectorTripwirev20", {"ShowMask", "ShowFigures", "ShowDirs"}},
        {"Trackerv20", {"OSDEnable", "OSD", "ShowOSD", "ShowMask", "ShowPaths", "ShowObjectType"}},
    };
    for (const Case& c : cases) {
        auto settings = CreateCodecDisplayDetectorSettingsClass(c.kind);
        ASSERT_TRUE(settings);
        IQZDataPtr defaults = settings->SaveToQZData();
        EXPECT_EQ(Names(defaults), c.items) << c.kind;
        // Every Boolean switched over, saved, and loaded into a fresh object: the same tree comes back.
        IQZDataPtr flipped = CreateQZData();
        // "OSD" is a tree of its own and not a Boolean, so it is left out here and in the
        // comparisons below.
        for (const std::string& name : c.items)
            if (name != "OSD") flipped->SetBoolean(name, !defaults->GetAsBoolean(name));
        settings->LoadFromQZData(flipped);
        IQZDataPtr saved = settings->SaveToQZData();
        // Loading into a new object makes sure that the values come from the saved tree and not
        // from what the first object still held.
        auto loaded = CreateCodecDisplayDetectorSettingsClass(c.kind);
        loaded->LoadFromQZData(saved);
        IQZDataPtr again = loaded->SaveToQZData();
        for (const std::string& name : c.items) {
            if (name == "OSD") continue;
            // Compared with the defaults rather than with the flipped tree: a switch that is saved
            // but ignored on loading would come back at its default and fail.
            EXPECT_EQ(again->GetAsBoolean(name), !defaults->GetAsBoolean(name)) << c.kind << " " << name;
        }
        // An empty tree gives the defaults back.
        loaded->LoadFromQZData(CreateQZData());
        // The object held the flipped values before the empty load, so a missing name has to set
        // the default and not keep the current value.
        IQZDataPtr reset = loaded->SaveToQZData();
        for (const std::string& name : c.items)
            if (name != "OSD") {
                EXPECT_EQ(reset->GetAsBoolean(name), defaults->GetAsBoolean(name)) << c.kind << name;
            }
    }
    // The tracker-based kinds keep their on-screen display switches from creation.
    auto entry = CreateCodecDisplayDetectorSettingsClass("AlarmDetectorEntryv20");
    auto* base = dynamic_cast<TQZTalvorTrackerBaseDisplayDetectorSettings*>(entry.get());
    ASSERT_TRUE(base);
    // OSDEnable is not among the items this kind saves. A load that reset it would undo a switch
    // which no saved tree could bring back.
    base->OSDEnable = true;
    base->LoadFromQZData(CreateQZData());
    EXPECT_TRUE(base->OSDEnable);
    // Names neither generation knows get the base; "TalvorOSD" its own.
    auto other = CreateCodecDisplayDetectorSettingsClass("AlarmDetectorSomething");
    // typeid demands exactly the base class; a dynamic_cast would also accept one of the derived
    // settings classes.
    EXPECT_EQ(typeid(*other), typeid(TQZCodecDisplayDetectorSettings));
    EXPECT_EQ(other->SaveToQZData()->GetCount(), 0);
    // The two factories differ on unknown names: this one answers null, while the codec one falls
    // back to the base class.
    EXPECT_EQ(CreateTalvorDisplayDetectorSettingsClass("AlarmDetectorSomething"), nullptr);
    auto osd = CreateCodecDisplayDetectorSettingsClass("TalvorOSD");
    EXPECT_TRUE(dynamic_cast<TQZCodecOSDDisplayDetectorSettings*>(osd.get()));
}

TEST(TalvorMenus, CheckItemsToggleTheirSwitches) {
    TKinds kinds;
    struct Case {
        const char* kind;
        std::vector<std::string> captions; // after "Enabled"
    };
    // The captions have to stand in menu order, as child i + 1 is compared with entry i. The same
    // switch can have another caption per kind, such as "Show Lines" for the rotation's.
    const Case cases[] = {
        {"AlarmDetectorMotion", {"Show Motion Infos", "Show Masks"}},
        {"AlarmDetectorCover", {"Show Masks"}},
        {"AlarmDetectorRotation", {"Show Lines"}},
        {"AlarmDetectorStolenObject", {"Show Masks"}},
        {"AlarmDetectorEntry", {"Show Masks", "Show Figures"}},
        {"AlarmDetectorIntelligentMotion", {"Show Masks", "Show Figures"}},
        {"AlarmDetectorTripwire", {"Show TripWire", "Show Figures", "Show Forbidden Directions"}},
        {"Tracker", {"Show mask", "Show paths", "Show object type", "Show advanced info"}},
    };
    for (const Case& c : cases) {
        IQZDataPtr data;
        auto info = CreateTalvorMotionInfo(NewTestTalvorRecord(c.kind, data), nullptr);
        ASSERT_TRUE(info);
        // The null at the end is the drawing device; building and clicking a menu works without
        // one.
        auto detector = CreateCodecDisplayDetector(TGUID{}, info->GetKindName(), info, nullptr);
        ASSERT_TRUE(detector->HasMenuItems()) << c.kind;
        auto settings = CreateCodecDisplayDetectorSettingsClass(info->GetKindName());
        IQZPopUpItemPtr menu = CreateQZPopUpItem(c.kind, 3, false, nullptr, nullptr);
        int enabledClicks = 0;
        // "Enabled" is reported to the caller through the callback, while the other items act on
        // the settings object directly. That object has to outlive the menu's clicks.
        detector->AddMenuItems(menu, settings.get(), [&](const IQZPopUpItemPtr&) { ++enabledClicks; });
        ASSERT_EQ(menu->ChildCount(), int(c.captions.size()) + 1) << c.kind;
        EXPECT_EQ(menu->Child(0)->GetCaption(), "Enabled");
        menu->Child(0)->Click();
        EXPECT_EQ(enabledClicks, 1);
        for (size_t i = 0; i < c.captions.size(); ++i) {
            IQZPopUpItemPtr item = menu->Child(int(i) + 1);
            EXPECT_EQ(item->GetCaption(), c.captions[i]) << c.kind;
            // The settings are saved before and after the click and compared name by name. This
            // catches an item wired to the wrong switch as long as its own check mark or the
            // number of changes is off.
            IQZDataPtr before = settings->SaveToQZData();
            const bool checked = item->GetChecked();
            item->Click();
            EXPECT_NE(item->GetChecked(), checked) << c.kind << " " << c.captions[i];
            IQZDataPtr after = settings->SaveToQZData();
            int changed = 0;
            for (const std::string& name : Names(after))
                if (name != "OSD" && after->GetAsBoolean(name) != before->GetAsBoolean(name)) ++changed;
            EXPECT_EQ(changed, 1) << c.kind << " " << c.captions[i] << ": one switch";
        }
    }
    // A record with an on-screen display offers "OSD", which switches it on.
    IQZDataPtr data;
    IQZDataPtr record = NewTestTalvorRecord("AlarmDetectorCover", data);
    // An empty FrameInfo inside an OSD tree is enough for the record to count as having an
    // on-screen display.
    data->SetNewQZData("OSD")->SetNewQZData("FrameInfo");
    auto info = CreateTalvorMotionInfo(record, nullptr);
    ASSERT_TRUE(info && info->GetOSDInfo());
    auto detector = CreateCodecDisplayDetector(TGUID{}, info->GetKindName(), info, nullptr);
    TQZCoverDisplayDetectorSettings settings;
    IQZPopUpItemPtr menu = CreateQZPopUpItem("cover", 3, false, nullptr, nullptr);
    // The callback may be null here because "Enabled" is not clicked.
    detector->AddMenuItems(menu, &settings, nullptr);
    // "Enabled", "OSD" and "Show Masks": the extra item goes in second place and moves the kind's
    // own items down by one.
    ASSERT_EQ(menu->ChildCount(), 3);
    EXPECT_EQ(menu->Child(1)->GetCaption(), "OSD");
    menu->Child(1)->Click();
    EXPECT_TRUE(settings.OSDEnable);
    // Kinds neither generation knows get the base display detector.
    auto base = CreateCodecDisplayDetector(TGUID{}, "SomethingElse", nullptr, nullptr);
    // The fallback is the exact base class, with no menu, and it is built from a null info and a
    // null device.
    EXPECT_EQ(typeid(*base), typeid(TQZCodecDisplayDetector));
    EXPECT_FALSE(base->HasMenuItems());
}

TEST(TalvorPaths, PathsFollowFiguresAndOutliveThemForTwoSeconds) {
    TKinds kinds;
    // The test moves this clock by hand, so the two-second limit is checked to the millisecond
    // without waiting.
    uint64_t now = 0;
    auto frame = [](int step, bool with13) {
        // Figure -1 stands still in every frame. Figure 13 is 30 pixels wide and moves 8 pixels a
        // step, so its centre is at x = 35 + 8 * step.
        std::vector<TQZTestTalvorFigure> figures{{-1, V(200), V(10), V(230), V(40)}};
        if (with13) figures.push_back({13, V(20 + 8 * step), V(100), V(50 + 8 * step), V(140)});
        return Tracker(figures);
    };
    TQZTalvorTrackerDisplayDetector detector(TGUID{}, nullptr, frame(0, true));
    detector.Tick = [&] { return now; };
    // Whatever the constructor stored came before the driven clock was set; clearing it makes step
    // 0 of the loop the first sample.
    detector.Paths.clear();
    for (int step = 0; step < 15; ++step, now += 40)
        detector.Update(frame(step, true));
    ASSERT_EQ(detector.Paths.count(13), 1u);
    auto& path = detector.Paths.at(13);
    EXPECT_EQ(path.Color, 0x80008000u);
    // The path takes its colour from the figure's id, so -1 gets the last palette entry.
    EXPECT_EQ(detector.Paths.at(-1).Color, 0x80008080u);
    // Point 0 directly, then one averaged point per five samples.
    ASSERT_EQ(path.Points.size(), 4u);
    // The first point is the centre at step 0. The next is the mean of steps 0 to 4, which is step
    // 2, or 35 + 16 = 51; the last is the mean of steps 10 to 14, step 12, or 35 + 96 = 131.
    EXPECT_EQ(path.Points[0].x(), V(35));
    EXPECT_NEAR(path.Points[1].x(), V(51), 1);
    EXPECT_NEAR(path.Points[3].x(), V(131), 1);
    EXPECT_EQ(detector.Paths.at(-1).Points.size(), 1u) << "a still figure gains no points";

    // Gone: kept, inactive, for 2000 ms; back earlier, the path continues.
    detector.Update(frame(15, false));
    EXPECT_FALSE(path.Active);
    EXPECT_EQ(path.LastSeen, now);
    // One millisecond short of the limit: the path must still be there after the next update.
    now += 1999;
    detector.Update(frame(15, false));
    ASSERT_EQ(detector.Paths.count(13), 1u);
    EXPECT_EQ(detector.Paths.at(13).LastSeen, now - 1999) << "only the change to inactive sets the time";
    detector.Update(frame(15, true));
    EXPECT_TRUE(detector.Paths.at(13).Active);
    // Still the four old points: the returning figure takes up its old path instead of starting a
    // new one.
    EXPECT_EQ(detector.Paths.at(13).Points.size(), 4u);
    // The figure was active again, so this update is a new change to inactive and starts the two
    // seconds afresh. Without it the 2001 ms below would have no starting point.
    detector.Update(frame(16, false));
    now += 2001;
    detector.Update(frame(16, false));
    EXPECT_EQ(detector.Paths.count(13), 0u) << "removed after 2000 ms";
    // Age counts for inactive paths alone; the still figure is in every frame and keeps its path
    // although the clock has moved more than four seconds.
    EXPECT_EQ(detector.Paths.count(-1), 1u);
}

// ---- drawn under Xvfb ----

namespace {

class TalvorRenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        // The handler is freed before the device is opened and again after the test, so no
        // instance is carried from one test into another.
        FreeQZClientOEMHandler();
        ASSERT_TRUE(dx.Open("talvor", kWidth, kHeight, {.NoBranding = true}));
        // With linear filtering a stretched texture would blend at its edges; without it the
        // sampled pixels keep plain colours.
        dx->SetLinearFiltering(false);
        // Opaque black, so an untouched pixel has zero in its lower 24 bits. The tests mask the
        // alpha away and compare with 0.
        dx->Clear(0xFF000000);
        RegisterCodecDetectorKinds();
    }
    void TearDown() override {
        UnregisterCodecKinds();
        // The device is released while the test is still running down, before the handler is
        // freed, so drawing code that uses the handler has ended by then.
        dx.reset();
        FreeQZClientOEMHandler();
    }
    QImage Picture(const std::string& name) {
        // This reads the back buffer as it stands. Drawings add up, so a test that wants a new
        // picture has to clear first.
        QImage image = dx->GetDevice()->ReadSurface(dx->BackBuffer);
        image.save(QString::fromStdString(TestOutputPath("talvor-" + name + ".png")));
        return image;
    }
    static TQZRenderData Whole() {
        TQZRenderData data;
        data.DestRect = TQZFloatRect::Create(0, 0, kWidth, kHeight);
        // The zoom window is given in fractions of the picture, so 0 to 1 on both axes means no
        // zoom.
        data.ZoomWindow = TQZFloatRect::Create(0, 0, 1, 1);
        return data;
    }
    // The record drawn as the driver draws it: its display detector with the kind's settings.
    void Draw(const TQZTalvorMotionInfoPtr& info, TQZCodecDisplayDetectorSettings* settings = nullptr) {
        // The kind's default settings are made even when the caller passes its own, and they live
        // until DoRender has returned.
        auto own = CreateCodecDisplayDetectorSettingsClass(info->GetKindName());
        auto detector = CreateCodecDisplayDetector(TGUID{}, info->GetKindName(), info, dx.get());
        detector->DoRender(dx.get(), Whole(), settings ? settings : own.get());
    }
    // With a width of 320 the pixel numbers given to V() are the pixel numbers of the picture read
    // back, so tests can sample them directly.
    static constexpr int kWidth = 320, kHeight = 240;
    TQZTestDevice dx;
};

int Red(const QImage& image, int x, int y) {
    return qRed(image.pixel(x, y));
}
int Green(const QImage& image, int x, int y) {
    return qGreen(image.pixel(x, y));
}
int Blue(const QImage& image, int x, int y) {
    return qBlue(image.pixel(x, y));
}

} // namespace

TEST_F(TalvorRenderTest, MasksTakeTheRecordsColours) {
    TQZCoverDisplayDetectorSettings show;
    // Needed because the cover settings start with masks off; the last part of this test relies on
    // that default.
    show.ShowMask = true;
    Draw(CreateTalvorMotionInfo(CoverRecord(100), nullptr), &show);
    QImage image = Picture("cover-100");
    // A share of 100 gives the fill 0xFF800000. It is opaque, so the black behind it does not
    // darken it.
    EXPECT_NEAR(Red(image, 70, 60), 0x80, 3) << "opaque dark red inside";
    EXPECT_EQ(Green(image, 70, 60), 0);
    EXPECT_EQ(Blue(image, 70, 60), 0);
    EXPECT_EQ(image.pixel(200, 200) & 0xFFFFFF, 0u);

    // Without this the red mask of the first drawing would still be there and hide that a
    // transparent fill adds nothing.
    dx->Clear(0xFF000000);
    Draw(CreateTalvorMotionInfo(CoverRecord(0), nullptr), &show);
    image = Picture("cover-0");
    EXPECT_EQ(image.pixel(70, 60) & 0xFFFFFF, 0u) << "a quiet record's colours are transparent";

    dx->Clear(0xFF000000);
    Draw(CreateTalvorMotionInfo(CoverRecord(100), nullptr)); // the cover settings start with masks off
    EXPECT_EQ(Picture("cover-off").pixel(70, 60) & 0xFFFFFF, 0u);
}

TEST_F(TalvorRenderTest, RotationLinesShowWhetherTheyAreGood) {
    IQZDataPtr data;
    IQZDataPtr record = NewTestTalvorRecord("AlarmDetectorRotation", data);
    IQZDataPtr lines = data->SetNewQZData("Lines");
    // Two level lines from x = 40 to 280, at y = 60 and y = 120, so x = 160 lies in the middle of
    // both.
    for (int y : {60, 120}) {
        IQZDataPtr line;
        lines->AddNewQZData(line);
        line->SetInteger("X0", V(40));
        line->SetInteger("Y0", V(y));
        line->SetInteger("X1", V(280));
        line->SetInteger("Y1", V(y));
    }
    IQZDataPtr good = data->SetNewQZData("IsGood");
    // The flags belong to the lines by position: the first line is good and the second is not.
    good->AddBoolean(true);
    good->AddBoolean(false);
    // The rotation uses the cover's settings class; its ShowMask switches the lines.
    TQZCoverDisplayDetectorSettings show;
    show.ShowMask = true;
    Draw(CreateTalvorMotionInfo(record, nullptr), &show);
    QImage image = Picture("rotation");
    EXPECT_NEAR(Green(image, 160, 60), 0x80, 3);
    EXPECT_EQ(Red(image, 160, 60), 0);
    EXPECT_NEAR(Red(image, 160, 120), 0x80, 3) << "a line that is not good is red";
    EXPECT_EQ(Green(image, 160, 120), 0);
    // Four pixels below the second line the picture is still black, which rules out a wide band.
    EXPECT_EQ(image.pixel(160, 124) & 0xFFFFFF, 0u) << "width 1 at 320 pixels";
}

TEST_F(TalvorRenderTest, TripwireSegmentsCrossedAreRed) {
    IQZDataPtr data;
    IQZDataPtr record = NewTestTalvorRecord("AlarmDetectorTripwire", data);
    // Four points make three segments that share their ends: 20 to 100, 100 to 180 and 180 to 300.
    AddTestTalvorPoints(data->SetNewQZData("Lines"),
                        {{V(20), V(120)}, {V(100), V(120)}, {V(180), V(120)}, {V(300), V(120)}});
    // Index 1 is the middle segment. There is no segment 7, so that entry has to be skipped
    // without reading past the points.
    SetTestTalvorIntegers(data, "IndexesOfCrossedLines", {1, 7});
    auto info = CreateTalvorMotionInfo(record, nullptr);
    TQZTalvorTripwireDisplayDetectorSettings settings;
    // The direction arrows would lie on the wire and could colour the sampled pixels.
    settings.ShowDirs = false;
    Draw(info, &settings);
    QImage image = Picture("tripwire");
    // The x values are the middles of the segments, away from the joints where two colours meet.
    for (auto [x, red] : {std::pair{60, false}, {140, true}, {240, false}}) {
        // The test asks which channel is stronger and not for an exact value, so the shades of the
        // wire can change without breaking it.
        if (red)
            EXPECT_GT(Red(image, x, 120), Green(image, x, 120)) << x;
        else
            EXPECT_GT(Green(image, x, 120), Red(image, x, 120)) << x;
    }
    settings.ShowMask = false;
    dx->Clear(0xFF000000);
    Draw(info, &settings);
    EXPECT_EQ(Picture("tripwire-off").pixel(60, 120) & 0xFFFFFF, 0u) << "\"Show TripWire\" off";
}

TEST_F(TalvorRenderTest, ADirectionWithoutAnAngleDrawsOnlyItsMasks) {
    // An angle of -1 stands for no direction. Everything else is equal between the two records, so
    // a difference in the pictures comes from the angle alone.
    auto record = [](double degrees) {
        IQZDataPtr data;
        IQZDataPtr r = NewTestTalvorRecord("AlarmDetectorDirection", data, 100);
        AddTestTalvorMask(data, {{V(10), V(10)}, {V(60), V(10)}, {V(60), V(60)}, {V(10), V(60)}});
        // The range is set even for the angle of -1, which shows that a range by itself draws
        // nothing.
        data->SetDouble("AlarmDirectionDegRange", 30);
        data->SetDouble("AlarmDirectionDeg", degrees);
        return r;
    };
    Draw(CreateTalvorMotionInfo(record(-1), nullptr));
    QImage without = Picture("direction-none");
    EXPECT_NEAR(Red(without, 35, 35), 0x80, 3) << "the mask";
    dx->Clear(0xFF000000);
    IQZDataPtr data;
    IQZDataPtr bare = NewTestTalvorRecord("AlarmDetectorDirection", data, 100);
    AddTestTalvorMask(data, {{V(10), V(10)}, {V(60), V(10)}, {V(60), V(60)}, {V(10), V(60)}});
    Draw(CreateTalvorMotionInfo(bare, nullptr));
    // The whole pictures are compared, so a stray pixel drawn for the angle of -1 anywhere would
    // fail the test.
    EXPECT_EQ(Picture("direction-bare"), without) << "the same as a record without direction keys";
    dx->Clear(0xFF000000);
    Draw(CreateTalvorMotionInfo(record(90), nullptr));
    QImage with = Picture("direction-90");
    // Just a difference is asked for; the shape and place of the direction mark are not pinned
    // down here.
    EXPECT_NE(with, without) << "an angle adds the threshold direction at the centre";
}

TEST_F(TalvorRenderTest, EntryCrossedEdgesAndFiguresFromTheTracker) {
    auto tracker = Tracker({{5, V(200), V(140), V(260), V(220)}});
    IQZDataPtr data;
    // With a share of 0 the mask's fill is fully transparent, so red pixels on its border come
    // from the crossed edges.
    IQZDataPtr record = NewTestTalvorRecord("AlarmDetectorEntry", data, 0);
    AddTestTalvorMask(data, {{V(20), V(20)}, {V(140), V(20)}, {V(140), V(100)}, {V(20), V(100)}});
    // Edge i runs from point i to the next one, so edge 1 goes from (140, 20) to (140, 100). Edge
    // 3 is the closing one, from the last point back to the first.
    SetTestTalvorIntegers(data, "IndexesOfCrossedLines", {1, 3});
    AddTestTalvorFigureRefs(data, {5});
    Draw(CreateTalvorMotionInfo(record, tracker.get()));
    QImage image = Picture("entry");
    EXPECT_GT(Red(image, 140, 60), 0x80) << "edge 1 (right side) crossed";
    EXPECT_EQ(image.pixel(80, 60) & 0xFFFFFF, 0u) << "a quiet mask is transparent";
    // (200, 140) is the upper left corner of figure 5's box in the tracker. The record itself gave
    // just the id 5.
    EXPECT_GT(Red(image, 200, 140), 0x40) << "the figure's corner mark in its alarm colour";

    dx->Clear(0xFF000000);
    Draw(CreateTalvorMotionInfo(record, nullptr));
    image = Picture("entry-no-tracker");
    // The crossed edges are read from the record, so they do not depend on the tracker.
    EXPECT_GT(Red(image, 140, 60), 0x80) << "lines still draw without the tracker";
    EXPECT_EQ(image.pixel(200, 140) & 0xFFFFFF, 0u) << "but no figures";
}

TEST_F(TalvorRenderTest, TrackerPathsStayOutOfTheFigureBoxes) {
    uint64_t now = 0;
    auto frame = [](int step) { return Tracker({{13, V(20 + 8 * step), V(100), V(50 + 8 * step), V(140)}}); };
    // The constructor gets the frame of step 0, so the loop starts at step 1 and the last box is
    // that of step 14.
    TQZTalvorTrackerDisplayDetector detector(TGUID{}, dx.get(), frame(0));
    detector.Tick = [&] { return now; };
    for (int step = 1; step < 15; ++step, now += 40)
        detector.Update(frame(step));
    TQZTalvorTrackerDisplayDetectorSettings settings;
    detector.DoRender(dx.get(), Whole(), &settings);
    QImage image = Picture("tracker-paths");
    // Id 13 takes palette entry 1, 0x80008000. At half alpha over black its green of 0x80 becomes
    // 0x40. The path runs at y = 120, the middle of the boxes.
    EXPECT_NEAR(Green(image, 70, 120), 0x40, 3) << "the path in palette entry 1 at half alpha";
    EXPECT_EQ(Red(image, 70, 120), 0);
    // At step 14 the box spans x = 132 to 162 with its centre at 147. The path leads into it, so
    // the pixel would be green without the stencil.
    EXPECT_EQ(image.pixel(147, 120) & 0xFFFFFF, 0u) << "the stencil keeps the path out of the box";

    settings.ShowPaths = false;
    dx->Clear(0xFF000000);
    detector.DoRender(dx.get(), Whole(), &settings);
    EXPECT_EQ(Picture("tracker-no-paths").pixel(70, 120) & 0xFFFFFF, 0u);

    // "Show advanced info" is the tracker's status label, top left.
    auto lit = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 120; ++x)
                count += (image.pixel(x, y) & 0xFFFFFF) != 0;
        return count;
    };
    // The picture before the switch has to be empty in that corner, or the count after it would
    // prove nothing.
    EXPECT_EQ(lit(Picture("tracker-no-status")), 0);
    settings.ShowOSD = true;
    dx->Clear(0xFF000000);
    detector.DoRender(dx.get(), Whole(), &settings);
    EXPECT_GT(lit(Picture("tracker-status")), 20) << "the status \"Running\"";
    settings.ShowOSD = false;

    // An untracked figure's path is not drawn.
    dx->Clear(0xFF000000);
    // The mark is set on the stored paths by hand and no Update follows, so the drawing has to
    // heed each path's own mark.
    for (auto& [id, path] : detector.Paths)
        path.Tracked = false;
    // Paths were switched off above; left that way, the picture would stay black for the wrong
    // reason.
    settings.ShowPaths = true;
    detector.DoRender(dx.get(), Whole(), &settings);
    EXPECT_EQ(Picture("tracker-untracked").pixel(70, 120) & 0xFFFFFF, 0u);
}

TEST_F(TalvorRenderTest, ARecordsOnScreenDisplayLiesUnderItsDrawingWhenSwitchedOn) {
    // Layer space 160 wide over 320 pixels: a green rectangle at 10..50 x 80..110, pixels 20..100 x 160..220.
    std::string stream;
    // The five values are appended as 16 bits each, low byte first. The last four are left, top,
    // width and height: 10, 80, 40 and 30.
    for (uint16_t v : {uint16_t(21), uint16_t(10), uint16_t(80), uint16_t(40), uint16_t(30)})
        stream += char(v & 0xFF), stream += char(v >> 8);
    stream += char(8);
    IQZDataPtr data;
    IQZDataPtr record = NewTestTalvorRecord("AlarmDetectorCover", data, 100);
    AddTestTalvorMask(data, {{V(20), V(20)}, {V(120), V(20)}, {V(120), V(100)}, {V(20), V(100)}});
    IQZDataPtr root = data->SetNewQZData("OSD")->SetNewQZData("FrameInfo")->SetNewQZData("Osd");
    root->SetString("Name", "Camera");
    IQZDataPtr box;
    root->SetNewQZData("Cdn")->AddNewQZData(box);
    // The name "Box" and the count 1 fit the path "/root/Box1" under which the settings below
    // switch the layer on.
    box->SetString("Name", "Box");
    box->SetInteger("Count", 1);
    IQZDataPtr layer = box->SetNewQZData("D");
    // A layer 160 wide is stretched over 320 pixels, so each of its units covers two pixels.
    layer->SetInteger("Dx", 160);
    // The length is given explicitly because the stream contains zero bytes and would end early as
    // a C string.
    layer->SetRawDataFromBuffer("Buf", stream.data(), int32_t(stream.size()));
    auto info = CreateTalvorMotionInfo(record, nullptr);
    ASSERT_TRUE(info && info->GetOSDInfo());

    TQZCoverDisplayDetectorSettings settings;
    settings.ShowMask = true;
    // The layer is already chosen in the first drawing, so OSDEnable alone decides between the two
    // pictures.
    settings.OSD.Layers = {"/root/Box1"};
    Draw(info, &settings);
    QImage image = Picture("cover-osd-off");
    // (60, 190) is the centre of the green rectangle and lies outside the mask, so the mask's red
    // cannot reach it.
    EXPECT_EQ(image.pixel(60, 190) & 0xFFFFFF, 0u) << "the display stays off until switched on";
    EXPECT_NEAR(Red(image, 70, 60), 0x80, 3);

    settings.OSDEnable = true;
    dx->Clear(0xFF000000);
    Draw(info, &settings);
    image = Picture("cover-osd-on");
    EXPECT_EQ(Green(image, 60, 190), 0xFF) << "the layer switched on in the display settings";
    EXPECT_NEAR(Red(image, 70, 60), 0x80, 3) << "the kind's own drawing as before";
}

TEST_F(TalvorRenderTest, SimpleMotionShowsMovedPixelsThroughEachMotionsMasks) {
    // A 32 x 24 image per motion, stretched over the 320 x 240 resolution.
    auto image = [](int x0, int y0, int x1, int y1) {
        // One byte per pixel, 1 for moved and 0 for still. One image pixel covers 10 x 10 pixels
        // of the target.
        IQZImagePtr picture = CreateQZImageBySizeInPixels(kcr::kPixelFormatBool8, 32, 24);
        for (int y = 0; y < 24; ++y) {
            uint8_t* row = picture->GetPtrOfPixelRow(y);
            for (int x = 0; x < 32; ++x)
                row[x] = (x >= x0 && x < x1 && y >= y0 && y < y1) ? 1 : 0;
        }
        return picture->SaveToQZMem();
    };
    IQZDataPtr data;
    IQZDataPtr record = NewTestTalvorRecord("AlarmDetectorMotion", data);
    IQZDataPtr motions = data->SetNewQZData("Motions");
    IQZDataPtr whole, masked;
    motions->AddNewQZData(whole);
    // Columns 0 to 15 and rows 0 to 11 become pixels 0..160 x 0..120, with (80, 60) in the middle.
    whole->SetRawData("Motion", image(0, 0, 16, 12)); // the top-left quarter, no masks
    motions->AddNewQZData(masked);
    masked->SetRawData("Motion", image(0, 0, 32, 24)); // everything, but only inside its mask
    // The mask belongs to this motion and not to the record, so it must not cut the first motion,
    // which lies wholly outside it.
    AddTestTalvorMask(masked, {{V(200), V(140)}, {V(280), V(140)}, {V(280), V(200)}, {V(200), V(200)}});
    auto info = CreateTalvorMotionInfo(record, nullptr);
    ASSERT_TRUE(info);
    Draw(info);
    QImage picture = Picture("simple-motion");
    EXPECT_NEAR(Red(picture, 80, 60), 0x80, 3) << "moved pixels at the block-motion grey level";
    EXPECT_EQ(Green(picture, 80, 60), 0);
    // Right of the first motion's quarter and above the second one's mask, so neither may reach
    // this pixel.
    EXPECT_EQ(picture.pixel(200, 60) & 0xFFFFFF, 0u);
    EXPECT_NEAR(Red(picture, 240, 170), 0x80, 3) << "inside the second motion's mask";
    // The second motion marks this pixel as moved; its mask is what keeps it dark.
    EXPECT_EQ(picture.pixel(100, 200) & 0xFFFFFF, 0u) << "outside it";

    TQZSimpleMotionDisplayDetectorSettings off;
    // The pictures above were drawn with the kind's defaults, which show the motions, so this
    // switch is the one change.
    off.ShowMotionInfos = false;
    dx->Clear(0xFF000000);
    Draw(info, &off);
    EXPECT_EQ(Picture("simple-motion-off").pixel(80, 60) & 0xFFFFFF, 0u);
}

namespace {

// Records what a paper's renderer is asked to draw, and on which device, then draws it as the plain one does.
class TRecordingPaperRenderer : public TQZDirectXObjectRenderer {
  public:
    // Shared by the test and the renderers made by the factory, so the calls can still be read
    // after the papers and their renderers are gone. The lock guards the list and the count should
    // renderers work on several threads.
    struct TLog {
        std::mutex Lock;
        std::vector<std::pair<std::string, TQZDirectX*>> Calls;
        int Renderers = 0;
    };
    explicit TRecordingPaperRenderer(std::shared_ptr<TLog> log) : m_log(std::move(log)) {
        std::lock_guard guard(m_log->Lock);
        // Counted on construction, so a paper that makes a renderer shows up even if it draws
        // nothing.
        ++m_log->Renderers;
    }
    void DrawLine(QPoint a, QPoint b, uint32_t c) override {
        Note("DrawLine");
        TQZDirectXObjectRenderer::DrawLine(a, b, c);
    }
    void DrawPolygon(const std::vector<QPoint>& p, int h, uint32_t c) override {
        Note("DrawPolygon");
        TQZDirectXObjectRenderer::DrawPolygon(p, h, c);
    }
    void FillPolygon(const std::vector<QPoint>& p, int h, uint32_t c) override {
        Note("FillPolygon");
        TQZDirectXObjectRenderer::FillPolygon(p, h, c);
    }
    void DrawQuad(const TQZFloatRect& r, uint32_t c) override {
        Note("DrawQuad");
        TQZDirectXObjectRenderer::DrawQuad(r, c);
    }
    void DrawQuadTexCoords(const TQZFloatRect& r, uint32_t c, const TQZFloatRect& t) override {
        Note("DrawQuadTexCoords");
        TQZDirectXObjectRenderer::DrawQuadTexCoords(r, c, t);
    }
    void DrawRectangleLines(const TQZFloatRect& r, uint32_t c, bool a) override {
        Note("DrawRectangleLines");
        TQZDirectXObjectRenderer::DrawRectangleLines(r, c, a);
    }
    void DrawDirectionArrow(TQZVector2 f, TQZVector2 t, float w, uint32_t o, uint32_t c) override {
        Note("DrawDirectionArrow");
        TQZDirectXObjectRenderer::DrawDirectionArrow(f, t, w, o, c);
    }
    void RenderPolygonPathColor(TQZDirectX* d, const TQZScreenVertexList& p, const TQZColorArray& c, float w,
                                bool s, uint32_t b) override {
        // Path calls are told their device as an argument, so that one is logged; the other
        // overrides log the device the renderer was bound to.
        Note("RenderPolygonPathColor", d);
        TQZDirectXObjectRenderer::RenderPolygonPathColor(d, p, c, w, s, b);
    }
    void RenderPolygonPath(TQZDirectX* d, const TQZScreenVertexList& p, uint32_t c, float w, bool s,
                           uint32_t b) override {
        Note("RenderPolygonPath", d);
        TQZDirectXObjectRenderer::RenderPolygonPath(d, p, c, w, s, b);
    }

  private:
    void Note(const char* name, TQZDirectX* device = nullptr) {
        std::lock_guard guard(m_log->Lock);
        // A path call made with a null device would be logged under the renderer's own device.
        m_log->Calls.emplace_back(name, device ? device : GetDirectX());
    }
    std::shared_ptr<TLog> m_log;
};

} // namespace

TEST_F(TalvorRenderTest, TheKindsPapersDrawEveryFigureThroughTheirOwnRenderersOnTheirDevice) {
    auto tripwire = [] {
        IQZDataPtr data;
        IQZDataPtr record = NewTestTalvorRecord("AlarmDetectorTripwire", data);
        // Three points make two segments, and the second one is marked as crossed below, so both
        // wire colours are drawn.
        AddTestTalvorPoints(data->SetNewQZData("Lines"),
                            {{V(20), V(120)}, {V(160), V(60)}, {V(300), V(120)}});
        SetTestTalvorIntegers(data, "IndexesOfCrossedLines", {1});
        return CreateTalvorMotionInfo(record, nullptr);
    };
    TQZTalvorTripwireDisplayDetectorSettings wireSettings;
    TQZCoverDisplayDetectorSettings maskSettings;
    maskSettings.ShowMask = true;
    // Both kinds go into one picture, built from new records and detectors on each call, so the
    // two runs differ in the renderer alone.
    auto drawBoth = [&] {
        dx->Clear(0xFF000000);
        Draw(tripwire(), &wireSettings);
        Draw(CreateTalvorMotionInfo(CoverRecord(100), nullptr), &maskSettings);
        return dx->GetDevice()->ReadSurface(dx->BackBuffer);
    };
    // The reference has to be drawn before the factory is set, while papers still use the plain
    // renderer.
    const QImage plain = drawBoth();

    auto log = std::make_shared<TRecordingPaperRenderer::TLog>();
    TQZVirtualPaper::SetRendererFactoryForTest(
        [log] { return std::make_unique<TRecordingPaperRenderer>(log); });
    const QImage recorded = drawBoth();
    // The factory is static and would stay in force for later tests; it is reset as soon as the
    // recorded picture is taken.
    TQZVirtualPaper::SetRendererFactoryForTest(nullptr);
    Picture("papers-through-renderers");

    EXPECT_TRUE(recorded == plain) << "the renderer passes every figure on unchanged";
    EXPECT_GE(log->Renderers, 2) << "one renderer per paper";
    std::set<std::string> names;
    // Drawing is over by now, so the log is read without its lock.
    for (const auto& [name, device] : log->Calls) {
        names.insert(name);
        EXPECT_EQ(device, dx.get()) << name << " drew on another device than its paper's";
    }
    // The wire's band and arrows, the mask's stencil fan (the fill quad and outline too).
    for (const char* expected : {"DrawDirectionArrow", "FillPolygon", "DrawPolygon"})
        EXPECT_TRUE(names.count(expected)) << expected;
    // Either path call will do, as a band may be drawn in one colour or with a colour per point.
    EXPECT_TRUE(names.count("RenderPolygonPath") || names.count("RenderPolygonPathColor"));
}

} // namespace QZTalvorMotionInfos_test
