// Storage groups: the list and its special groups loaded from the test server's "DeviceGroupManager", the
// record read and written in its key order with the conditional keys, exceptions and their positions, the
// device limit and the question of a move, deleting, adding, renaming and saving against the server, and a
// failed fetch.
#include <QLocale>

#include <map>

#include "foundation/QZGuid.h"
#include "sysconfig/devices/QZDeviceGroupMgrControlCenterItem.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestDeviceGroups.h"
#include "tests/sysconfig/SitePageFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZDeviceGroupMgrControlCenterItem_test {
namespace {

// The server fixture is seeded with these IDs and SetUp builds client cameras from the same list,
// so the two sides agree on which cameras exist.
std::vector<TGUID> SiteCameras() {
    return {TestCameraID(1), TestCameraID(2), TestCameraID(3), TestCameraID(4)};
}

// Joins a real control center item to the test server: m_groups answers and records the requests,
// m_cameras stands in for the client's camera list, and m_boxes collects the message boxes. Tests
// call Activate themselves, so they can look at the requests and rebuilds that the first load
// causes.
class DeviceGroupsTest : public SitePageFixture {
  protected:
    // The base SetUp comes first because m_testSite is used right after it. The group manager is
    // registered on the site's servers before ConnectAs, so it is in place when the client
    // connects.
    void SetUp() override {
        SitePageFixture::SetUp();
        m_groups = std::make_unique<TQZTestDeviceGroups>(SiteCameras());
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_groups->Register(m_testSite->Server(i));
        ConnectAs();
        std::vector<TGUID> known = SiteCameras();
        // The large group's cameras must be known to the client too. A camera that the lookup
        // can't find isn't counted, so without them the large group's DeviceCount would fall short
        // of kTestLargeGroupSize.
        for (const TGUID& id : TQZTestDeviceGroups::LargeGroupCameraIDs())
            known.push_back(id);
        for (const TGUID& id : known) {
            IQZDataPtr record = CreateQZData();
            record->SetGUID("CameraID", id);
            record->SetString("Name", GUIDToName(id));
            m_cameras[GUIDToName(id)] = MakeClientCamera<TQZBaseClientCamera>(record, m_testSite->SiteID());
        }
        // Only camera 2 gets a path. It is the camera that the night group excludes from
        // recording, and the first test expects this path on its item.
        m_cameras[GUIDToName(TestCameraID(2))]->SetGroupPath("Outside\\Gate\\");
        m_item = std::make_shared<TQZDeviceGrouptMgrControlCenterItem>();
        // Null for another site or an unlisted ID is how a camera becomes unknown to the groups.
        // The lambda reads m_cameras and m_testSite through this, so the item must be gone before
        // they are.
        m_item->CameraLookup = [this](const TGUID& siteID, const TGUID& id) -> TQZBaseClientCameraPtr {
            if (siteID != m_testSite->SiteID()) return nullptr;
            const auto it = m_cameras.find(GUIDToName(id));
            return it == m_cameras.end() ? nullptr : it->second;
        };
        m_item->OnRebuildTree = [this] { ++m_rebuilds; };
    }
    // The item is deactivated only while it has a connection, then released, and only then does
    // the base take the site down. In another order the item could still reach for a site that is
    // gone.
    void TearDown() override {
        if (m_item && m_item->GetSiteConnection()) m_item->Deactivate();
        m_item.reset();
        SitePageFixture::TearDown();
    }
    void Activate() { m_item->Activate(m_site, "StorageRuleManager", nullptr); }
    // Throws with the ID in the text, so a missing group fails the test instead of dereferencing
    // null. The reference points into an object held by the item, so don't use it after the list
    // is loaded again or the group deleted.
    TQZClientDeviceGroup& Group(const TGUID& id) {
        TQZClientDeviceGroup* group = m_item->FindGroup(id);
        if (!group) throw std::runtime_error("no group " + GUIDToName(id));
        return *group;
    }

    std::unique_ptr<TQZTestDeviceGroups> m_groups;
    std::map<std::string, TQZBaseClientCameraPtr> m_cameras;
    TQZDeviceGrouptMgrControlCenterItemPtr m_item;
    int m_rebuilds = 0;
};

// Keeps the record's key order, so comparing the result checks order as well as presence. A null
// record gives an empty list, which fails the comparison without a crash.
std::vector<std::string> Names(const IQZDataPtr& data) {
    return data ? data->GetNames() : std::vector<std::string>{};
}

} // namespace

