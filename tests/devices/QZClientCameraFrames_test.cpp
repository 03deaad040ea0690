// The camera settings pages, offscreen, against the test site's cameras of every kind: the PTZ buttons and
// tab by the host's rights, the maker's reduced frame rate (entry choice, what is saved), its same-settings
// check, the Bosch streams, the Axis formats, the HIKvision and ZPWN4 tabs and keeping the active tab by
// caption. Pictures of the pages go beside the test output.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientCameraFrames.h"
#include "devices/QZClientCameras.h"
#include "devices/QZClientDevices.h"
#include "testserver/QZTestDeviceKinds.h"
#include "tests/devices/RightsSite.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZClientCameraFrames_test {
namespace {

// Builds the answer to a request for the video adjustment. "Brightness" is there as an unrelated
// setting, so a test can see whether the page sends back more than the reduced monitoring block.
IQZDataPtr Adjustment(double frameRate, const char* control, bool enabled = true) {
    IQZDataPtr adjustment = CreateQZData();
    const IQZDataPtr settings = adjustment->SetNewQZData("CameraSettings")->SetNewQZData("Settings");
    settings->SetInteger("Brightness", 7);
    const IQZDataPtr reduced = settings->SetNewQZData("ReducedMonitoring");
    reduced->SetBoolean("Enabled", enabled);
    reduced->SetDouble("FrameRate", frameRate);
    reduced->SetString("FrameRateControl", control);
    return adjustment;
}

class CameraFramesTest : public ConnectedManagerFixture {
  protected:
    // The base class has to come first, since it provides the test site whose server ID and
    // servers are used here. The device kinds are installed before a test creates its first camera
    // or page.
    void SetUp() override {
        ConnectedManagerFixture::SetUp();
        m_installs.Add(InstallClientDeviceKinds());
        m_kinds = std::make_unique<TQZTestDeviceKinds>(m_testSite->ServerID(0));
        // The answers are registered on every server of the site, not only on the one whose ID the
        // records carry.
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_kinds->Register(m_testSite->Server(i));
        m_host.resize(640, 420);
    }
    // Takes things down in the opposite order: the page goes while its host, the installed kinds
    // and the connection still exist, and the connection goes last.
    void TearDown() override {
        m_page.reset();
        m_installs.Undo();
        ConnectedManagerFixture::TearDown();
    }
    // The features are written into the record before the client camera is made from it. An empty
    // list leaves the record with the features the test server gave it.
    TQZBaseClientCameraPtr Camera(int32_t n, std::vector<std::string> features = {}) {
        IQZDataPtr record = m_kinds->CameraRecord(n);
        if (!features.empty()) record->GetQZData("Config")->SetNewQZData("SubFeatures")->AddStrings(features);
        return CreateClientCamera(record, m_site->GetSiteID());
    }
    // Makes, loads and shows a page for the camera. The fixture owns it, and the next call
    // destroys it, so a pointer from an earlier call must not be used afterwards. A test can pass
    // another site to have the rights judged by that one, otherwise the connected site is used.
    TQZBaseClientCameraFrame* Page(const TQZBaseClientCameraPtr& camera,
                                   IQZSiteConnectionPtr site = nullptr) {
        // The device class of the camera decides which kind of page is made. The tests cast the
        // result to the kind they expect.
        m_page.reset(CreateClientCameraFrame(&m_host, camera->GetDeviceClass(), site ? site : m_site,
                                             [this](TQZBaseClientCameraFrame*) { ++m_applied; }));
        m_page->LoadCamera(camera, false);
        // Rights come after loading, because what a button may do depends on both the camera's
        // features and the host's rights.
        m_page->ApplyRights(site ? site : m_site);
        m_page->show();
        return m_page.get();
    }
    TQZTestInstalls m_installs;
    std::unique_ptr<TQZTestDeviceKinds> m_kinds;
    QWidget m_host;
    std::unique_ptr<TQZBaseClientCameraFrame> m_page;
    // Counts calls of the apply handler over all pages a test makes, not per page.
    int m_applied = 0;
};

} // namespace

