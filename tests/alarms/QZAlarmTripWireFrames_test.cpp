// The trip-wire, people-counter and object-counter pages: the "Direction" names (letter case counts), the
// wire loaded only with "Num_coords" above 0, deleting the wire behind its question, the counter's keys and
// its wire texts, the live segment colours of the detector's information, and the editor saving a trip wire
// to the test server. Offscreen over fed frames; PNGs of the pages beside the output.
#include "alarms/QZAlarmTripWireFrames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>

#include "alarms/QZAlarmModifyDialog.h"
#include "analytics/QZTripWireInfo.h"
#include "analytics/QZVirtualPaper.h"
#include "tests/alarms/QZAlarmKindFrameTestSite.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZAlarmTripWireFrames_test {
namespace {

// Gives the keys in stored order, so an expected vector also fixes the order in which a page
// writes them.
std::vector<std::string> Names(const IQZDataPtr& tree) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < tree->GetCount(); ++i)
        names.push_back(tree->GetName(i));
    return names;
}

// Finds a kind by its class name, which keeps the tests independent of the order of the test
// server's list. An unknown name gives the size of the list, which is no valid kind.
int32_t KindIndex(const std::string& wire) {
    const std::vector<std::string> classes = TQZTestAlarms::KindDetectorClasses();
    return int32_t(std::find(classes.begin(), classes.end(), wire) - classes.begin());
}

// Builds a "Coords" list in the order given. AddNewQZData hands back the new entry through its
// argument, and the coordinates are then written into that entry, already in the list.
IQZDataPtr Points(std::initializer_list<std::pair<int, int>> points) {
    IQZDataPtr list = CreateQZData();
    for (const auto& [x, y] : points) {
        IQZDataPtr point;
        list->AddNewQZData(point);
        point->SetInteger("X", x);
        point->SetInteger("Y", y);
    }
    return list;
}

// A configuration with a two-point wire ("Num_coords" as given).
IQZDataPtr WireConfig(int numCoords) {
    // The two points are there whatever numCoords says, so a count of 0 or -3 contradicts the list
    // on purpose.
    IQZDataPtr config = CreateQZData();
    config->SetQZData("Coords", Points({{2048, 4096}, {12288, 4096}}));
    config->SetInteger("Num_coords", numCoords);
    return config;
}

// Serves the trip wire and both counter pages, one page at a time; each page is a child of parent
// and goes with it.
class WireFrameTest : public KindFrameSiteFixture {
  protected:
    // The page is destroyed first, then the test's installs are undone, and the base fixture goes
    // last, so nothing the page might use disappears before it.
    void TearDown() override {
        parent.reset();
        m_installs.Undo();
        KindFrameSiteFixture::TearDown();
    }
    TQZTestInstalls m_installs;
    // The kind's page over the test server's detector of that kind; Config replaces the stored one when set.
    template <class T> T* Make(const std::string& wire, const IQZDataPtr& config) {
        // Replaces any earlier parent, but only after the new widget exists; tests that load pages
        // in a loop therefore reset parent at the end of each pass.
        parent = std::make_unique<QWidget>();
        IQZDataPtr definition = Definition(TestKindDetectorID(KindIndex(wire)));
        if (config) definition->GetQZData("Parameters")->SetQZData("Config", config);
        TQZAlarmSettingsFrameArgs args;
        args.Parent = parent.get();
        args.DefinitionData = definition;
        args.RequestDelay = RequestDelay();
        auto* frame =
            dynamic_cast<T*>(CreateAlarmSettingsFrame(GetAlarmDetectorFrameClass(wire), args, nullptr));
        // A page of another class than T arrives as null. The check only records the failure, so
        // callers assert the pointer before using it.
        EXPECT_TRUE(frame) << wire;
        return frame;
    }
    std::unique_ptr<QWidget> parent;
};

