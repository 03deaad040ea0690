/*
 * Turns detector records into information objects and draws them over the video picture. A record
 * is a tree with a "Class" name and a "Data" subtree; CreateTalvorMotionInfo builds the versioned
 * kind name, finds its class in a mutex-guarded registry and lets that class parse the tree in its
 * constructor. RegisterTalvorMotionInfoKinds therefore has to run first, and a tracker record has
 * to be parsed before the detector records that refer to its figures by id. A display detector
 * holds the current information object, and for each frame copies the user's settings into it and
 * then calls its Render. The tracker's display detector also keeps state between updates: one path
 * per figure, fed by Update and drawn by DoRender.
 */
#include "codec/QZTalvorMotionInfos.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include <QImage>
#include <QPolygon>

#include "analytics/QZVirtualPaper.h"
#include "codec/QZCodecDebug.h"
#include "codec/QZCodecMotionInfos.h"
#include "foundation/QZDebugLog.h"
#include "supportlib/qzimage.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

using namespace qzgl;

namespace {

// {148D41EE-ADB5-49C8-BC29-0D2D7588B4DE} ... the kinds' own interfaces, in family-table order.
constexpr TGUID IID_SimpleMotion{
    0x148D41EE, 0xADB5, 0x49C8, {0xBC, 0x29, 0x0D, 0x2D, 0x75, 0x88, 0xB4, 0xDE}};
constexpr TGUID IID_Cover{0x2C2B7D6B, 0x1498, 0x4879, {0xAA, 0x39, 0xBA, 0x86, 0x6E, 0x3A, 0x50, 0xF4}};
constexpr TGUID IID_Rotation{0xEE42CCED, 0x3F15, 0x4CB9, {0x8B, 0xDB, 0x90, 0xA5, 0x68, 0xBB, 0x3D, 0x15}};
constexpr TGUID IID_StolenObject{
    0x1B6A1FD7, 0x5628, 0x4935, {0xB4, 0x7B, 0xE3, 0xAA, 0x6F, 0x3D, 0xBB, 0x01}};
constexpr TGUID IID_Entry{0x46BD98BA, 0x4D13, 0x4A11, {0xBF, 0x9A, 0x86, 0xBA, 0x4C, 0x1F, 0x46, 0xC4}};
constexpr TGUID IID_Direction{0x7EF6CCCB, 0xA553, 0x4653, {0x8B, 0x85, 0x94, 0xFF, 0x65, 0x57, 0x96, 0x74}};
constexpr TGUID IID_IM{0xCDFA1C9F, 0xB7CA, 0x4CB9, {0x8B, 0x5F, 0xBB, 0x51, 0xB1, 0x18, 0x44, 0xF6}};
constexpr TGUID IID_Tripwire{0x33056B6D, 0x3771, 0x4CDA, {0x95, 0x87, 0x1A, 0xAB, 0xC4, 0x99, 0x37, 0x5B}};
constexpr TGUID IID_Tracker{0x22442CA9, 0x9910, 0x465D, {0x9D, 0xDD, 0xF3, 0x58, 0xE9, 0x9F, 0x73, 0x7D}};

// The colours are written as ARGB. The two line colours have alpha 0x80, so the picture shows
// through about half, while the two colours of a crossed mask edge are opaque.
constexpr uint32_t kGoodLineColor = 0x8000FF00, kBadLineColor = 0x80FF0000;
constexpr uint32_t kCrossedEndColor = 0xFFFF0000, kCrossedStartColor = 0xFFC00000;

// Interpolates each channel on its own: t = 0 gives quiet, t = 1 gives alarm. Nothing is clamped
// here, so an alarm percentage above 100 runs past the alarm colour; TalvorColorToARGB brings the
// channels back into range when the colour is packed.
TQZTalvorColor Blend(const TQZTalvorColor& quiet, const TQZTalvorColor& alarm, double t) {
    TQZTalvorColor c{};
    for (size_t i = 0; i < 4; ++i)
        c[i] = float(quiet[i] + (alarm[i] - quiet[i]) * t);
    return c;
}

// A missing list counts as an empty one, so callers can pass the result of a lookup without
// testing it.
std::vector<int32_t> LoadIntegers(const IQZDataPtr& list) {
    std::vector<int32_t> values;
    if (!list) return values;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        values.push_back(list->GetIntegerByIndex(i));
    return values;
}

// Without a data tree the mask stays empty, which the drawing code takes as no areas to draw.
TQZMask LoadMasks(const IQZDataPtr& data) {
    TQZMask mask;
    if (data) LoadMaskFromQZData(data->GetQZData("Masks"), mask);
    return mask;
}

bool CanDraw(TQZDirectXFunction function) {
    return HasDirectXFunction(DirectXFunctions, function);
}

// No texture, alpha test off, blending on; a paper over the destination with the masks (in the given colours,
// or the paper's own when lineColor and fillColor are both 0) and whatever addToPaper puts on it.
void DrawMaskPaper(TQZDirectX* directX, const TQZRenderData& renderData, const TQZMask& masks, bool colored,
                   uint32_t fillColor, uint32_t lineColor,
                   const std::function<void(TQZVirtualPaper&)>& addToPaper) {
    // These states have to be set before the paper paints, and blending is switched off again on
    // both ways out, so that what is drawn next does not inherit it.
    directX->SetTexture(-1);
    directX->SetAlphaTest(false);
    directX->SetAlphaBlending(true);
    try {
        auto paper =
            TQZVirtualPaper::CreateForRect(directX->Control, pmPolygon, renderData.DestRect.ToRect());
        DrawMask(masks, renderData, directX, paper.get());
        // The colored flag alone decides whether the paper's own colours are replaced. Active and
        // inactive colours get the same values, so a polygon looks alike in either state. This
        // runs before addToPaper, so figures added by the callback keep the colours they set
        // themselves.
        if (colored) {
            for (int i = 0; i < paper->GetItemCountOfClass<TQZPaperPolygon>(); ++i) {
                TQZPaperPolygon* polygon = paper->GetPolygon(i);
                polygon->FillColour = fillColor;
                polygon->OutlineColour = lineColor;
                polygon->InactiveFillColour = fillColor;
                polygon->InactiveOutlineColour = lineColor;
                polygon->ShowHandles = false;
            }
        }
        if (addToPaper) addToPaper(*paper);
        // The selection is cleared after the last item has been added and before painting, so that
        // no item is painted as the selected one.
        paper->Selected = nullptr;
        paper->PaintInRect(directX, renderData.DestRect);
    } catch (...) {
        // An exception from the mask, the callback or the painting still has to leave blending off
        // before it goes on to the caller.
        directX->SetAlphaBlending(false);
        throw;
    }
    directX->SetAlphaBlending(false);
}

TQZTalvorTrackerBaseDisplayDetectorSettings* TrackerBaseSettings(TQZCodecDisplayDetectorSettings* s) {
    return dynamic_cast<TQZTalvorTrackerBaseDisplayDetectorSettings*>(s);
}

// ---- the kinds ----

class TQZSimpleMotionInfo : public TQZTalvorMotionInfo {
  public:
    // One motion of the record. Its masks limit only its own image, so they are kept here as well
    // as in the joined list of the whole record.
    struct TMotion {
        IQZMemPtr Image; // a serialised image; non-zero pixels moved
        double AlarmPercent = 0, DetectPercent = 0;
        TQZMask Masks;
    };
    // The record must not be null, since it is read already for the base class. Each motion keeps
    // its own masks for Compose, and the same areas are gathered in Masks for Render, which draws
    // the outlines of all motions at once. A record without "Data" or "Motions" gives an object
    // with nothing to draw.
    explicit TQZSimpleMotionInfo(const IQZDataPtr& record)
        : TQZTalvorMotionInfo(record, std::make_unique<TQZTalvorMotionInfoData>(record->GetQZData("Data"))) {
        IQZDataPtr data = record->GetQZData("Data");
        IQZDataPtr motions = data ? data->GetQZData("Motions") : nullptr;
        for (int32_t i = 0; motions && i < motions->GetCount(); ++i) {
            IQZDataPtr item = motions->GetQZDataByIndex(i);
            if (!item) continue;
            TMotion motion;
            motion.Image = item->GetRawData("Motion");
            motion.AlarmPercent = item->GetDouble("AlarmPercent", 0);
            motion.DetectPercent = item->GetDouble("DetectPercent", 0);
            motion.Masks = LoadMasks(item);
            for (const TPoints& area : motion.Masks)
                Masks.push_back(area);
            Motions.push_back(std::move(motion));
        }
    }
    std::string KindName() const override { return "AlarmDetectorMotionv20"; }
    TGUID GetInterfaceGUID() const override { return IID_SimpleMotion; }
    // This kind depends on a different drawing function than the base class, which asks for
    // dxfDrawDetectorInfos. Render and the display detector's motion picture both follow this one.
    bool CanRender() const override { return CanDraw(dxfDrawMotionInfos); }
    void ApplySettings(TQZCodecDisplayDetectorSettings* settings) override {
        if (auto* s = dynamic_cast<TQZSimpleMotionDisplayDetectorSettings*>(settings)) ShowMask = s->ShowMask;
    }
    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override {
        if (!directX || !CanRender() || !ShowMask || Masks.empty()) return;
        DrawMaskPaper(directX, renderData, Masks, false, 0, 0, nullptr);
    }
    // The picture of the record's resolution: 0xAAFF0000 where a motion's image (stretched over the picture)
    // is non-zero inside that motion's masks (or anywhere without masks), 0 elsewhere. Null without a size.
    QImage Compose() const {
        const int32_t width = Data->Width, height = Data->Height;
        // The product is taken in 64 bits so that large sizes from the record cannot overflow
        // before the comparison. The limit is 16,777,216 pixels: 4096 x 4096 just passes, 4097 x
        // 4096 gives a null picture, which DrawSimpleMotion skips.
        if (width <= 0 || height <= 0 || int64_t(width) * height > (int64_t(1) << 24)) return {};
        QImage picture(width, height, QImage::Format_ARGB32);
        picture.fill(0);
        for (const TMotion& motion : Motions) {
            if (!motion.Image || motion.Image->GetSize() <= 0) continue;
            IQZImagePtr image;
            try {
                image = CreateQZImage();
                image->LoadFromQZMem(motion.Image);
                // The loop below reads one byte per pixel and tests it for zero, so an image in a
                // format other than Bool8 or Gray is converted first. Without this, the column
                // index would not match the bytes of the row.
                if (image->GetPixelFormat() != kcr::kPixelFormatBool8 &&
                    image->GetPixelFormat() != kcr::kPixelFormatGray)
                    image->SetPixelFormat(kcr::kPixelFormatGray);
            } catch (const std::exception& e) {
                // An image that cannot be loaded or converted costs only its own motion; the
                // remaining motions are still composed.
                OutputDebugString(std::string("Simple motion image: ") + e.what());
                continue;
            }
            const int32_t dx = image->GetDxInPixels(), dy = image->GetDyInPixels();
            if (dx <= 0 || dy <= 0) continue;
            // The masks are brought to picture pixels once per motion rather than once per pixel.
            // Polygons of fewer than three points enclose no area and are left out. If no polygon
            // remains, the motion counts over the whole picture, as it does without masks.
            std::vector<QPolygon> areas;
            for (const TPoints& area : motion.Masks) {
                QPolygon polygon;
                for (QPoint p : area)
                    polygon << VirtualToPixel(p, width);
                if (polygon.size() >= 3) areas.push_back(polygon);
            }
            for (int32_t y = 0; y < height; ++y) {
                const uint8_t* row = image->GetPtrOfPixelRow(int32_t(int64_t(y) * dy / height));
                auto* out = reinterpret_cast<uint32_t*>(picture.scanLine(y));
                for (int32_t x = 0; x < width; ++x) {
                    // The column is scaled like the row. This cheap byte test comes first, so the
                    // costly polygon test runs only for pixels that moved.
                    if (!row[int64_t(x) * dx / width]) continue;
                    bool inside = areas.empty();
                    // One area that contains the pixel is enough, and the search stops there. With
                    // the odd-even rule, a part that a self-crossing outline encloses twice counts
                    // as outside.
                    for (size_t a = 0; !inside && a < areas.size(); ++a)
                        inside = areas[a].containsPoint(QPoint(x, y), Qt::OddEvenFill);
                    // Pixels are only ever set, not added up, so overlapping motions give the same
                    // colour as a single one.
                    if (inside) out[x] = kMotionPixel;
                }
            }
        }
        return picture;
    }
    static constexpr uint32_t kMotionPixel = 0xAAFF0000;
    std::vector<TMotion> Motions;
    TQZMask Masks;
};

// The composed motion picture over the destination, with the block-motion overlay's states and grey level.
void DrawSimpleMotion(TQZDirectX* directX, const TQZRenderData& renderData, const QImage& picture) {
    // Puts the picture into a texture that lives for this one call: it is created, filled, drawn
    // over the destination and released. A null picture or a missing resource manager draws
    // nothing.
    if (picture.isNull() || !QZDirectXResources) return;
    int id = -1;
    if (Failed(QZDirectXResources->CreateTexture(directX, uint32_t(picture.width()),
                                                 uint32_t(picture.height()), 1, 0, D3DFMT_A8R8G8B8,
                                                 D3DPOOL_MANAGED, id)) ||
        id < 0)
        return;
    TQZDirectXTexture* texture = QZDirectXResources->GetTexture(id);
    if (texture && texture->Texture) {
        // The rows are copied with the picture's own stride, which Qt may pad beyond the width in
        // pixels.
        texture->Texture->WriteLevel(0, picture.constBits(), int32_t(picture.bytesPerLine()));
        // With linear filtering off, the edges of the motion cells stay hard when the picture is
        // stretched. Filtering and the address mode are put back after the quad, because later
        // drawing shares the same device states.
        directX->SetLinearFiltering(false);
        directX->SetTexture(id);
        directX->SetAlphaTest(false);
        directX->SetAlphaBlending(true);
        directX->SetDestBlend(DestBlendFactor);
        directX->SetTextureAddressMode(D3DTADDRESS_CLAMP);
        if (TQZGLDevice* device = directX->GetDevice()) device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        // The zoom window supplies the texture coordinates, so the overlay is cut and magnified
        // together with the video under it.
        directX->DrawQuadTexCoords(renderData.DestRect, renderData.ZoomWindow, 0x00808080);
        directX->SetLinearFiltering(true);
        directX->SetTextureAddressMode(D3DTADDRESS_WRAP);
        directX->SetTexture(-1);
        directX->SetAlphaBlending(false);
    }
    // Reached whether or not the texture could be used, so the id taken by CreateTexture is given
    // back in both cases.
    QZDirectXResources->ReleaseTexture(id);
}

// Cover and stolen object: the masks in the record's colours.
class TQZMaskKindInfo : public TQZTalvorMotionInfo {
  public:
    // One class serves two kinds. The registry passes the name and the interface id, and it lists
    // the same id in its table, so the comparison in CreateTalvorMotionInfo succeeds for both.
    TQZMaskKindInfo(const IQZDataPtr& record, std::string kindName, TGUID iid)
        : TQZTalvorMotionInfo(record, std::make_unique<TQZTalvorMotionInfoData>(record->GetQZData("Data"))),
          Masks(LoadMasks(record->GetQZData("Data"))), m_kindName(std::move(kindName)), m_iid(iid) {}
    std::string KindName() const override { return m_kindName; }
    TGUID GetInterfaceGUID() const override { return m_iid; }
    void ApplySettings(TQZCodecDisplayDetectorSettings* settings) override {
        // Settings of an unrelated class, or null, fail the cast and leave the switch as it was.
        if (auto* s = dynamic_cast<TQZCoverDisplayDetectorSettings*>(settings)) ShowMask = s->ShowMask;
    }
    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override {
        if (!directX || !CanRender()) return;
        // A hidden mask is passed on as an empty one. The colours come from the record's alarm
        // percentage: at 0 percent their alpha is 0, at 100 percent they are opaque dark red.
        DrawMaskPaper(directX, renderData, ShowMask ? Masks : TQZMask{}, true, Data->FillARGB(),
                      Data->LineARGB(), nullptr);
    }
    TQZMask Masks;