TEST_F(CameraFramesTest, PTZButtonsAndTabsFollowFeaturesAndRights) {
    auto site = std::make_shared<RightsSite>();
    struct Row {
        std::vector<std::string> Features;
        std::set<std::string> Rights;
        bool PTZ, AutoPTZ, GuardTour, TabShown;
    };
    // One right for each of the three buttons. Rows that use this set show what the features alone
    // decide.
    const std::set<std::string> all{"AllAccess/CameraMgr/PTZ/Use/Manual", "AllAccess/CameraMgr/PTZ/Use/Auto",
                                    "AllAccess/CameraMgr/PTZ/Change/GuardTour"};
    // The tab is shown when the manual or the automatic PTZ button is enabled. Guard tours do not
    // count: in the first and the last row that button is enabled while the tab stays hidden. The
    // last two rows grant a single right each, and only the button belonging to it comes on.
    const Row rows[] = {
        {{"GuardTour"}, all, false, false, true, false}, // no "PTZ": no tab even with every right
        {{"PTZ"}, all, true, false, false, true},        // no "AutoPTZ"
        {{"PTZ", "AutoPTZ", "GuardTour"}, all, true, true, true, true},
        {{"PTZ", "AutoPTZ"}, {"AllAccess/CameraMgr/PTZControl/Auto"}, false, true, false, true},
        {{"PTZ", "GuardTour"}, {"AllAccess/CameraMgr/PTZ/Use/GuardTour"}, false, false, true, false},
    };
    for (const Row& row : rows) {
        site->Granted = row.Rights;
        IQZDataPtr record = m_kinds->CameraRecord(10);
        record->GetQZData("Config")->SetNewQZData("SubFeatures")->AddStrings(row.Features);
        // The camera belongs to the connected site, while the rights come from the separate
        // object, so each row can change them without a new connection.
        TQZBaseClientCameraFrame* page = Page(CreateClientCamera(record, m_site->GetSiteID()), site);
        EXPECT_EQ(row.PTZ, page->ConfPTZButton->isEnabled());
        EXPECT_EQ(row.AutoPTZ, page->ConfAutoPTZButton->isEnabled());
        EXPECT_EQ(row.GuardTour, page->ConfGuardTourButton->isEnabled());
        EXPECT_EQ(row.TabShown, page->IsTabShown(page->PTZTab));
        EXPECT_FALSE(page->IsTabShown(page->PrivacyMaskSheet));
        EXPECT_FALSE(page->NameEdit->isEnabled()); // no right to change cameras
    }
    // The buttons carry their dialog codes.
    EXPECT_EQ(kQZDialogGuardTours, m_page->ConfGuardTourButton->property("tag").toInt());
    // Read from the page of the last row. The code is stored as a property of the button, so the
    // tag has to match the dialog the button is meant to open.
    EXPECT_EQ(kQZDialogPlateGroups, m_page->LPREditGroupsButton->property("tag").toInt());
    SaveWidgetPng(m_page.get(), "CameraPage_Base");
}

