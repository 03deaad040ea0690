#pragma once
// The animation state of one element drawn by the renderer: a fade of its A8R8G8B8 colour and an eased move
// and resize of its rectangle. The animator never runs by itself: its owner steps it from a timer (the slide
// show's 20 ms timer, once per drawn frame in the map renderers) with the milliseconds to advance, and reads
// the colour and rectangle back. Both animations wait for a start delay on the 32-bit tick count and run at a
// speed factor: one unit of progress takes 200 / Speed milliseconds of steps.
// UI thread only; nothing is locked.
#include <cstdint>
#include <memory>

#include "foundation/QZGuid.h"
#include "video/QZDirectXTypes.h"

// {60FA0645-18BF-482C-8FC1-869B975A4DE4}
inline constexpr TGUID IID_IQZSlideShowAnimator{
    0x60FA0645, 0x18BF, 0x482C, {0x8F, 0xC1, 0x86, 0x9B, 0x97, 0x5A, 0x4D, 0xE4}};

class IQZSlideShowAnimator {
  public:
    virtual ~IQZSlideShowAnimator() = default;
    // The number of holders of the object.
    virtual int GetRefCount() const = 0;
    virtual uint8_t GetFlags() const = 0;
    virtual void AnimationFinished(bool isColor) = 0;
    virtual uint32_t GetColor() const = 0;
    virtual double GetColorProgress() const = 0;
    // True when the fade ended in this step.
    virtual bool AnimateColor(uint32_t milliseconds) = 0;
    virtual bool StartColorAnimation(uint32_t fromColor, uint32_t toColor, double speed, uint32_t delay,
                                     uint8_t flags) = 0;
    virtual bool IsColorAnimating() const = 0;
    virtual bool IsColorStarted() const = 0;
    virtual uint32_t GetTargetColor() const = 0;
    virtual void FinishColorAnimation() = 0;
    // True when the move has ended.
    virtual bool AnimateMove(uint32_t milliseconds) = 0;
    // True when anything is to move.
    virtual bool StartMove(const TQZFloatRect& fromRect, const TQZFloatRect& toRect, double speed,
                           uint32_t delay, uint8_t flags) = 0;
    virtual void SetRect(const TQZFloatRect& rect) = 0;
};
using IQZSlideShowAnimatorPtr = std::shared_ptr<IQZSlideShowAnimator>;

// Colours as four singles, each 0 to 1.
struct TQZAnimatorColor {
    float R = 0, G = 0, B = 0, A = 0;
};
// A byte b becomes b * (1 / 255); a single becomes 255 above 1, 0 below 0, else trunc(x * 255 + 0.5).
TQZAnimatorColor AnimatorColorFromARGB(uint32_t color);
uint32_t AnimatorColorToARGB(const TQZAnimatorColor& color);
uint8_t AnimatorSingleToByte(float value);

// The flag that makes a hidden element visible when its fade begins.
constexpr uint8_t kAnimatorShowOnColorStart = 8;

// Made through std::make_shared (GetRefCount counts the shared owners). Rows and stills of the slide show
// derive from it and override SetRect and AnimationFinished.
class TQZSlideShowAnimator : public IQZSlideShowAnimator,
                             public std::enable_shared_from_this<TQZSlideShowAnimator> {
  public:
    using TTickSource = uint32_t (*)();
    // tickCount: the millisecond tick the delays count on (nullptr = GetTickCount).
    explicit TQZSlideShowAnimator(TTickSource tickCount = nullptr);

    int GetRefCount() const override;
    uint8_t GetFlags() const override { return m_flags; }
    void AnimationFinished(bool isColor) override {}
    uint32_t GetColor() const override { return AnimatorColorToARGB(m_color); }
    double GetColorProgress() const override { return m_colorProgress; }
    bool AnimateColor(uint32_t milliseconds) override;
    bool StartColorAnimation(uint32_t fromColor, uint32_t toColor, double speed, uint32_t delay,
                             uint8_t flags) override;
    bool IsColorAnimating() const override { return m_colorAnimating; }
    bool IsColorStarted() const override { return m_colorStarted; }
    uint32_t GetTargetColor() const override { return AnimatorColorToARGB(m_targetColor); }
    void FinishColorAnimation() override;
    bool AnimateMove(uint32_t milliseconds) override;
    bool StartMove(const TQZFloatRect& fromRect, const TQZFloatRect& toRect, double speed, uint32_t delay,
                   uint8_t flags) override;
    void SetRect(const TQZFloatRect& rect) override { m_currentRect = rect; }

    // State the owners and their drawing read.
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    const TQZFloatRect& GetCurrentRect() const { return m_currentRect; }
    bool IsMoving() const { return m_moving; }
    bool IsMoveFinished() const { return m_moveFinished; }
    double GetMoveProgress() const { return m_moveProgress; }
    double GetAcceleration() const { return m_acceleration; }
    // The rectangle the current (or last) move heads for.
    const TQZFloatRect& GetMoveTargetRect() const { return m_targetRect; }
    // Jumps to the progress (a new element keeps pace with the one it starts beside).
    void SetMoveProgress(double progress) { m_moveProgress = progress; }
    // Ends a running move at its target: the next step reports the end.
    void FinishMove();

  protected:
    uint32_t Now() const;

  private:
    TTickSource m_tickCount;
    uint8_t m_flags = 0;
    bool m_visible = true;
    bool m_colorStarted = false;
    double m_moveProgress = 0;
    double m_moveSpeed = 1.0;
    bool m_moving = false;
    float m_sizeDeltaX = 0, m_sizeDeltaY = 0;
    bool m_moveFinished = false;
    TQZFloatRect m_targetRect, m_sourceRect;
    double m_acceleration = 1.0;
    uint32_t m_moveStartTick = 0;
    float m_centreDeltaX = 0, m_centreDeltaY = 0;
    TQZFloatRect m_currentRect;
    float m_sourceCentreX = 0, m_sourceCentreY = 0;
    uint32_t m_moveDelay = 0;
    double m_colorSpeed = 1.0;
    TQZAnimatorColor m_color;
    bool m_colorAnimating = false;
    uint32_t m_colorStartTick = 0;
    TQZAnimatorColor m_targetColor;
    uint32_t m_colorDelay = 0;
    TQZAnimatorColor m_startColor;
    double m_colorProgress = 1.0;
};
