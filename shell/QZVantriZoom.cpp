/*
 * Holds a private copy of the zoom settings, answers from it which detectors are sources, and
 * fills the source menu accordingly.
 */
#include "shell/QZVantriZoom.h"

namespace {
// Copies on the way in and out, so neither side's later changes reach the other; nil gives an
// empty tree.
IQZDataPtr CopyOf(const IQZDataPtr& data) {
    IQZDataPtr copy = CreateQZData();
    if (data) copy->Assign(data);
    return copy;
}
} // namespace

TQZVantriZoom::TQZVantriZoom(TQZDirectX*, const IQZDataPtr& settings, TWindowChanged onChange,
                             TQZPictureSize paneSize, TQZDisplayPanel*)
    : PaneSize(paneSize), OnChange(std::move(onChange)), m_settings(CopyOf(settings)) {
    SettingsItem = CreateQZPopUpItem("Settings", 0, false, nullptr, nullptr);
    SourceItem = CreateQZPopUpItem("Source", 0, false, nullptr, nullptr);
}

void TQZVantriZoom::ProcessFrame(TQZPaneDetectors*, int32_t, TQZImageShader*) { ++FrameCount; }

// Only the presence of the detector's name under "Sources" counts, not its value; a missing or
// wrongly typed entry means no sources.
bool TQZVantriZoom::IsSource(const TGUID& detectorID) const {
    if (!m_settings->Exists("Sources") || m_settings->GetDataTypeByName("Sources") != dtQZData) return false;
    return m_settings->GetQZData("Sources")->Exists(GUIDToName(detectorID));
}

IQZDataPtr TQZVantriZoom::SaveToQZData() const { return CopyOf(m_settings); }

// Rebuilt from empty on each call, so no camera leaves an empty menu.
void TQZVantriZoom::FillSourceMenu(const TQZBaseClientCameraPtr& camera) {
    SourceItem->ClearChildren();
    if (!camera) return;
    for (int32_t i = 0; i < camera->GetDetectorCount(); ++i)
        if (TQZCameraDetectorPtr detector = camera->GetDetector(i))
            SourceItem->AddChild(detector->DisplayName, i, IsSource(detector->DetectorID), nullptr);
}
