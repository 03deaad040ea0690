/*
 * Keeps the cameras of a site in a list sorted by ID and refreshes it from the server's camera
 * list. A load drops cameras the answer no longer has, updates known ones in place and adds new
 * ones, then gives each camera with the "PTZ" sub-feature a new controller. The camera record
 * declares its fields as a tree of named members, which is how loading fills them. Sub-feature
 * names are compared through a UTF-8 lower-casing function that leaves malformed bytes as they
 * are.
 */
#include "sitecomponents/QZClientCameraManager.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "comm/QZPTZCommon.h"
#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDataRead.h"

namespace {} // namespace

std::string LowerCaseUTF8(const std::string& text) {
    // Created once and kept for the life of the process. If the system lacks this locale the
    // handle is null, and only ASCII letters are lowered further down.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length: 110 means two bytes, 1110 three and
        // 11110 four. A stray continuation byte or any other pattern gives 0, which counts as
        // invalid.
        const size_t length = lead < 0x80         ? 1
                              : (lead >> 5) == 6  ? 2
                              : (lead >> 4) == 14 ? 3
                              : (lead >> 3) == 30 ? 4
                                                  : 0;
        // A sequence cut off by the end of the text is invalid too, which keeps the loop below
        // from reading past the end.
        bool valid = length > 0 && i + length <= text.size();
        uint32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits. For C3 89 the lead gives 3, and 3 shifted by
            // six plus 9 is C9, a capital E with acute; lowered to E9 it is written back as C3 A9.
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            // Copies a single byte and tries again at the next one, so one bad byte does not
            // swallow the valid characters after it and the loop always moves on.
            result += text[i++];
            continue;
        }
        if (utf8)
            code = uint32_t(towlower_l(wint_t(code), utf8));
        else if (code < 0x80)
            code = uint32_t(std::tolower(int(code)));
        if (code < 0x80) {
            result += char(code);
        } else if (code < 0x800) {
            result += char(0xC0 | (code >> 6));
            result += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            result += char(0xE0 | (code >> 12));
            result += char(0x80 | ((code >> 6) & 0x3F));
            result += char(0x80 | (code & 0x3F));
        } else {
            result += char(0xF0 | (code >> 18));
            result += char(0x80 | ((code >> 12) & 0x3F));
            result += char(0x80 | ((code >> 6) & 0x3F));
            result += char(0x80 | (code & 0x3F));
        }
        // Advances by the length read, not the length written, since a lower-case letter can need
        // fewer or more bytes than its capital.
        i += length;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// Camera record

TQZCamera::TQZCamera(uint8_t synchronType) : TQZPackedCustomQZDataObject(synchronType) {}

void TQZCamera::CreateMembers() {
    m_cameraID = std::make_shared<TQZTSGUID>(1, "CameraID");
    m_deviceID = std::make_shared<TQZTSGUID>(1, "DeviceID");
    m_enabled = std::make_shared<TQZTSBoolean>(1, "Enabled");
    m_name = std::make_shared<TQZTSString>(1, "Name");
    m_description = std::make_shared<TQZTSString>(1, "Description");
    m_registeredServerID = std::make_shared<TQZTSGUID>(1, "RegisteredServerID");
    m_serverID = std::make_shared<TQZTSGUID>(1, "ServerID");
    m_config = CreateSynchronizedObject<TQZPackedQZDataObject>(uint8_t(1), std::string("Config"));
    m_resolution = CreateSynchronizedObject<TQZPackedQZDataObject>(uint8_t(1), std::string("Resolution"));
    // Width and height are plain integers that these members refer to, so code reading them
    // directly has to take the lock of m_resolution, as GetResolution does.
    m_resolution->AddMembers(std::make_shared<TQZTSIntegerRef>(m_width, 0, "Width"),
                             std::make_shared<TQZTSIntegerRef>(m_height, 0, "Height"));
    m_subFeatures = std::make_shared<TQZTSQZData>(1, "SubFeatures");
    m_ptzSettings = std::make_shared<TQZTSQZData>(1, "PTZSettings");
    // Resolution, sub-features and PTZ settings sit inside "Config", while the IDs, names and
    // enabled flag are at the top level of the record. Moving a member changes where loading looks
    // for it.
    m_config->AddMembers(m_resolution, m_subFeatures);
    m_config->AddMembers(m_ptzSettings);
    AddMemberArray({m_cameraID, m_deviceID, m_enabled, m_name, m_description, m_registeredServerID,
                    m_serverID, m_config});
}

void TQZCamera::GetResolution(int32_t& width, int32_t& height) {
    TQZLockMethod beginRead, endRead, beginWrite, endWrite;
    m_resolution->GetLockMethods(beginRead, endRead, beginWrite, endWrite);
    // Both values are read under one read lock, so a writer holding that lock cannot change the
    // height between the two reads and produce a mixed pair.
    beginRead();
    width = m_width;
    height = m_height;
    endRead();
}

bool TQZCamera::HasSubFeature(const std::string& name) {
    const IQZDataPtr features = m_subFeatures->GetValue();
    if (!features) return false;
    const std::string wanted = LowerCaseUTF8(name);
    // The type is tested before the string is read, so entries of other types are passed over.
    // Case is ignored on both sides: "ptz" matches "PTZ".
    for (int32_t i = 0; i < features->GetCount(); ++i)
        if (features->GetDataTypeByIndex(i) == dtString &&
            LowerCaseUTF8(features->GetStringByIndex(i)) == wanted)
            return true;
    return false;
}

