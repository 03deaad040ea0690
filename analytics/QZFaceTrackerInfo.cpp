/*
 * Turns a face-counting detector's record into figures and draws them over a video picture,
 * together with their paths, mask and on-screen text. An information object parses the record
 * once, in its constructor, and owns the resulting figures; display switches and customisation are
 * then copied into each figure, because a figure draws from its own fields alone. The display
 * detector drives a frame: it narrows the device's viewport, draws the paths, passes the settings
 * to the information object and then renders it. Each figure builds its label text, has it
 * measured, computes a layout from the size and draws the quadrilateral, label box, text and arrow
 * from that layout. The switches must therefore be set before rendering.
 */
#include "analytics/QZFaceTrackerInfo.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "analytics/QZKindRegistration.h"
#include "analytics/QZRecordReaders.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZFormat.h"
#include "platform/gl/QZGLFont.h"
#include "sitecomponents/QZGenderNames.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"

using namespace qzgl;

namespace {

// Both registrations use this spelling as their key, and GetKindName repeats it as a separate
// literal, so the two have to change together.
const char* const kFaceTrackerKind = "AlaramDetectorFaceTracker";
// Label text: laid out centred over its bottom line, measured in the picture's rectangle.
constexpr uint32_t kLabelMeasureFormat = DT_CENTER | DT_BOTTOM;
// The label box is this much wider than its text; the text starts half of it inside the box.
constexpr float kLabelPadding = 10;

TQZVector2 operator+(TQZVector2 a, TQZVector2 b) {
    return {a.x + b.x, a.y + b.y};
}
TQZVector2 operator-(TQZVector2 a, TQZVector2 b) {
    return {a.x - b.x, a.y - b.y};
}
TQZVector2 operator*(TQZVector2 a, float k) {
    return {a.x * k, a.y * k};
}

std::string TwoDigits(int64_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

// The enumerator's name is looked up in the type's name table and the index found becomes the
// value, so kQFTGenderNames must keep the order of the enumerators. A negative index, meaning no
// such name, becomes unidentified.
TQFTGender ReadGender(const IQZDataPtr& data) {
    const int value = GetEnumValue(TypeInfo_TQFTGender, ReadStringOr(data, "Gender", ""));
    return value < 0 ? QFT_GENDER_UNIDENTIFIED : TQFTGender(value);
}

} // namespace

// These colours have alpha 0x40, for translucent fills; RenderVirtual derives the opaque outline
// from the same value.
uint32_t FaceGenderColor(TQFTGender gender) {
    switch (gender) {
    case QFT_GENDER_MALE:
        return kFaceMaleColor;
    case QFT_GENDER_FEMALE:
        return kFaceFemaleColor;
    default:
        return kFaceUnidentifiedColor;
    }
}

// Splits the time by division and remainder, with no hours part: 3605007 ms gives 60 minutes, 5
// seconds and 7 thousandths, shown as "60:05.007".
std::string GetTimeFormat(int64_t ms) {
    const int64_t minutes = ms / 60000, seconds = (ms % 60000) / 1000, thousandths = ms % 1000;
    const char* lead = thousandths < 10 ? "00" : thousandths < 100 ? "0" : "";
    return TwoDigits(minutes) + ":" + TwoDigits(seconds) + "." + lead + std::to_string(thousandths);
}

// ---- the face figure ----

TQZFaceFigure::TQZFaceFigure(const IQZDataPtr& data) : TQZFigure(nullptr, "TrackID") {
    // The base reads nothing of a face record (its own keys are not there); the face reader replaces it.
    LoadFromQZData(data);
}

void TQZFaceFigure::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    // Reloading switches the time lines off until SetShowAdvancedInfo sets them again;
    // ShowDirection and ShowType keep their values. With null data nothing at all is changed.
    ShowTimes = false;
    ID = ReadAnyInt64(data, IDKey.c_str(), 0);
    Age = int32_t(ReadAnyInt64(data, "Age", 0));
    RotationDeg = int32_t(ReadAnyInt64(data, "RotationDeg", 0));
    Gender = ReadGender(data);
    Tracked = ReadBooleanOr(data, "Tracked", false);
    IsFrontal = ReadBooleanOr(data, "IsFrontal", false);
    TotalTime = ReadAnyInt64(data, "TotalTime", 0);
    FrontalTime = ReadAnyInt64(data, "FrontalTime", 0);
    const IQZDataPtr face = FindQZData(data, "Face");
    // Layout and the box below index four corners, so the list is brought to exactly that size
    // whatever it held before.
    FacePoints.assign(4, QPoint());
    for (int i = 0; i < 4; ++i) {
        // The record numbers the corners from 1: X1 and Y1 go to index 0, X4 and Y4 to index 3.
        const std::string n = std::to_string(i + 1);
        FacePoints[size_t(i)] = QPoint(int32_t(ReadAnyInt64(face, ("X" + n).c_str(), 0)),
                                       int32_t(ReadAnyInt64(face, ("Y" + n).c_str(), 0)));
    }
    // A tilted face can have any corner outermost, so all four are compared: (10,20), (50,10),
    // (60,50), (20,60) give the box 10, 10, 60, 60. The list form of std::minmax returns values
    // rather than references, so the results outlive the temporary list.
    auto [minX, maxX] =
        std::minmax({FacePoints[0].x(), FacePoints[1].x(), FacePoints[2].x(), FacePoints[3].x()});
    auto [minY, maxY] =
        std::minmax({FacePoints[0].y(), FacePoints[1].y(), FacePoints[2].y(), FacePoints[3].y()});
    BoundingBox = {minX, minY, maxX, maxY};
    // The CustomizeInfo copy stays but is ignored until SetCustomizeInfo marks the figure again.
    Customised = false;
}