TEST_F(DeviceGroupsTest, TheListComesInItsOrderWithTheSpecialGroupsFirstAndEachGroupReadFully) {
    Activate();
    // An assertion rather than an expectation, because the checks below index Groups up to 4.
    ASSERT_EQ(5u, m_item->Groups.size());
    std::vector<std::string> names;
    for (const auto& group : m_item->Groups)
        names.push_back(group->Name);
    EXPECT_EQ((std::vector<std::string>{"Default Group", "Density Flows Group", "Event Group",
                                        "Night recording", "Large group"}),
              names);
    EXPECT_EQ(kDefaultDeviceGroupID, m_item->Groups[0]->GroupID);
    EXPECT_EQ((std::vector<bool>{true, true, true, false, false}),
              (std::vector<bool>{m_item->Groups[0]->IsSpecial, m_item->Groups[1]->IsSpecial,
                                 m_item->Groups[2]->IsSpecial, m_item->Groups[3]->IsSpecial,
                                 m_item->Groups[4]->IsSpecial}));
    // The special groups must be objects of their own classes, not just flagged ones, since the
    // class decides what is saved.
    EXPECT_NE(nullptr, dynamic_cast<TQZClientMovementPathGroup*>(m_item->Groups[1].get()));
    EXPECT_NE(nullptr, dynamic_cast<TQZEventsGroup*>(m_item->Groups[2].get()));
    EXPECT_EQ(5u, m_groups->Requests("GetGroup").size()) << "one fetch per group";
    // Five groups were fetched but the tree was rebuilt once, after the load as a whole.
    EXPECT_EQ(1, m_rebuilds);

    EXPECT_EQ(3, Group(kDefaultDeviceGroupID).DeviceCount);
    EXPECT_EQ(2, Group(kMovementPathGroupID).MinimumDaysToStore);
    EXPECT_EQ(14, Group(kMovementPathGroupID).MaximumDaysToStore);
    EXPECT_EQ(60, Group(kEventsGroupID).MaximumDaysToStore);
    EXPECT_EQ(kTestLargeGroupSize, Group(kTestLargeGroupID).DeviceCount);

    // An unknown camera and a device of another category neither count nor show; the excluded camera is
    // listed as not recorded, with its camera-group path.
    TQZClientDeviceGroup& night = Group(kTestNightGroupID);
    // The one counted device is camera 2 itself, found below with Enabled false: exclusion from
    // recording doesn't take a camera out of the count.
    EXPECT_EQ(1, night.DeviceCount);
    ASSERT_EQ(2u, night.Categories.size());
    EXPECT_EQ("Cameras", night.Categories[0].first);
    ASSERT_EQ(1u, night.Categories[0].second.size());
    EXPECT_TRUE(night.Categories[1].second.empty());
    const TQZClientGroupItemPtr item = night.FindItem("Cameras", TestCameraID(2));
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->Enabled);
    EXPECT_EQ("Outside\\Gate\\", item->Path);
    EXPECT_EQ(TestCameraID(2), item->CameraID);
    EXPECT_EQ(smStoringContinuously, night.StorageMode);
    // Truncating 4.6 would give 4, so this value tells rounding apart from cutting off.
    EXPECT_EQ(5, night.SpeedLimitFPS) << "4.6 fps rounds";
    EXPECT_TRUE(night.StoreMotionInfo);
    ASSERT_EQ(2u, night.Exceptions.size());
    // Times are days with the hour as a fraction: 0.375 * 24 = 9, so the middle lies at 09:00 of
    // day 46000. The fraction is exact in binary.
    EXPECT_DOUBLE_EQ(46000.375, night.Exceptions[0]->Middle);
    EXPECT_EQ(smNoStorage, night.Exceptions[0]->StorageMode);
    EXPECT_TRUE(night.WeekScheduleEnabled);
    ASSERT_EQ(1u, night.WeekSchedule[wsdSunday].size());
    EXPECT_EQ(smNoStorage, night.WeekSchedule[wsdSunday][0].Value);
    ASSERT_EQ(2u, night.WeekSchedule[wsdMonday].size());
    // Milliseconds from midnight: 28800000 / 3600000 = 8, so Monday's second interval starts at
    // 08:00.
    EXPECT_EQ(28800000, night.WeekSchedule[wsdMonday][1].Start);
    // Filling a group from the server must leave both flags clear; they mark later edits, as
    // AddStorageInterval does with ExceptionsModified.
    EXPECT_FALSE(night.ScheduleModified);
    EXPECT_FALSE(night.ExceptionsModified);
}