TEST_F(WireFrameTest, DirectionNamesMatchExactlyAndGoBackAsTheyWereSelected) {
    // An absent key means both directions, but a present name must match letter for letter.
    // Anything else selects nothing (-1) and is saved as an empty string, so the unknown text does
    // not survive a load and save.
    const struct {
        const char* Stored; // nullptr: absent
        int Index;
        const char* Saved;
    } cases[] = {
        {nullptr, 0, "Both"},
        {"Both", 0, "Both"},
        {"LeftToRight", 1, "LeftToRight"},
        {"RightToLeft", 2, "RightToLeft"},
        {"lefttoright", -1, ""},
        {"LEFTTORIGHT", -1, ""},
        {"Sideways", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored ? c.Stored : "(absent)");
        // The count of 2 matches the points, so a wire is loaded and its CrossDirection can be
        // checked as well as the combo.
        IQZDataPtr config = WireConfig(2);
        if (c.Stored) config->SetString("Direction", c.Stored);
        auto* frame = Make<TQZAlarmDetectorTripWireSettingsFrame>("AlarmDetectorTripwire", config);
        ASSERT_TRUE(frame);
        EXPECT_EQ(c.Index, frame->Direction->currentIndex());
        EXPECT_EQ(c.Saved, GetDirectionName(frame->Direction));
        ASSERT_TRUE(frame->Wire());
        // No selection counts as both.
        EXPECT_EQ(c.Index < 0 ? 0 : c.Index, frame->Wire()->CrossDirection);
        IQZDataPtr saved = frame->GetEditedConfig();
        // The "?" default separates a missing key from an empty value: for the unmatched names the
        // key must be there and hold "".
        EXPECT_EQ(c.Saved, saved->GetString("Direction", "?"));
        parent.reset();
    }
    // The combo's items and the name mapping the other way.
    QComboBox combo;
    // The item texts are arbitrary because the mapping goes by position: 0 is "Both", 1
    // "LeftToRight", 2 "RightToLeft".
    combo.addItems({"a", "b", "c"});
    SetDirectionName(&combo, "RightToLeft");
    EXPECT_EQ(2, combo.currentIndex());
    // Starts from the selection made just above, so it also shows that an unmatched name clears an
    // earlier choice.
    SetDirectionName(&combo, "");
    EXPECT_EQ(-1, combo.currentIndex());
    EXPECT_EQ("", GetDirectionName(&combo));
}

TEST_F(WireFrameTest, TheStoredTripWireLoadsWithItsArrowsAndSavesItsKeysInOrder) {
    // No configuration is passed, so the page shows the test server's own record: a wire of three
    // points whose direction is stored as "lefttoright".
    auto* frame = Make<TQZAlarmDetectorTripWireSettingsFrame>("AlarmDetectorTripwire", nullptr);
    ASSERT_TRUE(frame);
    EXPECT_EQ("Delete wire", frame->DeleteButton->text().toStdString());
    EXPECT_EQ((QStringList{"Both", "Left to right", "Right to left"}),
              (QStringList{frame->Direction->itemText(0), frame->Direction->itemText(1),
                           frame->Direction->itemText(2)}));
    EXPECT_TRUE(frame->EliminateShadow->isChecked());
    EXPECT_TRUE(frame->Show->isChecked());
    // The page allows a single object on the paper, as a detector of this kind has one wire.
    EXPECT_EQ(1, frame->VideoMonitor->GetPaintPaperOptions()->GetMaxPaintObject());
    EXPECT_TRUE(frame->VideoMonitor->PopUpMenuEnabled);
    TQZPaperTripWire* wire = frame->Wire();
    ASSERT_TRUE(wire);
    EXPECT_EQ(3, wire->GetPointCount());
    EXPECT_TRUE(wire->ShowDirectionArrows);
    EXPECT_FALSE(wire->ShowDirectionTexts);
    EXPECT_EQ(1, frame->VideoMonitor->GetPaper()->GetCount());
    IQZDataPtr saved = frame->GetEditedConfig();
    EXPECT_EQ((std::vector<std::string>{"ShutdownAtLowBrightness", "ShadowElimination", "ObjectTypes",
                                        "Direction", "Coords", "Num_coords"}),
              Names(saved));
    EXPECT_EQ("", saved->GetString("Direction", "?")); // "lefttoright" selected nothing
    EXPECT_EQ(3, saved->GetInteger("Num_coords", -1));
    ASSERT_EQ(3, saved->GetQZData("Coords")->GetCount());
    // The middle point is compared within 50 units, since loading and saving convert it to the
    // paper's coordinates and back.
    EXPECT_NEAR(8192, saved->GetQZData("Coords")->GetQZDataByIndex(1)->GetInteger("X", -1), 50);
    EXPECT_NEAR(6144, saved->GetQZData("Coords")->GetQZDataByIndex(1)->GetInteger("Y", -1), 50);
    // "Show" and the combo reach the wire.
    frame->Show->setChecked(false);
    EXPECT_FALSE(wire->ShowDirectionArrows);
    // CrossDirection takes the combo's index directly, so index 2 reaches the wire as 2 and the
    // configuration as "RightToLeft".
    frame->Direction->setCurrentIndex(2);
    EXPECT_EQ(2, wire->CrossDirection);
    EXPECT_EQ("RightToLeft", frame->GetEditedConfig()->GetString("Direction", "?"));
    SaveWidgetPng(frame, "alarm_page_Tripwire");
}

