#pragma once
// The server side of a site's licence-plate recognition for tests and the test-server program:
// "PlateRecogMgr" "GetLicensePlateGroups" (customised or not) and "SetLicensePlateGroups", the plate list
// ("GetLicensePlateList", answered compressed when asked, and "SetLicensePlateList"), both refused for a
// user without "AllAccess/LPR/Change" when the test says so; and synthetic plate events of two plate
// detectors, served on "LicensePlate" event-query sessions that apply the query's "Filters": "Text" (the
// plate contains it, ignoring the case of ASCII letters) and "Groups" (the event's "GroupIndex" is one of
// them).
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "testserver/QZTestEventRecords.h"
#include "testserver/QZTestServer.h"

class TQZTestClientSite;

// "AlarmDetectorLicensePlateRecognition" on camera 3 (the site's "AlarmDetectorLPR" "Gate plates" is the
// other).
inline constexpr TGUID kQZTestCarParkPlateDetectorID{
    0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x31}};

// One plate of the list: {Enabled, LP, FontColor {ColorName}, BackColor {ColorName}, GroupIndex,
// Description}.
struct TQZTestPlate {
    std::string LP;
    std::string Description;
    std::string FontColor; // identifier; empty: left out
    std::string BackColor;
    int32_t GroupIndex = 0;
    bool Enabled = true;
    IQZDataPtr Build() const;
};

struct TQZTestPlateEvent {
    TGUID DetectorID;
    TUTCTime Time = 0;
    std::string Plate;
    int32_t GroupIndex = 0;
    std::string FontColor, BackColor; // identifiers; both empty: no "PlateColors"
    IQZDataPtr Record(const TGUID& siteID) const;
};

class TQZTestPlateRecog {
  public:
    void Register(TQZTestServer& server);
    // The answer of "GetLicensePlateGroups"; by default {"Customized": False, "Items": empty}.
    void SetGroups(IQZDataPtr groups);
    IQZDataPtr Groups();
    // {"Customized": True, "Items": one item per (index, name) with colour 0x00123456 for every group}.
    static IQZDataPtr CustomGroups(const std::vector<std::pair<int32_t, std::string>>& groups);
    // The plate list "GetLicensePlateList" answers and "SetLicensePlateList" replaces.
    void SetPlates(const std::vector<TQZTestPlate>& plates);
    IQZDataPtr PlateList();
    // The calls made: procedure name and request (a copy), in arrival order.
    std::vector<std::pair<std::string, IQZDataPtr>> Calls();
    // "SetLicensePlateGroups" / "SetLicensePlateList" fail with "Access denied." (the user lacks the right).
    void SetRefuseChanges(bool refuse);
    // "SetLicensePlateGroups" fails once with "Cannot store the groups.".
    void SetFailNextGroupsSave(bool fail);

    // Plate events answered by LicensePlateDatagrams.
    void SetEvents(std::vector<TQZTestPlateEvent> events);
    std::vector<TQZTestPlateEvent> Events();
    // The datagrams of a "LicensePlate" session: the events of its DetectorID in [StartTime, EndTime) that
    // pass its "Filters", in one datagram marked "Completed"; other commands get none.
    std::vector<TQZTestEventsDatagram> LicensePlateDatagrams(const IQZDataPtr& request, bool firstServer,
                                                             const TGUID& siteID);

  private:
    IQZDataPtr Record(const std::string& proc, const IQZDataPtr& data);

    std::mutex m_lock;
    IQZDataPtr m_groups;
    IQZDataPtr m_plates;
    std::vector<std::pair<std::string, IQZDataPtr>> m_calls;
    bool m_refuseChanges = false;
    bool m_failNextGroupsSave = false;
    std::vector<TQZTestPlateEvent> m_events;
};

// The plate detectors ("Gate plates" and "Car park plates").
std::vector<IQZDataPtr> PlateTestDetectors();
// A small plate list over the default groups (1 "Whitelisted", 2 "Blacklisted"): staff cars, a banned van,
// visitors without group, colours on some.
std::vector<TQZTestPlate> TestPlateList();
// Two days of plate events before `end` for both detectors, one every 20 to 60 minutes per detector; the
// plates and groups of TestPlateList and some unknown plates. The same arguments give the same events.
std::vector<TQZTestPlateEvent> SyntheticPlateEvents(TUTCTime end);
// Puts the plates on a client site: the two plate detectors join its alarm manager's list (when not there
// yet), the site's plate list is TestPlateList, its events SyntheticPlateEvents(end), and its "LicensePlate"
// sessions stream them (sessions of other commands go to the feeder that was set before).
void AddTestPlates(TQZTestClientSite& site, TUTCTime end);