// A customised name replaces the whole standard label, so the frontal mark and the time lines do
// not appear with it. A customised figure without names falls through to the standard text.
std::string TQZFaceFigure::LabelText() const {
    if (Customised && CustomizeInfo.Names && CustomizeInfo.Names->GetCount() > 0) {
        // A negative track ID counts from the end of the list instead of before its start.
        const int64_t count = CustomizeInfo.Names->GetCount();
        // Names repeat when there are more IDs than names. With 3 names, ID 7 takes index 1 and ID
        // -1 takes ((-1) + 3) % 3 = 2, the last one.
        std::string text = CustomizeInfo.Names->GetItem(int32_t(((ID % count) + count) % count));
        if (Age != 0) text += " (" + std::to_string(Age) + ")";
        return text;
    }
    std::string text = GetGenderName(Gender);
    // An age of 0 is left out. The suffix is "(Frontal, 34)", "(Frontal)" or "(34)", and there are
    // no brackets when neither part applies.
    if (Age != 0 || IsFrontal) {
        text += "(";
        if (IsFrontal) text += "Frontal";
        if (IsFrontal && Age != 0) text += ", ";
        if (Age != 0) text += std::to_string(Age);
        text += ")";
    }
    if (ShowTimes) {
        text += "\n\r" + std::string("Total") + Format(": %s", {GetTimeFormat(TotalTime)});
        text += "\n\r" + std::string("Frontal") + Format(": %s", {GetTimeFormat(FrontalTime)});
    }
    return text;
}

