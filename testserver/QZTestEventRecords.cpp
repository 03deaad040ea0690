/*
 * Turns plain structs and arguments into the keyed data trees of alarm events. The detail builders
 * make the tree that a caller can put into a record's EventInfo; the record's Build embeds it, and
 * the built records go into the list of an events datagram. Each call starts a fresh tree, so a
 * struct can be changed and built again. The detail and datagram builders leave out optional
 * values that are at their unset mark, whereas a record also writes empty strings and zero values
 * and drops a key when Omit names it or EventInfo is null.
 */
#include "testserver/QZTestEventRecords.h"

IQZDataPtr TQZTestEventRecord::Build() const {
    IQZDataPtr data = CreateQZData();
    // A name in Omit must match the key's spelling and case; an entry that matches no key has no
    // effect.
    auto keep = [&](const char* name) { return !Omit.contains(name); };
    if (keep("EventCode")) data->SetInteger("EventCode", EventCode);
    if (keep("MessageCode")) data->SetInteger("MessageCode", MessageCode);
    if (keep("MessageText")) data->SetString("MessageText", MessageText);
    if (keep("EventType")) data->SetString("EventType", EventType);
    if (keep("FilterOut")) data->SetBoolean("FilterOut", FilterOut);
    if (keep("SiteID")) data->SetGUID("SiteID", SiteID);
    if (keep("DetectorID")) data->SetGUID("DetectorID", DetectorID);
    if (keep("DetectorName")) data->SetString("DetectorName", DetectorName);
    if (keep("DetectorClassName")) data->SetString("DetectorClassName", DetectorClassName);
    if (keep("DetectorClassType")) data->SetString("DetectorClassType", DetectorClassType);
    if (keep("DetectorClassVersion")) data->SetInteger("DetectorClassVersion", DetectorClassVersion);
    if (keep("EventTime")) data->SetUTCTime("EventTime", EventTime);
    if (keep("DetectorEventType")) data->SetString("DetectorEventType", DetectorEventType);
    if (keep("State")) data->SetString("State", State);
    if (keep("LocationType")) data->SetString("LocationType", LocationType);
    if (keep("Prepared")) data->SetBoolean("Prepared", Prepared);
    if (keep("HasImages")) data->SetBoolean("HasImages", HasImages);
    if (keep("SourceID")) data->SetGUID("SourceID", SourceID);
    if (keep("SourceName")) data->SetString("SourceName", SourceName);
    // A null EventInfo gives a record without the key, not one with an empty tree.
    if (EventInfo && keep("EventInfo")) data->SetQZData("EventInfo", EventInfo);
    return data;
}

IQZDataPtr TestPlateEventInfo(const std::string& plate, const std::string& backColor,
                              const std::string& fontColor) {
    IQZDataPtr info = CreateQZData();
    info->SetString("Plate", plate);
    // One colour is enough to create the subtree: an empty backColor with a given fontColor yields
    // PlateColors holding just FontColor.
    if (!backColor.empty() || !fontColor.empty()) {
        IQZDataPtr colors = info->SetNewQZData("PlateColors");
        if (!backColor.empty()) colors->SetNewQZData("BackColor")->SetString("ColorName", backColor);
        if (!fontColor.empty()) colors->SetNewQZData("FontColor")->SetString("ColorName", fontColor);
    }
    return info;
}

IQZDataPtr TQZTestLoopInfo::Build() const {
    IQZDataPtr info = CreateQZData();
    if (!Plate.empty()) info->SetNewQZData("LPRData")->SetString("Plate", Plate);
    // Written even when the optional values are unset, because the lane number has no unset mark.
    IQZDataPtr loop = info->SetNewQZData("LoopData");
    loop->SetInteger("LogicalLaneNumber", LogicalLaneNumber);
    // Here -1 is a value that gets written and just -2 means unset. The three measures below treat
    // every negative number as unset and write 0.
    if (VehicleClass != -2) loop->SetInteger("VehicleClass", VehicleClass);
    if (LengthInCM >= 0) loop->SetInteger("LengthInCM", LengthInCM);
    if (WeightInKG >= 0) loop->SetInteger("WeightInKG", WeightInKG);
    if (SpeedInKMPH >= 0) loop->SetInteger("SpeedInKMPH", SpeedInKMPH);
    // The helper values travel as a pair: 0 ms with 500 cm writes both keys, and 0 with 0 leaves
    // HelperInfo out.
    if (ElapsedTimeInMS != 0 || DistanceInCM != 0) {
        IQZDataPtr helper = loop->SetNewQZData("HelperInfo");
        helper->SetInteger("ElapsedTimeInMS", ElapsedTimeInMS);
        helper->SetInteger("DistanceInCM", DistanceInCM);
    }
    return info;
}

IQZDataPtr TestFaceEventInfo(const std::string& gender, int32_t age, int64_t frontalTime) {
    IQZDataPtr info = CreateQZData();
    if (!gender.empty()) info->SetString("Gender", gender);
    // An age or a frontal time of 0 is written; the negative defaults mark them as unset.
    if (age >= 0) info->SetInteger("Age", age);
    if (frontalTime >= 0) info->SetInt64("FrontalTime", frontalTime);
    return info;
}

IQZDataPtr TQZTestEventsDatagram::Build() const {
    IQZDataPtr data = CreateQZData();
    IQZDataPtr list = data->SetNewQZData("Events");
    // Records keep the order of the vector; an empty vector still leaves an Events node in the
    // datagram.
    for (const auto& event : Events)
        list->AddQZData(event);
    if (!Error.empty()) data->SetString("Error", Error);
    // False is expressed by the missing key, so a reader has to treat absence as not completed.
    if (Completed) data->SetBoolean("Completed", true);
    if (RecentTime != 0) data->SetUTCTime("RecentTime", RecentTime);
    return data;
}
