#pragma once
// The paper figure of a movement direction with an angular tolerance: a red main arrow of fixed length from
// a start point and two blue threshold arrows at plus and minus the tolerance around it. Dragging the tip
// turns the direction (the tolerance turns with it), dragging a threshold arrow widens or narrows the
// tolerance (the other arrow mirrors it across the main one), and the start point moves the whole figure.
//
// Angles: the direction angle grows counter-clockwise on screen from the positive X axis, 0 to 360 degrees;
// the threshold angle is the unsigned angle between the main arrow and threshold arrow A, 0 to 180 degrees.
#include <string>

#include "analytics/QZPaperFigures.h"

// The drag the figure's own mouse-down starts on an arrow (moving by the start point is dsMove).
inline constexpr int32_t dsTip = dsFigure;

// Hit parts.
inline constexpr uint8_t tpNone = 0, tpMain = 1, tpThresholdA = 2, tpThresholdB = 3;

// The text of an angle label: rounded half away from zero, no decimals, then the ring sign U+02DA.
std::string ThresholdAngleLabel(double degrees);

class TQZPaperThresholdDirection : public TQZPaperLine {
  public:
    TQZPaperThresholdDirection(QWidget* control, QPoint start, int32_t length, double directionAngle,
                               double thresholdAngle, bool showThresholds, TQZVirtualPaper* paper);

    bool ContainsPoint(int32_t x, int32_t y) override;
    void Render(TQZDirectX* directX, const TQZRect& paperRect, bool selected) override;
    void MouseUp(TQZMouseButton button, TQZShiftState shift, int32_t x, int32_t y) override;
    void MouseDown(TQZMouseButton button, TQZShiftState shift, int32_t x, int32_t y) override;
    void MouseMove(TQZShiftState shift, int32_t x, int32_t y) override;
    TQZVirtualPaperMode GetMode() const override { return pmThresholdedDirection; }

    void SetDirectionAngle(double degrees);
    void SetThresholdAngle(double degrees);
    double GetDirectionAngle() const;
    double GetThresholdAngle() const;
    // Turns the part in HitPart towards the mouse (the paper uses it with HitPart 1 while the figure is
    // drawn).
    void TipDrag(int32_t x, int32_t y);
    // The two label texts as drawn.
    std::string DirectionLabel() const { return ThresholdAngleLabel(GetDirectionAngle()); }
    std::string ThresholdLabel() const { return ThresholdAngleLabel(GetThresholdAngle()); }

    TQZVector2 DirectionVector;
    // Pixels; the line's own Length() is the distance of its two points.
    int32_t Length;
    float ArrowWidth;
    bool ShowThresholds;
    uint8_t HitPart = tpMain;
    TQZVector2 ThresholdA, ThresholdB;
    float ThresholdArrowWidth;

  private:
    // Scales the moved threshold vector to 0.8 of the length and mirrors it into the other one.
    void SetTresholdVector(TQZVector2& moved, TQZVector2& other);
};
