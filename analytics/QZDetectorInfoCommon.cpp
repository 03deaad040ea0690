/*
 * Reads detector records into figures, areas and masks and draws them over a video pane. Record
 * coordinates are virtual units; MagnifyVirtualPoint takes a point through the aspect correction,
 * the destination size and the zoom window to device pixels, and both RenderVirtual and DrawArea
 * go through it. The object-type helpers share one table order between stored names, shown texts
 * and check-list rows.
 */
#include "analytics/QZDetectorInfoCommon.h"

#include <QListWidget>
#include <algorithm>
#include <cmath>

#include "supportlib/qzimage.h"
#include "video/QZDirectX.h"

namespace {

// Halves to even, like the renderer's own rounding.
int32_t DetectorRound(double value) {
    // Converting NaN or an infinity to an integer is undefined, so these become 0.
    if (!std::isfinite(value)) return 0;
    return static_cast<int32_t>(std::nearbyint(value));
}

// Both tables are indexed by the same position, which is also the check-list row, so entries must
// be added or reordered in both together.
constexpr const char* kObjectTypeNames[kObjectTypeCount] = {"Human", "Vehicle", "SmallObject", "Other"};
constexpr const char* kObjectTypeTexts[kObjectTypeCount] = {"Human", "Vehicle", "Small Object", "Other"};

bool SameTextIgnoringCase(const std::string& a, const char* b) {
    size_t length = std::char_traits<char>::length(b);
    if (a.size() != length) return false;
    for (size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

// ---- the figure ----

TQZFigure::TQZFigure(const IQZDataPtr& data, const std::string& idKey) : IDKey(idKey) {
    ShowType = true;
    // A virtual call made in a constructor runs this class's own version, so a derived class that
    // overrides LoadFromQZData must read its extra fields itself.
    LoadFromQZData(data);
}

TQZFigure::TQZFigure(const TQZFigure& figure, const std::string& idKey, const IQZDataPtr& data) {
    // Assign also copies the source's IDKey, so the new key is set after it and before the load,
    // which looks the ID up under that key. With a nil record the copied values stay.
    Assign(figure);
    IDKey = idKey;
    ShowType = true;
    LoadFromQZData(data);
}

void TQZFigure::Assign(const TQZFigure& figure) {
    ID = figure.ID;
    BoundingBox = figure.BoundingBox;
    ObjectType = figure.ObjectType;
    Color = figure.Color;
    IDKey = figure.IDKey;
    Tracked = figure.Tracked;
    Direction = figure.Direction;
    HasDirection = figure.HasDirection;
    ShowType = figure.ShowType;
}

void TQZFigure::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    ID = data->GetInt64(IDKey, -1);
    ObjectType = data->GetString("Type", "");
    BoundingBox = LoadRect(data->Exists("BoundingBox") ? data->GetQZData("BoundingBox") : nullptr);
    Tracked = data->GetBoolean("Tracked", false);
    HasDirection = data->Exists("DirectionVector");
    if (HasDirection) {
        IQZDataPtr vector = data->GetQZData("DirectionVector");
        int32_t x = vector->GetInteger("X", 0), y = vector->GetInteger("Y", 0);
        int32_t time = vector->GetInteger("TimeMSec", 1000);
        // A duration of 0 or below would divide by nothing: such a vector is taken as per second.
        if (time <= 0) time = 1000;
        // Scaled to one second: X = 50 over 500 ms becomes 100. The product is formed in double,
        // where x * 1000 cannot overflow as it could in 32 bits.
        Direction = {static_cast<float>(double(x) * 1000.0 / time),
                     static_cast<float>(double(y) * 1000.0 / time)};
    } else {
        Direction = {0, 0};
    }
    // Loading a record sets the colour anew, so a caller that wants a colour of its own must
    // assign it afterwards.
    Color = Tracked ? kFigureTrackedColor : kFigureUntrackedColor;
}

void TQZFigure::Render(TQZDirectX* directX, const TQZRect& rect) {
    RenderSpecRect(directX, TQZFloatRect::FromRect(rect), Color, 1);
    if (!ObjectType.empty() && ShowType && rect.Height() > 30) {
        // Widening by 100 pixels on both sides gives the text room over a narrow box and keeps it
        // centred on the box.
        TQZRect label{rect.Left - 100, rect.Top, rect.Right + 100, rect.Bottom};
        directX->DrawLabel(LocalizeTrackerObjectType(ObjectType), label, kFigureLabelFormat, false);
    }
}

void TQZFigure::RenderInRect(TQZDirectX* directX, const TQZFloatRect& rect) {
    Render(directX, rect.ToRect());
}

void TQZFigure::RenderVirtual(TQZDirectX* directX, const TQZRenderData& renderData) {
    TQZFloatRect box = MagnifyVirtualRect(BoundingBox, renderData).Intersect(renderData.DestRect);
    Render(directX, box.ToRect());
}

// ---- colours ----

uint32_t AlarmPercentColor(double p) {
    uint32_t result = 0;
    // Channels are blended as shares of 1 and rounded back. At p = 0.5 red and green both give
    // trunc(127.5 + 0.5) = 128 and alpha stays 128: 0x80808000. At p = 1.5 red saturates at 255
    // and green at 0. A NaN share gives opaque white.
    for (int shift : {24, 16, 8, 0}) {
        double quiet = ((kAlarmQuietColor >> shift) & 0xFF) / 255.0,
               alarm = ((kAlarmColor >> shift) & 0xFF) / 255.0;
        double v = quiet + (alarm - quiet) * p;
        uint32_t channel;
        if (!(v <= 1))
            channel = 255; // also NaN: a share that is no number saturates
        else if (v < 0)
            channel = 0;
        else
            channel = static_cast<uint32_t>(std::trunc(v * 255 + 0.5));
        result |= channel << shift;
    }
    return result;
}

// ---- readers ----

TQZRect LoadRect(const IQZDataPtr& data) {
    if (!data) return {};
    return {data->GetInteger("X1", 0), data->GetInteger("Y1", 0), data->GetInteger("X2", 0),
            data->GetInteger("Y2", 0)};
}

void LoadAreaFromQZData(const IQZDataPtr& data, bool toPixels, int32_t width, TPoints& points) {
    if (!data) return;
    points.clear();
    for (int32_t i = 0; i < data->GetCount(); ++i) {
        if (data->GetDataTypeByIndex(i) != dtQZData) continue;
        IQZDataPtr item = data->GetQZDataByIndex(i);
        QPoint point(item->GetInteger("X", 0), item->GetInteger("Y", 0));
        points.push_back(toPixels ? VirtualToPixel(point, width) : point);
    }
}

void LoadMaskFromQZData(const IQZDataPtr& data, TQZMask& mask) {
    if (!data) return;
    mask.clear();
    for (int32_t i = 0; i < data->GetCount(); ++i) {
        if (data->GetDataTypeByIndex(i) != dtQZData) continue;
        TPoints area;
        LoadAreaFromQZData(data->GetQZDataByIndex(i), false, 0, area);
        // An area without points is kept too, so mask positions match the nested records; DrawArea
        // skips it later.
        mask.push_back(std::move(area));
    }
}

// ---- drawing ----

void DrawArea(const TPoints& points, const TQZRenderData& renderData, TQZDirectX* directX,
              IQZAreaPaper* paper) {
    if (points.size() < 3) return;
    TPoints mapped;
    mapped.reserve(points.size());
    for (const QPoint& point : points)
        mapped.push_back(MagnifyVirtualPoint(point, renderData));
    // The paper takes precedence over the device. The points are already device pixels, hence
    // false for isVirtual.
    if (paper) {
        paper->AddPolygon(mapped, false);
        paper->ClearSelection();
    } else if (directX) {
        directX->DrawPolygon(mapped, int(mapped.size()) - 1, kAreaOutlineColor);
    }
}

void DrawMask(const TQZMask& mask, const TQZRenderData& renderData, TQZDirectX* directX,
              IQZAreaPaper* paper) {
    for (const TPoints& area : mask)
        DrawArea(area, renderData, directX, paper);
}

void RenderFigures(std::span<TQZFigure* const> figures, TQZDirectX* directX,
                   const TQZRenderData& renderData) {
    for (TQZFigure* figure : figures)
        if (figure) figure->RenderVirtual(directX, renderData);
}

float SpecRectArmLength(const TQZFloatRect& rect) {
    // A 40 x 100 box gives 4 from its width and 10 cut to 6 from its height, so the arms in both
    // directions are 6 long.
    auto clamp = [](float v) { return std::min(6.0f, std::max(2.0f, v)); };
    return std::max(clamp(0.1f * rect.GetWidth()), clamp(0.1f * rect.GetHeight()));
}

void RenderSpecRect(TQZDirectX* directX, const TQZFloatRect& rect, uint32_t color, int32_t lineWidth) {
    float arm = SpecRectArmLength(rect);
    // These device states are set and not put back here, so code drawing afterwards must set the
    // ones it depends on.
    directX->SetTexture(-1);
    directX->SetAlphaTest(false);
    directX->SetAlphaBlending(false);
    auto line = [&](float x0, float y0, float x1, float y1) {
        directX->DrawThickLine(QPoint(DetectorRound(x0), DetectorRound(y0)),
                               QPoint(DetectorRound(x1), DetectorRound(y1)), color, lineWidth);
    };
    const float l = rect.Left, t = rect.Top, r = rect.Right, b = rect.Bottom;
    line(l, t, l + arm, t);
    line(l, t, l, t + arm);
    line(r, t, r - arm, t);
    line(r, t, r, t + arm);
    line(r, b, r - arm, b);
    line(r, b, r, b - arm);
    line(l, b, l + arm, b);
    line(l, b, l, b - arm);
}

// ---- coordinates ----

QPoint VirtualToPixel(QPoint point, int32_t size) {
    return QPoint(kcr::D_GetPixelXByVirtualX(point.x(), size), kcr::D_GetPixelYByVirtualY(point.y(), size));
}

QPoint PixelToVirtual(QPoint point, int32_t size) {
    return QPoint(kcr::D_GetVirtualXByPixelX(point.x(), size), kcr::D_GetVirtualYByPixelY(point.y(), size));
}

int32_t GetPictureWidth(const TQZRenderData& renderData) {
    return DetectorRound(renderData.PictureSize.x());
}
int32_t GetPictureHeight(const TQZRenderData& renderData) {
    return DetectorRound(renderData.PictureSize.y());
}

double GetPictureAspect(const TQZRenderData& renderData) {
    int32_t width = GetPictureWidth(renderData), height = GetPictureHeight(renderData);
    if (width > 0 && height > 0) return double(width) / height;
    return 4.0 / 3.0;
}

int32_t GetCorrectedWidth(const TQZRenderData& renderData) {
    // The result is the width the picture would have with its height kept and the destination's
    // aspect: 800 x 600 and a height of 720 give 960. The 0 for an empty destination makes
    // CorrectVirtualPoint skip the correction.
    if (renderData.DestRect.GetHeight() == 0) return 0;
    return DetectorRound(double(renderData.DestRect.GetWidth()) / renderData.DestRect.GetHeight() *
                         GetPictureHeight(renderData));
}

QPoint CorrectVirtualPoint(QPoint point, int32_t pictureWidth, int32_t targetWidth) {
    if (pictureWidth <= 0 || targetWidth <= 0) return point;
    // x is scaled about the picture's centre while the pixel row stays. From width 1280 to 960,
    // pixel 320,360 becomes (320 - 640) * 0.75 + 480 = 240,360. Converting back with the target
    // width then also changes the virtual y, as one size serves both axes.
    QPoint pixel = VirtualToPixel(point, pictureWidth);
    pixel.setX(DetectorRound((pixel.x() - pictureWidth / 2.0) * (double(targetWidth) / pictureWidth) +
                             targetWidth / 2.0));
    return PixelToVirtual(pixel, targetWidth);
}

QPoint MagnifyVirtualPoint(QPoint point, const TQZRenderData& renderData) {
    int32_t pictureWidth = GetPictureWidth(renderData);
    if (pictureWidth >= 1) point = CorrectVirtualPoint(point, pictureWidth, GetCorrectedWidth(renderData));
    const TQZFloatRect& dest = renderData.DestRect;
    double width = dest.GetWidth(), height = dest.GetHeight();
    QPoint s = VirtualToPixel(point, DetectorRound(width));
    double zoomWidth = renderData.ZoomWindow.GetWidth();
    // One factor from the zoom window's width serves both axes, and a width of 0 or less means no
    // zoom. With a destination 800 wide and a zoom window starting at 0.25 with width 0.5, k is 2
    // and s.x = 300 gives 800 * (2 * 300 / 800 - 2 * 0.25) = 200, to which dest.Left is added.
    double k = zoomWidth > 0 ? 1.0 / zoomWidth : 1.0;
    // Written as the zoom is defined; an empty destination maps everything onto its corner.
    double x = width != 0 ? width * (k * s.x() / width - k * renderData.ZoomWindow.Left) : 0;
    double y = height != 0 ? height * (k * s.y() / height - k * renderData.ZoomWindow.Top) : 0;
    return QPoint(DetectorRound(x + dest.Left), DetectorRound(y + dest.Top));
}

TQZFloatRect MagnifyVirtualRect(const TQZRect& rect, const TQZRenderData& renderData) {
    QPoint a = MagnifyVirtualPoint({rect.Left, rect.Top}, renderData);
    QPoint b = MagnifyVirtualPoint({rect.Right, rect.Bottom}, renderData);
    return TQZFloatRect::Create(float(a.x()), float(a.y()), float(b.x()), float(b.y()));
}

// ---- object types ----

std::string LocalizeTrackerObjectType(const std::string& name) {
    // Case is ignored here but not in GetObjectTypeIndex: "human" is shown as "Human", yet its
    // index is 255.
    for (int i = 0; i < kObjectTypeCount; ++i)
        if (SameTextIgnoringCase(name, kObjectTypeNames[i])) return kObjectTypeTexts[i];
    return "Unknown";
}

void GetObjectTypeEnum(int position, std::string& name) {
    if (position >= 0 && position < kObjectTypeCount) name = kObjectTypeNames[position];
}

int GetObjectTypeIndex(const std::string& name) {
    for (int i = 0; i < kObjectTypeCount; ++i)
        if (name == kObjectTypeNames[i]) return i;
    return 255;
}

void FillTrackerObjectTypeCheckListBox(QListWidget* box) {
    if (!box) return;
    box->clear();
    for (const char* text : kObjectTypeTexts) {
        auto* item = new QListWidgetItem(QString::fromUtf8(text), box);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

void LoadTrackerObjectTypeCheckListBox(QListWidget* box, const IQZDataPtr& data) {
    if (!box || !data) return;
    // Clearing first makes the ticks mirror the record. Unknown names get position 255, which the
    // range test below drops.
    for (int row = 0; row < box->count(); ++row)
        box->item(row)->setCheckState(Qt::Unchecked);
    for (int32_t i = 0; i < data->GetCount(); ++i) {
        if (data->GetDataTypeByIndex(i) != dtString) continue;
        int position = GetObjectTypeIndex(data->GetStringByIndex(i));
        if (position < kObjectTypeCount && position < box->count())
            box->item(position)->setCheckState(Qt::Checked);
    }
}

IQZDataPtr SaveTrackerObjectTypeCheckListBox(QListWidget* box) {
    IQZDataPtr data = CreateQZData();
    if (!box) return data;
    // The stored name goes out, not the row's text, as LoadTrackerObjectTypeCheckListBox compares
    // names exactly: row 2 is saved as "SmallObject", not "Small Object".
    for (int row = 0; row < box->count() && row < kObjectTypeCount; ++row)
        if (box->item(row)->checkState() == Qt::Checked) data->AddString(kObjectTypeNames[row]);
    return data;
}

void AddSwitchMenuItem(const IQZPopUpItemPtr& item, const std::string& caption, bool& value) {
    bool* target = &value;
    item->AddChild(caption, 0, value, [target](const IQZPopUpItemPtr& clicked) {
        *target = !*target;
        // The mark is set from the flipped value rather than toggled, so both agree even if the
        // value changed after the menu was built.
        if (clicked) clicked->SetChecked(*target);
    });
}
