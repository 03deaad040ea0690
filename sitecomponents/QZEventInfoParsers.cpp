/*
 * Turns the details of an alarm event into one line of text. ReadEventInfoText empties the text,
 * looks up a parser by detector class name in the registry and lets it fill the text from the
 * event's keys. A parser leaves the text empty for an event code it does not handle, and a
 * parser's standard exception ends in the log, not at the caller. The registry fills itself with
 * the built-in parsers on first use, and further ones can be appended. Captions come from the text
 * catalogue with an English wording passed along.
 */
#include "sitecomponents/QZEventInfoParsers.h"

#include <cmath>

#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZList.h"
#include "foundation/QZMessagesHandler.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "sitecomponents/QZGenderNames.h"

namespace {

// A colour without a "ColorName" value counts as lprUnknown.
std::string ColorName(IQZData& plateColors, std::string_view name) {
    return LoadLPRColorName(
        FindQZDataOrEmpty(plateColors, name)->GetEnum("ColorName", TypeInfo_TQZLPRColor, lprUnknown));
}

std::string SpeedText(double speed) {
    return Format("%.2f km/h", {speed});
}

} // namespace

std::string LoadLPRColorName(int32_t color) {
    static const char* const kEnglish[] = {"No color", "Black", "White", "Red", "Green", "Blue", "Yellow"};
    // The catalogue's export has the first say and gets the value unchecked. If there is no
    // export, or it returns null or an empty name, the English table answers.
    if (auto getName = reinterpret_cast<TQZGetLPRColorNameProc>(FindCatalogueExport("GetLPRColorName")))
        if (const char* name = getName(TQZLPRColor(color)); name && *name) return name;
    // The table has the indexes 0 to 6: 3 gives "Red", while 9 or -1 falls back to index 0, "No
    // color".
    return kEnglish[color >= 0 && color <= 6 ? color : 0];
}

// Leaves the text as it came, which is empty when called through ReadEventInfoText.
void TQZBaseEventInfoParser::ParseEventInfo(int32_t, IQZData&, std::string&) const {}

void TQZLicensePlateRecognitionEventInfoParser::ParseEventInfo(int32_t, IQZData& eventInfo,
                                                               std::string& text) const {
    std::string colors;
    if (eventInfo.Exists("PlateColors")) {
        IQZDataPtr plateColors = FindQZDataOrEmpty(eventInfo, "PlateColors");
        // Background first, then font. With the English names, plate "AB123" in black on white
        // reads "AB123,White,Black".
        colors = "," + ColorName(*plateColors, "BackColor") + "," + ColorName(*plateColors, "FontColor");
    }
    // Plates are UTF-8 bytes, kept as they came.
    const std::string plate = eventInfo.GetString("Plate", "");
    // Colours without a plate are dropped, so the text does not start with a comma.
    if (!plate.empty()) text = plate + colors;
}

void TQZInputCounterEventInfoParser::ParseEventInfo(int32_t eventCode, IQZData& eventInfo,
                                                    std::string& text) const {
    // A count of 0 is written as "0", not left out.
    if (eventCode == 1) text = std::to_string(FindQZDataOrEmpty(eventInfo, "Items")->GetCount());
}

// Port index 0 shows as "1", and so does an event without a "PortIndex".
void TQZIOInputEventInfoParser::ParseEventInfo(int32_t eventCode, IQZData& eventInfo,
                                               std::string& text) const {
    // In 64 bits: the largest port index a peer can send still shows as its successor.
    if (eventCode == 1 || eventCode == 2)
        text = std::to_string(int64_t(eventInfo.GetInteger("PortIndex", 0)) + 1);
}

