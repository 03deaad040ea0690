// The codec driver's fuzz targets: their registry, the driver loaded once per process, and the detector
// frame of the settings target and its seeds.
#include <cstdlib>
#include <mutex>

#include "codec/QZCodecVideoCard.h"
#include "foundation/QZData.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/codec/CodecFuzz.h"

using namespace qzfuzz;

const std::vector<TQZFuzzTarget>& FuzzTargets() {
    static const std::vector<TQZFuzzTarget> targets{
        {"codec_message", FuzzCodecMessage},
        {"codec_frame", FuzzCodecFrame},
        {"codec_settings", FuzzCodecSettings},
    };
    return targets;
}

void FuzzInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The driver's Qt runs without a screen; its settings file goes to the scratch folder. Every instance
        // takes the software path, whatever the machine's GL can do: one input gives one run.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("QZ_CODEC_DIR", FuzzScratchFolder().c_str(), 1);
        std::atexit(RemoveFuzzScratchFolder);
    });
    if (!CodecDriverLoaded()) {
        LoadCodecDriver([] { return false; }); // the software path only
        CodecSend(0, DRV_ENABLE);
    }
}

// The driver's Qt must end before Qt's own statics do: a host frees the driver before it returns from main.
// A fuzzing program ends by exit() and leaves the driver loaded.
void FuzzRelease() {
    if (!CodecDriverLoaded()) return;
    CodecSend(0, DRV_DISABLE);
    CodecSend(0, DRV_FREE);
}

namespace qzfuzz {

namespace {

constexpr int32_t kTalvorVersion = 0x00020000;

// {"Class": kind, "DisplayName": name, "Data": {"Version", "AlarmPercent", "Resolution", "Masks"}}; a
// version 0 leaves "Data" out (a first-generation record).
IQZDataPtr DetectorRecord(const std::string& kind, int32_t version) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", kind);
    record->SetString("DisplayName", kind + " " + std::to_string(version));
    if (version == 0) return record;
    IQZDataPtr data = record->SetNewQZData("Data");
    data->SetInteger("Version", version);
    data->SetDouble("AlarmPercent", 50);
    IQZDataPtr resolution = data->SetNewQZData("Resolution");
    resolution->SetInteger("Width", 320);
    resolution->SetInteger("Height", 240);
    IQZDataPtr polygon;
    data->SetNewQZData("Masks")->AddNewQZData(polygon);
    for (const auto& [x, y] : {std::pair{1000, 1000}, {9000, 1000}, {9000, 9000}}) {
        IQZDataPtr point;
        polygon->AddNewQZData(point);
        point->SetInteger("X", x);
        point->SetInteger("Y", y);
    }
    return record;
}

const std::vector<std::pair<std::string, int32_t>>& DetectorKinds() {
    static const std::vector<std::pair<std::string, int32_t>> kinds{
        {"AlarmDetectorMotion", kTalvorVersion},
        {"AlarmDetectorCover", kTalvorVersion},
        {"AlarmDetectorRotation", kTalvorVersion},
        {"AlarmDetectorStolenObject", kTalvorVersion},
        {"AlarmDetectorEntry", kTalvorVersion},
        {"AlarmDetectorDirection", kTalvorVersion},
        {"AlarmDetectorIntelligentMotion", kTalvorVersion},
        {"AlarmDetectorTripwire", kTalvorVersion},
        {"Tracker", kTalvorVersion},
        {"TalvorOSD", kTalvorVersion},
        {"Tracker", 0},
        {"AlarmDetectorEntry", 0},
        {"AlarmDetectorDirection", 0},
        {"AlarmDetectorAppear", 0},
    };
    return kinds;
}

} // namespace

TGUID CodecFuzzDetectorID(int index) {
    return TGUID{0x0DE7EC70, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, uint8_t(index)}};
}

IQZVideoFramePtr CodecFuzzDetectorFrame() {
    IQZDataPtr record = CreateQZData();
    record->SetString("FrameType", "Image");
    IQZDataPtr infos = record->SetNewQZData("MotionInfos");
    const auto& kinds = DetectorKinds();
    for (size_t i = 0; i < kinds.size(); ++i)
        infos->SetQZData(GUIDToName(CodecFuzzDetectorID(int(i))),
                         DetectorRecord(kinds[i].first, kinds[i].second));
    TGUID siteID, cameraID;
    return ReadVideoFrameFromStream(record, siteID, cameraID, nullptr, 0, 0, 0);
}

} // namespace qzfuzz
