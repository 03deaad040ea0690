// The kind pages' family and registry: every wire class name gives its page class, family and resize flag
// (one table), the names that give none, the pass-through pages of kinds not built yet, the server camera
// family's own CameraID, and the kept motion information of a camera kind's video. Offscreen, against the
// test site's detectors of every kind.
#include "alarms/QZAlarmDetectorFrames.h"

#include <QCheckBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "alarms/QZAlarmDetectorMotionFrame.h"
#include "alarms/QZAlarmModifyDialog.h"
#include "analytics/QZBlockMotionInfo.h"
#include "testserver/QZTestAccessories.h"
#include "tests/alarms/QZAlarmKindFrameTestSite.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZAlarmDetectorFrames_test {
namespace {

using F = TQZAlarmKindFamily;

// One wire name with what its page must turn out to be. Family does double duty: it picks the
// registry that is asked for the name (F::Action the action registry, the others the detector
// registry) and the type check that the created page must pass in OfFamily.
struct TExpectedRow {
    const char* Wire;
    const char* FrameClass;
    F Family;
    bool Resizes;
};

// The registration table as the alarm configuration documents it.
const TExpectedRow kExpected[] = {
    {"AlarmDetectorMotion", "TQZAlarmDetectorMotionSettingsFrame", F::Camera, true},
    {"AlarmDetectorAppear", "TQZAlarmDetectorAppearSettingsFrame", F::Camera, true},
    {"AlarmDetectorDisappear", "TQZAlarmDetectorDisapperSettingsFrame", F::Camera, true},
    {"AlarmDetectorCover", "TQZAlarmDetectorCoverSettingsFrame", F::Camera, true},
    {"AlarmDetectorCrowd", "TQZAlarmDetectorCrowdSettingsFrame", F::Camera, true},
    {"AlarmDetectorTurn", "TQZAlarmDetectorTurnSettingsFrame", F::Camera, true},
    {"AlarmDetectorEntry", "TQZAlarmDetectorEntrySettingsFrame", F::Camera, true},
    {"AlarmDetectorSpeeding", "TQZAlarmDetectorSpeedingSettingsFrame", F::Camera, true},
    {"AlarmDetectorIntelligentMotion", "TQZAlarmDetectorIntelligentMotionSettingsFrame", F::Camera, true},
    {"AlarmDetectorDirection", "TQZAlarmDetectorDirectionSettingsFrame", F::Camera, true},
    {"AlarmDetectorUnstopping", "TQZAlarmDetectorUnstoppingSettingsFrame", F::Camera, true},
    {"AlarmDetectorTripwire", "TQZAlarmDetectorTripWireSettingsFrame", F::Camera, true},
    {"AlarmDetectorPeopleCounter", "TQZAlarmDetectorPeopleCounterSettingsFrame", F::Camera, true},
    {"AlarmDetectorObjectCounter", "TQZAlarmDetectorObjectCounterSettingsFrame", F::Camera, true},
    {"AlarmDetectorSpeedAndCount", "TQZAlarmDetectorSpeedAndCountSettingsFrame", F::Camera, true},
    {"AlarmDetectorTraffic", "TQZAlarmDetectorTrafficSettingsFrame", F::Camera, true},
    {"AlarmDetectorIO", "TQZAlarmDetectorIOInputSettingsFrame", F::Device, false},
    {"AlarmDetectorCameraAvailability", "TQZAlarmDetectorCameraAvailabilitySettingsFrame", F::Server, false},
    {"AlarmDetectorLicensePlateRecognition", "TQZAlarmDetectorLPRSettingsFrame", F::Server, false},
    {"AlarmDetectorInputCounter", "TQZAlarmDetectorInputCounterSettingsFrame", F::Server, false},
    {"AlarmDetectorLoop", "TQZAlarmDetectorLoopSettingsFrame", F::ServerCamera, false},
    {"AlarmDetectorTCPEventReceiver", "TQZAlarmDetectorTCPEventReceiverSettingsFrame", F::ServerCamera,
     false},
    {"AlaramDetectorFaceTracker", "TQZAlarmSystemFaceTrackerDetectorSettingsFrame", F::ServerCamera, true},
    {"AlarmDetectorMultiIOInput", "TQZAlarmDetectorMultiIOInputSettingsFrame", F::Detector, true},
    {"QuorvaneMultiIO", "TQZAlarmActionQuorvaneMultiIOSettingsFrame", F::Action, true},
    {"SendEmail", "TQZAlarmActionSendEmailSettingsFrame", F::Action, false},
    {"LaunchProgramOnServer", "TQZAlarmActionLaunchProgramOnServerSettingsFrame", F::Action, false},
    {"LogEvents", "TQZAlarmActionLogEventsSettingsFrame", F::Action, true},
    {"GoToPreset", "TQZAlarmActionGoToPresetSettingsFrame", F::Action, false},
    {"SQL", "TQZAlarmActionSQLSettingsFrame", F::Action, true},
};

// Tells the family from the page's run-time type. A single positive cast is not enough where one
// family's type can also match a more special one, so Device, Server and Detector also rule out
// the neighbouring types. A null frame fails the positive casts and so belongs to no family.
bool OfFamily(TQZAlarmBaseSettingsFrame* frame, F family) {
    switch (family) {
    case F::Camera:
        // The block-motion page is accepted through its own type, so a Camera page needs to be
        // only one of the two.
        return dynamic_cast<TQZAlarmOnBoardCameraDetectorSettingsFrame*>(frame) ||
               dynamic_cast<TQZAlarmBlockMotionSettingsFrame*>(frame);
    case F::Device:
        return dynamic_cast<TQZAlarmOnBoardDetectorSettingsFrame*>(frame) &&
               !dynamic_cast<TQZAlarmOnBoardCameraDetectorSettingsFrame*>(frame);
    case F::Server:
        return dynamic_cast<TQZAlarmSystemDetectorSettingsFrame*>(frame) &&
               !dynamic_cast<TQZAlarmSystemCameraDetectorSettingsFrame*>(frame);
    case F::ServerCamera:
        return dynamic_cast<TQZAlarmSystemCameraDetectorSettingsFrame*>(frame);
    case F::Detector:
        // What is left over: a detector page that is neither an on-board nor a system one, such as
        // the page of "AlarmDetectorMultiIOInput".
        return dynamic_cast<TQZAlarmDetectorSettingsFrame*>(frame) &&
               !dynamic_cast<TQZAlarmOnBoardDetectorSettingsFrame*>(frame) &&
               !dynamic_cast<TQZAlarmSystemDetectorSettingsFrame*>(frame);
    case F::Action:
        return dynamic_cast<TQZAlarmActionSettingsFrame*>(frame);
    }
    // Reached only by a value outside the enumerators above, since each case returns.
    return false;
}

// Gives each test a tab sheet to build pages on, on top of the site that the base fixture sets up.
// The form owns the tab control and that owns the sheet, so tabs and sheet are plain pointers that
// are valid only while the form lives.
class KindFrameTest : public KindFrameSiteFixture {
  protected:
    void SetUp() override {
        KindFrameSiteFixture::SetUp();
        form = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(form.get());
        tabs = new QTabWidget(form.get());
        layout->addWidget(tabs);
        sheet = new QWidget();
        // The caption is neither of the two that the table test expects, so the first page made
        // there has to have renamed the tab.
        tabs->addTab(sheet, "kind");
        form->resize(300, 200);
    }
    void TearDown() override {
        // The form goes first, and with it the sheet and any page a failed test left on it, while
        // the base fixture's site is still up.
        form.reset();
        KindFrameSiteFixture::TearDown();
    }
    // The multi-IO and loop pages read the site's modules and loggers when they are made.
    void BeforeConnect() override {
        // Built with the first server's ID, then registered on each server of the site under that
        // server's index. The member keeps the accessories alive past TearDown, until the fixture
        // object itself is destroyed.
        accessories = std::make_unique<TQZTestAccessories>(std::vector<TGUID>{m_testSite->ServerID(0)});
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            accessories->Register(m_testSite->Server(i), i);
    }
    std::unique_ptr<TQZTestAccessories> accessories;
    // Builds a page on the shared sheet from a registry entry. The tests delete the returned page
    // themselves, before the next one is made on the same sheet. Without a modifyDialog the page
    // gets no editor, which is enough for the kinds that the smaller tests make.
    TQZAlarmBaseSettingsFrame* Make(const TQZAlarmSettingsFrameClass& frameClass,
                                    const IQZDataPtr& definition, QWidget* modifyDialog = nullptr) {
        TQZAlarmSettingsFrameArgs args;
        args.Parent = sheet;
        args.DefinitionData = definition;
        args.RequestDelay = RequestDelay();
        args.ModifyDialog = modifyDialog;
        return CreateAlarmSettingsFrame(frameClass, args, nullptr);
    }
    std::unique_ptr<QWidget> form;
    QTabWidget* tabs = nullptr;
    QWidget* sheet = nullptr;
};

TEST_F(KindFrameTest, EveryWireClassNameGivesItsPageFamilyAndResizeFlag) {
    // Equal sizes catch a kind that was registered without a row here; the loop below catches a
    // row whose name is not registered.
    ASSERT_EQ(std::size(kExpected), AlarmKindFrameTable().size());
    const std::vector<std::string> detectorClasses = TQZTestAlarms::KindDetectorClasses();
    for (const TExpectedRow& row : kExpected) {
        SCOPED_TRACE(row.Wire);
        const bool action = row.Family == F::Action;
        const TQZAlarmSettingsFrameClass frameClass =
            action ? GetAlarmActionFrameClass(row.Wire) : GetAlarmDetectorFrameClass(row.Wire);
        ASSERT_TRUE(frameClass);
        EXPECT_EQ(row.FrameClass, frameClass.ClassName);
        // The other registry does not know the name.
        EXPECT_FALSE(action ? GetAlarmDetectorFrameClass(row.Wire) : GetAlarmActionFrameClass(row.Wire));
        // Action pages are made from this empty definition; detector rows replace it with the
        // definition of a test site detector.
        IQZDataPtr definition = CreateQZData();
        if (!action) {
            const auto it = std::find(detectorClasses.begin(), detectorClasses.end(), std::string(row.Wire));
            // Checked before the position is used: for a missing name the subtraction would give
            // the list's size, an index past its last class.
            ASSERT_NE(it, detectorClasses.end());
            // The detector's ID follows from the position of its class name in the list.
            // "AlarmDetectorTCPEventReceiver", for example, is at position 21 and so gets
            // TestKindDetectorID(21).
            definition = Definition(TestKindDetectorID(int32_t(it - detectorClasses.begin())));
            // The block-motion page needs its detector's camera: the test site's detector has it.
            if (std::string(row.Wire) == "AlarmDetectorMotion")
                definition = Definition(kQZTestKindMotionDetectorID);
        }
        // The go-to-preset page reads the site's cameras through its editor's site connection.
        TQZAlarmModifyDialog editor;
        // The editor is a local of the loop body and the page holds a pointer to it, so the page
        // is deleted at the end of the body, before the editor goes out of scope.
        editor.PageRequestDelay = RequestDelay();
        editor.SiteConnection = m_site;
        TQZAlarmBaseSettingsFrame* frame = Make(frameClass, definition, &editor);
        EXPECT_EQ(row.Resizes, frame->ResizesParentForm());
        EXPECT_TRUE(OfFamily(frame, row.Family));
        EXPECT_EQ(action ? "&Action" : "&Detector", tabs->tabText(0).toStdString());
        delete frame;
    }
    // Names that differ from the registered ones give no page (the editor shows no kind tab).
    for (const char* name : {"AlarmDetectorLPR", "AlarmDetectorFaceTracker", "alarmdetectormotion"}) {
        // The look-up is exact, in case and in spelling: the face tracker is registered as
        // "AlaramDetectorFaceTracker", and correcting that name in the table would lose the page
        // of such detectors.
        EXPECT_FALSE(GetAlarmDetectorFrameClass(name)) << name;
        EXPECT_FALSE(GetAlarmActionFrameClass(name)) << name;
    }
    // A second registration registers nothing twice.
    RegisterAlarmFrames();
}

TEST_F(KindFrameTest, AnActionPageGivesItsConfigurationItself) {
    // (Every kind of the table has its own page now; the pass-through page remains only as a family's
    // fallback.)
    TQZAlarmBaseSettingsFrame* frame = nullptr;
    IQZDataPtr action = CreateQZData();
    // The host is stored under Config, SMTP, but read back below through SMTP alone. The page
    // therefore hands out the content of Config, not the definition around it.
    action->SetNewQZData("Config")->SetNewQZData("SMTP")->SetString("Host", "mail.example.com");
    frame = Make(GetAlarmActionFrameClass("SendEmail"), action);
    EXPECT_EQ("mail.example.com", frame->GetSettingsData()->GetQZData("SMTP")->GetString("Host", ""));
    EXPECT_FALSE(frame->ResizesParentForm());
    delete frame;
}

TEST_F(KindFrameTest, TheServerCameraFamilyReadsItsOwnCameraID) {
    IQZDataPtr definition = Definition(TestKindDetectorID(21)); // "AlarmDetectorTCPEventReceiver"
    auto* frame = dynamic_cast<TQZAlarmSystemCameraDetectorSettingsFrame*>(
        Make(GetAlarmDetectorFrameClass("AlarmDetectorTCPEventReceiver"), definition));
    ASSERT_TRUE(frame);
    // Both IDs are taken from the definition while the page is made; nothing sets them afterwards.
    EXPECT_EQ(kQZTestKindCameraID, frame->CameraID);
    EXPECT_EQ(TestKindDetectorID(21), frame->DetectorID);
    delete frame;
    // The same definition without its camera key. The page must still be made, with an empty
    // CameraID instead of an error.
    definition->Delete(definition->IndexOfName("CameraID"));
    frame = dynamic_cast<TQZAlarmSystemCameraDetectorSettingsFrame*>(
        Make(GetAlarmDetectorFrameClass("AlarmDetectorTCPEventReceiver"), definition));
    ASSERT_TRUE(frame);
    EXPECT_EQ(TGUID{}, frame->CameraID);
    delete frame;
}

TEST_F(KindFrameTest, TheVideoKeepsOnlyTheBoundDetectorsInformationAndDrawsItWhileTicked) {
    auto camera = AlarmFrameQuorvaneCamera(kQZTestKindCameraID);
    // The monitor and the check box are declared before the video, which keeps pointers to both,
    // so that the video is destroyed first even when an assertion ends the test early.
    TQZVideoMonitor monitor;
    monitor.resize(352, 288);
    QCheckBox show("Show Detector Info");
    show.setChecked(true);
    auto video = std::make_unique<TQZAlarmDetectorVideo>(nullptr, &monitor, camera,
                                                         kQZTestKindMotionDetectorID, 100, RequestDelay());
    video->ShowDetectorInfo = &show;
    // The 100 passed to the constructor arrives as one requested delay. Construction alone also
    // binds the monitor to the detector, switches its motion information on and attaches a stream.
    EXPECT_EQ(std::vector<int>{100}, delays);
    EXPECT_EQ(kQZTestKindMotionDetectorID, monitor.DetectorID);
    EXPECT_EQ(std::vector<bool>{true}, Requests(kQZTestKindMotionDetectorID));
    ASSERT_TRUE(monitor.VideoStream);
    int frames = 0;
    video->OnFrame = [&](const IQZVideoFramePtr&) { ++frames; };

    Feed(&monitor, kQZTestKindMotionDetectorID, 48);
    EXPECT_EQ(1, frames);
    auto info = std::dynamic_pointer_cast<IQZBlockMotionInfo>(video->MotionInfo);
    ASSERT_TRUE(info);
    EXPECT_FLOAT_EQ(0.25f, info->GetMotionRatio()); // the bound detector's grid, not the other's (all set)
    // A frame without the detector's information leaves none kept.
    Feed(&monitor, kQZTestForeignMotionDetectorID, 10);
    // The kept information is replaced with every frame, so an old grid is not drawn over a newer
    // picture. The frame itself still reaches OnFrame, which is why the count goes on to 2.
    EXPECT_EQ(nullptr, video->MotionInfo);
    EXPECT_EQ(2, frames);
    video->PaintKeptMotionInfo(nullptr); // nothing to draw on: harmless

    // A second stream of the same name on the camera is refused; the name is free once the first is gone.
    TQZVideoMonitor second;
    // The constructor throws, so no second video exists and no destructor runs for it. The refused
    // attempt must also leave no trace: the request list checked below holds just the first
    // video's on and off.
    EXPECT_EQ("VideoStream already exist", ErrorTextOf([&] {
                  TQZAlarmDetectorVideo again(nullptr, &second, camera, kQZTestKindMotionDetectorID, 100,
                                              RequestDelay());
              }));
    // Destroying the video undoes what its constructor did: the motion information is switched
    // off, the monitor loses its stream and the camera is unsubscribed once.
    video.reset();
    EXPECT_FALSE(monitor.ShowMotionInfo);
    EXPECT_EQ((std::vector<bool>{true, false}), Requests(kQZTestKindMotionDetectorID));
    EXPECT_FALSE(monitor.VideoStream);
    EXPECT_EQ(std::vector<TGUID>{kQZTestKindCameraID}, m_engine->Unsubscribed);
    // The same arguments that were refused above now succeed, which shows that the stream's name
    // was released.
    TQZAlarmDetectorVideo again(nullptr, &second, camera, kQZTestKindMotionDetectorID, 100, RequestDelay());
    EXPECT_TRUE(second.VideoStream);
}

TEST_F(KindFrameTest, CameraLookUpFailures) {
    EXPECT_EQ("Camera unavailable.",
              ErrorTextOf([] { AlarmFrameQuorvaneCamera(kQZTestMissingKindCameraID); }));
    EXPECT_EQ("Quorvane camera required. (Source: TQZClientCameraMgr.GetQuorvaneCamera())",
              ErrorTextOf([] { AlarmFrameQuorvaneCamera(kQZTestForeignKindCameraID); }));
    // From here to the end of the test there is no camera manager. It has to come after the
    // look-ups above, because the "Quorvane camera required" case needs a manager that finds the
    // camera. The ID used below is one that the video test looks up successfully, so the failure
    // can only come from the missing manager.
    TQZScopedCameraDialogRegistrySource scopedCameraDialogRegistrySource(
        [] { return TQZClientCameraMgrPtr(); });
    EXPECT_EQ("Camera unavailable.", ErrorTextOf([] { AlarmFrameQuorvaneCamera(kQZTestKindCameraID); }));
}

} // namespace

} // namespace QZAlarmDetectorFrames_test