void TQZSpeedAndCountEventInfoParser::ParseEventInfo(int32_t eventCode, IQZData& eventInfo,
                                                     std::string& text) const {
    if (eventCode == 7) {
        const std::string objectType = eventInfo.GetString("ObjectType", "");
        const double speed = eventInfo.GetDouble("SpeedKmPerH", 0);
        // Speeds up to 0.1 count as no speed and leave the object type alone, which may be empty.
        // "Car" at 52.5 gives "Car: 52.50 km/h".
        if (speed > 0.1)
            text = objectType.empty() ? SpeedText(speed) : objectType + ": " + SpeedText(speed);
        else
            text = objectType;
    } else if (eventCode >= 10 && eventCode <= 13) {
        // No threshold here: a mean speed of 0, or a missing one, is still written.
        text = SpeedText(eventInfo.GetDouble("SpeedAvgKmPerHPerTimeWindow", 0));
    } else if (eventCode >= 14 && eventCode <= 17) {
        text = Format("%d", {eventInfo.GetInteger("ObjectCountPerTimeWindow", 0)});
    }
}

void TQZLoopEventInfoParser::ParseEventInfo(int32_t eventCode, IQZData& eventInfo, std::string& text) const {
    if (eventCode < 0 || eventCode > 2) return;
    IQZDataPtr loop = FindQZDataOrEmpty(eventInfo, "LoopData");
    // The plate starts the line and the separator follows only if there is one. Plate "AB123",
    // lane 2 and speed 80 with nothing else give "AB123, Lane: 2, Speed: 80 km/h" in the English
    // wording.
    text = FindQZDataOrEmpty(eventInfo, "LPRData")->GetString("Plate", "");
    if (!text.empty()) text += ", ";
    text += LoadCatalogueText("_rsLaneNumber", "Lane") +
            Format(": %d", {loop->GetInteger("LogicalLaneNumber", 0)});
    // Absence is marked by -1 because 0 counts as a class and is shown. For length, weight and
    // speed, 0 and below mean no value.
    const int32_t vehicleClass = loop->GetInteger("VehicleClass", -1);
    if (vehicleClass != -1)
        text += ", " + LoadCatalogueText("_rsVehicleClass", "Class") + Format(": %d", {vehicleClass});
    const int32_t length = loop->GetInteger("LengthInCM", 0);
    // Centimetres become metres: 450 shows as "4.50 m".
    if (length > 0)
        text += ", " + LoadCatalogueText("_rsVehicleLength", "Length") + Format(": %.2n m", {length / 100.0});
    const int32_t weight = loop->GetInteger("WeightInKG", 0);
    if (weight > 0)
        text += ", " + LoadCatalogueText("_rsVehicleWeight", "Weight") + Format(": %d kg", {weight});
    const int32_t speed = loop->GetInteger("SpeedInKMPH", 0);
    if (speed > 0)
        text += ", " + LoadCatalogueText("_rsVehicleSpeed", "Speed") + Format(": %d km/h", {speed});
    if (loop->Exists("HelperInfo")) {
        IQZDataPtr helper = FindQZDataOrEmpty(*loop, "HelperInfo");
        const int32_t elapsed = helper->GetInteger("ElapsedTimeInMS", 0);
        const int32_t distance = helper->GetInteger("DistanceInCM", 0);
        // The elapsed time alone decides whether this part appears; a distance of 0 is shown with
        // it. 250 cm and 500 ms give "; (2.5m; 0.5s)".
        if (elapsed > 0) text += Format("; (%.1nm; %.1ns)", {distance / 100.0, elapsed / 1000.0});
    }
}

void TQZRadarEventInfoParser::ParseEventInfo(int32_t eventCode, IQZData& eventInfo, std::string& text) const {
    if (eventCode >= 1 && eventCode <= 16) text = std::to_string(eventInfo.GetInteger("ZoneNumber", 0));
}

