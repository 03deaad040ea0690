/*
 * Turns the tracker's record of one frame into figures, mask areas and text, draws them, and keeps
 * a trail per object from frame to frame. The information holds a single frame, while the display
 * detector outlives it and owns the paths. Update feeds the new figures into the paths; DoRender
 * draws the trails first, then copies the display switches into the information and lets it draw
 * its layers on top. Positions stay in virtual coordinates until they are mapped for drawing.
 * Blending is switched off again after drawing, also on an exception.
 */
#include "analytics/QZTrackerInfo.h"

#include <algorithm>
#include <cmath>

#include "analytics/QZVirtualPaper.h"
#include "foundation/QZTickCount.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"

using namespace qzgl;

namespace {

const char* const kTrackerKind = "Tracker";

// Halves to even, like the renderer's own rounding.
int32_t TrackerRound(double value) {
    // Casting NaN or infinity to an integer is undefined, so both become 0. In the default
    // rounding mode 2.5 gives 2 and 3.5 gives 4.
    if (!std::isfinite(value)) return 0;
    return static_cast<int32_t>(std::nearbyint(value));
}

IQZDataPtr TrackerChild(const IQZDataPtr& data, const char* name) {
    // Null in gives null out, so calls can be nested, as for "HDInfo" and then "Resolution",
    // without a test between them.
    return data && data->Exists(name) ? data->GetQZData(name) : nullptr;
}

// A new point must keep this distance (virtual units) from the last six: 6 pixels of a 320-pixel-wide
// picture.
float MinimumPointDistance() {
    return float(PixelToVirtual(QPoint(6, 0), 320).x());
}

TQZRect RoundedRect(const TQZFloatRect& rect) {
    return {TrackerRound(rect.Left), TrackerRound(rect.Top), TrackerRound(rect.Right),
            TrackerRound(rect.Bottom)};
}

} // namespace

// ---- the information ----

TQZSelectiveHDContent LoadSelectiveHD(const IQZDataPtr& tree) {
    TQZSelectiveHDContent content;
    // A missing tree or a missing "HDContent" is replaced by a new empty one, so readers of the
    // content need no null test for either. The rectangles and the size simply stay empty and
    // zero.
    content.SelectiveHD = tree ? tree : CreateQZData();
    content.HDContent = TrackerChild(tree, "HDContent");
    if (!content.HDContent) content.HDContent = CreateQZData();
    if (IQZDataPtr rects = TrackerChild(tree, "HDRectList"))
        for (const IQZDataPtr& rect : rects->GetQZDatas())
            content.HDRects.push_back({rect->GetInteger("x1", 0), rect->GetInteger("y1", 0),
                                       rect->GetInteger("x2", 0), rect->GetInteger("y2", 0)});
    if (IQZDataPtr resolution = TrackerChild(TrackerChild(tree, "HDInfo"), "Resolution")) {
        content.Width = resolution->GetInteger("Width", 0);
        content.Height = resolution->GetInteger("Height", 0);
    }
    return content;
}

TQZTrackerInfoData::TQZTrackerInfoData(const IQZDataPtr& data) {
    IQZDataPtr info = TrackerChild(data, "TrackInfo");
    if (info) {
        OSD = info->GetString("OSD", "");
        // A record without "Status" reads the same as one without "TrackInfo", where the field
        // keeps its initial "Disabled".
        Status = info->GetString("Status", "Disabled");
        if (IQZDataPtr figures = TrackerChild(info, "Figures"))
            for (const IQZDataPtr& figure : figures->GetQZDatas())
                Figures.push_back(std::make_unique<TQZFigure>(figure, "ID"));
        LoadMaskFromQZData(TrackerChild(info, "Areas"), Areas);
        DebugImages = TrackerChild(info, "DebugImages");
    }
    // Runs outside the block above because info may be null here: TrackerChild passes the null on
    // and LoadSelectiveHD answers with empty trees.
    SelectiveHD = LoadSelectiveHD(TrackerChild(info, "SelectiveHD"));
    if (!DebugImages) DebugImages = CreateQZData();
}

