/*
 * Keeps a pane's display detectors alive from frame to frame and draws them in list order.
 * UpdateFromFrame matches the list to the frame's records, and Render then draws what it left.
 * Which detectors take part depends on the enabled ids and the settings entries, changed together
 * by SwitchOn and SwitchOff; the settings can be saved to and loaded from a container.
 */
#include "analytics/QZPaneDetectors.h"

#include <algorithm>

namespace {
// With 3, a detector's counter goes 0, 1, 2, 3 over three missed frames and the fourth erases it,
// so short gaps in the records do not make an overlay flicker.
constexpr int kMaxMissedFrames = 3;
const char* const kMotionInfosContainer = "MotionInfos";
} // namespace

void TQZPaneDetectors::UpdateFromFrame(const IQZVideoFramePtr& frame, int32_t textureID) {
    // A nil frame acts as one without records: each detector counts a miss.
    TQZVideoFrameMotionInfos infos = frame ? frame->GetMotionInfos() : TQZVideoFrameMotionInfos();
    // 1. Count the frames without each detector's record; the fourth in a row frees it.
    for (int i = int(m_detectors.size()) - 1; i >= 0; --i) {
        TQZBaseDisplayDetector& detector = *m_detectors[i];
        if (infos.IndexOf(detector.DetectorID) >= 0)
            detector.MissedFrames = 0;
        else if (detector.MissedFrames >= kMaxMissedFrames)
            m_detectors.erase(m_detectors.begin() + i);
        else
            ++detector.MissedFrames;
    }
    // 2. Update or create the display detectors of the frame's detectors.
    for (int32_t index = 0; index < infos.GetCount(); ++index) {
        TGUID id = infos.GetDetectorID(index);
        IQZMotionInfoPtr info = infos.GetInfo(index);
        // A detector that cannot be disabled enables itself here without a settings entry, and
        // would do so again on the next frame after a SwitchOff.
        if (info && !info->CanDisable() && !IsEnabled(id)) m_enabled.push_back(id);
        // The tracker is kept up to date even when not enabled; Render still leaves it out while
        // it can be disabled and has no settings.
        if (!IsEnabled(id) && id != TrackerDetectorID) continue;
        if (TQZBaseDisplayDetector* detector = Find(id)) {
            // info may be nil here; the detector then stays in the list, but Render skips it.
            detector->Update(info, textureID);
        } else if (info) {
            auto created = CreateDisplayDetector(id, info, textureID, m_directX);
            // Render follows list order, so the tracker in front is drawn beneath the others.
            if (id == TrackerDetectorID)
                m_detectors.insert(m_detectors.begin(), std::move(created));
            else
                m_detectors.push_back(std::move(created));
        }
    }
    // 3. Privacy masks are drawn last, over every other overlay.
    auto masks = std::find_if(m_detectors.begin(), m_detectors.end(),
                              [](const auto& d) { return d->DetectorID == PrivacyMasksDetectorID; });
    // Rotating moves the one element and keeps the rest in order: tracker, masks, entry, turn
    // becomes tracker, entry, turn, masks.
    if (masks != m_detectors.end()) std::rotate(masks, masks + 1, m_detectors.end());
}

void TQZPaneDetectors::Render(const TQZFloatRect& destRect, const TQZFloatRect& zoomWindow,
                              bool onlyFixedOverlays, const QPointF* pictureSize,
                              const std::vector<TGUID>& hideFiguresOf) {
    for (const auto& detector : m_detectors) {
        if (!detector->MotionInfo) continue;
        bool canDisable = detector->MotionInfo->CanDisable();
        if (onlyFixedOverlays && canDisable) continue;
        TQZBaseDisplayDetectorSettings* settings = nullptr;
        if (canDisable) {
            settings = GetSettings(detector->DetectorID);
            // Having settings is what makes a detector that can be disabled visible. SwitchOff
            // therefore hides it at once, although its display detector is still in the list.
            if (!settings) continue;
        }
        bool hideFigures = std::find(hideFiguresOf.begin(), hideFiguresOf.end(), detector->DetectorID) !=
                           hideFiguresOf.end();
        TQZRenderData renderData = CreateRenderDataWithZoom(destRect, zoomWindow, hideFigures, pictureSize);
        detector->DoRender(m_directX, renderData, settings);
    }
}

