/*
 * Implements the controls attached to a video pane: their popup menu entries, the icons, labels
 * and detector figures drawn over the picture, and the settings stored with the pane. The controls
 * with a menu entry bring it up to date in AddToPopup, from the pane's present camera item,
 * display mode and services, and then hand it to the popup. Clicks return through bound handlers
 * that first check that the control still exists. What a pane requests from the camera item or the
 * display, such as a detector or the stream resolution, has to be given back when it is switched
 * off.
 */
#include "shell/display/QZPaneControls.h"

#include <QMenu>
#include <algorithm>
#include <cstdio>

#include "comm/QZSiteConnection.h"
#include "devices/QZClientCameraDialogs.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZTickCount.h"
#include "shell/display/QZDisplayManager.h"
#include "shell/display/QZDisplayPanel.h"
#include "sitecomponents/QZAlarmClasses.h"
#include "uikit/QZWorkingForm.h"
#include "video/QZAnalyticsServices.h"
#include "video/QZDirectX.h"
#include "video/QZVideoCardValidation.h"

using namespace qzgl;

namespace {
// A nil record yields the default, so loading from nil puts a control's switches back to their
// defaults.
bool ReadBoolean(const IQZDataPtr& data, const char* name, bool defaultValue) {
    return data ? data->GetBoolean(name, defaultValue) : defaultValue;
}

void RemoveChildItems(const IQZPopUpItemPtr& item) {
    if (!item) return;
    // Removal goes by caption, so the first child's caption is read anew in each round; the loop
    // ends only because each call takes a child away.
    while (item->ChildCount() > 0)
        item->RemoveChild(item->Child(0)->GetCaption());
}

// These captions are also the lookup keys: FindChild and RemoveChild search by text, so an entry
// must be added and looked up with the same constant.
constexpr const char* kSaveImage = "Save Image to File";
constexpr const char* kSaveImages = "Save Images to File";
constexpr const char* kSetVideoAdjustment = "Set Video Adjustment";
constexpr const char* kReloadImage = "Reload Image in Original Size";
constexpr const char* kZoomEnable = "Enable";
constexpr uint32_t kStatusIconColor = 0x40FFFFFF;
constexpr uint32_t kExportingColor = 0xFFFFFF00;
constexpr uint32_t kBlinkInterval = 1000;

// AddToPopup gives the "Enable" entry this caption while the zoom cannot be used, so EnableItem
// has to search for it as well as for the plain one.
std::string ZoomUnavailableCaption() {
    return std::string(kZoomEnable) + " (" +
           DirectXMessage("_rsMaxTextureSizeTooLow", "The maximal texture resolution is too low.") + ")";
}

// Shifts all four edges by half a pixel and keeps the size: left 10 and right 34 become 9.5 and
// 33.5, still 24 wide.
TQZFloatRect PixelQuadPaneControls(const TQZRect& rect) {
    return TQZFloatRect::Create(rect.Left - 0.5f, rect.Top - 0.5f, rect.Right - 0.5f, rect.Bottom - 0.5f);
}
} // namespace

// ---------------------------------------------------------------------------------------------------------
// Base

TQZMenuControl::TQZMenuControl(TQZDisplayPanel* panel, TQZPopUpItemEvent onClick, const std::string& caption)
    : Panel(panel) {
    // An empty caption leaves Item nil, for a control that has no menu entry or, like the
    // automatic zoom, makes its own later.
    if (!caption.empty()) Item = CreateQZPopUpItem(caption, 0, false, std::move(onClick), nullptr);
}

// The life flag is cleared before the item is released, because the popup may still hold the item
// with its handlers; a click that comes later then does nothing.
TQZMenuControl::~TQZMenuControl() {
    *m_alive = false;
    Item.reset();
}

// The wrapper holds only a weak reference to the life flag, so it neither prolongs the control's
// life nor calls into it afterwards: an expired or cleared flag drops the click. That is why
// handlers given to Bind can capture this.
TQZPopUpItemEvent TQZMenuControl::Bind(std::function<void(const IQZPopUpItemPtr&)> handler) {
    return [alive = std::weak_ptr<bool>(m_alive), handler = std::move(handler)](const IQZPopUpItemPtr& item) {
        const std::shared_ptr<bool> living = alive.lock();
        if (living && *living) handler(item);
    };
}

// An entry found by its caption is returned as it is, with its old click handler; the handler
// passed in is then dropped.
IQZPopUpItemPtr TQZMenuControl::EnsureChild(const std::string& caption, TQZPopUpItemEvent onClick) {
    if (IQZPopUpItemPtr child = Item->FindChild(caption)) return child;
    return Item->AddChild(caption, 0, false, std::move(onClick));
}

// Without a panel or display the answer is dmNone, so the tests for live mode fail instead of
// following a nil pointer.
uint8_t TQZMenuControl::DisplayMode() const {
    return Panel && Panel->Display ? Panel->Display->GetMode() : uint8_t(dmNone);
}

// ---------------------------------------------------------------------------------------------------------
// Map

