#pragma once
// The drawing paper: the vector editor over a video control. It owns the figures, keeps the selection, the
// groups and the limits, decides what a mouse event means and paints the figures on the control's device.
// The overlays use a second form made for a fixed rectangle, only to draw stored polygons.
//
// The figures draw their shapes through the paper's own object renderer, whose device is always the paper's
// (SetDirectX sets both; painting sets it first). Device state (blending, textures, stencil) and labels go
// to the device itself.
//
// The cursor is not grabbed: while a figure is drawn or dragged, mouse positions are clamped to the
// control's client rectangle instead.
#include <QPoint>
#include <QWidget>
#include <climits>
#include <functional>
#include <memory>
#include <vector>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZDirectXObjectRenderer.h"
#include "analytics/QZPaperFigures.h"

class TQZVirtualPaper;
class TQZPaperThresholdDirection;
class TQZPaperPerspctivedDirection;
class TQZPaperPerspctiveCalibrator;

// The figures under the last position, for cycling through overlapping ones with double clicks.
class TQZSelectionList {
  public:
    explicit TQZSelectionList(TQZVirtualPaper* paper) : Paper(paper) {}
    // False when the position or the figures under it did not change.
    bool Update(int32_t x, int32_t y);
    // The next figure after the current one, skipping the paper's selected figure unless it is the only one.
    TQZPaperPoints* Next();
    int GetCount() const { return int(Items.size()); }
    TQZPaperPoints* GetItem(int index) const;
    void Clear();
    void Remove(const TQZPaperPoints* figure);

    std::vector<TQZPaperPoints*> Items;
    int32_t CurrentIndex = -1;
    TQZVirtualPaper* Paper;
    QPoint LastPosition{-1, -1};
};

class TQZVirtualPaper : public IQZAreaPaper {
  public:
    using TFigureEvent = std::function<void(TQZVirtualPaper* paper, TQZPaperPoints* figure)>;

    TQZVirtualPaper(QWidget* control, TQZVirtualPaperMode mode);
    // A paper fixed to a rectangle (the overlays draw stored figures with it).
    static std::unique_ptr<TQZVirtualPaper> CreateForRect(QWidget* control, TQZVirtualPaperMode mode,
                                                          const TQZRect& rect);
    ~TQZVirtualPaper() override;
    TQZVirtualPaper(const TQZVirtualPaper&) = delete;
    TQZVirtualPaper& operator=(const TQZVirtualPaper&) = delete;

    void SetPaperRect(const TQZRect& rect);

    void MouseDown(TQZMouseButton button, int32_t x, int32_t y, TQZShiftState shift);
    void MouseMove(TQZShiftState shift, int32_t x, int32_t y);
    void MouseUp(TQZMouseButton button, int32_t x, int32_t y, TQZShiftState shift);

    void Paint(TQZDirectX* directX);
    void PaintInRect(TQZDirectX* directX, const TQZFloatRect& rect);

    // The device the paper and its renderer draw on.
    void SetDirectX(TQZDirectX* directX);
    TQZDirectXObjectRenderer& ObjectRenderer() const { return *Renderer; }
    // Replaces the renderer (a test's recording one); it takes the paper's device.
    void SetObjectRenderer(std::unique_ptr<TQZDirectXObjectRenderer> renderer);
    // Every paper made from now on gets its renderer from Factory (nullptr: the plain renderer). For tests.
    static void SetRendererFactoryForTest(std::function<std::unique_ptr<TQZDirectXObjectRenderer>()> factory);

    int GetCount() const { return int(Items.size()); }
    TQZPaperPoints* GetItem(int index) const;
    int IndexOf(const TQZPaperPoints* figure) const;
    template <class T> T* GetItemOfClass(int n) const;
    template <class T> int GetItemCountOfClass() const;
    TQZPaperLine* GetLine(int n) const { return GetItemOfClass<TQZPaperLine>(n); }
    TQZPaperPolygon* GetPolygon(int n) const { return GetItemOfClass<TQZPaperPolygon>(n); }
    TQZPaperRectangle* GetRectangle(int n) const { return GetItemOfClass<TQZPaperRectangle>(n); }
    TQZPaperThresholdDirection* GetThresholdDirection(int n) const;
    TQZPaperLine* FindLine(QPoint virtualA, QPoint virtualB) const;
    int GetGroupItemCount(int32_t group) const;

