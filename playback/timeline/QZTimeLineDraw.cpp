/*
 * Paints the timeline's texts, rectangles and picture copies and computes its palettes and
 * help-line times, keeping no state between calls. Each routine that is handed a painter saves and
 * restores it, so pen, font and rotation do not leak into the caller's next drawing. Text enters
 * through GDIP_DrawString, which paints directly or passes a text that is too wide on to
 * DrawString_Fit. Palette entries come from an HSL conversion built on the small component
 * helpers.
 */
#include "playback/timeline/QZTimeLineDraw.h"

#include <QFont>
#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace {

int RoundComponent(double value) {
    return std::clamp(int(std::nearbyint(value * 255.0)), 0, 255);
}

// Corrects the hue by one turn at most, which is enough because the caller shifts a hue of 0..1 by
// no more than a third either way.
double HueComponent(double t1, double t2, double hue) {
    if (hue < 0) hue += 1;
    if (hue > 1) hue -= 1;
    if (6 * hue < 1) return t1 + (t2 - t1) * 6 * hue;
    if (2 * hue < 1) return t2;
    if (3 * hue < 2) return t1 + (t2 - t1) * (2.0 / 3.0 - hue) * 6;
    return t1;
}

QFont TextFont(const char* fontName, int sizePt, bool bold) {
    QFont font(QString::fromLatin1(fontName));
    font.setPixelSize(std::max(1, TimeLinePointsToPixels(sizePt)));
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

Qt::Alignment Along(TQZTextAlign align) {
    switch (align) {
    case TQZTextAlign::Near:
        return Qt::AlignLeft;
    case TQZTextAlign::Center:
        return Qt::AlignHCenter;
    case TQZTextAlign::Far:
        return Qt::AlignRight;
    }
    return Qt::AlignLeft;
}

Qt::Alignment Across(TQZTextAlign align) {
    switch (align) {
    case TQZTextAlign::Near:
        return Qt::AlignTop;
    case TQZTextAlign::Center:
        return Qt::AlignVCenter;
    case TQZTextAlign::Far:
        return Qt::AlignBottom;
    }
    return Qt::AlignTop;
}

QColor ArgbColor(QRgb argb) {
    return QColor::fromRgba(argb);
}

} // namespace

QRgb TimeLineHSLToRGB(double hue, double saturation, double lightness) {
    if (saturation == 0) {
        const int v = RoundComponent(lightness);
        return qRgb(v, v, v);
    }
    // For the red palette's first entry, lightness 30/255 and saturation 180/255 give t2 * 255 =
    // 51.2 and t1 * 255 = 8.8; hue 0 takes t2 for red and t1 for green and blue, so the colour is
    // (51, 9, 9).
    const double t2 =
        lightness < 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
    const double t1 = 2 * lightness - t2;
    return qRgb(RoundComponent(HueComponent(t1, t2, hue + 1.0 / 3.0)),
                RoundComponent(HueComponent(t1, t2, hue)),
                RoundComponent(HueComponent(t1, t2, hue - 1.0 / 3.0)));
}

TQZTimeLinePalette BuildTimeLinePalette(int kind) {
    // Hue and saturation of each kind, in 255ths.
    static constexpr int kHue[3] = {160, 0, 80};
    static constexpr int kSaturation[3] = {90, 180, 140};
    kind = std::clamp(kind, 0, 2);
    TQZTimeLinePalette palette{};
    for (int i = 0; i < kTimeLinePaletteSize; ++i)
        palette[size_t(i)] =
            TimeLineHSLToRGB(kHue[kind] / 255.0, kSaturation[kind] / 255.0, (i + 30) / 255.0);
    return palette;
}

