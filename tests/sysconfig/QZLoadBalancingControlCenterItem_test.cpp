// The "Load Balancing" page against the test server's "LoadBalanceManager", "CameraManager" and
// "StorageManager" on a site of three servers (the third records nothing, the first has an empty second
// slot): reading, saving and launching the options, the day check, the next-day warning and its balloon,
// the camera check tree, the statistics list, pies and time line, the rights. PNGs of both tabs.
#include "sysconfig/sites/QZLoadBalancingControlCenterItem.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QPieSeries>
#include <QTimeZone>
#include <QToolBar>
#include <QEnterEvent>
#include <QListWidget>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>

#include "foundation/QZGuid.h"
#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "shell/events/QZMainFormCommon.h"
#include "testserver/QZTestCameraRegistry.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestLoadBalance.h"
#include "testserver/QZTestStorage.h"
#include "tests/sysconfig/SitePageFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZChart.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace QZLoadBalancingControlCenterItem_test {
namespace {

// Expected in both boxes of the day check, whether it was Save or Launch that refused.
const std::string kDayText = "You have to select a day before saving.";
// Compared character for character with the box, so the carriage return and line feed between the
// two sentences count as well.
const std::string kLaunchText =
    "Saving the options is required before launching load balancing.\r\nPress OK to save the changes and launch "
    "load balancing, otherwise press Cancel.";

// Gives an hour of 4 May 2026 in UTC as a TUTCTime. Qt counts milliseconds from 1970, and the
// added 11,644,473,600,000 ms are the 134,774 days from 1601 to 1970. The hour has to be 0 to 23,
// because QTime is invalid outside that range.
TUTCTime UTCOf(int hour) {
    return QDateTime(QDate(2026, 5, 4), QTime(hour, 0), Qt::UTC).toMSecsSinceEpoch() + 11644473600000LL;
}

// Fixture for both tabs. SetUp registers fake managers on each of the three servers, Open
// connects, creates the page with two hooks replaced and activates it, and the tests then drive
// the real controls and actions. Results are read from the widgets, from the requests the fakes
// recorded and from the scripted message boxes in m_boxes.
class LoadBalancingPageTest : public SitePageFixture {
  protected:
    // Set in the constructor because googletest runs it before SetUp, where the base class already
    // has to know the number of servers.
    LoadBalancingPageTest() { m_options.Servers = 3; }

    // The base SetUp has to run first, since the fakes below are built from the server IDs of
    // m_testSite.
    void SetUp() override {
        SitePageFixture::SetUp();
        // Number texts such as "0.00 MB" and the grouped event counts depend on the default
        // locale, so it is pinned before a page exists. The setting is process-wide.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        std::vector<TGUID> serverIDs;
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            serverIDs.push_back(m_testSite->ServerID(i));
        // The registry is constructed from the camera manager, so the camera manager has to come
        // first; the camera IDs collected from it then feed the load balancing fake.
        m_cameras = std::make_unique<TQZTestCameraManager>(BuildTestCameras(serverIDs));
        m_registry = std::make_unique<TQZTestCameraRegistry>(*m_cameras);
        m_registry->SetGroups(TQZTestCameraRegistry::DefaultGroups());
        for (const TQZTestCamera& camera : m_cameras->Cameras())
            m_cameraIDs.push_back(camera.CameraID);
        m_loadBalance = std::make_unique<TQZTestLoadBalance>(m_cameraIDs);
        m_storage = std::make_unique<TQZTestStorage>(*m_testSite, std::vector<TGUID>{});
        // Index 2 is the third server. The statistics tests rely on its zero row, its missing pie
        // slice and its flat line.
        m_storage->SetSilentServer(2, true);
        // Server 0, slot 1: the time line test expects exactly Values[1] of the first series to be
        // 0.
        m_storage->SetEmptySlot(0, 1);
        // The storage fake registers itself on the servers in one call, which is why the loop
        // below leaves it out.
        m_storage->RegisterAll();
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i) {
            m_cameras->Register(m_testSite->Server(i));
            m_registry->Register(m_testSite->Server(i));
            m_loadBalance->Register(m_testSite->Server(i));
        }
    }
    // A test may have deactivated or released the page itself, so Deactivate runs only while an
    // item still has a site connection. The item goes before the site data and before the base
    // class takes down the site, because its hooks point into this fixture.
    void TearDown() override {
        if (m_item && m_item->GetSiteConnection()) m_item->Deactivate();
        m_item.reset();
        m_siteData.reset();
        SitePageFixture::TearDown();
    }

