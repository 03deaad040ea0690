/*
 * Checks the lookup tables that turn alarm class names into display texts and classifications, and
 * the reading of an action's server list from a data record. The tables are tested through rows of
 * input and expected output, with misses beside the hits. The expected texts are those of the test
 * message catalogue, which the fixture loads before the first test.
 */
#include "sitecomponents/QZAlarmClasses.h"

#include <gtest/gtest.h>

#include "foundation/QZMessagesHandler.h"
#include "tests/foundation/TestCatalogue.h"

namespace QZAlarmClasses_test {
namespace {

class QZAlarmClasses : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { LoadTestCatalogue(); }
};

// Names match by exact spelling only: a change of case or a trailing space is a miss, with
// classification 0 and empty texts. Both spellings of the face tracker class must be found. The
// two licence plate classes share their texts and pass IsLPRClass, yet differ in classification, 5
// and 7.
TEST_F(QZAlarmClasses, DetectorClassesByExactName) {
    struct Row {
        const char* className;
        int classification;
        bool found;
        const char* displayName;
        const char* description;
    } rows[] = {
        {"AlarmDetectorMotion", 2, true, "Motion detector", "Detects motion"},
        {"alarmdetectormotion", 0, false, "", ""},
        {"AlarmDetectorMotion ", 0, false, "", ""},
        {"AlarmDetectorLPR", 5, true, "License plate detector", "Detects vehicle license plates"},
        {"AlarmDetectorLicensePlateRecognition", 7, true, "License plate detector",
         "Detects vehicle license plates"},
        {"AlaramDetectorFaceTracker", 7, true, "Face counter", "Counts human faces"},
        {"AlarmDetectorFaceTracker", 7, true, "Face counter", "Counts human faces"},
        {"AlarmDetectorAppear", 3, true, "Abandoned object detector", "Detects abandoned objects"},
        {"AlarmDetectorTurn", 1, true, "Rotation detector", "Detects camera rotation or covering"},
        {"AlarmDetectorIO", 6, true, "IO input detector", "Detects signal on IO ports"},
        {"AlarmDetectorObjectCounter", 4, true, "Object counter", "Counts passing objects"},
        {"AlarmDetectorUnknown", 0, false, "", ""},
        {"", 0, false, "", ""},
    };
    for (const Row& row : rows) {
        // The old contents show that a miss clears both outputs instead of leaving them as they
        // were.
        std::string name = "stale", description = "stale";
        EXPECT_EQ(GetDetectorClassName(row.className, name, description), row.found) << row.className;
        EXPECT_EQ(name, row.displayName) << row.className;
        EXPECT_EQ(description, row.description) << row.className;
        EXPECT_EQ(GetDetectorClassification(row.className), row.classification) << row.className;
    }
    // Pins the table's size, so adding or removing a detector class means changing this number
    // too.
    EXPECT_EQ(GetAlarmDetectorRecs().size(), 30u);
    EXPECT_TRUE(IsLPRClass("AlarmDetectorLPR"));
    EXPECT_TRUE(IsLPRClass("AlarmDetectorLicensePlateRecognition"));
    EXPECT_FALSE(IsLPRClass("alarmdetectorlpr"));
    EXPECT_FALSE(IsLPRClass("AlarmDetectorLoop"));
}

TEST_F(QZAlarmClasses, ActionsPartitionAndObjectKinds) {
    std::string name, description;
    EXPECT_TRUE(GetActionClassName("SendSMS", name, description));
    EXPECT_EQ(name, "Send SMS action");
    EXPECT_EQ(description, "Sends an SMS to a mobile phone");
    EXPECT_FALSE(GetActionClassName("sendsms", name, description));
    // Joining the two texts checks in one step that both were cleared; they still held the SendSMS
    // texts before this call.
    EXPECT_EQ(name + description, "");
    EXPECT_EQ(GetAlarmActionRecs().size(), 10u);
    // The position is part of what is tested: reordering the action table breaks this line even if
    // its contents stay the same.
    EXPECT_EQ(GetAlarmActionRecs()[5].ClassName, "GoToPreset");
    EXPECT_EQ(GetAlarmActionRecs()[5].Category, acCamera);

    // The kind picks the table: 0 looks among the detectors, 2 among the actions, and 1 gives the
    // partition text whatever the class name. A detector's name under kind 2, or under the unknown
    // kind 3, must give an empty name.
    struct Row {
        int kind;
        const char* className;
        const char* displayName;
    } rows[] = {
        {0, "AlarmDetectorCrowd", "Crowd detector"},
        {1, "anything", "Partition"},
        {2, "QuorvaneMultiIO", "Multi IO action"},
        {2, "AlarmDetectorCrowd", ""},
        {3, "AlarmDetectorCrowd", ""},
    };
    for (const Row& row : rows) {
        name = description = "stale";
        GetAlarmObjectClassName(row.kind, row.className, name, description);
        EXPECT_EQ(name, row.displayName) << row.kind << " " << row.className;
    }
    GetPartitionClassName(name, description);
    EXPECT_EQ(description, "Partition group");
}

TEST_F(QZAlarmClasses, ActionExecuteServers) {
    const TGUID server{7, 8, 9, {1, 1, 1, 1, 1, 1, 1, 1}};
    IQZDataPtr data = CreateQZData();
    data->SetString("Mode", "smMasterOnly");
    IQZDataPtr ids = data->SetNewQZData("ServerIDs");
    ids->AddGUID(server);
    // The same server twice: the list is expected back as it stands, with its duplicate.
    ids->AddGUID(server);
    TQZActionExecuteServers servers;
    LoadActionExecuteServersFromQZData(servers, *data);
    EXPECT_EQ(servers.Mode, smMasterOnly);
    EXPECT_EQ(servers.ServerIDs, (std::vector<TGUID>{server, server}));

    // The same structure is loaded again, so its earlier values must be replaced: an unknown mode
    // name gives smAllServers rather than the previous smMasterOnly, and a missing list empties
    // the IDs.
    data->SetString("Mode", "smEverywhere");
    data->Remove("ServerIDs");
    LoadActionExecuteServersFromQZData(servers, *data);
    EXPECT_EQ(servers.Mode, smAllServers);
    EXPECT_TRUE(servers.ServerIDs.empty());
}

} // namespace

} // namespace QZAlarmClasses_test