  private:
    std::string m_kindName;
    TGUID m_iid;
};

class TQZRotationInfo : public TQZTalvorMotionInfo {
  public:
    struct TLine {
        QPoint A, B;
        bool Good = false;
    };
    explicit TQZRotationInfo(const IQZDataPtr& record)
        : TQZTalvorMotionInfo(record, std::make_unique<TQZTalvorMotionInfoData>(record->GetQZData("Data"))) {
        IQZDataPtr data = record->GetQZData("Data");
        IQZDataPtr lines = data ? data->GetQZData("Lines") : nullptr;
        IQZDataPtr good = data ? data->GetQZData("IsGood") : nullptr;
        // "Lines" and "IsGood" are parallel lists matched by index. A null line is skipped without
        // shifting the flags of those after it, because both lists are read with the same i. A
        // line without a flag of its own counts as bad: with three lines and two flags, the third
        // is drawn in red.
        for (int32_t i = 0; lines && i < lines->GetCount(); ++i) {
            IQZDataPtr line = lines->GetQZDataByIndex(i);
            if (!line) continue;
            TLine l;
            l.A = QPoint(line->GetInteger("X0", 0), line->GetInteger("Y0", 0));
            l.B = QPoint(line->GetInteger("X1", 0), line->GetInteger("Y1", 0));
            l.Good = good && i < good->GetCount() && good->GetBooleanByIndex(i);
            Lines.push_back(l);
        }
    }
    std::string KindName() const override { return "AlarmDetectorRotationv20"; }
    TGUID GetInterfaceGUID() const override { return IID_Rotation; }
    void ApplySettings(TQZCodecDisplayDetectorSettings* settings) override {
        // The lines share the cover kind's settings class, so its ShowMask switch turns them on
        // and off here; the menu captions it "Show Lines".
        if (auto* s = dynamic_cast<TQZCoverDisplayDetectorSettings*>(settings)) ShowMask = s->ShowMask;
    }
    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override {
        if (!directX || !CanRender() || !ShowMask) return;
        // The width follows the destination, so that lines keep their weight in small and large
        // views; TalvorRotationLineWidth holds the limits.
        const float width = TalvorRotationLineWidth(renderData.DestRect.Width);
        directX->SetTexture(-1);
        directX->SetAlphaTest(false);
        directX->SetAlphaBlending(true);
        for (const TLine& line : Lines) {
            QPoint a = MagnifyVirtualPoint(line.A, renderData), b = MagnifyVirtualPoint(line.B, renderData);
            // A line of a fractional width: a band of half that width on each side.
            TQZScreenVertexList points{{float(a.x()), float(a.y()), 0, 1, 0, 0, 0},
                                       {float(b.x()), float(b.y()), 0, 1, 0, 0, 0}};
            RenderPolygonPath(directX, width / 2, false, points, 2,
                              line.Good ? kGoodLineColor : kBadLineColor, nullptr, 0);
        }
        directX->SetAlphaBlending(false);
    }
    std::vector<TLine> Lines;
};

// Covers four kinds that all refer to the tracker's figures and differ in what they add: crossed
// mask edges, a direction figure or a wire. Kind selects the branch in each method; a new kind
// needs its name, its interface id, its drawing branch and an entry in the registry.
class TQZTrackerKindInfo : public TQZTalvorTrackerBaseMotionInfo {
  public:
    enum TKind { kEntry, kDirection, kIM, kTripwire };
    TQZTrackerKindInfo(const IQZDataPtr& record, const TQZTalvorTrackerInfo* tracker, TKind kind)
        : TQZTalvorTrackerBaseMotionInfo(record, std::make_unique<TQZTalvorTrackerBaseMotionInfoData>(
                                                     record->GetQZData("Data"), tracker)),
          Kind(kind) {
        IQZDataPtr data = record->GetQZData("Data");
        // Without a data tree the members keep their initial values: no location, no direction, an
        // empty wire.
        if (!data) return;
        LocationX = data->GetInteger("LocationX", -1);
        LocationY = data->GetInteger("LocationY", -1);
        DirectionRange = data->GetDouble("AlarmDirectionDegRange", -1.0);
        DirectionDeg = data->GetDouble("AlarmDirectionDeg", -1.0);
        const std::string direction = data->GetString("AlarmDirection", "Both");
        // The code is 0 for both directions, 1 for left to right and 2 for right to left; it is
        // handed to the wire as its CrossDirection. An unknown text counts as both.
        AlarmDirection = direction == "LeftToRight" ? 1 : direction == "RightToLeft" ? 2 : 0;
        IQZDataPtr lines = data->GetQZData("Lines");
        // Only a tripwire reads this list. Each entry is one point of the wire, not a pair of
        // ends, so N points make N - 1 segments.
        for (int32_t i = 0; Kind == kTripwire && lines && i < lines->GetCount(); ++i) {
            IQZDataPtr p = lines->GetQZDataByIndex(i);
            if (p) WirePoints.emplace_back(p->GetInteger("X", 0), p->GetInteger("Y", 0));
        }
    }
    std::string KindName() const override {
        switch (Kind) {
        case kEntry:
            return "AlarmDetectorEntryv20";
        case kDirection:
            return "AlarmDetectorDirectionv20";
        case kIM:
            return "AlarmDetectorIntelligentMotionv20";
        default:
            return "AlarmDetectorTripwirev20";
        }
    }
    TGUID GetInterfaceGUID() const override {
        switch (Kind) {
        case kEntry:
            return IID_Entry;
        case kDirection:
            return IID_Direction;
        case kIM:
            return IID_IM;
        default:
            return IID_Tripwire;
        }
    }
    void ApplySettings(TQZCodecDisplayDetectorSettings* settings) override {
        // The base takes the mask and figure switches. The direction switch exists only in the
        // tripwire settings, so for the other kinds ShowDirs stays unchanged.
        TQZTalvorTrackerBaseMotionInfo::ApplySettings(settings);
        if (auto* s = dynamic_cast<TQZTalvorTripwireDisplayDetectorSettings*>(settings))
            ShowDirs = s->ShowDirs;
    }
    // One colour per segment of the wire.
    std::vector<uint32_t> SegmentColors() const {
        // A wire of fewer than two points has no segment, but one colour is returned all the same,
        // so the result is not empty. With four points there are three colours; crossed indexes 1
        // and 3 then turn the middle segment red, and 3 is ignored as out of range.
        if (WirePoints.size() < 2) return {kGoodLineColor};
        std::vector<uint32_t> colors(WirePoints.size() - 1, kGoodLineColor);
        for (int32_t index : GetInfoData().CrossedLines)
            if (index >= 0 && size_t(index) < colors.size()) colors[size_t(index)] = kBadLineColor;
        return colors;
    }
    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override {
        if (!directX || !CanRender()) return;
        const auto& data = GetInfoData();
        // Declared outside the branch because the wire keeps a pointer to this vector in
        // PointColours; it has to outlive the PaintInRect call that reads it.
        std::vector<uint32_t> colors;
        if (Kind == kTripwire) {
            colors = SegmentColors();
            directX->SetTexture(-1);
            directX->SetAlphaTest(false);
            directX->SetAlphaBlending(true);
            if (ShowMask && !WirePoints.empty()) {
                // The points are stored in virtual coordinates and have to be mapped with the
                // current zoom for each frame, before the paper takes them.
                TPoints mapped;
                for (QPoint p : WirePoints)
                    mapped.push_back(MagnifyVirtualPoint(p, renderData));
                auto paper = TQZVirtualPaper::CreateForRect(directX->Control, pmTripWire,
                                                            renderData.DestRect.ToRect());
                TQZPaperTripWire* wire = paper->AddTripWire(mapped, false);
                paper->Selected = nullptr;
                wire->ShowHandles = false;
                wire->PointColours = &colors;
                wire->CrossDirection = uint8_t(AlarmDirection);
                wire->ShowDirectionArrows = ShowDirs;
                paper->PaintInRect(directX, renderData.DestRect);
            }
            directX->SetAlphaBlending(false);
        } else {
            // The callback captures by reference, which works because DrawMaskPaper calls it
            // before it returns and does not keep it.
            DrawMaskPaper(directX, renderData, ShowMask ? data.Masks : TQZMask{}, true, data.FillARGB(),
                          data.LineARGB(),
                          [&](TQZVirtualPaper& paper) { AddKindFigures(paper, renderData); });
        }
        // The figures come last and so lie over the mask or wire. Both the user's switch and the
        // caller's HideFigures have to allow them.
        if (ShowFigures && !renderData.HideFigures) DrawFigures(directX, renderData);
    }
    // Runs as the callback of DrawMaskPaper, after the masks have been coloured and before the
    // paper paints. Tripwires do not come through here, as Render draws them on a paper of their
    // own.
    void AddKindFigures(TQZVirtualPaper& paper, const TQZRenderData& renderData) {
        const auto& data = GetInfoData();
        if (Kind == kEntry || Kind == kIM) {
            if (data.Masks.empty()) return;
            const TPoints& first = data.Masks.front();
            for (int32_t i : data.CrossedLines) {
                // Index i stands for the edge from point i to point i + 1 of the first mask area;
                // further areas are not looked at. With four points, indexes 0 to 2 give edges,
                // and 3 is skipped because there is no point 4. The negative test has to precede
                // the cast to size_t, which would turn -1 into a huge number.
                if (i < 0 || size_t(i) + 1 >= first.size()) continue;
                TQZPaperLine* line =
                    paper.AddLine(MagnifyVirtualPoint(first[size_t(i)], renderData),
                                  MagnifyVirtualPoint(first[size_t(i) + 1], renderData), false);
                line->SetColors(kCrossedEndColor, kCrossedStartColor);
                line->ShowHandles = false;
            }
        } else if (Kind == kDirection) {
            // The exact comparison with -1.0 is sound here, because it is the very literal used as
            // the default when the key is missing. Both values are needed for the figure.
            if (DirectionDeg == -1.0 || DirectionRange == -1.0) return;
            const TQZFloatRect& dest = renderData.DestRect;
            QPoint at;
            // Without a complete location the figure sits in the middle of the destination. That
            // point is already in screen coordinates, so unlike a stored location it must not go
            // through MagnifyVirtualPoint.
            if (LocationX == -1 || LocationY == -1) {
                at = QPoint(int(std::nearbyint((dest.Left + dest.Right) / 2)),
                            int(std::nearbyint((dest.Top + dest.Bottom) / 2)));
            } else {
                QPoint mapped = MagnifyVirtualPoint(QPoint(LocationX, LocationY), renderData);
                at = mapped;
            }
            // The last argument makes the figure's size follow the view: a destination 960 wide
            // gives 160.
            TQZPaperThresholdDirection* figure = paper.AddThresholdDirection(
                at, true, DirectionRange, DirectionDeg, int32_t(std::nearbyint(dest.Width / 6)));
            (void)figure;
        }
    }
    TKind Kind;
    int32_t LocationX = -1, LocationY = -1;
    double DirectionRange = -1.0, DirectionDeg = -1.0;
    int AlarmDirection = 0;
    TPoints WirePoints;
    bool ShowDirs = true;
};

// Lock guards Classes, which is replaced or cleared as a whole and searched by name.
struct TKindRegistry {
    std::mutex Lock;
    std::vector<TQZTalvorKindClass> Classes;
};
TKindRegistry& Registry() {
    // Built at the first call, so it is ready even if a caller runs during the start-up of other
    // static objects; the language makes this first construction thread-safe.
    static TKindRegistry registry;
    return registry;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

std::string GetVersionedKindName(const std::string& name, uint32_t version) {
    // The upper 16 bits hold the major number and the lower 16 the minor one: 0x00020000 gives "v"
    // + "2" + "0", so "Trackerv20". Names up to version 1 get no suffix. The registered names all
    // end in "v20", so a record without that suffix, added here or in its own name, finds no
    // class.
    if (version <= kTalvorVersion1) return name;
    return name + "v" + std::to_string(version >> 16) + std::to_string(version & 0xFFFF);
}

uint32_t TalvorColorToARGB(const TQZTalvorColor& color) {
    auto byte = [](float c) -> uint32_t {
        // NaN has to be caught before the conversion, since it fails both range comparisons and
        // converting it to an integer is undefined. Adding 0.5 rounds to nearest: 0.5 gives 127.5
        // + 0.5 = 128, or 0x80.
        if (std::isnan(c) || c < 0) return 0;
        if (c > 1) return 255;
        return uint32_t(c * 255 + 0.5f);
    };
    // The colour array is ordered red, green, blue, alpha, while the packed value has alpha on
    // top. The alarm colour {0.5, 0, 0, 1} becomes 0xFF800000.
    return byte(color[3]) << 24 | byte(color[0]) << 16 | byte(color[1]) << 8 | byte(color[2]);
}

TQZTalvorColor TalvorFillColor(double alarmPercent) {
    // Runs from a fully transparent violet to an opaque dark red. Packed, 0 percent gives
    // 0x006000C8, 50 percent 0x80700064 and 100 percent 0xFF800000, so a mask grows more visible
    // as the alarm nears.
    return Blend({96.f / 255, 0, 200.f / 255, 0}, {0.5f, 0, 0, 1.0f}, alarmPercent / 100);
}

TQZTalvorColor TalvorLineColor(double alarmPercent) {
    return Blend({0.5f, 0, 200.f / 255, 0}, {0.5f, 0, 0, 1.0f}, alarmPercent / 100);
}

TQZTalvorMotionInfoData::TQZTalvorMotionInfoData(const IQZDataPtr& data) {
    // Without data the fields keep their initial values, and the colours below are still worked
    // out from them.
    if (data) {
        Version = data->GetInteger("Version", 0);
        Predicted = data->GetBoolean("Predicted", false);
        TimestampMs = data->GetInt64("TimestampMs", 0);
        AlarmPercent = data->GetDouble("AlarmPercent", 0);
        if (IQZDataPtr resolution = data->GetQZData("Resolution")) {
            Width = resolution->GetInteger("Width", 0);
            Height = resolution->GetInteger("Height", 0);
        }
    }
    // Both colours depend on AlarmPercent, so they have to be computed after it has been read.
    FillColor = TalvorFillColor(AlarmPercent);
    LineColor = TalvorLineColor(AlarmPercent);
}

// ---- settings ----

IQZDataPtr TQZCodecDisplayDetectorSettings::SaveToQZData() {
    // The save methods build on one another: a derived class calls its parent's save and adds its
    // own keys to the tree it gets back. All of them write to the same level, so a key name may be
    // used only once along such a chain.
    return CreateQZData();
}
void TQZCodecDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr&) {}

IQZDataPtr TQZTalvorDisplayDetectorSettings::SaveToQZData() {
    IQZDataPtr data = TQZCodecDisplayDetectorSettings::SaveToQZData();
    data->SetBoolean("OSDEnable", OSDEnable);
    data->SetQZData("OSD", OSD.SaveToQZData());
    return data;
}

void TQZTalvorDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr& data) {
    TQZCodecDisplayDetectorSettings::LoadFromQZData(data);
    // Loading sets every field, falling back to the default when the tree or the key is missing,
    // so values from an earlier load do not survive.
    OSDEnable = data ? data->GetBoolean("OSDEnable", false) : false;
    IQZDataPtr osd = data ? data->GetQZData("OSD") : nullptr;
    // An empty tree stands in for missing OSD settings, so the nested load still runs and the OSD
    // fields are treated like the others.
    OSD.LoadFromQZData(osd ? osd : CreateQZData());
}