    // Connects with the given rights and returns the frame of a freshly activated page. The order
    // matters: the site data needs the connected m_site, and both hooks must be in place before
    // Activate, which already reads the options and may raise the balloon. A test that opens a
    // second page has to use the newly returned frame.
    TQZLoadBalancingFrame* Open(const std::vector<std::string>* rights = nullptr) {
        ConnectAs(rights);
        m_siteData = std::make_shared<TQZSiteData>(m_site, nullptr);
        auto* frame = CreateControlFrame<TQZLoadBalancingFrame>(nullptr, "Load Balancing");
        // Ignores the connection passed in and hands out the fixture's own site data.
        frame->OptionsFrame->CameraSiteData = [this](const IQZSiteConnectionPtr&) { return m_siteData; };
        // Records the delay and the callback instead of starting a timer, so a test decides when
        // the time is up and does not wait 2.5 seconds.
        frame->OptionsFrame->BalloonTimer = [this](int32_t ms, std::function<void()> done) {
            m_balloonMs = ms;
            m_balloonDone = std::move(done);
        };
        m_item = std::make_shared<TQZLoadBalancingControlCenterItem>(frame);
        m_item->Activate(m_site, "Devices/LoadBalancing", nullptr);
        frame->resize(1000, 640);
        // The frame has no parent, so it is shown here as a window of its own; without this the
        // isVisible checks would fail for every control on it.
        frame->show();
        QApplication::processEvents();
        return frame;
    }
    TQZLoadBalancingOptionsFrame* Options(const std::vector<std::string>* rights = nullptr) {
        return Open(rights)->OptionsFrame;
    }
    // The list row of a weekday (0 = Sunday).
    static QListWidgetItem* Day(TQZLoadBalancingOptionsFrame* frame, int32_t day) {
        // The list starts at the locale's first weekday, so the row has to be looked up. With the
        // order 1, 2, 3, 4, 5, 6, 0 the Sunday (0) is row 6. A day outside the order gives null,
        // which the callers do not expect for 0 to 6.
        const auto& order = frame->DayOrder();
        const auto it = std::find(order.begin(), order.end(), day);
        return it == order.end() ? nullptr : frame->DaysList->item(int(it - order.begin()));
    }
    static void UncheckAllDays(TQZLoadBalancingOptionsFrame* frame) {
        for (int i = 0; i < frame->DaysList->count(); ++i)
            frame->DaysList->item(i)->setCheckState(Qt::Unchecked);
    }
    // Sets the period and runs "Query".
    void Query(TQZLoadBalancingStatisticsFrame* frame, int fromHour, int toHour) {
        // The start is set first and the limits are coupled after each step, because the date
        // range of either control depends on the other one.
        frame->StartControls->SetUTCDateTime(UTCOf(fromHour));
        frame->CoupleDates();
        frame->EndControls->SetUTCDateTime(UTCOf(toHour));
        frame->CoupleDates();
        // Drops earlier requests so that a test counts just those of the query that follows.
        m_storage->ClearRequests();
        ExecuteAction(frame->QueryAction);
    }

    // Members are destroyed in reverse order, so the registry goes before the camera manager it
    // was built from.
    std::unique_ptr<TQZTestCameraManager> m_cameras;
    std::unique_ptr<TQZTestCameraRegistry> m_registry;
    std::unique_ptr<TQZTestLoadBalance> m_loadBalance;
    std::unique_ptr<TQZTestStorage> m_storage;
    std::vector<TGUID> m_cameraIDs;
    TQZSiteDataPtr m_siteData;
    std::shared_ptr<TQZLoadBalancingControlCenterItem> m_item;
    // Delay passed with the latest balloon, in milliseconds; 0 until one was shown.
    int32_t m_balloonMs = 0;
    // Each new balloon overwrites this callback, so a test that needs an earlier one has to copy
    // it first.
    std::function<void()> m_balloonDone;
};

} // namespace

// Entry i of the order is (first + i) modulo 7, so a first day of 6 gives 6, 0, 1 and so on.
TEST(LoadBalancingDays, OrderFromTheFirstDayAndNamesThatAreNoNumber) {
    EXPECT_EQ(LoadBalancingDayOrder(1), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 0}));
    EXPECT_EQ(LoadBalancingDayOrder(0), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(LoadBalancingDayOrder(6), (std::vector<int32_t>{6, 0, 1, 2, 3, 4, 5}));
    const std::pair<const char*, int32_t> names[] = {{"3", 3}, {"0", 0},  {"6", 6},  {"Sun", 0},
                                                     {"", 0},  {"2x", 0}, {"-1", 0}, {"99999999999", 0}};
    // A name counts as a number only when the whole text is one in range. "2x" gives 0 and not 2,
    // and a negative or overflowing number also falls back to 0, which is Sunday.
    for (const auto& [name, day] : names)
        EXPECT_EQ(LoadBalancingDayOfName(name), day) << name;
}

