#pragma once
// The PTZ controller of one camera: every user action (move, step, zoom, focus, iris, presets, absolute
// positions, zoom to an area) becomes one command tree {CommandType, Data}, sent as "SetPTZCommand" to the
// "CameraManager" component of the server that handles the camera. Continuous moves go through a small
// thread that always sends only the latest pending move. The device-kind controllers derive from this class.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "comm/QZPTZCommon.h"
#include "foundation/QZClasses.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZThreads.h"

QZ_EXCEPTION_CLASS(EPTZControlException, QZException)

// {3693EF3C-09D1-4611-A9B5-46B727B1B4D2}
inline constexpr TGUID IID_IQZClientPTZController{
    0x3693EF3C, 0x09D1, 0x4611, {0xA9, 0xB5, 0x46, 0xB7, 0x27, 0xB1, 0xB4, 0xD2}};

using TQZPTZNameList = std::vector<std::string>;
using TQZPTZNamePairList = std::vector<std::pair<std::string, std::string>>;
using TQZPTZNamePositionList = std::vector<std::pair<std::string, int32_t>>;

class IQZClientPTZController : public virtual IQZInterface {
  public:
    virtual void Move(float dirX, float dirY) = 0;
    virtual void Step(TQZPTZStepDirection direction, int32_t speed, bool continuous) = 0;
    virtual void Zoom(TQZPTZZoomType type, double value) = 0;
    virtual void Focus(double focusSpeed) = 0;
    virtual void Iris(double irisSpeed) = 0;
    virtual void SetPosition(double pan, double tilt, double zoom) = 0;
    virtual void SelectCenterPoint(double pan, double tilt) = 0;
    virtual void SelectZoomArea(float x1, float y1, float x2, float y2) = 0;
    virtual void GoHome() = 0;
    virtual void EnterOSDMenu() = 0;
    virtual void LoadPreset(const std::string& name, bool home) = 0;
    virtual bool CreatePreset(const std::string& name, bool home) = 0;
    virtual bool RemovePreset(const std::string& name) = 0;
    virtual bool ApplyPresetChanges(const TQZPTZNameList& deleted, const TQZPTZNamePairList& renamed,
                                    const TQZPTZNameList& presetOrder,
                                    const TQZPTZNamePositionList& added) = 0;
    virtual int32_t IndexOfPreset(const std::string& name) = 0;
    virtual int32_t GetPresetCount() = 0;
    virtual void GetPresetName(int32_t index, std::string& name) = 0;
    virtual int32_t GetPresetPosition(int32_t index) = 0;
    virtual void SetPresetIndex(int32_t presetIndex) = 0;
    virtual void GotoPresetIndex(int32_t presetIndex) = 0;
    virtual void SaveSettings(IQZDataPtr& data) = 0;
    virtual void LoadSettings(IQZData& data) = 0;
};
using IQZClientPTZControllerPtr = std::shared_ptr<IQZClientPTZController>;

// How a command reaches one server of a site: the connection manager's CallServerComponentProc (SiteID,
// ServerID, ComponentID, ProcName, Data, Timeout in seconds), which connects the site on demand. The
// start-up installs it once the connection manager exists; without one every command fails with
// EPTZControlException "No connection manager.". The setter returns the procedure it replaced.
using TQZServerComponentProc =
    std::function<IQZDataPtr(const TGUID& siteID, const TGUID& serverID, const std::string& componentID,
                             const std::string& procName, const IQZDataPtr& data, int32_t timeout)>;
TQZServerComponentProc SetPTZServerComponentProc(TQZServerComponentProc proc);

inline constexpr int32_t kPTZCommandTimeout = 300;
inline constexpr int32_t kPTZSetConfigTimeout = 360;

class TQZClientPTZControllerBase : public TQZInterfacedObject, public virtual IQZClientPTZController {
  public:
    // Makes the settings and starts the move thread.
    TQZClientPTZControllerBase(const TGUID& siteID, const TGUID& serverID, const TGUID& cameraID);
    ~TQZClientPTZControllerBase() override;

    const TGUID& SiteID() const { return m_siteID; }
    const TGUID& ServerID() const { return m_serverID; }
    const TGUID& CameraID() const { return m_cameraID; }

    // Sends the command tree as "SetPTZCommand" {CameraID, ClientID, Data} to the camera's server.
    virtual IQZDataPtr SendCommand(const IQZDataPtr& command, int32_t timeout);
    // False, with a nil result, when anything failed; the failure is logged. 360 s for ptzSetConfig, 300 s
    // for every other type.
    bool ExecuteCommand(TQZPTZCommandType commandType, const IQZDataPtr& data, IQZDataPtr& result);
    void ExecuteSimpleCommand(TQZPTZCommandType commandType, const IQZDataPtr& data);

    void Move(float dirX, float dirY) override;
    void Step(TQZPTZStepDirection direction, int32_t speed, bool continuous) override;
    void Zoom(TQZPTZZoomType type, double value) override;
    void Focus(double focusSpeed) override;
    void Iris(double irisSpeed) override;
    void SetPosition(double pan, double tilt, double zoom) override;
    void SelectCenterPoint(double pan, double tilt) override;
    void SelectZoomArea(float x1, float y1, float x2, float y2) override;
    // LoadPreset("home", true).
    void GoHome() override;
    void EnterOSDMenu() override;
    void LoadPreset(const std::string& name, bool home) override;
    // EPTZControlException "Preset name already exists." (nothing sent) or "Failed to create PTZ preset.";
    // a created non-home preset joins the list with position -1. True otherwise.
    bool CreatePreset(const std::string& name, bool home) override;
    // EPTZControlException "Failed to remove PTZ preset."; a removed preset leaves the list. True otherwise.
    bool RemovePreset(const std::string& name) override;
    // One ptzPresetChanges command; the presets the server could not remove or rename raise one
    // EPTZControlException naming them. Communication errors pass on. True when an answer came.
    bool ApplyPresetChanges(const TQZPTZNameList& deleted, const TQZPTZNamePairList& renamed,
                            const TQZPTZNameList& presetOrder, const TQZPTZNamePositionList& added) override;
    int32_t IndexOfPreset(const std::string& name) override;
    int32_t GetPresetCount() override;
    void GetPresetName(int32_t index, std::string& name) override;
    int32_t GetPresetPosition(int32_t index) override;
    void SetPresetIndex(int32_t presetIndex) override;
    void GotoPresetIndex(int32_t presetIndex) override;
    void SaveSettings(IQZDataPtr& data) override;
    void LoadSettings(IQZData& data) override;

  private:
    // Sends only the latest pending move; an unsent earlier one is dropped.
    class TPTZThread : public TQZThread {
      public:
        explicit TPTZThread(TQZClientPTZControllerBase* controller);
        void Post(IQZDataPtr command);
        void BeforeDestruction() override;

      protected:
        void Execute() override;

      private:
        TQZClientPTZControllerBase* m_controller;
        std::mutex m_lock;
        IEventPtr m_event;
        IQZDataPtr m_command;
    };

    // Sends the preset data; true only when the call succeeded and returned a result.
    bool PresetCommand(TQZPTZCommandType commandType, const std::string& name, bool home);

    TGUID m_siteID;
    TGUID m_serverID;
    TGUID m_cameraID;
    TQZPTZSettings m_settings;
    TQZThreadPtr<TPTZThread> m_thread;
};

// The command tree {CommandType, Data}; Data is left out when nil.
IQZDataPtr CreatePTZCommand(TQZPTZCommandType commandType, const IQZDataPtr& data);
