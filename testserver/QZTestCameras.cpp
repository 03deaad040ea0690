/*
 * Builds test cameras with fixed IDs, turns them into camera records and plays the camera manager
 * that lists them and takes PTZ commands. A command is recorded first, held if a test asks for it,
 * then checked, answered and handed to the observer. One mutex guards the cameras, knobs and
 * recorded requests, and one condition variable serves both held commands and tests that wait for
 * requests.
 */
#include "testserver/QZTestCameras.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>

#include "comm/QZPTZCommon.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZDataRead.h"

// The number goes into the last byte alone, so IDs are distinct for 1 to 255; 257 would give the
// ID of 1 again.
TGUID TestCameraID(int32_t n) {
    return TGUID{0x7E57CA00, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, uint8_t(n)}};
}

TGUID TestCameraDeviceID(int32_t n) {
    return TGUID{0x7E57DE00, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, uint8_t(n)}};
}

std::vector<TQZTestCamera> BuildTestCameras(const std::vector<TGUID>& serverIDs) {
    struct Row {
        const char* name;
        int32_t width, height;
        const char* codec;
        std::vector<std::string> features;
        bool enabled;
        const char* productName;
    };
    // The row's place sets the ID: "Entrance" is camera 1, "Storage" camera 4. The registry's
    // default groups and page tree refer to these numbers, so the order must stay.
    const Row rows[] = {{"Entrance", 640, 480, "MJPEG", {}, true, "KCR-100R"},
                        {"Parking", 1280, 720, "H264", {"Audio"}, true, ""},
                        {"Dome", 704, 576, "MJPEG", {"ptz", "AxisPTZ", "PTZPosition"}, true, "KCR-300R"},
                        {"Storage", 320, 240, "MJPEG", {}, false, ""}};
    std::vector<TQZTestCamera> cameras;
    int32_t n = 0;
    for (const Row& row : rows) {
        TQZTestCamera camera;
        camera.CameraID = TestCameraID(n + 1);
        camera.DeviceID = TestCameraDeviceID(n + 1);
        camera.Name = row.name;
        camera.Description = std::string("Test camera ") + row.name;
        camera.Enabled = row.enabled;
        // Servers are dealt out in turn: with two, cameras 1 and 3 go to the first, 2 and 4 to the
        // second. The check also keeps an empty list from causing a division by zero.
        if (!serverIDs.empty())
            camera.ServerID = camera.RegisteredServerID = serverIDs[size_t(n) % serverIDs.size()];
        camera.Width = row.width;
        camera.Height = row.height;
        camera.Codec = row.codec;
        camera.SubFeatures = row.features;
        camera.ProductName = row.productName;
        if (camera.Name == "Dome") {
            camera.Presets = {{"Door", 1}, {"Gate", 2}};
            camera.MinFov = 2.5;
            camera.MaxFov = 58;
        }
        cameras.push_back(camera);
        ++n;
    }
    return cameras;
}

std::vector<TQZTestCamera> BuildExtraTestCameras(const std::vector<TGUID>& serverIDs, int32_t count) {
    std::vector<TQZTestCamera> cameras;
    for (int32_t i = 0; i < std::clamp(count, 0, kQZTestMaxExtraCameras); ++i) {
        // IDs start at 11 while the names start at 1, so "Hall 1" is camera 11, clear of the four
        // cameras built above. With two servers 11 % 2 is 1, so it goes to the second.
        const int32_t n = 11 + i;
        TQZTestCamera camera;
        camera.CameraID = TestCameraID(n);
        camera.DeviceID = TestCameraDeviceID(n);
        camera.Name = "Hall " + std::to_string(i + 1);
        camera.Description = "Test camera " + camera.Name;
        if (!serverIDs.empty())
            camera.ServerID = camera.RegisteredServerID = serverIDs[size_t(n) % serverIDs.size()];
        camera.Width = 640;
        camera.Height = 480;
        camera.Codec = "MJPEG";
        cameras.push_back(camera);
    }
    return cameras;
}

