#pragma once
// The one-line texts of an alarm event's details ("EventInfo"): a registry maps detector class names to
// parser classes; each parser reads its kind's keys for the event codes it knows. Parsers keep no state: one
// instance of each is shared.
//
// Numbers follow the formatter's rules (a point as decimal separator, commas between thousands for %n).
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/QZClasses.h"
#include "foundation/QZData.h"
#include "foundation/QZEnum.h"

inline constexpr std::string_view kLPRColorNames[] = {"lprUnknown", "lprBlack", "lprWhite", "lprRed",
                                                      "lprGreen",   "lprBlue",  "lprYellow"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZLPRColor{"TQZLPRColor", kLPRColorNames};

// The catalogue's display name of a plate colour ("No color" for a value outside 0..6).
std::string LoadLPRColorName(int32_t color);

// Every parser class declares its destructor constexpr with a body: the shared instances are then constants
// that the compiler places in read-only memory (GCC 12 does not take a defaulted virtual destructor as
// defined in a constant initialisation).
class TQZBaseEventInfoParser : public TQZObject {
  public:
    constexpr TQZBaseEventInfoParser() = default;
    constexpr ~TQZBaseEventInfoParser() override {}
    // Appends the details of one event to Text, which the caller passes empty. The base adds nothing.
    virtual void ParseEventInfo(int32_t eventCode, IQZData& eventInfo, std::string& text) const;
};

// "Plate" followed by ",background,font" when "PlateColors" is there; any event code.
class TQZLicensePlateRecognitionEventInfoParser : public TQZBaseEventInfoParser {
  public:
    constexpr ~TQZLicensePlateRecognitionEventInfoParser() override {}
    void ParseEventInfo(int32_t eventCode, IQZData& eventInfo, std::string& text) const override;
};
// Code 1: the number of items of "Items".
class TQZInputCounterEventInfoParser : public TQZBaseEventInfoParser {
  public:
    constexpr ~TQZInputCounterEventInfoParser() override {}
    void ParseEventInfo(int32_t eventCode, IQZData& eventInfo, std::string& text) const override;
};
// Codes 1 and 2: "PortIndex" + 1.
class TQZIOInputEventInfoParser : public TQZBaseEventInfoParser {
  public:
    constexpr ~TQZIOInputEventInfoParser() override {}
    void ParseEventInfo(int32_t eventCode, IQZData& eventInfo, std::string& text) const override;
};
// Code 7: object type and speed; 10 to 13: mean speed; 14 to 17: object count.
class TQZSpeedAndCountEventInfoParser : public TQZBaseEventInfoParser {
  public:
    constexpr ~TQZSpeedAndCountEventInfoParser() override {}
    void ParseEventInfo(int32_t eventCode, IQZData& eventInfo, std::string& text) const override;
};
class TQZTrafficEventInfoParser : public TQZSpeedAndCountEventInfoParser {
  public:
    constexpr ~TQZTrafficEventInfoParser() override {}
};
// Codes 0 to 2: plate, lane, class, length, weight, speed and the measurement of "HelperInfo".
class TQZLoopEventInfoParser : public TQZBaseEventInfoParser {
  public:
    constexpr ~TQZLoopEventInfoParser() override {}
    void ParseEventInfo(int32_t eventCode, IQZData& eventInfo, std::string& text) const override;
};
// Codes 1 to 16: "ZoneNumber".
class TQZRadarEventInfoParser : public TQZBaseEventInfoParser {
  public:
    constexpr ~TQZRadarEventInfoParser() override {}
    void ParseEventInfo(int32_t eventCode, IQZData& eventInfo, std::string& text) const override;
};
// Gender, age and frontal time, when "Gender" or "Age" is there; any event code.
class TQZFaceTrackerEventInfoParser : public TQZBaseEventInfoParser {
  public:
    constexpr ~TQZFaceTrackerEventInfoParser() override {}
    void ParseEventInfo(int32_t eventCode, IQZData& eventInfo, std::string& text) const override;
};

// Appends a registration (the first one of a name wins on lookup).
void RegisterEventInfoParserClass(const std::string& className, const TQZBaseEventInfoParser* parser);
// The registered parser, nullptr when none.
const TQZBaseEventInfoParser* GetEventInfoParserClass(const std::string& className);
// Text is emptied; then, unless EventInfo is nil or empty or the class has no parser, the parser's text. A
// parser's exception is logged and the text stays as far as it was built.
void ReadEventInfoText(const std::string& detectorClassName, int32_t eventCode, const IQZDataPtr& eventInfo,
                       std::string& text);