// Works in device pixels with y growing downwards. It draws nothing and changes no state, so the
// result depends only on the figure, the render data and the text size.
TQZFaceLayout TQZFaceFigure::Layout(const TQZRenderData& renderData, int32_t textWidth,
                                    int32_t textHeight) const {
    TQZFaceLayout layout;
    TQZVector2 p[4];
    for (size_t i = 0; i < 4; ++i) {
        const QPoint mapped =
            MagnifyVirtualPoint(i < FacePoints.size() ? FacePoints[i] : QPoint(), renderData);
        p[i] = {float(mapped.x()), float(mapped.y())};
    }
    float dx = 0, dy = 0;
    if (Customised && CustomizeInfo.EnlargeFace) {
        // The growth is uneven: 15% of the width on each side, 45% of the height above and 16.5%
        // below. An upright face 100 wide and 200 high has dx = 15 and dy = 30, so its top rises
        // by 90 and its bottom drops by 33.
        dx = (p[1].x - p[0].x) * 0.15f;
        dy = (p[3].y - p[0].y) * 0.15f;
    }
    layout.Vertices = {TQZVector2{p[0].x - dx, p[0].y - 3 * dy}, TQZVector2{p[1].x + dx, p[1].y - 3 * dy},
                       TQZVector2{p[2].x + dx, p[2].y + 1.1f * dy},
                       TQZVector2{p[3].x - dx, p[3].y + 1.1f * dy}};
    const TQZVector2 v1 = layout.Vertices[1], v2 = layout.Vertices[2];
    // The bottom edge, from the bottom-right towards the bottom-left corner.
    const TQZVector2 e = layout.Vertices[3] - v2;
    const float length = std::hypot(e.x, e.y);
    // Without a bottom edge there is no direction for the label: only the quadrilateral is drawn.
    if (!(length > 0) || !std::isfinite(length)) return layout;
    // From here on the length is finite and above zero, which the divisions below need. The
    // negated comparison above also turns away NaN, which a plain "length <= 0" would let through.
    layout.HasLabel = true;
    const TQZVector2 unit = e * (1 / length);
    // Points away from an upright face (downwards).
    const TQZVector2 normal{e.y / length, -e.x / length};
    const float w = float(textWidth) + kLabelPadding, h = float(textHeight);
    TQZVector2 anchor = v2 + e * 0.5f;
    // A customised label goes above the face instead. The bottom edge's direction is applied from
    // the top-right corner, then the anchor is lifted by the text height, so on an upright face
    // the box ends at the top edge.
    if (Customised) anchor = v1 + e * 0.5f - TQZVector2{0, h};
    layout.Anchor = anchor;
    // As e runs towards the bottom-left corner, nearEnd is the left end of the box on an upright
    // face. With text 90 wide and the anchor at (200, 300), w is 100, the ends are (150, 300) and
    // (250, 300), and the text starts at (155, 300).
    const TQZVector2 nearEnd = anchor + unit * (w / 2), farEnd = anchor - unit * (w / 2);
    layout.LabelBox = {nearEnd, farEnd, farEnd + normal * h, nearEnd + normal * h};
    layout.TextOrigin = anchor + unit * (w / 2 - kLabelPadding / 2);
    // The text's lines run along the bottom edge: the angle from straight up to the face's own up.
    float rotation = -AngleBetween({0, -1}, {-e.y, e.x}, true);
    // A full turn is added at or below -pi, so an upside-down face at exactly -pi gets +pi, which
    // is the same direction.
    if (rotation <= -std::numbers::pi_v<float>) rotation += 2 * std::numbers::pi_v<float>;
    layout.TextRotation = rotation;
    layout.ArrowFrom = anchor + normal * h;
    // The arrow's angle is measured from straight down the screen and does not include the tilt of
    // the face: 0 degrees points 25 pixels down, 90 degrees 25 pixels to the right.
    const double radians = RotationDeg * std::numbers::pi / 180;
    layout.ArrowTo = layout.ArrowFrom + TQZVector2{float(std::sin(radians) * kFaceArrowLength),
                                                   float(std::cos(radians) * kFaceArrowLength)};
    return layout;
}

