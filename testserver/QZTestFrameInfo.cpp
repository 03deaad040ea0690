/*
 * Builds a fixed debug record for a camera frame, in which just the frame number and the time
 * stamp change between calls. The record holds OSD texts, two layers given as drawing commands,
 * and the pictures those commands refer to by index. The outer function files that record under
 * the detector's GUID, the form that goes with a frame.
 */
#include "testserver/QZTestFrameInfo.h"

#include <cstring>

#include "foundation/UTCTime.h"
#include "supportlib/qzimage.h"
#include "video/core/QZImage.h"

namespace {

IQZMemPtr WhitePicture() {
    IQZImagePtr image = CreateQZImageBySizeInPixels(kcr::kPixelFormatRGB, 16, 16);
    // Filled row by row through the image's own scanline size, which need not be 16 * 3 = 48
    // bytes; any padding is filled too.
    for (int32_t y = 0; y < 16; ++y)
        std::memset(image->GetPtrOfPixelRow(y), 0xFF, size_t(image->GetScanlineSize()));
    return image->SaveToQZMem();
}

} // namespace

IQZDataPtr TestFrameInfoRecord(int32_t frameNumber) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "FrameInfo");
    IQZDataPtr data = record->SetNewQZData("Data");
    // Taken from the clock at the call, so two records for the same frame number can differ.
    data->SetUTCTime("FTimeStamp", GetUTCNow());
    IQZDataPtr osd = data->SetNewQZData("OSD");
    osd->SetString("Fps", "25");
    osd->SetString("Frame", std::to_string(frameNumber));
    IQZDataPtr layers = data->SetNewQZData("Layers");
    layers->SetString("Shapes", "frame_size_x 704;\n"
                                "circlef 255 0 0 255 40 352 288;\n"
                                "polyf 0 255 0 255 4 100 100 200 100 200 200 100 200;\n"
                                "line 0 0 255 255 1 400 100 600 100;\n"
                                "str 255 255 255 255 0 0 0 255 20 500 16 Debug");
    layers->SetString("Pictures", "frame_size_x 704;pic 0 255 450 50 650 150;pic 1 255 450 400 650 550");
    IQZDataPtr pictures = data->SetNewQZData("Pictures")->SetNewQZData("Pictures");
    // The order of the three additions fixes what the indices in the Pictures layer mean; moving
    // one makes pic 0 and pic 1 name other records.
    IQZDataPtr compressed;
    pictures->AddNewQZData(compressed);
    compressed->SetBoolean("Compressed", true);
    compressed->SetRawData("ImageData", WhitePicture());
    IQZDataPtr empty;
    pictures->AddNewQZData(empty);
    IQZDataPtr white;
    pictures->AddNewQZData(white);
    white->SetRawData("ImageData", WhitePicture());
    return record;
}

IQZDataPtr TestFrameMotionInfos(int32_t frameNumber) {
    IQZDataPtr infos = CreateQZData();
    infos->SetQZData(GUIDToName(TestFrameInfoDetectorID), TestFrameInfoRecord(frameNumber));
    return infos;
}
