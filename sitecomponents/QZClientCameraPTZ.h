#pragma once
// The PTZ controller every client camera owns, and its auto-PTZ controller. The controller sends through the
// camera (SendPTZCommand: "SetPTZCommand" to the camera's current server, an answer only when its "Result" is
// "Ok"), keeps the camera's presets and automatic-PTZ settings, and turns the preset errors into an error box
// and false. The auto-PTZ controller keeps the last known state of the server's automatic PTZ and sends the
// fixed-point commands of the auto-PTZ configuration.
//
// It sits here, beside the camera that creates it, rather than with the device kinds: the camera makes its
// controller before it loads its record. The error box reaches the user through the camera's UI hooks.
#include <cstdint>
#include <memory>
#include <string>

#include "comm/QZPTZCommon.h"
#include "sitecomponents/QZClientPTZController.h"

class TQZBaseClientCamera;
class TQZClientPTZController;

// {C59DF9F8-AF03-4DBC-8D8E-4F32FB00EDF3}
inline constexpr TGUID IID_IQZClientAutoPTZController{
    0xC59DF9F8, 0xAF03, 0x4DBC, {0x8D, 0x8E, 0x4F, 0x32, 0xFB, 0x00, 0xED, 0xF3}};

// True when the name has fewer than 32 characters (code points of its UTF-8 form).
bool CheckForValidPresetName(const std::string& name);
inline constexpr size_t kMaxPresetNameLength = 31;

class IQZClientAutoPTZController {
  public:
    virtual ~IQZClientAutoPTZController() = default;
    virtual bool GetAutoPTZEnabled() = 0;
    // Sends ptzSetAutoPTZState {"Enabled"} only when on differs from the known state.
    virtual void SetAutoPTZEnabled(bool on) = 0;
    // Always sends {"Enabled", "OpenForTestCalibrate": true}.
    virtual void SetAutoPTZEnabledForTest(bool on) = 0;
    // ptzGetConfig; the answer's "AutoPTZEnabled" becomes the known state.
    virtual void RefreshAutoPTZState() = 0;
    virtual TQZAutoPTZSettings& GetAutoPTZSettings() = 0;
    virtual IQZDataPtr GetConfig() = 0;
    virtual bool SetConfig(const IQZDataPtr& config) = 0;
    virtual bool GetFixedPointPosition(const TGUID& fixedCameraID, int32_t pointIndex,
                                       TQZPTZPosition& position) = 0;
    virtual void GetFixedPoints(const TGUID& fixedCameraID, TQZPTZFixedPointArray& points) = 0;
    virtual void SaveFixedPoint(const TGUID& fixedCameraID, const TGUID& fixedCameraSiteID,
                                int32_t pointIndex, const TQZPTZRect& fixedPeopleRect, bool usePTZPeopleRect,
                                const TQZPTZRect& ptzPeopleRect) = 0;
    virtual void MoveToFixedPoint(const TGUID& fixedCameraID, int32_t pointIndex) = 0;
    virtual void RemoveFixedPoint(const TGUID& fixedCameraID, int32_t pointIndex) = 0;
    virtual void MoveToPoint(const TGUID& fixedCameraID, int32_t x, int32_t y) = 0;
    virtual void AutoMoveToPoint(int32_t moveX, int32_t moveY, int32_t screenWidth, int32_t screenHeight) = 0;
    virtual void SetDefaultPosition(bool enabled, int32_t waitBeforeJumpSec, bool updatePosition) = 0;
};
using IQZClientAutoPTZControllerPtr = std::shared_ptr<IQZClientAutoPTZController>;

class TQZClientAutoPTZController : public IQZClientAutoPTZController {
  public:
    explicit TQZClientAutoPTZController(TQZClientPTZController* controller) : Controller(controller) {}

    bool GetAutoPTZEnabled() override { return AutoPTZEnabled; }
    void SetAutoPTZEnabled(bool on) override;
    void SetAutoPTZEnabledForTest(bool on) override;
    void RefreshAutoPTZState() override;
    TQZAutoPTZSettings& GetAutoPTZSettings() override;
    IQZDataPtr GetConfig() override;
    bool SetConfig(const IQZDataPtr& config) override;
    bool GetFixedPointPosition(const TGUID& fixedCameraID, int32_t pointIndex,
                               TQZPTZPosition& position) override;
    void GetFixedPoints(const TGUID& fixedCameraID, TQZPTZFixedPointArray& points) override;
    void SaveFixedPoint(const TGUID& fixedCameraID, const TGUID& fixedCameraSiteID, int32_t pointIndex,
                        const TQZPTZRect& fixedPeopleRect, bool usePTZPeopleRect,
                        const TQZPTZRect& ptzPeopleRect) override;
    void MoveToFixedPoint(const TGUID& fixedCameraID, int32_t pointIndex) override;
    void RemoveFixedPoint(const TGUID& fixedCameraID, int32_t pointIndex) override;
    void MoveToPoint(const TGUID& fixedCameraID, int32_t x, int32_t y) override;
    void AutoMoveToPoint(int32_t moveX, int32_t moveY, int32_t screenWidth, int32_t screenHeight) override;
    void SetDefaultPosition(bool enabled, int32_t waitBeforeJumpSec, bool updatePosition) override;

    bool AutoPTZEnabled = false;
    TQZClientPTZController* Controller; // the owner

  private:
    // Sends ptzSetAutoPTZState; the known state follows only an answered command.
    void SendState(bool on, bool forTest);
};

class TQZClientPTZController : public TQZClientPTZControllerBase {
  public:
    // The camera owns the controller; the back reference is plain.
    explicit TQZClientPTZController(TQZBaseClientCamera* camera);

    // Through the camera's SendPTZCommand; nil (no answer) once the camera is gone.
    IQZDataPtr SendCommand(const IQZDataPtr& command, int32_t timeout) override;
    // The base operations; an error of the program's own family is shown in an error box and gives false.
    bool CreatePreset(const std::string& name, bool home) override;
    bool RemovePreset(const std::string& name) override;
    bool ApplyPresetChanges(const TQZPTZNameList& deleted, const TQZPTZNamePairList& renamed,
                            const TQZPTZNameList& presetOrder, const TQZPTZNamePositionList& added) override;

    IQZClientAutoPTZControllerPtr GetAutoPTZController() { return AutoPTZController; }
    // {"Presets", "Positions"}.
    IQZDataPtr GetPTZSettings();
    // {"FixCameras"}.
    IQZDataPtr GetAutoPTZSettings();
    void SetPTZSettings(IQZData& data) { LoadSettings(data); }
    void SetAutoPTZSettings(IQZData& data) { m_autoPTZ.LoadFromQZData(data); }
    TQZAutoPTZSettings& AutoPTZSettings() { return m_autoPTZ; }
    TQZBaseClientCamera* GetCamera() const { return Camera; }

    TQZBaseClientCamera* Camera;
    IQZClientAutoPTZControllerPtr AutoPTZController;

  private:
    // A pane or the pad may hold the controller a little longer than the camera lives: commands then find
    // no camera instead of a freed one.
    std::weak_ptr<TQZBaseClientCamera> m_cameraRef;
    TQZAutoPTZSettings m_autoPTZ;
};
using TQZClientPTZControllerPtr = std::shared_ptr<TQZClientPTZController>;

// The camera's controller; EPTZControlException "Cannot create PTZ controller for unkonow object!" (spelled
// so) without a camera.
TQZClientPTZControllerPtr CreateClientPTZController(TQZBaseClientCamera* camera);