void TQZFaceFigure::DrawText(TQZDirectX* directX, const std::string& text, const TQZFaceLayout& layout) {
    // A font ID of -1 keeps the device's current font even when the figure is customised.
    const int32_t fontID = Customised && CustomizeInfo.FontID != -1 ? CustomizeInfo.FontID : directX->FontId;
    const uint32_t color = Customised ? CustomizeInfo.TextColour : 0xFFFFFFFF;
    // The first four values are the rotation and the last two move the result to the text origin;
    // with no rotation they are 1, 0, 0, 1. The text can therefore be laid out around (0, 0)
    // below.
    const TQZTextTransform transform{
        std::cos(layout.TextRotation), std::sin(layout.TextRotation), -std::sin(layout.TextRotation),
        std::cos(layout.TextRotation), layout.TextOrigin.x,           layout.TextOrigin.y};
    // Every Lock needs its Unlock, so an exception from the drawing is caught only to unlock and
    // is then passed on.
    directX->Lock();
    try {
        // A font resource that does not exist draws nothing.
        TQZDirectXFont* font = QZDirectXResources ? QZDirectXResources->GetFont(fontID) : nullptr;
        if (font && font->Font) {
            // No rectangle: the text starts at the origin, its lines centred on the widest one.
            TQZRect rect{0, 0, 0, 0};
            // With DT_CALCRECT this call only measures and widens rect to the text. The second
            // call needs that width, since DT_CENTER has nothing to centre the lines in while the
            // rectangle is empty.
            font->Font->DrawText(text, rect, DT_CALCRECT, 0);
            font->Font->DrawQString(QString::fromStdString(text), rect, DT_CENTER | DT_NOCLIP, color,
                                    &transform);
        }
    } catch (...) {
        directX->Unlock();
        throw;
    }
    directX->Unlock();
}

// The text has to be built and measured before the layout, because the label box and the anchor
// depend on its size. The drawing order matters too: the face first, then the box, the text over
// it and the arrow last.
void TQZFaceFigure::RenderVirtual(TQZDirectX* directX, const TQZRenderData& renderData) {
    if (!directX) return;
    const std::string text = LabelText();
    // Stays empty when the device's font is not found; the layout then gets a text size of zero.
    TQZRect measured{0, 0, 0, 0};
    if (QZDirectXResources && QZDirectXResources->GetFont(directX->FontId))
        directX->CalcTextRect(text, renderData.DestRect.ToRect(), kLabelMeasureFormat, measured);
    const TQZFaceLayout layout = Layout(renderData, measured.Width(), measured.Height());
    // Setting the alpha bits makes the outline opaque: a male fill of 0x400000FF gives 0xFF0000FF.
    const uint32_t fill = FaceGenderColor(Gender), outline = fill | 0xFF000000u;

    const TQZVector2 texCoords[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    TQZScreenVertexList face;
    for (size_t i = 0; i < 4; ++i)
        face.push_back(CreateVertex(layout.Vertices[i], texCoords[i], fill));
    directX->SetAlphaBlending(true);
    // An unidentified face has no picture of its own, so it is drawn as the plain quadrilateral
    // even when customised.
    if (Customised && (Gender == QFT_GENDER_MALE || Gender == QFT_GENDER_FEMALE)) {
        // The picture covers the face.
        directX->SetTexture(Gender == QFT_GENDER_MALE ? CustomizeInfo.MaleTexture
                                                      : CustomizeInfo.FemaleTexture);
        directX->FillVertexPolygon(face, 3, 0xFFFFFFFF);
        directX->SetTexture(-1);
    } else {
        directX->SetTexture(-1);
        directX->DrawFilledPolygon(face, 3, outline, true);
    }
    // Blending is switched off before the early return, so a face without a label does not leave
    // it on for whatever is drawn next.
    directX->SetAlphaBlending(false);
    if (!layout.HasLabel) return;

    TQZScreenVertexList box;
    const uint32_t boxColor = Customised ? CustomizeInfo.BackgroundColour : kFaceLabelColor;
    for (const TQZVector2& corner : layout.LabelBox)
        box.push_back(CreateVertex(corner, {0, 0}, boxColor));
    directX->SetTexture(-1);
    directX->SetAlphaBlending(true);
    directX->DrawFilledPolygon(box, 3, outline, true);
    directX->SetAlphaBlending(false);

    DrawText(directX, text, layout);
    if (ShowDirection)
        directX->DrawDirectionArrow(layout.ArrowFrom, layout.ArrowTo, kFaceArrowColor, outline,
                                    kFaceArrowWidth);
}

// ---- the information ----

TQZFaceTrackerInfoData::TQZFaceTrackerInfoData(const IQZDataPtr& data) {
    const IQZDataPtr info = FindQZData(data, "FaceTrackerInfo");
    OSD = ReadStringOr(info, "OSD", "");
    Status = ReadStringOr(info, "Status", "Disabled");
    // Entries that are not records are skipped, so a figure's index can differ from its place in
    // the record: if the second of three entries is skipped, the third becomes figure 1.
    if (const IQZDataPtr faces = FindQZData(info, "Faces"))
        for (int32_t i = 0; i < faces->GetCount(); ++i)
            if (faces->GetDataTypeByIndex(i) == dtQZData)
                Figures.push_back(std::make_unique<TQZFaceFigure>(faces->GetQZDataByIndex(i)));
    LoadMaskFromQZData(FindQZData(info, "Areas"), Areas);
    SelectiveHD = LoadSelectiveHD(FindQZData(info, "SelectiveHD"));
}

TQZFaceTrackerInfo::TQZFaceTrackerInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                                       const IQZVideoFramePtr& frame)
    : TQZMotionInfo(infoClass, data, frame) {
    // Created here once and not replaced afterwards, which is why the methods use m_data without a
    // null check.
    m_data = std::make_unique<TQZFaceTrackerInfoData>(FindQZData(data, "Data"));
}