TEST_F(CameraFramesTest, TheMakersPageChoosesTheReducedRateAndSavesOnlyIt) {
    // Neither value matches an entry: 7.0 is no listed rate and the control name is unknown. The
    // page must fall back to "4 fps" and "Motion" and not leave the boxes empty.
    m_kinds->SetVideoAdjustment(Adjustment(7.0, "Nonsense"));
    auto* page = dynamic_cast<TQZQuorvaneClientCameraFrame*>(Page(Camera(1)));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->ReducedMonitoringCheckBox->isChecked());
    EXPECT_EQ("4 fps", page->ReducedFrameRateComboBox->currentText().toStdString()); // none within 0.0001
    EXPECT_EQ("4 fps", page->ReducedFrameRateComboBox->toolTip().toStdString());
    EXPECT_EQ("Motion", page->ReducedFrameRateControlComboBox->currentText().toStdString());
    EXPECT_TRUE(page->VideoAdjustmentButton->isEnabled());
    EXPECT_TRUE(page->IsTabShown(page->TrackerSheet));
    page->GeneralPageControl->setCurrentWidget(page->MotionDetectionSheet);
    SaveWidgetPng(page, "CameraPage_Quorvane");

    // The stored number is the time between two pictures in seconds, so 15.0 is shown as "15 sec",
    // while "2 fps" is saved below as 0.5.
    m_kinds->SetVideoAdjustment(Adjustment(15.0, "AlarmManager"));
    // Loads the same camera into the existing page, so the entries chosen for the first answer
    // have to be replaced.
    page->LoadCamera(page->GetCamera(), false);
    EXPECT_EQ("15 sec", page->ReducedFrameRateComboBox->currentText().toStdString());
    EXPECT_EQ("Alarm", page->ReducedFrameRateControlComboBox->currentText().toStdString());
    // Filling the controls from the camera must not count as an edit, otherwise a page would ask
    // to be saved right after loading.
    EXPECT_FALSE(page->IsModified());
    page->ReducedFrameRateComboBox->setCurrentIndex(1); // "2 fps"
    EXPECT_TRUE(page->IsModified());
    page->SaveToCamera();
    const auto sets = m_kinds->Requests("SetVideoAdjustment");
    ASSERT_EQ(1u, sets.size());
    const IQZDataPtr settings =
        sets[0]->GetQZData("VideoAdjustment")->GetQZData("CameraSettings")->GetQZData("Settings");
    EXPECT_EQ(std::vector<std::string>{"ReducedMonitoring"}, settings->GetNames()); // "Brightness" is gone
    EXPECT_DOUBLE_EQ(0.5, settings->GetQZData("ReducedMonitoring")->GetDouble("FrameRate", 0));
    EXPECT_EQ("AlarmManager", settings->GetQZData("ReducedMonitoring")->GetString("FrameRateControl", ""));

    // Switched off: no entry is chosen and the page's values (as last saved) are kept.
    page->ReducedMonitoringCheckBox->click();
    // An index of -1 means no selection. The saved record must therefore take rate and control
    // from the values the page remembers, not from the empty boxes.
    EXPECT_EQ(-1, page->ReducedFrameRateComboBox->currentIndex());
    page->SaveToCamera();
    const IQZDataPtr off = m_kinds->Requests("SetVideoAdjustment")[1]
                               ->GetQZData("VideoAdjustment")
                               ->GetQZData("CameraSettings")
                               ->GetQZData("Settings")
                               ->GetQZData("ReducedMonitoring");
    // The default of true makes a missing "Enabled" fail the check. Only a stored false passes.
    EXPECT_FALSE(off->GetBoolean("Enabled", true));
    EXPECT_DOUBLE_EQ(0.5, off->GetDouble("FrameRate", 0));
    EXPECT_EQ("AlarmManager", off->GetString("FrameRateControl", ""));
    // Switched on again: "1 fps" and "Alarm or motion".
    page->ReducedMonitoringCheckBox->click();
    // The page does not go back to the 0.5 and "AlarmManager" it kept while switched off.
    // Switching on chooses a fixed starting pair.
    EXPECT_EQ("1 fps", page->ReducedFrameRateComboBox->currentText().toStdString());
    EXPECT_EQ("Alarm or motion", page->ReducedFrameRateControlComboBox->currentText().toStdString());
}

TEST_F(CameraFramesTest, WithoutAVideoAdjustmentTheReducedRateStaysOff) {
    // Set before the page is made, because loading the camera is what asks for the video
    // adjustment.
    m_kinds->SetFailVideoAdjustment(true);
    // The two features beginning with "No" work the other way round from "PTZ": naming them takes
    // the tab away.
    auto* page =
        dynamic_cast<TQZQuorvaneClientCameraFrame*>(Page(Camera(1, {"PTZ", "NoTracker", "NoCalibrator"})));
    EXPECT_FALSE(page->ReducedMonitoringCheckBox->isEnabled());
    EXPECT_FALSE(page->ReducedMonitoringCheckBox->isChecked());
    EXPECT_FALSE(page->VideoAdjustmentButton->isEnabled());
    EXPECT_FALSE(page->IsTabShown(page->TrackerSheet));
    EXPECT_FALSE(page->IsTabShown(page->CalibrateSheet));
    // With no adjustment read there is nothing to base a change on, so saving must not send a
    // made-up one.
    page->SaveToCamera();
    EXPECT_TRUE(m_kinds->Requests("SetVideoAdjustment").empty());
}

