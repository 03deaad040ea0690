#pragma once
// What every detector and action kind page shares beyond the families of QZAlarmBaseFrames: the bases of the
// detectors that run on a server, the registration table of every kind page (wire class name, page class,
// family, whether the page keeps its design size and fits the editor around it), and the live video of the
// detector's camera that the camera kinds show (the camera's "dlg" stream with the detector's own motion
// information, kept per frame and drawn while the page asks for it).
//
// Kinds whose page is not built yet are registered with a pass-through page of the row's family and resize
// flag: it writes the stored configuration back unchanged, so opening and saving such a detector or action
// loses nothing.
#include <QObject>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "alarms/QZAlarmBaseFrames.h"
#include "sitecomponents/QZClientCameraMgr.h"

class QCheckBox;
class TQZDirectX;
class TQZVideoMonitor;

// ---------------------------------------------------------------------------------------------------------
// Server detector families

class TQZAlarmSystemDetectorSettingsFrame : public TQZAlarmDetectorSettingsFrame {
    Q_OBJECT
  public:
    using TQZAlarmDetectorSettingsFrame::TQZAlarmDetectorSettingsFrame;
};

class TQZAlarmSystemCameraDetectorSettingsFrame : public TQZAlarmSystemDetectorSettingsFrame {
    Q_OBJECT
  public:
    // CameraID from "CameraID" (null GUID when absent); a field of its own, apart from the on-board one.
    explicit TQZAlarmSystemCameraDetectorSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    TGUID CameraID;
};

// Forwards to RegisterAlarmDetectorFrameClass (one registry for every detector page).
int32_t RegisterAlarmSystemDetectorFrameClass(const std::string& className,
                                              const TQZAlarmSettingsFrameClass& frameClass);

// ---------------------------------------------------------------------------------------------------------
// Registration table

// The registration procedure of a row.
enum class TQZAlarmKindFamily { Camera, Device, Server, ServerCamera, Detector, Action };

struct TQZAlarmKindFrameRow {
    const char* WireClassName;
    const char* FrameClassName;
    TQZAlarmKindFamily Family;
    bool ResizesEditor;
};
// Every kind page, in table order (the block-motion page first).
std::span<const TQZAlarmKindFrameRow> AlarmKindFrameTable();

// The page class a row registers: the built page when there is one, else the pass-through page of the row.
TQZAlarmSettingsFrameClass AlarmKindFrameClass(const TQZAlarmKindFrameRow& row);
// Registers every row with its family's procedure and installs the block-motion page for the camera dialogs
// (SetAlarmDetectorMotionSettingsFrameFactory); called by RegisterAlarmFrames. A name registered already
// keeps its page. The returned procedure takes back the names this call registered and puts the camera
// dialogs' page it replaced back.
TQZUndoProc RegisterAlarmKindFrames();

// ---------------------------------------------------------------------------------------------------------
// Pauses

// The page's pause (TQZAlarmSettingsFrameArgs::RequestDelay) before it asks for its detector's motion
// information; empty: a single-shot timer.
using TQZAlarmFrameDelayProc = std::function<void(QObject* context, int ms, std::function<void()> run)>;
void AlarmFrameDelay(const TQZAlarmFrameDelayProc& delay, QObject* context, int ms,
                     std::function<void()> run);

// ---------------------------------------------------------------------------------------------------------
// Live video of a detector's camera

// The camera registry the pages use (the camera dialogs' registry, ClientCameraMgr by default).
TQZClientCameraMgrPtr AlarmFrameCameraRegistry();
// The maker's camera of that ID: "Camera unavailable." without a registry or for a camera it does not hold,
// "Quorvane camera required. (Source: TQZClientCameraMgr.GetQuorvaneCamera())" for another make.
std::shared_ptr<TQZQuorvaneClientCamera> AlarmFrameQuorvaneCamera(const TGUID& cameraID);
// Closes the camera's "dlg" stream in that registry, if there is one; a failure is only logged, since the
// pages close it while they are destroyed.
void CloseAlarmFrameVideoStream(TQZBaseClientCamera& camera);

// The "dlg" stream of the camera in the page's video control, bound to the detector: opened at construction
// (fails with "VideoStream already exist" when the camera has one of that name), the detector's motion
// information requested after the pause, the detector's information of every frame kept. Destruction
// switches the overlay off and closes the stream.
class TQZAlarmDetectorVideo : public QObject {
    Q_OBJECT
  public:
    TQZAlarmDetectorVideo(QObject* owner, TQZVideoMonitor* monitor,
                          std::shared_ptr<TQZQuorvaneClientCamera> camera, const TGUID& detectorID,
                          int requestDelayMs, const TQZAlarmFrameDelayProc& delay);
    ~TQZAlarmDetectorVideo() override;

    // Draws the kept information over the whole control (the paint handler of the camera kind pages).
    void PaintKeptMotionInfo(TQZDirectX* directX);

    TQZVideoMonitor* Monitor;
    std::shared_ptr<TQZQuorvaneClientCamera> Camera;
    TGUID DetectorID;
    // The bound detector's information of the last frame (nil when the frame carried none for it).
    IQZMotionInfoPtr MotionInfo;
    // Called after every received frame, once its information is kept.
    std::function<void(const IQZVideoFramePtr& frame)> OnFrame;
    // The kept information is drawn only while this is ticked (nil: always).
    QCheckBox* ShowDetectorInfo = nullptr;

  private:
    bool m_open = false;
};