void TQZFaceTrackerEventInfoParser::ParseEventInfo(int32_t, IQZData& eventInfo, std::string& text) const {
    // One of the two keys is enough. With "Age" alone, the gender reads as the name of the
    // unidentified value.
    if (!eventInfo.Exists("Gender") && !eventInfo.Exists("Age")) return;
    text =
        GetGenderName(QZAlarmRead::Enum(eventInfo, "Gender", TypeInfo_TIFTGender, ZUV_GENDER_UNIDENTIFIED));
    const int32_t age = eventInfo.GetInteger("Age", 0);
    if (age > 0) text += ", " + Format(LoadCatalogueText("_rsAge_D", "age: %d"), {age});
    // A frontal time that cannot be read is logged, and the gender and age already in the text
    // stay.
    try {
        const int64_t frontalTime = QZAlarmRead::Int64(eventInfo, "FrontalTime", 0);
        // 2500 ms gives 2 s and 3500 ms gives 4 s. 400 ms passes this test and shows as 0 s.
        if (frontalTime > 0) {
            // Whole seconds, halves to the even neighbour.
            const int64_t seconds = int64_t(std::nearbyint(double(frontalTime) / 1000.0));
            text += ", " + Format(LoadCatalogueText("_rsFrontalTime_D", "frontal time: %d s"), {seconds});
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// ---------------------------------------------------------------------------------------------------------
// The registry

namespace {

// Everything is a local static, so the registry exists from the first call on, even if that call
// comes from another file's static initialiser. The parsers live as long as the program, which
// keeps the stored pointers valid.
TQZStringObjectList<const TQZBaseEventInfoParser>& Registry() {
    static constexpr TQZLicensePlateRecognitionEventInfoParser lpr;
    static constexpr TQZInputCounterEventInfoParser inputCounter;
    static constexpr TQZIOInputEventInfoParser ioInput;
    static constexpr TQZSpeedAndCountEventInfoParser speedAndCount;
    static constexpr TQZTrafficEventInfoParser traffic;
    static constexpr TQZLoopEventInfoParser loop;
    static constexpr TQZRadarEventInfoParser radar;
    static constexpr TQZFaceTrackerEventInfoParser faceTracker;
    static TQZStringObjectList<const TQZBaseEventInfoParser> registry(false);
    // The initialiser of a local static runs once, also with several threads calling, so the
    // built-in names are added a single time.
    static const bool filled = [&] {
        registry.Add("AlarmDetectorLPR", &lpr);
        registry.Add("AlarmDetectorLicensePlateRecognition", &lpr);
        registry.Add("AlarmDetectorInputCounter", &inputCounter);
        registry.Add("AlarmDetectorMultiIOInput", &ioInput);
        registry.Add("AlarmDetectorIO", &ioInput);
        registry.Add("AlarmDetectorSpeedAndCount", &speedAndCount);
        registry.Add("AlarmDetectorTraffic", &traffic);
        registry.Add("AlarmDetectorLoop", &loop);
        registry.Add("AlarmDetectorRadar", &radar);
        // Two spellings lead to the same parser; without either entry, events under that class
        // name would have no text.
        registry.Add("AlaramDetectorFaceTracker", &faceTracker);
        registry.Add("AlarmDetectorFaceTracker", &faceTracker);
        return true;
    }();
    (void)filled;
    return registry;
}

} // namespace

// Registry() has added the built-in names before this entry is appended, so with the first entry
// winning, a built-in name cannot be replaced this way.
void RegisterEventInfoParserClass(const std::string& className, const TQZBaseEventInfoParser* parser) {
    Registry().Add(className, parser);
}

const TQZBaseEventInfoParser* GetEventInfoParserClass(const std::string& className) {
    return Registry().GetValueByKey(className);
}

void ReadEventInfoText(const std::string& detectorClassName, int32_t eventCode, const IQZDataPtr& eventInfo,
                       std::string& text) {
    // The loop parser appends, and parsers leave the text alone for codes they do not handle, so
    // old text would otherwise show through.
    text.clear();
    if (!eventInfo || eventInfo->GetCount() == 0) return;
    const TQZBaseEventInfoParser* parser = GetEventInfoParserClass(detectorClassName);
    if (!parser) return;
    try {
        parser->ParseEventInfo(eventCode, *eventInfo, text);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}