// Optional parts such as the product name or the view angles are left out rather than written
// empty. "PTZSettings" is written even without presets, and the camera registry counts on finding
// it.
IQZDataPtr TestCameraRecord(const TQZTestCamera& camera) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("CameraID", camera.CameraID);
    record->SetGUID("DeviceID", camera.DeviceID);
    record->SetBoolean("Enabled", camera.Enabled);
    record->SetString("Name", camera.Name);
    record->SetString("Description", camera.Description);
    record->SetGUID("RegisteredServerID", camera.RegisteredServerID);
    record->SetGUID("ServerID", camera.ServerID);
    if (!camera.DeviceClass.empty()) record->SetString("DeviceClass", camera.DeviceClass);
    if (!camera.ProductName.empty()) record->SetString("ProductName", camera.ProductName);
    const IQZDataPtr config = record->SetNewQZData("Config");
    if (camera.PlateRecognition) config->SetBoolean("PlateRecognationEnabled", true);
    const IQZDataPtr resolution = config->SetNewQZData("Resolution");
    resolution->SetInteger("Width", camera.Width);
    resolution->SetInteger("Height", camera.Height);
    const IQZDataPtr features = config->SetNewQZData("SubFeatures");
    for (const std::string& feature : camera.SubFeatures)
        features->AddString(feature);
    if (camera.PrivacyZones) config->SetNewQZData("PrivacyZones")->SetQZData("Zones", camera.PrivacyZones);
    const IQZDataPtr ptz = config->SetNewQZData("PTZSettings");
    // The two lists run in parallel: entry i of "Positions" belongs to entry i of "Presets". For
    // "Dome" they are "Door", "Gate" and 1, 2.
    if (!camera.Presets.empty()) {
        const IQZDataPtr presets = ptz->SetNewQZData("Presets");
        const IQZDataPtr positions = ptz->SetNewQZData("Positions");
        for (const auto& [name, position] : camera.Presets) {
            presets->AddString(name);
            positions->AddInteger(position);
        }
    }
    if (camera.MaxFov > 0) {
        const IQZDataPtr fovs = config->SetNewQZData("Fovs");
        fovs->SetDouble("MinFov", camera.MinFov);
        fovs->SetDouble("MaxFov", camera.MaxFov);
    }
    return record;
}

// Returns the answer unchanged when the request is null or doesn't list "ZLib". Otherwise the
// whole answer is packed into a new object, so callers must finish filling it before this step.
IQZDataPtr CompressTestAnswer(const IQZDataPtr& request, const IQZDataPtr& answer) {
    const IQZDataPtr methods = request ? FindQZData(*request, "__Compressions") : nullptr;
    if (!methods || methods->IndexOfString("ZLib") < 0) return answer;
    const TBytes plain = answer->SaveToBytes();
    // This value is used both ways: it goes in as the room in the buffer, zlib's worst case, and
    // compress2 sets it to the bytes written. The buffer keeps its full length, so only that many
    // bytes are copied below.
    uLongf size = compressBound(uLong(plain.size()));
    TBytes packed(size);
    if (compress2(packed.data(), &size, plain.data(), uLong(plain.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw Exception("Cannot compress the answer.");
    IQZDataPtr compressed = CreateQZData();
    compressed->SetString("__Compression", "ZLib");
    compressed->SetRawDataFromBuffer("Data", packed.data(), int32_t(size));
    return compressed;
}

TQZTestCameraManager::TQZTestCameraManager(std::vector<TQZTestCamera> cameras)
    : m_cameras(std::move(cameras)) {}

TQZTestCameraManager::~TQZTestCameraManager() {
    SetHoldCommands(false);
}

void TQZTestCameraManager::Register(TQZTestServer& server) {
    server.RegisterProcedure("CameraManager", "GetCameraList",
                             [this](const IQZDataPtr& data) { return GetCameraList(data); });
    server.RegisterProcedure("CameraManager", "SetPTZCommand",
                             [this](const IQZDataPtr& data) { return SetPTZCommand(data); });
}

std::vector<TQZTestCamera> TQZTestCameraManager::Cameras() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cameras;
}

void TQZTestCameraManager::SetCameras(std::vector<TQZTestCamera> cameras) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cameras = std::move(cameras);
}

void TQZTestCameraManager::SetExtraRecords(std::vector<IQZDataPtr> records) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_extraRecords = std::move(records);
}