TQZMapControl::TQZMapControl(TQZDisplayPanel* panel) : TQZMenuControl(panel, nullptr, "") {}

TQZMapControl::~TQZMapControl() {
    try {
        // A nil map makes ShowMap release the renderer through the map services. Exceptions are
        // logged here because one that left a destructor would end the program.
        ShowMap(nullptr, nullptr);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// With a map, the renderer is created on first use and reused for later nodes. With a nil map, an
// existing renderer is released and the node is ignored.
void TQZMapControl::ShowMap(const IQZMapPtr& map, const IQZMapNodePtr& node) {
    const TQZPaneMapServices& maps = PaneMapServices();
    if (map) {
        // Outside live mode a request to show a map returns at once and leaves any present
        // renderer as it is.
        if (DisplayMode() != dmLive) return;
        if (!Renderer) {
            if (!maps.CreateMapRenderer) return;
            // The renderer's close callback goes through Bind too, so it does nothing once this
            // control is gone. The nil passed to it takes the place of the menu item, which the
            // handler ignores.
            const TQZPopUpItemEvent close = Bind([this](const IQZPopUpItemPtr&) { CloseMap(); });
            Renderer =
                maps.CreateMapRenderer(Panel->ScreenPanel, Panel->GetDirectX(),
                                       TQZFloatRect::FromRect(Panel->Rect), [close] { close(nullptr); });
            if (!Renderer) return;
            // The pane counts as occupied only after the renderer really exists; a missing service
            // or a failed creation has returned before this.
            Panel->SetEmpty(false);
        }
        Renderer->ShowNode(map, node);
        return;
    }
    if (!Renderer) return;
    // The member is emptied before the release service runs, so a call back into this control
    // during the release finds no renderer and does not release it twice.
    IQZMapRendererPtr renderer = std::move(Renderer);
    Renderer = nullptr;
    if (maps.ReleaseMapRenderer) maps.ReleaseMapRenderer(renderer);
}

void TQZMapControl::CloseMap() {
    Panel->SetEmpty(true);
    Panel->Paint(false);
}

void TQZMapControl::Resize() {
    if (Renderer) Renderer->SetRect(TQZFloatRect::FromRect(Panel->Rect));
}

void TQZMapControl::Render() {
    if (Renderer) Renderer->Render();
}

// Nil means that there is no renderer. A renderer without a current map or node gives a record
// without IDs, which LoadFromQZData ignores because it needs both.
IQZDataPtr TQZMapControl::SaveToQZData() const {
    if (!Renderer) return nullptr;
    IQZDataPtr data = CreateQZData();
    IQZMapPtr map = Renderer->GetCurrentMap();
    IQZMapNodePtr node = Renderer->GetCurrentNode();
    if (map && node) {
        data->SetGUID("MapID", map->GetID());
        data->SetGUID("NodeID", node->GetID());
    }
    return data;
}

void TQZMapControl::LoadFromQZData(const IQZDataPtr& data) {
    const TQZPaneMapServices& maps = PaneMapServices();
    // A lookup that fails ends quietly and leaves the pane as it was, so a saved map or node that
    // can no longer be found is not an error.
    if (!data || !maps.FindMap || !data->Exists("MapID") || !data->Exists("NodeID")) return;
    IQZMapPtr map = maps.FindMap(data->GetGUIDOrNull("MapID"));
    if (!map) return;
    IQZMapNodePtr root = map->GetRootNode();
    const TGUID nodeID = data->GetGUIDOrNull("NodeID");
    IQZMapNodePtr node = root && root->GetID() == nodeID ? root : root ? root->FindNode(nodeID) : nullptr;
    if (node) ShowMap(map, node);
}

// ---------------------------------------------------------------------------------------------------------
// OSD

void TQZOSDControl::DrawStatusIcon(int kind, const TQZRect& rect, int& x) {
    // Member pointers to the three switches, indexed by kind: 0 recording, 1 reduced frame rate, 2
    // motion. The choice of texture below relies on the same order, so both must change together.
    static const struct {
        bool TQZOSDControl::*Shown;
    } kKinds[] = {{&TQZOSDControl::ShowRecordingStatus},
                  {&TQZOSDControl::ShowReducedFPSStatus},
                  {&TQZOSDControl::ShowMotionStatus}};
    // A kind out of range or switched off returns before x moves, so the next icon takes its place
    // and no gap appears.
    if (kind < 0 || kind > 2 || !(this->*kKinds[kind].Shown)) return;
    const bool small = Panel && Panel->Small;
    IconWidth = IconHeight = small ? 16 : 24;
    try {
        TQZDirectX* device = Panel ? Panel->GetDirectX() : nullptr;
        if (device && device->Usable) {
            const int texture = kind == 0   ? device->RecordingTextureId
                                : kind == 1 ? device->ReducedFpsTextureId
                                            : device->MotionDetectedTextureId;
            // Keeps the icon clear of two status text lines and 2 px more: with rect.Bottom 480
            // and a font height of 14, bottom is 480 - 28 - 2 = 450, and a 24 px icon starts at
            // 426.
            const int bottom = rect.Bottom - 2 * Panel->StatusFontHeight() - 2;
            device->SetAlphaBlending(true);
            device->SetTexture(texture);
            device->DrawQuad(PixelQuadPaneControls(
                                 {rect.Left + x, bottom - IconHeight, rect.Left + x + IconWidth, bottom}),
                             kStatusIconColor);
            // Texture and blending are device state that would carry over into whatever is drawn
            // next, so both are set back.
            device->SetTexture(-1);
            device->SetAlphaBlending(false);
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // The position advances even when the device was unusable or the drawing threw, so the layout
    // does not depend on success: from x = 0, a 24 px icon leaves x at 25 for the next one.
    x += IconWidth + 1;
}

IQZDataPtr TQZOSDControl::SaveToQZData() const {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("ShowMotionStatus", ShowMotionStatus);
    data->SetBoolean("ShowRecordingStatus", ShowRecordingStatus);
    data->SetBoolean("ShowReducedFPSStatus", ShowReducedFPSStatus);
    return data;
}

// A missing value takes its default, which is on for motion and recording and off for the reduced
// frame rate.
void TQZOSDControl::LoadFromQZData(const IQZDataPtr& data) {
    ShowMotionStatus = ReadBoolean(data, "ShowMotionStatus", true);
    ShowRecordingStatus = ReadBoolean(data, "ShowRecordingStatus", true);
    ShowReducedFPSStatus = ReadBoolean(data, "ShowReducedFPSStatus", false);
}

// ---------------------------------------------------------------------------------------------------------
// Panel ("Monitor")

TQZPanelControl::TQZPanelControl(TQZDisplayPanel* panel) : TQZMenuControl(panel, nullptr, kQZMonitorMenu) {
    // Here the entry's tick leads and ShowFPS follows it; Refresh later copies the field back into
    // the tick, so the two agree at each opening.
    Item->AddChild("Show Framerate", 0, false, Bind([this](const IQZPopUpItemPtr& item) {
                       item->SetChecked(!item->GetChecked());
                       ShowFPS = item->GetChecked();
                   }));
    // This switch lives in the layout item and not in the control, so SaveToQZData below does not
    // contain it.
    Item->AddChild("Spot", 0, false, Bind([this](const IQZPopUpItemPtr&) {
                       if (Panel->LayoutItem)
                           Panel->LayoutItem->SpotEnabled = !Panel->LayoutItem->SpotEnabled;
                   }));
    Item->AddChild("Lock Monitor", 0, false,
                   Bind([this](const IQZPopUpItemPtr&) { LockPanel = !LockPanel; }));
    Item->AddChild("-", 0, false, nullptr);
    Item->AddChild("Select Panel", 0, false, Bind([this](const IQZPopUpItemPtr&) {
                       if (Panel->Display) Panel->Display->DeselectPane(Panel->Index, false);
                       if (Panel->CameraItem) Panel->CameraItem->SelectNone();
                   }));
    // The entries after this are diagnostic and exist only if the debug option was set when the
    // pane's control was made. Refresh copes with their absence, as it skips captions it cannot
    // find.
    if (!QZDebugOptions.Client.ShowDisableRenderingOptions.Get()) return;
    Item->AddChild("-", 0, false, nullptr);
    Item->AddChild("Disable rendering", 0, false, Bind([this](const IQZPopUpItemPtr&) {
                       DisableRendering = !DisableRendering;
                       // Turning rendering on again also unfreezes the camera item, since the
                       // entry that controls the freezing is enabled only while rendering is off.
                       if (!DisableRendering && Panel->CameraItem) Panel->CameraItem->Frozen = false;
                       Refresh();
                   }));
    Item->AddChild("Disable prepair for rendering", 0, false, Bind([this](const IQZPopUpItemPtr&) {
                       if (Panel->CameraItem) Panel->CameraItem->Frozen = !Panel->CameraItem->Frozen;
                   }));
}

void TQZPanelControl::AddToPopup(TQZPopUpManager* popupManager) {
    TQZMenuControl::AddToPopup(popupManager);
    Refresh();
    if (popupManager) popupManager->AddItem("", Item);
}

void TQZPanelControl::Refresh() {
    const TQZLayoutItem* layoutItem = Panel->LayoutItem;
    // False for a nil layout item, so testing spot before SpotEnabled in the table below also
    // guards the pointer.
    const bool spot = layoutItem && layoutItem->Spot;
    struct TState {
        const char* Caption;
        bool Enabled, Checked;
    };
    const TState states[] = {
        {"Show Framerate", true, ShowFPS},
        {"Spot", spot, spot && layoutItem->SpotEnabled},
        {"Lock Monitor", true, LockPanel},
        {"Select Panel", true, Panel->Selected},
        {"Disable rendering", true, DisableRendering},
        {"Disable prepair for rendering", DisableRendering, Panel->CameraItem && Panel->CameraItem->Frozen},
    };
    // Entries are matched by caption, so a caption changed in the constructor but not in this
    // table would leave its entry without updates.
    for (const TState& state : states)
        if (IQZPopUpItemPtr child = Item->FindChild(state.Caption)) {
            child->SetEnabled(state.Enabled);
            child->SetChecked(state.Checked);
        }
}

// Writes the camera item's rate on one text line at the top of rect, for example 24.987 as 24.99.
// A negative rate draws nothing, while zero is shown as 0.00.
void TQZPanelControl::DrawFrameRate(const TQZRect& rect) {
    if (!ShowFPS || !Panel->CameraItem) return;
    const double rate = Panel->CameraItem->GetFrameRate();
    TQZDirectX* device = Panel->GetDirectX();
    if (rate < 0 || !device || !device->Usable) return;
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", rate);
    device->DrawLabel(text, {rect.Left, rect.Top, rect.Right, rect.Top + Panel->DefaultFontHeight()}, DT_LEFT,
                      true);
}

// Only these two switches are stored. DisableRendering is left out, and loading does not touch it.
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

// ---------------------------------------------------------------------------------------------------------
// Camera ("Camera Manager")

TQZCameraControl::TQZCameraControl(TQZDisplayPanel* panel)
    : TQZMenuControl(panel, nullptr, kQZCameraManagerMenu) {}

namespace {
// The connection of the camera's own site while it is connected; nil otherwise.
IQZSiteConnectionPtr CameraSite(const TQZDisplayCameraItem* item) {
    IQZPaneServicesPtr services = PaneServices();
    if (!item || !services) return nullptr;
    IQZSiteConnectionPtr site = services->GetSiteConnection(item->GetSiteID());
    return site && site->IsConnected() ? site : nullptr;
}
} // namespace

void TQZCameraControl::AddToPopup(TQZPopUpManager* popupManager) {
    TQZMenuControl::AddToPopup(popupManager);
    // Decided at every opening, on the site the dialog will be hosted by: a right granted by another site,
    // or one withdrawn since the pane was made, must not decide it.
    IQZSiteConnectionPtr site = CameraSite(Panel->CameraItem);
    // The entry is looked up by caption before it is added, so opening the menu repeatedly does
    // not double it, and it disappears at the next opening after the right or the connection is
    // lost.
    if (site && site->HasRight(kQZVideoAdjustmentRight))
        EnsureChild(kSetVideoAdjustment, Bind([this](const IQZPopUpItemPtr&) { ShowVideoAdjustment(); }));
    else
        Item->RemoveChild(kSetVideoAdjustment);
    if (popupManager) popupManager->AddItem("", Item);
}

void TQZCameraControl::ShowVideoAdjustment() {
    TQZDisplayCameraItem* item = Panel->CameraItem;
    if (!item || !item->Camera) return;
    IQZSiteConnectionPtr site = CameraSite(item);
    // Asked again at the click, because the connection or the right may have gone since the menu
    // was opened.
    if (!site || !site->HasRight(kQZVideoAdjustmentRight)) return;
    IQZDataPtr result;
    item->Camera->ShowSettingDialog(kQZDialogVideoAdjustment, site, result);
}

// ---------------------------------------------------------------------------------------------------------
// Export ("Utilities")

TQZExportControl::TQZExportControl(TQZDisplayPanel* panel)
    : TQZMenuControl(panel, nullptr, kQZUtilitiesMenu) {
    // Neither handler passes on this pane or its camera; what gets exported is decided by the pane
    // services.
    Item->AddChild(kSaveImage, 0, false, Bind([](const IQZPopUpItemPtr&) {
                       if (IQZPaneServicesPtr services = PaneServices()) services->SaveSelectedFrame();
                   }));
    Item->AddChild(kSaveImages, 0, false, Bind([](const IQZPopUpItemPtr&) {
                       if (IQZPaneServicesPtr services = PaneServices()) services->ToggleSelectedExport();
                   }));
}

void TQZExportControl::AddToPopup(TQZPopUpManager* popupManager) {
    TQZMenuControl::AddToPopup(popupManager);
    IQZPaneServicesPtr services = PaneServices();
    TQZDisplayCameraItem* item = Panel->CameraItem;
    const bool right = item && services && services->HasRight(item->GetSiteID(), kQZRightExportLive);
    // A single picture can also be saved after the camera or its server was lost. The entry for
    // saving several has no such condition on the state, but is disabled in playback.
    const bool stateOk =
        item && (item->State == cisImage || item->State == cisCameraLost || item->State == cisServerLost);
    // The constructor added both entries and nothing in this class removes them, so the results
    // are used without a nil test.
    IQZPopUpItemPtr saveImage = Item->FindChild(kSaveImage);
    IQZPopUpItemPtr saveImages = Item->FindChild(kSaveImages);
    saveImage->SetEnabled(stateOk && right);
    saveImages->SetEnabled(item && right && DisplayMode() != dmPlayback);
    saveImages->SetChecked(item && services && services->IsExporting(item->GetCameraID()));
    if (popupManager) popupManager->AddItem("", Item);
}

void TQZExportControl::DrawExporting(const TQZRect& rect, int x) {
    const uint32_t now = GetTickCount();
    // Unsigned difference: right across the tick's wrap-around.
    if (uint32_t(now - LastBlinkTick) > kBlinkInterval) {
        BlinkOn = !BlinkOn;
        LastBlinkTick = now;
    }
    TQZDirectX* device = Panel->GetDirectX();
    // Tested after the blink state has advanced, so the rhythm goes on while the device cannot
    // draw.
    if (!BlinkOn || !device || !device->Usable) return;
    const TQZRect target{rect.Left + x, rect.Top, rect.Right, rect.Bottom - 2 * Panel->StatusFontHeight()};
    device->DrawText("Exporting", target, DT_LEFT | DT_BOTTOM | DT_SINGLELINE, false, kExportingColor, 0, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Playback

TQZPlaybackControl::TQZPlaybackControl(TQZDisplayPanel* panel)
    : TQZMenuControl(panel, nullptr, kQZPlaybackMenu) {
    Item->AddChild(kReloadImage, 0, false, Bind([this](const IQZPopUpItemPtr&) { ReloadImage(); }));
}

void TQZPlaybackControl::AddToPopup(TQZPopUpManager* popupManager) {
    TQZMenuControl::AddToPopup(popupManager);
    IQZPaneServicesPtr services = PaneServices();
    Item->FindChild(kReloadImage)->SetEnabled(services && services->GetPlaybackState() == 2);
    if (popupManager) popupManager->AddItem("", Item);
}

void TQZPlaybackControl::ReloadImage() {
    TQZDisplayCameraItem* item = Panel->CameraItem;
    if (!item) return;
    if (Panel->Display) Panel->Display->RepaintPanes();
    StartWorking("Working...", kReloadImage, false);
    // The working window has to be ended on both paths: an exception from the refresh closes it
    // first and is then passed on to the caller.
    try {
        if (IQZPaneServicesPtr services = PaneServices())
            services->RefreshPlayback({{item->GetSiteID(), item->GetCameraID()}});
    } catch (...) {
        EndWorking();
        throw;
    }
    EndWorking();
}

// ---------------------------------------------------------------------------------------------------------
// Detectors ("Motion Info")

TQZDetectorsControl::TQZDetectorsControl(TQZDisplayPanel* panel)
    : TQZMenuControl(panel, nullptr, kQZMotionInfoMenu), m_settings(nullptr) {
    // The click of the parent entry stores the pane's detector settings in the camera; AddToPopup
    // ties that click to the opening of the submenu.
    Item->SetOnClick(Bind([this](const IQZPopUpItemPtr&) { StoreInCamera(); }));
}

// Keeps two records in step: the camera item's count of panes that use the detector, and this
// pane's own settings. A pane may count only once, so its present state is read before either
// record changes.
void TQZDetectorsControl::SetDetectorEnabled(const TGUID& detectorID, bool on, const IQZDataPtr& data,
                                             bool keepSettings) {
    TQZDisplayCameraItem* item = Panel->CameraItem;
    // 1. Only a detector the camera has, and an inactive one only for playback.
    if (!item || !item->Camera) return;
    TQZCameraDetectorPtr entry = item->Camera->FindDetector(detectorID);
    IQZPaneServicesPtr services = PaneServices();
    if (!entry || (!entry->Enabled && !(services && services->IsPlaybackMode()))) return;
    const bool wasOn = IsEnabled(detectorID);
    // 2. The camera item counts the panes: a pane that already has it on does not count twice.
    if (on) {
        // With keepSettings an overlay that is already on stays untouched. Without it the code
        // goes on to SwitchOn with the new data, but skips the count because this pane is already
        // included.
        if (wasOn && keepSettings) return;
        // Without the right to see detectors nothing changes.
        if (!wasOn && !item->SetDetectorEnabled(detectorID, true)) return;
    } else {
        if (!wasOn) return;
        item->SetDetectorEnabled(detectorID, false);
    }
    // 3. The pane's settings object.
    if (on)
        m_settings.SwitchOn(detectorID, entry->DetectorClass, data);
    else
        m_settings.SwitchOff(detectorID);
}

void TQZDetectorsControl::Clear() {
    // The entries are named by detector ID, which tells what to switch off; a name that is not a
    // GUID is passed over. SetDetectorEnabled is not used here because it refuses a detector that
    // the camera no longer has or that is inactive outside playback.
    const IQZDataPtr saved = m_settings.SaveSettings();
    for (int32_t i = saved->GetCount() - 1; i >= 0; --i) {
        TGUID id;
        if (!TryStrToGUID(saved->GetName(i), id)) continue;
        TQZDisplayCameraItem* item = Panel->CameraItem;
        // Switching off needs no check of the camera: what this pane counted, it gives back.
        if (item) item->SetDetectorEnabled(id, false);
        m_settings.SwitchOff(id);
    }
    RemoveChildItems(Item);
    // A child entry's data is an index into this list, so the entries and the list have to be
    // emptied together.
    m_menuDetectors.clear();
}

void TQZDetectorsControl::LoadFromQZData(const IQZDataPtr& data) {
    // Whatever was on is switched off first, so a nil record leaves the pane without switchable
    // overlays. The camera item must already be in the pane, as SetDetectorEnabled refuses each
    // entry without one.
    Clear();
    if (!data) return;
    for (int32_t i = 0; i < data->GetCount(); ++i) {
        TGUID id;
        // Only a nested record named by a GUID describes a detector; other values are skipped. If
        // an ID occurs twice, the first entry wins, because keepSettings is passed as true below.
        if (data->GetDataTypeByIndex(i) != dtQZData || !TryStrToGUID(data->GetName(i), id)) continue;
        SetDetectorEnabled(id, true, data->GetQZDataByIndex(i), true);
    }
}

void TQZDetectorsControl::StoreInCamera() {
    TQZDisplayCameraItem* item = Panel->CameraItem;
    if (item && item->Camera) item->Camera->SetContainer("MotionInfos", SaveToQZData());
}

void TQZDetectorsControl::AddToPopup(TQZPopUpManager* popupManager) {
    TQZMenuControl::AddToPopup(popupManager);
    TQZDisplayCameraItem* item = Panel->CameraItem;
    if (item && item->Camera) {
        // The entries are rebuilt at each opening, since the camera, its detectors and their
        // states may have changed since the last one.
        RemoveChildItems(Item);
        m_menuDetectors.clear();
        const TQZBaseClientCameraPtr& camera = item->Camera;
        // A camera without detectors gets no submenu, and an entry that is already in the popup is
        // taken out.
        if (camera->GetDetectorCount() == 0) {
            if (popupManager) popupManager->RemoveItem("", kQZMotionInfoMenu);
            return;
        }
        IQZPaneServicesPtr services = PaneServices();
        const bool playback = services && services->IsPlaybackMode();
        // One handler serves all detector entries and tells them apart by the index stored with
        // each.
        const TQZPopUpItemEvent toggle =
            Bind([this](const IQZPopUpItemPtr& clicked) { ToggleDetector(clicked); });
        for (int32_t i = 0; i < camera->GetDetectorCount(); ++i) {
            TQZCameraDetectorPtr detector = camera->GetDetector(i);
            if (!detector) continue;
            // 1. Plate recognition kinds have their own pages; the camera's own entry stays.
            if (IsLPRClass(detector->DetectorClass) && detector->DetectorID != kQZOwnPlateRecognitionID)
                continue;
            // One entry per detector, ticked while its overlay is on.
            const bool checked = IsEnabled(detector->DetectorID);
            IQZPopUpItemPtr child = Item->AddChild(detector->DisplayName, 0, checked, toggle);
            // The index is the list's size before the push, so it counts shown entries and not the
            // camera's detectors: if detector 0 is skipped, detector 1 gets index 0.
            child->SetData(int32_t(m_menuDetectors.size()));
            m_menuDetectors.push_back(detector->DetectorID);
            // Enabled while the pane shows a picture (or plays back) of a detector whose overlay can be
            // drawn.
            bool enabled = (detector->Enabled || playback) && item->State == cisImage;
            // A class for which no motion info is found leaves the entry enabled; only a known
            // class that cannot render disables it.
            if (enabled)
                if (const TQZMotionInfoClass* infoClass = GetMotionInfoClass(detector->DetectorClass))
                    if (!infoClass->GetCanRender()) enabled = false;
            child->SetEnabled(enabled);
            // 4. A display detector with switches of its own shows them as a submenu.
            TQZBaseDisplayDetector* overlay = item->FindOverlay(detector->DetectorID);
            if (overlay && overlay->HasMenuItems() && checked) {
                // The entry now opens a submenu, so its own click is removed and the toggle
                // handler is passed on to the overlay's items. This happens only while the overlay
                // is on, when the pane has settings for it.
                child->SetOnClick(nullptr);
                overlay->AddMenuItems(child, m_settings.GetSettings(detector->DetectorID), toggle);
            }
        }
    }
    if (!popupManager) return;
    popupManager->AddItem("", Item);
    // The submenu's opening is its click: Qt reports it as the menu about to show.
    if (QAction* action = Item->GetMenuItem())
        if (QMenu* menu = action->menu())
            QObject::connect(menu, &QMenu::aboutToShow, menu,
                             [click = Item->GetOnClick(), item = std::weak_ptr<IQZPopUpItem>(Item)] {
                                 // The connection holds the item weakly and so does not keep it
                                 // alive. The click handler was copied when connecting, so one set
                                 // on the item later is not used here.
                                 if (IQZPopUpItemPtr living = item.lock(); living && click) click(living);
                             });
}

void TQZDetectorsControl::ToggleDetector(const IQZPopUpItemPtr& item) {
    WithHourGlass([&] {
        // The pane is painted before anything is switched, even if the click turns out to have no
        // effect.
        Panel->Paint(true);
        if (!item) return;
        const int32_t index = item->GetData();
        // An index outside the list does nothing, which also covers a click that arrives after
        // Clear has emptied the list.
        if (index < 0 || index >= int32_t(m_menuDetectors.size())) return;
        const TGUID detectorID = m_menuDetectors[size_t(index)];
        // The direction comes from the pane's settings and not from the entry's tick, so a stale
        // tick cannot reverse the result.
        const bool on = !IsEnabled(detectorID);
        if (Panel->CameraItem) SetDetectorEnabled(detectorID, on, nullptr, true);
    });
}

void TQZDetectorsControl::DrawOverlays(const TQZFloatRect& rect, const TQZFloatRect& zoomWindow,
                                       bool fixedOnly, bool ownBatch) {
    (void)ownBatch; // the device draws immediately: there is no scene to open
    // The overlays belong to the camera item, which other panes may use too; this pane contributes
    // its rectangle, its zoom window and its own settings.
    TQZDisplayCameraItem* item = Panel->CameraItem;
    TQZDirectX* device = Panel->GetDirectX();
    if (!item || !device || !device->Usable) return;
    IQZPaneServicesPtr services = PaneServices();
    // Stays 0 x 0 unless there is a last frame and one of the two fit options is on; only then
    // does the frame's size reach the render data.
    QPointF pictureSize(0, 0);
    if (item->LastFrame && services && (services->GetFitImages() || services->GetFitLayout()))
        pictureSize = QPointF(item->LastFrame->GetWidth(), item->LastFrame->GetHeight());
    for (int i = 0; i < item->Overlays->GetCount(); ++i) {
        TQZBaseDisplayDetector* detector = item->Overlays->GetItem(i);
        if (!detector || !detector->MotionInfo) continue;
        const bool canDisable = detector->MotionInfo->CanDisable();
        // The fixed overlays are those that cannot be disabled. They are drawn without a look at
        // the pane's switches and pass nil settings, so DoRender must accept nil.
        if (fixedOnly && canDisable) continue;
        TQZBaseDisplayDetectorSettings* settings = nullptr;
        if (canDisable) {
            // A switchable overlay shows only in the panes that switched it on.
            settings = m_settings.GetSettings(detector->DetectorID);
            if (!settings) continue;
        }
        TQZRenderData renderData = CreateRenderDataWithZoom(
            rect, zoomWindow, Panel->ZoomControl.HidesFigures(detector->DetectorID), &pictureSize);
        detector->DoRender(device, renderData, settings);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Automatic zoom ("VantriZoom™")

TQZVantriZoomControl::TQZVantriZoomControl(TQZDisplayPanel* panel) : TQZMenuControl(panel, nullptr, "") {
    // Outside live mode Item stays nil, which the other methods read as having no menu, and an
    // entry left in the popup is removed.
    if (DisplayMode() != dmLive) {
        if (IQZPaneServicesPtr services = PaneServices())
            if (TQZPopUpManager* popup = services->GetPopupManager())
                popup->RemoveItem("", kQZVantriZoomMenu);
        return;
    }
    Item = CreateQZPopUpItem(kQZVantriZoomMenu, 0, false, nullptr, nullptr);
    EnableItem();
}

TQZVantriZoomControl::~TQZVantriZoomControl() {
    try {
        // Switching off also removes the zoom's menu entries and gives back the request for stream
        // resolution, which destroying the zoom object alone would not do here.
        if (Panel) SetEnabled(false, nullptr);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Finds the entry under either caption and makes it anew if AddToPopup has removed it for a camera
// without the feature. Nil only when there is no menu.
IQZPopUpItemPtr TQZVantriZoomControl::EnableItem() {
    if (!Item) return nullptr;
    if (IQZPopUpItemPtr item = Item->FindChild(kZoomEnable)) return item;
    if (IQZPopUpItemPtr item = Item->FindChild(ZoomUnavailableCaption())) return item;
    return Item->AddChild(kZoomEnable, 0, false, Bind([this](const IQZPopUpItemPtr& item) {
                              // The tick changes before SetEnabled, which may refuse to start.
                              // AddToPopup sets it again from the actual state of Zoom at the next
                              // opening.
                              item->SetChecked(!item->GetChecked());
                              SetEnabled(item->GetChecked(), nullptr);
                          }));
}

bool TQZVantriZoomControl::IsAvailable() const {
    return HasDirectXFunction(DirectXFunctions, dxfVantriZoom) && !Panel->Empty && Panel->CameraItem;
}

void TQZVantriZoomControl::SetEnabled(bool on, const IQZDataPtr& settings) {
    // Only switching on is checked, so a running zoom can still be switched off after the pane has
    // lost its camera or become empty.
    if (on && !IsAvailable()) return;
    TQZDisplayCameraItem* item = Panel->CameraItem;
    if (on) {
        // A running zoom is ended first, so new settings get a fresh object and each resolution
        // request is given back before the next one is made.
        if (Zoom) SetEnabled(false, settings);
        if (!item) return;
        if (Panel->Display) Panel->Display->SetStreamResolution(item->GetCameraID(), true);
        // From the menu the settings are nil; from a saved record they are the stored ones, if
        // there are any.
        Zoom = std::make_unique<TQZVantriZoom>(
            Panel->GetDirectX(), settings, [this](const TQZFloatRect& window) { ZoomWindowChanged(window); },
            Panel->GetPictureSize(), Panel, ZoomServices);
        Panel->UpdateZoom();
        return;
    }
    if (!Zoom) return;
    if (IQZPaneServicesPtr services = PaneServices())
        if (TQZPopUpManager* popup = services->GetPopupManager()) {
            // The two entries were supplied by the zoom object, so they leave both the popup and
            // this control's item before the object is destroyed.
            popup->RemoveItem(kQZVantriZoomMenu, "Settings");
            popup->RemoveItem(kQZVantriZoomMenu, "Source");
        }
    if (Item) {
        Item->RemoveChild("Settings");
        Item->RemoveChild("Source");
    }
    Zoom.reset();
    // The unit window stands for the unzoomed picture, so the pane does not keep the last section
    // after the zoom has ended.
    ZoomWindow = TQZFloatRect::Create(0, 0, 1, 1);
    if (item && Panel->Display) Panel->Display->SetStreamResolution(item->GetCameraID(), false);
}

void TQZVantriZoomControl::ZoomWindowChanged(const TQZFloatRect& window) {
    if (!Panel || Panel->Empty) return;
    if (TQZDisplayCameraItem* item = Panel->CameraItem) {
        // The pane's size is withdrawn while ZoomWindow still has its old value and registered
        // again after the change. In the other order the removal could name a size that was never
        // added.
        item->RemovePaneSize(Panel->GetPictureSize());
        ZoomWindow = window;
        item->AddPaneSize(Panel->GetPictureSize());
    } else {
        ZoomWindow = window;
    }
    Panel->Paint(true);
}

void TQZVantriZoomControl::ProcessFrame() {
    TQZDisplayCameraItem* item = Panel->CameraItem;
    if (!IsAvailable() || DisplayMode() != dmLive || !Zoom || !item) return;
    // The overlays and the shader are lent as raw pointers and remain owned by the camera item.
    Zoom->ProcessFrame(item->Overlays.get(), item->GetTextureID(), item->Shader.get());
}

void TQZVantriZoomControl::SetPaneSize(TQZPictureSize size) {
    if (IsAvailable() && Zoom && DisplayMode() == dmLive) Zoom->SetPaneSize(size);
}

// DrawOverlays asks this for each overlay it draws; the answer is false for all detectors while no
// zoom is running.
bool TQZVantriZoomControl::HidesFigures(const TGUID& detectorID) const {
    return IsAvailable() && Zoom && Zoom->IsSource(detectorID);
}

void TQZVantriZoomControl::AddToPopup(TQZPopUpManager* popupManager) {
    TQZMenuControl::AddToPopup(popupManager);
    if (DisplayMode() != dmLive || !Item) {
        // The popup is shared by every pane: an entry left by a live pane must not show here.
        if (popupManager) popupManager->RemoveItem("", kQZVantriZoomMenu);
        return;
    }
    TQZDisplayCameraItem* item = Panel->CameraItem;
    // Without a camera this test is passed over, and the entry appears further down, disabled
    // unless a zoom is still running.
    if (item && item->Camera && !item->Camera->SupportsFeature(kQZCameraFeatureAutoZoom)) {
        // The zoom's own items go; "Enable" is made again for the pane's next camera.
        RemoveChildItems(Item);
        if (popupManager) popupManager->RemoveItem("", kQZVantriZoomMenu);
        return;
    }
    IQZPopUpItemPtr enable = EnableItem();
    const bool checked = Zoom != nullptr;
    const bool available = IsAvailable();
    // A running zoom keeps the entry enabled so that it can be switched off even without a
    // picture; starting one needs a picture. With a camera item still waiting for its picture,
    // available is true and enabled false, so the plain caption shows greyed.
    const bool enabled = checked || (available && item && item->State == cisImage);
    enable->SetCaption(!enabled && !available ? ZoomUnavailableCaption() : kZoomEnable);
    enable->SetChecked(checked);
    enable->SetEnabled(enabled);
    if (Zoom) {
        Zoom->FillSourceMenu(item ? item->Camera : nullptr);
        // The old entries go before the current ones are added, or each opening would list them
        // once more.
        Item->RemoveChild("Settings");
        Item->RemoveChild("Source");
        Item->AddItem(Zoom->SettingsItem);
        Item->AddItem(Zoom->SourceItem);
    }
    if (popupManager) popupManager->AddItem("", Item);
}

IQZDataPtr TQZVantriZoomControl::SaveToQZData() const {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("Enabled", Zoom != nullptr);
    // Settings are stored only while a zoom is running, so a record with "Enabled" false carries
    // none.
    if (Zoom) data->SetQZData("Settings", Zoom->SaveToQZData());
    return data;
}

void TQZVantriZoomControl::LoadFromQZData(const IQZDataPtr& data) {
    // Without "Enabled" the zoom is switched off. To restore a running zoom the camera item must
    // already be in the pane, otherwise SetEnabled returns without creating one.
    SetEnabled(ReadBoolean(data, "Enabled", false), FindQZData(data, "Settings"));
}