IQZDataPtr TQZSimpleMotionDisplayDetectorSettings::SaveToQZData() {
    IQZDataPtr data = TQZTalvorDisplayDetectorSettings::SaveToQZData();
    data->SetBoolean("ShowMask", ShowMask);
    data->SetBoolean("ShowMotionInfos", ShowMotionInfos);
    return data;
}

void TQZSimpleMotionDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr& data) {
    TQZTalvorDisplayDetectorSettings::LoadFromQZData(data);
    ShowMask = data ? data->GetBoolean("ShowMask", false) : false;
    // The two defaults differ: without saved settings the motion picture is shown and the mask
    // outlines are not.
    ShowMotionInfos = data ? data->GetBoolean("ShowMotionInfos", true) : true;
}

IQZDataPtr TQZCoverDisplayDetectorSettings::SaveToQZData() {
    IQZDataPtr data = TQZTalvorDisplayDetectorSettings::SaveToQZData();
    data->SetBoolean("ShowMask", ShowMask);
    return data;
}

void TQZCoverDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr& data) {
    TQZTalvorDisplayDetectorSettings::LoadFromQZData(data);
    ShowMask = data ? data->GetBoolean("ShowMask", false) : false;
}

IQZDataPtr TQZTalvorTrackerBaseDisplayDetectorSettings::SaveToQZData() {
    // Starts a tree of its own instead of extending the parent's, so only the two switches are
    // written at this level; the tripwire settings add theirs to it.
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("ShowMask", ShowMask);
    data->SetBoolean("ShowFigures", ShowFigures);
    return data;
}

void TQZTalvorTrackerBaseDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr& data) {
    ShowMask = data ? data->GetBoolean("ShowMask", true) : true;
    ShowFigures = data ? data->GetBoolean("ShowFigures", true) : true;
}

IQZDataPtr TQZTalvorTripwireDisplayDetectorSettings::SaveToQZData() {
    IQZDataPtr data = TQZTalvorTrackerBaseDisplayDetectorSettings::SaveToQZData();
    data->SetBoolean("ShowDirs", ShowDirs);
    return data;
}

void TQZTalvorTripwireDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr& data) {
    TQZTalvorTrackerBaseDisplayDetectorSettings::LoadFromQZData(data);
    ShowDirs = data ? data->GetBoolean("ShowDirs", true) : true;
}

IQZDataPtr TQZTalvorTrackerDisplayDetectorSettings::SaveToQZData() {
    IQZDataPtr data = TQZTalvorDisplayDetectorSettings::SaveToQZData();
    data->SetBoolean("ShowOSD", ShowOSD);
    data->SetBoolean("ShowMask", ShowMask);
    data->SetBoolean("ShowPaths", ShowPaths);
    data->SetBoolean("ShowObjectType", ShowObjectType);
    return data;
}

void TQZTalvorTrackerDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr& data) {
    TQZTalvorDisplayDetectorSettings::LoadFromQZData(data);
    // ShowOSD concerns the tracker's status label and is separate from the inherited OSDEnable,
    // which governs the OSD overlay. It is off by default, unlike the three other switches of this
    // class.
    ShowOSD = data ? data->GetBoolean("ShowOSD", false) : false;
    ShowMask = data ? data->GetBoolean("ShowMask", true) : true;
    ShowPaths = data ? data->GetBoolean("ShowPaths", true) : true;
    ShowObjectType = data ? data->GetBoolean("ShowObjectType", true) : true;
}

