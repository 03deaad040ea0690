#pragma once
// The settings the other makers' cameras keep themselves, reached through "CameraManager"
// "ExecuteDirectCommand" {CameraID, Command, Data}: a DynaColor camera's named parameters
// ("GetVideoAdjustment" answers {"Config": "Root."-prefixed texts}, "SetVideoAdjustment" takes {"Config":
// bare names}) and a HIKvision camera's image settings ("GetImageSettings"/"SetImageSettings") and video
// settings ("GetVideoSettings"/"SetVideoSettings", with "SupportedResolutions"). These direct commands are
// not the component procedures "GetVideoAdjustment"/"SetVideoAdjustment" of the same name. Registered after
// the procedure it extends (the device kinds' echo), it hands every other camera and command to it.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestServer.h"

class TQZTestVendorSettings {
  public:
    // A DynaColor camera with every parameter; without "Root.IR.Mode" when told.
    void AddDynaColorCamera(const TGUID& cameraID, bool withIRMode);
    // A HIKvision camera: image settings 100/120/140/160, video settings {SupportedResolutions [19, 16, 3],
    // Resolution 16, VideoBitRateInKbps 4096, VideoFrameRate 14}.
    void AddHikvisionCamera(const TGUID& cameraID);

    void Register(TQZTestServer& server);

    // What the camera holds now (copies). For DynaColor the "Config" tree with "Root." names.
    IQZDataPtr Parameters(const TGUID& cameraID) const;
    IQZDataPtr ImageSettings(const TGUID& cameraID) const;
    IQZDataPtr VideoSettings(const TGUID& cameraID) const;
    // Replaces what the camera holds.
    void SetParameters(const TGUID& cameraID, const IQZDataPtr& config);
    void SetImageSettings(const TGUID& cameraID, const IQZDataPtr& settings);
    void SetVideoSettings(const TGUID& cameraID, const IQZDataPtr& settings);

    // Knobs: the camera does not answer reads, writes.
    void SetFailGet(bool on);
    void SetFailSet(bool on);

    // The "Data" of every command of that name that reached one of these cameras, in order.
    std::vector<IQZDataPtr> Sent(const std::string& command) const;
    void ClearSent();

  private:
    struct TCamera {
        IQZDataPtr Parameters, ImageSettings, VideoSettings;
    };
    IQZDataPtr Answer(const TGUID& cameraID, const std::string& command, const IQZDataPtr& data,
                      bool& handled);

    mutable std::mutex m_lock;
    std::map<std::string, TCamera> m_cameras; // by GUIDToName
    std::map<std::string, std::vector<IQZDataPtr>> m_sent;
    bool m_failGet = false, m_failSet = false;
};