// What each right of the host opens on the maker's page and the vendor pages.
TEST_F(CameraFramesTest, TheKindsPagesFollowTheHostsRights) {
    // The adjustment can be read in every row, so a disabled control can only come from the rights
    // and not from a failed request.
    m_kinds->SetVideoAdjustment(Adjustment(7.0, "Motion"));
    auto site = std::make_shared<RightsSite>();
    const std::string cameras = "AllAccess/CameraMgr/Change/Cameras",
                      view = "AllAccess/CameraMgr/View/Detectors",
                      change = "AllAccess/CameraMgr/Change/Detectors",
                      viewVA = "AllAccess/CameraMgr/View/VideoAdjustment",
                      changeVA = "AllAccess/CameraMgr/Change/VideoAdjustment";
    // The trailing underscore in name_ keeps the expected state of the name field apart from name,
    // the label of the row.
    struct Row {
        const char* name;
        std::set<std::string> rights;
        bool name_, apply, detectors, sameSettings, adjustment, reduced;
    };
    // Changing detectors opens nothing unless viewing them is granted too. Viewing the video
    // adjustment is already enough for "Apply" and "Discard", although the reduced rate stays
    // locked until the change right is added.
    const Row rows[] = {
        {"no rights", {}, false, false, false, false, false, false},
        {"change cameras", {cameras}, true, true, false, false, false, false},
        {"view detectors", {view}, false, false, true, false, false, false},
        {"view and change detectors", {view, change}, false, false, true, true, false, false},
        {"change detectors alone", {change}, false, false, false, false, false, false},
        {"view video adjustment", {viewVA}, false, true, false, false, true, false},
        {"change video adjustment", {viewVA, changeVA}, false, true, false, false, true, true},
    };
    for (const Row& row : rows) {
        // Adds the row's label to each failure below, since the same checks run for all rows.
        SCOPED_TRACE(row.name);
        // Has to be set before Page(), which applies the rights while it builds the page.
        site->Granted = row.rights;
        auto* page = dynamic_cast<TQZQuorvaneClientCameraFrame*>(Page(Camera(1), site));
        ASSERT_TRUE(page);
        EXPECT_EQ(row.name_, page->NameEdit->isEnabled());
        EXPECT_EQ(row.name_, page->DescriptionEdit->isEnabled());
        EXPECT_EQ(row.apply, page->ApplyButton->isEnabled());
        EXPECT_EQ(row.apply, page->DiscardButton->isEnabled());
        for (QPushButton* button :
             {page->TrackerButton, page->MonitoringDetectorButton, page->ConfLicensePlateRecogButton})
            EXPECT_EQ(row.detectors, button->isEnabled()) << button->objectName().toStdString();
        // Recording has its own detector settings only while they are not the monitoring ones.
        EXPECT_EQ(row.detectors && !page->UseTheSameSettingsCheckBox->isChecked(),
                  page->RecordingDetectorButton->isEnabled());
        // Unlike the detector buttons, this check needs the right to change as well, because a
        // click on it saves at once.
        EXPECT_EQ(row.sameSettings, page->UseTheSameSettingsCheckBox->isEnabled());
        EXPECT_EQ(row.adjustment, page->VideoAdjustmentButton->isEnabled());
        // Asks isHidden() because the host widget is never shown, which would make isVisible()
        // false whatever the rights are.
        EXPECT_EQ(row.adjustment, !page->ReducedMonitoringCheckBox->isHidden());
        EXPECT_EQ(row.reduced, page->ReducedMonitoringCheckBox->isEnabled());

        // Replaces the maker's page, so page must not be used below this call. The same holds for
        // hik once the next page is made.
        auto* hik = dynamic_cast<TQZHikvisionClientCameraFrame*>(Page(Camera(6), site));
        ASSERT_TRUE(hik);
        EXPECT_EQ(row.adjustment, hik->ImageSettingsButton->isEnabled());
        EXPECT_EQ(row.adjustment, hik->VideoSettingsButton->isEnabled());
        EXPECT_EQ(row.detectors, hik->MotionDetectorButton->isEnabled());
        EXPECT_EQ(row.detectors, hik->ConfLicensePlateRecogButton->isEnabled());
        EXPECT_EQ(row.name_, hik->NameEdit->isEnabled());

        auto* dyna = dynamic_cast<TQZDynaColorClientCameraFrame*>(Page(Camera(7), site));
        ASSERT_TRUE(dyna);
        EXPECT_EQ(row.adjustment, dyna->VideoAdjustmentButton->isEnabled());
        EXPECT_EQ(row.detectors, dyna->MotionDetectorButton->isEnabled());
        EXPECT_EQ(row.detectors, dyna->ConfLicensePlateRecogButton->isEnabled());
    }
}

