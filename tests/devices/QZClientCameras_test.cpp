// The camera kinds without a server: the maker's detector entries (the tracker's place, "NoTracker"), its
// sharpening defaults, the Bosch and Axis records' defaults, and which dialog each kind opens for each code
// (supported or not, read-only by the host's rights), the Bosch page address.
#include <string>
#include <vector>

#include <QStatusBar>

#include <gtest/gtest.h>

#include "devices/QZBoschConfigDialog.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientCameras.h"
#include "devices/QZClientDevices.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZShellUtils.h"
#include "foundation/QZSysUtils.h"
#include "tests/devices/RightsSite.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZClientCameras_test {
namespace {

const TGUID kSite{0x5173, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// Only the ID, the name, the class and an "Config"/"SubFeatures" node are filled in, so whatever
// else a test reads from the camera comes from the kind's own defaults. Tests add to the returned
// record before they create or reload a camera.
IQZDataPtr CameraRecord(const std::string& deviceClass, std::vector<std::string> features = {}) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("CameraID", TGUID{0xCA});
    record->SetString("Name", "Gate");
    record->SetString("DeviceClass", deviceClass);
    record->SetNewQZData("Config")->SetNewQZData("SubFeatures")->AddStrings(features);
    return record;
}

// Names come back in index order, so comparing the whole vector checks each detector's place as
// well as its presence.
std::vector<std::string> DetectorNames(const TQZBaseClientCameraPtr& camera) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < camera->GetDetectorCount(); ++i)
        names.push_back(camera->GetDetector(i)->DisplayName);
    return names;
}

class CameraKindsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // This flag is global and the tracker test turns it on, so it is handed to m_installs
        // before any test changes it.
        m_installs.Keep(QZDebugOptions.Client.ShowDebugFrameInfo);
        m_installs.Add(InstallClientDeviceKinds());
        // The recorders go in after the kinds, because installing the kinds files a dialog entry
        // of its own; in the reverse order that entry would replace the recorder.
        for (int32_t d = 0; d < cdCount; ++d)
            SetCameraDialogEntry(TQZCameraDialog(d), [this, d](TQZCameraDialogArgs& args) {
                // The loop variable is captured by value, so each entry logs its own dialog
                // number. The read-only flag is logged too, since it shows how the camera judged
                // the host's rights.
                Opened.push_back({TQZCameraDialog(d), args.ReadOnly});
                // False is the answer of a cancelled dialog, so opening one here saves nothing.
                return false;
            });
    }
    TQZTestInstalls m_installs;
    std::vector<std::pair<TQZCameraDialog, bool>> Opened;
};

} // namespace

// The tracker is at index 2 in both full lists: last after Monitoring and Recording, but ahead of
// Recording once the debug entry has taken index 0. Comparing names without their order would miss
// this.
TEST_F(CameraKindsTest, TheMakersCameraPlacesItsTrackerAndDropsItWithNoTracker) {
    const TQZBaseClientCameraPtr camera = CreateClientCamera(CameraRecord("Quorvane"), kSite);
    EXPECT_EQ((std::vector<std::string>{"Monitoring", "Recording", "Tracking"}), DetectorNames(camera));
    QZDebugOptions.Client.ShowDebugFrameInfo = true;
    camera->ReinitDetectors();
    EXPECT_EQ((std::vector<std::string>{"Debug Frame Data", "Monitoring", "Tracking", "Recording"}),
              DetectorNames(camera));
    // The same camera object is reloaded, then its list is brought up to date. The debug entry
    // stays because the global flag is still on; only the tracker goes.
    camera->LoadFromQZData(*CameraRecord("Quorvane", {"NoTracker"}));
    camera->UpdateDetectors();
    EXPECT_EQ((std::vector<std::string>{"Debug Frame Data", "Monitoring", "Recording"}),
              DetectorNames(camera));
    // The record loaded last lists nothing but "NoTracker", so this feature does not depend on
    // being named in "SubFeatures".
    EXPECT_TRUE(camera->SupportsFeature(kQZCameraFeatureExportAdjustment));
    EXPECT_FALSE(CreateClientCamera(CameraRecord("Bosch"), kSite)->SupportsFeature(kQZCameraFeatureProfiles));
}

TEST_F(CameraKindsTest, SharpeningReadsItsDefaults) {
    struct Call {
        bool Enabled;
        double Power, Threshold;
    };
    std::vector<Call> calls;
    // The hook replaces the real sharpening call and holds the local vector by reference, so it
    // must not be called after this test's body ends.
    m_installs.Set(&SetClientCameraSharpenProc,
                   [&](TQZImageShader*, bool enabled, double power, double threshold) {
                       calls.push_back({enabled, power, threshold});
                   });
    // Only "Enabled" is set. The 2.0 and 0.1 expected below are therefore the defaults for a power
    // and a threshold that the record lacks.
    IQZDataPtr record = CameraRecord("Quorvane");
    record->GetQZData("Config")
        ->SetNewQZData("ClientSettings")
        ->SetNewQZData("Sharpen")
        ->SetBoolean("Enabled", true);
    const TQZBaseClientCameraPtr camera = CreateClientCamera(record, kSite);
    // Any non-null address will do, because the hook ignores its shader argument. Code that read
    // through this pointer would take an int for a shader.
    int shaderStandIn = 0;
    auto* shader = reinterpret_cast<TQZImageShader*>(&shaderStandIn); // only handed to the hook
    camera->ApplyImageShader(shader);
    camera->ApplyImageShader(nullptr); // nothing without a shader
    ASSERT_EQ(1u, calls.size());
    EXPECT_TRUE(calls[0].Enabled);
    EXPECT_DOUBLE_EQ(2.0, calls[0].Power);
    EXPECT_DOUBLE_EQ(0.1, calls[0].Threshold);
    // The record keeps the client settings.
    EXPECT_TRUE(camera->SaveToQZData()->GetQZData("Config")->Exists("ClientSettings"));
}

