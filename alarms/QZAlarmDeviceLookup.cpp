/*
 * Resolves a device ID to a name through the site's "DeviceManager" component; name is assigned
 * after the lookup has succeeded, so a miss leaves it alone.
 */
#include "alarms/QZAlarmDeviceLookup.h"

#include "comm/QZSiteConnection.h"
#include "sitecomponents/QZClientDeviceManager.h"
#include "sitecomponents/QZSiteComponents.h"

bool FindAlarmDeviceName(const std::shared_ptr<IQZSiteConnection>& site, const TGUID& deviceID,
                         std::string& name) {
    auto devices = GetSiteComponentAs<TQZClientDeviceManager>(site, "DeviceManager");
    IQZDevicePtr device = devices->FindDevice(deviceID);
    if (!device) return false;
    name = device->GetName();
    return true;
}