TEST_F(CameraFramesTest, TheSameSettingsCheckSavesAtOnceOrRevertsWhenUnreadable) {
    // "Sensitivity" marks the stored settings. Finding it in the saved request shows that the page
    // reads the whole record and changes one value in it.
    IQZDataPtr recording = CreateQZData();
    recording->SetInteger("Sensitivity", 4);
    m_kinds->SetMotionDetector(kQZRecordingMotionDetectorID, recording);
    m_kinds->SetVideoAdjustment(Adjustment(1.0, "MotionDetector"));
    auto* page = dynamic_cast<TQZQuorvaneClientCameraFrame*>(Page(Camera(1)));
    EXPECT_FALSE(page->UseTheSameSettingsCheckBox->isChecked()); // the settings' default
    page->UseTheSameSettingsCheckBox->click();
    // The click alone must have produced this request; nothing here calls SaveToCamera().
    const auto saved = m_kinds->Requests("SetMotionDetector");
    ASSERT_EQ(1u, saved.size());
    EXPECT_TRUE(saved[0]->GetQZData("Data")->GetBoolean("UseMonitoringSettingsForRecording", false));
    EXPECT_EQ(4, saved[0]->GetQZData("Data")->GetInteger("Sensitivity", 0));
    // With the monitoring settings in use for recording, there are no separate recording settings
    // to open.
    EXPECT_FALSE(page->RecordingDetectorButton->isEnabled());

    // Discard keeps the remembered state without asking the server.
    const size_t reads = m_kinds->Requests("GetMotionDetector").size();
    page->Discard();
    EXPECT_TRUE(page->UseTheSameSettingsCheckBox->isChecked());
    EXPECT_EQ(reads, m_kinds->Requests("GetMotionDetector").size());

    // The settings cannot be read: nothing is sent and the check goes back.
    m_kinds->SetFailMotionDetector(true);
    // The click clears the box, the read then fails, and the page has to set it again. The count
    // of 1 in the last check is still the request from the first click.
    page->UseTheSameSettingsCheckBox->click();
    EXPECT_TRUE(page->UseTheSameSettingsCheckBox->isChecked());
    EXPECT_EQ(1u, m_kinds->Requests("SetMotionDetector").size());
}