// Covers the way from the server's options to the controls, including the values the controls can
// hold only in a coarser form: hours become whole days and minutes are dropped.
TEST_F(LoadBalancingPageTest, OptionsAreReadIntoTheControls) {
    TQZLoadBalancingFrame* page = Open();
    TQZLoadBalancingOptionsFrame* frame = page->OptionsFrame;
    EXPECT_TRUE(m_boxes.Boxes.empty());
    EXPECT_EQ(page->ControlPages->count(), 2);
    EXPECT_EQ(page->ControlPages->tabText(0), "&Options");
    EXPECT_EQ(page->ControlPages->tabText(1), "S&tatistics");
    EXPECT_TRUE(frame->EnabledCheckBox->isChecked());
    EXPECT_TRUE(frame->OptionsPanel->isEnabled());
    // The day fields hold the stored hours divided by 24 without the rest: 120 / 24 is 5, and 50 /
    // 24 is 2 with 2 hours lost.
    EXPECT_EQ(frame->PastDaysEdit->value(), 5);    // 120 hours
    EXPECT_EQ(frame->MinimalDaysEdit->value(), 2); // 50 hours, truncated
    EXPECT_EQ(frame->StartHourEdit->value(), 22);  // 22:30
    EXPECT_EQ(frame->EndHourEdit->value(), 6);
    // The locale's long names from its first day; Sunday comes from the item named "Sun".
    ASSERT_EQ(frame->DaysList->count(), 7);
    // Compared with the locale's own first day and not with a fixed list, so the check follows
    // whatever GetFirstISODayOfWeek returns.
    EXPECT_EQ(frame->DayOrder(), LoadBalancingDayOrder(GetFirstISODayOfWeek()));
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(frame->DaysList->item(i)->text().toStdString(),
                  LongDayNames()[size_t(frame->DayOrder()[size_t(i)])]);
    // Saturday (6) is the one day the served schedule leaves off; the save test depends on this
    // when it ticks it.
    for (int32_t day = 0; day < 7; ++day)
        EXPECT_EQ(Day(frame, day)->checkState(), day == 6 ? Qt::Unchecked : Qt::Checked) << day;
    // Site, nested groups, cameras; the first and third camera take part.
    PVirtualNode site = frame->CameraTree->GetFirst();
    // Stops here on an empty tree, because the next lines dereference the node.
    ASSERT_TRUE(site);
    EXPECT_EQ(frame->CameraTree->Text(site, 0), m_site->GetDisplayName());
    EXPECT_EQ(GetVSTRecord<TAlarmQueryVSTItem>(site)->Kind, aqkSite);
    for (int n = 1; n <= 4; ++n)
        EXPECT_TRUE(frame->CameraNode(TestCameraID(n))) << n;
    // Camera 2 sits two groups deep, so its parents prove the nesting: Gate inside North.
    PVirtualNode gateCamera = frame->CameraNode(TestCameraID(2));
    EXPECT_EQ(frame->CameraTree->Text(gateCamera->Parent, 0), "Gate");
    EXPECT_EQ(frame->CameraTree->Text(gateCamera->Parent->Parent, 0), "North");
    EXPECT_EQ(frame->EnabledCameraIDs(), (std::vector<TGUID>{TestCameraID(1), TestCameraID(3)}));
    // The group's state comes from what is below it; its camera takes no part, so it stays
    // unchecked.
    EXPECT_EQ(gateCamera->Parent->CheckState, csUncheckedNormal);
    // Read, not changed: nothing to save; the hours pass midnight.
    EXPECT_FALSE(frame->HasUnsavedChanges());
    EXPECT_FALSE(frame->NextDayImage->isHidden());
    SaveWidgetPng(page, "load_balancing_options");
}

TEST_F(LoadBalancingPageTest, SaveWritesTheControlsBack) {
    TQZLoadBalancingOptionsFrame* frame = Options();
    // Ticking the missing Saturday makes a real change and completes the week, so that all seven
    // days can be expected as true below.
    Day(frame, 6)->setCheckState(Qt::Checked);
    ASSERT_TRUE(frame->HasUnsavedChanges());
    ExecuteAction(frame->SaveAction);
    EXPECT_TRUE(m_boxes.Boxes.empty());
    const auto requests = m_loadBalance->Requests("SetOptions");
    ASSERT_EQ(requests.size(), 1u);
    const IQZDataPtr sent = requests[0];
    EXPECT_TRUE(sent->GetBoolean("Enabled", false));
    EXPECT_EQ(sent->GetQZData("EnabledCameraIDs")->GetGUIDs(),
              (std::vector<TGUID>{TestCameraID(1), TestCameraID(3)}));
    // The saved value comes from the control: 2 days * 24 is 48, so the 50 hours read before are
    // not kept.
    EXPECT_EQ(sent->GetQZData("Options")->GetInteger("IntervalBetweenActionsInHours", 0), 48);
    EXPECT_EQ(sent->GetQZData("Options")->GetInteger("IntervalToAnalyzeInHours", 0), 120);
    const IQZDataPtr schedule = sent->GetQZData("Schedule");
    // Likewise 22 * 60 gives 1320 minutes; the half hour of 22:30 is gone once the page is saved.
    EXPECT_EQ(schedule->GetInteger("StartTimeInMinutes", 0), 22 * 60);
    EXPECT_EQ(schedule->GetInteger("EndTimeInMinutes", 0), 6 * 60);
    const IQZDataPtr days = schedule->GetQZData("Days");
    ASSERT_EQ(days->GetCount(), 7);
    // Days are written under their numbers in list order, so the item read as "Sun" goes back as
    // "0".
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(days->GetName(i), std::to_string(frame->DayOrder()[size_t(i)]));
    // The default of false makes a missing day fail as well as one that is off.
    for (int32_t day = 0; day < 7; ++day)
        EXPECT_TRUE(days->GetBoolean(std::to_string(day), false)) << day;
    EXPECT_FALSE(frame->HasUnsavedChanges());
    // Read again, the server's copy gives the same controls.
    ExecuteAction(frame->RefreshAction);
    EXPECT_EQ(frame->MinimalDaysEdit->value(), 2);
    EXPECT_EQ(Day(frame, 6)->checkState(), Qt::Checked);
}

