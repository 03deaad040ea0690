#include "testserver/QZTestCameraRegistry.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "comm/QZPTZCommon.h"
#include "foundation/QZBaseException.h"
#include "video/core/QZImage.h"
#include "video/core/QZVideoDecoder.h"

namespace {

// The group names of a path "North\Gate\".
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < path.size()) {
        const size_t end = path.find('\\', start);
        const std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!name.empty()) names.push_back(name);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return names;
}

// A flat picture of the size (luma 180, neutral colour), encoded as one key frame of format 3.
IQZMemPtr TestStillFrame(int32_t width, int32_t height) {
    IQZImagePtr image = CreateQZImageBySizeInPixels(4, width, height); // YUYV
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* line = image->GetPtrOfPixelRow(row);
        for (int32_t x = 0; x < width; ++x) {
            line[2 * x] = 180;
            line[2 * x + 1] = 128;
        }
    }
    return QuorvaneEncodeImage(image, 80);
}

} // namespace

TQZTestCameraRegistry::TQZTestCameraRegistry(TQZTestCameraManager& cameras) : m_cameras(cameras) {}

void TQZTestCameraRegistry::Register(TQZTestServer& server) {
    server.RegisterProcedure("CameraManager", "GetCameraList",
                             [this](const IQZDataPtr& data) { return GetCameraList(data); });
    server.RegisterProcedure("CameraManager", "GetImage", [this](const IQZDataPtr& data) { return GetImage(data); });
}

std::vector<std::pair<TGUID, std::string>> TQZTestCameraRegistry::DefaultGroups() {
    return {{TestCameraID(1), "North\\"}, {TestCameraID(2), "North\\Gate\\"}, {TestCameraID(4), "South\\"}};
}

void TQZTestCameraRegistry::SetGroups(std::vector<std::pair<TGUID, std::string>> paths) {
    std::lock_guard guard(m_lock);
    m_groups = std::move(paths);
}

void TQZTestCameraRegistry::SetUnknownGroupIDs(std::vector<std::pair<TGUID, std::string>> paths) {
    std::lock_guard guard(m_lock);
    m_unknownGroupIDs = std::move(paths);
}

void TQZTestCameraRegistry::SetShortPositions(const TGUID& cameraID) {
    std::lock_guard guard(m_lock);
    m_shortPositions = cameraID;
}

void TQZTestCameraRegistry::SetExtraRecords(std::vector<IQZDataPtr> records) {
    std::lock_guard guard(m_lock);
    m_extraRecords = std::move(records);
}

std::vector<IQZDataPtr> TQZTestCameraRegistry::ImageRequests() {
    std::lock_guard guard(m_lock);
    return m_imageRequests;
}

IQZDataPtr TQZTestCameraRegistry::GroupTree() {
    const std::vector<TQZTestCamera> cameras = m_cameras.Cameras();
    std::lock_guard guard(m_lock);
    IQZDataPtr root = CreateQZData();
    root->SetNewQZData("CameraIDs");
    root->SetNewQZData("Groups");
    auto place = [&](const TGUID& id, const std::string& path) {
        IQZDataPtr node = root;
        for (const std::string& name : SplitPath(path)) {
            IQZDataPtr groups = node->GetQZData("Groups");
            IQZDataPtr child = FindNestedQZData(*groups, name);
            if (!child) {
                child = groups->SetNewQZData(name);
                child->SetNewQZData("CameraIDs");
                child->SetNewQZData("Groups");
            }
            node = child;
        }
        node->GetQZData("CameraIDs")->AddGUID(id);
    };
    for (const TQZTestCamera& camera : cameras) {
        std::string path;
        for (const auto& [cameraID, groupPath] : m_groups)
            if (cameraID == camera.CameraID) path = groupPath;
        place(camera.CameraID, path);
    }
    for (const auto& [id, path] : m_unknownGroupIDs) place(id, path);
    return root;
}

IQZDataPtr TQZTestCameraRegistry::GetCameraList(const IQZDataPtr& data) {
    const std::vector<TQZTestCamera> cameras = m_cameras.Cameras();
    TGUID shortPositions;
    std::vector<IQZDataPtr> extra;
    {
        std::lock_guard guard(m_lock);
        shortPositions = m_shortPositions;
        extra = m_extraRecords;
    }
    IQZDataPtr answer = CreateQZData();
    const IQZDataPtr list = answer->SetNewQZData("Cameras");
    for (const TQZTestCamera& camera : cameras) {
        IQZDataPtr record = TestCameraRecord(camera);
        if (camera.CameraID == shortPositions) {
            const IQZDataPtr ptz = record->GetQZData("Config")->GetQZData("PTZSettings");
            const IQZDataPtr positions = FindNestedQZData(*ptz, "Positions");
            if (positions && positions->GetCount() > 0) positions->Delete(positions->GetCount() - 1);
        }
        list->SetQZData(GUIDToName(camera.CameraID), record);
    }
    for (const IQZDataPtr& record : extra) list->AddQZData(record);
    answer->SetQZData("Groups", GroupTree());
    return CompressTestAnswer(data, answer);
}

IQZDataPtr TQZTestCameraRegistry::GetImage(const IQZDataPtr& data) {
    {
        std::lock_guard guard(m_lock);
        m_imageRequests.push_back(data);
    }
    if (const int32_t delay = m_delayMs.load(); delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (m_failImage.load()) throw Exception("Cannot get image.");
    const TGUID cameraID = data->GetGUIDOrNull("CameraID");
    const std::vector<TQZTestCamera> cameras = m_cameras.Cameras();
    const auto camera = std::find_if(cameras.begin(), cameras.end(),
                                     [&](const TQZTestCamera& c) { return c.CameraID == cameraID; });
    if (camera == cameras.end()) throw Exception("Invalid CameraID.");
    // The asked size within 16 .. 1920 x 16 .. 1080 on even columns; 0 takes the camera's own.
    auto clamp = [](int32_t wanted, int32_t own, int32_t most) {
        return std::clamp(wanted > 0 ? wanted : own, 16, most) & ~1;
    };
    const int32_t width = clamp(data->GetInteger("Width", 0), camera->Width, 1920);
    const int32_t height = clamp(data->GetInteger("Height", 0), camera->Height, 1080);
    IQZDataPtr answer = CreateQZData();
    answer->SetRawData("Image", TestStillFrame(width, height));
    return answer;
}