TQZBaseDisplayDetector* TQZPaneDetectors::GetItem(int index) const {
    if (index < 0 || index >= int(m_detectors.size())) return nullptr;
    return m_detectors[index].get();
}

TQZBaseDisplayDetector* TQZPaneDetectors::Find(const TGUID& detectorID) const {
    for (const auto& detector : m_detectors)
        if (detector->DetectorID == detectorID) return detector.get();
    return nullptr;
}

bool TQZPaneDetectors::IsEnabled(const TGUID& detectorID) const {
    return std::find(m_enabled.begin(), m_enabled.end(), detectorID) != m_enabled.end();
}

void TQZPaneDetectors::SwitchOn(const TGUID& detectorID, const std::string& kindName,
                                const IQZDataPtr& stored) {
    // Settings are rebuilt from the kind's defaults each time, so switching on again without
    // stored data discards earlier changes.
    auto settings = CreateDisplayDetectorSettingsClass(kindName);
    if (stored) settings->LoadFromQZData(stored);
    auto found = std::find_if(m_settings.begin(), m_settings.end(),
                              [&](const TSettingsEntry& e) { return e.DetectorID == detectorID; });
    if (found != m_settings.end())
        found->Settings = std::move(settings);
    else
        m_settings.push_back({detectorID, std::move(settings)});
    if (!IsEnabled(detectorID)) m_enabled.push_back(detectorID);
}

void TQZPaneDetectors::SwitchOff(const TGUID& detectorID) {
    std::erase_if(m_settings, [&](const TSettingsEntry& e) { return e.DetectorID == detectorID; });
    std::erase(m_enabled, detectorID);
}

// The pointer is good only until SwitchOn replaces the entry or SwitchOff removes it.
TQZBaseDisplayDetectorSettings* TQZPaneDetectors::GetSettings(const TGUID& detectorID) const {
    for (const TSettingsEntry& entry : m_settings)
        if (entry.DetectorID == detectorID) return entry.Settings.get();
    return nullptr;
}

// Writes one child per settings entry, named by the detector's GUID. Detectors that enabled
// themselves in UpdateFromFrame have no entry and are not saved.
IQZDataPtr TQZPaneDetectors::SaveSettings() const {
    IQZDataPtr data = CreateQZData();
    for (const TSettingsEntry& entry : m_settings)
        data->SetQZData(GUIDToName(entry.DetectorID), entry.Settings->SaveToQZData());
    return data;
}

// Adds to the present state: detectors missing from data keep their settings. Without kindOf the
// kind name is empty, which gives base settings that ignore the stored tree.
void TQZPaneDetectors::LoadSettings(const IQZDataPtr& data, const TKindOf& kindOf) {
    if (!data) return;
    for (int32_t i = 0; i < data->GetCount(); ++i) {
        TGUID id;
        // Items that are not trees, or whose names are not GUIDs, are skipped and the rest still
        // load.
        if (data->GetDataTypeByIndex(i) != dtQZData || !TryStrToGUID(data->GetName(i), id)) continue;
        SwitchOn(id, kindOf ? kindOf(id) : std::string(), data->GetQZDataByIndex(i));
    }
}

void TQZPaneDetectors::StoreToContainers(IQZDetectorContainers& containers) const {
    containers.SetContainer(kMotionInfosContainer, SaveSettings());
}

void TQZPaneDetectors::LoadFromContainers(IQZDetectorContainers& containers, const TKindOf& kindOf) {
    LoadSettings(containers.GetContainer(kMotionInfosContainer), kindOf);
}
