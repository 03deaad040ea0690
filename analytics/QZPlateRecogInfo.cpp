/*
 * Carries a licence-plate result from its data record to the video pane. The record is parsed once
 * into plain fields; the information object hands them out, paints the mask and cuts the plate's
 * picture out of the video texture. On the pane side, Update copies the fields of a valid result
 * and DoRender draws from that copy, so the last plate stays readable through later results
 * without a valid one until it expires. The pane side owns the close-up texture and its font and
 * releases both; a negative id means there is none.
 */
#include "analytics/QZPlateRecogInfo.h"

#include <QString>
#include <algorithm>
#include <cmath>

#include "analytics/QZVirtualPaper.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZTickCount.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

namespace {

using namespace qzgl;

// The key under which both the information class and the display detector are registered, so the
// two have to share it.
const char* const kPlateRecogKind = "AlarmDetectorLicensePlateRecognition";

IQZDataPtr PlateChild(const IQZDataPtr& data, const char* name) {
    return data && data->Exists(name) ? data->GetQZData(name) : nullptr;
}

// Halves to even, as the renderer rounds.
int32_t PlateRound(double value) {
    // Casting NaN, infinity or an undefined ratio to an integer has no defined result, so such
    // values become 0.
    return std::isfinite(value) ? static_cast<int32_t>(std::nearbyint(value)) : 0;
}

// 0x00BBGGRR to the RGB bits of an ARGB value.
uint32_t VCLToRGB(uint32_t color) {
    // Swaps the red and blue bytes and drops the top byte, so callers can OR in their own alpha:
    // 0x00FF8000 becomes 0x000080FF.
    return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

TQZFloatRect ToFloatRect(const TQZRect& rect) {
    return TQZFloatRect::FromRect(rect);
}

} // namespace

// ---- data ----

TQZPlateRecogInfoData::TQZPlateRecogInfoData(const IQZDataPtr& data) {
    // Without a record the fields keep their initial values.
    if (!data) return;
    Plate = QString::fromStdString(data->GetString("Plate", "")).toStdU16String();
    Valid = data->GetBoolean("Valid", false);
    PlateType = ReadPlateLanguage(data);
    RecogTime = data->GetInteger("RecogTime", 0);
    Confidence = data->GetInteger("Confidence", 0);
    GroupIndex = data->GetInteger("GroupIndex", -1);
    GroupColor = data->GetInteger("GroupColor", -1);
    ImageWidth = data->GetInteger("ImageWidth", 0);
    ImageHeight = data->GetInteger("ImageHeight", 0);
    HasPlateColors = ReadPlateColors(data, BackColor, FontColor);
    // Tells only that the record has the node; the point list read from it may still be empty, in
    // which case PlateFrameBounds is not computed.
    HasPlateFrame = data->Exists("PlateFrame");
    LoadAreaFromQZData(PlateChild(data, "PlateFrame"), false, 0, PlateFrame);
    if (!PlateFrame.empty()) {
        // Starting from the first point and not from zero keeps the origin out of the box. Points
        // (10, 40), (50, 30), (55, 60) and (12, 70) give Left 10, Top 30, Right 55, Bottom 70.
        PlateFrameBounds = {PlateFrame[0].x(), PlateFrame[0].y(), PlateFrame[0].x(), PlateFrame[0].y()};
        for (QPoint p : PlateFrame) {
            PlateFrameBounds.Left = std::min(PlateFrameBounds.Left, p.x());
            PlateFrameBounds.Top = std::min(PlateFrameBounds.Top, p.y());
            PlateFrameBounds.Right = std::max(PlateFrameBounds.Right, p.x());
            PlateFrameBounds.Bottom = std::max(PlateFrameBounds.Bottom, p.y());
        }
    }
    CustomData = PlateChild(data, "CustomData");
    IQZDataPtr mask = PlateChild(data, "Mask");
    // An empty "Mask" node counts as no mask.
    HasMask = mask && mask->GetCount() > 0;
    if (HasMask)
        Mask = {mask->GetInteger("Left", 0), mask->GetInteger("Top", 0), mask->GetInteger("Right", 0),
                mask->GetInteger("Bottom", 0)};
}

// ---- information ----

TQZPlateRecogInfo::TQZPlateRecogInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                                     const IQZVideoFramePtr& frame)
    : TQZMotionInfo(infoClass, data, frame),
      Data(std::make_unique<TQZPlateRecogInfoData>(PlateChild(data, "Data"))),
      Figure(std::make_unique<TQZFigure>(nullptr, "Figure_Id")) {}