// The save body is written in its fixed order; some keys appear only under conditions.
TEST(DeviceGroupRecord, TheSaveBodyKeepsItsOrderAndWritesConditionalKeysOnlyWhenTheyApply) {
    // The record is sparse on purpose: keys such as the day counts and WeekScheduler are left out,
    // so reading has to cope with their absence. The ID isn't in it either and is passed
    // separately.
    IQZDataPtr record = CreateQZData();
    record->SetString("GroupName", "Yard");
    const IQZDataPtr recording = record->SetNewQZData("Recording");
    recording->SetString("StorageMode", "smSomethingNew");
    const IQZDataPtr frameControl = recording->SetNewQZData("StorageFrameControl");
    frameControl->SetBoolean("Enabled", true);
    frameControl->SetInteger("SecsBetweenFrames", 45);
    const TGUID id{0x1234, 5, 6, {7, 8, 9, 10, 11, 12, 13, 14}};
    auto group = TQZClientDeviceGroup::CreateFromQZData(record, nullptr, id);
    EXPECT_EQ("Yard", group->Name);
    EXPECT_EQ(smIfMotionOccurs, group->StorageMode) << "an unknown stored mode shows as the second entry";
    EXPECT_EQ(0, group->FrameRateIndex) << "45 s is not in the table";
    EXPECT_EQ(0, group->SpeedLimitFPS);
    // A group without week scheduling has every day one interval "If motion occurs".
    for (const auto& day : group->WeekSchedule) {
        // 24 * 60 * 60 * 1000 = 86400000, so the single interval covers the whole day.
        ASSERT_EQ(1u, day.size());
        EXPECT_EQ(0, day[0].Start);
        EXPECT_EQ(86400000, day[0].End);
        EXPECT_EQ(smIfMotionOccurs, day[0].Value);
    }

    IQZDataPtr body = group->SaveToQZData();
    EXPECT_EQ((std::vector<std::string>{"GroupID", "GroupName", "Group"}), Names(body));
    IQZDataPtr saved = body->GetAsQZData("Group")->GetAsQZData("Recording");
    EXPECT_EQ((std::vector<std::string>{"MinimumDaysToStore", "MaximumDaysToStore", "StoreMotionInfo",
                                        "RecordingSpeedLimit", "StorageMode", "StorageFrameControl",
                                        "DevicesExcludedFromStorage", "StorageExceptions", "WeekScheduler"}),
              Names(saved));
    // The 45 read above fell back to index 0, and saving writes the seconds of that index, not the
    // number once read. The key is present because frame control is enabled and the mode is
    // smIfMotionOccurs.
    EXPECT_EQ(1, saved->GetAsQZData("StorageFrameControl")->GetAsInteger("SecsBetweenFrames"))
        << "45 s saves as 1 s";
    EXPECT_EQ((std::vector<std::string>{"Enabled"}), Names(saved->GetAsQZData("RecordingSpeedLimit")));
    EXPECT_FALSE(saved->GetAsQZData("RecordingSpeedLimit")->GetAsBoolean("Enabled"));
    // The days are filled in memory, as checked above, yet they stay out of the body while week
    // scheduling is off.
    EXPECT_EQ((std::vector<std::string>{"Enabled"}), Names(saved->GetAsQZData("WeekScheduler")));

    struct Case {
        TQZStorageMode Mode;
        bool FrameControl;
        int32_t Speed;
        bool Week;
    };
    // The first case has frame control on under a mode that doesn't use it, so the mode alone must
    // keep StorageFrameControl out. The last has the right mode with frame control off: the key is
    // there, but without SecsBetweenFrames.
    for (const Case c : {Case{smNoStorage, true, 3, true}, Case{smStoringContinuously, false, 0, false},
                         Case{smIfMotionOccurs, false, 12, true}}) {
        // One group serves the three cases, so the fields they vary are set again on each pass and
        // nothing carries over from the one before.
        group->StorageMode = c.Mode;
        group->FrameControlEnabled = c.FrameControl;
        group->FrameRateIndex = 4;
        group->SpeedLimitFPS = c.Speed;
        group->WeekScheduleEnabled = c.Week;
        saved = group->SaveToQZData()->GetAsQZData("Group")->GetAsQZData("Recording");
        EXPECT_EQ(c.Mode == smIfMotionOccurs, saved->Exists("StorageFrameControl")) << int(c.Mode);
        if (c.Mode == smIfMotionOccurs) {
            EXPECT_EQ(c.FrameControl, saved->GetAsQZData("StorageFrameControl")->Exists("SecsBetweenFrames"));
        }
        EXPECT_EQ(c.Speed != 0, saved->GetAsQZData("RecordingSpeedLimit")->Exists("LimitInFPS"));
        const IQZDataPtr week = saved->GetAsQZData("WeekScheduler");
        EXPECT_EQ(c.Week, week->Exists("Days"));
        if (c.Week) {
            EXPECT_EQ((std::vector<std::string>{"wsdSunday", "wsdMonday", "wsdTuesday", "wsdWednesday",
                                                "wsdThursday", "wsdFriday", "wsdSaturday"}),
                      Names(week->GetAsQZData("Days")));
            // Friday still holds the full-day interval filled in when the record was read, so
            // index 0 exists.
            EXPECT_EQ((std::vector<std::string>{"StartTimeInMS", "EndTimeInMS", "Mode"}),
                      Names(week->GetAsQZData("Days")->GetAsQZData("wsdFriday")->GetQZDataByIndex(0)));
        }
    }

    // The special groups write only their day counts.
    TQZEventsGroup events(kEventsGroupID, nullptr);
    // Unlike an ordinary group's, these counts sit directly under "Group" with no "Recording"
    // between, and no GroupName is sent.
    events.MinimumDaysToStore = 4;
    events.MaximumDaysToStore = 9;
    EXPECT_TRUE(events.IsSpecial);
    body = events.SaveToQZData();
    EXPECT_EQ((std::vector<std::string>{"GroupID", "Group"}), Names(body));
    EXPECT_EQ((std::vector<std::string>{"MinimumDaysToStore", "MaximumDaysToStore"}),
              Names(body->GetAsQZData("Group")));
    EXPECT_FALSE(TQZEventsGroup(kDefaultDeviceGroupID, nullptr).IsSpecial) << "special only under its own ID";
}

