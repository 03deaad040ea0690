// The codec driver's settings file ("QuorvaneVideoCodecSettings.qzd" in its data folder, here the scratch
// folder): read by a decompressor as it opens, and again once the detectors of its video are known, so that
// every kind's overlay settings read their entries; the popup built from them; what the instance then saves,
// switched off and read back, saves the same. The instance writes the file as it ends.
#include <filesystem>
#include <fstream>

#include "codec/QZInstanceMgr.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"
#include "tests/fuzz/codec/CodecFuzz.h"
#include "video/QZPopUpManager.h"

using namespace qzfuzz;

void FuzzCodecSettings(const uint8_t* data, size_t size) {
    const std::filesystem::path file =
        std::filesystem::path(FuzzScratchFolder()) / "QuorvaneVideoCodecSettings.qzd";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    const uintptr_t id = CodecOpen(ICMODE_DECOMPRESS);
    TQZInstanceMgr* instanceMgr = GetInstanceMgr();
    if (TQZCodecInstancePtr instance = instanceMgr ? instanceMgr->FindInstance(id) : nullptr) {
        const IQZVideoFramePtr frame = CodecFuzzDetectorFrame();
        instanceMgr->RunOnRunner([&] {
            instance->UpdateDisplayDetectors(frame);
            instance->LoadSettings();
            TQZPopUpManager popup;
            instance->BuildPopup(popup, "");
            const TBytes first = instance->SaveSettingsToQZData()->SaveToBytes();
            for (const auto& detector : instance->DisplayDetectors())
                instance->SetDetectorSettings(detector.DetectorID, false, nullptr, true);
            instance->LoadSettingsFromQZData(CreateQZDataFromBytes(first));
            if (instance->SaveSettingsToQZData()->SaveToBytes() != first) Finding();
        });
    }
    CodecSend(id, DRV_CLOSE);
    std::error_code ec;
    std::filesystem::remove(file, ec);
}
