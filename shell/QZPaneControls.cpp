/*
 * Stores and restores the settings of a pane's menu controls, and switches and draws its detector
 * overlays. The simple controls read each flag with a default, so a nil or partial record resets
 * them to a known state. The detector control keeps the pane's settings and switching order in
 * step with the camera item, which holds the overlays themselves. DrawOverlays joins the two,
 * picking the pane's settings for each overlay.
 */
#include "shell/QZPaneControls.h"

#include <algorithm>

#include "shell/QZDisplayPanel.h"

namespace {
bool ReadBoolean(const IQZDataPtr& data, const char* name, bool defaultValue) {
    return data ? data->GetBoolean(name, defaultValue) : defaultValue;
}
} // namespace

IQZDataPtr TQZOSDControl::SaveToQZData() const {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("ShowMotionStatus", ShowMotionStatus);
    data->SetBoolean("ShowRecordingStatus", ShowRecordingStatus);
    data->SetBoolean("ShowReducedFPSStatus", ShowReducedFPSStatus);
    return data;
}

void TQZOSDControl::LoadFromQZData(const IQZDataPtr& data) {
    ShowMotionStatus = ReadBoolean(data, "ShowMotionStatus", true);
    ShowRecordingStatus = ReadBoolean(data, "ShowRecordingStatus", true);
    // A record without this key turns the status off, although a new control starts with it on.
    ShowReducedFPSStatus = ReadBoolean(data, "ShowReducedFPSStatus", false);
}

IQZDataPtr TQZPanelControl::SaveToQZData() const {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("ShowFPS", ShowFPS);
    data->SetBoolean("LockPanel", LockPanel);
    return data;
}

void TQZPanelControl::LoadFromQZData(const IQZDataPtr& data) {
    ShowFPS = ReadBoolean(data, "ShowFPS", false);
    LockPanel = ReadBoolean(data, "LockPanel", false);
}

IQZDataPtr TQZVantriZoomControl::SaveToQZData() const {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("Enabled", Enabled);
    // Settings are written only while enabled, matching SetEnabled, which drops them when switched
    // off.
    if (Enabled && Settings) data->SetQZData("Settings", Settings);
    return data;
}

void TQZVantriZoomControl::LoadFromQZData(const IQZDataPtr& data) {
    IQZDataPtr settings = data && data->Exists("Settings") ? data->GetQZData("Settings") : nullptr;
    SetEnabled(ReadBoolean(data, "Enabled", false), settings);
}

// Switching off also returns the zoom window to the whole picture; switching on leaves it as it
// is.
void TQZVantriZoomControl::SetEnabled(bool on, const IQZDataPtr& settings) {
    Enabled = on;
    Settings = on ? settings : nullptr;
    if (!on) ZoomWindow = TQZFloatRect::Create(0, 0, 1, 1);
}

TQZDetectorsControl::TQZDetectorsControl(TQZDisplayPanel& panel) : m_panel(panel), m_settings(nullptr) {}

void TQZDetectorsControl::SetDetectorEnabled(const TGUID& detectorID, bool on, const IQZDataPtr& data,
                                             bool keepSettings) {
    TQZDisplayCameraItem* item = m_panel.CameraItem;
    // Only a real change of state may reach the camera item, or its count of panes would drift.
    // When the detector is already on and keepSettings is false, just the settings are replaced.
    const bool wasOn = IsEnabled(detectorID);
    if (on) {
        if (wasOn && keepSettings) return;
        // The camera item counts the panes; without the right to see detectors nothing changes.
        if (!wasOn && (!item || !item->SetDetectorEnabled(detectorID, true))) return;
        // The detector class comes from the camera; if the camera does not know the detector, the
        // class is empty.
        TQZCameraDetectorPtr entry = item && item->Camera ? item->Camera->FindDetector(detectorID) : nullptr;
        m_settings.SwitchOn(detectorID, entry ? entry->DetectorClass : std::string(), data);
        // Each detector is listed once, in the order it was switched on, which Clear walks
        // backwards.
        if (!wasOn) m_order.push_back(detectorID);
        return;
    }
    if (!wasOn) return;
    if (item) item->SetDetectorEnabled(detectorID, false);
    m_settings.SwitchOff(detectorID);
    std::erase(m_order, detectorID);
}

void TQZDetectorsControl::Clear() {
    // Works on a copy, because SetDetectorEnabled erases from m_order during the loop.
    std::vector<TGUID> order = m_order;
    for (auto it = order.rbegin(); it != order.rend(); ++it) SetDetectorEnabled(*it, false, nullptr, true);
}

// The pane needs its camera item before this call: without one SetDetectorEnabled switches nothing
// on, and the stored entries are passed over. A nil record leaves every detector off.
void TQZDetectorsControl::LoadFromQZData(const IQZDataPtr& data) {
    Clear();
    if (!data) return;
    for (int32_t i = 0; i < data->GetCount(); ++i) {
        TGUID id;
        // Entries are keyed by detector GUID; those with another kind of name or value are
        // skipped.
        if (data->GetDataTypeByIndex(i) != dtQZData || !TryStrToGUID(data->GetName(i), id)) continue;
        SetDetectorEnabled(id, true, data->GetQZDataByIndex(i), true);
    }
}

void TQZDetectorsControl::DrawOverlays(const TQZFloatRect& rect, const TQZFloatRect& zoomWindow, bool fixedOnly) {
    TQZDisplayCameraItem* item = m_panel.CameraItem;
    TQZDirectX* device = m_panel.GetDirectX();
    if (!item || !device) return;
    QPointF pictureSize(item->PictureSize.Width, item->PictureSize.Height);
    for (int i = 0; i < item->Overlays->GetCount(); ++i) {
        TQZBaseDisplayDetector* detector = item->Overlays->GetItem(i);
        if (!detector || !detector->MotionInfo) continue;
        const bool canDisable = detector->MotionInfo->CanDisable();
        // With fixedOnly the switchable overlays are left out even if this pane has them on.
        if (fixedOnly && canDisable) continue;
        // Stays nil for an overlay that cannot be switched off; it is drawn in every pane without
        // pane settings.
        TQZBaseDisplayDetectorSettings* settings = nullptr;
        if (canDisable) {
            // A switchable overlay shows only in the panes that switched it on.
            settings = m_settings.GetSettings(detector->DetectorID);
            if (!settings) continue;
        }
        TQZRenderData renderData = CreateRenderDataWithZoom(rect, zoomWindow, false, &pictureSize);
        detector->DoRender(device, renderData, settings);
    }
}