// ---- information ----

TQZTalvorFigure::TQZTalvorFigure(const TQZFigure& trackerFigure, const IQZDataPtr& record)
    : TQZFigure(nullptr, "Figure_Id") {
    // Starts from the tracker's figure, which has the position and shape, and then adds what the
    // detector's record says about it.
    Assign(trackerFigure);
    // Set again after Assign, so that the key is the detector's whatever the assignment brought
    // along.
    IDKey = "Figure_Id";
    ShowType = true;
    if (record) {
        ObjectType = record->GetString("ObjectType", "");
        AlarmPercent = record->GetDouble("AlarmPercent", 0);
        // The speed is converted from virtual units to pixels of a picture 320 wide, a fixed scale
        // that does not depend on the view. HasSpeedVector tells a missing vector from one that is
        // zero.
        if (IQZDataPtr speed = record->GetQZData("SpeedVector2d")) {
            HasSpeedVector = true;
            SpeedVector = QPoint(kcr::D_GetPixelXByVirtualX(speed->GetInteger("X", 0), 320),
                                 kcr::D_GetPixelYByVirtualY(speed->GetInteger("Y", 0), 320));
        }
    }
    // The colour follows this detector's alarm percentage, so the same tracker figure may look
    // different in two detectors.
    Color = TalvorColorToARGB(TalvorFillColor(AlarmPercent));
}

void TQZTalvorFigure::Render(TQZDirectX* directX, const TQZRect& rect) {
    TQZFigure::Render(directX, rect);
    // The arrow is drawn after the figure and thus on top of it. It starts in the middle of the
    // rectangle: for one from (10, 20) to (50, 60) and a direction of (5, 0), it runs from (30,
    // 40) to (35, 40).
    if (!directX || !HasDirection) return;
    TQZVector2 centre{(rect.Left + rect.Right) / 2.0f, (rect.Top + rect.Bottom) / 2.0f};
    directX->DrawDirectionArrow(centre, {centre.x + Direction.x, centre.y + Direction.y}, 0xFFFFFF00,
                                0xFFFF0000, 2);
}

TQZTalvorMotionInfo::TQZTalvorMotionInfo(const IQZDataPtr& record,
                                         std::unique_ptr<TQZTalvorMotionInfoData> data)
    : Record(record), Data(std::move(data)) {
    // A null record is accepted at this point and simply gives no OSD, but the constructors of the
    // kinds in this code read the record before they get here.
    IQZDataPtr tree = record ? record->GetQZData("Data") : nullptr;
    if (tree && tree->Exists("OSD")) {
        // The OSD subtree is wrapped in a record with "Class" and "Data", the same form that a
        // stand-alone record has, so TQZTalvorOSDInfo can parse it in the usual way.
        IQZDataPtr wrapped = CreateQZData();
        wrapped->SetString("Class", kTalvorOSDKindName);
        wrapped->SetQZData("Data", tree->GetQZData("OSD"));
        OSDInfo = std::make_shared<TQZTalvorOSDInfo>(wrapped);
    }
}

bool TQZTalvorMotionInfo::CanRender() const {
    return CanDraw(dxfDrawDetectorInfos);
}

TQZTalvorTrackerBaseMotionInfoData::TQZTalvorTrackerBaseMotionInfoData(const IQZDataPtr& data,
                                                                       const TQZTalvorTrackerInfo* tracker)
    : TQZTalvorMotionInfoData(data), HasTrackerInfo(tracker != nullptr) {
    Masks = LoadMasks(data);
    CrossedLines = LoadIntegers(data ? data->GetQZData("IndexesOfCrossedLines") : nullptr);
    IQZDataPtr figures = data ? data->GetQZData("Figures") : nullptr;
    // Masks and crossed lines are loaded before this test, so a detector without tracker
    // information still shows its areas and lacks only the figures.
    if (!tracker || !figures) return;
    for (int32_t i = 0; i < figures->GetCount(); ++i) {
        IQZDataPtr item = figures->GetQZDataByIndex(i);
        if (!item) continue;
        const int64_t id = item->GetInt64("Id", 0);
        // The detector's list carries ids, and the tracker supplies the figures. An id the tracker
        // does not know is left out, so positions in Figures need not match those in the record.
        // What is stored is a new figure, not the tracker's own.
        if (const TQZFigure* found = tracker->FigureByID(id))
            Figures.emplace_back(id, std::make_unique<TQZTalvorFigure>(*found, item));
    }
}

TQZFigure* TQZTalvorTrackerBaseMotionInfo::GetFigure(int index) const {
    const auto& figures = GetInfoData().Figures;
    // An index out of range gives null. The figure stays owned by the information object, so the
    // pointer must not outlive it.
    return index >= 0 && size_t(index) < figures.size() ? figures[size_t(index)].second.get() : nullptr;
}

void TQZTalvorTrackerBaseMotionInfo::ApplySettings(TQZCodecDisplayDetectorSettings* settings) {
    if (auto* s = TrackerBaseSettings(settings)) {
        ShowMask = s->ShowMask;
        ShowFigures = s->ShowFigures;
    }
}

void TQZTalvorTrackerBaseMotionInfo::DrawFigures(TQZDirectX* directX, const TQZRenderData& renderData) {
    // RenderFigures takes a run of plain pointers, while the figures are owned in pairs with their
    // ids, so a borrowed list is built for the call.
    std::vector<TQZFigure*> list;
    for (const auto& [id, figure] : GetInfoData().Figures)
        list.push_back(figure.get());
    RenderFigures(std::span<TQZFigure* const>(list), directX, renderData);
}

TQZTalvorTrackerInfo::TQZTalvorTrackerInfo(const IQZDataPtr& record)
    : TQZTalvorMotionInfo(record, std::make_unique<TQZTalvorMotionInfoData>(record->GetQZData("Data"))) {
    IQZDataPtr data = record->GetQZData("Data");
    if (!data) {
        StatusText = "Disabled";
        return;
    }
    // The two fields differ when the key is missing: Status stays empty, while StatusText says
    // "Disabled". Render draws Status, so in that case the label has no text.
    Status = data->GetString("Status", "");
    StatusText = data->GetString("Status", "Disabled");
    if (IQZDataPtr figures = data->GetQZData("Figures")) {
        for (int32_t i = 0; i < figures->GetCount(); ++i) {
            IQZDataPtr item = figures->GetQZDataByIndex(i);
            if (!item) continue;
            // The tracker's own records keep the id under "ID", the detectors' records under "Id".
            // The id is read before the move, because the pointer is empty afterwards.
            auto figure = std::make_unique<TQZFigure>(item, "ID");
            const int64_t id = figure->ID;
            Figures.emplace_back(id, std::move(figure));
        }
    }
    Masks = LoadMasks(data);
    DebugImages = data->GetQZData("DebugImages");
}

TGUID TQZTalvorTrackerInfo::GetInterfaceGUID() const {
    return IID_Tracker;
}

TQZFigure* TQZTalvorTrackerInfo::GetFigure(int index) const {
    return index >= 0 && size_t(index) < Figures.size() ? Figures[size_t(index)].second.get() : nullptr;
}

const TQZFigure* TQZTalvorTrackerInfo::FigureByID(int64_t id) const {
    // A plain search in list order; if an id occurs twice, the first figure is returned, and an
    // unknown id gives null.
    for (const auto& [figureID, figure] : Figures)
        if (figureID == id) return figure.get();
    return nullptr;
}

