#pragma once
// The login name and password the add-device form offers for a device class. They are settings, not code:
// the section [DeviceDefaults] of the program's ini ("<class>.LoginName", "<class>.Password"), else the same
// section of the shipped "DeviceDefaults.ini" (data/ beside the program, or the source tree's data/), and
// over either the local settings store's section "DeviceDefaults" {<class>: {"LoginName", "Password"}}.
// The values are never logged.
#include <string>
#include <utility>

#include "foundation/QZScopedOverride.h"

struct TQZDeviceDefault {
    std::string LoginName;
    std::string Password;
};

TQZDeviceDefault GetDeviceDefault(const std::string& deviceClass);

// The ini files read, in order of precedence (the program's ini, the shipped file); both empty: the files
// beside the program. A test's replacement held for the life of the object; the previous pair comes back
// when it goes.
using TQZDeviceDefaultsIniFiles = std::pair<std::string, std::string>;
class TQZScopedDeviceDefaultsIniFiles : TQZScopedOverride<TQZDeviceDefaultsIniFiles> {
  public:
    TQZScopedDeviceDefaultsIniFiles(const std::string& programIni, const std::string& shippedIni);
    ~TQZScopedDeviceDefaultsIniFiles();
};
