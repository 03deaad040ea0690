// Alarm-event lists: cell texts and colours, the detector look-up, the double click, the check trees and the
// list export.
#include <optional>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/events/QZMainFormCommon.h"
#include "shell/window/QZMainFormServices.h"
#include "tests/shell/AlarmListFixtures.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace QZMainFormCommon_test {
using namespace alarmlist;

namespace {

// Notes each request to open a camera in playback instead of carrying it out. The requests stay in
// the order of the calls, so a test can count them and compare camera, detector and time.
class RecordingDisplayManager : public IQZShellDisplayManager {
  public:
    void OpenCameraInPlayback(const TGUID& cameraID, const TGUID& detectorID, TUTCTime time) override {
        Opened.push_back({cameraID, detectorID, time});
    }
    struct TOpen {
        TGUID Camera, Detector;
        TUTCTime Time;
    };
    std::vector<TOpen> Opened;
};

// Gives the alarm lists the two links they depend on, a detector look-up and a display manager.
// Both links read the fixture's fields at the moment of the call, so a test can change
// m_detectorKnown or m_displayManager halfway and the next call sees the new value.
class AlarmListTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedAlarmListLinks> m_scopedAlarmListLinks;
    void SetUp() override {
        TQZAlarmListLinks links;
        links.GetDetector = [this](const TGUID& id) -> TQZCameraDetectorPtr {
            // Counted before the check, so look-ups that find nothing count as well.
            ++m_lookups;
            if (!m_detectorKnown || id != kDetector) return nullptr;
            // The class name and the detector name given here are the ones the tests expect to
            // find in events that came without them.
            return std::make_shared<TQZCameraDetector>(kSite, kCamera, kDetector, true,
                                                       "AlarmDetectorTripwire", "Fence wire", "", ltOnBoard,
                                                       ctOnBoardCamera, nullptr);
        };
        // Null until a test sets a display manager, which is how the tests play a shell without
        // one.
        links.DisplayManager = [this] { return m_displayManager; };
        m_scopedAlarmListLinks.emplace(links);
    }
    void TearDown() override {}
    // Fills the record first and then moves it into a new last row at the top level. The filling
    // itself can look up the detector, so the links have to be in place before a row is added.
    PVirtualNode AddRow(TQZVirtualStringTree& tree, const IQZEventPtr& event, bool dimmed = false) {
        TEventVSTItem item;
        FillEventVSTItem(item, event, dimmed);
        return InsertVSTNode(&tree, nullptr, amAddChildLast, std::move(item));
    }

    int m_lookups = 0;
    bool m_detectorKnown = false;
    std::shared_ptr<RecordingDisplayManager> m_displayManager;
};

TEST(AlarmListTexts, StateAndLocationTexts) {
    // desSignal appears twice because its text follows the event type: Alarm for etAlarm and
    // Signal for etSignal. State 8 has no text and must give an empty string.
    struct Row {
        int State;
        TQZAlarmEventType Type;
        const char* Expected;
    } rows[] = {{desSignal, etAlarm, "Alarm"},
                {desSignal, etSignal, "Signal"},
                {desInitBegin, etAlarm, "Start initializing"},
                {desActive, etSignal, "Active"},
                {desSimpleEvent, etAlarm, "Event"},
                {8, etAlarm, ""}};
    for (const Row& row : rows)
        EXPECT_EQ(AlarmEventStateText(TQZAlarmDetectorEventState(row.State), row.Type), row.Expected)
            << "state " << row.State;
    EXPECT_EQ(AlarmEventLocationText(ltSystem), "System");
    EXPECT_EQ(AlarmEventLocationText(ltOnBoard), "Onboard");
    // A location past the known ones, as a damaged or newer record could hold, also gives an empty
    // text.
    EXPECT_EQ(AlarmEventLocationText(TQZAlarmDetectorLocationType(2)), "");
}

