#pragma once
// Live frame records the test server's cameras send for the panes: a picture of one colour carrying the
// camera's motion alert, the "to store" (recording) and "reduced rate" marks, and the loss-of-signal records
// of both kinds. Tests read them with ReadVideoFrameFromStream as the stream reader does.
#include <cstdint>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"

// The "Monitoring" motion detector's alert.
inline constexpr TGUID kQZTestMonitoringMotionID{
    0x26797F20, 0xDF5A, 0x4966, {0xBF, 0xF4, 0x7F, 0x4E, 0xC1, 0x84, 0x90, 0xE2}};

struct TQZTestPaneFrame {
    TGUID SiteID{};
    TGUID CameraID{};
    int32_t Width = 640;
    int32_t Height = 480;
    uint32_t Color = 0xFF2060A0; // 0xAARRGGBB of every pixel
    TUTCTime ImageTime = 0;
    bool Motion = false;         // the alert of the camera's motion detector
    bool ToStore = false;        // "ToStoreFrame"
    bool ReducedFps = false;     // "ReducedFps"
    bool WithImage = true;       // false: an image frame whose picture is missing
};

// An "Image" record holding the picture as a decoded RGB image.
IQZDataPtr MakeTestPaneFrameRecord(const TQZTestPaneFrame& frame);
// A loss-of-signal record; server false: the camera was lost, true: the server.
IQZDataPtr MakeTestLossFrameRecord(const TGUID& siteID, const TGUID& cameraID, TUTCTime imageTime, bool server);