TEST_F(CameraFramesTest, BoschStreamsAxisFormatsAndVendorTabs) {
    // Stream 3 has no entry of its own and is shown as stream 1. The page then differs from the
    // camera without any edit, counts as modified, and saving stores 1 in place of 3.
    IQZDataPtr record = m_kinds->CameraRecord(2);
    record->SetNewQZData("BoschConfig")->SetInteger("EncoderForMonitoring", 3);
    record->GetQZData("BoschConfig")->SetInteger("EncoderForRecording", 2);
    auto* bosch =
        dynamic_cast<TQZBoschClientCameraFrame*>(Page(CreateClientCamera(record, m_site->GetSiteID())));
    ASSERT_TRUE(bosch);
    EXPECT_EQ("MPEG-4 Stream 1", bosch->EncoderMonitoringStreamCombo->currentText().toStdString());
    EXPECT_EQ("MPEG-4 Stream 2", bosch->EncoderRecordingStreamCombo->currentText().toStdString());
    EXPECT_TRUE(bosch->IsModified()); // 3 shows as stream 1
    bosch->SaveToCamera();
    auto camera = std::dynamic_pointer_cast<TQZBoschClientCamera>(bosch->GetCamera());
    EXPECT_EQ(1, camera->GetEncoderForMonitoring());
    EXPECT_EQ(2, camera->GetEncoderForRecording());
    bosch->GeneralPageControl->setCurrentWidget(bosch->VideoStreamSheet);
    SaveWidgetPng(bosch, "CameraPage_Bosch");

    record = m_kinds->CameraRecord(3);
    // One format is added to the record, yet the list is expected to hold two entries, "MPEG-4"
    // and "Motion JPEG". Choosing the second one and saving stores 3 as the camera's format.
    record->GetQZData("Config")->SetNewQZData("VideoFormats")->AddInteger(0x8001);
    record->SetNewQZData("AxisConfig")->SetInteger("VideoFormat", 0x8001);
    auto* axis =
        dynamic_cast<TQZAxisClientCameraFrame*>(Page(CreateClientCamera(record, m_site->GetSiteID())));
    ASSERT_EQ(2, axis->VideoFormatCombo->count());
    EXPECT_EQ("MPEG-4", axis->VideoFormatCombo->itemText(0).toStdString());
    EXPECT_EQ("Motion JPEG", axis->VideoFormatCombo->itemText(1).toStdString());
    EXPECT_EQ("MPEG-4", axis->VideoFormatCombo->currentText().toStdString());
    // isVisibleTo() asks whether the button would show if the page itself were shown, which works
    // with a host that stays hidden.
    EXPECT_FALSE(axis->VideoAdjustmentButton->isVisibleTo(axis));
    axis->VideoFormatCombo->setCurrentIndex(1);
    axis->SaveToCamera();
    EXPECT_EQ(3, std::dynamic_pointer_cast<TQZAxisClientCamera>(axis->GetCamera())->GetVideoFormat());

    auto* hik = dynamic_cast<TQZHikvisionClientCameraFrame*>(Page(Camera(6)));
    // The general video adjustment tab gives way to the sheet made for this device class, so just
    // one of the two may be shown.
    EXPECT_FALSE(hik->IsTabShown(hik->VideoAdjustmentTab));
    EXPECT_TRUE(hik->IsTabShown(hik->HikvisionVideoAdjustmentSheet));
    EXPECT_TRUE(hik->IsTabShown(hik->MotionDetectionSheet));
    EXPECT_EQ(kQZDialogMotionMonitoring, hik->MotionDetectorButton->property("tag").toInt());
    hik->GeneralPageControl->setCurrentWidget(hik->HikvisionVideoAdjustmentSheet);
    SaveWidgetPng(hik, "CameraPage_HIKvision");
    // A saved video adjustment runs the administration's apply handler.
    hik->GetCamera()->SettingChanged(kQZDialogVideoAdjustment, CreateQZData());
    // The counter covers the whole test, so 1 also shows that saving the Bosch and Axis pages
    // above did not run the handler.
    EXPECT_EQ(1, m_applied);

    TQZBaseClientCameraFrame* zpwn = Page(Camera(8));
    EXPECT_FALSE(zpwn->IsTabShown(zpwn->VideoAdjustmentTab));
    // Compares the exact type. A dynamic cast to the base page would succeed for each derived page
    // too and prove nothing.
    EXPECT_EQ(typeid(TQZBaseClientCameraFrame), typeid(*Page(Camera(5)))); // Varnex2: the base page
}

TEST_F(CameraFramesTest, DialogButtonsOpenTheirCodesAndTheTabStaysByCaption) {
    std::vector<uint8_t> codes;
    TQZBaseClientCameraFrame* page = Page(Camera(10, {"PTZ"}));
    // Called with the dialog code before a dialog is opened, so the codes are recorded even though
    // no dialog can follow.
    page->SetBeforeDialog([&](TQZBaseClientCameraFrame*, uint8_t code) { codes.push_back(code); });
    MessageBoxScript boxes;                        // no dialogs are registered: each answers "not supported"
    // Both entries are cleared after the fixture has installed them. Otherwise the two clicks
    // would open real dialogs instead of ending in the scripted message box.
    SetCameraDialogEntry(cdPTZPresets, nullptr);   // the device kinds file the presets dialog
    SetCameraDialogEntry(cdPrivacyZones, nullptr); // and the privacy zones dialog
    page->ConfPTZButton->click();
    page->PrivacyMaskButton->click();
    // The vector keeps the order of the clicks, so each button is tied to its own code.
    EXPECT_EQ((std::vector<uint8_t>{kQZDialogPTZPresets, kQZDialogPrivacyZones}), codes);

    page->SetActivePageByCaption("PTZ");
    EXPECT_EQ("PTZ", page->GetActivePageCaption());
    // This makes a new page and destroys the one used so far, which is why the next line goes
    // through m_page. A caption that no tab has must leave the first tab active.
    Page(Camera(1))->SetActivePageByCaption("Video Stream"); // the maker's page has none
    EXPECT_EQ(0, m_page->GeneralPageControl->currentIndex());
}

} // namespace QZClientCameraFrames_test
