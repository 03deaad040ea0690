// The answers of the site components' list calls, read record by record as the client's managers read them
// when they load: byte 0 picks the answer ("GetCameraList", "GetDeviceList", "GetUsers", "GetRoles",
// "GetRights", "GetDetectors"), the rest is its tree. A record the reader refuses raises, as the manager's
// caller catches it; every record read is asked what the pages ask of it.
#include <functional>

#include "foundation/QZClasses.h"
#include "foundation/QZDataRead.h"
#include "sitecomponents/QZAlarmObjects.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZClientDeviceManager.h"
#include "sitecomponents/QZClientSecurityManager.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

namespace {

// The records of a list ("Cameras", "Devices") or of the answer itself, nil or not a tree skipped.
std::vector<IQZDataPtr> Records(const IQZDataPtr& answer, const char* listName) {
    const IQZDataPtr list = listName ? FindQZData(*answer, listName) : answer;
    std::vector<IQZDataPtr> records;
    if (!list) return records;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtQZData) records.push_back(list->GetQZDataByIndex(i));
    return records;
}

void Cameras(const IQZDataPtr& answer) {
    for (const IQZDataPtr& record : Records(answer, "Cameras"))
        Survives([&] {
            record->GetGUIDOrNull("CameraID");
            const IQZCameraPtr camera = CreateCameraFromQZData(*record);
            // A camera already listed re-loads in place.
            camera->LoadFromQZDataOrDefault(*record);
            int32_t width = 0, height = 0;
            camera->GetResolution(width, height);
            camera->GetName();
            camera->GetDeviceID();
            camera->HasSubFeature("PTZ");
        });
}

void Devices(const IQZDataPtr& answer) {
    std::vector<IQZDevicePtr> devices;
    for (const IQZDataPtr& record : Records(answer, "Devices"))
        Survives([&] {
            record->GetGUIDOrNull("DeviceID");
            const IQZDevicePtr device = CreateDeviceFromQZData(*record);
            device->LoadFromQZDataOrDefault(*record);
            devices.push_back(device);
        });
    const IQZDataPtr status = FindQZData(*answer, "Status");
    if (!status) return;
    for (const IQZDataPtr& entries : Records(status, nullptr))
        for (int32_t j = 0; j < entries->GetCount(); ++j)
            Survives([&] {
                NameToGUID(entries->GetName(j));
                if (entries->GetDataTypeByIndex(j) != dtQZData) return;
                for (const IQZDevicePtr& device : devices)
                    device->LoadStatus(*entries->GetQZDataByIndex(j));
            });
}

void Users(const IQZDataPtr& answer) {
    for (const IQZDataPtr& record : Records(answer, nullptr))
        Survives([&] {
            const TQZSecurityUser user(record);
            user.GetRoleID();
            user.GetRoleName();
        });
}

void Roles(const IQZDataPtr& answer) {
    for (const IQZDataPtr& record : Records(answer, nullptr))
        Survives([&] {
            const TQZSecurityRole role(record);
            role.HasRight("Cameras/View");
            role.HasRight("Cameras/*");
        });
}

void Rights(const IQZDataPtr& answer) {
    for (const IQZDataPtr& record : Records(answer, nullptr))
        Survives([&] {
            const TQZSecurityRight right(record);
            right.GetRightID();
            right.GetRights(true);
            right.GetRights(false);
        });
}

void Detectors(const IQZDataPtr& answer) {
    for (const IQZDataPtr& record : Records(answer, nullptr))
        Survives([&] {
            const auto detector = CreateFromQZData<TQZAlarmDetector>(*record);
            detector->LoadFromQZDataOrDefault(*record);
            detector->GetID();
            detector->GetDetectorClass();
            detector->GetClassDisplayName();
            detector->GetCategory();
        });
}

} // namespace

void FuzzComponentAnswer(const uint8_t* data, size_t size) {
    if (size < 1) return;
    static const std::function<void(const IQZDataPtr&)> kReaders[] = {Cameras, Devices, Users,
                                                                      Roles,   Rights,  Detectors};
    const IQZDataPtr answer = TreeOf(data + 1, size - 1);
    if (!answer) return;
    kReaders[data[0] % std::size(kReaders)](answer);
}