// A linear search in which the first match wins if IDs repeat. Only the low 32 bits are compared,
// so a track ID of 4294967301 is found as 5.
int32_t TQZFaceTrackerInfo::IndexOfFigure(int32_t id) {
    for (size_t i = 0; i < m_data->Figures.size(); ++i)
        if (int32_t(m_data->Figures[i]->ID) == id) return int32_t(i);
    return -1;
}

// The figure remains owned by this object, so the pointer must not be deleted or kept beyond the
// object's life.
TQZFaceFigure* TQZFaceTrackerInfo::GetFigureByID(int32_t id) {
    const int32_t index = IndexOfFigure(id);
    return index < 0 ? nullptr : m_data->Figures[size_t(index)].get();
}

TPoints TQZFaceTrackerInfo::GetFacePoints(int32_t index) {
    if (index < 0 || size_t(index) >= m_data->Figures.size()) return {};
    return m_data->Figures[size_t(index)]->FacePoints;
}

void TQZFaceTrackerInfo::SetShowGenderType(bool value) {
    ShowGenderType = value;
    for (auto& figure : m_data->Figures)
        figure->ShowType = value;
}

void TQZFaceTrackerInfo::SetShowAdvancedInfo(bool value) {
    ShowAdvancedInfo = value;
    for (auto& figure : m_data->Figures)
        figure->ShowTimes = value;
}

void TQZFaceTrackerInfo::SetShowFaceDirection(bool value) {
    ShowFaceDirection = value;
    for (auto& figure : m_data->Figures)
        figure->ShowDirection = value;
}

// Each figure gets its own copy of the structure, but the Names list is a shared pointer, so all
// the copies refer to one list.
void TQZFaceTrackerInfo::SetCustomizeInfo(const TQZFaceTrackerCustomizeInfo& info) {
    for (auto& figure : m_data->Figures) {
        figure->CustomizeInfo = info;
        figure->Customised = true;
    }
}

void TQZFaceTrackerInfo::RenderObjects(TQZDirectX* directX, const TQZRenderData& renderData) {
    // The time lines follow the on-screen-text switch.
    SetShowAdvancedInfo(ShowOSD);
    RenderFigures(m_data->Figures, directX, renderData);
}

void TQZFaceTrackerInfo::Render(TQZDirectX* directX, const TQZRenderData& renderData) {
    if (!directX || !GetClass().GetCanRender()) return;
    // A null pointer stands for a layer that is switched off; the faces are handed over as a
    // callback to be drawn among the layers.
    RenderTrackerLayers(directX, renderData, ShowMask ? &m_data->Areas : nullptr,
                        ShowOSD ? &m_data->OSD : nullptr, [&] { RenderObjects(directX, renderData); });
}