TEST_F(LoadBalancingPageTest, NoWeekdayIsRefusedBeforeAnyCall) {
    TQZLoadBalancingOptionsFrame* frame = Options();
    UncheckAllDays(frame);
    // Opening the page has already called the server, so the record is emptied before the actions
    // whose silence is checked.
    m_loadBalance->ClearRequests();
    ExecuteAction(frame->SaveAction);
    ExecuteAction(frame->LaunchAction);
    // Two actions give two boxes, both with the day text. The launch therefore checks the days
    // before it asks about saving, although there are unsaved changes.
    ASSERT_EQ(m_boxes.Boxes.size(), 2u);
    for (const auto& box : m_boxes.Boxes)
        EXPECT_EQ(box.Text, kDayText);
    EXPECT_TRUE(m_loadBalance->Calls().empty());
    EXPECT_TRUE(frame->HasUnsavedChanges());
}

TEST_F(LoadBalancingPageTest, LaunchSavesFirstOnlyWhenAskedAndAllowed) {
    // One launch: whether a control is edited first, the scripted answers, the calls expected in
    // order and the number of boxes.
    struct Case {
        bool change;
        std::deque<TModalResult> answers;
        std::vector<std::string> calls;
        size_t boxes;
    };
    const Case cases[] = {
        {false, {}, {"LoadBalanceNow"}, 0},
        {true, {mrCancel}, {}, 1},
        {true, {mrOk}, {"SetOptions", "LoadBalanceNow"}, 1},
    };
    TQZLoadBalancingOptionsFrame* frame = Options();
    for (const Case& c : cases) {
        // Each case starts from the server's copy, which also drops the 9 days left over from the
        // cancelled case. Boxes and calls are cleared afterwards so the refresh itself is not
        // counted.
        ExecuteAction(frame->RefreshAction);
        if (c.change) frame->PastDaysEdit->setValue(9);
        m_boxes.Boxes.clear();
        m_boxes.Answers = c.answers;
        m_loadBalance->ClearRequests();
        ExecuteAction(frame->LaunchAction);
        EXPECT_EQ(m_loadBalance->Calls(), c.calls) << c.change << c.boxes;
        // Has to stop on a mismatch, because Boxes[0] is read next.
        ASSERT_EQ(m_boxes.Boxes.size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(m_boxes.Boxes[0].Text, kLaunchText);
            EXPECT_EQ(m_boxes.Boxes[0].Buttons, mbOKCancel);
        }
    }
    // 9 * 24 is 216 hours. Only the case answered with OK can have stored it, as the cancelled one
    // made no call.
    EXPECT_EQ(m_loadBalance->Options()->GetQZData("Options")->GetInteger("IntervalToAnalyzeInHours", 0),
              9 * 24);
}

TEST_F(LoadBalancingPageTest, FailedSaveLaunchesNothing) {
    TQZLoadBalancingOptionsFrame* frame = Options();
    frame->PastDaysEdit->setValue(3);
    // The failing call is still recorded, so the list below proves both that the save was tried
    // and that "LoadBalanceNow" did not follow it.
    m_loadBalance->SetFailing("SetOptions", true);
    m_loadBalance->ClearRequests();
    m_boxes.Answers = {mrOk};
    ExecuteAction(frame->LaunchAction);
    EXPECT_EQ(m_loadBalance->Calls(), (std::vector<std::string>{"SetOptions"}));
    ASSERT_EQ(m_boxes.Boxes.size(), 2u); // the question, then the error
    EXPECT_NE(m_boxes.Boxes[1].Text.find("Load balancing is not available."), std::string::npos);
    // The edit stays pending after the error, so the user can try again without typing it anew.
    EXPECT_TRUE(frame->HasUnsavedChanges());
}

