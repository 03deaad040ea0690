/*
 * Turns the name of a server call, or a ready-made phrase, into the sentence shown during a wait.
 * The input is first looked up in a constant table of procedure names; on a miss its form decides:
 * a single alphanumeric word is taken for a call without words of its own and becomes a general
 * text, and anything else is used as it stands. Nothing is stored between calls and the table is
 * never written, so the result depends on the argument alone. A new procedure needs only a new
 * row, and without one it still gets the general text.
 */
#include "uikit/QZWaitingTexts.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

// One row of the table. Both members are views of string literals, which live as long as the
// program, so the table can be constexpr and copies no text. A row built from a temporary string
// would leave its views dangling.
struct TWaitingWords {
    // Matched whole and with case: "GetCamera" does not find "GetCameraList", and neither does
    // "getcameralist". Names should be unique, since the search stops at the first match and a
    // second row of the same name would never be used.
    std::string_view Proc;
    // Has to read well between "Waiting for " and the closing dots, so it starts in lower case,
    // usually with an article, and carries no full stop. Several procedures may share the same
    // words, as AddNode, RemoveNode and UpdateNode do.
    std::string_view Words;
};

// In the order of the procedure names, so that a new one finds its place.
constexpr TWaitingWords kWaitingWords[] = {
    {"AcknowledgeEvents", "the events to be acknowledged"},
    {"AddArchiveBuffer", "the archive buffer to be added"},
    {"AddBuffer", "the buffer to be added"},
    {"AddCamera", "the camera to be added"},
    {"AddGroup", "the group to be added"},
    {"AddNode", "the map to be saved"},
    {"AddView", "the view to be added"},
    {"AllocBuffer", "the buffer to be allocated"},
    {"ChangeMaster", "the master server to change"},
    {"ChangeOwnPassword", "the password to be changed"},
    {"ChangePassword", "the password to be changed"},
    {"CreateDirectory", "the folder to be created"},
    {"CreateMap", "the map to be created"},
    {"CreateProfile", "the profile to be created"},
    {"DeleteGroup", "the group to be deleted"},
    {"DeleteItemFromStore", "the stored item to be deleted"},
    {"DeleteMaps", "the maps to be deleted"},
    {"DeleteRoles", "the roles to be deleted"},
    {"DeleteServers", "the servers to be deleted"},
    {"DeleteSubSite", "the site to be deleted"},
    {"DeleteUsers", "the users to be deleted"},
    {"DeleteView", "the view to be deleted"},
    {"EnableActions", "the actions to be switched"},
    {"EnableDetectors", "the detectors to be switched"},
    {"EnablePartitions", "the partitions to be switched"},
    {"ExecuteDirectCommand", "the command to run"},
    {"ExtractFromParentSite", "the site to leave its parent site"},
    {"GetActionClasses", "the action kinds"},
    {"GetActionNames", "the action names"},
    {"GetActions", "the action list"},
    {"GetAlarmSubDeviceList", "the alarm inputs"},
    {"GetBuffers", "the buffer list"},
    {"GetCalibration3D", "the calibration"},
    {"GetCameraList", "the camera list"},
    {"GetDetectorClasses", "the detector kinds"},
    {"GetDetectors", "the detector list"},
    {"GetDeviceList", "the device list"},
    {"GetDirectoryList", "the folder list"},
    {"GetDrives", "the drive list"},
    {"GetEngineList", "the recognition engines"},
    {"GetEventBufferLevel", "the event buffer level"},
    {"GetEventInfo", "the event log"},
    {"GetEventList", "the event list"},
    {"GetEvents", "the event log's entries"},
    {"GetEventsBetweenTimes", "the events"},
    {"GetFullDirectoryList", "the folder list"},
    {"GetGroup", "the group"},
    {"GetGroupList", "the group list"},
    {"GetIOSubDeviceList", "the inputs and outputs"},
    {"GetImage", "the picture"},
    {"GetItemFromStore", "the stored item"},
    {"GetLicensePlateGroups", "the license plate groups"},
    {"GetLicensePlateList", "the license plate list"},
    {"GetMaps", "the map list"},
    {"GetModelThumbnails", "the model pictures"},
    {"GetMonitors", "the monitor list"},
    {"GetMultiIOModules", "the multi-IO modules"},
    {"GetOptions", "the options"},
    {"GetOwnUserRole", "your role"},
    {"GetPTZGuardTour", "the guard tour"},
    {"GetPartitionNames", "the partition names"},
    {"GetPartitions", "the partitions"},
    {"GetPlateRecognation", "the plate recognition settings"},
    {"GetProfiles", "the camera profiles"},
    {"GetRegisteredCommands", "the server's commands"},
    {"GetRights", "the rights"},
    {"GetRoles", "the role list"},
    {"GetServerDetectorClasses", "the server's detector kinds"},
    {"GetServers", "the server list"},
    {"GetServersNetworkAddress", "the servers' addresses"},
    {"GetSiteClients", "the client list"},
    {"GetSiteInfo", "the site information"},
    {"GetSiteSubDeviceStatistics", "the device statistics"},
    {"GetSites", "the site list"},
    {"GetSpeedAndCountStatistics", "the speed and count statistics"},
    {"GetTrackerDescription", "the tracker description"},
    {"GetTrackerInfoBetweenTimes", "the tracker data"},
    {"GetTrafficLoggerModules", "the traffic loggers"},
    {"GetUsers", "the user list"},
    {"GetVideoAdjustment", "the video adjustment"},
    {"GetViewList", "the view list"},
    {"InstallDevice", "the device to be installed"},
    {"KickUsers", "the users to be logged off"},
    {"LoadBalanceNow", "the load balancing"},
    {"LoadProfile", "the profile"},
    {"LogEvent", "the event to be logged"},
    {"ModifySite", "the site to be saved"},
    {"MoveDevices", "the devices to be moved"},
    {"MoveGroup", "the group to be moved"},
    {"OpenPlayback", "the playback to open"},
    {"Reboot", "the device to restart"},
    {"RegisterDevice", "the device to be registered"},
    {"RemoveCamera", "the camera to be removed"},
    {"RemoveNode", "the map to be saved"},
    {"RemoveProfile", "the profile to be removed"},
    {"ReplaceDevice", "the device to be replaced"},
    {"RescanArchiveBuffer", "the archive buffer to be scanned"},
    {"ResizeBuffer", "the buffer to be resized"},
    {"Scan", "the device scan"},
    {"SearchItem", "the search"},
    {"SetBandwithLimit", "the bandwidth limit to be saved"},
    {"SetCalibration3D", "the calibration to be saved"},
    {"SetCamera", "the camera to be saved"},
    {"SetCameraGroup", "the camera group to be saved"},
    {"SetDevice", "the device to be saved"},
    {"SetDeviceEnabled", "the device to be switched"},
    {"SetDeviceLocked", "the device to be locked"},
    {"SetGroup", "the group to be saved"},
    {"SetItemToStore", "the item to be stored"},
    {"SetLayout", "the layout to be saved"},
    {"SetLayoutPanel", "the layout to be saved"},
    {"SetLicensePlateGroups", "the license plate groups to be saved"},
    {"SetLicensePlateList", "the license plate list to be saved"},
    {"SetMotionDetector", "the motion detector to be saved"},
    {"SetMotionInfo", "the motion settings to be saved"},
    {"SetOptions", "the options to be saved"},
    {"SetPTZGuardTour", "the guard tour to be saved"},
    {"SetPlateRecognation", "the plate recognition settings to be saved"},
    {"SetProfile", "the profile to be saved"},
    {"SetServerDetectorClasses", "the detector kinds to be saved"},
    {"SetVideoAdjustment", "the video adjustment to be saved"},
    {"SetView", "the view to be saved"},
    {"SynchronizeNow", "the synchronisation"},
    {"TestActionConfig", "the action test"},
    {"TestDetectorConfig", "the detector test"},
    {"UninstallDevice", "the device to be uninstalled"},
    {"UnregisterDevice", "the device to be unregistered"},
    {"UpdateFirmware", "the firmware update"},
    {"UpdateItemFromStore", "the stored item to be saved"},
    {"UpdateMaps", "the maps to be saved"},
    {"UpdateNode", "the map to be saved"},
};