void TQZTalvorTrackerInfo::ApplySettings(TQZCodecDisplayDetectorSettings* settings) {
    // ShowPaths is not taken over here, because the paths belong to the display detector, which
    // reads that switch itself.
    if (auto* s = dynamic_cast<TQZTalvorTrackerDisplayDetectorSettings*>(settings)) {
        ShowStatus = s->ShowOSD;
        ShowMask = s->ShowMask;
        ShowObjectType = s->ShowObjectType;
    }
}

void TQZTalvorTrackerInfo::Render(TQZDirectX* directX, const TQZRenderData& renderData) {
    if (!directX || !CanRender()) return;
    DrawMaskPaper(directX, renderData, ShowMask ? Masks : TQZMask{}, false, 0, 0, nullptr);
    // DrawMaskPaper has just switched blending off, so it has to be switched on again for the
    // label and the figures.
    directX->SetAlphaBlending(true);
    if (ShowStatus) directX->DrawLabel(Status, renderData.DestRect.ToRect(), 0, true);
    if (!renderData.HideFigures) {
        std::vector<TQZFigure*> list;
        for (const auto& [id, figure] : Figures) {
            // The figures carry the switch themselves, so it is passed on to each one just before
            // drawing, and a change in the menu shows in the next frame.
            figure->ShowType = ShowObjectType;
            list.push_back(figure.get());
        }
        RenderFigures(std::span<TQZFigure* const>(list), directX, renderData);
    }
    directX->SetAlphaBlending(false);
}

// ---- registry ----

void RegisterTalvorMotionInfoKinds() {
    using TK = TQZTrackerKindInfo;
    // Makes a registry entry for the kinds that share TQZMaskKindInfo. The captures are copies,
    // since the creator outlives this call; the name is a pointer, so it has to be a string
    // literal or something else that lasts as long as the registry.
    auto maskKind = [](const char* name, TGUID iid) {
        return TQZTalvorKindClass{name, iid, [name, iid](const IQZDataPtr& r, const TQZTalvorTrackerInfo*) {
                                      return TQZTalvorMotionInfoPtr(
                                          std::make_shared<TQZMaskKindInfo>(r, name, iid));
                                  }};
    };
    // These creators pass the tracker information on, because their records hold only figure ids;
    // the creators of the other kinds ignore it.
    auto trackerKind = [](const char* name, TGUID iid, TK::TKind kind) {
        return TQZTalvorKindClass{name, iid, [kind](const IQZDataPtr& r, const TQZTalvorTrackerInfo* t) {
                                      return TQZTalvorMotionInfoPtr(std::make_shared<TK>(r, t, kind));
                                  }};
    };
    std::vector<TQZTalvorKindClass> classes{
        {"AlarmDetectorMotionv20", IID_SimpleMotion,
         [](const IQZDataPtr& r, const TQZTalvorTrackerInfo*) {
             return TQZTalvorMotionInfoPtr(std::make_shared<TQZSimpleMotionInfo>(r));
         }},
        maskKind("AlarmDetectorCoverv20", IID_Cover),
        {"AlarmDetectorRotationv20", IID_Rotation,
         [](const IQZDataPtr& r, const TQZTalvorTrackerInfo*) {
             return TQZTalvorMotionInfoPtr(std::make_shared<TQZRotationInfo>(r));
         }},
        maskKind("AlarmDetectorStolenObjectv20", IID_StolenObject),
        trackerKind("AlarmDetectorEntryv20", IID_Entry, TK::kEntry),
        trackerKind("AlarmDetectorDirectionv20", IID_Direction, TK::kDirection),
        trackerKind("AlarmDetectorIntelligentMotionv20", IID_IM, TK::kIM),
        trackerKind("AlarmDetectorTripwirev20", IID_Tripwire, TK::kTripwire),
        {"Trackerv20", IID_Tracker,
         [](const IQZDataPtr& r, const TQZTalvorTrackerInfo*) {
             return TQZTalvorMotionInfoPtr(std::make_shared<TQZTalvorTrackerInfo>(r));
         }},
    };
    // The list is complete before the lock is taken, so other threads see either the old set or
    // the new one, and wait only for the move.
    std::lock_guard lock(Registry().Lock);
    Registry().Classes = std::move(classes); // a second load registers the same list again
}

void UnregisterTalvorMotionInfoKinds() {
    std::lock_guard lock(Registry().Lock);
    Registry().Classes.clear();
}

const TQZTalvorKindClass* GetTalvorKindClass(const std::string& versionedName) {
    std::lock_guard lock(Registry().Lock);
    // The lock covers only the search. The result points into the registry's vector, so it is
    // valid until the kinds are registered again or unregistered, and must not be kept beyond
    // that.
    for (const auto& c : Registry().Classes)
        if (c.KindName == versionedName) return &c;
    return nullptr;
}

TQZTalvorMotionInfoPtr CreateTalvorMotionInfo(const IQZDataPtr& record, const TQZTalvorTrackerInfo* tracker) {
    // Returns null for a missing record, for a kind that is not registered and for an object with
    // the wrong interface id. An exception from a kind's constructor goes through to the caller.
    if (!record) return nullptr;
    const std::string kind = record->GetString("Class", "");
    IQZDataPtr data = record->GetQZData("Data");
    const uint32_t version =
        data ? uint32_t(data->GetInteger("Version", int32_t(kTalvorVersion1))) : kTalvorVersion1;
    // For example, "AlarmDetectorEntry" with version 0x00020000 is looked up as
    // "AlarmDetectorEntryv20". Without a data tree or a version, the bare class name is used.
    const TQZTalvorKindClass* infoClass = GetTalvorKindClass(GetVersionedKindName(kind, version));
    if (!infoClass) return nullptr;
    TQZTalvorMotionInfoPtr info = infoClass->Create(record, tracker);
    // Checks that the creator made the kind its entry promises; the entry's id and the one in
    // GetInterfaceGUID therefore have to be changed together.
    return info && info->GetInterfaceGUID() == infoClass->InterfaceID ? info : nullptr;
}

// ---- display detectors ----

void TQZCodecDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                       TQZCodecDisplayDetectorSettings*) {
    if (Info) Info->Render(directX, renderData);
}

void TQZCodecDisplayDetector::AddMenuItems(const IQZPopUpItemPtr& item, TQZCodecDisplayDetectorSettings*,
                                           TQZPopUpItemEvent onClick) {
    if (!item) return;
    IQZPopUpItemPtr enabled = item->AddChild("Enabled", item->GetData(), true, std::move(onClick));
    enabled->SetData(item->GetData());
}

void TQZCodecOSDDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                          TQZCodecDisplayDetectorSettings* settings) {
    // Settings of another class give null, and the OSD detector is then called without settings.
    auto* s = dynamic_cast<TQZCodecOSDDisplayDetectorSettings*>(settings);
    OSD.DoRender(directX, renderData, s ? &s->OSD : nullptr);
}

void TQZCodecOSDDisplayDetector::AddMenuItems(const IQZPopUpItemPtr& item,
                                              TQZCodecDisplayDetectorSettings* settings,
                                              TQZPopUpItemEvent onClick) {
    auto* s = dynamic_cast<TQZCodecOSDDisplayDetectorSettings*>(settings);
    OSD.AddMenuItems(item, s ? &s->OSD : nullptr, std::move(onClick));
}

TQZTalvorDisplayDetector::TQZTalvorDisplayDetector(const TGUID& detectorID, TQZDirectX* directX,
                                                   const TQZTalvorMotionInfoPtr& info)
    : TQZCodecDisplayDetector(detectorID, directX) {
    Info = info;
    // The OSD detector is made here if the first information object carries OSD data; Update only
    // refreshes one that exists.
    if (info && info->GetOSDInfo()) {
        OSDDetector = std::make_unique<TQZTalvorOSDDisplayDetector>();
        OSDDetector->Info = info->GetOSDInfo();
    }
}

void TQZTalvorDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                        TQZCodecDisplayDetectorSettings* settings) {
    auto* s = dynamic_cast<TQZTalvorDisplayDetectorSettings*>(settings);
    // Taken anew from the settings for each frame, and false without suitable settings. That is
    // why the next line can use s untested: ShowOSD implies that it is set.
    ShowOSD = s && s->OSDEnable;
    if (ShowOSD && OSDDetector) OSDDetector->DoRender(directX, renderData, &s->OSD);
    if (Info) {
        // The switches have to reach the information object before it renders, as Render looks
        // only at its own fields. The OSD has been drawn already, so masks and figures lie over
        // it.
        Info->ApplySettings(settings);
        Info->Render(directX, renderData);
    }
}