TEST_F(WireFrameTest, NoWireWithoutCoordinateCountAndDeletingAsksFirst) {
    // "Num_coords" 0 (or absent) with a non-empty "Coords" shows no wire; nothing of it is saved.
    for (int count : {0, -3}) {
        auto* frame = Make<TQZAlarmDetectorTripWireSettingsFrame>("AlarmDetectorTripwire", WireConfig(count));
        ASSERT_TRUE(frame);
        EXPECT_EQ(0, frame->VideoMonitor->GetPaper()->GetCount());
        EXPECT_FALSE(frame->DeleteButton->isEnabled());
        IQZDataPtr saved = frame->GetEditedConfig();
        EXPECT_FALSE(saved->Exists("Coords"));
        EXPECT_FALSE(saved->Exists("Num_coords"));
        parent.reset();
    }
    auto* frame = Make<TQZAlarmDetectorTripWireSettingsFrame>("AlarmDetectorTripwire", WireConfig(2));
    ASSERT_TRUE(frame);
    TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
    ASSERT_EQ(1, paper->GetCount());
    EXPECT_FALSE(frame->DeleteButton->isEnabled()); // nothing selected after loading
    paper->Select(paper->GetItem(0));
    EXPECT_TRUE(frame->DeleteButton->isEnabled());
    // The first click is answered No and must leave the wire in place; only the second, answered
    // Yes, removes it.
    m_boxes.Answers = {mrNo, mrYes};
    frame->DeleteButton->click();
    ASSERT_EQ(1u, m_boxes.Boxes.size());
    EXPECT_EQ("Are you sure to delete tripwire?", m_boxes.Boxes[0].Text);
    EXPECT_EQ(mbYesNo, m_boxes.Boxes[0].Buttons);
    EXPECT_EQ(1, paper->GetCount());
    frame->DeleteButton->click();
    EXPECT_EQ(0, paper->GetCount());
    EXPECT_FALSE(frame->DeleteButton->isEnabled());
    // Without a wire both keys are left out entirely. The traffic page differs here: it writes an
    // empty "Areas".
    IQZDataPtr saved = frame->GetEditedConfig();
    EXPECT_FALSE(saved->Exists("Coords"));
    EXPECT_FALSE(saved->Exists("Num_coords"));
    // A wire drawn anew takes the combo's direction and the "Show" state, and may be deleted.
    frame->Direction->setCurrentIndex(1);
    frame->Show->setChecked(false);
    // The combo and "Show" are set before the wire exists, so the new wire has to pick their state
    // up when it is added. The delete button becomes enabled without a call to Select.
    TQZPaperTripWire* drawn = paper->AddTripWire({QPoint(20, 20), QPoint(200, 40)}, false);
    EXPECT_EQ(1, drawn->CrossDirection);
    EXPECT_FALSE(drawn->ShowDirectionArrows);
    EXPECT_TRUE(frame->DeleteButton->isEnabled());
    EXPECT_EQ(2, frame->GetEditedConfig()->GetInteger("Num_coords", -1));
}

