#pragma once
// Automatic PTZ of the test site's PTZ camera, for the automatic PTZ configuration dialog. Registered after
// TQZTestPTZCameras, it answers "SetPTZCommand" in its place: every command is recorded and answered with
// "AutoPTZ" (the fixed points kept per fixed camera, each with the pan, tilt and zoom the camera had when the
// point was saved); ptzGetConfig answers "Config" and "AutoPTZEnabled"; ptzSetAutoPTZState sets the state
// (not in test mode); ptzSetConfig keeps "Config"; the fixed-point commands save, remove and visit points.
// Knobs: the "Result" text of one command type (a fault), the stored "Config".
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "comm/QZPTZCommon.h"
#include "foundation/QZData.h"
#include "testserver/QZTestServer.h"

class TQZTestAutoPTZ {
  public:
    void Register(TQZTestServer& server);

    // Knobs.
    void SetAutoPTZEnabled(bool on);
    bool GetAutoPTZEnabled() const;
    void SetConfig(const IQZDataPtr& config);
    // The answer's "Result" for commands of the type (a fault); empty: "Ok".
    void SetFault(const std::string& commandType, const std::string& result);
    // Stores a point for the fixed camera as a save would, at the given position.
    void AddFixedPoint(const TGUID& fixedCameraID, const TQZPTZFixedPoint& point);
    std::vector<TQZPTZFixedPoint> FixedPoints(const TGUID& fixedCameraID) const;

    // The "Data" of every command, and the command types in order.
    std::vector<IQZDataPtr> Commands(const std::string& commandType) const;
    std::vector<std::string> CommandTypes() const;
    void ClearCommands();

  private:
    IQZDataPtr Answer(const IQZDataPtr& request);
    IQZDataPtr SettingsRecord() const;

    mutable std::mutex m_lock;
    std::vector<std::pair<std::string, IQZDataPtr>> m_commands;
    std::map<std::string, std::string> m_faults;
    bool m_enabled = false;
    IQZDataPtr m_config;
    std::map<std::string, std::vector<TQZPTZFixedPoint>> m_points; // by braced fixed camera ID
    double m_pan = 10, m_tilt = 20, m_zoom = 3;                    // the camera's position
};