void TQZTalvorDisplayDetector::Update(const TQZTalvorMotionInfoPtr& info) {
    TQZCodecDisplayDetector::Update(info);
    if (ShowOSD && OSDDetector && info && info->GetOSDInfo()) OSDDetector->Info = info->GetOSDInfo();
}

void TQZTalvorDisplayDetector::AddMenuItems(const IQZPopUpItemPtr& item,
                                            TQZCodecDisplayDetectorSettings* settings,
                                            TQZPopUpItemEvent onClick) {
    if (!item) return;
    // The callback is passed as a copy here, since it comes by value and the base moves it into
    // the menu item.
    TQZCodecDisplayDetector::AddMenuItems(item, settings, onClick);
    auto* s = dynamic_cast<TQZTalvorDisplayDetectorSettings*>(settings);
    if (OSDDetector && s) {
        // While the OSD is off, the menu has a plain unchecked item that turns it on. While it is
        // on, the item becomes a submenu with the OSD's own entries. Both callbacks hold the
        // detector and the settings by plain pointer, so both objects must outlive the menu.
        if (!ShowOSD) {
            item->AddChild("OSD", item->GetData(), ShowOSD, [this, s](const IQZPopUpItemPtr& clicked) {
                s->OSDEnable = !s->OSDEnable;
                ShowOSD = s->OSDEnable;
                if (clicked) clicked->SetChecked(ShowOSD);
            });
        } else {
            IQZPopUpItemPtr osd = item->AddChild("OSD", item->GetData(), true, nullptr);
            OSDDetector->AddMenuItems(osd, &s->OSD, [this, s](const IQZPopUpItemPtr& clicked) {
                s->OSDEnable = !s->OSDEnable;
                ShowOSD = s->OSDEnable;
                if (clicked) clicked->SetChecked(ShowOSD);
            });
        }
    }
    // MenuSwitches gives pointers to the fields of the settings object, so an item works on the
    // live value and not on a copy.
    for (auto& [caption, value] : MenuSwitches(settings))
        AddSwitchMenuItem(item, caption, *value);
}

namespace {

class TKindDisplayDetector : public TQZTalvorDisplayDetector {
  public:
    TKindDisplayDetector(const TGUID& id, TQZDirectX* directX, const TQZTalvorMotionInfoPtr& info)
        : TQZTalvorDisplayDetector(id, directX, info) {}
    std::vector<std::pair<std::string, bool*>>
    MenuSwitches(TQZCodecDisplayDetectorSettings* settings) override {
        // The cover and rotation kinds share one settings class, so the type alone cannot tell
        // which caption fits; the kind name decides.
        const std::string kind = Info ? Info->KindName() : "";
        if (auto* s = dynamic_cast<TQZSimpleMotionDisplayDetectorSettings*>(settings))
            return {{"Show Motion Infos", &s->ShowMotionInfos}, {"Show Masks", &s->ShowMask}};
        if (auto* s = dynamic_cast<TQZCoverDisplayDetectorSettings*>(settings))
            return {{kind == "AlarmDetectorRotationv20" ? "Show Lines" : "Show Masks", &s->ShowMask}};
        // Has to be tested before the tracker base settings: the tripwire settings derive from
        // them, so the later cast would match too and the entry for forbidden directions would be
        // lost.
        if (auto* s = dynamic_cast<TQZTalvorTripwireDisplayDetectorSettings*>(settings))
            return {{"Show TripWire", &s->ShowMask},
                    {"Show Figures", &s->ShowFigures},
                    {"Show Forbidden Directions", &s->ShowDirs}};
        if (auto* s = TrackerBaseSettings(settings))
            return {{"Show Masks", &s->ShowMask}, {"Show Figures", &s->ShowFigures}};
        return {};
    }
};

class TSimpleMotionDisplayDetector : public TKindDisplayDetector {
  public:
    using TKindDisplayDetector::TKindDisplayDetector;
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZCodecDisplayDetectorSettings* settings) override {
        auto* s = dynamic_cast<TQZSimpleMotionDisplayDetectorSettings*>(settings);
        auto* info = dynamic_cast<TQZSimpleMotionInfo*>(Info.get());
        // The test for the drawing function comes before Compose, which walks the whole picture
        // and runs for each frame. Without settings of the right class the picture is shown. The
        // masks follow from the base class, so they lie on top.
        if (directX && info && (s ? s->ShowMotionInfos : true) && CanDraw(dxfDrawMotionInfos))
            DrawSimpleMotion(directX, renderData, info->Compose());
        TKindDisplayDetector::DoRender(directX, renderData, settings);
    }
};

} // namespace

// ---- tracker paths ----

uint32_t TalvorPathColor(int64_t figureID) {
    static constexpr uint32_t palette[12] = {0x80FF0000, 0x80008000, 0x800000FF, 0x80FFFF00,
                                             0x8000FFFF, 0x80FF00FF, 0x80800000, 0x8000FF00,
                                             0x80000080, 0x80FFFFFF, 0x80800080, 0x80008080};
    // The remainder of a negative id is negative in C++, hence the second step: -1 gives -1 + 12 =
    // 11, the last entry, and 13 gives 1. The same figure therefore keeps its colour from frame to
    // frame.
    return palette[((figureID % 12) + 12) % 12];
}

float TalvorRotationLineWidth(float destinationWidth) {
    // One unit per 320 pixels of width, held between 0.5 and 2.5: a view 640 wide gives 2, one
    // 1920 wide would give 6 and gets 2.5, and one 100 wide gets 0.5.
    return std::min(2.5f, std::max(0.5f, destinationWidth / 320));
}

void TQZTalvorTrackerDisplayDetector::TFigurePath::Update(const TQZFigure& figure) {
    // 0 stands for a colour not chosen yet, which works because no entry of the palette is 0.
    if (Color == 0) Color = TalvorPathColor(FigureID);
    Tracked = figure.Tracked;
    Box = figure.BoundingBox;
    SumX += (Box.Left + Box.Right) / 2.0f;
    SumY += (Box.Top + Box.Bottom) / 2.0f;
    ++Samples;
    // Smooths the path by averaging box centres over at least five samples. The very first sample
    // also sets a point at once, so that a new path has a beginning; its sums are kept and count
    // towards the first average.
    if (Samples < 5) {
        if (Points.empty())
            Points.emplace_back(int(std::nearbyint(SumX / Samples)), int(std::nearbyint(SumY / Samples)));
        return;
    }
    QPoint average(int(std::nearbyint(SumX / Samples)), int(std::nearbyint(SumY / Samples)));
    // The least distance between points is 6 pixels of a picture 320 wide, converted to the
    // virtual units in which the points are stored.
    const double d = kcr::D_GetVirtualXByPixelX(6, 320);
    const size_t from = Points.size() > 6 ? Points.size() - 6 : 0;
    // A point close to one of the last six is not added, so a figure that stands still or sways
    // does not pile up points. The sums are kept in that case: the average goes on growing over
    // more samples and is tested again at each update until the figure has moved far enough.
    for (size_t i = from; i < Points.size(); ++i)
        if (std::hypot(double(average.x() - Points[i].x()), double(average.y() - Points[i].y())) < d) return;
    // The oldest point goes first, so a long path loses its beginning and stays within
    // kMaxPathPoints.
    if (Points.size() >= size_t(kMaxPathPoints)) Points.erase(Points.begin());
    Points.push_back(average);
    SumX = SumY = 0, Samples = 0;
}

TQZTalvorTrackerDisplayDetector::TQZTalvorTrackerDisplayDetector(const TGUID& detectorID, TQZDirectX* directX,
                                                                 const TQZTalvorMotionInfoPtr& info)
    : TQZTalvorDisplayDetector(detectorID, directX, info) {
    // Tick has to be set before the Update call below, which reads the time through it. The steady
    // clock does not jump when the system time is changed.
    Tick = [] {
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    };
    // The base constructor only stores the information, so the first figures get their paths here.
    // During construction the call reaches this class's own Update.
    Update(info);
}