    TQZPaperLine* AddLine(QPoint a, QPoint b, bool isVirtual);
    TQZPaperDirection* AddDirection(QPoint a, QPoint b, bool isVirtual);
    TQZPaperRectangle* AddRectangle(QPoint a, QPoint b, bool isVirtual);
    TQZPaperAutoPTZCalibrator* AddAutoPTZCalibrator(QPoint a, QPoint b, bool isVirtual);
    // The overlays' form (DrawArea): added, not left selected.
    void AddPolygon(const TPoints& points, bool isVirtual) override;
    // The editor's form: added and selected.
    TQZPaperPolygon* AddPolygonFigure(const TPoints& points, bool isVirtual);
    // Nothing for nil or fewer than 3 entries.
    TQZPaperPolygon* AddPolygonFromQZData(const IQZDataPtr& data, bool isVirtual);
    TQZPaperTripWire* AddTripWire(const TPoints& points, bool isVirtual);
    TQZPaperTripWire* AddTripWireFromQZData(const IQZDataPtr& data, bool isVirtual);
    // Start and length in pixels, angles in degrees.
    TQZPaperThresholdDirection* AddThresholdDirection(QPoint start, bool showThresholds,
                                                      double thresholdAngle, double directionAngle,
                                                      int32_t length);
    // Thicknesses are pixels unless isVirtual.
    TQZPaperPerspctivedDirection* AddPerspectiveDirection(QPoint corner0, QPoint corner1, QPoint corner2,
                                                          QPoint corner3, int32_t thickness01,
                                                          int32_t thickness23, bool isVirtual);
    // The first four entries {"X", "Y"} (virtual) as corners; nothing for nil or fewer entries.
    TQZPaperPerspctivedDirection* AddPerspectiveDirectionFromQZData(const IQZDataPtr& data);
    TQZPaperPerspctiveCalibrator* AddPerspectiveCalibrator(QPoint corner0, QPoint corner1, QPoint corner2,
                                                           QPoint corner3, QPoint height0Top,
                                                           QPoint height1Top, bool isVirtual);

    // Also takes the figure out of the selection list.
    void Delete(TQZPaperPoints* figure);
    void DeleteSelected() { Delete(Selected); }
    void Clear();
    void ClearSelection() override { Selection.Clear(); }

    void Select(TQZPaperPoints* figure);
    void SetActiveGroup(int32_t group, bool selectFirst);
    void AddGroup();
    void DeleteGroup();
    void SetModeLimit(TQZVirtualPaperMode mode, int32_t limit) { ModeLimits[mode] = limit; }

    // Ends the trip wire or polygon still being drawn as the right button would: kept (and selected) with
    // enough points (2 for a wire, 3 for a polygon), freed otherwise. A page calls it before it saves its
    // figures, so a region the operator sees is never dropped for want of the closing click.
    void FinishDrawnFigure();
    IQZDataPtr SavePolygonsToQZData(int32_t group) const;
    void LoadPolygonsFromQZData(const IQZDataPtr& data);

    // A virtual point through the correction widths, when both are set.
    QPoint CorrectVirtual(QPoint point) const;

    TQZVirtualPaperMode Mode;
    QWidget* Control;
    TQZDirectX* DirectX = nullptr;
    std::unique_ptr<TQZDirectXObjectRenderer> Renderer; // made with the paper, without a device
    std::vector<std::unique_ptr<TQZPaperPoints>> Items;
    bool Editing = false;
    TQZPaperPoints* Selected = nullptr;
    TQZRect TargetRect;
    int32_t MaxObjects = INT_MAX;
    bool Drawing = false;
    TQZRect PaperRect;
    QPoint PresetStart;
    int32_t GroupCount = 1;
    int32_t ModeLimits[kPaperModeCount];
    int32_t ActiveGroup = 0;
    bool PaperRectFixed = false;
    bool UsePresetStart = false;
    bool RubberRight = false, RubberBottom = false;
    TQZSelectionList Selection{this};
    int FillTexture = -1;
    std::function<void(TQZVirtualPaper* paper, int32_t group)> OnGroupChange;
    std::unique_ptr<TQZPaperPoints> NewFigure;
    TFigureEvent OnAdd;
    bool DrawOnlyModeFigures = false;
    bool FillAllPolygons = false;
    int32_t CorrectionTargetWidth = -1;
    bool HitOnlyModeFigures = false;
    bool TexturedFill = false;
    TFigureEvent OnSelect;
    int32_t CorrectionSourceWidth = -1;
    std::function<void(TQZVirtualPaper* paper)> OnBeforeFill;
    TFigureEvent OnFigureDrawn;

  private:
    bool SelectAt(TQZMouseButton button, int32_t x, int32_t y, TQZShiftState shift);
    bool StartedDrag(TQZPaperPoints* figure);
    void StopDrawing();
    void FinishDrawing(int minimumPoints);
    bool CanCreate() const;
    void StartFigure(std::unique_ptr<TQZPaperPoints> figure);
    template <class T> T* Append(std::unique_ptr<T> figure);
    void Repaint();
    QPoint Confined(int32_t x, int32_t y) const;
    void FillPolygons();
    void PaintFigures(bool polygonFill, bool newFigureSelected);
    std::vector<TQZPaperPolygon*> FillOrder() const;
};

template <class T> T* TQZVirtualPaper::GetItemOfClass(int n) const {
    for (const auto& item : Items)
        if (auto* figure = dynamic_cast<T*>(item.get()))
            if (n-- == 0) return figure;
    return nullptr;
}

template <class T> int TQZVirtualPaper::GetItemCountOfClass() const {
    int count = 0;
    for (const auto& item : Items)
        if (dynamic_cast<T*>(item.get())) ++count;
    return count;
}
