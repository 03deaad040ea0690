#pragma once
// The plate recognition manager: the site component of "PlateRecogMgr". It loads the site's thirty plate
// groups (group 1 the white list, group 2 the black list), gives a site that never customised them a default
// table, answers group names and colours, and renames the plate-group event messages after the groups' names
// ("Whitelisted license plate found").
//
// The message texts are process-wide: with several sites, they follow the site whose groups were set last.
#include <cstdint>
#include <mutex>
#include <string>

#include "sitecomponents/QZClientSiteComponent.h"

// {F24C181E-9355-40BA-816A-8EEFD2264E03}
inline constexpr TGUID IID_IQZClientPlateRecogManager{
    0xF24C181E, 0x9355, 0x40BA, {0x81, 0x6A, 0x8E, 0xEF, 0xD2, 0x26, 0x4E, 0x03}};

// The event message of plate group 1; groups 1..30 follow on.
inline constexpr int32_t kQZPlateGroupMessageBase = 0x102800;
inline constexpr int32_t kQZPlateGroupCount = 30;

class TQZClientPlateRecogManager : public TQZClientSiteComponent {
  public:
    using TQZClientSiteComponent::TQZClientSiteComponent;

    std::string GetComponentID() const override { return "PlateRecogMgr"; }
    // The base's, then LoadLicensePlateGroups; its errors are logged.
    void Refresh() override;
    // The base's items and "LicensePlateGroups" once loaded.
    IQZDataPtr GetDebugInfo() override;

    // "GetLicensePlateGroups" (compressed); an answer whose "Customized" is not True gets the default table
    // (kept on the client). Set and returned.
    IQZDataPtr LoadLicensePlateGroups();
    // The table itself (shared, not a copy); nil until loaded.
    IQZDataPtr GetLicensePlateGroups();
    // Stores the table and renames the messages of the named groups.
    void SetLicensePlateGroups(const IQZDataPtr& data);
    // Empty for an index outside 1..30 or a group not listed.
    std::string GetGroupName(int32_t index);
    // -1 for an index outside 1..30 or a group not listed; else the colour as 0x00BBGGRR.
    int32_t GetGroupColor(int32_t index);

    // "Customized" True and "Items" with group 1 green "Whitelisted", group 2 red "Blacklisted", 3..30 empty.
    static void SetDefaultLicensePlateGroups(const IQZDataPtr& data);

  private:
    IQZDataPtr FindGroup(int32_t index);

    std::mutex m_lock;
    IQZDataPtr m_groups;
};
