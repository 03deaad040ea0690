#pragma once
// What a pane and a pane camera item need of the display that owns them. The display of one monitor
// implements it; pane tests use a small double.
#include <cstdint>
#include <string>

#include "foundation/QZGuid.h"
#include "platform/gl/QZGLTypes.h"
#include "shell/display/QZPaneServices.h"

class TQZDirectX;
class TQZScreenPanel;

class IQZPaneDisplay {
  public:
    virtual ~IQZPaneDisplay() = default;

    // The display's rendering device (shared by every display on the monitor) and its screen panel.
    virtual TQZDirectX* GetDirectX() = 0;
    virtual TQZScreenPanel* GetScreenPanel() = 0;
    // TQZDisplayMode: live, playback or none.
    virtual uint8_t GetMode() = 0;
    // Panes of the display's layout.
    virtual int32_t GetLayoutPaneCount() = 0;
    // The display shows one camera alone (full spot).
    virtual bool IsFullSpot() = 0;
    // The display is starting a drag of its own out of a pane.
    virtual bool IsStartingDrag() = 0;

    // The display's camera bookkeeping towards the display manager; nothing while the display has no
    // manager attached. size nil: no size.
    virtual void CameraNotify(const TGUID& siteID, const TGUID& cameraID, const TQZPictureSize* size,
                              uint8_t notification) = 0;
    // The selected pane's camera changed (the null GUID: none).
    virtual void PaneSelected(const TGUID& cameraID) = 0;

    virtual void SelectPane(int32_t index, bool deselectOthers) = 0;
    virtual void DeselectPane(int32_t index, bool deselectOthers) = 0;
    // Shows a rectangle of the back buffer on the screen panel.
    virtual void Present(const TQZRect& rect) = 0;

    // The small font of Small panes (Tahoma, 11 pixels, bold) and its height.
    virtual int32_t GetSmallFontId() = 0;
    virtual int32_t GetSmallFontHeight() = 0;

    // Every pane paints again.
    virtual void RepaintPanes() {}
    // The display's stream-resolution callback: the camera's stream at full resolution (a pane's automatic
    // zoom) or back at the panes' sizes. False when the display has no such callback.
    virtual bool SetStreamResolution(const TGUID& cameraID, bool full) {
        (void)cameraID;
        (void)full;
        return false;
    }
};
