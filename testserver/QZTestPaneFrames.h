#pragma once
// Live frame records the test server's cameras send for the panes: a picture of one colour carrying the
// camera's motion alert, the "to store" (recording) and "reduced rate" marks, and the loss-of-signal records
// of both kinds. Tests read them with ReadVideoFrameFromStream as the stream reader does. Also the records
// the client's AVI export hands to the codec driver, and the own-format MPEG-4 and H.264 frames they may
// carry. (This unit needs only the foundation, the support library and video/core, so that the codec driver's
// in-process tests compile it into their own build.)
#include <cstdint>
#include <string>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZMem.h"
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
    bool Motion = false;     // the alert of the camera's motion detector
    bool ToStore = false;    // "ToStoreFrame"
    bool ReducedFps = false; // "ReducedFps"
    bool WithImage = true;   // false: an image frame whose picture is missing
};

// An "Image" record holding the picture as a decoded RGB image.
IQZDataPtr MakeTestPaneFrameRecord(const TQZTestPaneFrame& frame);
// A loss-of-signal record; server false: the camera was lost, true: the server.
IQZDataPtr MakeTestLossFrameRecord(const TGUID& siteID, const TGUID& cameraID, TUTCTime imageTime,
                                   bool server);

// One exported frame: "Frame", "SiteName", "CameraName", "FrameType" "Image", "KeyFrame", "ImageTime",
// "ReferenceFrame" true and "ReferenceFrameTime" (left out when 0).
struct TQZTestExportFrame {
    IQZMemPtr Frame;
    TUTCTime ImageTime = 0;
    bool KeyFrame = false;
    TUTCTime ReferenceFrameTime = 0;
    std::string SiteName = "Test site";
    std::string CameraName = "Test camera";
};
IQZDataPtr MakeTestExportFrameRecord(const TQZTestExportFrame& frame);

// An own-format frame of video format 5 (MPEG-4) or 6 (H.264): the 112-byte own frame header (kind 3, frame
// size, header size 112, the format, frame type 0 key or 1 difference, width, height), then the payload.
IQZMemPtr MakeTestOwnMPEGFrame(int32_t videoFormat, int32_t width, int32_t height, bool keyFrame,
                               const uint8_t* payload, size_t size);
