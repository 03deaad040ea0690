/*
 * Builds the trees and the raw frame that stand for video input: a live picture, a loss of signal,
 * an exported frame and a frame with a binary header. The functions keep no state and each returns
 * a newly made object. The three record builders share the field names "FrameType" and
 * "ImageTime", while MakeTestOwnMPEGFrame gives memory that can serve as the Frame of an export
 * record.
 */
#include "testserver/QZTestPaneFrames.h"

#include <cstring>
#include <vector>

#include "supportlib/qzimage.h"
#include "video/core/QZImage.h"
#include "video/core/QZVideoFrame.h"

IQZDataPtr MakeTestPaneFrameRecord(const TQZTestPaneFrame& frame) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("SiteID", frame.SiteID);
    record->SetGUID("CameraID", frame.CameraID);
    record->SetString("FrameType", "Image");
    record->SetUTCTime("ImageTime", frame.ImageTime);
    record->SetBoolean("KeyFrame", true);
    record->SetBoolean("ToStoreFrame", frame.ToStore);
    record->SetBoolean("ReducedFps", frame.ReducedFps);
    // The "Alerts" tree exists only for a frame with motion; without it the field is missing, not
    // empty.
    if (frame.Motion) record->SetNewQZData("Alerts")->SetGUID("Alert", kQZTestMonitoringMotionID);
    if (frame.WithImage) {
        IQZImagePtr image = CreateQZImageBySizeInPixels(kcr::kPixelFormatRGB, frame.Width, frame.Height);
        for (int32_t y = 0; y < frame.Height; ++y) {
            // The pointer is fetched anew for each row, so no row stride is assumed. Each pixel
            // takes the 4 bytes of Color in their memory order.
            uint8_t* row = image->GetPtrOfPixelRow(y);
            for (int32_t x = 0; x < frame.Width; ++x)
                std::memcpy(row + 4 * x, &frame.Color, 4);
        }
        record->SetRawData("Image", image->SaveToQZMem());
    }
    return record;
}

IQZDataPtr MakeTestLossFrameRecord(const TGUID& siteID, const TGUID& cameraID, TUTCTime imageTime,
                                   bool server) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("SiteID", siteID);
    record->SetGUID("CameraID", cameraID);
    record->SetString("FrameType", "LossOfSignal");
    record->SetUTCTime("ImageTime", imageTime);
    record->SetEnum("LossType", TypeInfo_TQZVideoFrameLossType, server ? vflLossOfServer : vflLossOfCamera);
    return record;
}

IQZDataPtr MakeTestExportFrameRecord(const TQZTestExportFrame& frame) {
    IQZDataPtr record = CreateQZData();
    // A null frame is replaced by a new memory object, so "Frame" is set in every record.
    record->SetRawData("Frame", frame.Frame ? frame.Frame : CreateQZMem());
    record->SetString("SiteName", frame.SiteName);
    record->SetString("CameraName", frame.CameraName);
    record->SetString("FrameType", "Image");
    record->SetBoolean("KeyFrame", frame.KeyFrame);
    record->SetUTCTime("ImageTime", frame.ImageTime);
    record->SetBoolean("ReferenceFrame", true);
    // Zero means no reference time, and the field is then left out.
    if (frame.ReferenceFrameTime != 0) record->SetUTCTime("ReferenceFrameTime", frame.ReferenceFrameTime);
    return record;
}

IQZMemPtr MakeTestOwnMPEGFrame(int32_t videoFormat, int32_t width, int32_t height, bool keyFrame,
                               const uint8_t* payload, size_t size) {
    constexpr size_t kHeaderSize = 112;
    // The buffer starts zeroed, so header bytes not written below read as 0.
    std::vector<uint8_t> bytes(kHeaderSize + size, 0);
    // Writes the lowest byte first whatever the host's byte order. A payload of 1000 bytes gives a
    // total of 1112, stored at offset 4 as 58 04 00 00.
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
    };
    auto put16 = [&](size_t at, uint16_t value) {
        bytes[at] = uint8_t(value);
        bytes[at + 1] = uint8_t(value >> 8);
    };
    put32(0, 3);
    put32(4, uint32_t(bytes.size()));
    put32(8, kHeaderSize);
    put16(24, uint16_t(videoFormat));
    // Key frames are marked 0 and the others 1.
    put16(26, keyFrame ? 0 : 1);
    put32(32, uint32_t(width));
    put32(36, uint32_t(height));
    // With size 0 the payload is not touched and may be null; the frame is then the header alone.
    if (size > 0) std::memcpy(bytes.data() + kHeaderSize, payload, size);
    IQZMemPtr frame = CreateQZMemSized(int32_t(bytes.size()));
    std::memcpy(frame->GetMemory(), bytes.data(), bytes.size());
    return frame;
}