// Returns the same figure for every index, with its box refreshed on each call. The information
// object keeps ownership, so the pointer must not outlive it.
TQZFigure* TQZPlateRecogInfo::GetFigure(int32_t) {
    Figure->BoundingBox = Data->PlateFrameBounds;
    return Figure.get();
}

std::string TQZPlateRecogInfo::GetPlateFormatText() {
    if (Data->PlateType != plArabic) return {};
    const QString format = GetArabianStandartPlateFormatFromCustomData(Data->CustomData);
    return format.isEmpty() ? std::string() : "(" + format.toStdString() + ")";
}

void TQZPlateRecogInfo::GetImageSize(int32_t& width, int32_t& height) {
    width = Data->ImageWidth;
    height = Data->ImageHeight;
}

void TQZPlateRecogInfo::Render(TQZDirectX* directX, const TQZRenderData& renderData) {
    // Draws the mask alone, and only on request; the plate text and panel are the display
    // detector's work.
    if (!ShowMask || !directX) return;
    const TQZRect mask = MagnifyVirtualRect(Data->Mask, renderData).ToRect();
    // A temporary paper is built for each call, so no drawing state survives between frames. Its
    // selection is cleared before painting, so that the rectangle is not painted as a selected
    // figure.
    auto paper = TQZVirtualPaper::CreateForRect(directX->Control, pmRectangle, renderData.DestRect.ToRect());
    paper->AddRectangle({mask.Left, mask.Top}, {mask.Right, mask.Bottom}, false);
    paper->ClearSelection();
    paper->Selected = nullptr;
    paper->PaintInRect(directX, renderData.DestRect);
}

// Widens the plate by 15 percent of its width on each side and 25 percent of its height above and
// below, limited to the surface. Plate {100, 50, 200, 90} on a 1920 by 1080 surface first gets 85
// and 215 as its sides, which become 86 and 214, and then Top 40 and Bottom 100. The output is
// written even when the result is false.
bool PlateCloseUpRect(const TQZRect& plate, int32_t surfaceWidth, int32_t surfaceHeight, TQZRect& rect) {
    rect = plate;
    const int32_t widen = PlateRound(0.15 * plate.Width());
    rect.Left = std::max(rect.Left - widen, 0);
    rect.Right = std::min(rect.Right + widen, surfaceWidth - 1);
    rect.Top = std::max(rect.Top, 0);
    rect.Bottom = std::min(rect.Bottom, surfaceHeight - 1);
    // Odd edges move inwards, so making them even cannot push the cut past the surface limits set
    // above.
    if (rect.Left % 2 != 0) ++rect.Left;
    if (rect.Right % 2 != 0) --rect.Right;
    const int32_t grow = PlateRound(0.25 * plate.Height());
    rect.Top = std::max(0, rect.Top - grow);
    rect.Bottom = std::min(rect.Bottom + grow, surfaceHeight - 1);
    // A plate outside the picture, or one too narrow for the even edges, leaves nothing to cut.
    return rect.Right > rect.Left && rect.Bottom > rect.Top;
}

// Takes 30 percent of the picture's width at the bottom right and changes to the bottom left when
// that would cover the plate. In a picture of 1000 by 500 at the origin with aspect 0.5, the
// close-up is 300 by 150 at {700, 350, 1000, 500}; a plate reaching into it moves it to {0, 350,
// 300, 500}.
TQZRect PlateCloseUpPlacement(const TQZFloatRect& picture, double aspect, const TQZFloatRect& plate) {
    const int32_t a = PlateRound(0.3 * picture.GetWidth()), h = PlateRound(a * aspect);
    TQZRect rect{PlateRound(picture.Right - a), PlateRound(picture.Bottom - h), PlateRound(picture.Right),
                 PlateRound(picture.Bottom)};
    // The comparisons include equality, so a plate that merely shares an edge with the close-up
    // also counts as touching.
    const bool touches = rect.Left <= plate.Right && plate.Left <= rect.Right && rect.Top <= plate.Bottom &&
                         plate.Top <= rect.Bottom;
    if (touches)
        rect = {PlateRound(picture.Left), PlateRound(picture.Bottom - h), PlateRound(a + picture.Left),
                PlateRound(picture.Bottom)};
    return rect;
}