TQZTrackerInfo::TQZTrackerInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                               const IQZVideoFramePtr& frame)
    : TQZMotionInfo(infoClass, data, frame) {
    // Made even when the record has no "Data", since the other methods use m_data without testing
    // it.
    m_data = std::make_unique<TQZTrackerInfoData>(TrackerChild(data, "Data"));
}

TQZFigure* TQZTrackerInfo::GetFigure(int32_t index) {
    return FigureAt(m_data->Figures, index);
}

int32_t TQZTrackerInfo::IndexOfFigure(int32_t id) {
    for (size_t i = 0; i < m_data->Figures.size(); ++i)
        if (int32_t(m_data->Figures[i]->ID) == id) return int32_t(i);
    return -1;
}

TQZFigure* TQZTrackerInfo::GetFigureByID(int32_t id) {
    // An unknown ID arrives at GetFigure as index -1, so this lookup depends on FigureAt accepting
    // an index out of range.
    return GetFigure(IndexOfFigure(id));
}

void TQZTrackerInfo::SetShowObjectType(bool value) {
    // Kept as a field besides the figures' own flags, because RenderObjects copies it to them
    // again before drawing. A change made directly to the public field therefore takes effect too.
    ShowObjectType = value;
    for (auto& figure : m_data->Figures)
        figure->ShowType = value;
}

void TQZTrackerInfo::RenderObjects(TQZDirectX* directX, const TQZRenderData& renderData) {
    for (auto& figure : m_data->Figures)
        figure->ShowType = ShowObjectType;
    RenderFigures(m_data->Figures, directX, renderData);
}

// Draws from back to front: mask areas, then the OSD text, then the objects. A null mask or osd
// skips that layer, which is how the caller's switches arrive here; HideFigures holds back only
// the objects.
void RenderTrackerLayers(TQZDirectX* directX, const TQZRenderData& renderData, const TQZMask* mask,
                         const std::string* osd, const std::function<void()>& renderObjects) {
    directX->SetTexture(-1);
    directX->SetAlphaTest(false);
    directX->SetAlphaBlending(true);
    try {
        auto paper =
            TQZVirtualPaper::CreateForRect(directX->Control, pmPolygon, renderData.DestRect.ToRect());
        if (mask) {
            DrawMask(*mask, renderData, directX, paper.get());
            paper->PaintInRect(directX, renderData.DestRect);
        }
        if (osd) directX->DrawLabel(*osd, renderData.DestRect.ToRect(), 0, true);
        if (!renderData.HideFigures && renderObjects) renderObjects();
    } catch (...) {
        // The device is shared with whatever draws next, so blending must not stay on when a layer
        // throws.
        directX->SetAlphaBlending(false);
        throw;
    }
    directX->SetAlphaBlending(false);
}

void TQZTrackerInfo::Render(TQZDirectX* directX, const TQZRenderData& renderData) {
    if (!directX || !GetClass().GetCanRender()) return;
    RenderTrackerLayers(directX, renderData, ShowMask ? &m_data->Areas : nullptr,
                        ShowOSD ? &m_data->OSD : nullptr, [&] { RenderObjects(directX, renderData); });
}

// ---- display settings ----

IQZDataPtr TQZTrackerDisplayDetectorSettings::SaveToQZData() {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("ShowOSD", ShowOSD);
    data->SetBoolean("ShowMask", ShowMask);
    data->SetBoolean("ShowPaths", ShowPaths);
    data->SetBoolean("ShowObjectType", ShowObjectType);
    return data;
}

void TQZTrackerDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr& data) {
    // Without data the current switches stay as they are. With data, each missing key falls back
    // to the same value as the field's initialiser in the class; keep the two in step.
    if (!data) return;
    ShowOSD = data->GetBoolean("ShowOSD", false);
    ShowMask = data->GetBoolean("ShowMask", true);
    ShowPaths = data->GetBoolean("ShowPaths", true);
    ShowObjectType = data->GetBoolean("ShowObjectType", true);
}