TEST_F(AlarmListTest, CellsOfARow) {
    TQZVirtualStringTree tree;
    InitAlarmEventsVST(&tree);
    // Asserted, because the lines below address the columns 0 to 6.
    ASSERT_EQ(tree.ColumnCount(), 7);
    EXPECT_EQ(tree.Column(3).Text, "Message");
    EXPECT_FALSE(tree.Column(0).Options & coResizable);
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(tree.Column(i).Options & coAllowClick) << i;
    PVirtualNode node = AddRow(tree, MakeEvent({}));
    // Column 0 has no text, which is also why the export further down begins at column 1.
    EXPECT_EQ(tree.Text(node, 0), "");
    EXPECT_EQ(tree.Text(node, 1), UTCTimeToStr(kTime));
    EXPECT_EQ(tree.Text(node, 2), "Gate motion");
    EXPECT_EQ(tree.Text(node, 3), "Motion detected");
    EXPECT_EQ(tree.Text(node, 4), "Gate");
    EXPECT_EQ(tree.Text(node, 5), "Alarm");
    EXPECT_EQ(tree.Text(node, 6), "Onboard");
    EventSpec odd;
    odd.State = "desActive";
    odd.Location = "ltSystem";
    PVirtualNode second = AddRow(tree, MakeEvent(odd));
    // An out-of-range state and location read from the record stay empty.
    GetEventVSTItem(second)->Event->GetEventObject()->State = TQZAlarmDetectorEventState(8);
    GetEventVSTItem(second)->Event->GetEventObject()->LocationType = TQZAlarmDetectorLocationType(2);
    // The state and the location were changed after the row was added, so the texts come from the
    // event at the time of reading and are not stored when the row is filled.
    EXPECT_EQ(tree.Text(second, 5), "");
    EXPECT_EQ(tree.Text(second, 6), "");
}

TEST_F(AlarmListTest, MissingDetectorNameIsLookedUpOnEveryPaintUntilKnown) {
    EventSpec spec;
    spec.DetectorName = "";
    spec.ClassName = "";
    TEventVSTItem item;
    FillEventVSTItem(item, MakeEvent(spec), false);
    // The detector is not known yet, so filling leaves both flags set. The flag for the detector
    // name is what makes later reads of the cell try again.
    EXPECT_TRUE(item.ClassNameMissing);
    EXPECT_TRUE(item.DetectorNameMissing);
    // Filling may look the detector up as well, so the counts below are taken from here.
    const int afterFill = m_lookups;
    EXPECT_EQ(AlarmEventCellText(item, kAlarmColumnDetector), "");
    EXPECT_EQ(AlarmEventCellText(item, kAlarmColumnDetector), "");
    EXPECT_EQ(m_lookups, afterFill + 2);
    m_detectorKnown = true;
    EXPECT_EQ(AlarmEventCellText(item, kAlarmColumnDetector), "Fence wire");
    // The first look-up that succeeds writes the name into the event and clears the flag. From
    // then on the cell is answered from the event.
    EXPECT_FALSE(item.DetectorNameMissing);
    EXPECT_EQ(item.Event->GetDetectorName(), "Fence wire");
    EXPECT_EQ(AlarmEventCellText(item, kAlarmColumnDetector), "Fence wire");
    // Four reads of the cell made three look-ups: two that failed, one that succeeded and none for
    // the last read.
    EXPECT_EQ(m_lookups, afterFill + 3);

    // Known at filling: the class name and the detector name come from the registry.
    TEventVSTItem filled;
    FillEventVSTItem(filled, MakeEvent(spec), false);
    EXPECT_FALSE(filled.ClassNameMissing);
    EXPECT_FALSE(filled.DetectorNameMissing);
    EXPECT_EQ(filled.Event->GetDetectorClassName(), "AlarmDetectorTripwire");
    EXPECT_EQ(filled.Event->GetDetectorName(), "Fence wire");
}

TEST_F(AlarmListTest, NameFillerCompletesMissingNamesLookingEachDetectorUpOnce) {
    // The class name decides whether an event is completed. The third case has one, so its empty
    // detector name stays empty even when the detector is known. In the second case only the class
    // is filled in and the event keeps its own name.
    const struct {
        const char* ClassName;
        const char* DetectorName;
        const char* FilledClass;
        const char* FilledName;
    } cases[] = {
        {"", "", "AlarmDetectorTripwire", "Fence wire"},
        {"", "Own name", "AlarmDetectorTripwire", "Own name"},
        {"AlarmDetectorMotion", "", "AlarmDetectorMotion", ""},
    };
    for (bool known : {true, false}) {
        m_detectorKnown = known;
        const int before = m_lookups;
        // A new filler for each round, because it remembers its answers and would carry the one
        // from the known round into the unknown one.
        TQZDetectorNameFiller filler;
        for (const auto& c : cases)
            for (int copy = 0; copy < 2; ++copy) {
                EventSpec spec;
                spec.ClassName = c.ClassName;
                spec.DetectorName = c.DetectorName;
                const IQZEventPtr event = MakeEvent(spec);
                filler.Fill(*event->GetEventObject());
                EXPECT_EQ(event->GetDetectorClassName(), known ? c.FilledClass : c.ClassName)
                    << c.DetectorName;
                EXPECT_EQ(event->GetDetectorName(), known ? c.FilledName : c.DetectorName) << c.ClassName;
            }
        // Three cases with two copies each make six events of the same detector, yet only one
        // look-up. The filler remembers a failed look-up too, so an unknown detector is not asked
        // for again within the batch.
        EXPECT_EQ(m_lookups, before + 1) << "one look-up for the batch, known " << known;
    }
}

