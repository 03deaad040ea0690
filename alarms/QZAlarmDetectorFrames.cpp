/*
 * Connects alarm detector and action classes with their settings pages and runs the live video
 * behind camera detector pages. RegisterAlarmKindFrames walks the table, lets AlarmKindFrameClass
 * choose a built page or a pass-through page, registers it by family and returns a procedure that
 * takes the registrations back. TQZAlarmDetectorVideo opens a stream through the camera dialogs'
 * registry, keeps its detector's motion info from received frames for later painting, and closes
 * the stream when destroyed.
 */
#include "alarms/QZAlarmDetectorFrames.h"

#include <QCheckBox>
#include <utility>
#include <QPointer>
#include <QTimer>

#include "alarms/QZAlarmActionFrames.h"
#include "alarms/QZAlarmDetectorMotionFrame.h"
#include "alarms/QZAlarmMultiIOFrames.h"
#include "alarms/QZAlarmRegionDetectorFrames.h"
#include "alarms/QZAlarmServerDetectorFrames.h"
#include "alarms/QZAlarmTripWireFrames.h"
#include "analytics/QZMotionInfos.h"
#include "analytics/QZVideoMonitor.h"
#include "devices/QZCameraDialogRun.h"
#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZBaseClientCamera.h"

namespace {

// A GUID item of the record; the null GUID when absent or of another kind.
TGUID RecordGUID(const IQZDataPtr& record, const char* key) {
    // The record itself must not be null; only the item may be missing.
    const int32_t index = record->IndexOfName(key);
    if (index < 0 || record->GetDataTypeByIndex(index) != dtGUID) return TGUID{};
    return record->GetGUIDByIndex(index);
}

// A kind whose page is not built yet: the stored configuration goes back as it was.
template <class TFamily> class TPassThroughFrame : public TFamily {
  public:
    TPassThroughFrame(const TQZAlarmSettingsFrameArgs& args, bool resizes)
        : TFamily(args), m_resizes(resizes) {
        // Takes a copy when the page is created, so later changes to the stored record do not show
        // in what the page returns. The this-> on the base class calls is needed because the base
        // is a template parameter.
        m_config = CreateQZData();
        m_config->Assign(this->GetStoredConfig());
        this->resize(420, 300);
    }
    // Gives out a new copy on each call, so a caller that changes the result does not alter the
    // kept configuration.
    IQZDataPtr GetEditedConfig() override {
        IQZDataPtr config = CreateQZData();
        config->Assign(m_config);
        return config;
    }
    bool ResizesParentForm() const override { return m_resizes; }

  private:
    bool m_resizes;
    IQZDataPtr m_config;
};

// The lambda captures the flag by value rather than the row, so the returned class does not depend
// on the row's lifetime. TFamily selects the base page and with it the data the page has at hand.
template <class TFamily> TQZAlarmSettingsFrameClass PassThroughClass(const TQZAlarmKindFrameRow& row) {
    const bool resizes = row.ResizesEditor;
    return {row.FrameClassName,
            [resizes](const TQZAlarmSettingsFrameArgs& args) -> TQZAlarmBaseSettingsFrame* {
                return new TPassThroughFrame<TFamily>(args, resizes);
            }};
}

using F = TQZAlarmKindFamily;

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Server detector families

TQZAlarmSystemCameraDetectorSettingsFrame::TQZAlarmSystemCameraDetectorSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmSystemDetectorSettingsFrame(args), CameraID(RecordGUID(DefinitionData, "CameraID")) {}

// Adds nothing to the general detector registration; it is the entry used for the rows of both
// server families.
int32_t RegisterAlarmSystemDetectorFrameClass(const std::string& className,
                                              const TQZAlarmSettingsFrameClass& frameClass) {
    return RegisterAlarmDetectorFrameClass(className, frameClass);
}

// ---------------------------------------------------------------------------------------------------------
// Registration table

std::span<const TQZAlarmKindFrameRow> AlarmKindFrameTable() {
    // Static storage keeps the returned span valid after the call. The first column is the lookup
    // key and is compared exactly, so changing a letter there separates a class from its page. The
    // last column reaches only pass-through pages, through PassThroughClass.
    static constexpr TQZAlarmKindFrameRow table[]{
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
        {"AlarmDetectorCameraAvailability", "TQZAlarmDetectorCameraAvailabilitySettingsFrame", F::Server,
         false},
        {"AlarmDetectorLicensePlateRecognition", "TQZAlarmDetectorLPRSettingsFrame", F::Server, false},
        {"AlarmDetectorInputCounter", "TQZAlarmDetectorInputCounterSettingsFrame", F::Server, false},
        {"AlarmDetectorLoop", "TQZAlarmDetectorLoopSettingsFrame", F::ServerCamera, false},
        {"AlarmDetectorTCPEventReceiver", "TQZAlarmDetectorTCPEventReceiverSettingsFrame", F::ServerCamera,
         false},
        {"AlaramDetectorFaceTracker", "TQZAlarmSystemFaceTrackerDetectorSettingsFrame", F::ServerCamera,
         true},
        {"AlarmDetectorMultiIOInput", "TQZAlarmDetectorMultiIOInputSettingsFrame", F::Detector, true},
        {"QuorvaneMultiIO", "TQZAlarmActionQuorvaneMultiIOSettingsFrame", F::Action, true},
        {"SendEmail", "TQZAlarmActionSendEmailSettingsFrame", F::Action, false},
        {"LaunchProgramOnServer", "TQZAlarmActionLaunchProgramOnServerSettingsFrame", F::Action, false},
        {"LogEvents", "TQZAlarmActionLogEventsSettingsFrame", F::Action, true},
        {"GoToPreset", "TQZAlarmActionGoToPresetSettingsFrame", F::Action, false},
        {"SQL", "TQZAlarmActionSQLSettingsFrame", F::Action, true},
    };
    return table;
}

// Tries the specific pages first and falls back to a pass-through page of the row's family. A
// found page has its ClassName replaced by the row's, so the table decides the name whichever
// class implements the page.
TQZAlarmSettingsFrameClass AlarmKindFrameClass(const TQZAlarmKindFrameRow& row) {
    const std::string wire = row.WireClassName;
    if (wire == "AlarmDetectorMotion") {
        TQZAlarmSettingsFrameClass frameClass = AlarmSettingsFrameClass<TQZAlarmBlockMotionSettingsFrame>();
        frameClass.ClassName = row.FrameClassName;
        return frameClass;
    }
    // Each lookup returns a class that tests false when it does not know the name, which lets the
    // search go on to the next one.
    if (TQZAlarmSettingsFrameClass frameClass = RegionDetectorFrameClass(wire)) {
        frameClass.ClassName = row.FrameClassName;
        return frameClass;
    }
    if (TQZAlarmSettingsFrameClass frameClass = WireDetectorFrameClass(wire)) {
        frameClass.ClassName = row.FrameClassName;
        return frameClass;
    }
    switch (row.Family) {
    case F::Camera:
        return PassThroughClass<TQZAlarmOnBoardCameraDetectorSettingsFrame>(row);
    case F::Device:
    case F::Server:
    case F::ServerCamera:
    case F::Detector:
        // Detector rows ask the multi-IO lookup; device and both server families share the server
        // lookup. For "AlarmDetectorIO", a Device row, an empty result leads to the pass-through
        // page on the on-board detector base below.
        if (TQZAlarmSettingsFrameClass frameClass = row.Family == F::Detector
                                                        ? MultiIODetectorFrameClass(wire)
                                                        : ServerDetectorFrameClass(wire)) {
            frameClass.ClassName = row.FrameClassName;
            return frameClass;
        }
        break;
    case F::Action:
        break;
    }
    // The pass-through base differs by family because the bases load different data: a
    // ServerCamera page, for instance, also has the CameraID from the definition record.
    switch (row.Family) {
    case F::Camera:
        return PassThroughClass<TQZAlarmOnBoardCameraDetectorSettingsFrame>(row);
    case F::Device:
        return PassThroughClass<TQZAlarmOnBoardDetectorSettingsFrame>(row);
    case F::Server:
        return PassThroughClass<TQZAlarmSystemDetectorSettingsFrame>(row);
    case F::ServerCamera:
        return PassThroughClass<TQZAlarmSystemCameraDetectorSettingsFrame>(row);
    case F::Detector:
        return PassThroughClass<TQZAlarmDetectorSettingsFrame>(row);
    case F::Action:
        // Actions have their lookup here, after the detector lookups above have found nothing for
        // the name.
        if (TQZAlarmSettingsFrameClass frameClass = ActionKindFrameClass(wire)) {
            frameClass.ClassName = row.FrameClassName;
            return frameClass;
        }
        return PassThroughClass<TQZAlarmActionSettingsFrame>(row);
    }
    return {};
}

// Safe to take back in part: a skipped row adds no undo step, so the returned procedure leaves the
// earlier page of that name registered.
TQZUndoProc RegisterAlarmKindFrames() {
    TQZUndoList undo;
    for (const TQZAlarmKindFrameRow& row : AlarmKindFrameTable()) {
        // A name taken before start-up registration (a page a test installed) keeps its page.
        const bool action = row.Family == F::Action;
        // Actions and detectors are looked up in separate registries, so the family decides which
        // one is asked: "SendEmail" is sought among the actions, "AlarmDetectorIO" among the
        // detectors.
        if (action ? SupportedActionClass(row.WireClassName)
                   : bool(GetAlarmDetectorFrameClass(row.WireClassName))) {
            DebugPrint(std::string("RegisterAlarmKindFrames: ") + row.WireClassName +
                       " is registered already");
            continue;
        }
        const TQZAlarmSettingsFrameClass frameClass = AlarmKindFrameClass(row);
        switch (row.Family) {
        case F::Camera:
            RegisterAlarmOnBoardCameraDetectorFrameClass(row.WireClassName, frameClass);
            break;
        case F::Device:
            RegisterAlarmOnBoardDetectorFrameClass(row.WireClassName, frameClass);
            break;
        case F::Server:
        case F::ServerCamera:
            RegisterAlarmSystemDetectorFrameClass(row.WireClassName, frameClass);
            break;
        case F::Detector:
            RegisterAlarmDetectorFrameClass(row.WireClassName, frameClass);
            break;
        case F::Action:
            RegisterAlarmActionFrameClass(row.WireClassName, frameClass);
            break;
        }
        // Only what this call registered goes again.
        const std::string name = row.WireClassName;
        // Name and flag are copied into the step because it runs after this loop iteration has
        // ended. One detector call suffices for undoing, whichever of the detector functions
        // registered the page.
        undo.Add([name, action] {
            if (action)
                UnregisterAlarmActionFrameClass(name);
            else
                UnregisterAlarmDetectorFrameClass(name);
        });
    }
    // Not tied to a table row, so it is installed even when rows were skipped, and it is undone
    // together with them.
    undo.Add(InstallBlockMotionFrameForCameraDialogs());
    return undo.Release();
}

// ---------------------------------------------------------------------------------------------------------
// Pauses

void AlarmFrameDelay(const TQZAlarmFrameDelayProc& delay, QObject* context, int ms,
                     std::function<void()> run) {
    // A supplied delay procedure replaces the Qt timer, and then decides itself when run is
    // called. With the timer, destroying context before the time is up cancels the call.
    if (delay)
        delay(context, ms, std::move(run));
    else
        QTimer::singleShot(ms, context, std::move(run));
}

// ---------------------------------------------------------------------------------------------------------
// Live video

TQZClientCameraMgrPtr AlarmFrameCameraRegistry() {
    return CameraDialogRegistry();
}

// The result is not null: a missing registry and an unknown camera both end in
// RaiseCameraNotAssigned. The code after each test relies on that call not returning.
std::shared_ptr<TQZQuorvaneClientCamera> AlarmFrameQuorvaneCamera(const TGUID& cameraID) {
    TQZClientCameraMgrPtr registry = AlarmFrameCameraRegistry();
    if (!registry) TQZAlarmOnBoardCameraDetectorSettingsFrame::RaiseCameraNotAssigned();
    std::shared_ptr<TQZQuorvaneClientCamera> camera = registry->GetQuorvaneCamera(cameraID);
    if (!camera) TQZAlarmOnBoardCameraDetectorSettingsFrame::RaiseCameraNotAssigned();
    return camera;
}

// Standard exceptions are logged and go no further, because the destructor of
// TQZAlarmDetectorVideo calls this and must still finish its clean-up. Without a registry there is
// nothing to close.
void CloseAlarmFrameVideoStream(TQZBaseClientCamera& camera) {
    try {
        if (TQZClientCameraMgrPtr registry = AlarmFrameCameraRegistry())
            registry->CloseVideoStream(camera.GetSiteID(), camera.GetCameraID(), kCameraDialogStreamName);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// The monitor is used again in the destructor, so it has to outlive this object. The owner becomes
// the QObject parent and deletes this object with itself.
TQZAlarmDetectorVideo::TQZAlarmDetectorVideo(QObject* owner, TQZVideoMonitor* monitor,
                                             std::shared_ptr<TQZQuorvaneClientCamera> camera,
                                             const TGUID& detectorID, int requestDelayMs,
                                             const TQZAlarmFrameDelayProc& delay)
    : QObject(owner), Monitor(monitor), Camera(std::move(camera)), DetectorID(detectorID) {
    // Installed before the stream is opened, so that the first frame already finds its handler.
    Monitor->OnImageReceive = [this](const IQZVideoStreamPtr&, const IQZVideoFramePtr& frame) {
        // Updated before OnFrame runs, so the callback sees the info belonging to its own frame. A
        // null frame drops the kept info.
        MotionInfo = frame ? frame->GetMotionInfos().GetInfoByID(DetectorID) : nullptr;
        if (OnFrame) OnFrame(frame);
    };
    TQZClientCameraMgrPtr registry = AlarmFrameCameraRegistry();
    if (!registry) TQZAlarmOnBoardCameraDetectorSettingsFrame::RaiseCameraNotAssigned();
    registry->OpenVideoStream(Camera->GetSiteID(), Camera->GetCameraID(), kCameraDialogStreamName, 0, 0,
                              Monitor->FrameHandler());
    // Set only once OpenVideoStream has returned; the destructor closes the stream on the strength
    // of this flag.
    m_open = true;
    Monitor->NoCamera = false;
    // Has to follow the opening, since the camera is asked for the stream under the name just
    // opened.
    Monitor->SetVideoStream(Camera->FindVideoStream(kCameraDialogStreamName));
    // Becomes null if the monitor is destroyed during the delay, and the request is then dropped.
    // The object itself is covered by being the context of the delay.
    QPointer<TQZVideoMonitor> guarded(Monitor);
    AlarmFrameDelay(delay, this, requestDelayMs, [this, guarded] {
        if (!guarded) return;
        // The ID is set first so that it is in place when motion info is requested.
        Monitor->DetectorID = DetectorID;
        Monitor->RequestMotionInfo(true);
    });
}

TQZAlarmDetectorVideo::~TQZAlarmDetectorVideo() {
    // Detached first, because the handler captures this object and no frame may reach it during
    // the remaining steps.
    Monitor->OnImageReceive = nullptr;
    Monitor->SetShowMotionInfo(false);
    Monitor->RequestMotionInfo(false);
    // Failures here are only logged, so the monitor's stream is still cleared afterwards.
    if (m_open) CloseAlarmFrameVideoStream(*Camera);
    Monitor->ClearStream();
    MotionInfo.reset();
}

void TQZAlarmDetectorVideo::PaintKeptMotionInfo(TQZDirectX* directX) {
    if (!MotionInfo || !directX) return;
    // Without a check box the info is drawn; with one, only while it is checked.
    if (ShowDetectorInfo && !ShowDetectorInfo->isChecked()) return;
    const TQZRect client = Monitor->ClientRect();
    // The client rectangle is read at each painting, so the kept info follows a resized monitor
    // even when no new frame has arrived.
    MotionInfo->Render(directX, CreateRenderData(TQZFloatRect::FromRect(client), false));
}

#include "moc_QZAlarmDetectorFrames.cpp"