// Returns a new texture that the caller has to release, or -1 when nothing could be cut; aspect is
// height over width and stays 1.0 on failure.
int TQZPlateRecogInfo::CutPlateSurface(TQZDirectX* directX, double& aspect) {
    aspect = 1.0;
    int texture = -1, level = -1;
    try {
        TQZDirectXSurface* source =
            QZDirectXResources && directX ? QZDirectXResources->GetSurface(TextureID) : nullptr;
        if (!source || !source->Surface || !directX->GetDevice()) return -1;
        const int32_t width = int32_t(source->Width), height = int32_t(source->Height);
        // The plate bounds are in virtual coordinates, while the copy needs pixels of the source
        // surface.
        const TQZRect& bounds = Data->PlateFrameBounds;
        const QPoint a = VirtualToPixel({bounds.Left, bounds.Top}, width);
        const QPoint b = VirtualToPixel({bounds.Right, bounds.Bottom}, width);
        TQZRect cut;
        if (!PlateCloseUpRect({a.x(), a.y(), b.x(), b.y()}, width, height, cut)) return -1;
        // One path for every picture format: a filtered copy into an RGBA texture the panel draws.
        if (Failed(QZDirectXResources->CreateTextureWithSurface(
                directX, uint32_t(cut.Width()), uint32_t(cut.Height()), 1, D3DUSAGE_RENDERTARGET,
                D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, texture, level)))
            return -1;
        TQZDirectXSurface* target = QZDirectXResources->GetSurface(level);
        if (!target || Failed(directX->GetDevice()->StretchRect(source->Surface, &cut, target->Surface,
                                                                nullptr, D3DTEXF_LINEAR))) {
            // The id has not been handed to the caller yet, so a failed copy has to release the
            // texture here or it would leak.
            QZDirectXResources->ReleaseTexture(texture);
            return -1;
        }
        aspect = double(cut.Height()) / cut.Width();
        return texture;
    } catch (const std::exception& e) {
        DebugPrint(std::string("CutPlateSurface: ") + e.what());
        // The id is still -1 if the exception came before the texture was created.
        if (texture >= 0 && QZDirectXResources) QZDirectXResources->ReleaseTexture(texture);
        aspect = 1.0;
        return -1;
    }
}

// ---- pane side ----

std::string PlateConfidenceText(int32_t confidence) {
    return " (" + std::to_string(confidence) + "%)";
}

// Without a device or resource manager no font is created; the FontId checks in the destructor and
// in RenderInfos allow for that.
TQZLPRDisplayDetector::TQZLPRDisplayDetector(const TGUID& detectorID, TQZDirectX* directX)
    : TQZBaseDisplayDetector(detectorID, directX) {
    // Arial 30, bold, full mip chain, not italic, character set 1, variable pitch.
    if (directX && QZDirectXResources)
        QZDirectXResources->CreateFont(directX, 30, 0, 700, 0, false, 1, 0, 0, 2, "Arial", FontId);
}

TQZLPRDisplayDetector::~TQZLPRDisplayDetector() {
    ReleaseCloseUp();
    if (FontId >= 0 && QZDirectXResources) QZDirectXResources->ReleaseFont(FontId);
}

void TQZLPRDisplayDetector::ReleaseCloseUp() {
    if (CloseUpTexture >= 0 && QZDirectXResources) QZDirectXResources->ReleaseTexture(CloseUpTexture);
    // Resetting the id keeps a later call from releasing the same texture twice.
    CloseUpTexture = -1;
}

