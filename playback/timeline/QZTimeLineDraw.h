#pragma once
// What the timeline draws with: its colours, the rectangles of its layout, the three density palettes, the
// text helpers (plain, vertical and "fit" text), rectangle filling and canvas copies, and the help-line
// painter. Everything draws with QPainter into the timeline's QImage back buffer.
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRgb>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/UTCTime.h"

// Colours of the control (set once for the process).
inline constexpr QRgb kTimeLineBackColor = qRgb(64, 64, 64);
inline constexpr QRgb kTimeLineHelpLineColor = qRgb(128, 128, 128);
inline constexpr QRgb kTimeLineHoverColor = qRgb(255, 64, 64);
inline constexpr QRgb kTimeLineLastChannelLineColor = qRgb(96, 96, 96);
inline constexpr QRgb kTimeLineChannelNameColor = qRgba(255, 168, 79, 255);
inline constexpr QRgb kTimeLineBorderColor = qRgb(192, 192, 192); // silver
inline constexpr QRgb kTimeLineCurrentTimeColor = qRgb(255, 255, 255);
inline constexpr QRgb kTimeLineRulerTextColor = qRgb(211, 211, 211); // light grey

// A rectangle as the layout computes it: Right and Bottom lie one past the last pixel.
struct TQZTimeLineRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool Contains(QPoint p) const { return p.x() >= Left && p.x() < Right && p.y() >= Top && p.y() < Bottom; }
    QRect ToQRect() const { return QRect(Left, Top, Width(), Height()); }
    bool operator==(const TQZTimeLineRect&) const = default;
};

// A palette of the recording and event density: 180 colours of rising lightness (i + 30) / 255.
// Kind 0: blue, recording without event kinds; 1: red, event kind 1; 2: green, other event kinds.
inline constexpr int kTimeLinePaletteSize = 180;
using TQZTimeLinePalette = std::array<QRgb, kTimeLinePaletteSize>;
TQZTimeLinePalette BuildTimeLinePalette(int kind);
// HSL (each 0..1) to RGB by the usual two-step rule, components rounded to 0..255.
QRgb TimeLineHSLToRGB(double hue, double saturation, double lightness);

enum class TQZTextAlign { Near, Center, Far };

// The font the text helpers use, and the one a channel writes its name in.
constexpr const char* kTimeLineFontName = "Arial";
constexpr const char* kTimeLineChannelNameFontName = "Tahoma";

// Draws a text in a rectangle: in the font named (the time line's by default), a size in points (at 96 dots
// per inch), regular or bold, aligned along the reading direction (align) and across it (lineAlign),
// optionally vertical (reading downwards), in an ARGB colour. In fit mode a text wider than the rectangle
// goes through DrawString_Fit.
void GDIP_DrawString(QPainter& painter, const QString& text, const QRect& rect, int sizePt, bool bold,
                     TQZTextAlign align, TQZTextAlign lineAlign, bool vertical, QRgb argb, bool fit = false,
                     const char* fontName = kTimeLineFontName);
// Renders the text into a picture three times the rectangle's size with a font scaled to fill it, and
// stretches that (smoothly) into the rectangle less a 2-pixel margin.
void DrawString_Fit(QPainter& painter, const QString& text, const QRect& rect, QRgb argb,
                    const char* fontName = kTimeLineFontName);
// Fills a rectangle and outlines it (inside the rectangle).
void GDIP_DrawRectangle(QPainter& painter, const QRect& rect, QRgb fill, QRgb outline);
// Copies a rectangle of one picture to the same place of another.
void CopyCanvasArea(const QImage& from, QImage& to, const QRect& rect);
// Pixels of a size in points at 96 dots per inch.
inline int TimeLinePointsToPixels(int points) {
    return (points * 96 + 36) / 72;
}

// The help lines of a zoom: from the visible start less its minute of the hour mod step (and its seconds),
// moved on by one step when that lies before the visible start, every step minutes up to the visible end.
class TQZHelpLines {
  public:
    static std::vector<TUTCTime> Times(TUTCTime visibleStart, TUTCTime visibleEnd, int32_t stepMinutes);
};
