#pragma once
// One camera as a display shows it: its picture texture on the display's device, the last frame, the
// camera's status as the display sees it, the frame rate and the analytics overlays. A display keeps one item
// per camera and shares it between every pane that shows the camera, so a camera is uploaded once per frame
// however many panes show it. The item also keeps the display manager told which picture sizes its panes
// need and when the display starts and stops using the camera.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analytics/QZPaneDetectors.h"
#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "shell/layouts/QZDragObjects.h"
#include "shell/display/QZFPSCounter.h"
#include "shell/display/QZPaneDisplay.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "video/QZImageShader.h"

// States of a camera item.
enum TQZCameraItemState : uint8_t {
    cisImage = 0,
    cisWaitingForRefresh = 1,
    cisCameraLost = 2,
    cisServerLost = 3,
    cisNoData = 4,
};

// kQZMonitoringMotionDetectorID (the camera's "Monitoring" motion detector, whose alert in a frame is the
// motion mark) is the camera model's.

// The local date in the short year-month-day format, a blank and the local time.
std::string FormatPaneTimeText(TUTCTime time);

class TQZDisplayCameraItem : public IQZDragCameraItem {
  public:
    // With a display the texture lives on its device; without one (a drag copy) on the main device.
    TQZDisplayCameraItem(TQZBaseClientCameraPtr camera, IQZPaneDisplay* display);
    ~TQZDisplayCameraItem() override;
    TQZDisplayCameraItem(const TQZDisplayCameraItem&) = delete;
    TQZDisplayCameraItem& operator=(const TQZDisplayCameraItem&) = delete;

    void CopyFrom(TQZDisplayCameraItem& item);
    // Stretches another texture's surface into this item's texture and takes its state.
    void CopyPicture(int32_t textureID, uint8_t state);
    // The overlays move here from the list (which is left empty).
    void TakeOverlays(std::unique_ptr<TQZPaneDetectors>& list);
    // The overlays move out (the item keeps an empty list).
    std::unique_ptr<TQZPaneDetectors> ReleaseOverlays();

    // -1 when the counter's rate is negative or above 150 (shown as unknown).
    double GetFrameRate() const;
    int32_t GetTextureID() const;
    TGUID GetSiteID() const;
    bool IsOutOfDate() const { return OutOfDate; }

    // Bookkeeping towards the display manager through the display.
    void Subscribe(const TQZPictureSize* size);
    void Release(bool keepStopped);
    void AddPaneSize(TQZPictureSize size);
    void RemovePaneSize(TQZPictureSize size);
    void Select();
    void SelectNone();

    void AddPane() { ++PaneCount; }
    // True when no pane is left.
    bool RemovePane();

    TQZBaseDisplayDetector* FindOverlay(const TGUID& detectorID) const { return Overlays->Find(detectorID); }
    // The camera went quiet for more than 2000 ms: marks reset, reduced-rate mark on; true when so.
    bool CheckStale();
    void NewImage(const IQZVideoFramePtr& frame, bool outOfDate);
    // Counts the panes of the display that switched the detector on; the first asks the source for the
    // detector's records, the last one off stops them. False when the user may not see detectors.
    bool SetDetectorEnabled(const TGUID& detectorID, bool on);
    int32_t GetDetectorEnabledCount(const TGUID& detectorID) const;
    void SetPictureSize(int32_t width, int32_t height);
    void DrawPicture(const TQZRect& rect);

    // IQZDragCameraItem
    TGUID GetCameraID() const override;
    std::string GetCameraName() const override;
    int32_t GetState() const override { return State; }
    bool IsPortrait() const override;
    QImage CopyPicture(TQZDirectX* directX, int width, int height) override;

    // Fields, in the order the item keeps them.
    bool Frozen = false;
    std::unique_ptr<TQZImageShader> Shader;
    std::string TimeText;
    int32_t PaneCount = 0;
    bool OutOfDate = false;
    TQZFPSCounter FPSCounter;
    IQZVideoFramePtr LastFrame;
    TQZPictureSize PictureSize{640, 480};
    bool MotionMark = false;
    bool RecordingMark = false;
    TQZBaseClientCameraPtr Camera;
    uint8_t State = cisWaitingForRefresh;
    TUTCTime ImageTime = 0;
    IQZPaneDisplay* Display = nullptr;
    TUTCTime LastMotionTime = 0;
    std::unique_ptr<TQZPaneDetectors> Overlays;
    std::vector<std::pair<TGUID, int32_t>> EnabledDetectors;
    uint32_t LastImageTick = 0;
    bool ReducedFpsMark = false;
    // Set by the map view: the camera was put here from a map.
    bool FromMap = false;

  private:
    void Notify(const TQZPictureSize* size, uint8_t notification);
    TQZDirectX* m_device = nullptr;
};
