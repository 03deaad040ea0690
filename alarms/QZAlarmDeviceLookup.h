#pragma once
// The name of a device as the site's device manager knows it, for the alarm list pages. Apart from the pages
// because the device manager's header and the camera registry's cannot share a translation unit.
#include <memory>
#include <string>

#include "foundation/QZGuid.h"

class IQZSiteConnection;

// False (Name untouched) when the site's device manager does not know the device.
bool FindAlarmDeviceName(const std::shared_ptr<IQZSiteConnection>& site, const TGUID& deviceID,
                         std::string& name);
