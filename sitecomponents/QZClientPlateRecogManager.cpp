/*
 * Keeps a site's licence plate groups in one shared tree, fetched from the server on each refresh
 * and replaced by defaults when the answer is not marked as customised. Storing a table also
 * rewrites the event message of each valid, named group. The lookups by index search the stored
 * tree, and the lock guards only the pointer to it, not its content.
 */
#include "sitecomponents/QZClientPlateRecogManager.h"

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZMessagesHandler.h"
#include "sitecomponents/QZAlarmEvent.h"

namespace {

constexpr int32_t kGreen = 0x0000FF00; // RGB(0, 255, 0) as 0x00BBGGRR
constexpr int32_t kRed = 0x000000FF;   // RGB(255, 0, 0)

void AddGroup(IQZData& items, int32_t index, int32_t color, const std::string& name) {
    IQZDataPtr item;
    items.AddNewQZData(item);
    // This number identifies the group; FindGroup searches for it and does not rely on the
    // position in the list.
    item->SetInteger("GroupIndex", index);
    item->SetInteger("GroupColor", color);
    item->SetString("GroupName", name);
    item->SetString("Description", "");
}

} // namespace

// Fills the given tree in place, so it must not be nil.
void TQZClientPlateRecogManager::SetDefaultLicensePlateGroups(const IQZDataPtr& data) {
    data->SetBoolean("Customized", true);
    IQZDataPtr items = data->SetNewQZData("Items");
    AddGroup(*items, 1, kGreen, LoadCatalogueText("_rsLPRGroupCaptionWhiteList", "Whitelisted"));
    AddGroup(*items, 2, kRed, LoadCatalogueText("_rsLPRGroupCaptionBlackList", "Blacklisted"));
    // The 28 groups from 3 to 30 get no name and colour -1, so SetLicensePlateGroups leaves their
    // message texts alone.
    for (int32_t index = 3; index <= kQZPlateGroupCount; ++index)
        AddGroup(*items, index, -1, "");
}

void TQZClientPlateRecogManager::Refresh() {
    TQZClientSiteComponent::Refresh();
    try {
        // A failed call throws before the table is replaced, so the earlier groups stay in use.
        // Errors of the base's Refresh arise outside this try and pass on to the caller.
        LoadLicensePlateGroups();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

IQZDataPtr TQZClientPlateRecogManager::GetDebugInfo() {
    IQZDataPtr info = TQZClientSiteComponent::GetDebugInfo();
    if (const IQZDataPtr groups = GetLicensePlateGroups()) info->SetQZData("LicensePlateGroups", groups);
    return info;
}

IQZDataPtr TQZClientPlateRecogManager::LoadLicensePlateGroups() {
    IQZDataPtr data = CallProcCompressed("GetLicensePlateGroups", nullptr, kQZComponentCallTimeout);
    // An empty tree has no "Customized" item, so a nil answer also ends up with the default table.
    if (!data) data = CreateQZData();
    if (!QZAlarmRead::Boolean(*data, "Customized", false)) SetDefaultLicensePlateGroups(data);
    SetLicensePlateGroups(data);
    return data;
}

IQZDataPtr TQZClientPlateRecogManager::GetLicensePlateGroups() {
    std::lock_guard lock(m_lock);
    return m_groups;
}

void TQZClientPlateRecogManager::SetLicensePlateGroups(const IQZDataPtr& data) {
    {
        // The lock covers only the pointer swap and is released before the texts are loaded and
        // registered.
        std::lock_guard lock(m_lock);
        m_groups = data;
    }
    const IQZDataPtr items = data ? QZAlarmRead::Tree(*data, "Items") : nullptr;
    // Nil data clears the stored table, but the messages registered earlier keep their texts.
    if (!items) return;
    const std::string format = LoadCatalogueText("_rsLPRGroupEventMessage_S", "%s license plate found");
    for (int32_t i = 0; i < items->GetCount(); ++i) {
        if (items->GetDataTypeByIndex(i) != dtQZData) continue;
        const IQZDataPtr item = items->GetQZDataByIndex(i);
        const int32_t index = QZAlarmRead::Integer(*item, "GroupIndex", 0);
        const std::string name = QZAlarmRead::String(*item, "GroupName");
        if (index < 1 || index > kQZPlateGroupCount || name.empty()) continue;
        // The registered text is formatted again when shown: a '%' of the server's name must stay a '%'.
        SetMessage(kQZPlateGroupMessageBase + index, Format(format, {EscapeFormatText(name)}));
    }
}

IQZDataPtr TQZClientPlateRecogManager::FindGroup(int32_t index) {
    if (index < 1 || index > kQZPlateGroupCount) return nullptr;
    const IQZDataPtr groups = GetLicensePlateGroups();
    const IQZDataPtr items = groups ? QZAlarmRead::Tree(*groups, "Items") : nullptr;
    if (!items) return nullptr;
    // The local pointers keep this table alive, so the search needs no lock even if another thread
    // stores a new one. With a duplicate index the first item wins.
    for (int32_t i = 0; i < items->GetCount(); ++i) {
        if (items->GetDataTypeByIndex(i) != dtQZData) continue;
        const IQZDataPtr item = items->GetQZDataByIndex(i);
        if (QZAlarmRead::Integer(*item, "GroupIndex", 0) == index) return item;
    }
    return nullptr;
}

std::string TQZClientPlateRecogManager::GetGroupName(int32_t index) {
    const IQZDataPtr group = FindGroup(index);
    return group ? QZAlarmRead::String(*group, "GroupName") : std::string();
}

int32_t TQZClientPlateRecogManager::GetGroupColor(int32_t index) {
    const IQZDataPtr group = FindGroup(index);
    // A result of -1 does not prove that the group is missing: the default groups 3 to 30 are
    // listed with that colour.
    return group ? QZAlarmRead::Integer(*group, "GroupColor", -1) : -1;
}
