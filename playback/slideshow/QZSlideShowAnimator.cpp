#include "playback/slideshow/QZSlideShowAnimator.h"

#include <algorithm>
#include <cmath>

#include "foundation/QZTickCount.h"

namespace {

// Ten steps of 0.1 add up to 0.9999999999999999: a fade or move counts as ended this close to 1, so the
// tenth 20 ms step of a fade at speed 1 ends it.
constexpr double kProgressEnd = 1.0 - 1e-9;

float Lerp(float from, float to, double progress) {
    return static_cast<float>(from + (to - from) * progress);
}

} // namespace

uint8_t AnimatorSingleToByte(float value) {
    if (value > 1) return 255;
    if (value < 0) return 0;
    return static_cast<uint8_t>(std::trunc(value * 255.0f + 0.5f));
}

TQZAnimatorColor AnimatorColorFromARGB(uint32_t color) {
    constexpr float kByte = 1.0f / 255.0f;
    return {static_cast<float>((color >> 16) & 0xFF) * kByte, static_cast<float>((color >> 8) & 0xFF) * kByte,
            static_cast<float>(color & 0xFF) * kByte, static_cast<float>(color >> 24) * kByte};
}

uint32_t AnimatorColorToARGB(const TQZAnimatorColor& color) {
    return (uint32_t(AnimatorSingleToByte(color.A)) << 24) | (uint32_t(AnimatorSingleToByte(color.R)) << 16) |
           (uint32_t(AnimatorSingleToByte(color.G)) << 8) | uint32_t(AnimatorSingleToByte(color.B));
}

TQZSlideShowAnimator::TQZSlideShowAnimator(TTickSource tickCount)
    : m_tickCount(tickCount), m_color(AnimatorColorFromARGB(0xFF000000)) {}

uint32_t TQZSlideShowAnimator::Now() const {
    return m_tickCount ? m_tickCount() : GetTickCount();
}

int TQZSlideShowAnimator::GetRefCount() const {
    return static_cast<int>(weak_from_this().use_count());
}

bool TQZSlideShowAnimator::StartColorAnimation(uint32_t fromColor, uint32_t toColor, double speed,
                                               uint32_t delay, uint8_t flags) {
    m_color = AnimatorColorFromARGB(fromColor);
    m_startColor = m_color;
    m_targetColor = AnimatorColorFromARGB(toColor);
    m_colorSpeed = speed;
    m_colorDelay = delay;
    m_colorAnimating = true;
    m_colorStartTick = Now();
    m_colorStarted = false;
    m_colorProgress = 0;
    m_flags |= flags;
    return true;
}

bool TQZSlideShowAnimator::AnimateColor(uint32_t milliseconds) {
    // The unsigned difference keeps the delay right across the wrap of the tick count.
    if (Now() - m_colorStartTick <= m_colorDelay) return false;
    if (m_flags & kAnimatorShowOnColorStart) m_visible = true;
    // The step shows the colour of the progress before it: the first step shows the start colour.
    const double progress = m_colorProgress;
    m_color = {
        Lerp(m_startColor.R, m_targetColor.R, progress), Lerp(m_startColor.G, m_targetColor.G, progress),
        Lerp(m_startColor.B, m_targetColor.B, progress), Lerp(m_startColor.A, m_targetColor.A, progress)};
    m_colorProgress = progress + milliseconds / (200.0 / m_colorSpeed);
    bool ended = false;
    if (m_colorProgress >= kProgressEnd) {
        m_colorAnimating = false;
        m_color = m_targetColor;
        m_colorProgress = 1.0;
        ended = true;
    }
    m_colorStarted = true;
    return ended;
}

void TQZSlideShowAnimator::FinishColorAnimation() {
    m_visible = true;
    if (!m_colorAnimating) return;
    m_color = m_targetColor;
    // The delay counts as passed, so the next step ends the fade and reports it (also just after a wrap of
    // the tick count, where a start tick of 0 would still lie within the delay).
    m_colorStartTick = Now() - m_colorDelay - 1;
    m_colorProgress = 1.0;
}

void TQZSlideShowAnimator::FinishMove() {
    if (m_moving && !m_moveFinished) SetRect(m_targetRect);
    m_moveProgress = 1.0;
    m_moveFinished = true;
    m_moveDelay = 0;
}

bool TQZSlideShowAnimator::StartMove(const TQZFloatRect& fromRect, const TQZFloatRect& toRect, double speed,
                                     uint32_t delay, uint8_t flags) {
    if (m_moveFinished) {
        m_moveProgress = 0;
        m_moveFinished = false;
        m_acceleration = 1.0;
    }
    m_moveSpeed = speed;
    m_flags |= flags;
    m_moving = true;
    m_targetRect = toRect;
    m_sourceRect = fromRect;
    m_moveStartTick = Now();
    m_sourceCentreX = fromRect.CenterX;
    m_sourceCentreY = fromRect.CenterY;
    m_moveDelay = delay;
    m_sizeDeltaX = toRect.Width - fromRect.Width;
    m_sizeDeltaY = toRect.Height - fromRect.Height;
    m_centreDeltaX = toRect.CenterX - fromRect.CenterX;
    m_centreDeltaY = toRect.CenterY - fromRect.CenterY;
    return std::hypot(m_centreDeltaX, m_centreDeltaY) > 0.001f || std::fabs(m_sizeDeltaX) > 0.001f ||
           std::fabs(m_sizeDeltaY) > 0.001f;
}

bool TQZSlideShowAnimator::AnimateMove(uint32_t milliseconds) {
    if (m_moveFinished) return true;
    if (Now() - m_moveStartTick < m_moveDelay) return false;
    // A progress within rounding of the end draws the target rectangle exactly.
    const double progress = m_moveProgress >= kProgressEnd ? 1.0 : m_moveProgress;
    const float centreX = Lerp(m_sourceCentreX, m_sourceCentreX + m_centreDeltaX, progress);
    const float centreY = Lerp(m_sourceCentreY, m_sourceCentreY + m_centreDeltaY, progress);
    const float halfWidth = static_cast<float>((m_sourceRect.Width + m_sizeDeltaX * progress) / 2);
    const float halfHeight = static_cast<float>((m_sourceRect.Height + m_sizeDeltaY * progress) / 2);
    SetRect(TQZFloatRect::Create(centreX - halfWidth, centreY - halfHeight, centreX + halfWidth,
                                 centreY + halfHeight));
    m_moveFinished = progress >= kProgressEnd;
    m_moveProgress = progress + milliseconds / (200.0 / m_moveSpeed) * m_acceleration;
    // Ease in over the first 30 %, out over the last 30 %.
    if (m_moveProgress < 0.3)
        m_acceleration *= 1.01;
    else if (m_moveProgress > 0.7)
        m_acceleration = std::max(0.001, m_acceleration / 1.01);
    if (m_moveProgress > 1) m_moveProgress = 1.0;
    return m_moveFinished;
}
