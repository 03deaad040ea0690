#pragma once
// The camera kinds of the other makers' devices: their configuration records, the dialogs they bind to the
// codes 0 to 4, the address they show and the direct commands their dialogs send. The maker's own kind
// (TQZQuorvaneClientCamera) lives with the base camera, since the camera registry hands it out by type.
#include <cstdint>
#include <functional>
#include <string>

#include "comm/QZSiteConnection.h"
#include "foundation/QZData.h"
#include "sitecomponents/QZBaseClientCamera.h"

class TQZBoschConfigDialog;

// Encoder streams: 1 or 2 (any other value stands for 1 on the page).
class TQZBoschClientCamera : public TQZBaseClientCamera {
  public:
    void LoadFromQZData(IQZData& record) override;
    IQZDataPtr SaveToQZData() override;
    void AssignFromDevice(const TQZBaseClientDevicePtr& device) override;
    bool IsSettingDialogSupported(uint8_t code) override;
    void ShowSettingDialog(uint8_t code, const IQZSiteConnectionPtr& host, IQZDataPtr& result) override;

    std::string GetPassword();
    std::string GetLoginName();
    int32_t GetEncoderForMonitoring();
    int32_t GetEncoderForRecording();
    void SetEncoders(int32_t monitoring, int32_t recording);
    bool GetUserPTZSettings();
    bool GetPTZ();
    std::string GetModelName();

    // How the camera's web configuration dialog is run (empty: modally, exec).
    std::function<void(TQZBoschConfigDialog& dialog)> ConfigDialogRunner;

  private:
    std::string m_password;
    std::string m_loginName;
    int32_t m_encoderForMonitoring = 1;
    int32_t m_encoderForRecording = 1;
    bool m_userPTZSettings = false;
    bool m_ptz = false;
    std::string m_modelName;
};

// Video format 3 (Motion JPEG) unless the record says otherwise.
class TQZAxisClientCamera : public TQZBaseClientCamera {
  public:
    void LoadFromQZData(IQZData& record) override;
    IQZDataPtr SaveToQZData() override;
    void AssignFromDevice(const TQZBaseClientDevicePtr& device) override;
    bool IsSettingDialogSupported(uint8_t code) override;

    int32_t GetVideoFormat();
    void SetVideoFormat(int32_t format);

  private:
    int32_t m_videoFormat = 3;
};

// The kinds whose dialogs talk to the camera itself through the server ("ExecuteDirectCommand").
class TQZDirectCommandClientCamera : public TQZBaseClientCamera {
  public:
    void AssignFromDevice(const TQZBaseClientDevicePtr& device) override;
    // "ExecuteDirectCommand" {CameraID, Command, Data, TimeoutInSec} to the camera's current server of the
    // host site; a timeout of 0 means 300 s; a nil Data is left out. Errors pass to the caller.
    IQZDataPtr ExecuteDirectCommand(const IQZSiteConnectionPtr& host, const std::string& command,
                                    int32_t timeoutSeconds, const IQZDataPtr& data);
};

class TQZHikvisionClientCamera : public TQZDirectCommandClientCamera {
  public:
    bool IsSettingDialogSupported(uint8_t code) override;
    void ShowSettingDialog(uint8_t code, const IQZSiteConnectionPtr& host, IQZDataPtr& result) override;

    IQZDataPtr GetImageSettings(const IQZSiteConnectionPtr& host);
    void SetImageSettings(const IQZSiteConnectionPtr& host, const IQZDataPtr& data);
    IQZDataPtr GetMotionDetector(const IQZSiteConnectionPtr& host);
    void SetMotionDetector(const IQZSiteConnectionPtr& host, const IQZDataPtr& data);
    IQZDataPtr GetVideoSettings(const IQZSiteConnectionPtr& host);
    void SetVideoSettings(const IQZSiteConnectionPtr& host, const IQZDataPtr& data);
};

class TQZDynaColorClientCamera : public TQZDirectCommandClientCamera {
  public:
    void LoadFromQZData(IQZData& record) override;
    IQZDataPtr SaveToQZData() override;
    bool IsSettingDialogSupported(uint8_t code) override;
    void ShowSettingDialog(uint8_t code, const IQZSiteConnectionPtr& host, IQZDataPtr& result) override;

    int32_t GetVideoFormat();
    void SetVideoFormat(int32_t format);

    // The camera's own video adjustment, distinct from the server's GetVideoAdjustment/SetVideoAdjustment.
    IQZDataPtr GetDirectVideoAdjustment(const IQZSiteConnectionPtr& host);
    void SetDirectVideoAdjustment(const IQZSiteConnectionPtr& host, const IQZDataPtr& data);
    IQZDataPtr GetMotionDetector(const IQZSiteConnectionPtr& host);
    void SetMotionDetector(const IQZSiteConnectionPtr& host, const IQZDataPtr& data);

  private:
    int32_t m_videoFormat = 3;
};

// Code 3 is reported but no dialog is bound to it.
class TQZZpwn4ClientCamera : public TQZBaseClientCamera {
  public:
    bool IsSettingDialogSupported(uint8_t code) override;
};

class TQZVarnex2ClientCamera : public TQZBaseClientCamera {};