IQZClientPTZControllerPtr TQZCamera::GetPTZController() {
    // Returns a shared pointer, so a caller's controller stays alive even if a reload replaces it
    // a moment later. Null means that none has been created.
    std::lock_guard<std::mutex> guard(m_ptzLock);
    return m_ptzController;
}

void TQZCamera::CreatePTZController(const TGUID& siteID) {
    // The controller is built and given its settings before it is published, so GetPTZController
    // never returns a half-prepared one. It is created with the server and camera IDs held now, so
    // the record must be loaded first.
    auto controller = std::make_shared<TQZClientPTZControllerBase>(siteID, GetServerID(), GetCameraID());
    IQZDataPtr settings = m_ptzSettings->GetValue();
    if (settings) controller->LoadSettings(*settings);
    IQZClientPTZControllerPtr previous = controller;
    {
        std::lock_guard<std::mutex> guard(m_ptzLock);
        // After the swap the member holds the new controller and `previous` the old one, or null
        // the first time.
        previous.swap(m_ptzController);
    }
    // The earlier controller (and its move thread) ends with `previous`, outside the lock, unless others
    // still hold it.
}

IQZCameraPtr CreateCameraFromQZData(IQZData& data) {
    return CreateFromQZData<TQZCamera>(data, uint8_t(3));
}

// ---------------------------------------------------------------------------------------------------------
// Camera manager

TQZClientCameraManager::TQZClientCameraManager(IQZSiteConnectionPtr siteConnection)
    : TQZClientSiteComponent(siteConnection),
      m_cameras(std::make_shared<TQZSortedGUIDInterfaceList<IQZCamera>>()) {}

void TQZClientCameraManager::Refresh() {
    TQZClientSiteComponent::Refresh();
    // Not guarded, so a failed load reaches the caller of Refresh.
    LoadCameras();
}

IQZDataPtr TQZClientCameraManager::GetDebugInfo() {
    IQZDataPtr data = TQZClientSiteComponent::GetDebugInfo();
    const IQZDataPtr cameras = data->SetNewQZData("Cameras");
    for (const IQZCameraPtr& camera : GetCameras()) {
        IQZDataPtr dump;
        camera->GetDebugInfo(dump);
        // Stored under the camera's ID and not its name, since two cameras may share a name.
        cameras->SetQZData(GUIDToName(camera->GetCameraID()), dump);
    }
    return data;
}

IQZCameraPtr TQZClientCameraManager::FindCamera(const TGUID& cameraID) {
    return m_cameras->GetValueByKey(cameraID);
}

TQZCameraArray TQZClientCameraManager::GetCameras() {
    return m_cameras->ValuesToArray();
}

IQZCameraPtr TQZClientCameraManager::GetCamera(const TGUID& cameraID) {
    IQZCameraPtr camera = FindCamera(cameraID);
    if (!camera) throw EQZClientCameraManager("Invalid CameraID.");
    return camera;
}

std::string TQZClientCameraManager::GetCameraName(const TGUID& cameraID) {
    const IQZCameraPtr camera = FindCamera(cameraID);
    return camera ? camera->GetName() : std::string();
}

void TQZClientCameraManager::LoadCameras() {
    const IQZDataPtr answer = CallProcCompressed("GetCameraList", nullptr, kQZComponentCallTimeout);
    // An answer that is missing or has no "Cameras" tree becomes an empty list, which empties the
    // cache below. A call that throws leaves the cache as it was.
    const IQZDataPtr list = answer ? FindQZData(*answer, "Cameras") : nullptr;
    const std::vector<IQZDataPtr> records = list ? list->GetQZDatas() : std::vector<IQZDataPtr>{};
    std::vector<TGUID> ids;
    ids.reserve(records.size());
    for (const IQZDataPtr& record : records)
        ids.push_back(record->GetGUIDOrNull("CameraID"));

    // Locked only now, after the server call, so lookups do not wait for the network. It is then
    // held to the end, so other threads taking this lock do not see a half-merged list.
    TQZListLocker locker(*m_cameras);
    // Runs from the end because a deletion shifts the entries behind it.
    for (int32_t i = m_cameras->GetCount() - 1; i >= 0; --i)
        if (std::find(ids.begin(), ids.end(), m_cameras->GetKey(i)) == ids.end()) m_cameras->Delete(i);
    for (size_t i = 0; i < records.size(); ++i) {
        // If the answer lists an ID twice, the second record finds the camera added by the first
        // and loads over it, so no duplicate arises.
        IQZCameraPtr camera = m_cameras->GetValueByKey(ids[i]);
        if (camera) {
            camera->LoadFromQZDataOrDefault(*records[i]);
        } else {
            camera = CreateCameraFromQZData(*records[i]);
            m_cameras->Add(ids[i], camera);
        }
        // Comes after the load because both the sub-features and the PTZ settings are taken from
        // the record. Each load makes a new controller, so changed settings take effect, and
        // callers should ask the camera again and not keep an old one.
        if (camera->HasSubFeature("PTZ")) camera->CreatePTZController(GetSiteID());
    }
}

void RegisterClientCameraManagerClass() {
    // The lambda captures nothing and builds a separate manager for each site connection it is
    // called with.
    RegisterSiteComponentClass("CameraManager",
                               [](const IQZSiteConnectionPtr& site) -> IQZClientSiteComponentPtr {
                                   return CreateSiteComponent<TQZClientCameraManager>(site);
                               });
}