TEST_F(WireFrameTest, TheCounterShowsOneWireWithItsTextsAndItsOwnKeys) {
    // Both kinds are cast to the people counter's class, so the object counter's page has to be of
    // that class or derived from it.
    for (const char* wire : {"AlarmDetectorPeopleCounter", "AlarmDetectorObjectCounter"}) {
        SCOPED_TRACE(wire);
        // The stored record: "TOPDOWN", a reset at 06:30, in 1.5.
        auto* frame = Make<TQZAlarmDetectorPeopleCounterSettingsFrame>(wire, nullptr);
        ASSERT_TRUE(frame);
        // isHidden() asks about the widget itself. isVisible() would prove nothing, as Make never
        // shows the parent and its children are then not visible either.
        EXPECT_TRUE(frame->ObjectTypes->isHidden());
        EXPECT_TRUE(frame->Direction->isHidden());
        EXPECT_TRUE(frame->DirectionLabel->isHidden());
        EXPECT_TRUE(frame->Show->isHidden());
        TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
        ASSERT_EQ(1, paper->GetCount());
        TQZPaperTripWire* line = frame->Wire();
        ASSERT_TRUE(line);
        EXPECT_FALSE(line->ShowDirectionArrows);
        EXPECT_TRUE(line->ShowDirectionTexts);
        EXPECT_EQ("IN", line->LtrText);
        EXPECT_EQ("OUT", line->RtlText);
        EXPECT_EQ(0, frame->OperationMode->currentIndex());
        EXPECT_EQ("Top-down", frame->OperationMode->currentText().toStdString());
        EXPECT_TRUE(frame->ResetEnabled->isChecked());
        EXPECT_EQ(QTime(6, 30), frame->ResetTime->time());
        EXPECT_TRUE(frame->ResetTime->isEnabled());
        EXPECT_DOUBLE_EQ(1.5, frame->InCorrection->value());
        EXPECT_DOUBLE_EQ(1.0, frame->OutCorrection->value());
        IQZDataPtr saved = frame->GetEditedConfig();
        // The counter writes neither "ObjectTypes" nor "Direction", whose controls it hides, and
        // adds its own keys after the wire.
        EXPECT_EQ((std::vector<std::string>{"ShutdownAtLowBrightness", "ShadowElimination", "Coords",
                                            "Num_coords", "Reset_enabled", "Reset_hour", "Reset_minute",
                                            "in_correction", "out_correction", "Operation_Mode"}),
                  Names(saved));
        // The stored "TOPDOWN" is recognised despite its case and is written back in the standard
        // spelling.
        EXPECT_EQ("TopDown", saved->GetString("Operation_Mode", "?"));
        EXPECT_EQ(6, saved->GetInteger("Reset_hour", -1));
        EXPECT_EQ(30, saved->GetInteger("Reset_minute", -1));
        // Skips the 13 letters of "AlarmDetector", so "AlarmDetectorPeopleCounter" gives
        // "alarm_page_PeopleCounter".
        SaveWidgetPng(frame, std::string("alarm_page_") + (wire + 13));
        parent.reset();
    }

    // Reset off: the picker shows the current time and no hour or minute is written; the modes ignore case;
    // the corrections stay within 1 to 100.
    const struct {
        const char* Mode;
        int Index;
        const char* Saved;
    } modes[] = {
        {"angle", 1, "Angle"}, {"TopDown", 0, "TopDown"}, {"Sideways", 1, "Angle"}, {"", 1, "Angle"}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.Mode);
        IQZDataPtr config = WireConfig(2);
        config->SetBoolean("Reset_enabled", false);
        // An hour is stored although the reset is off. It must neither appear in the picker nor be
        // saved again.
        config->SetInteger("Reset_hour", 3);
        config->SetString("Operation_Mode", m.Mode);
        // One value below the range and one above it: 0.5 is raised to 1 and 250 lowered to 100,
        // and saving writes the limited values.
        config->SetDouble("in_correction", 0.5);
        config->SetDouble("out_correction", 250.0);
        auto* frame = Make<TQZAlarmDetectorPeopleCounterSettingsFrame>("AlarmDetectorPeopleCounter", config);
        ASSERT_TRUE(frame);
        // The page's own clock for a second load over a cleared paper.
        frame->Clock = [] { return QTime(17, 45); };
        frame->VideoMonitor->GetPaper()->Clear();
        frame->LoadConfig(config);
        EXPECT_EQ(QTime(17, 45), frame->ResetTime->time());
        EXPECT_FALSE(frame->ResetTime->isEnabled());
        EXPECT_FALSE(frame->ResetAtLabel->isEnabled());
        EXPECT_EQ(m.Index, frame->OperationMode->currentIndex());
        IQZDataPtr saved = frame->GetEditedConfig();
        EXPECT_FALSE(saved->GetBoolean("Reset_enabled", true));
        EXPECT_FALSE(saved->Exists("Reset_hour"));
        EXPECT_FALSE(saved->Exists("Reset_minute"));
        EXPECT_EQ(m.Saved, saved->GetString("Operation_Mode", "?"));
        EXPECT_DOUBLE_EQ(1.0, saved->GetDouble("in_correction", -1));
        EXPECT_DOUBLE_EQ(100.0, saved->GetDouble("out_correction", -1));
        // Ticking the reset writes the picker's time.
        frame->ResetEnabled->setChecked(true);
        EXPECT_TRUE(frame->ResetTime->isEnabled());
        saved = frame->GetEditedConfig();
        EXPECT_EQ(17, saved->GetInteger("Reset_hour", -1));
        EXPECT_EQ(45, saved->GetInteger("Reset_minute", -1));
        parent.reset();
    }
}