TEST_F(LoadBalancingPageTest, NextDayWarningAndItsBalloon) {
    TQZLoadBalancingOptionsFrame* frame = Options();
    // Read as 22 to 6: the image and the balloon for 2,500 ms.
    EXPECT_TRUE(frame->NextDayImage->isVisible());
    EXPECT_TRUE(frame->Balloon->isVisible());
    EXPECT_EQ(frame->Balloon->text(), "End of load balance on the next day.");
    EXPECT_EQ(m_balloonMs, 2500);
    ASSERT_TRUE(m_balloonDone);
    // Plays the end of the 2,500 ms. The balloon goes while the image stays, because the image
    // follows the hours and not the time.
    m_balloonDone();
    EXPECT_FALSE(frame->Balloon->isVisible());
    EXPECT_TRUE(frame->NextDayImage->isVisible());
    // The pointer on the image shows it again, leaving hides it.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    // Events are sent straight to the image, so the test does not depend on where the real pointer
    // is.
    QApplication::sendEvent(frame->NextDayImage, &enter);
    EXPECT_TRUE(frame->Balloon->isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(frame->NextDayImage, &leave);
    EXPECT_FALSE(frame->Balloon->isVisible());
    // A timer of an earlier balloon does not hide a later one.
    QApplication::sendEvent(frame->NextDayImage, &enter);
    // Copied because showing the next balloon replaces m_balloonDone. Running the copy while the
    // newer balloon is up must change nothing.
    auto first = m_balloonDone;
    QApplication::sendEvent(frame->NextDayImage, &leave);
    QApplication::sendEvent(frame->NextDayImage, &enter);
    first();
    EXPECT_TRUE(frame->Balloon->isVisible());
    SaveWidgetPng(frame, "load_balancing_balloon_page");
    // Equal hours still pass midnight; an end after the start does not.
    frame->EndHourEdit->setValue(22);
    EXPECT_TRUE(frame->NextDayImage->isVisible());
    frame->EndHourEdit->setValue(23);
    EXPECT_FALSE(frame->NextDayImage->isVisible());
    EXPECT_FALSE(frame->Balloon->isVisible());
    frame->EndHourEdit->setValue(5);
    EXPECT_TRUE(frame->Balloon->isVisible());
    // Off: no warning. Saving is not refused for the warning.
    frame->EnabledCheckBox->setChecked(false);
    // Both the hours and the check box decide about the warning. Checking the box again at 22 to 5
    // shows the balloon once more.
    EXPECT_FALSE(frame->NextDayImage->isVisible());
    EXPECT_FALSE(frame->OptionsPanel->isEnabled());
    frame->EnabledCheckBox->setChecked(true);
    EXPECT_TRUE(frame->Balloon->isVisible());
    ExecuteAction(frame->SaveAction);
    EXPECT_EQ(m_loadBalance->Requests("SetOptions").size(), 1u);
    // Leaving the page hides the balloon.
    m_item->Deactivate();
    EXPECT_FALSE(frame->Balloon->isVisible());
}

TEST_F(LoadBalancingPageTest, CheckingAGroupFollowsTheCheckTreeRules) {
    TQZLoadBalancingOptionsFrame* frame = Options();
    PVirtualNode gateCamera = frame->CameraNode(TestCameraID(2));
    PVirtualNode north = gateCamera->Parent->Parent;
    // Checking the group shows camera 2 as csMixedNormal, meaning it takes part through its group
    // and not by a check of its own.
    frame->CameraTree->SetCheckState(north, csCheckedNormal);
    EXPECT_TRUE(frame->HasUnsavedChanges());
    EXPECT_EQ(gateCamera->CheckState, csMixedNormal);
    // The IDs come in tree order, so camera 2 in its nested group precedes camera 1. A mixed
    // camera counts as enabled.
    EXPECT_EQ(frame->EnabledCameraIDs(),
              (std::vector<TGUID>{TestCameraID(2), TestCameraID(1), TestCameraID(3)}));
    frame->CameraTree->SetCheckState(north, csUncheckedNormal);
    EXPECT_EQ(gateCamera->CheckState, csUncheckedNormal);
    EXPECT_EQ(frame->CameraNode(TestCameraID(1))->CheckState, csCheckedNormal); // checked on its own
    // With the group unchecked, cameras 1 and 3 are left with their own checks; removing the check
    // of camera 1 leaves 3 as the one ID to be saved.
    frame->CameraTree->SetCheckState(frame->CameraNode(TestCameraID(1)), csUncheckedNormal);
    ExecuteAction(frame->SaveAction);
    const auto requests = m_loadBalance->Requests("SetOptions");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->GetQZData("EnabledCameraIDs")->GetGUIDs(), (std::vector<TGUID>{TestCameraID(3)}));
}

