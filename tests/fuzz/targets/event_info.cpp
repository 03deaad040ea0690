// Every event-info parser: byte 0 picks a detector class, bytes 1 to 4 the event code (little-endian); the
// rest is the "EventInfo" tree, given to the picked class's parser and to every other one. The tree is also
// read as an alarm event record (its "EventInfo", when it holds one, read through its own class) and written
// back: the record read again gives the same texts.
#include "foundation/UTCTime.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "sitecomponents/QZEventInfoParsers.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

namespace {

constexpr const char* kClasses[] = {
    "AlarmDetectorLPR",          "AlarmDetectorLicensePlateRecognition",
    "AlarmDetectorInputCounter", "AlarmDetectorMultiIOInput",
    "AlarmDetectorIO",           "AlarmDetectorSpeedAndCount",
    "AlarmDetectorTraffic",      "AlarmDetectorLoop",
    "AlarmDetectorRadar",        "AlaramDetectorFaceTracker",
    "AlarmDetectorFaceTracker",  "AlarmDetectorUnknown",
};

} // namespace

void FuzzEventInfo(const uint8_t* data, size_t size) {
    if (size < 5) return;
    const std::string picked = kClasses[data[0] % std::size(kClasses)];
    const int32_t eventCode = int32_t(uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 |
                                      uint32_t(data[4]) << 24);
    const IQZDataPtr info = TreeOf(data + 5, size - 5);
    if (!info) return;
    std::string text;
    ReadEventInfoText(picked, eventCode, info, text);
    for (const char* name : kClasses)
        for (int32_t code : {eventCode, int32_t(eventCode % 20)})
            ReadEventInfoText(name, code, info, text);
    LoadLPRColorName(eventCode);

    // The same tree as an event record.
    Survives([&] {
        TQZEvent event(*info);
        if (!IsValidUTCTime(event.GetEventTime())) Finding();
        const std::string display = event.GetDisplayText();
        IQZDataPtr saved;
        event.SaveToQZData(saved);
        TQZEvent again(*CreateQZDataFromBytes(saved->SaveToBytes()));
        if (again.GetDisplayText() != display) Finding();
    });
}