// A procedure's or a wire command's name is one word of letters and digits; words a wait gives have spaces.
bool IsCallName(const std::string& what) {
    // The empty test is needed because all_of is true for an empty range. The lambda takes
    // unsigned char because isalnum is undefined for negative values, which a plain char may hold
    // for bytes above 127. One space or underscore is enough to fail: "GetThing2" is a call name,
    // "Get_Thing" and "the search" are not.
    return !what.empty() &&
           std::all_of(what.begin(), what.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

} // namespace

// Gives a complete sentence for any input, the empty string included, so callers need no check of
// their own. The table comes first because its names would pass IsCallName too and would otherwise
// end up as the general text.
std::string WaitingText(const std::string& what) {
    const auto* end = std::end(kWaitingWords);
    // A linear search, so the lookup does not depend on the rows being sorted; their order only
    // helps whoever edits the table. The comparison is between the characters, not the addresses,
    // of the two strings.
    const auto* found = std::find_if(std::begin(kWaitingWords), end,
                                     [&what](const TWaitingWords& row) { return row.Proc == what; });
    std::string words;
    // Three outcomes: "GetMaps" is in the table and gives "the map list"; "GetThing2" or an empty
    // string gives "the server"; "the slide show to stop" has spaces and is kept. A phrase of one
    // single word, such as "playback", counts as a call name and also becomes "the server", so a
    // caller's own words need at least one space.
    if (found != end)
        words = found->Words;
    else if (what.empty() || IsCallName(what))
        words = "the server";
    else
        words = what;
    return "Waiting for " + words + "...";
}
