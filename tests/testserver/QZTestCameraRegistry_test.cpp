// The test server's camera groups: the tree served with the camera list, the camera page's calls keeping what
// they change (add, delete only when empty, move and rename, camera lists, camera renames with their changed
// records), refusals, the fail-the-n-th-call knob and the recorded requests.
#include "testserver/QZTestCameraRegistry.h"

#include <gtest/gtest.h>

#include "foundation/QZBaseException.h"

namespace QZTestCameraRegistry_test {
namespace {

// Drives the group calls on the registry directly, with no site or connection between. Small
// builders make the requests, HandleGroupCall carries them out, and the tests read the result by
// walking the served tree, or the camera manager for renames. A path lists names from the root
// down, so {} is the root itself while {""} is a group below it whose name is empty. Every test
// starts from the page tree that SetUp installs.
IQZDataPtr Path(std::initializer_list<const char*> names) {
    IQZDataPtr path = CreateQZData();
    for (const char* name : names)
        path->AddString(name);
    return path;
}

IQZDataPtr GroupRequest(std::initializer_list<const char*> names) {
    IQZDataPtr request = CreateQZData();
    request->SetQZData("Group", Path(names));
    return request;
}

// Here "Group" holds two paths instead of being one. "To" is the full new path including the last
// name, so moving {"Site1", "Gate"} to {"Lobby", "Entry"} changes parent and name in one call.
IQZDataPtr MoveRequest(std::initializer_list<const char*> from, std::initializer_list<const char*> to) {
    IQZDataPtr request = CreateQZData();
    const IQZDataPtr group = request->SetNewQZData("Group");
    group->SetQZData("From", Path(from));
    group->SetQZData("To", Path(to));
    return request;
}

class CameraRegistryGroupsTest : public ::testing::Test {
  protected:
    void SetUp() override { m_registry.SetGroupTree(TQZTestCameraRegistry::CameraPageGroupTree()); }