// ---- display settings ----

IQZDataPtr TQZFaceTrackerDisplayDetectorSettings::SaveToQZData() {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("ShowOSD", ShowOSD);
    data->SetBoolean("ShowMask", ShowMask);
    data->SetBoolean("ShowPaths", ShowPaths);
    data->SetBoolean("ShowGenderType", ShowGenderType);
    data->SetBoolean("ShowAdvancedInfo", ShowAdvancedInfo);
    data->SetBoolean("ShowFaceDirection", ShowFaceDirection);
    return data;
}

// Null data leaves the switches as they are. In a record, a missing key reads as off, except
// ShowGenderType, which reads as on. The keys must match those of SaveToQZData.
void TQZFaceTrackerDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    ShowOSD = ReadBooleanOr(data, "ShowOSD", false);
    ShowMask = ReadBooleanOr(data, "ShowMask", false);
    ShowPaths = ReadBooleanOr(data, "ShowPaths", false);
    ShowGenderType = ReadBooleanOr(data, "ShowGenderType", true);
    ShowAdvancedInfo = ReadBooleanOr(data, "ShowAdvancedInfo", false);
    ShowFaceDirection = ReadBooleanOr(data, "ShowFaceDirection", false);
}

TQZFaceTrackerDisplayDetectorSettings TQZFaceTrackerDisplayDetectorSettings::Defaults() {
    TQZFaceTrackerDisplayDetectorSettings defaults;
    // ShowOSD and ShowAdvancedInfo are not listed and keep their initial false.
    defaults.ShowMask = defaults.ShowPaths = defaults.ShowGenderType = defaults.ShowFaceDirection = true;
    return defaults;
}

// ---- the display detector ----

TQZViewport CropRectWithViewPort(const TQZFloatRect& rect, const TQZViewport& viewport) {
    const TQZRect r = rect.ToRect();
    // The sums use 64 bits because the viewport's origin plus its size could wrap around in 32.
    // Both left and top are at least the viewport's origin, so the conversions to unsigned below
    // do not meet a negative value.
    const int64_t left = std::max<int64_t>(r.Left, viewport.X), top = std::max<int64_t>(r.Top, viewport.Y);
    const int64_t right = std::min<int64_t>(r.Right, int64_t(viewport.X) + viewport.Width);
    const int64_t bottom = std::min<int64_t>(r.Bottom, int64_t(viewport.Y) + viewport.Height);
    // A rectangle outside the viewport leaves an empty one at its edge.
    TQZViewport cropped;
    // For a viewport from 0 to 400, a rectangle from 100 to 500 gives X = 100 and width 300. One
    // from 500 to 600 has left = 500 and right = 400, so X is held at 400 and the width at 0.
    cropped.X = uint32_t(std::min<int64_t>(left, int64_t(viewport.X) + viewport.Width));
    cropped.Y = uint32_t(std::min<int64_t>(top, int64_t(viewport.Y) + viewport.Height));
    cropped.Width = uint32_t(std::max<int64_t>(0, right - left));
    cropped.Height = uint32_t(std::max<int64_t>(0, bottom - top));
    cropped.MinZ = 0;
    cropped.MaxZ = 1;
    return cropped;
}

void TQZFaceTrackerDisplayDetector::Update(const IQZMotionInfoPtr& motionInfo, int32_t textureID) {
    // The base goes first because the paths are taken from the MotionInfo member, not from the
    // argument. Information of another kind leaves the paths untouched.
    TQZBaseDisplayDetector::Update(motionInfo, textureID);
    if (auto info = std::dynamic_pointer_cast<IQZFaceTrackerInfo>(MotionInfo)) UpdatePaths(*info);
}

std::unique_ptr<TFigurePath> TQZFaceTrackerDisplayDetector::CreatePath(const TQZFigure& figure) {
    return std::make_unique<TFaceFigurePath>(this, figure);
}