TEST_F(CameraKindsTest, BoschAndAxisRecordsFallBackToTheirDefaults) {
    IQZDataPtr record = CameraRecord("Bosch");
    auto bosch = std::dynamic_pointer_cast<TQZBoschClientCamera>(CreateClientCamera(record, kSite));
    EXPECT_EQ(1, bosch->GetEncoderForMonitoring());
    EXPECT_EQ(1, bosch->GetEncoderForRecording());
    // The new node stays part of the record, so later changes through config are seen by the next
    // LoadFromQZData without being put back.
    const IQZDataPtr config = record->SetNewQZData("BoschConfig");
    config->SetBoolean("PTZ", true);
    config->SetString("ModelName", "Dome X");
    config->SetInteger("EncoderForRecording", 2);
    bosch->LoadFromQZData(*record);
    // The same load takes EncoderForRecording as 2 but skips the PTZ flag and the model name, so
    // "UserPTZSettings" gates only those two of the three values set.
    EXPECT_FALSE(bosch->GetPTZ()); // not read while "UserPTZSettings" is false
    EXPECT_EQ("", bosch->GetModelName());
    EXPECT_EQ(2, bosch->GetEncoderForRecording());
    config->SetBoolean("UserPTZSettings", true);
    bosch->LoadFromQZData(*record);
    EXPECT_TRUE(bosch->GetPTZ());
    EXPECT_EQ("Dome X", bosch->GetModelName());
    // EncoderForMonitoring is saved although the record never set it: defaults are written out
    // too. The order of the names is part of the check.
    EXPECT_EQ((std::vector<std::string>{"EncoderForMonitoring", "EncoderForRecording", "UserPTZSettings",
                                        "PTZ", "ModelName"}),
              bosch->SaveToQZData()->GetQZData("BoschConfig")->GetNames());

    EXPECT_EQ(3,
              std::dynamic_pointer_cast<TQZAxisClientCamera>(CreateClientCamera(CameraRecord("Axis"), kSite))
                  ->GetVideoFormat());
    EXPECT_EQ(3, std::dynamic_pointer_cast<TQZDynaColorClientCamera>(
                     CreateClientCamera(CameraRecord("DynaColor"), kSite))
                     ->GetVideoFormat());
}

TEST_F(CameraKindsTest, EachKindOpensItsDialogsByCode) {
    MessageBoxScript boxes;
    auto site = std::make_shared<RightsSite>();
    // This single right decides the ReadOnly column: video adjustment and privacy zones open
    // read-only, while motion, tracker and the other listed dialogs stay editable.
    site->Granted = {"AllAccess/CameraMgr/Change/Detectors"}; // not the video adjustment
    // Supported and Dialog are checked separately, as the answer of IsSettingDialogSupported need
    // not match what opens. For HIKvision, video adjustment reports false yet opens
    // cdHikvisionImage; for ZPWN4 it reports true yet shows the box. ReadOnly is not looked at
    // when Dialog is -1.
    struct Row {
        std::string DeviceClass;
        uint8_t Code;
        bool Supported;
        int Dialog; // -1: the "not supported" box
        bool ReadOnly;
    };
    const Row rows[] = {
        {"Quorvane", kQZDialogMotionMonitoring, true, cdBlockMotion, false},
        {"Quorvane", kQZDialogMotionRecording, true, cdBlockMotion, false},
        {"Quorvane", kQZDialogTracker, true, cdTracker, false},
        {"Quorvane", kQZDialogVideoAdjustment, true, cdVideoAdjustment, true},
        {"Quorvane", kQZDialogCalibration, true, cdCalibrator, false},
        {"Quorvane", kQZDialogPTZPresets, true, cdPTZPresets, false},
        {"Quorvane", kQZDialogPrivacyZones, true, cdPrivacyZones, true},
        {"Quorvane", kQZDialogPlateList, true, cdPlateList, false},
        {"Quorvane", 12, false, -1, false},
        {"HIKvision", kQZDialogMotionMonitoring, true, cdHikvisionMotion, false},
        {"HIKvision", kQZDialogVideoAdjustment, false, cdHikvisionImage, true},
        {"HIKvision", kQZDialogTracker, false, -1, false},
        {"DynaColor", kQZDialogMotionMonitoring, true, cdDynaColorMotion, false},
        {"DynaColor", kQZDialogVideoAdjustment, true, cdDynaColorVideoAdjust, true},
        {"ZPWN4", kQZDialogVideoAdjustment, true, -1, false},
        {"Axis", kQZDialogVideoAdjustment, false, -1, false},
        {"Axis", kQZDialogGuardTours, true, cdGuardTours, false},
        {"Varnex2", kQZDialogMotionMonitoring, false, -1, false},
        {"Acme", kQZDialogAutoPTZ, true, cdAutoPTZ, false},
        {"Bosch", kQZDialogMotionMonitoring, false, -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.DeviceClass + " code " + std::to_string(row.Code));
        const TQZBaseClientCameraPtr camera = CreateClientCamera(CameraRecord(row.DeviceClass), kSite);
        EXPECT_EQ(row.Supported, camera->IsSettingDialogSupported(row.Code));
        // Both logs are shared by all rows, so they are emptied before each one; otherwise the
        // counts of one below would include earlier rows.
        Opened.clear();
        boxes.Boxes.clear();
        IQZDataPtr result;
        camera->ShowSettingDialog(row.Code, site, result);
        if (row.Dialog < 0) {
            EXPECT_TRUE(Opened.empty());
            ASSERT_EQ(1u, boxes.Boxes.size());
            EXPECT_EQ("Setting dialog not supported.", boxes.Boxes[0].Text);
        } else {
            ASSERT_EQ(1u, Opened.size());
            EXPECT_EQ(row.Dialog, Opened[0].first);
            EXPECT_EQ(row.ReadOnly, Opened[0].second);
            EXPECT_TRUE(boxes.Boxes.empty());
        }
    }
}