void GDIP_DrawString(QPainter& painter, const QString& text, const QRect& rect, int sizePt, bool bold,
                     TQZTextAlign align, TQZTextAlign lineAlign, bool vertical, QRgb argb, bool fit,
                     const char* fontName) {
    if (text.isEmpty() || rect.isEmpty()) return;
    const QFont font = TextFont(fontName, sizePt, bold);
    // The fitted path centres the text and takes over neither bold nor the two alignments;
    // vertical text stays on the path below.
    if (fit && !vertical && QFontMetrics(font).horizontalAdvance(text) > rect.width()) {
        DrawString_Fit(painter, text, rect, argb, fontName);
        return;
    }
    painter.save();
    painter.setFont(font);
    painter.setPen(ArgbColor(argb));
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (vertical) {
        // Reading downwards: the text's x runs down the rectangle, its y from the right edge to the left.
        painter.translate(rect.right() + 1, rect.top());
        // With a rectangle 21 wide at x = 0 the origin sits at x = 21, and a text point (x, y)
        // lands on (21 - y, top + x); hence the swapped width and height in the next call.
        painter.rotate(90);
        painter.drawText(QRect(0, 0, rect.height(), rect.width()), int(Along(align) | Across(lineAlign)),
                         text);
    } else {
        painter.drawText(rect, int(Along(align) | Across(lineAlign)), text);
    }
    painter.restore();
}

void DrawString_Fit(QPainter& painter, const QString& text, const QRect& rect, QRgb argb,
                    const char* fontName) {
    // At 4 pixels or less the 2-pixel margin on either side would leave nothing to draw into.
    if (text.isEmpty() || rect.width() <= 4 || rect.height() <= 4) return;
    const QSize big(rect.width() * 3, rect.height() * 3);
    QImage picture(big, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        // The block ends this painter before the picture is read as a source further down.
        QPainter p(&picture);
        QFont font(QString::fromLatin1(fontName));
        font.setPixelSize(big.height());
        // Shrink the font until the text's width fits the picture too.
        const int advance = QFontMetrics(font).horizontalAdvance(text);
        // A 40 x 20 rectangle gives a 120 x 60 picture; a text 240 wide at 60 pixels is set to 60
        // * 120 / 240 = 30.
        if (advance > big.width())
            font.setPixelSize(std::max(1, int(std::floor(double(big.height()) * big.width() / advance))));
        p.setFont(font);
        p.setPen(ArgbColor(argb));
        p.setRenderHint(QPainter::TextAntialiasing);
        p.drawText(QRect(QPoint(0, 0), big), Qt::AlignCenter, text);
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect.adjusted(2, 2, -2, -2), picture);
    painter.restore();
}

void GDIP_DrawRectangle(QPainter& painter, const QRect& rect, QRgb fill, QRgb outline) {
    if (rect.isEmpty()) return;
    painter.save();
    painter.fillRect(rect, ArgbColor(fill));
    painter.setPen(ArgbColor(outline));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen covers one pixel more than the given width and height, so both are reduced
    // to stay inside.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.restore();
}

void CopyCanvasArea(const QImage& from, QImage& to, const QRect& rect) {
    const QRect r = rect & from.rect() & to.rect();
    if (r.isEmpty()) return;
    QPainter painter(&to);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(r.topLeft(), from, r);
}

std::vector<TUTCTime> TQZHelpLines::Times(TUTCTime visibleStart, TUTCTime visibleEnd, int32_t stepMinutes) {
    std::vector<TUTCTime> times;
    // A step of zero would divide by zero below, and a negative one would never bring the loop to
    // its end.
    if (stepMinutes <= 0) return times;
    // A start of 10:07:30 with a step of 15 goes back to 10:00:00 and then on to 10:15:00 as the
    // first line; a start exactly on a line keeps that line.
    TUTCTime t = visibleStart - UTCMilliSecondOf(visibleStart) - UTCSecondOf(visibleStart) * 1000 -
                 (UTCMinuteOf(visibleStart) % stepMinutes) * 60000;
    if (t < visibleStart) t = UTCIncMinute(t, stepMinutes);
    for (; t <= visibleEnd; t = UTCIncMinute(t, stepMinutes))
        times.push_back(t);
    return times;
}
