/*
 * Adapts the client's first-generation detector kinds to the driver's overlay interface. A record
 * that passes the version test becomes an information object; the wrapper detector holds the
 * client's own detector and forwards drawing and menu building to it, unwrapping the settings on
 * the way. RegisterCodecFirstGenKinds must run first, since lookups go by registered kind name.
 */
#include "codec/QZCodecMotionInfos.h"

#include <mutex>

TQZCodecFirstGenDisplayDetector::TQZCodecFirstGenDisplayDetector(const TGUID& detectorID,
                                                                 const IQZMotionInfoPtr& info,
                                                                 TQZDirectX* directX)
    : TQZCodecDisplayDetector(detectorID, directX),
      Detector(CreateDisplayDetector(detectorID, info, -1, directX)) {}

// Refuses only when the information's kind is registered and its class says no; missing
// information or an unregistered kind counts as drawable.
bool TQZCodecFirstGenDisplayDetector::CanRender() const {
    const IQZMotionInfoPtr& info = Detector->MotionInfo;
    const TQZMotionInfoClass* infoClass = info ? GetMotionInfoClass(info->GetKindName()) : nullptr;
    return !infoClass || infoClass->GetCanRender();
}

void TQZCodecFirstGenDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                               TQZCodecDisplayDetectorSettings* settings) {
    // The cast gives null for absent settings or another settings type, so the client's detector
    // never gets a wrongly typed object.
    auto* own = dynamic_cast<TQZCodecFirstGenDisplayDetectorSettings*>(settings);
    Detector->DoRender(directX, renderData, own ? own->Settings.get() : nullptr);
}

void TQZCodecFirstGenDisplayDetector::AddMenuItems(const IQZPopUpItemPtr& item,
                                                   TQZCodecDisplayDetectorSettings* settings,
                                                   TQZPopUpItemEvent onClick) {
    auto* own = dynamic_cast<TQZCodecFirstGenDisplayDetectorSettings*>(settings);
    Detector->AddMenuItems(item, own ? own->Settings.get() : nullptr, std::move(onClick));
}

void RegisterCodecFirstGenKinds() {
    static std::once_flag once;
    std::call_once(once, [] { RegisterDetectorKinds(); });
}

IQZMotionInfoPtr CreateCodecFirstGenMotionInfo(const IQZDataPtr& record, const IQZVideoFramePtr& frame) {
    if (!record) return nullptr;
    // A record of a later generation names its class with its version; none of these kinds answers it.
    const IQZDataPtr data = record->Exists("Data") ? record->GetQZData("Data") : nullptr;
    // A missing version counts as kTalvorVersion1 and passes; the unsigned cast turns -1 into
    // 0xFFFFFFFF, which is refused below.
    const uint32_t version =
        data ? uint32_t(data->GetInteger("Version", int32_t(kTalvorVersion1))) : kTalvorVersion1;
    if (version > kTalvorVersion1) return nullptr;
    IQZMotionInfoPtr info;
    CreateMotionInfo(record, frame, info);
    return info;
}

std::unique_ptr<TQZCodecDisplayDetectorSettings>
CreateCodecFirstGenDisplayDetectorSettings(const std::string& kindName) {
    if (kindName.empty() || !GetMotionInfoClass(kindName)) return nullptr;
    return std::make_unique<TQZCodecFirstGenDisplayDetectorSettings>(
        CreateDisplayDetectorSettingsClass(kindName));
}
