#include "testserver/QZTestPaneFrames.h"

#include <cstring>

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
    if (frame.Motion) record->SetNewQZData("Alerts")->SetGUID("Alert", kQZTestMonitoringMotionID);
    if (frame.WithImage) {
        IQZImagePtr image = CreateQZImageBySizeInPixels(kcr::kPixelFormatRGB, frame.Width, frame.Height);
        for (int32_t y = 0; y < frame.Height; ++y) {
            uint8_t* row = image->GetPtrOfPixelRow(y);
            for (int32_t x = 0; x < frame.Width; ++x) std::memcpy(row + 4 * x, &frame.Color, 4);
        }
        record->SetRawData("Image", image->SaveToQZMem());
    }
    return record;
}

IQZDataPtr MakeTestLossFrameRecord(const TGUID& siteID, const TGUID& cameraID, TUTCTime imageTime, bool server) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("SiteID", siteID);
    record->SetGUID("CameraID", cameraID);
    record->SetString("FrameType", "LossOfSignal");
    record->SetUTCTime("ImageTime", imageTime);
    record->SetEnum("LossType", TypeInfo_TQZVideoFrameLossType, server ? vflLossOfServer : vflLossOfCamera);
    return record;
}
