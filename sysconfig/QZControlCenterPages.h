#pragma once
// The registration procedures the control centre calls in its fixed order, and the start-up step that makes
// the System Configuration frame build this centre. A procedure whose page is not built yet registers the
// page's tree path, caption, description and rights over a frame that only names the page, so the tree
// shows what the user may administer.
#include <string>

#include "shell/window/QZSystemSettingsFrame.h"

void RegisterQZSiteControlCenterItem(IQZControlCenter& centre);
void RegisterQZSiteServersControlCenterItem(IQZControlCenter& centre);
void RegisterQZSiteClientsControlCenterItem(IQZControlCenter& centre);
void RegisterQZDomainControlCenterItem(IQZControlCenter& centre);
void RegisterQZSecurityMainControlCenterItem(IQZControlCenter& centre);
// "Security/Rights" only with the debug option "EnableSecurityRightsPage".
void RegisterQZSecurityControlCenterItem(IQZControlCenter& centre);
void RegisterQZEventLogMainControlCenterItem(IQZControlCenter& centre);
void RegisterQZStorageControlCenterItem(IQZControlCenter& centre);
// The storage groups item (QZDeviceGroupMgrControlCenterFrame) over its page.
void RegisterQZDeviceGroupManagerControlCenterItem(IQZControlCenter& centre);
// The device list item (QZDeviceManagerControlCenterItem) over a placeholder page until the page exists.
void RegisterQZDeviceManagerControlCenterItem(IQZControlCenter& centre);
void RegisterQZCameraManagerControlCenterItem(IQZControlCenter& centre);
void RegisterQZLoadBalancingControlCenterItem(IQZControlCenter& centre);
void RegisterQZAccessoriesControlCenterItem(IQZControlCenter& centre);
void RegisterQZMultiIOManagerControlCenterItem(IQZControlCenter& centre);
void RegisterQZTrafficLoggerManagerControlCenterItem(IQZControlCenter& centre);
// The stand-ins of the alarm pages and the map page, used while their folders install no procedure of their
// own (SetControlCenterRegistrationProc).
void RegisterQZAlarmControlCenterItem(IQZControlCenter& centre);
void RegisterQZConfigureMapStandInItem(IQZControlCenter& centre);

// A page frame that only names its page: the caption, a note, and the node pictures "CCIImageList" (count
// pictures).
class TQZPendingPageFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    TQZPendingPageFrame(const std::string& caption, QWidget* parent = nullptr, int32_t images = 1);
    TQZImageList* CCIImageList = nullptr;
};
