#pragma once
// What every detector kind uses to read and draw its records: the tracked-object figure, the object-type
// vocabulary and its check-list helpers, the readers of rectangles, areas and masks, the mapping of virtual
// coordinates (0..16384, one size for both axes) through a render data record to device pixels, and the
// corner-mark rectangle.
#include <QPoint>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "video/QZAnalyticsServices.h"
#include "video/QZDirectXTypes.h"
#include "video/QZPopUpManager.h"

class QListWidget;
class TQZDirectX;

// An area: points in drawing order. A mask: a list of areas.
using TPoints = std::vector<QPoint>;
using TQZMask = std::vector<TPoints>;

// What the overlays need of a drawing paper (analytics/QZVirtualPaper.h implements it): DrawArea hands it
// the mapped polygons, which the paper then draws in its own style when the caller paints it.
class IQZAreaPaper {
  public:
    virtual ~IQZAreaPaper() = default;
    virtual void AddPolygon(const TPoints& points, bool isVirtual) = 0;
    virtual void ClearSelection() = 0;
};

// Figure colours: tracked yellow, untracked silver, both half transparent.
inline constexpr uint32_t kFigureTrackedColor = 0x80FFFF00;
inline constexpr uint32_t kFigureUntrackedColor = 0x80C0C0C0;
// Alarm colours of the kinds that report an alarm share.
inline constexpr uint32_t kAlarmQuietColor = 0x8000FF00;
inline constexpr uint32_t kAlarmColor = 0x80FF0000;
// Outline of an area drawn without a paper.
inline constexpr uint32_t kAreaOutlineColor = 0xFFFF0000;
// Text format of the type label: DT_CENTER | DT_BOTTOM.
inline constexpr uint32_t kFigureLabelFormat = 9;

// One tracked object of a record.
class TQZFigure {
  public:
    // Create: stores the ID key, shows the type label and reads the record.
    TQZFigure(const IQZDataPtr& data, const std::string& idKey);
    // CreateCopy: every field of figure, then the record read over it.
    TQZFigure(const TQZFigure& figure, const std::string& idKey, const IQZDataPtr& data);
    virtual ~TQZFigure() = default;

    // Corner marks in Color and, above 30 pixels of height, the type label under the box's bottom edge.
    virtual void Render(TQZDirectX* directX, const TQZRect& rect);
    // A nil record changes nothing.
    virtual void LoadFromQZData(const IQZDataPtr& data);
    virtual void RenderInRect(TQZDirectX* directX, const TQZFloatRect& rect);
    // The box mapped through renderData and cut to its destination rectangle.
    virtual void RenderVirtual(TQZDirectX* directX, const TQZRenderData& renderData);
    void Assign(const TQZFigure& figure);

    int64_t ID = -1;
    TQZRect BoundingBox;
    std::string ObjectType;
    uint32_t Color = 0;
    std::string IDKey;
    bool Tracked = false;
    TQZVector2 Direction; // virtual units per second
    bool HasDirection = false;
    bool ShowType = true;
};

// Each channel from the quiet to the alarm colour by share p, saturating outside 0..1.
uint32_t AlarmPercentColor(double p);

// "X1", "Y1", "X2", "Y2", each 0 when absent; all 0 for nil.
TQZRect LoadRect(const IQZDataPtr& data);
// One point per item; with toPixels both coordinates are converted for the size width. Nil: nothing.
void LoadAreaFromQZData(const IQZDataPtr& data, bool toPixels, int32_t width, TPoints& points);
void LoadMaskFromQZData(const IQZDataPtr& data, TQZMask& mask);

// Fewer than three points draw nothing. With a paper the mapped polygon joins it; without one its outline is
// drawn in opaque red.
void DrawArea(const TPoints& points, const TQZRenderData& renderData, TQZDirectX* directX,
              IQZAreaPaper* paper);
void DrawMask(const TQZMask& mask, const TQZRenderData& renderData, TQZDirectX* directX, IQZAreaPaper* paper);
// RenderVirtual of every figure; nil elements are skipped.
void RenderFigures(std::span<TQZFigure* const> figures, TQZDirectX* directX, const TQZRenderData& renderData);
// Corner marks: arms of max(clamp(W / 10, 2, 6), clamp(H / 10, 2, 6)) pixels.
void RenderSpecRect(TQZDirectX* directX, const TQZFloatRect& rect, uint32_t color, int32_t lineWidth);
float SpecRectArmLength(const TQZFloatRect& rect);

// The picture size a render data record carries (0, 0 when none is given).
int32_t GetPictureWidth(const TQZRenderData& renderData);
int32_t GetPictureHeight(const TQZRenderData& renderData);
QPoint CorrectVirtualPoint(QPoint point, int32_t pictureWidth, int32_t targetWidth);
QPoint MagnifyVirtualPoint(QPoint point, const TQZRenderData& renderData);
TQZFloatRect MagnifyVirtualRect(const TQZRect& rect, const TQZRenderData& renderData);
double GetPictureAspect(const TQZRenderData& renderData);
int32_t GetCorrectedWidth(const TQZRenderData& renderData);

// The support library's conversions with one size for both axes.
QPoint VirtualToPixel(QPoint point, int32_t size);
QPoint PixelToVirtual(QPoint point, int32_t size);

// Object types: "Human", "Vehicle", "SmallObject", "Other".
inline constexpr int kObjectTypeCount = 4;
// The shown text of a stored name, compared without regard to case; "Unknown" for anything else.
std::string LocalizeTrackerObjectType(const std::string& name);
// The stored name of positions 0..3; other positions leave name unchanged.
void GetObjectTypeEnum(int position, std::string& name);
// Exact comparison; 255 when none of the four.
int GetObjectTypeIndex(const std::string& name);
void FillTrackerObjectTypeCheckListBox(QListWidget* box);
void LoadTrackerObjectTypeCheckListBox(QListWidget* box, const IQZDataPtr& data);
IQZDataPtr SaveTrackerObjectTypeCheckListBox(QListWidget* box);

// A check item under item, checked from value, whose click flips value and the item's check mark (the display
// switches of the kinds' menus; value belongs to a settings object that outlives the menu).
void AddSwitchMenuItem(const IQZPopUpItemPtr& item, const std::string& caption, bool& value);

// A kind's owned figure list: the figure at a position (nil outside) and all of them drawn.
template <class T> TQZFigure* FigureAt(const std::vector<std::unique_ptr<T>>& figures, int32_t index) {
    if (index < 0 || size_t(index) >= figures.size()) return nullptr;
    return figures[size_t(index)].get();
}
template <class T>
void RenderFigures(const std::vector<std::unique_ptr<T>>& figures, TQZDirectX* directX,
                   const TQZRenderData& renderData) {
    std::vector<TQZFigure*> list;
    for (const auto& figure : figures)
        list.push_back(figure.get());
    RenderFigures(std::span<TQZFigure* const>(list), directX, renderData);
}