TEST_F(LoadBalancingPageTest, FailingReadIsShownAndTheBoxStaysOff) {
    // Has to be set before the page opens, because activation is what reads the options.
    m_loadBalance->SetFailing("GetOptions", true);
    TQZLoadBalancingOptionsFrame* frame = Options();
    ASSERT_FALSE(m_boxes.Boxes.empty());
    // The number of boxes is left open; each one shown has to carry the server's message.
    for (const auto& box : m_boxes.Boxes)
        EXPECT_NE(box.Text.find("Load balancing is not available."), std::string::npos);
    EXPECT_FALSE(frame->EnabledCheckBox->isChecked());
    EXPECT_FALSE(frame->OptionsPanel->isEnabled());
    // The empty state after a failed read is not an edit, so the page does not offer it for
    // saving.
    EXPECT_FALSE(frame->HasUnsavedChanges());
}

TEST_F(LoadBalancingPageTest, RightsOfTheOptionsTab) {
    // The flags state whether the check box and the launch button are enabled under these rights.
    struct Case {
        std::vector<std::string> rights;
        bool box, launch;
    };
    const Case cases[] = {
        {{"AllAccess/LoadBalanceMgr/View"}, false, false},
        {{"AllAccess/LoadBalanceMgr/View", "AllAccess/LoadBalanceMgr/Change"}, true, false},
        {{"AllAccess/LoadBalanceMgr/View", "AllAccess/LoadBalanceMgr/ManualStart"}, false, true},
    };
    for (const Case& c : cases) {
        TQZLoadBalancingOptionsFrame* frame = Options(&c.rights);
        EXPECT_EQ(frame->EnabledCheckBox->isEnabled(), c.box);
        // The panel needs both the change right and a checked box. The served options are enabled,
        // so here the right alone decides.
        EXPECT_EQ(frame->OptionsPanel->isEnabled(), c.box); // the box is checked
        EXPECT_EQ(frame->LaunchButton->GetEnabled(), c.launch);
        EXPECT_TRUE(frame->RefreshButton->GetEnabled());
        if (!c.box) {
            // Without the change right nothing marks the page modified.
            frame->PastDaysEdit->setValue(7);
            EXPECT_FALSE(frame->HasUnsavedChanges());
        }
        // The page is released before the next Open connects with other rights.
        m_item->Deactivate();
        m_item.reset();
    }
}