TEST_F(WireFrameTest, TheWireTakesTheLiveSegmentColoursAndALostFrameClearsTheInformation) {
    const TGUID id = TestKindDetectorID(KindIndex("AlarmDetectorTripwire"));
    auto* frame = Make<TQZAlarmDetectorTripWireSettingsFrame>("AlarmDetectorTripwire", nullptr);
    ASSERT_TRUE(frame);
    // Making the page has asked for one delay of 100 and sent one request, with true, for this
    // detector.
    EXPECT_EQ(std::vector<int>{100}, delays);
    EXPECT_EQ(std::vector<bool>{true}, Requests(id));
    TQZPaperTripWire* wire = frame->Wire();
    ASSERT_TRUE(wire);
    // The wire has no live colours until information has arrived and a paint has been prepared.
    EXPECT_EQ(nullptr, wire->PointColours);
    FeedInfos(frame->VideoMonitor,
              TQZTestAlarms::KindTripWireInfos(id, "AlarmDetectorTripwire", {true, false}));
    ASSERT_TRUE(frame->Video->MotionInfo);
    ASSERT_TRUE(frame->VideoMonitor->OnBeforePaint);
    // Called by hand, because the colours are worked out just before painting and not when the
    // information arrives.
    frame->VideoMonitor->OnBeforePaint(nullptr);
    // The wire points at the page's own colour list and does not copy it, so later updates reach
    // it without setting the pointer again.
    ASSERT_EQ(&frame->SegmentColours(), wire->PointColours);
    // One colour for each segment, not each point: the three-point wire has two segments, matching
    // the two flags fed in, with true for a crossed one.
    EXPECT_EQ((std::vector<uint32_t>{kTripWireCrossedColor, kTripWireQuietColor}), *wire->PointColours);
    SaveWidgetPng(frame, "alarm_page_Tripwire_live");
    // The next frame's state replaces it.
    FeedInfos(frame->VideoMonitor,
              TQZTestAlarms::KindTripWireInfos(id, "AlarmDetectorTripwire", {false, true}));
    frame->VideoMonitor->OnBeforePaint(nullptr);
    EXPECT_EQ((std::vector<uint32_t>{kTripWireQuietColor, kTripWireCrossedColor}), *wire->PointColours);
    // A frame carrying nothing for the detector, and a lost frame, leave no information held.
    FeedInfos(frame->VideoMonitor, TQZTestAlarms::KindMotionInfos(kQZTestKindMotionDetectorID, 3));
    EXPECT_FALSE(frame->Video->MotionInfo);
    // Feeds information again so that there is something for the lost frame to clear. No paint is
    // prepared in between, so these two crossed flags never reach the colours.
    FeedInfos(frame->VideoMonitor,
              TQZTestAlarms::KindTripWireInfos(id, "AlarmDetectorTripwire", {true, true}));
    ASSERT_TRUE(frame->Video->MotionInfo);
    // A null image stands for a lost frame; the handler must drop the information it held.
    frame->VideoMonitor->OnImageReceive(frame->VideoMonitor->VideoStream, nullptr);
    EXPECT_FALSE(frame->Video->MotionInfo);
    frame->VideoMonitor->OnBeforePaint(nullptr); // without information the colours stay as they were
    EXPECT_EQ((std::vector<uint32_t>{kTripWireQuietColor, kTripWireCrossedColor}), *wire->PointColours);
}

