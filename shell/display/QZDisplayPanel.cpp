/*
 * Runs one pane of a display: it works out the pane's rectangle, paints camera picture, map or
 * background, turns mouse input into PTZ actions, fills the popup menu and saves and loads the
 * pane's state. Rect follows from the relative rectangle and the screen panel's size; Rect and the
 * zoom window together give the picture size that is registered with the camera item, so a change
 * must take off the old size before adding the new one. Two panes can be linked, in which case the
 * upper one paints for both and its Region reaches down over the lower. The controls held as
 * members do the special work and get this pane at construction.
 */
#include "shell/display/QZDisplayPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "devices/QZClientCameraDialogs.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "platform/gl/QZGLFont.h"
#include "video/QZClientOEMHandler.h"
#include "video/QZDrawUtils.h"
#include "video/QZFastZoom.h"
#include "video/QZPopUpManager.h"

using namespace qzgl;

namespace {
// Compared with the difference of two width-to-height ratios. 1.78 against 1.75 counts as equal
// and the picture is stretched over the pane; 1.78 against 1.33 gets bars.
constexpr double kFillRatioTolerance = 0.05;
constexpr int kStatusTextWidth = 512, kStatusTextHeight = 64;

TQZFloatRect PixelQuad(const TQZRect& rect) {
    // Quads that cover whole pixels sit half a pixel up and left.
    return TQZFloatRect::Create(rect.Left - 0.5f, rect.Top - 0.5f, rect.Right - 0.5f, rect.Bottom - 0.5f);
}

TQZRect Inset(const TQZRect& rect, int left, int top, int right, int bottom) {
    return {rect.Left + left, rect.Top + top, rect.Right - right, rect.Bottom - bottom};
}

// Only the exact text "False" turns the glass off; any other text, or a failing handler, leaves it
// on.
bool UseGlass() {
    try {
        std::string text;
        QZClientOEMHandler()->GetText("UseGlass", text);
        return text != "False";
    } catch (const std::exception&) {
        return true; // no branding: the default look
    }
}

} // namespace

// Example: a 1920x1080 picture in an 800x600 pane. The ratios 1.78 and 1.33 differ by more than
// the tolerance, and 600/1080 exceeds 800/1920, so the width is kept, the height becomes 800 *
// 1080 / 1920 = 450 and the top moves down by 75.
TQZRect ComputePaneImageRect(const TQZRect& rect, TQZPictureSize pictureSize, bool fitImages) {
    const int32_t width = rect.Width(), height = rect.Height();
    // Also covers a picture size that is not known yet, and keeps zeros out of the divisions
    // below.
    if (fitImages || width <= 0 || height <= 0 || pictureSize.Width <= 0 || pictureSize.Height <= 0)
        return rect;
    const double rectRatio = double(width) / height;
    const double pictureRatio = double(pictureSize.Width) / pictureSize.Height;
    if (std::fabs(rectRatio - pictureRatio) < kFillRatioTolerance) return rect;
    // 64 bits, so that the products of pane and picture sizes do not overflow before the division.
    int64_t w = width, h = height;
    if (double(height) / pictureSize.Height > double(width) / pictureSize.Width)
        h = int64_t(width) * pictureSize.Height / pictureSize.Width;
    else
        w = int64_t(height) * pictureSize.Width / pictureSize.Height;
    // Integer division can lose a pixel; snapping back to the pane's size avoids a bar one pixel
    // thin.
    if (std::abs(w - width) <= 1) w = width;
    if (std::abs(h - height) <= 1) h = height;
    TQZRect result;
    result.Left = rect.Left + int32_t((width - w) / 2);
    result.Top = rect.Top + int32_t((height - h) / 2);
    result.Right = result.Left + int32_t(w);
    result.Bottom = result.Top + int32_t(h);
    return result;
}

TQZDisplayPanel::TQZDisplayPanel(TQZLayoutItem* layoutItem, int32_t index, IQZPaneDisplay* display,
                                 TQZScreenPanel* screenPanel, TQZDisplayCameraItem* cameraItem)
    : LayoutItem(layoutItem), Index(index), ScreenPanel(screenPanel), Display(display),
      CameraItem(cameraItem), MapControl(this), OSDControl(this), PanelControl(this), CameraControl(this),
      ExportControl(this), PlaybackControl(this), DetectorsControl(this), ZoomControl(this) {
    // Must come before ComputeRect, which derives Rect from RelativeRect.
    if (layoutItem) RelativeRect = layoutItem->GetRect();
    ComputeRect();
}