TEST_F(AlarmListTest, RowColours) {
    struct Row {
        // A normal row has its colour in the background and black text. A dimmed row has a pale
        // background and moves the colour into the text, where selecting an alarm turns the dark
        // red into the brighter one. The order of the fields is the order of the flags printed on
        // a failure.
        bool Alarm, Dimmed, Selected;
        QColor Back, Text;
    } rows[] = {
        {true, false, false, QColor(255, 51, 51), Qt::black},
        {false, false, false, QColor(202, 217, 9), Qt::black},
        {true, true, false, QColor(230, 230, 230), QColor(187, 0, 0)},
        {true, true, true, QColor(230, 230, 230), QColor(255, 51, 51)},
        {false, true, false, Qt::white, QColor(255, 85, 0)},
    };
    for (const Row& row : rows) {
        TEventVSTItem item;
        FillEventVSTItem(item, MakeEventAt(kTime, row.Alarm), row.Dimmed);
        EXPECT_EQ(AlarmEventRowBackground(item), row.Back) << row.Alarm << row.Dimmed;
        EXPECT_EQ(AlarmEventRowText(item, row.Selected), row.Text) << row.Alarm << row.Dimmed << row.Selected;
    }
}

TEST_F(AlarmListTest, RowsArePaintedInTheirColoursWithThePlateBesideTheMessage) {
    TQZVirtualStringTree tree;
    tree.resize(1000, 120);
    InitAlarmEventsVST(&tree);
    // Widens the message column so that the plate box has room to the right of the text.
    tree.header()->resizeSection(kAlarmColumnMessage, 420);
    AddRow(tree, MakeEventAt(kTime, true));
    AddRow(tree, MakeEventAt(kTime, false));
    EventSpec plate;
    plate.ClassName = "AlarmDetectorLPR";
    plate.Message = "Plate";
    plate.Info = TestPlateEventInfo("AB-123");
    IQZDataPtr colors = plate.Info->GetQZData("PlateColors");
    // The red part is in the lowest byte, so 0x00FFFF has red and green full and no blue.
    colors->GetQZData("BackColor")->SetInteger("ColorNameRGB", 0x00FFFF); // yellow (BGR)
    colors->GetQZData("FontColor")->SetInteger("ColorNameRGB", 0);
    AddRow(tree, MakeEvent(plate));
    tree.show();
    // Lets the tree handle its show and layout events before it is grabbed.
    QApplication::processEvents();
    const QImage picture = tree.viewport()->grab().toImage();
    SaveWidgetPng(&tree, "alarm_list_rows");
    auto colourAt = [&](int row) {
        // Takes a point 3 pixels from the right edge of column 4, away from the short text at its
        // start, so the background is what gets compared.
        const QRect r = tree.visualRect(tree.IndexOf(tree.RootNode()->Children[size_t(row)].get(), 4));
        return picture.pixelColor(r.right() - 3, r.center().y());
    };
    EXPECT_EQ(colourAt(0), QColor(255, 51, 51));
    EXPECT_EQ(colourAt(1), QColor(202, 217, 9));
    // The plate box (yellow) sits right of the message text of the plate row only.
    const QRect message = tree.visualRect(tree.IndexOf(tree.RootNode()->Children[2].get(), 3));
    bool yellow = false;
    // Walks along the middle line of the cell and looks for pure yellow. None of the row colours
    // equals it, so a hit can only come from the plate box.
    for (int x = message.left(); x <= message.right(); ++x)
        if (picture.pixelColor(x, message.center().y()) == QColor(255, 255, 0)) yellow = true;
    EXPECT_TRUE(yellow);
}