TEST_F(WireFrameTest, TheEditorSavesTripWireAndCounterToTheServer) {
    const TGUID wireID = TestKindDetectorID(KindIndex("AlarmDetectorTripwire"));
    {
        TQZAlarmModifyDialog dialog;
        // Set before Load, which creates the page, so that the page uses the test's delay from the
        // start.
        dialog.PageRequestDelay = RequestDelay();
        dialog.Load(m_site, aokDetector, false, false, wireID);
        auto* frame = dynamic_cast<TQZAlarmDetectorTripWireSettingsFrame*>(dialog.SettingsFrame);
        ASSERT_TRUE(frame);
        // The stored "lefttoright" has selected nothing, so the name saved below can only come
        // from this choice.
        frame->Direction->setCurrentIndex(1);
        dialog.WriteDefinition();
        IQZDataPtr config =
            m_alarms.Record("DetectorID", wireID)->GetQZData("Parameters")->GetQZData("Config");
        EXPECT_EQ("LeftToRight", config->GetString("Direction", "?"));
        // The wire was not touched, and its three points come through the editor's save unchanged
        // in number.
        EXPECT_EQ(3, config->GetInteger("Num_coords", -1));
        EXPECT_TRUE(config->GetBoolean("ShadowElimination", false));
        // The first page and its dialog are gone before the second dialog is opened, and the
        // cleared pointer leaves nothing dangling in between.
        delete dialog.SettingsFrame;
        dialog.SettingsFrame = nullptr;
    }
    const TGUID counterID = TestKindDetectorID(KindIndex("AlarmDetectorObjectCounter"));
    TQZAlarmModifyDialog dialog;
    dialog.PageRequestDelay = RequestDelay();
    dialog.Load(m_site, aokDetector, false, false, counterID);
    auto* frame = dynamic_cast<TQZAlarmDetectorObjectCounterSettingsFrame*>(dialog.SettingsFrame);
    ASSERT_TRUE(frame);
    // Only the one correction is changed. The other expected values come from the stored record
    // and show that the save keeps them.
    frame->OutCorrection->setValue(2.25);
    dialog.WriteDefinition();
    IQZDataPtr config =
        m_alarms.Record("DetectorID", counterID)->GetQZData("Parameters")->GetQZData("Config");
    EXPECT_EQ("TopDown", config->GetString("Operation_Mode", "?"));
    EXPECT_DOUBLE_EQ(2.25, config->GetDouble("out_correction", -1));
    EXPECT_EQ(2, config->GetInteger("Num_coords", -1));
    // The keys of the hidden controls must stay out of the stored record too, not just out of what
    // the page returns.
    EXPECT_FALSE(config->Exists("Direction"));
    EXPECT_FALSE(config->Exists("ObjectTypes"));
    delete dialog.SettingsFrame;
    dialog.SettingsFrame = nullptr;
}

} // namespace

} // namespace QZAlarmTripWireFrames_test