// SetEmpty takes the pane's size off its camera and clears the lower pane's UpperPane, which would
// otherwise point at a destroyed pane. Exceptions end here because one leaving a destructor
// terminates the program.
TQZDisplayPanel::~TQZDisplayPanel() {
    try {
        SetEmpty(true);
        PTZControl.reset();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

TQZDirectX* TQZDisplayPanel::GetDirectX() const {
    return Display ? Display->GetDirectX() : nullptr;
}

// Region takes its bottom from the lower pane's Rect, so that pane must be computed first; with
// Rect ending at 300 and the lower one at 600, Region ends at 600. Aspect is height over width
// here, and 0 for a pane without width.
void TQZDisplayPanel::ComputeRect() {
    QSize size = ScreenPanel ? ScreenPanel->size() : QSize();
    Rect = QZDisplayPanelRectToDisplayRect(RelativeRect, size);
    Aspect = Rect.Width() > 0 ? double(Rect.Height()) / Rect.Width() : 0;
    Region = Rect;
    if (LowerPane) Region.Bottom = LowerPane->Rect.Bottom;
}

// False merely clears the flag. True releases the detectors while the camera item is still set,
// then the camera, the lower pane and the map.
void TQZDisplayPanel::SetEmpty(bool value) {
    Empty = value;
    if (!value) return;
    DetectorsControl.Clear();
    SetCameraItem(nullptr);
    if (LowerPane) {
        LowerPane->SetCameraItem(nullptr);
        LowerPane->UpperPane = nullptr;
        LowerPane = nullptr;
        // With the link gone, Region has to shrink back to Rect.
        ComputeRect();
    }
    MapControl.ShowMap(nullptr, nullptr);
}

// Moves the pane's size registration from the old camera item to the new one. The size is read
// once at the start, so both get the same value whatever switching the zoom off does to the zoom
// window.
void TQZDisplayPanel::SetCameraItem(TQZDisplayCameraItem* item) {
    const TQZPictureSize size = GetPictureSize();
    if (CameraItem) CameraItem->RemovePaneSize(size);
    if (item)
        item->AddPaneSize(size);
    else
        ZoomControl.SetEnabled(false, nullptr);
    CameraItem = item;
    // Needs the new CameraItem in place, since it builds the controller for that camera.
    UpdatePTZControl(true);
}

void TQZDisplayPanel::UpdatePTZControl(bool on) {
    // The old control goes first: freeing it ends its drag, so the camera stops.
    PTZControl.reset();
    // PTZControl stays null for a camera without this feature, so its users test the pointer
    // first.
    if (!on || !CameraItem || !CameraItem->Camera || !CameraItem->Camera->HasSubFeature("AxisPTZ")) return;
    TQZPanTiltControlMode mode = ptzModeStandard;
    if (const auto& getMode = PTZGUIServices().GetDefaultMode) getMode(mode);
    // If creation fails the pane goes on without PTZ: the error is logged and the pointer stays
    // null.
    try {
        PTZControl = CreateClientPTZGUIController(CameraItem->Camera, mode, ScreenPanel);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// The size the whole picture would have at the current zoom. An 800x600 pane showing a window of
// 0.5 by 0.5 asks for 1600x1200. A window side of zero or less counts as 1.
TQZPictureSize TQZDisplayPanel::GetPictureSize() const {
    const TQZFloatRect& window = ZoomControl.ZoomWindow;
    const double zoomWidth = window.Width > 0 ? window.Width : 1;
    const double zoomHeight = window.Height > 0 ? window.Height : 1;
    return {int32_t(std::nearbyint(Rect.Width() / zoomWidth)),
            int32_t(std::nearbyint(Rect.Height() / zoomHeight))};
}

// Sets the downward link alone; the lower pane's UpperPane is left as it is.
void TQZDisplayPanel::SetLowerPane(TQZDisplayPanel* pane) {
    LowerPane = pane;
    ComputeRect();
}

void TQZDisplayPanel::Resize() {
    // Read before ComputeRect changes Rect, because RemovePaneSize must get the size that was
    // added earlier.
    const TQZPictureSize oldSize = GetPictureSize();
    ComputeRect();
    if (LowerPane) {
        LowerPane->Resize();
        // The first ComputeRect used the lower pane's old Rect; setting the same pane again
        // recomputes Region with the new one.
        SetLowerPane(LowerPane);
    }
    if (CameraItem) {
        CameraItem->RemovePaneSize(oldSize);
        CameraItem->AddPaneSize(GetPictureSize());
    }
    MapControl.Resize();
    ZoomControl.SetPaneSize(GetPictureSize());
}

QPoint TQZDisplayPanel::GetCenter() const {
    return {Rect.Left + Rect.Width() / 2, Rect.Top + Rect.Height() / 2};
}

QSize TQZDisplayPanel::GetSize() const {
    return {Rect.Width(), Rect.Height()};
}

// Right and bottom are exclusive, so panes that share an edge do not both claim it: with panes 0
// to 400 and 400 to 800, x 400 belongs to the second.
bool TQZDisplayPanel::ContainsPoint(int x, int y) const {
    return x >= Rect.Left && x < Rect.Right && y >= Rect.Top && y < Rect.Bottom;
}

// ---------------------------------------------------------------------------------------------------------
// Painting

int32_t TQZDisplayPanel::TitleFontId() const {
    TQZDirectX* device = GetDirectX();
    if (Small && Display && Display->GetSmallFontId() >= 0) return Display->GetSmallFontId();
    return device ? device->FontId : -1;
}

// Makes the same choice as TitleFontId, because DrawTitle sizes the box of the " Spot" label with
// it; change the two together.
int32_t TQZDisplayPanel::FontHeight() const {
    if (Small && Display && Display->GetSmallFontId() >= 0) return Display->GetSmallFontHeight();
    return DefaultFontHeight();
}

int32_t TQZDisplayPanel::DefaultFontHeight() const {
    TQZDirectX* device = GetDirectX();
    // abs, because a font height can be negative, as in GDI font descriptions. 16 stands in when
    // there is no device or font.
    if (device && QZDirectXResources)
        if (TQZDirectXFont* font = QZDirectXResources->GetFont(device->FontId)) return std::abs(font->Height);
    return 16;
}

// Tries in this order: map, upper pane, camera picture, background. Each path presents its own
// region.
void TQZDisplayPanel::Paint(bool drawTitle) {
    if (PanelControl.DisableRendering) return;
    if (IsMap()) {
        MapControl.Render();
        if (Display) Display->Present(Region);
        return;
    }
    if (UpperPane) {
        // A lower pane hands the whole job to the upper one, whose title is then drawn regardless
        // of drawTitle.
        UpperPane->Paint(true);
        return;
    }
    TQZDirectX* device = GetDirectX();
    if (!device || !device->Usable) return;
    // A lost camera or server still comes through here: RenderCamera draws the picture and puts
    // the status text over it. The two excluded states have their own background pictures.
    if (!Empty && CameraItem && CameraItem->State != cisWaitingForRefresh && CameraItem->State != cisNoData) {
        RenderCamera(Rect);
        if (drawTitle) DrawTitle(Rect, true);
        DrawDropHighlight();
        if (Selected && !LowerPane) DrawSelectionFrame();
        if (Display) Display->Present(Region);
        return;
    }
    PaintBackground();
    if (LowerPane) LowerPane->PaintBackground();
}

void TQZDisplayPanel::PaintBackground() {
    TQZDirectX* device = GetDirectX();
    if (!device || !device->Usable) return;
    uint32_t tint = kPaneGlassTint;
    // During a drop the highlight replaces the glass tint, so it appears here only when the glass
    // is in use.
    if (DropHighlight) tint = LayoutItem && LayoutItem->Spot ? kPaneDropSpotTint : kPaneDropTint;
    int picture = device->CompanyLogoTextureId;
    if (CameraItem) {
        switch (CameraItem->State) {
        case cisWaitingForRefresh:
        case cisCameraLost:
        case cisServerLost:
            picture = device->WaitingForRefreshTextureId;
            break;
        case cisNoData:
            picture = device->NoDataTextureId;
            break;
        default:
            break;
        }
    }
    device->SetAlphaTest(false);
    device->SetAlphaBlending(false);
    device->SetLinearFiltering(true);
    // Without the picture (no branding) the pane is black under its glass.
    device->SetTexture(picture);
    device->DrawQuad(PixelQuad(Rect), picture >= 0 ? 0xFFFFFFFF : 0xFF000000);
    device->SetTexture(-1);
    device->SetAlphaBlending(true);
    device->SetDestBlend(DestBlendFactor);
    if (UseGlass()) device->DrawQuad(PixelQuad(Inset(Rect, 3, 3, 3, 3)), tint);
    device->DrawRectangle(TQZFloatRect::FromRect(Rect), kPaneOutlineColor, 1);
    device->SetAlphaBlending(false);
    device->SetLinearFiltering(false);
    // Moved 3 pixels in from the left and bottom to sit within the glass, and without the time.
    if (CameraItem) DrawTitle(Inset(Rect, 3, 0, 0, 3), false);
    if (Selected && !LowerPane) DrawSelectionFrame();
    if (Display) Display->Present(Region);
}

// Draws from back to front, so the order of the steps decides what covers what: bars, picture,
// overlays, rubber band, icons, PTZ target, status text.
void TQZDisplayPanel::RenderCamera(const TQZRect& rect) {
    TQZDirectX* device = GetDirectX();
    if (!device || !device->Usable || !CameraItem) return;
    IQZPaneServicesPtr services = PaneServices();
    // 1-2. Where the picture goes; grey bars around a fitted picture.
    ImageRect = ComputePaneImageRect(rect, CameraItem->PictureSize, services && services->GetFitImages());
    if (!(ImageRect == rect)) {
        device->SetTexture(-1);
        device->SetAlphaBlending(false);
        // Fills the whole pane; the picture is drawn over the middle and what remains visible are
        // the bars.
        device->DrawQuad(PixelQuad(rect), kPaneBarColor);
    }
    // 3. Picture and overlays; a running automatic zoom draws both from its own copy of the picture.
    if (ZoomControl.Zoom && ZoomControl.IsAvailable()) {
        ZoomControl.Zoom->Render(TQZFloatRect::FromRect(ImageRect));
    } else {
        CameraItem->DrawPicture(ImageRect);
        DrawOverlays(TQZFloatRect::FromRect(ImageRect), ZoomControl.ZoomWindow);
    }
    // 4. The area-zoom rubber band.
    if (Selecting) {
        // The drag may run left or upwards, leaving Right below Left, so the corners are sorted
        // before drawing.
        TQZRect band{std::min(SelectionRect.Left, SelectionRect.Right),
                     std::min(SelectionRect.Top, SelectionRect.Bottom),
                     std::max(SelectionRect.Left, SelectionRect.Right),
                     std::max(SelectionRect.Top, SelectionRect.Bottom)};
        device->SetTexture(-1);
        device->SetAlphaBlending(true);
        if (band.Width() > 0 || band.Height() > 0) device->DrawQuad(PixelQuad(band), 0x5C00FF00);
        device->DrawRectangle(TQZFloatRect::FromRect(band), 0xFF008000, 1);
        device->SetAlphaBlending(false);
    }
    // 5-6. Status icons and the exporting mark, only over a live picture.
    if (CameraItem->State == cisImage) {
        // One running position is handed by reference through the icons and on to the exporting
        // mark, so the order of these calls matters.
        int x = 1;
        DrawStatusIcons(rect, x);
        if (services && services->IsExporting(CameraItem->GetCameraID()))
            ExportControl.DrawExporting(rect, x);
    }
    // 7. The PTZ target, while the mouse is over the pane of a live display.
    if (PTZControl && Display && Display->GetMode() == dmLive && PTZControl->GetEnabled()) {
        const TQZPTZGUIServices& ptz = PTZGUIServices();
        const bool cursorVisible = !ptz.IsCursorVisible || ptz.IsCursorVisible();
        // The hooks in PTZGUIServices take precedence when set. The cursor position is global and
        // has to be mapped to the screen panel, whose coordinates Rect uses.
        const QPoint screen = ptz.CursorPos ? ptz.CursorPos() : QCursor::pos();
        const QPoint mouse = ScreenPanel ? ScreenPanel->mapFromGlobal(screen) : screen;
        if (cursorVisible && ContainsPoint(mouse.x(), mouse.y()))
            PTZControl->Render(device, TQZFloatRect::FromRect(rect), true);
    }
    // 8. Status texts.
    if (services && services->GetHideCameraLost()) return;
    if (CameraItem->State == cisCameraLost)
        DrawStatusText(rect, device->CameraLostTextureId);
    else if (CameraItem->State == cisServerLost)
        DrawStatusText(rect, device->ServerLostTextureId);
    else if (CameraItem->OutOfDate)
        DrawStatusText(rect, device->OutOfDateTextureId);
}

// Needs a CameraItem, which RenderCamera has checked.
void TQZDisplayPanel::DrawStatusIcons(const TQZRect& rect, int& x) {
    // Motion, recording, reduced frame rate, each while the camera shows that mark.
    if (CameraItem->MotionMark) OSDControl.DrawStatusIcon(2, rect, x);
    if (CameraItem->RecordingMark) OSDControl.DrawStatusIcon(0, rect, x);
    if (CameraItem->ReducedFpsMark) OSDControl.DrawStatusIcon(1, rect, x);
}

// Relies on RenderCamera having checked the device. A destination factor of one keeps the picture
// and adds the text to it, so black parts of the texture change nothing.
void TQZDisplayPanel::DrawStatusText(const TQZRect& rect, int textureID) {
    TQZDirectX* device = GetDirectX();
    TQZRect target = GetOptimalRect(rect, kStatusTextWidth, kStatusTextHeight);
    // Added onto the picture: alpha test off first (it switches blending off with it).
    device->SetAlphaTest(false);
    device->SetAlphaBlending(true);
    device->SetDestBlend(D3DBLEND_ONE);
    device->SetAlphaFunc(D3DCMP_ALWAYS);
    device->SetTexture(textureID);
    device->DrawQuad(PixelQuad(target), 0xFFFFFFFF);
    device->SetTexture(-1);
    // Puts back the blend factor and alpha comparison, which would otherwise stay in force for
    // later drawing on the same device.
    device->SetDestBlend(DestBlendFactor);
    device->SetAlphaFunc(D3DCMP_GREATER);
    device->SetAlphaBlending(false);
}

void TQZDisplayPanel::DrawTitle(const TQZRect& rect, bool withTime) {
    TQZDirectX* device = GetDirectX();
    IQZPaneServicesPtr services = PaneServices();
    if (!device || !device->Usable || (services && services->GetDisableTexts())) return;
    std::string text;
    // The time goes on the line above the name. With several sites connected the name line reads
    // site/camera, otherwise just the camera.
    if (withTime && CameraItem) text = CameraItem->TimeText + "\n\r";
    if (CameraItem) {
        if (services && services->MultipleSitesConnected())
            text += services->GetSiteName(CameraItem->GetSiteID()) + "/";
        text += CameraItem->GetCameraName();
    }
    // The font is swapped on the device for the two labels and put back after them, as
    // DefaultFontHeight and other panes read the same FontId.
    const int savedFont = device->FontId;
    device->FontId = TitleFontId();
    if (!text.empty())
        device->DrawLabel(text, {rect.Left, rect.Top, rect.Right, rect.Bottom - 1}, DT_LEFT | DT_BOTTOM,
                          true);
    if ((LayoutItem && LayoutItem->SpotEnabled) || (Display && Display->IsFullSpot()))
        device->DrawLabel(" Spot", {rect.Left, rect.Top, rect.Right - 4, rect.Top + FontHeight()}, DT_RIGHT,
                          true);
    device->FontId = savedFont;
    if (CameraItem) PanelControl.DrawFrameRate(rect);
}

// Marks a drop target over a camera picture; PaintBackground does the same through its tint. The
// lower pane is tinted only if it is highlighted too, with the colour chosen for this one. Paint
// has checked the device.
void TQZDisplayPanel::DrawDropHighlight() {
    if (!DropHighlight) return;
    TQZDirectX* device = GetDirectX();
    const uint32_t tint = LayoutItem && LayoutItem->Spot ? kPaneDropSpotTint : kPaneDropTint;
    device->SetTexture(-1);
    device->SetAlphaBlending(true);
    device->DrawQuad(PixelQuad(Rect), tint);
    if (LowerPane && LowerPane->DropHighlight) device->DrawQuad(PixelQuad(LowerPane->Rect), tint);
    device->SetAlphaBlending(false);
}

void TQZDisplayPanel::DrawSelectionFrame() {
    TQZDirectX* device = GetDirectX();
    device->SetTexture(-1);
    device->DrawRectangle(TQZFloatRect::FromRect(Region), kPaneSelectionColor, 1);
}

// The drag image is taken off the screen before the repaint and shown again after it, so the two
// do not disturb each other.
void TQZDisplayPanel::SetDropHighlight(bool value) {
    DropHighlight = value;
    if (DisplayDragObject) DisplayDragObject->HideDragImage();
    UpdateZoom();
    Paint(true);
    if (DisplayDragObject) DisplayDragObject->ShowDragImage();
}

// ---------------------------------------------------------------------------------------------------------
// Mouse

namespace {
// The button codes callers must pass. They are not Qt's values: Qt::MiddleButton is 4 and would
// match neither.
constexpr int kPaneLeftButton = 1, kPaneMiddleButton = 3;
constexpr float kMinZoomAreaFraction = 0.02f;
} // namespace

// Once this returns true the mouse handlers may use PTZControl without a further null test.
bool TQZDisplayPanel::PTZRoutable() const {
    return CameraItem && CameraItem->State == cisImage && PTZControl && Display &&
           Display->GetMode() == dmLive && PTZControl->GetEnabled();
}

void TQZDisplayPanel::SelectForPTZ() {
    if (Display) Display->SelectPane(Index, true);
    if (CameraItem) CameraItem->Select();
}

// True means the press was used for PTZ; false leaves it to the caller. While a drag is running, a
// further press is refused.
bool TQZDisplayPanel::MouseDown(int button, int x, int y, uint32_t shift) {
    if (!PTZRoutable() || PTZControl->IsDragging()) return false;
    if (button == kPaneLeftButton) {
        // Alt with the left button starts a zoom area. Both corners begin at the press point, and
        // MouseMove pulls the second one along.
        if ((shift & Qt::AltModifier) && PTZControl->SupportsSelectZoomArea()) {
            Selecting = true;
            SelectionRect = {x, y, x, y};
            SelectForPTZ();
            return true;
        }
        // In the other modes the movement starts at the release, in MouseUp, so the press only
        // deselects the pane.
        if (PTZControl->GetControlMode() != ptzModeStandard) {
            if (Display) Display->DeselectPane(Index, false);
            return false;
        }
        const QPoint centre = GetCenter();
        const double radius = PTZControl->GetDragAreaRadius(TQZFloatRect::FromRect(Rect));
        // Only a press inside the circle around the pane's centre starts a drag. With a radius of
        // 60, a press 50 right and 40 down is 64 away and goes back to the caller.
        if (std::hypot(double(x - centre.x()), double(y - centre.y())) > radius) return false;
        SelectForPTZ();
        // The drag is anchored at the centre, not at the press point, so it starts with the offset
        // the press already has; the middle button's zoom drag starts at the press point.
        return PTZControl->BeginDrag(centre, kPTZDragMove, TQZFloatRect::FromRect(ImageRect));
    }
    if (button == kPaneMiddleButton)
        return PTZControl->BeginDrag(QPoint(x, y), kPTZDragZoom, TQZFloatRect::FromRect(ImageRect));
    return false;
}

bool TQZDisplayPanel::MouseMove(int x, int y) {
    if (!PTZRoutable()) return false;
    if (PTZControl->IsDragging()) {
        PTZControl->DragTo(QPoint(x, y));
        return true;
    }
    if (Selecting) {
        SelectionRect.Right = x;
        SelectionRect.Bottom = y;
        // False although the band was stretched, so the caller goes on handling the move.
        return false;
    }
    // Uses the same circle as MouseDown, so the highlight shows where a press would start a drag.
    if (PTZControl->GetControlMode() == ptzModeStandard) {
        const QPoint centre = GetCenter();
        const double radius = PTZControl->GetDragAreaRadius(TQZFloatRect::FromRect(Rect));
        PTZControl->SetTargetHighlight(std::hypot(double(x - centre.x()), double(y - centre.y())) <= radius,
                                       kPTZCursorDefault);
    }
    return false;
}

bool TQZDisplayPanel::MouseUp(int button, int x, int y) {
    // A drag that outlived the picture or the live mode still ends with the button, so the camera stops.
    if (PTZControl && PTZControl->IsDragging() && !PTZRoutable() &&
        (button == kPaneLeftButton || button == kPaneMiddleButton))
        return PTZControl->EndDrag(kPTZCursorDefault);
    // While the display is starting a drag of its own, the release belongs to that and not to PTZ.
    if (!PTZRoutable() || (Display && Display->IsStartingDrag())) return false;
    if (button == kPaneLeftButton) {
        if (Selecting) {
            Selecting = false;
            // Turns the band into fractions of the picture. With the picture at (0, 75) sized
            // 800x450, a drag from (400, 300) to (200, 165) gives x 0.25 to 0.5 and y 0.2 to 0.5.
            const float width = float(ImageRect.Width()), height = float(ImageRect.Height());
            if (width <= 0 || height <= 0) return true;
            const float x1 = (std::min(SelectionRect.Left, SelectionRect.Right) - ImageRect.Left) / width;
            const float y1 = (std::min(SelectionRect.Top, SelectionRect.Bottom) - ImageRect.Top) / height;
            const float x2 = (std::max(SelectionRect.Left, SelectionRect.Right) - ImageRect.Left) / width;
            const float y2 = (std::max(SelectionRect.Top, SelectionRect.Bottom) - ImageRect.Top) / height;
            // A tiny band is taken for a click: 10 pixels on a width of 800 are 0.0125 and zoom
            // nothing, yet the release still counts as handled.
            if (x2 - x1 > kMinZoomAreaFraction && y2 - y1 > kMinZoomAreaFraction)
                PTZControl->SelectZoomArea(TQZFloatRect::Create(x1, y1, x2, y2));
            return true;
        }
        // The counterpart of the press that MouseDown declined in these modes: the movement begins
        // here, at the release point.
        if (PTZControl->GetControlMode() != ptzModeStandard)
            return PTZControl->BeginDrag(QPoint(x, y), kPTZDragMove, TQZFloatRect::FromRect(ImageRect));
        if (PTZControl->IsDragging()) {
            PTZControl->EndDrag(kPTZCursorDefault);
            return true;
        }
        return false;
    }
    if (button == kPaneMiddleButton) return PTZControl->EndDrag(kPTZCursorDefault);
    return false;
}

bool TQZDisplayPanel::MouseWheel(int delta) {
    if (!PTZRoutable()) return false;
    // A delta of 120, one usual wheel step, reaches the controller as 480.
    return PTZControl->MouseWheel(double(delta) * 4);
}

void TQZDisplayPanel::StopPTZTimer() {
    if (PTZControl) PTZControl->StopCenterPointTimer();
}

// ---------------------------------------------------------------------------------------------------------
// Popup

void TQZDisplayPanel::BuildPopup() {
    IQZPaneServicesPtr services = PaneServices();
    TQZPopUpManager* popup = services ? services->GetPopupManager() : nullptr;
    if (!popup) return;
    const std::string root;
    if (Empty || !CameraItem) {
        popup->Clear();
    } else {
        // Without a display the mode is neither live nor playback, so the camera manager and
        // playback menus are removed.
        const uint8_t mode = Display ? Display->GetMode() : uint8_t(dmNone);
        popup->RemoveItem(root, "OSD");
        if (services->HasRight(CameraItem->GetSiteID(), kQZDetectorsViewRight))
            DetectorsControl.AddToPopup(popup);
        else
            popup->RemoveItem(root, kQZMotionInfoMenu);
        ZoomControl.AddToPopup(popup);
        if (PTZControl)
            PTZControl->BuildPopupMenu(popup, mode != dmLive);
        else
            popup->RemoveItem(root, "PTZ");
        if (mode != dmLive)
            popup->RemoveItem(root, kQZCameraManagerMenu);
        else
            CameraControl.AddToPopup(popup);
        if (mode == dmPlayback)
            PlaybackControl.AddToPopup(popup);
        else
            popup->RemoveItem(root, kQZPlaybackMenu);
        ExportControl.AddToPopup(popup);
    }
    // Runs for an empty pane as well, after the menu has been cleared.
    PanelControl.AddToPopup(popup);
}

void TQZDisplayPanel::ShowMap(const IQZMapPtr& map, const IQZMapNodePtr& node) {
    // Has to come first: SetEmpty ends by showing a null map and would take away the new one.
    SetEmpty(true);
    MapControl.ShowMap(map, node);
}

// ---------------------------------------------------------------------------------------------------------
// Pane data record

IQZDataPtr TQZDisplayPanel::SaveToQZData() const {
    IQZDataPtr data = CreateQZData();
    if (CameraItem) data->SetNewQZData("Camera")->SetString("TimeStamp", CameraItem->TimeText);
    data->SetQZData("EnabledDetectors", DetectorsControl.SaveToQZData());
    data->SetQZData("VantriZoom", ZoomControl.SaveToQZData());
    data->SetQZData("OSD", OSDControl.SaveToQZData());
    data->SetQZData("PanelData", PanelControl.SaveToQZData());
    // The PTZ node is written even without a controller; its "Data" child appears only with one,
    // and loading looks for that child.
    const IQZDataPtr ptz = data->SetNewQZData("PTZ");
    if (PTZControl) ptz->SetQZData("Data", PTZControl->SaveToQZData());
    if (IsMap())
        if (IQZDataPtr map = MapControl.SaveToQZData()) data->SetQZData("Map", map);
    return data;
}

// Restores into what the pane already has: the time stamp needs a CameraItem and the PTZ data a
// controller, so SetCameraItem must have run before.
void TQZDisplayPanel::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    const auto tree = [&](const char* name) { return FindQZData(data, name); };
    if (CameraItem)
        if (IQZDataPtr camera = tree("Camera")) CameraItem->TimeText = camera->GetString("TimeStamp", "");
    ZoomControl.LoadFromQZData(tree("VantriZoom"));
    DetectorsControl.LoadFromQZData(tree("EnabledDetectors"));
    OSDControl.LoadFromQZData(tree("OSD"));
    PanelControl.LoadFromQZData(tree("PanelData"));
    if (const IQZDataPtr ptz = FindQZData(tree("PTZ"), "Data"); ptz && PTZControl)
        PTZControl->LoadFromQZData(ptz);
    if (IQZDataPtr map = tree("Map")) MapControl.LoadFromQZData(map);
}

void TQZDisplayPanel::SetDetectorEnabled(const TGUID& detectorID, bool on, bool keepSettings) {
    // The pane is painted once before the detector is switched, with the wait cursor shown for
    // both steps.
    WithHourGlass([&] {
        Paint(true);
        DetectorsControl.SetDetectorEnabled(detectorID, on, nullptr, keepSettings);
    });
}

// Differs from DrawFixedOverlays only in the third argument to DetectorsControl. RenderCamera uses
// this one, and only when no automatic zoom is drawing the picture.
void TQZDisplayPanel::DrawOverlays(const TQZFloatRect& rect, const TQZFloatRect& zoomWindow, bool ownBatch) {
    DetectorsControl.DrawOverlays(rect, zoomWindow, false, ownBatch);
}

void TQZDisplayPanel::DrawFixedOverlays(const TQZFloatRect& rect, const TQZFloatRect& zoomWindow,
                                        bool ownBatch) {
    DetectorsControl.DrawOverlays(rect, zoomWindow, true, ownBatch);
}

// Picks the privacy masks out of the camera's overlays, skipping null entries. The pointers refer
// to items of that list and must not be kept beyond them; without a camera the result is empty.
std::vector<TQZBaseDisplayDetector*> TQZDisplayPanel::GetPrivacyOverlays() const {
    std::vector<TQZBaseDisplayDetector*> result;
    if (!CameraItem) return result;
    for (int i = 0; i < CameraItem->Overlays->GetCount(); ++i)
        if (TQZBaseDisplayDetector* detector = CameraItem->Overlays->GetItem(i);
            detector && detector->DetectorID == PrivacyMasksDetectorID)
            result.push_back(detector);
    return result;
}