// ---- paths ----

int TrackerPathColorIndex(int64_t id) {
    // The remainder in C++ takes the sign of the dividend, so -1 % 12 is -1; adding 12 gives 11.
    // For 25 the steps are 1, 13 and again 1, which is why the second remainder is needed.
    return int(((id % 12) + 12) % 12);
}

uint32_t TrackerPathColor(int64_t id) {
    return kTrackerPathPalette[TrackerPathColorIndex(id)];
}

TFigurePath::TFigurePath(TQZTrackerDisplayDetector* owner, const TQZFigure& figure)
    : ID(int32_t(figure.ID)), Owner(owner) {
    Update(figure);
}

// Takes the object's box of one frame and adds its centre to a running sum. The first centre
// becomes a point at once, so that the trail has a start; later points are averages of at least
// kTrackerPathSamples frames. Centres at x 100, 110, 120, 130 and 140 give a candidate at 120,
// while the first point stays at 100.
void TFigurePath::Update(const TQZFigure& figure) {
    // The alpha bit makes the stored colour nonzero even for a black palette entry, so 0 can only
    // mean not chosen yet and the colour is picked once.
    if (Color == 0) Color = 0x80000000u | TrackerPathColor(figure.ID);
    Tracked = figure.Tracked;
    Box = TQZFloatRect::FromRect(figure.BoundingBox);
    LineWidth = Owner ? Owner->LineWidth : 1;
    const float centreX = (Box.Left + Box.Right) / 2, centreY = (Box.Top + Box.Bottom) / 2;
    SumX += centreX;
    SumY += centreY;
    SampleCount += 1;
    if (SampleCount < kTrackerPathSamples) {
        if (PointCount == 0) {
            Points[0] = {centreX, centreY};
            PointCount = 1;
        }
        return;
    }
    const TQZVector2 candidate{SumX / float(SampleCount), SumY / float(SampleCount)};
    const float minimum = MinimumPointDistance();
    // Comparing with several recent points, not just the last, also keeps an object that hovers or
    // swings back and forth from piling up points in one place.
    for (int32_t i = std::max(0, PointCount - 6); i < PointCount; ++i)
        if (std::hypot(candidate.x - Points[size_t(i)].x, candidate.y - Points[size_t(i)].y) < minimum)
            return; // the sums go on, so the next candidate averages more frames
    // PointCount is at most 49 here and the array has 50 places, so the write always fits. With 49
    // points held, the new one lands in place 49, the whole array moves down by one, and the count
    // stays 49 with the oldest point gone.
    Points[size_t(PointCount)] = candidate;
    if (PointCount + 1 >= int32_t(Points.size())) {
        std::move(Points.begin() + 1, Points.end(), Points.begin());
        PointCount = kTrackerPathMaxPoints;
    } else {
        PointCount += 1;
    }
    SampleCount = 0;
    SumX = SumY = 0;
}

void TFigurePath::Render(TQZDirectX* directX, const TQZRenderData& renderData, uint32_t pathColor) {
    // A single point makes no line, and a path whose object is missing from the current
    // information is kept but not drawn. It shows again if the object returns before the path is
    // deleted.
    if (!Tracked || PointCount < 2 || !Active) return;
    // A nonzero pathColor overrides the path's own colour and brings its own alpha.
    const uint32_t color = pathColor != 0 ? pathColor : Color;
    TQZScreenVertexList points;
    for (int32_t i = 0; i < PointCount; ++i) {
        QPoint mapped = MagnifyVirtualPoint(
            QPoint(TrackerRound(Points[size_t(i)].x), TrackerRound(Points[size_t(i)].y)), renderData);
        points.push_back(CreateVertex({float(mapped.x()), float(mapped.y())}, {0, 0}, color));
    }
    // The trail reaches the object where it is now when the last averaged point lies behind it.
    TQZFloatRect box = MagnifyVirtualRect(RoundedRect(Box), renderData);
    box.Update();
    // The added end point is for this drawing only and never enters Points, so the stored history
    // stays purely averaged.
    if (!box.ContainsVector({points.back().x, points.back().y}))
        points.push_back(CreateVertex(box.GetCenter(), {0, 0}, color));
    RenderPolygonPath(directX, float(LineWidth), true, points, int(points.size()), color, nullptr, 0);
}