TEST(DeviceGroupRecord, ExceptionsRefuseOverlapsAcceptTouchingOnesAndTakeTheirPlaceByTheirMiddle) {
    TQZClientDeviceGroup group(GUID_NULL, nullptr);
    // A whole number is midnight, so at(10) is 46000 + 10/24.
    const double day = 46000;
    const auto at = [&](double hours) { return day + hours / 24; };
    // The interval is handed over to the group; index reports where it was put and means something
    // only when the call returns true.
    const auto add = [&](double from, double to, int32_t& index) {
        return group.AddStorageInterval(std::make_unique<TQZStorageInterval>(smNoStorage, at(from), at(to)),
                                        index);
    };
    int32_t index = 0;
    EXPECT_TRUE(add(10, 11, index));
    EXPECT_EQ(0, index) << "the first goes to the top";
    EXPECT_TRUE(group.ExceptionsModified);
    // Both ends at 11 come from the same at(11), so they are equal to the bit and the test of
    // touching is exact.
    EXPECT_TRUE(add(11, 12, index)) << "touching is not overlapping";
    EXPECT_EQ(1, index);
    // Overlaps both 10-11 and 11-12, by half an hour each.
    EXPECT_FALSE(add(10.5, 11.5, index));
    EXPECT_FALSE(add(12, 12, index)) << "start not before end";
    EXPECT_FALSE(add(13, 12.5, index));
    // Its middle, 8.5, lies before the first one's 10.5, so the two already there move down.
    EXPECT_TRUE(add(8, 9, index));
    EXPECT_EQ(0, index) << "before the first";
    // Here -1 doesn't mean failure: the call returned true. Callers must take it as "at the end",
    // not use it as a position.
    EXPECT_TRUE(add(20, 21, index));
    EXPECT_EQ(-1, index) << "after the last: appended";
    // The middles so far are 8.5, 10.5, 11.5 and 20.5; 15.5 goes before the fourth, which is index
    // 3.
    EXPECT_TRUE(add(15, 16, index));
    EXPECT_EQ(3, index) << "between 11-12 and 20-21";
    std::vector<double> starts;
    for (const auto& interval : group.Exceptions)
        starts.push_back((interval->Start - day) * 24);
    // Five of the eight attempts were accepted, so the refused ones left nothing behind.
    ASSERT_EQ(5u, starts.size());
    for (size_t i = 0; i < starts.size(); ++i)
        EXPECT_NEAR((std::vector<double>{8, 10, 11, 15, 20})[i], starts[i], 1e-6);
    // The exception's own form.
    const IQZDataPtr data = group.Exceptions[0]->SaveToQZData();
    EXPECT_EQ((std::vector<std::string>{"Start", "End", "StorageMode"}), Names(data));
    EXPECT_EQ("smNoStorage", data->GetAsString("StorageMode"));
}