TEST_F(CameraKindsTest, TheBoschPageAddressIsTheBareCheckedHost) {
    EXPECT_EQ("http://10.1.0.2", BoschConfigAddress("10.1.0.2"));
    EXPECT_EQ("http://cam-7.site.example", BoschConfigAddress("cam-7.site.example"));
    // Each entry breaks the plain host form in its own way: empty, a login part, a path, a space,
    // a leading dash that a program could take for an option, and a shell separator.
    for (const char* bad : {"", "user:pw@10.0.0.1", "10.0.0.1/../x", "host name", "-x", "a;b"})
        EXPECT_THROW(BoschConfigAddress(bad), EQZSysUtils) << bad;

    // The camera's login never reaches the address the browser gets or the status bar.
    IQZDataPtr record = CameraRecord("Bosch");
    record->SetString("LoginName", "service");
    record->SetString("Password", "s3cret");
    const TQZBaseClientCameraPtr camera = CreateClientCamera(record, kSite);
    // The camera's own record holds the login but no address. The address comes from the device
    // and reaches the camera through AssignFromDevice.
    IQZDataPtr device = CreateQZData();
    device->SetString("DeviceClass", "Bosch");
    device->SetNewQZData("ExternalAddress")->SetString("IP", "10.1.0.2");
    camera->AssignFromDevice(CreateKindClientDevice(kSite, device));
    std::vector<std::string> opened;
    // While this object lives, process starts end up in the lambda, so no browser opens. It has to
    // outlive both ShowSettingDialog calls below.
    const TQZScopedProcessSpawner spawner([&](const std::vector<std::string>& argv, const std::string&) {
        opened = argv;
        return 0;
    });
    std::string status;
    auto* bosch = dynamic_cast<TQZBoschClientCamera*>(camera.get());
    ASSERT_TRUE(bosch);
    // The runner gets the dialog by reference, so the status text is copied out during the call
    // rather than read afterwards.
    bosch->ConfigDialogRunner = [&](TQZBoschConfigDialog& dialog) {
        status = dialog.StatusBar()->currentMessage().toStdString();
        SaveWidgetPng(&dialog, "BoschConfigDialog");
    };
    MessageBoxScript boxes;
    IQZDataPtr result;
    camera->ShowSettingDialog(kQZDialogVideoAdjustment, nullptr, result);
    // Comparing the whole argument list proves that the address is passed as one argument of its
    // own and that nothing, such as the login, is added to it.
    EXPECT_EQ((std::vector<std::string>{"xdg-open", "http://10.1.0.2"}), opened);
    EXPECT_EQ("http://10.1.0.2", status);
    EXPECT_TRUE(boxes.Boxes.empty());

    // A host that is no plain host is refused with the error box.
    device->GetQZData("ExternalAddress")->SetString("IP", "x@evil");
    // Editing the device record alone does not change the camera; a device is built from it again
    // and assigned, and only then is the dialog opened with the new host.
    camera->AssignFromDevice(CreateKindClientDevice(kSite, device));
    camera->ShowSettingDialog(kQZDialogVideoAdjustment, nullptr, result);
    // The host check throws, as shown above, but ShowSettingDialog returns normally and reports
    // the failure in one box.
    ASSERT_EQ(1u, boxes.Boxes.size());
    EXPECT_EQ("Invalid IP address.", boxes.Boxes[0].Text);
}

} // namespace QZClientCameras_test