    // The group at the path in the served tree (nil when absent); names compare exactly.
    IQZDataPtr Group(std::initializer_list<const char*> names) {
        // Fetches the tree anew each time, so a lookup after a call sees what that call changed.
        IQZDataPtr node = m_registry.GroupTree();
        for (const char* name : names) {
            const IQZDataPtr groups = node->GetQZData("Groups");
            IQZDataPtr next;
            for (int32_t i = 0; i < groups->GetCount(); ++i)
                if (groups->GetName(i) == name) next = groups->GetQZDataByIndex(i);
            // A nil result lets EXPECT_FALSE test for absence; tests that go on to read the
            // group's cameras rely on the path being there.
            if (!next) return nullptr;
            node = next;
        }
        return node;
    }
    // Turns the outcome into text, so one comparison covers both a refusal with its exact message
    // and a call that succeeds, which gives "no error".
    std::string ErrorOf(const std::string& proc, const IQZDataPtr& request) {
        try {
            m_registry.HandleGroupCall(proc, request);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }

    // The registry is built on this object and its SetCamera call changes the cameras in it, so it
    // must be declared before m_registry.
    TQZTestCameraManager m_cameras{BuildTestCameras({})};
    TQZTestCameraRegistry m_registry{m_cameras};
};

TEST_F(CameraRegistryGroupsTest, ThePageTreeHasNestedTwinAndUnnamedGroups) {
    EXPECT_EQ(std::vector<TGUID>{TestCameraID(3)}, Group({})->GetQZData("CameraIDs")->GetGUIDs());
    EXPECT_EQ(std::vector<TGUID>{TestCameraID(2)},
              Group({"Site1", "Gate"})->GetQZData("CameraIDs")->GetGUIDs());
    // "Lobby" exists under Site1 and again at the root; only the full path tells the two apart.
    EXPECT_TRUE(Group({"Site1", "Lobby"}));
    EXPECT_TRUE(Group({"Lobby"}));
    EXPECT_EQ(std::vector<TGUID>{TestCameraID(4)}, Group({""})->GetQZData("CameraIDs")->GetGUIDs());
    EXPECT_TRUE(Group({"", "Annex"}));
    // Without a kept tree the paths make it, as before.
    m_registry.SetGroupTree(nullptr);
    m_registry.SetGroups(TQZTestCameraRegistry::DefaultGroups());
    EXPECT_EQ(std::vector<TGUID>{TestCameraID(2)},
              Group({"North", "Gate"})->GetQZData("CameraIDs")->GetGUIDs());
}

TEST_F(CameraRegistryGroupsTest, GroupCallsKeepWhatTheyChange) {
    m_registry.HandleGroupCall("AddGroup", GroupRequest({"Site1", "Porch"}));
    EXPECT_TRUE(Group({"Site1", "Porch"}));
    // Moves and renames at once. The old path must be gone, and camera 2 must have come along to
    // the new one.
    m_registry.HandleGroupCall("MoveGroup", MoveRequest({"Site1", "Gate"}, {"Lobby", "Entry"}));
    EXPECT_FALSE(Group({"Site1", "Gate"}));
    EXPECT_EQ(std::vector<TGUID>{TestCameraID(2)},
              Group({"Lobby", "Entry"})->GetQZData("CameraIDs")->GetGUIDs());
    IQZDataPtr set = GroupRequest({"Lobby", "Entry"});
    // Camera 3 is listed before camera 2 on purpose: the comparison below also checks that the
    // given order is kept.
    set->SetNewQZData("CameraIDs")->AddGUIDs(std::vector<TGUID>{TestCameraID(3), TestCameraID(2)});
    m_registry.HandleGroupCall("SetCameraGroup", set);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<TGUID>{TestCameraID(3), TestCameraID(2)}),
              Group({"Lobby", "Entry"})->GetQZData("CameraIDs")->GetGUIDs());
    // Camera 3 was the root's only camera. Putting it into Entry takes it out of the root, so the
    // root's list drops from one to none.
    EXPECT_EQ(0, Group({})->GetQZData("CameraIDs")->GetCount());
    // Porch may be deleted because nothing was put into it; Site1, which has groups below it, is
    // refused in the next test.
    m_registry.HandleGroupCall("DeleteGroup", GroupRequest({"Site1", "Porch"}));
    EXPECT_FALSE(Group({"Site1", "Porch"}));
    EXPECT_EQ(1u, m_registry.Requests("DeleteGroup").size());
    EXPECT_EQ(4u, m_registry.Requests("AddGroup").size() + m_registry.Requests("MoveGroup").size() +
                      m_registry.Requests("SetCameraGroup").size() +
                      m_registry.Requests("DeleteGroup").size());
}

TEST_F(CameraRegistryGroupsTest, RefusalsAndTheFailKnob) {
    EXPECT_EQ("Group is not empty.", ErrorOf("DeleteGroup", GroupRequest({"Site1"})));
    EXPECT_EQ("Group name already exists.", ErrorOf("AddGroup", GroupRequest({"Lobby"})));
    EXPECT_EQ("Group not found.", ErrorOf("AddGroup", GroupRequest({"Nowhere", "X"})));
    EXPECT_EQ("Group name already exists.", ErrorOf("MoveGroup", MoveRequest({"Lobby"}, {"Site1", "Lobby"})));
    // The target's parent, Gate, lies inside Site1, so the move would put the group below itself.
    EXPECT_EQ("A group cannot move into itself.",
              ErrorOf("MoveGroup", MoveRequest({"Site1"}, {"Site1", "Gate", "X"})));
    // The count starts when the knob is set, so the two AddGroup calls refused above do not
    // matter: "A" is call 1 and passes, "B" is call 2 and fails, and the next "B" passes. That
    // last success also shows that the failed call added nothing, or the name would already exist.
    m_registry.SetFailCall("AddGroup", 2);
    EXPECT_EQ("no error", ErrorOf("AddGroup", GroupRequest({"A"})));
    EXPECT_EQ("AddGroup failed.", ErrorOf("AddGroup", GroupRequest({"B"})));
    EXPECT_EQ("no error", ErrorOf("AddGroup", GroupRequest({"B"})));
    m_registry.ClearRequests();
    EXPECT_TRUE(m_registry.Requests("AddGroup").empty());
}

TEST_F(CameraRegistryGroupsTest, SetCameraRenamesAndAnswersTheChangedRecords) {
    IQZDataPtr request = CreateQZData();
    const IQZDataPtr changes = request->SetNewQZData("Changes");
    changes->SetString("Name", "Yard");
    changes->SetString("Description", "Back");
    request->SetNewQZData("Cameras")->AddGUID(TestCameraID(2));
    const IQZDataPtr answer = m_registry.HandleGroupCall("SetCamera", request);
    // The answer holds the changed records under the name form of each camera's ID.
    const IQZDataPtr record = answer->GetQZData("Changes")->GetQZData(GUIDToName(TestCameraID(2)));
    EXPECT_EQ("Yard", record->GetString("Name", ""));
    // The list counts from 0 and the camera numbers from 1, so index 1 is the renamed camera 2 and
    // index 0 is camera 1, which must keep its name.
    EXPECT_EQ("Back", m_cameras.Cameras()[1].Description);
    EXPECT_EQ("Entrance", m_cameras.Cameras()[0].Name);
    // Adds an unknown camera to the same request: one bad ID refuses the call even though camera 2
    // is valid.
    request->GetQZData("Cameras")->AddGUID(TestCameraID(99));
    EXPECT_EQ("Invalid CameraID.", ErrorOf("SetCamera", request));
}

} // namespace

} // namespace QZTestCameraRegistry_test