// ---- the display detector ----

TFigurePath* TQZTrackerDisplayDetector::FindPath(int32_t id) const {
    for (const auto& path : Paths)
        if (path->ID == id) return path.get();
    return nullptr;
}

void TQZTrackerDisplayDetector::Update(const IQZMotionInfoPtr& motionInfo, int32_t textureID) {
    TQZBaseDisplayDetector::Update(motionInfo, textureID);
    if (auto info = std::dynamic_pointer_cast<IQZTrackerInfo>(MotionInfo)) UpdatePaths(*info);
}

std::unique_ptr<TFigurePath> TQZTrackerDisplayDetector::CreatePath(const TQZFigure& figure) {
    return std::make_unique<TFigurePath>(this, figure);
}

// Runs in two passes. The first marks paths whose object is missing and deletes the expired ones;
// the second updates or creates paths from the figures. A figure that repeats an ID within the
// frame updates the path of the first one again.
void TQZTrackerDisplayDetector::UpdatePaths(IQZMotionInfo& info) {
    // Figures are found by the low 32 bits of their ID; a repeated ID finds its first figure.
    auto holds = [&info](int32_t id) {
        for (int32_t i = 0; i < info.GetFigureCount(); ++i)
            if (TQZFigure* figure = info.GetFigure(i); figure && int32_t(figure->ID) == id) return true;
        return false;
    };
    const uint32_t now = GetTickCount();
    // Going backwards, an erase moves only paths that were already visited, so none is skipped.
    for (size_t i = Paths.size(); i-- > 0;) {
        TFigurePath& path = *Paths[i];
        if (holds(path.ID)) {
            path.Active = true;
            continue;
        }
        // The time is taken only on the change from active to missing; setting it on every frame
        // would keep the path from ever expiring.
        if (path.Active) {
            path.Active = false;
            path.LastSeen = now;
        }
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to
        // 0x00000100 it is 512. A path goes only when more than 2000 ms have passed.
        if (path.LastSeen != 0 && uint32_t(now - path.LastSeen) > kTrackerPathKeepMs)
            Paths.erase(Paths.begin() + ptrdiff_t(i));
    }
    for (int32_t i = 0; i < info.GetFigureCount(); ++i) {
        TQZFigure* figure = info.GetFigure(i);
        if (!figure) continue;
        if (TFigurePath* path = FindPath(int32_t(figure->ID))) {
            path->Update(*figure);
            PathUpdated(*path, *figure);
        } else {
            Paths.push_back(CreatePath(*figure));
        }
    }
}