void TQZLPRDisplayDetector::Update(const IQZMotionInfoPtr& motionInfo, int32_t textureID) {
    TQZBaseDisplayDetector::Update(motionInfo, textureID);
    auto info = std::dynamic_pointer_cast<IQZPlateRecogInfo>(motionInfo);
    // An invalid result leaves the copied fields alone, so the previous plate stays on display
    // until DoRender lets it expire.
    if (!info || !info->GetValid()) return;
    PlateText = info->GetPlate();
    Confidence = info->GetConfidence();
    PlateFrame = info->GetPlateFrame();
    PlateFrameBounds = info->GetPlateFrameBounds();
    info->GetImageSize(ImageWidth, ImageHeight);
    FormatText = info->GetPlateFormatText();
    HasPlateFrame = info->HasPlateFrame();
    GroupIndex = info->GetGroupIndex();
    GroupColor = info->GetGroupColor();
    // Equal colours would make the text unreadable, so they fall back to the neutral panel just
    // like missing ones.
    UsePlateColors = info->HasPlateColors() && info->GetBackColor() != info->GetFontColor();
    // The plate's own colour gets an alpha of 0xA0 so the video shows through: a stored 0x0000FFFF
    // becomes 0xA0FFFF00.
    PanelColor = UsePlateColors ? 0xA0000000 | VCLToRGB(info->GetBackColor()) : 0xFFFFFFFF;
    TextColor = UsePlateColors ? 0xFF000000 | VCLToRGB(info->GetFontColor()) : 0xA0202020;
}

void TQZLPRDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                     TQZBaseDisplayDetectorSettings*) {
    if (!MotionInfo) return;
    MotionInfo->Render(directX, renderData);
    auto info = std::dynamic_pointer_cast<IQZPlateRecogInfo>(MotionInfo);
    if (info && info->GetValid()) {
        // The close-up is cut afresh on every render with a valid plate, so the previous texture
        // has to be released first or one would leak per frame.
        ReleaseCloseUp();
        if (info->HasPlateFrame()) CloseUpTexture = info->CutPlateSurface(directX, CloseUpAspect);
        // 0 stands for "no valid plate yet".
        LastValidTick = std::max<uint32_t>(GetTickCount(), 1);
    } else if (LastValidTick != 0 && GetTickCount() - LastValidTick > kPlateExpiryMSec) {
        // Clearing the text is what hides the plate: the check below then returns before anything
        // is drawn.
        PlateText.clear();
        FormatText.clear();
    }
    // Reset on each pass, so both rectangles are empty when nothing is drawn.
    PanelRect = CloseUpRect = {};
    if (PlateText.empty() || !directX) return;
    try {
        RenderInfos(directX, renderData);
    } catch (const std::exception& e) {
        DebugPrint(std::string("TQZLPRDisplayDetector.RenderInfos: ") + e.what());
    }
}