TEST_F(AlarmListTest, DoubleClickOpensTheEventInPlaybackOnlyWithADisplayManager) {
    TQZVirtualStringTree tree;
    InitAlarmEventsVST(&tree);
    PVirtualNode node = AddRow(tree, MakeEvent({}));
    // The double click acts on the focused row, so one has to be focused before the handler is
    // called.
    tree.SetFocusedNode(node);
    TQZAlarmEventsVSTEvents* events = AlarmEventsVSTEvents(&tree);
    events->OnDblClick(&tree); // no display manager: nothing
    // The manager turns up after the list was set up, and the same handler finds it, since the
    // link is asked at each double click.
    m_displayManager = std::make_shared<RecordingDisplayManager>();
    events->OnDblClick(&tree);
    ASSERT_EQ(m_displayManager->Opened.size(), 1u);
    EXPECT_EQ(m_displayManager->Opened[0].Camera, kCamera);
    EXPECT_EQ(m_displayManager->Opened[0].Detector, kDetector);
    EXPECT_EQ(m_displayManager->Opened[0].Time, kTime);
}

// The handlers are set before InitAlarmEventsVST, which must fill in only those that are still
// empty. The double click shows this for the list's own events and the cell text for those of the
// tree.
TEST_F(AlarmListTest, AListKeepsItsOwnHandlers) {
    TQZVirtualStringTree tree;
    int own = 0;
    AlarmEventsVSTEvents(&tree)->OnDblClick = [&](TQZVirtualStringTree*) { ++own; };
    tree.OnGetText = [](TQZVirtualStringTree*, PVirtualNode, int, std::string& text) { text = "own"; };
    InitAlarmEventsVST(&tree);
    PVirtualNode node = AddRow(tree, MakeEvent({}));
    AlarmEventsVSTEvents(&tree)->OnDblClick(&tree);
    EXPECT_EQ(own, 1);
    EXPECT_EQ(tree.Text(node, 2), "own");
}

// ---- Check trees ----

TEST(AlarmCameraTree, CheckingASiteImpliesItsCamerasAndUncheckingOneLeavesItImplied) {
    TQZVirtualStringTree tree;
    InitAlarmCameraVST(&tree, true);
    PVirtualNode site = AddCheckedCameraNode(&tree, nullptr, aqkSite, "Site");
    PVirtualNode gate = AddCheckedCameraNode(&tree, site, aqkCamera, "Gate");
    PVirtualNode yard = AddCheckedCameraNode(&tree, site, aqkCamera, "Yard");
    PVirtualNode detector = AddCheckedCameraNode(&tree, yard, aqkDetector, "Wire");
    EXPECT_EQ(tree.Text(gate, 0), "Gate");
    // The node was added with a name only, so its ID must be the null GUID and not some leftover
    // value.
    EXPECT_TRUE(IsNullGUID(GetVSTRecord<TAlarmQueryVSTItem>(gate)->ID));

    // The gate is checked before the site, so it counts as checked on its own. The yard is not,
    // and becomes implied when the site is checked.
    tree.SetCheckState(gate, csCheckedNormal);
    tree.SetCheckState(site, csCheckedNormal);
    EXPECT_EQ(gate->CheckState, csCheckedNormal); // checked on its own: stays
    EXPECT_EQ(yard->CheckState, csMixedNormal);
    // The mixed state marks a node as implied by a checked one above it. It reaches down through
    // all levels, here from the site over the yard to the detector.
    EXPECT_EQ(detector->CheckState, csMixedNormal);

    tree.SetCheckState(yard, csUncheckedNormal); // the site is checked: implied instead
    EXPECT_EQ(yard->CheckState, csMixedNormal);

    tree.SetCheckState(site, csUncheckedNormal);
    EXPECT_EQ(yard->CheckState, csUncheckedNormal);
    // Clearing the site takes the implied state back on every level it had reached.
    EXPECT_EQ(detector->CheckState, csUncheckedNormal);
    EXPECT_EQ(gate->CheckState, csCheckedNormal); // not implied: skipped
}

// ---- Export ----