void TQZTrackerDisplayDetector::DrawPaths(TQZDirectX* directX, const TQZRenderData& renderData) {
    // A band's triangles wind by the direction the object moved: none may be culled.
    TQZGLDevice* device = directX->GetDevice();
    if (device) device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    for (const auto& path : Paths)
        path->Render(directX, renderData, PathColor);
    if (device) device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

// Covers all paths, inactive ones too, so the last box of a missing object also stays free of
// other trails until its path is deleted.
void TQZTrackerDisplayDetector::DrawBoxes(TQZDirectX* directX, const TQZRenderData& renderData) {
    for (const auto& path : Paths)
        directX->DrawQuad(MagnifyVirtualRect(RoundedRect(path->Box), renderData), 0xFFFFFFFF);
}

void TQZTrackerDisplayDetector::RenderPaths(TQZDirectX* directX, const TQZRenderData& renderData) {
    if (!directX) return;
    directX->SetTexture(-1);
    directX->SetAlphaTest(false);
    directX->SetAlphaBlending(true);
    try {
        if (NoStencil) {
            DrawPaths(directX, renderData);
        } else {
            // Mark every known object's box, draw the paths outside the marks, then clear the marks.
            directX->BeginStencilWrite(D3DSTENCILOP_INCRSAT, true);
            DrawBoxes(directX, renderData);
            // Pixels inside any box now hold at least 1, so testing for equality with 0 lets the
            // paths through only outside the boxes. INCRSAT stops at the highest value; a wrapping
            // count could return to 0 where many boxes overlap.
            directX->SetStencilTest(D3DCMP_EQUAL, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0);
            DrawPaths(directX, renderData);
            directX->BeginStencilWrite(D3DSTENCILOP_ZERO, true);
            DrawBoxes(directX, renderData);
            directX->DisableStencil();
        }
    } catch (...) {
        directX->DisableStencil();
        directX->SetAlphaBlending(false);
        throw;
    }
    directX->SetAlphaBlending(false);
}

void TQZTrackerDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                         TQZBaseDisplayDetectorSettings* settings) {
    // Without a settings object the defaults hold.
    TQZTrackerDisplayDetectorSettings defaults;
    auto* switches = dynamic_cast<TQZTrackerDisplayDetectorSettings*>(settings);
    if (!switches) switches = &defaults;
    // The trails come before the information so that its masks, text and object boxes lie above
    // them. PathsOnly stops after this step.
    if (switches->ShowPaths) RenderPaths(directX, renderData);
    if (PathsOnly || !MotionInfo) return;
    if (auto info = std::dynamic_pointer_cast<IQZTrackerInfo>(MotionInfo)) {
        // The information draws by its own flags, so the switches must be copied into it before
        // its Render call below.
        info->SetShowOSD(switches->ShowOSD);
        info->SetShowMask(switches->ShowMask);
        info->SetShowObjectType(switches->ShowObjectType);
    }
    MotionInfo->Render(directX, renderData);
}

void TQZTrackerDisplayDetector::AddMenuItems(const IQZPopUpItemPtr& item,
                                             TQZBaseDisplayDetectorSettings* settings,
                                             TQZPopUpItemEvent onClick) {
    // onClick is moved away here and must not be used afterwards. Settings of another type leave
    // just the items the base adds.
    TQZBaseDisplayDetector::AddMenuItems(item, settings, std::move(onClick));
    auto* switches = dynamic_cast<TQZTrackerDisplayDetectorSettings*>(settings);
    if (!item || !switches) return;
    AddSwitchMenuItem(item, "Show mask", switches->ShowMask);
    AddSwitchMenuItem(item, "Show paths", switches->ShowPaths);
    AddSwitchMenuItem(item, "Show object type", switches->ShowObjectType);
    AddSwitchMenuItem(item, "Show advanced info", switches->ShowOSD);
}

// ---- registration ----

void RegisterTrackerKind() {
    TQZMotionInfoClass infoClass;
    // The same kind name is the key for all three registrations below, so they must use the same
    // constant to belong together.
    infoClass.KindName = kTrackerKind;
    GetDetectorKindInterfaceID(kTrackerKind, infoClass.InterfaceID);
    infoClass.HasFigures = true;
    infoClass.Create = [](const TQZMotionInfoClass& c, const IQZDataPtr& data,
                          const IQZVideoFramePtr& frame) {
        return std::make_shared<TQZTrackerInfo>(c, data, frame);
    };
    RegisterMotionInfoClass(infoClass);
    RegisterDisplayDetectorClass(kTrackerKind, [](const TGUID& id, TQZDirectX* directX) {
        return std::make_unique<TQZTrackerDisplayDetector>(id, directX);
    });
    RegisterDisplayDetectorSettingsClass(
        kTrackerKind, [] { return std::make_unique<TQZTrackerDisplayDetectorSettings>(); });
}