void TQZLPRDisplayDetector::RenderInfos(TQZDirectX* directX, const TQZRenderData& renderData) {
    const TQZFloatRect& picture = renderData.DestRect;
    // 1. The close-up at a bottom corner, clear of the plate itself.
    if (HasPlateFrame && CloseUpTexture >= 0) {
        const TQZFloatRect plate = MagnifyVirtualRect(PlateFrameBounds.ToRect(), renderData);
        CloseUpRect = PlateCloseUpPlacement(picture, CloseUpAspect, plate);
        // The close-up is drawn opaque; blending comes back on for the panel.
        directX->SetAlphaBlending(false);
        directX->SetLinearFiltering(true);
        directX->SetTexture(CloseUpTexture);
        const TQZFloatRect quad = ToFloatRect(CloseUpRect);
        directX->DrawQuad(
            TQZFloatRect::Create(quad.Left - 0.5f, quad.Top - 0.5f, quad.Right - 0.5f, quad.Bottom - 0.5f),
            0xFFFFFFFF);
        directX->SetTexture(-1);
        directX->DrawRectangleLines(quad, 0xFF808080, true);
    }
    // 2. The characters measured one by one, in the renderer's own font.
    const int savedFont = directX->FontId;
    // If the detector's font could not be created, the measuring and drawing go on in the font
    // already set.
    if (FontId >= 0) directX->FontId = FontId;
    TRectArray cells;
    TQZRect total;
    directX->GetCharRects(PlateText, cells, total);
    // 3. The panel at the top centre, 6 pixels lower with a group frame around it.
    const int32_t groupShift = GroupColor >= 0 ? 6 : 0;
    const int32_t centre = PlateRound((picture.Left + picture.Right) / 2);
    // The shift leaves room for the six group frames: the outermost one then starts exactly at the
    // picture's top edge. The confidence label below is moved by the same amount to clear them.
    const int32_t top = PlateRound(picture.Top) + groupShift;
    // One pixel of margin on each side. Adding the whole width to the halved offset keeps odd
    // widths exact: centre 500 and text width 201 give Left 399 and Right 602.
    TQZRect panel{centre - total.Width() / 2 - 1, top, centre - total.Width() / 2 + total.Width() + 1,
                  top + total.Height()};
    // Kept apart because panel.Bottom grows with the format line, while the plate characters must
    // stay within the first line.
    const int32_t lineBottom = panel.Bottom;
    // 4. The format text as a second line, centred.
    TQZRect formatRect{};
    if (!FormatText.empty()) {
        TQZRect measured;
        directX->CalcTextRect(
            FormatText,
            {PlateRound(picture.Left), lineBottom, PlateRound(picture.Right), PlateRound(picture.Bottom)}, 1,
            measured);
        const int32_t width = measured.Width(), height = measured.Height();
        formatRect = {centre - width / 2, lineBottom, centre - width / 2 + width, lineBottom + height};
        // The panel only ever grows here, so a format text narrower than the plate number changes
        // just its height.
        panel.Left = std::min(panel.Left, formatRect.Left);
        panel.Right = std::max(panel.Right, formatRect.Right + 1);
        panel.Bottom += height;
    }
    PanelRect = panel;
    // 5. The panel and its frame.
    directX->SetTexture(-1);
    directX->SetAlphaBlending(true);
    directX->DrawQuad(TQZFloatRect::Create(float(panel.Left) - 0.5f, float(panel.Top) - 0.5f,
                                           float(panel.Right) - 0.5f, float(panel.Bottom) - 0.5f),
                      PanelColor);
    directX->DrawRectangleLines(ToFloatRect(panel), UsePlateColors ? 0xFF000000 : 0xFF606060, true);
    // 6. One cell per character, side by side from the panel's left edge.
    int32_t x = panel.Left;
    // Drawing by the measured cells keeps the characters in stored order from left to right, each
    // as wide as it was measured. The double bound guards against fewer cells than characters.
    for (size_t i = 0; i < PlateText.size() && i < cells.size(); ++i) {
        const int32_t width = cells[i].Width();
        directX->DrawTextW(PlateText.substr(i, 1), {x, top, x + width, lineBottom}, 5, false, TextColor, 0,
                           0);
        x += width;
    }
    // 7. The format line.
    if (!FormatText.empty()) directX->DrawText(FormatText, formatRect, 5, false, TextColor, 0, 0);
    directX->SetAlphaBlending(false);
    // The font the caller had.
    directX->FontId = savedFont;
    // 9. The confidence below the panel.
    directX->DrawLabel(PlateConfidenceText(Confidence),
                       {PlateRound(picture.Left), panel.Bottom + 1 + groupShift, PlateRound(picture.Right),
                        PlateRound(picture.Bottom)},
                       1, true);
    // 10. Six nested frames in the group's colour.
    if (GroupColor >= 0) {
        // GroupColor is -1 when the record has none. A stored colour carries no alpha, so full
        // opacity is added.
        const uint32_t color = 0xFF000000 | VCLToRGB(uint32_t(GroupColor));
        // Each frame lies one pixel further out than the one before, which together gives a solid
        // border 6 pixels wide around the panel.
        for (int k = 1; k <= 6; ++k)
            directX->DrawRectangleLines(TQZFloatRect::Create(float(panel.Left - k), float(panel.Top - k),
                                                             float(panel.Right + k), float(panel.Bottom + k)),
                                        color, true);
    }
    // 11. The plate's outline in red.
    if (!PlateFrame.empty()) DrawArea(PlateFrame, renderData, directX, nullptr);
}

// Has to run before plate results can be created or shown by kind name. The factory hands
// ownership of each new detector to its caller.
void RegisterPlateRecogKind() {
    RegisterMotionInfoClass(MotionInfoClassOf<TQZPlateRecogInfo>(kPlateRecogKind, true));
    RegisterDisplayDetectorClass(kPlateRecogKind, [](const TGUID& id, TQZDirectX* directX) {
        return std::make_unique<TQZLPRDisplayDetector>(id, directX);
    });
}
