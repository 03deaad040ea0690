#pragma once
// What the panes of a display and the display itself need of the display manager: rights, live export,
// selection, the camera bookkeeping that keeps streams open at the right picture size, the display settings
// the panes read, and the popup manager their menus are built on. The display manager implements it and
// installs itself as the process-wide services; tests install a double.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZGuid.h"

class TQZPopUpManager;
class IQZSiteConnection;
class IQZPaneDisplay;

// A picture size a pane asks its camera to be decoded at.
struct TQZPictureSize {
    int32_t Width = 0;
    int32_t Height = 0;
    friend bool operator==(const TQZPictureSize&, const TQZPictureSize&) = default;
};

// The camera notifications a display sends (CameraNotify).
enum TQZCameraNotification : uint8_t {
    cnAddReference = 0,       // a display starts using the camera (with the pane's picture size or none)
    cnReleaseReference = 1,   // a display stops using it
    cnReleaseKeepStopped = 2, // the same, the playback keeping the camera stopped
    cnCameraRemoved = 3,      // the camera left its site's list (sent by the camera registry)
    cnAddPictureSize = 4,     // a pane asks for this picture size
    cnRemovePictureSize = 5,  // a pane no longer asks for it
};

// Display modes.
enum TQZDisplayMode : uint8_t { dmLive = 0, dmPlayback = 1, dmNone = 2 };

// The size a single-pane layout or the magnifier asks for: the camera's full resolution.
inline constexpr TQZPictureSize kQZFullPictureSize{4096, 4096};

// The right a pane needs to switch analytics overlays on.
inline constexpr const char* kQZDetectorsViewRight = "AllAccess/Alarm/Detectors/View";

class IQZPaneServices {
  public:
    virtual ~IQZPaneServices() = default;

    // True when the camera's connected site grants the right; false without a connection.
    virtual bool HasRight(const TGUID& siteID, const std::string& rightPath) = 0;
    // True while the live entry of the camera has a running export.
    virtual bool IsExporting(const TGUID& cameraID) = 0;
    // The selected pane of a display changed: its camera (the null GUID when none) and the display's mode.
    virtual void PaneSelected(IQZPaneDisplay* display, const TGUID& cameraID, uint8_t kind) = 0;
    // Camera bookkeeping of the displays and panes: size is nil for "no size".
    virtual void CameraNotify(const TGUID& siteID, const TGUID& cameraID, const TQZPictureSize* size,
                              uint8_t notification, uint8_t kind) = 0;
    // A playback camera's overlay records switched on or off (the playback manager's motion information).
    virtual void SetPlaybackMotionInfo(const TGUID& cameraID, const TGUID& siteID, const TGUID& detectorID,
                                       bool on) = 0;

    // Display settings.
    virtual bool GetOptimizeToPerformance() = 0; // reduced images skip the sharpening
    virtual bool GetFitImages() = 0;             // pictures fill their panes, aspect ignored
    virtual bool GetDisableTexts() = 0;          // no camera titles
    virtual bool GetHideCameraLost() = 0;        // the program option: no "Camera lost"/"Server lost" texts
    virtual bool GetRestoreSpotEnabled() = 0;    // a pane changed by an alarm gets its camera back ...
    virtual int32_t GetRestoreSpotTime() = 0;    // ... after this many seconds

    // More than one site is connected: titles name the site.
    virtual bool MultipleSitesConnected() = 0;
    // The name of a connected site ("" when unknown).
    virtual std::string GetSiteName(const TGUID& siteID) = 0;
    // The popup manager the pane menus are built on; nil when there is none.
    virtual TQZPopUpManager* GetPopupManager() = 0;

    // What the pane menus need beyond that (the bodies answer as if there were no display manager).
    // The manager is in playback mode.
    virtual bool IsPlaybackMode() { return false; }
    // Panes are stretched to the monitor (the picture size of overlays then counts).
    virtual bool GetFitLayout() { return false; }
    // The selected camera's current frame to a file, and its live export started or stopped.
    virtual void SaveSelectedFrame() {}
    virtual void ToggleSelectedExport() {}
    // The connected site's connection; nil when the site is not connected.
    virtual std::shared_ptr<IQZSiteConnection> GetSiteConnection(const TGUID& siteID) { return nullptr; }
    // The playback: 0 playing forward, 1 backward, 2 stopped; and the current frames of the cameras
    // (site, camera) delivered again while stopped.
    virtual uint8_t GetPlaybackState() { return 2; }
    virtual void RefreshPlayback(const std::vector<std::pair<TGUID, TGUID>>& cameras) { (void)cameras; }
    // Full spot on a playback display stops the playback while the panes are rebuilt and starts it again
    // in the state it had; the rebuilt panes are given the playback's current time again.
    virtual void StopPlayback() {}
    virtual void PlayPlayback(uint8_t state) { (void)state; }
    virtual void RelocatePlayback() {}
};
using IQZPaneServicesPtr = std::shared_ptr<IQZPaneServices>;

// The process-wide services (the display manager while it exists); nil when none is installed. The panes ask
// for them on every use, so a manager installed later is found.
IQZPaneServicesPtr PaneServices();
void SetPaneServices(IQZPaneServicesPtr services);