class ExportTest : public AlarmListTest {
  protected:
    std::optional<TQZScopedExportedListOpener> m_scopedExportedListOpener;
    std::optional<TQZScopedExportSaveDialogProc> m_scopedExportSaveDialogProc;
    void SetUp() override {
        // The base comes first, because the rows added below are filled through its links.
        AlarmListTest::SetUp();
        // The process ID keeps test programs that run side by side out of each other's folder,
        // which TearDown removes.
        m_dir = std::filesystem::temp_directory_path() / ("qz_export_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        // Takes the place of the save dialog. It counts its calls and keeps the title and filter
        // it was given. An empty m_fileName plays the user who cancels: false is returned and the
        // file name stays untouched.
        m_scopedExportSaveDialogProc.emplace([this](QWidget*, const std::string& title,
                                                    const std::string& filter, std::string& fileName,
                                                    int& filterIndex) {
            ++m_dialogs;
            m_title = title;
            m_filter = filter;
            if (m_fileName.empty()) return false;
            fileName = m_fileName;
            filterIndex = m_filterIndex;
            return true;
        });
        // Notes the file that would be opened instead of starting a program for it.
        m_scopedExportedListOpener.emplace(
            [this](const std::string& fileName) { m_opened.push_back(fileName); });
        InitAlarmEventsVST(&m_tree);
        EventSpec first;
        first.Message = "Line;crossed";
        AddRow(m_tree, MakeEvent(first));
        AddRow(m_tree, MakeEventAt(kTime + 1000, false));
    }
    void TearDown() override {
        std::filesystem::remove_all(m_dir);
        AlarmListTest::TearDown();
    }
    // Reads in binary mode, so the carriage returns in the file reach the comparison unchanged on
    // every platform.
    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TQZVirtualStringTree m_tree;
    std::filesystem::path m_dir;
    std::string m_fileName;
    int m_filterIndex = 1;
    int m_dialogs = 0;
    std::string m_title, m_filter;
    std::vector<std::string> m_opened;
};

TEST_F(ExportTest, VisibleColumnsFromColumnOneSeparatedBySemicolonsWithoutQuoting) {
    // Hiding the column takes Gate out of both expected lines, between the message and the state.
    HideVSTColumn(&m_tree, kAlarmColumnSource);
    // The name has no extension. The export adds .csv because the dialog reports filter 1, the
    // Excel entry.
    m_fileName = (m_dir / "events").string();
    MessageBoxScript boxes;
    boxes.Answers = {mrYes};
    EXPECT_TRUE(ExportList(&m_tree, nullptr, nullptr));
    EXPECT_EQ(m_title, "Export");
    EXPECT_EQ(m_filter, "MS Excel (*.csv)|*.csv|Text (*.txt)|*.txt|All files (*.*)|*.*");
    // Each row ends with CR LF, the last one too. There is no header line, and the semicolon
    // within the first message is written as it stands.
    const std::string expected = UTCTimeToStr(kTime) + ";Gate motion;Line;crossed;Alarm;Onboard\r\n" +
                                 UTCTimeToStr(kTime + 1000) +
                                 ";Gate motion;Motion detected;Signal;Onboard\r\n";
    EXPECT_EQ(Read(m_dir / "events.csv"), expected);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text,
              "List export successfully completed. Would you like to open the exported file?");
    // The answer Yes opens the file under its completed name, with the extension added.
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0], (m_dir / "events.csv").string());
}

TEST_F(ExportTest, RowFormatterTextAndTheTextExtension) {
    m_fileName = (m_dir / "events").string();
    m_filterIndex = 2;
    MessageBoxScript boxes;
    boxes.Answers = {mrNo};
    int row = 0;
    // With a formatter, each line is just the text it returns; the columns are not used. The
    // counter shows that it is called once for each row, from top to bottom.
    EXPECT_TRUE(ExportList(
        &m_tree, [&](TQZVirtualStringTree*, PVirtualNode) { return "row " + std::to_string(++row); },
        nullptr));
    EXPECT_EQ(Read(m_dir / "events.txt"), "row 1\r\nrow 2\r\n");
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(ExportTest, CancelNoRowsAndAFailedWrite) {
    MessageBoxScript boxes;
    // m_fileName is still empty, so the dialog answers as cancelled. No message box follows, as
    // the check of boxes further down shows.
    EXPECT_FALSE(ExportList(&m_tree, nullptr, nullptr)); // cancelled
    EXPECT_EQ(m_dialogs, 1);
    TQZVirtualStringTree empty;
    InitAlarmEventsVST(&empty);
    EXPECT_FALSE(ExportList(&empty, nullptr, nullptr));
    EXPECT_EQ(m_dialogs, 1); // no dialog for no rows
    EXPECT_TRUE(boxes.Boxes.empty());

    // A folder that does not exist: the error is shown, never the success question.
    m_fileName = (m_dir / "missing" / "events.csv").string();
    EXPECT_FALSE(ExportList(&m_tree, nullptr, nullptr));
    // This is the first box of the whole test, so the cancelled export and the one without rows
    // showed none.
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Type, mtError);
    EXPECT_TRUE(m_opened.empty());
}

} // namespace

} // namespace QZMainFormCommon_test