TEST_F(LoadBalancingPageTest, StatisticsListsPiesAndTimeLine) {
    TQZLoadBalancingFrame* page = Open();
    page->ControlPages->setCurrentIndex(1);
    TQZLoadBalancingStatisticsFrame* frame = page->StatisticsFrame;
    EXPECT_FALSE(frame->PageList->isVisible());
    // Four hours are 16 quarters, which gives the numbers 16 and 1 expected in the two requests.
    Query(frame, 8, 12);
    EXPECT_TRUE(m_boxes.Boxes.empty());
    const auto requests = m_storage->Requests("GetSiteSubDeviceStatistics");
    ASSERT_EQ(requests.size(), 2u);
    // The first request asks for one value over all 16 quarters and fills list and pies; the
    // second asks for 16 values of one quarter each and fills the time line. The defaults passed
    // to the getters are the opposite of what is expected, so a missing field fails too.
    EXPECT_EQ(requests[0]->GetInteger("ResolutionInQuarters", 0), 16);
    EXPECT_EQ(requests[0]->GetInteger("StatDataNumber", 0), 1);
    EXPECT_TRUE(requests[0]->GetBoolean("ShowCount", false));
    EXPECT_FALSE(requests[0]->GetBoolean("ContractSubDevices", true));
    EXPECT_EQ(requests[1]->GetInteger("ResolutionInQuarters", 0), 1);
    EXPECT_EQ(requests[1]->GetInteger("StatDataNumber", 0), 16);
    EXPECT_FALSE(requests[1]->GetBoolean("ShowCount", true));
    EXPECT_TRUE(requests[1]->GetBoolean("ShowSize", false));
    EXPECT_TRUE(requests[1]->GetBoolean("ContractSubDevices", false));
    // Taken from the request, so the expected sums below start at the very quarter the page asked
    // for.
    const TUTCTime start = requests[0]->GetUTCTime("StartTime", 0);
    EXPECT_EQ(requests[1]->GetUTCTime("StartTime", 0), start);

    // One row per server, in answer order; the silent one with zeros.
    std::vector<TQZServerStatVSTItem> rows;
    for (PVirtualNode node = frame->ControlVST->GetFirst(); node; node = frame->ControlVST->GetNext(node))
        rows.push_back(*TQZLoadBalancingStatisticsFrame::Row(node));
    ASSERT_EQ(rows.size(), 3u);
    int64_t totalCount = 0, totalSize = 0;
    // Rebuilds the sums from the fake's generator. Quarters are numbered by start /
    // kStorageQuarterMs, and 16 are added up per sub-device; one with data in at least one quarter
    // counts once, however many it has.
    for (int32_t server = 0; server < 3; ++server) {
        const TQZServerStatVSTItem& row = rows[size_t(server)];
        EXPECT_EQ(row.ServerName, m_site->GetServerName(m_testSite->ServerID(server)));
        int64_t count = 0, size = 0;
        int32_t subDevices = 0;
        // QuarterValues is static and knows nothing of the silenced server, so its zeros have to
        // be arranged here.
        if (server != 2)
            for (int32_t k = 0; k < kTestStorageSubDeviceCount; ++k) {
                bool present = false;
                for (int64_t q = start / kStorageQuarterMs; q < start / kStorageQuarterMs + 16; ++q) {
                    int32_t c = 0;
                    int64_t z = 0;
                    if (!TQZTestStorage::QuarterValues(server, k, q, c, z)) continue;
                    present = true;
                    count += c;
                    size += z;
                }
                subDevices += present ? 1 : 0;
            }
        EXPECT_EQ(row.EventCount, count) << server;
        EXPECT_EQ(row.EventSize, size) << server;
        EXPECT_EQ(row.SubDeviceCount, subDevices) << server;
        totalCount += count;
        totalSize += size;
    }
    EXPECT_EQ(TQZLoadBalancingStatisticsFrame::CellText(rows[2], 1), "0");
    EXPECT_EQ(TQZLoadBalancingStatisticsFrame::CellText(rows[2], 2), "0.00 MB");
    // Column 3 is the average size per event; with no events it has to read zero and not come from
    // a division by zero.
    EXPECT_EQ(TQZLoadBalancingStatisticsFrame::CellText(rows[2], 3), "0.00 KB");
    EXPECT_EQ(TQZLoadBalancingStatisticsFrame::CellText(rows[2], 4), "0");
    EXPECT_EQ(TQZLoadBalancingStatisticsFrame::CellText(rows[0], 1),
              QLocale().toString(qlonglong(rows[0].EventCount)).toStdString());
    EXPECT_EQ(frame->CountChart->Caption(), "Event count per server\r\nTotal count: " +
                                                QLocale().toString(qlonglong(totalCount)).toStdString());
    EXPECT_EQ(frame->SizeChart->Caption(),
              "Event sizes per server (MB)\r\nTotal size: " + SizeMBText(totalSize));
    EXPECT_TRUE(frame->PageList->isVisible());
    EXPECT_EQ(frame->PageList->currentWidget(), frame->ChartPage);
    // The slices are counted after painting the charts explicitly, so the result does not wait for
    // a paint event.
    frame->CountChart->PaintChart();
    frame->SizeChart->PaintChart();
    // Slices only for servers with events.
    EXPECT_EQ(frame->CountChart->PieSeries()->count(), 2);
    EXPECT_EQ(frame->SizeChart->PieSeries()->count(), 2);
    QApplication::processEvents();
    SaveWidgetPng(page, "load_balancing_statistics_pies");

    // The time line: one series per server, one label per slot; the empty slot and the silent server draw 0.
    TQZLineChart* chart = frame->TimelineChart;
    ASSERT_EQ(chart->SeriesCount(), 3);
    ASSERT_EQ(chart->Labels().size(), 16u);
    // The first label belongs to the start itself, with the whole period of 16 quarters as its
    // range.
    EXPECT_EQ(chart->Labels()[0], GraphPointLabel(start, start, start + 16 * kStorageQuarterMs));
    EXPECT_EQ(chart->DataAxisText(), "Size of events (KB)");
    // rfind with position 0 tests for a prefix; the rest of the caption is left open.
    EXPECT_EQ(chart->Caption().rfind("Server statistics\r\n", 0), 0u);
    const TQZSeries& first = chart->Series(0);
    ASSERT_EQ(first.Values.size(), 16u);
    int32_t c = 0;
    int64_t z = 0;
    ASSERT_TRUE(TQZTestStorage::QuarterValues(0, 0, start / kStorageQuarterMs, c, z));
    // The axis is in KB, so bytes are divided by 1024; 2048 bytes would be drawn as 2.0.
    EXPECT_DOUBLE_EQ(first.Values[0], double(z) / 1024.0);
    EXPECT_EQ(first.Values[1], 0.0);
    // A positive value after the empty slot shows that the gap is kept in place and later slots do
    // not move up.
    EXPECT_GT(first.Values[2], 0.0);
    for (double value : chart->Series(2).Values)
        EXPECT_EQ(value, 0.0);
    EXPECT_EQ(chart->Series(2).Values.size(), 16u);
    frame->ChartCombo->setCurrentIndex(1);
    EXPECT_EQ(frame->PageList->currentWidget(), frame->TimelinePage);
    chart->PaintChart();
    QApplication::processEvents();
    SaveWidgetPng(page, "load_balancing_statistics_timeline");
}

