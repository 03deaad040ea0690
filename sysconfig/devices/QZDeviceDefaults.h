#pragma once
// The login name and password the add-device form offers for a device class. They are settings, not code:
// the section [DeviceDefaults] of the program's ini ("<class>.LoginName", "<class>.Password"), else the same
// section of the shipped "DeviceDefaults.ini" (data/ beside the program, or the source tree's data/), and
// over either the local settings store's section "DeviceDefaults" {<class>: {"LoginName", "Password"}}.
// The values are never logged.
#include <string>

class TQZConfig;

struct TQZDeviceDefault {
    std::string LoginName;
    std::string Password;
};

// Where the defaults are read: the ini files in order of precedence (the program's ini, the shipped file;
// an empty name is skipped) and the settings store over them (nil: none).
struct TQZDeviceDefaultsSources {
    std::string ProgramIni;
    std::string ShippedIni;
    TQZConfig* Settings = nullptr;
};

TQZDeviceDefault GetDeviceDefault(const std::string& deviceClass, const TQZDeviceDefaultsSources& sources);
// The default from the program's sources: its ini and the shipped file beside it, under the process's
// LocalConfig.
TQZDeviceDefault GetDeviceDefault(const std::string& deviceClass);