TEST_F(DeviceGroupsTest, MovesRespectTheGroupLimitAndAskFirst) {
    Activate();
    TQZClientDeviceGroup& large = Group(kTestLargeGroupID);
    TQZClientDeviceGroup& standard = Group(kDefaultDeviceGroupID);
    std::vector<TGUID> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(TQZTestDeviceGroups::LargeGroupCameraIDs()[size_t(i)]);
    // Devices travel by category name, the same shape as a group's Categories.
    const std::vector<std::pair<std::string, std::vector<TGUID>>> tenCameras{{"Cameras", ten}};

    // 247 + 10 would exceed the 256 a group may hold.
    EXPECT_FALSE(m_item->MoveDevices(standard, large, tenCameras));
    // The one box is the refusal: the limit is checked before the question, so the user isn't
    // asked about a move that can't happen.
    ASSERT_EQ(1u, m_boxes.Boxes.size());
    EXPECT_EQ("Too many subdevices in target group.", m_boxes.Boxes[0].Text);
    EXPECT_TRUE(m_groups->Requests("MoveDevices").empty());

    // 246 + 10 is allowed; "No" sends nothing yet answers true (the caller reloads all the same).
    m_boxes.Boxes.clear();
    // Only the client's count is changed, which shows that the limit is judged by it. 246 + 10 =
    // 256 is exactly full and must pass.
    large.DeviceCount = 246;
    m_boxes.Answers = {mrNo};
    // True means the move wasn't refused for the limit, not that devices were moved.
    EXPECT_TRUE(m_item->MoveDevices(standard, large, tenCameras));
    ASSERT_EQ(1u, m_boxes.Boxes.size());
    EXPECT_EQ("Are you sure to move devices from group Default Group to Large group?", m_boxes.Boxes[0].Text);
    EXPECT_TRUE(m_groups->Requests("MoveDevices").empty());

    // "Yes" moves them: ten cameras of the large group go to the default group.
    m_boxes.Answers = {mrYes};
    // The direction is turned round because this call does reach the server, and the ten cameras
    // are really in the large group. The default group's 3 + 10 stays far below the limit.
    EXPECT_TRUE(m_item->MoveDevices(large, standard, tenCameras));
    const auto requests = m_groups->Requests("MoveDevices");
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ((std::vector<std::string>{"ToGroupID", "FromGroupID", "Devices"}), Names(requests[0]));
    EXPECT_EQ(ten, requests[0]->GetAsQZData("Devices")->GetAsQZData("Cameras")->GetGUIDs());
    // DeviceCount of the large group still descends from the 246 set by hand, so both groups are
    // read again to compare the server's own state.
    large.Reload(false);
    standard.Reload(false);
    EXPECT_EQ(kTestLargeGroupSize - 10, large.DeviceCount);
    EXPECT_EQ(13, standard.DeviceCount);
}

