/*
 * Turns a privacy-mask record into zones and paints them over the picture by two routes. The
 * constructor passes the record's "Data" child to the data object, which keeps one mask per zone.
 * Render draws these through a polygon paper on the device, with colours that depend on Alpha;
 * DrawToBitmap fills them with QPainter and ignores Alpha.
 */
#include "analytics/QZPrivacyMasksInfo.h"

#include <QPainter>
#include <cmath>

#include "analytics/QZVirtualPaper.h"
#ifndef QZ_CODEC_DRIVER
#include "sitecomponents/QZBaseClientCamera.h"
#endif
#include "video/QZDirectX.h"

namespace {

const char* const kPrivacyMasksKind = "AlarmDetectorPrivacyMask";

// A null parent and an absent key both give null, so lookups can be chained: a record without
// "Data" ends as an empty zone list, not as an error.
IQZDataPtr MaskChild(const IQZDataPtr& data, const char* name) {
    return data && data->Exists(name) ? data->GetQZData(name) : nullptr;
}

// A NaN or infinite opacity counts as 1.0, so the zones turn opaque instead of vanishing. Other
// values are clamped to 0..1 and moved to the top byte: 0.5 gives lround(127.5) = 128, that is
// 0x80000000.
uint32_t AlphaOf(double alpha) {
    const double value = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
    return uint32_t(std::lround(value * 255)) << 24;
}

} // namespace

TQZPrivacyMasksInfoData::TQZPrivacyMasksInfoData(const IQZDataPtr& data) {
    if (IQZDataPtr zones = MaskChild(data, "Zones"))
        for (const IQZDataPtr& zone : zones->GetQZDatas()) {
            TQZMask mask;
            LoadMaskFromQZData(MaskChild(zone, "Masks"), mask);
            Zones.push_back(std::move(mask));
        }
}

TQZPrivacyMasksInfo::TQZPrivacyMasksInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                                         const IQZVideoFramePtr& frame)
    : TQZMotionInfo(infoClass, data, frame),
      Data(std::make_unique<TQZPrivacyMasksInfoData>(MaskChild(data, "Data"))) {}

uint32_t TQZPrivacyMasksInfo::FillColour() const {
    return AlphaOf(Alpha) | 0x00FFFFFF;
}

uint32_t TQZPrivacyMasksInfo::OutlineColour() const {
    return AlphaOf(Alpha) | 0x00333333;
}

void TQZPrivacyMasksInfo::Render(TQZDirectX* directX, const TQZRenderData& renderData) {
    if (!directX || !GetClass().GetCanRender()) return;
    directX->SetTexture(directX->PrivacyZoneTextureId);
    directX->SetAlphaTest(false);
    directX->SetAlphaBlending(false);
    auto paper = TQZVirtualPaper::CreateForRect(directX->Control, pmPolygon, renderData.DestRect.ToRect());
    for (const TQZMask& zone : Data->Zones)
        DrawMask(zone, renderData, directX, paper.get());
    // The polygons exist only once the zones are on the paper, so the colours are set here, before
    // painting. The first null from GetPolygon ends the loop.
    for (int i = 0; TQZPaperPolygon* polygon = paper->GetPolygon(i); ++i) {
        polygon->FillColour = FillColour();
        polygon->OutlineColour = OutlineColour();
    }
    paper->TexturedFill = true;
    paper->PaintInRect(directX, renderData.DestRect);
}

void TQZPrivacyMasksInfo::DrawToBitmap(QImage& bitmap, const TQZRenderData& renderData) {
    if (bitmap.isNull()) return;
    const int32_t width = int32_t(std::lround(renderData.DestRect.GetWidth()));
    const int32_t pictureWidth = GetPictureWidth(renderData);
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // In Qt a pen of width 0 is cosmetic: one pixel wide under any scaling. It blackens the
    // outline as well.
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(Qt::black);
    for (const TQZMask& zone : Data->Zones)
        for (const TPoints& area : zone) {
            // Two points or fewer enclose no area.
            if (area.size() <= 2) continue;
            QPolygon polygon;
            for (QPoint point : area) {
                // The loop variable is a copy, so the correction leaves Zones untouched. Without a
                // positive picture width the point is used as it stands.
                if (pictureWidth > 0)
                    point = CorrectVirtualPoint(point, pictureWidth, GetCorrectedWidth(renderData));
                polygon << VirtualToPixel(point, width);
            }
            // Even-odd, as a GDI polygon: a part covered twice stays clear.
            painter.drawPolygon(polygon, Qt::OddEvenFill);
        }
}

#ifndef QZ_CODEC_DRIVER
// The client's still images without the renderer (the driver always draws through its device).
void DrawClientMotionInfoOnBitmap(QImage& bitmap, const TQZClientMotionInfo& overlay) {
    if (bitmap.isNull() || !overlay.Data) return;
    IQZMotionInfoPtr info;
    CreateMotionInfo(overlay.Data, nullptr, info);
    // The cast gives null for another kind and for a null info, and then nothing is drawn.
    if (auto masks = std::dynamic_pointer_cast<IQZPrivacyMasksInfo>(info))
        masks->DrawToBitmap(
            bitmap, CreateRenderData(
                        TQZFloatRect::Create(0, 0, float(bitmap.width()), float(bitmap.height())), false));
}

#endif

void RegisterPrivacyMasksKind() {
    RegisterMotionInfoClass(MotionInfoClassOf<TQZPrivacyMasksInfo>(kPrivacyMasksKind, false));
}
