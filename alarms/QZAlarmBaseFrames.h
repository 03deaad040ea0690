#pragma once
// The families of alarm settings pages and the two registries that map a wire class name to a page class.
//
// Detector pages read "DetectorID" (on-board ones also "DeviceID", camera ones "CameraID") from the
// definition record when they are made and keep their configuration in "Parameters"/"Config"; action pages
// read "ActionID" and keep theirs in "Config". A kind page derives from its family, fills its controls from
// GetStoredConfig in its constructor and builds GetEditedConfig; it registers under its wire class name from
// RegisterAlarmFrames (never from a static initialiser: a static library drops those).
//
// The detector registry lives here; the action registry is the supported-action registry of
// sitecomponents/QZAlarmObjects (the page class rides in its std::any), so an action class counts as
// supported exactly when a page is registered for it. Registration happens at start-up on the UI thread;
// names compare exactly (a name differing only in letter case is another entry).
#include <initializer_list>
#include <string>

#include "devices/QZAlarmSettingsFrames.h"
#include "foundation/QZGuid.h"
#include "foundation/QZUndo.h"
#include "sitecomponents/QZAlarmObjects.h"

QZ_EXCEPTION_CLASS(EQZAlarmDetectorSettingsFrame, EQZAlarmBaseSettingsFrame)
QZ_EXCEPTION_CLASS(EQZAlarmOnBoardDetectorSettingsFrame, EQZAlarmDetectorSettingsFrame)
QZ_EXCEPTION_CLASS(EQZAlarmOnBoardCameraDetectorSettingsFrame, EQZAlarmOnBoardDetectorSettingsFrame)
QZ_EXCEPTION_CLASS(EQZAlarmActionSettingsFrame, EQZAlarmBaseSettingsFrame)

// ---------------------------------------------------------------------------------------------------------
// Families

class TQZAlarmDetectorSettingsFrame : public TQZAlarmBaseSettingsFrame {
    Q_OBJECT
  public:
    // DetectorID from "DetectorID" (null GUID when absent).
    explicit TQZAlarmDetectorSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    // "Parameters"/"Config" of the definition, created empty when missing.
    IQZDataPtr GetStoredConfig() override;
    // {"Config": GetEditedConfig}, guarded.
    IQZDataPtr GetSettingsData() override;
    // "Parameters" of Target := GetSettingsData.
    void WriteToDefinition(const IQZDataPtr& target) override;
    std::string GetFrameCaption() const override { return "&Detector"; }

    TGUID DetectorID;
};

class TQZAlarmOnBoardDetectorSettingsFrame : public TQZAlarmDetectorSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmOnBoardDetectorSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    TGUID DeviceID;
};

class TQZAlarmOnBoardCameraDetectorSettingsFrame : public TQZAlarmOnBoardDetectorSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmOnBoardCameraDetectorSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    // Raises EQZAlarmOnBoardCameraDetectorSettingsFrame "Camera unavailable." (a page whose camera is gone).
    [[noreturn]] static void RaiseCameraNotAssigned();
    TGUID CameraID;
};

class TQZAlarmActionSettingsFrame : public TQZAlarmBaseSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmActionSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    // "Config" of the definition, created empty when missing.
    IQZDataPtr GetStoredConfig() override;
    // GetEditedConfig itself, guarded.
    IQZDataPtr GetSettingsData() override;
    // "Config" of Target := GetSettingsData.
    void WriteToDefinition(const IQZDataPtr& target) override;
    std::string GetFrameCaption() const override { return "&Action"; }
    // Refuses edits the servers could not carry out before anything is sent: raises
    // EQZAlarmActionSettingsFrame with a text for the operator and puts the focus on the field to fill in.
    // Every edit passes by default.
    virtual void CheckEditedConfig() {}

    TGUID ActionID;
};

// ---------------------------------------------------------------------------------------------------------
// Registries

class TQZAlarmFrameRegistry {
  public:
    virtual ~TQZAlarmFrameRegistry() = default;
    // Adds a pair the caller has checked; the pair's index.
    virtual int32_t Add(const std::string& className, const TQZAlarmSettingsFrameClass& frameClass) = 0;
    // Empty when the name is not registered.
    virtual TQZAlarmSettingsFrameClass Find(const std::string& className) = 0;
};

// Created on first use, live for the whole run.
TQZAlarmFrameRegistry& AlarmDetectorFrameRegistry();
TQZAlarmFrameRegistry& AlarmActionFrameRegistry();

// EQZAlarmBaseSettingsFrame "Cannot register frame class." for an empty name or class, "Frame already
// registered (%s)." for a name present; else the pair's index.
int32_t RegisterAlarmBaseFrameClass(const std::string& className, TQZAlarmFrameRegistry& registry,
                                    const TQZAlarmSettingsFrameClass& frameClass);
TQZAlarmSettingsFrameClass GetAlarmBaseFrameClass(const std::string& className,
                                                  TQZAlarmFrameRegistry& registry);

int32_t RegisterAlarmDetectorFrameClass(const std::string& className,
                                        const TQZAlarmSettingsFrameClass& frameClass);
// One registry holds every detector page: these two forward to RegisterAlarmDetectorFrameClass.
int32_t RegisterAlarmOnBoardDetectorFrameClass(const std::string& className,
                                               const TQZAlarmSettingsFrameClass& frameClass);
int32_t RegisterAlarmOnBoardCameraDetectorFrameClass(const std::string& className,
                                                     const TQZAlarmSettingsFrameClass& frameClass);
// Empty when none is registered (the editor then shows no kind tab).
TQZAlarmSettingsFrameClass GetAlarmDetectorFrameClass(const std::string& className);
// Takes a detector registration back (tests registering their own kinds).
void UnregisterAlarmDetectorFrameClass(const std::string& className);

// On the supported-action registry (its UnregisterAlarmActionFrameClass takes a registration back). The
// overload over std::any there stays for classes of other shapes; GetAlarmActionFrameClass answers empty
// for those.
int32_t RegisterAlarmActionFrameClass(const std::string& className,
                                      const TQZAlarmSettingsFrameClass& frameClass);
TQZAlarmSettingsFrameClass GetAlarmActionFrameClass(const std::string& className);

// Registers every kind page of the alarm configuration and the camera dialogs' block motion page: the
// program's "alarms" module at start (which sets the control centre's alarm slot itself); tests call it too.
// A name registered already keeps its page, so a second call registers no name twice. The returned procedure
// takes back the names this call registered and puts the motion page back.
TQZUndoProc RegisterAlarmFrames();

class QDoubleSpinBox;
class QSpinBox;
class QVBoxLayout;
class QWidget;
// The detector frames' widget rows: widgets side by side (re-parented into the row), then a stretch, the row
// appended to body; named spin boxes from 0 to maximum.
QWidget* AddAlarmWidgetRow(QWidget* parent, QVBoxLayout* body, std::initializer_list<QWidget*> widgets);
QDoubleSpinBox* NewAlarmDoubleSpin(const char* name, double maximum, int decimals);
QSpinBox* NewAlarmSpin(const char* name, int maximum);
