#pragma once
// A camera detector's configuration record {"Class", "Data"} as the dialogs edit it and the camera model
// sends it to the server, and the registry of conversions that turn a kind's stored configuration into the
// form the device takes.
#include <memory>
#include <string>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"

// {5003027C-CF07-49A1-9F24-3382A889A816}
inline constexpr TGUID IID_IQZMotionDetectorSettings{
    0x5003027C, 0xCF07, 0x49A1, {0x9F, 0x24, 0x33, 0x82, 0xA8, 0x89, 0xA8, 0x16}};

class IQZMotionDetectorSettings {
  public:
    virtual ~IQZMotionDetectorSettings() = default;
    virtual std::string GetClass() = 0;
    // The tree itself, shared with whoever made the container.
    virtual IQZDataPtr GetData() = 0;
    virtual void SetData(const IQZDataPtr& data) = 0;
    // A new tree {"Class", "Data"}; no "Data" item while the data is nil.
    virtual IQZDataPtr SaveToQZData() = 0;
    // The same with "Data" replaced by the "Config" of the kind's conversion, when the kind has one.
    virtual IQZDataPtr SaveConvertedToQZData() = 0;
};
using IQZMotionDetectorSettingsPtr = std::shared_ptr<IQZMotionDetectorSettings>;

// "Class" (defaultClass when absent) and the child "Data" of record (created empty there when absent).
IQZMotionDetectorSettingsPtr CreateMotionDetectorSettings(const IQZDataPtr& record,
                                                          const std::string& defaultClass);
IQZMotionDetectorSettingsPtr CreateMotionDetectorSettingsOfClass(const std::string& className,
                                                                 const IQZDataPtr& data);

// Takes a kind's stored "Data" and returns a new tree holding a "Config" child.
using TQZMotionDetectorSettingsDataConvertProc = IQZDataPtr (*)(const IQZDataPtr& data);
void RegisterMotionDetectorSettingsDataConvertProc(const std::string& className,
                                                   TQZMotionDetectorSettingsDataConvertProc proc);
// The first registered under the exact name, else DefaultMotionDetectorSettingsDataConvertProc.
TQZMotionDetectorSettingsDataConvertProc
GetMotionDetectorSettingsDataConvertProc(const std::string& className);
// Returns the tree it is given.
IQZDataPtr DefaultMotionDetectorSettingsDataConvertProc(const IQZDataPtr& data);
// Empties the conversion registry (tests start over with it).
void DoneMotionDetectorSettingsDataConvertProcs();
