// The site's detector configurations: what "SetMotionDetector" stores "GetMotionDetector" answers in "Data",
// on every server of the site, for that camera and detector only; nothing stored answers no "Data"; calls for
// a camera the site lacks, without a detector or without settings are refused.
#include "testserver/QZTestDetectorSettings.h"

#include <gtest/gtest.h>

#include "sitecomponents/QZBaseClientCamera.h"
#include "testserver/QZTestClientSite.h"

namespace QZTestDetectorSettings_test {
namespace {

// Runs the "CameraManager" procedures in-process: Call picks the one registered on a chosen server
// of the site and invokes it without a connection. Request and TrackerRecord build the input, and
// SensitivityOf reduces an answer to one number that can be compared. The first test writes on one
// server and reads on another to show that the settings belong to the site. The second sends calls
// that must be refused and then checks that the store is untouched.
IQZDataPtr Request(const TGUID& cameraID, const TGUID& detectorID, IQZDataPtr settings = nullptr) {
    IQZDataPtr request = CreateQZData();
    // A null ID is left out of the request, which is how the refusal rows get a call without a
    // camera or detector.
    if (!IsNullGUID(cameraID)) request->SetGUID("CameraID", cameraID);
    if (!IsNullGUID(detectorID)) request->SetGUID("DetectorID", detectorID);
    if (settings) request->SetQZData("Data", settings);
    return request;
}

IQZDataPtr TrackerRecord(int32_t sensitivity) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "AlarmDetectorMotion");
    // The record has a "Data" of its own and travels under the request's "Data", so the
    // sensitivity sits two levels down, where SensitivityOf reads it.
    record->SetNewQZData("Data")->SetInteger("Sensitivity", sensitivity);
    return record;
}

class DetectorSettingsTest : public ::testing::Test {
  protected:
    IQZDataPtr Call(int32_t server, const std::string& procName, const IQZDataPtr& request) {
        return m_site.Site().Server(server).RegisteredProcedure("CameraManager", procName)(request);
    }
    // The sensitivity in the answer's record; -1 when the answer has no "Data".
    int32_t SensitivityOf(const IQZDataPtr& answer) {
        if (!answer->Exists("Data")) return -1;
        // A record without a sensitivity gives 0, which stays distinct from the -1 for no record
        // at all.
        return answer->GetQZData("Data")->GetQZData("Data")->GetInteger("Sensitivity", 0);
    }

    TQZTestClientSite m_site;
};

TEST_F(DetectorSettingsTest, WhatIsSetIsAnsweredForThatCameraAndDetectorOnEveryServer) {
    const TGUID camera1 = TestCameraID(1), camera2 = TestCameraID(2);
    // Nothing stored yet: an answer without "Data", not an error (the export asks every camera).
    EXPECT_EQ(-1, SensitivityOf(Call(0, "GetMotionDetector", Request(camera1, TrackerDetectorID))));

    Call(0, "SetMotionDetector", Request(camera1, TrackerDetectorID, TrackerRecord(4)));
    Call(1, "SetMotionDetector", Request(camera2, TrackerDetectorID, TrackerRecord(9)));
    Call(1, "SetMotionDetector", Request(camera1, kQZMonitoringMotionDetectorID, TrackerRecord(2)));

    struct Row {
        int32_t Server;
        TGUID Camera, Detector;
        int32_t Sensitivity;
    };
    // The first three rows each read on the server that did not take the write: the 4 was set on
    // server 0 and is read on server 1, while the 9 and the 2 went the other way. The last row
    // joins a camera and a detector that both have records, but not with each other, so it must
    // give -1.
    for (const Row& row : {Row{1, camera1, TrackerDetectorID, 4}, Row{0, camera2, TrackerDetectorID, 9},
                           Row{0, camera1, kQZMonitoringMotionDetectorID, 2},
                           Row{0, camera2, kQZMonitoringMotionDetectorID, -1}}) {
        const IQZDataPtr answer = Call(row.Server, "GetMotionDetector", Request(row.Camera, row.Detector));
        EXPECT_EQ(row.Sensitivity, SensitivityOf(answer))
            << GUIDToName(row.Camera) << " " << GUIDToName(row.Detector) << " on server " << row.Server;
    }
    const IQZDataPtr answer = Call(0, "GetMotionDetector", Request(camera1, TrackerDetectorID));
    EXPECT_EQ("AlarmDetectorMotion", answer->GetQZData("Data")->GetString("Class", ""));

    // A later set replaces the record; the answer is a copy the caller may change.
    Call(0, "SetMotionDetector", Request(camera1, TrackerDetectorID, TrackerRecord(6)));
    // Changes a fetched answer only; the two checks below would see "x" or a lost record if the
    // answer shared its data with the store.
    Call(0, "GetMotionDetector", Request(camera1, TrackerDetectorID))
        ->GetQZData("Data")
        ->SetString("Class", "x");
    EXPECT_EQ(6, SensitivityOf(Call(0, "GetMotionDetector", Request(camera1, TrackerDetectorID))));
    EXPECT_EQ("AlarmDetectorMotion",
              m_site.DetectorSettings().Stored(camera1, TrackerDetectorID)->GetString("Class", ""));
    // Counts accepted calls, not stored records: three sets at the start and one replacement make
    // 4, although only three camera and detector pairs are stored.
    EXPECT_EQ(4, m_site.DetectorSettings().SetCount());
}

TEST_F(DetectorSettingsTest, CallsTheSiteCannotServeAreRefusedAndStoreNothing) {
    const TGUID foreign = NameToGUID("{0BADCAFE-0000-4000-8000-000000000001}");
    struct Row {
        const char* What;
        std::string Proc;
        IQZDataPtr Request;
    };
    // Each row breaks one condition and leaves the rest of its request valid, so a refusal can be
    // traced to that condition; the last row passes no request at all.
    const Row rows[] = {
        {"a camera of no site", "GetMotionDetector", Request(foreign, TrackerDetectorID)},
        {"a camera of no site", "SetMotionDetector", Request(foreign, TrackerDetectorID, TrackerRecord(1))},
        {"no camera", "SetMotionDetector", Request(GUID_NULL, TrackerDetectorID, TrackerRecord(1))},
        {"no detector", "GetMotionDetector", Request(TestCameraID(1), GUID_NULL)},
        {"no detector", "SetMotionDetector", Request(TestCameraID(1), GUID_NULL, TrackerRecord(1))},
        {"no settings", "SetMotionDetector", Request(TestCameraID(1), TrackerDetectorID)},
        {"no request", "GetMotionDetector", nullptr},
    };
    for (const Row& row : rows)
        EXPECT_ANY_THROW(Call(0, row.Proc, row.Request)) << row.What << ": " << row.Proc;
    // Refused sets must not be counted either.
    EXPECT_EQ(0, m_site.DetectorSettings().SetCount());
    // This pair is the one from the "no settings" row, where both IDs are valid, so a record
    // stored without settings would show up here.
    EXPECT_FALSE(m_site.DetectorSettings().Stored(TestCameraID(1), TrackerDetectorID));
}

} // namespace

} // namespace QZTestDetectorSettings_test