void TQZTalvorTrackerDisplayDetector::Update(const TQZTalvorMotionInfoPtr& info) {
    TQZTalvorDisplayDetector::Update(info);
    auto* tracker = dynamic_cast<TQZTalvorTrackerInfo*>(info.get());
    // With information of another kind, or none, the paths stay as they are.
    if (!tracker) return;
    const uint64_t now = Tick();
    for (auto it = Paths.begin(); it != Paths.end();) {
        TFigurePath& path = it->second;
        const bool present = tracker->FigureByID(path.FigureID) != nullptr;
        // The time is noted only at the change from present to missing, so the waiting period runs
        // from the first update without the figure and is not extended by later ones.
        if (!present && path.Active) path.LastSeen = now;
        path.Active = present;
        // A figure that is lost briefly finds its old path again when it returns under the same id
        // within kPathKeepMs. Since the clock does not run backwards, the unsigned difference
        // cannot wrap.
        if (!path.Active && now - path.LastSeen > kPathKeepMs)
            it = Paths.erase(it);
        else
            ++it;
    }
    for (const auto& [id, figure] : tracker->Figures) {
        // try_emplace leaves an existing path untouched and creates an empty one for a new id,
        // which then needs its FigureID before Update picks the colour from it.
        auto [it, created] = Paths.try_emplace(id);
        if (created) it->second.FigureID = id;
        it->second.Update(*figure);
    }
}

void TQZTalvorTrackerDisplayDetector::DrawPaths(TQZDirectX* directX, const TQZRenderData& renderData) {
    for (auto& [id, path] : Paths) {
        // Paths of missing or untracked figures are kept but not drawn, and a line needs at least
        // two points.
        if (!path.Active || !path.Tracked || path.Points.size() < 2) continue;
        TQZScreenVertexList points;
        for (QPoint p : path.Points) {
            QPoint s = MagnifyVirtualPoint(p, renderData);
            points.push_back({float(s.x()), float(s.y()), 0, 1, 0, 0, 0});
        }
        TQZFloatRect box = MagnifyVirtualRect(path.Box, renderData);
        const TQZScreenVertex& last = points.back();
        // The stored points are averages and lag behind the figure. If the last one is not
        // strictly within the box, the line is carried on to its middle: with a box from (100, 50)
        // to (140, 90) and a last point at x = 90, the point (120, 70) is added. It goes into the
        // local list, not into the path.
        const bool inside =
            last.x > box.Left && last.x < box.Right && last.y > box.Top && last.y < box.Bottom;
        if (!inside)
            points.push_back({(box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2, 0, 1, 0, 0, 0});
        RenderPolygonPath(directX, path.Width, false, points, int(points.size()), path.Color, nullptr, 0);
    }
}

void TQZTalvorTrackerDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                               TQZCodecDisplayDetectorSettings* settings) {
    auto* s = dynamic_cast<TQZTalvorTrackerDisplayDetectorSettings*>(settings);
    const bool showPaths = s ? s->ShowPaths : true;
    if (showPaths && directX && !Paths.empty()) {
        directX->SetTexture(-1);
        directX->SetAlphaTest(false);
        directX->SetAlphaBlending(true);
        // Marks the figures' boxes in the stencil buffer, where each box raises the count. The
        // test for 0 that follows lets the paths draw only outside the boxes, so that no line
        // crosses a figure.
        directX->BeginStencilWrite(D3DSTENCILOP_INCR, true);
        for (auto& [id, path] : Paths)
            directX->DrawQuad(MagnifyVirtualRect(path.Box, renderData), 0xFFFFFFFF);
        directX->SetStencilTest(D3DCMP_EQUAL, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0);
        DrawPaths(directX, renderData);
        // Sets the same rectangles back to 0, so the next frame or another detector starts from a
        // clean buffer. It has to cover the very boxes of the first pass, so Paths must not change
        // in between.
        directX->BeginStencilWrite(D3DSTENCILOP_ZERO, true);
        for (auto& [id, path] : Paths)
            directX->DrawQuad(MagnifyVirtualRect(path.Box, renderData), 0xFFFFFFFF);
        directX->DisableStencil();
        directX->SetAlphaBlending(false);
    }
    // Masks, label and figures come after the paths and lie over them.
    TQZTalvorDisplayDetector::DoRender(directX, renderData, settings);
}

std::vector<std::pair<std::string, bool*>>
TQZTalvorTrackerDisplayDetector::MenuSwitches(TQZCodecDisplayDetectorSettings* settings) {
    auto* s = dynamic_cast<TQZTalvorTrackerDisplayDetectorSettings*>(settings);
    if (!s) return {};
    return {{"Show mask", &s->ShowMask},
            {"Show paths", &s->ShowPaths},
            {"Show object type", &s->ShowObjectType},
            {"Show advanced info", &s->ShowOSD}};
}

// ---- factories ----

std::unique_ptr<TQZCodecDisplayDetector> CreateTalvorDisplayDetector(const TGUID& detectorID,
                                                                     const TQZTalvorMotionInfoPtr& info,
                                                                     TQZDirectX* directX) {
    if (!info) return nullptr;
    const std::string kind = info->GetKindName();
    // The tracker and the simple motion kind have display detectors of their own and are picked
    // before the general test below, which would accept them as well.
    if (kind == "Trackerv20")
        return std::make_unique<TQZTalvorTrackerDisplayDetector>(detectorID, directX, info);
    if (kind == "AlarmDetectorMotionv20")
        return std::make_unique<TSimpleMotionDisplayDetector>(detectorID, directX, info);
    // The names are listed beside the registry lookup, so an information object made earlier still
    // gets its detector after the kinds have been unregistered.
    if (GetTalvorKindClass(kind) || kind == "AlarmDetectorMotionv20" || kind == "AlarmDetectorCoverv20" ||
        kind == "AlarmDetectorRotationv20" || kind == "AlarmDetectorStolenObjectv20" ||
        kind == "AlarmDetectorEntryv20" || kind == "AlarmDetectorDirectionv20" ||
        kind == "AlarmDetectorIntelligentMotionv20" || kind == "AlarmDetectorTripwirev20")
        return std::make_unique<TKindDisplayDetector>(detectorID, directX, info);
    return nullptr;
}

std::unique_ptr<TQZCodecDisplayDetector> CreateCodecDisplayDetector(const TGUID& detectorID,
                                                                    const std::string& kindName,
                                                                    const TQZTalvorMotionInfoPtr& info,
                                                                    TQZDirectX* directX) {
    // If the information does not belong to the requested kind, or its kind has no detector of its
    // own, the choice falls through to the OSD detector or the plain one, so the result is not
    // null.
    if (info && info->GetKindName() == kindName)
        if (auto detector = CreateTalvorDisplayDetector(detectorID, info, directX)) return detector;
    if (kindName == kTalvorOSDKindName)
        return std::make_unique<TQZCodecOSDDisplayDetector>(detectorID, directX);
    auto detector = std::make_unique<TQZCodecDisplayDetector>(detectorID, directX);
    detector->Info = info;
    return detector;
}

std::unique_ptr<TQZCodecDisplayDetectorSettings>
CreateTalvorDisplayDetectorSettingsClass(const std::string& kindName) {
    // The choices here have to match the casts in the ApplySettings methods: a kind given settings
    // of another class would ignore its switches without any message. Cover and rotation share one
    // class on purpose, and an unknown name gives null.
    if (kindName == "AlarmDetectorMotionv20")
        return std::make_unique<TQZSimpleMotionDisplayDetectorSettings>();
    if (kindName == "Trackerv20") return std::make_unique<TQZTalvorTrackerDisplayDetectorSettings>();
    if (kindName == "AlarmDetectorCoverv20" || kindName == "AlarmDetectorRotationv20")
        return std::make_unique<TQZCoverDisplayDetectorSettings>();
    if (kindName == "AlarmDetectorStolenObjectv20")
        return std::make_unique<TQZStolenObjectDisplayDetectorSettings>();
    if (kindName == "AlarmDetectorEntryv20") return std::make_unique<TQZTalvorEntryDisplayDetectorSettings>();
    if (kindName == "AlarmDetectorDirectionv20")
        return std::make_unique<TQZTalvorDirectionDisplayDetectorSettings>();
    if (kindName == "AlarmDetectorIntelligentMotionv20")
        return std::make_unique<TQZTalvorIMDisplayDetectorSettings>();
    if (kindName == "AlarmDetectorTripwirev20")
        return std::make_unique<TQZTalvorTripwireDisplayDetectorSettings>();
    return nullptr;
}

std::unique_ptr<TQZCodecDisplayDetectorSettings>
CreateCodecDisplayDetectorSettingsClass(const std::string& kindName) {
    // The more specific sources are asked first, and the empty base settings are the last resort,
    // so callers get an object for any name.
    if (auto settings = CreateTalvorDisplayDetectorSettingsClass(kindName)) return settings;
    if (auto settings = CreateCodecFirstGenDisplayDetectorSettings(kindName)) return settings;
    if (kindName == kTalvorOSDKindName) return std::make_unique<TQZCodecOSDDisplayDetectorSettings>();
    return std::make_unique<TQZCodecDisplayDetectorSettings>();
}