// An unidentified face leaves the colour alone, so a path that has once been coloured by gender
// keeps it if a later frame no longer tells the gender.
void TQZFaceTrackerDisplayDetector::PathUpdated(TFigurePath& path, const TQZFigure& figure) {
    const auto* face = dynamic_cast<const TQZFaceFigure*>(&figure);
    if (!face) return;
    if (face->Gender == QFT_GENDER_MALE)
        path.Color = kFaceMalePathColor;
    else if (face->Gender == QFT_GENDER_FEMALE)
        path.Color = kFaceFemalePathColor;
}

void TQZFaceTrackerDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                             TQZBaseDisplayDetectorSettings* settings) {
    TQZFaceTrackerDisplayDetectorSettings defaults = TQZFaceTrackerDisplayDetectorSettings::Defaults();
    auto* switches = dynamic_cast<TQZFaceTrackerDisplayDetectorSettings*>(settings);
    // Missing settings and settings of another type both end up here. The defaults are a local
    // object, so the pointer is valid only during this call.
    if (!switches) switches = &defaults;
    // Paths and labels never spill outside the picture.
    TQZGLDevice* device = directX ? directX->GetDevice() : nullptr;
    TQZViewport saved;
    if (device) {
        saved = device->GetViewport();
        device->SetViewport(CropRectWithViewPort(renderData.DestRect, saved));
    }
    try {
        // Paths are drawn before the information, so the faces lie over them; with PathsOnly
        // nothing else is drawn.
        if (switches->ShowPaths) RenderPaths(directX, renderData);
        if (!PathsOnly && MotionInfo) {
            if (auto info = std::dynamic_pointer_cast<IQZFaceTrackerInfo>(MotionInfo)) {
                // The information object keeps its own switches, so they have to be handed over
                // before its Render call.
                info->SetShowOSD(switches->ShowOSD);
                info->SetShowMask(switches->ShowMask);
                info->SetShowGenderType(switches->ShowGenderType);
                info->SetShowAdvancedInfo(switches->ShowAdvancedInfo);
                info->SetShowFaceDirection(switches->ShowFaceDirection);
                // Repeated at each draw because figures from a new record start out uncustomised.
                if (HasCustomizeInfo) info->SetCustomizeInfo(CustomizeInfo);
            }
            MotionInfo->Render(directX, renderData);
        }
    } catch (...) {
        // The narrowed viewport must not outlast this call, so it is restored on the exception
        // path as well as on the normal one below.
        if (device) device->SetViewport(saved);
        throw;
    }
    if (device) device->SetViewport(saved);
}

void TQZFaceTrackerDisplayDetector::AddMenuItems(const IQZPopUpItemPtr& item,
                                                 TQZBaseDisplayDetectorSettings* settings,
                                                 TQZPopUpItemEvent onClick) {
    TQZBaseDisplayDetector::AddMenuItems(item, settings, std::move(onClick));
    auto* switches = dynamic_cast<TQZFaceTrackerDisplayDetectorSettings*>(settings);
    if (!item || !switches) return;
    // The mask, gender type, time and direction switches have no item and keep their stored values.
    AddSwitchMenuItem(item, "Show paths", switches->ShowPaths);
    // Bound to ShowOSD, not ShowAdvancedInfo. As RenderObjects copies ShowOSD to the time lines,
    // this one item switches both the on-screen text and the times.
    AddSwitchMenuItem(item, "Show advanced info", switches->ShowOSD);
}

// ---- registration ----

void RegisterFaceTrackerKind() {
    // The information class and the display classes are registered under the same kind key, which
    // is what ties them together.
    RegisterMotionInfoClass(MotionInfoClassOf<TQZFaceTrackerInfo>(kFaceTrackerKind, true));
    RegisterDisplayClassesOf<TQZFaceTrackerDisplayDetector, TQZFaceTrackerDisplayDetectorSettings>(
        kFaceTrackerKind);
}
