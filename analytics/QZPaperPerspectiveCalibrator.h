#pragma once
// The perspective calibrator of the camera calibration dialog: a ground rectangle seen in perspective (its
// corners lie on the floor of the scene) and two vertical height markers standing on two of its corners.
// Marker 0 stands on corner 0; marker 1 on corner 3 while the figure is rectangular, else on corner 2, and
// it keeps its vector when it jumps between them. The corners are dragged as the perspective figure's.
#include <functional>

#include "analytics/QZPaperPerspectiveDirection.h"

// Marker drags.
inline constexpr uint8_t hdNone = 0, hdTop0 = 1, hdTop1 = 2;

class TQZPaperPerspctiveCalibrator : public TQZPaperPerspctivedDirection {
  public:
    using TRenderEvent = std::function<void(TQZPaperPerspctiveCalibrator* figure)>;

    TQZPaperPerspctiveCalibrator(QWidget* control, QPoint start, QPoint end, TQZVirtualPaper* paper);
    TQZPaperPerspctiveCalibrator(QWidget* control, QPoint corner0, QPoint corner1, QPoint corner2,
                                 QPoint corner3, QPoint height0Top, QPoint height1Top, bool isVirtual,
                                 TQZVirtualPaper* paper);

    bool ContainsPoint(int32_t x, int32_t y) override;
    void Render(TQZDirectX* directX, const TQZRect& paperRect, bool selected) override;
    void MouseUp(TQZMouseButton button, TQZShiftState shift, int32_t x, int32_t y) override;
    void MouseDown(TQZMouseButton button, TQZShiftState shift, int32_t x, int32_t y) override;
    void MouseMove(TQZShiftState shift, int32_t x, int32_t y) override;
    TQZVirtualPaperMode GetMode() const override { return pmCalibrator; }
    void DrawingMove(int32_t x, int32_t y) override;

    // Every corner's angle within 85 to 95 degrees, walking corner 1, 0, 3, 2.
    bool ComputeRectangular() const;
    TQZVector2 GetHeight0Base() const;
    TQZVector2 GetHeight1Base() const;
    TQZVector2 GetHeight0Top() const;
    TQZVector2 GetHeight1Top() const;
    QPoint GetHeight0BaseVirtual() const;
    QPoint GetHeight1BaseVirtual() const;
    QPoint GetHeight0TopVirtual() const;
    QPoint GetHeight1TopVirtual() const;
    // The ±3 pixel handle around a top, float edges rounded outwards.
    static TQZRect TopHandle(TQZVector2 top);

    TQZVector2 Height0Vector{0, -100};
    TQZVector2 Height1Vector{0, -100};
    TRenderEvent OnEndRender;
    bool ShowArrows = true;
    TRenderEvent OnStartRender;
    uint8_t HeightDrag = hdNone;
    bool IsRectangular = false;
};