TEST_F(DeviceGroupsTest, AddRenameSaveAndDeleteGoThroughTheServer) {
    Activate();
    TQZClientDeviceGroup* added = m_item->AddGroup("Parking");
    ASSERT_TRUE(added);
    EXPECT_EQ("Parking", added->Name);
    EXPECT_EQ(6u, m_item->Groups.size());
    // One rebuild from Activate and one from the added group.
    EXPECT_EQ(2, m_rebuilds);
    const auto adds = m_groups->Requests("AddGroup");
    ASSERT_EQ(1u, adds.size());
    // The new group's ID is part of the request, so the client supplies it and the server keeps
    // it.
    EXPECT_EQ(added->GroupID, adds[0]->GetGUIDOrNull("GroupID"));

    // Settings written with the full body come back the same.
    added->MinimumDaysToStore = 3;
    added->MaximumDaysToStore = 40;
    // The mode matters for the round trip: under another one StorageFrameControl isn't written and
    // FrameRateIndex 5 would be lost. In the same way the Tuesday intervals are sent only because
    // WeekScheduleEnabled is set.
    added->StorageMode = smIfMotionOccurs;
    added->FrameControlEnabled = true;
    added->FrameRateIndex = 5;
    added->SpeedLimitFPS = 8;
    added->WeekScheduleEnabled = true;
    // 43200000 ms is noon, so the two intervals meet there and cover the day without a gap.
    added->WeekSchedule[wsdTuesday] = {{0, 43200000, smNoStorage},
                                       {43200000, 86400000, smStoringContinuously}};
    int32_t index;
    ASSERT_TRUE(added->AddStorageInterval(std::make_unique<TQZStorageInterval>(smNoStorage, 46001.5, 46002.0),
                                          index));
    m_item->SetGroup(added->SaveToQZData());
    // Without this reload the checks below would only see the values assigned above.
    added->Reload(false);
    EXPECT_EQ(40, added->MaximumDaysToStore);
    EXPECT_EQ(5, added->FrameRateIndex);
    EXPECT_EQ(8, added->SpeedLimitFPS);
    ASSERT_EQ(2u, added->WeekSchedule[wsdTuesday].size());
    EXPECT_EQ(smStoringContinuously, added->WeekSchedule[wsdTuesday][1].Value);
    ASSERT_EQ(1u, added->Exceptions.size());
    EXPECT_DOUBLE_EQ(46001.75, added->Exceptions[0]->Middle);

    m_item->RenameGroup(added->GroupID, "Car park");
    const auto sets = m_groups->Requests("SetGroup");
    // The first SetGroup was the full save, the second the rename, whose body has no GroupName at
    // the top level.
    ASSERT_EQ(2u, sets.size());
    EXPECT_EQ((std::vector<std::string>{"GroupID", "Group"}), Names(sets[1]));
    EXPECT_EQ("Car park", m_groups->Group(added->GroupID)->GetAsString("GroupName"));

    // A group the server keeps listing stays, with the error; otherwise it goes.
    const TGUID addedID = added->GroupID;
    // The ID was copied beforehand because added may no longer be valid once the group is deleted.
    m_groups->SetKeepDeletedGroups(true);
    m_item->DeleteGroup(addedID);
    ASSERT_EQ(1u, m_boxes.Boxes.size());
    EXPECT_EQ("Cannot remove group.", m_boxes.Boxes[0].Text);
    EXPECT_TRUE(m_item->FindGroup(addedID));
    m_groups->SetKeepDeletedGroups(false);
    m_item->DeleteGroup(addedID);
    EXPECT_EQ(nullptr, m_item->FindGroup(addedID));
    // Boxes isn't cleared in between, so a count still at one means the second deletion raised no
    // error.
    EXPECT_EQ(1u, m_boxes.Boxes.size());
    EXPECT_EQ(5u, m_item->Groups.size());
}

TEST_F(DeviceGroupsTest, AFailedFetchGivesAnEmptyGroupAndShowsTheError) {
    Activate();
    TQZClientDeviceGroup& night = Group(kTestNightGroupID);
    // Failure is switched on after Activate, so the group holds full data and the reload has
    // something to clear.
    m_groups->SetFailing("GetGroup", true);
    night.Reload(false);
    EXPECT_EQ(nullptr, night.Record);
    EXPECT_EQ("", night.Name);
    EXPECT_EQ(0, night.DeviceCount);
    EXPECT_TRUE(night.Categories.empty());
    EXPECT_TRUE(night.Exceptions.empty());
    // Differs from a group read without week scheduling, whose days hold one full interval: after
    // a failed fetch they hold none.
    for (const auto& day : night.WeekSchedule)
        EXPECT_TRUE(day.empty());
    ASSERT_EQ(1u, m_boxes.Boxes.size());
    EXPECT_EQ("DeviceGroupManager.GetGroup failed.", m_boxes.Boxes[0].Text);

    // A failed list leaves it empty.
    m_groups->SetFailing("GetGroupList", true);
    // The night reference must not be used from here on, as the list that held the group is
    // emptied.
    m_item->LoadGroupList();
    EXPECT_TRUE(m_item->Groups.empty());
    // One box from the failed group and one from the failed list.
    EXPECT_EQ(2u, m_boxes.Boxes.size());
}

} // namespace QZDeviceGroupMgrControlCenterItem_test