TEST_F(LoadBalancingPageTest, StatisticsSortLargerNumbersFirst) {
    // The values are chosen so that the columns disagree: "large" leads in count and sub-devices,
    // "small" in total size and average.
    TQZServerStatVSTItem small{"Beta", 10, 4096, 1}, large{"Alpha", 20, 1024, 2}, none{"Gamma", 0, 0, 0};
    using F = TQZLoadBalancingStatisticsFrame;
    // A negative result puts the first row ahead. Names sort upwards, Alpha before Beta, while the
    // numeric columns put the larger value first.
    EXPECT_LT(F::CompareRows(large, small, 0), 0);
    EXPECT_LT(F::CompareRows(large, small, 1), 0);
    EXPECT_GT(F::CompareRows(large, small, 2), 0);
    // 1024 / 20 is 51.2 and 4096 / 10 is 409.6, so the row with more events comes second here.
    EXPECT_GT(F::CompareRows(large, small, 3), 0); // 51.2 bytes against 409.6
    EXPECT_LT(F::CompareRows(large, small, 4), 0);
    EXPECT_LT(F::CompareRows(small, none, 3), 0);
    EXPECT_EQ(F::CompareRows(none, none, 1), 0);

    TQZLoadBalancingFrame* page = Open();
    page->ControlPages->setCurrentIndex(1);
    TQZLoadBalancingStatisticsFrame* frame = page->StatisticsFrame;
    Query(frame, 8, 10);
    // Calls the header's handler for the count column as a click would.
    frame->ControlVST->OnHeaderClick(frame->ControlVST, 1);
    std::vector<int64_t> counts;
    for (PVirtualNode node = frame->ControlVST->GetFirst(); node; node = frame->ControlVST->GetNext(node))
        counts.push_back(F::Row(node)->EventCount);
    ASSERT_EQ(counts.size(), 3u);
    // Sorted when read backwards means falling from top to bottom, which leaves the silent
    // server's 0 at the end.
    EXPECT_TRUE(std::is_sorted(counts.rbegin(), counts.rend()));
    EXPECT_EQ(counts.back(), 0);
}

TEST_F(LoadBalancingPageTest, StatisticsRightsPeriodAndErrors) {
    // With the statistics right alone the options tab is disabled, and the page has to open on the
    // other one.
    const std::vector<std::string> rights{"AllAccess/Storage/Statistics"};
    TQZLoadBalancingFrame* page = Open(&rights);
    EXPECT_FALSE(page->ControlPages->isTabEnabled(0));
    EXPECT_TRUE(page->ControlPages->isTabEnabled(1));
    EXPECT_EQ(page->ControlPages->currentIndex(), 1);
    TQZLoadBalancingStatisticsFrame* frame = page->StatisticsFrame;
    EXPECT_TRUE(frame->QueryButton->GetEnabled());
    EXPECT_TRUE(m_loadBalance->Calls().empty()); // the options tab was not read
    // The start's latest date is the end's, the end's earliest the start's.
    frame->StartControls->SetUTCDateTime(UTCOf(8));
    frame->CoupleDates();
    frame->EndControls->SetUTCDateTime(UTCOf(9));
    frame->CoupleDates();
    // The edits are taken in child order, start then end. value() gives null when one is missing,
    // which the assertion catches.
    auto* startDate = frame->MainToolBar->findChildren<QDateEdit*>().value(0);
    auto* endDate = frame->MainToolBar->findChildren<QDateEdit*>().value(1);
    ASSERT_TRUE(startDate && endDate);
    EXPECT_EQ(startDate->maximumDate(), QDate(2026, 5, 4));
    EXPECT_EQ(endDate->minimumDate(), QDate(2026, 5, 4));
    // A failing call: shown, nothing listed.
    m_storage->SetFailing("GetSiteSubDeviceStatistics", true);
    ExecuteAction(frame->QueryAction);
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(frame->ControlVST->TotalCount(), 0);
    m_storage->SetFailing("GetSiteSubDeviceStatistics", false);
    // An end before the start is refused before any call.
    m_boxes.Boxes.clear();
    m_storage->ClearRequests();
    // 06:00 against a start of 08:00 on the same day: the date limits allow it, so the query
    // itself has to refuse it.
    frame->EndControls->SetUTCDateTime(UTCOf(6));
    ExecuteAction(frame->QueryAction);
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "Invalid time interval.");
    EXPECT_TRUE(m_storage->Requests("GetSiteSubDeviceStatistics").empty());

    // The reverse case: a right for the options but none for the statistics.
    const std::vector<std::string> none{"AllAccess/LoadBalanceMgr/View"};
    m_item->Deactivate();
    m_item.reset();
    TQZLoadBalancingFrame* second = Open(&none);
    EXPECT_FALSE(second->ControlPages->isTabEnabled(1));
}

} // namespace QZLoadBalancingControlCenterItem_test
