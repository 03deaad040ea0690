#pragma once
// The login name and password the add-device form offers for a device class. They are settings, not code:
// the section [DeviceDefaults] of the program's ini ("<class>.LoginName", "<class>.Password"), else the same
// section of the shipped "DeviceDefaults.ini" (data/ beside the program, or the source tree's data/), and
// over either the local settings store's section "DeviceDefaults" {<class>: {"LoginName", "Password"}}.
// The values are never logged.
#include <string>

struct TQZDeviceDefault {
    std::string LoginName;
    std::string Password;
};

TQZDeviceDefault GetDeviceDefault(const std::string& deviceClass);

// The ini files read, in order of precedence; empty: the program's ini, then the shipped file. For tests.
void SetDeviceDefaultsIniFiles(const std::string& programIni, const std::string& shippedIni);