// Records are made anew for each request, so a SetCameras shows in the next answer. Cameras are
// filed under their GUID text, and the extra records follow without a name.
IQZDataPtr TQZTestCameraManager::GetCameraList(const IQZDataPtr& data) {
    IQZDataPtr answer = CreateQZData();
    const IQZDataPtr list = answer->SetNewQZData("Cameras");
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const TQZTestCamera& camera : m_cameras)
            list->SetQZData(GUIDToName(camera.CameraID), TestCameraRecord(camera));
        for (const IQZDataPtr& record : m_extraRecords)
            list->AddQZData(record);
    }
    return CompressTestAnswer(data, answer);
}

IQZDataPtr TQZTestCameraManager::SetPTZCommand(const IQZDataPtr& data) {
    const IQZDataPtr command = data->GetQZData("Data");
    const std::string commandType = command->GetString("CommandType", "");
    std::unique_lock<std::mutex> guard(m_lock);
    // Recorded and announced before the wait, so WaitForPTZRequests can return while the command
    // is still held.
    m_requests.push_back(data);
    m_changed.notify_all();
    // The wait gives up the lock, so a test can change the cameras and knobs meanwhile. They are
    // read only afterwards, so a held command is judged by the state at its release.
    m_changed.wait(guard, [this] { return !m_hold; });
    const TGUID cameraID = data->GetGUIDOrNull("CameraID");
    const TQZTestCamera* known = nullptr;
    for (const TQZTestCamera& camera : m_cameras)
        if (camera.CameraID == cameraID) known = &camera;
    if (!known) throw Exception("Invalid CameraID.");
    // Copied because known points into m_cameras, which SetCameras may replace once the lock is
    // released for the observer.
    const TQZTestCamera camera = *known;
    if (m_failing.count(commandType)) throw Exception("PTZ command failed: " + commandType);
    IQZDataPtr answer = CreateQZData();
    if (commandType == EnumToString(TypeInfo_TQZPTZCommandType, ptzPresetChanges)) {
        const IQZDataPtr notDeleted = answer->SetNewQZData("NotDeleted");
        for (const std::string& name : m_notDeleted)
            notDeleted->AddString(name);
        const IQZDataPtr notRenamed = answer->SetNewQZData("NotRenamed");
        for (const std::string& name : m_notRenamed)
            notRenamed->AddString(name);
    } else {
        answer->SetBoolean("Result", true);
    }
    // Copied under the lock but called without it, so the observer may call this manager's methods
    // without a deadlock. Refused commands don't reach it, as they have thrown by then.
    const TQZTestPTZCommandObserver observer = m_onPTZCommand;
    guard.unlock();
    if (observer) observer(camera, commandType, FindQZData(*command, "Data"));
    return answer;
}

void TQZTestCameraManager::SetOnPTZCommand(TQZTestPTZCommandObserver observer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_onPTZCommand = std::move(observer);
}

std::vector<IQZDataPtr> TQZTestCameraManager::PTZRequests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

std::vector<IQZDataPtr> TQZTestCameraManager::PTZCommands(const TGUID& cameraID,
                                                          const std::string& commandType) const {
    std::vector<IQZDataPtr> commands;
    for (const IQZDataPtr& request : PTZRequests()) {
        if (request->GetGUIDOrNull("CameraID") != cameraID) continue;
        const IQZDataPtr command = FindQZData(*request, "Data");
        if (!command || command->GetString("CommandType", "") != commandType) continue;
        const IQZDataPtr data = FindQZData(*command, "Data");
        // A command without data adds an empty object, so the result has one entry per matching
        // command.
        commands.push_back(data ? data : CreateQZData());
    }
    return commands;
}

// The count is a total, not the number of new requests: with 2 recorded, a wait for 3 needs one
// more. Returns true at once when enough are there, and false when the time runs out first.
bool TQZTestCameraManager::WaitForPTZRequests(size_t count, int32_t timeoutMs) const {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_requests.size() >= count; });
}

void TQZTestCameraManager::SetPresetChangesAnswer(std::vector<std::string> notDeleted,
                                                  std::vector<std::string> notRenamed) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_notDeleted = std::move(notDeleted);
    m_notRenamed = std::move(notRenamed);
}

void TQZTestCameraManager::SetFailingCommands(std::set<std::string> commandTypes) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failing = std::move(commandTypes);
}

void TQZTestCameraManager::SetHoldCommands(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hold = on;
    // Held commands and WaitForPTZRequests sleep on the same condition variable, so all are woken;
    // each checks its own condition again and sleeps on if it isn't met.
    m_changed.notify_all();
}
