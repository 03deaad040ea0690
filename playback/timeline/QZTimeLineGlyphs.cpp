/*
 * Paints the timeline's button pictures in code, so no image files are needed. MakeTimeLineGlyph
 * picks a shape helper and its variant: direction, colour, bar or plus sign. Each helper starts
 * from a transparent picture and draws in fixed pixel coordinates, so a shape does not scale with
 * the picture size. AssignDefaultTimeLineGlyphs makes the pictures one by one and hands each to
 * its setter.
 */
#include "playback/timeline/QZTimeLineGlyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "playback/timeline/QZTimeLine.h"

namespace {

const QColor kIdle(200, 200, 200);
const QColor kRunning(90, 220, 90);
const QColor kOutline(20, 20, 20);

// A new QImage has undefined pixels, so it is cleared at once; whatever a shape leaves uncovered
// stays transparent.
QImage Blank(int width = 16, int height = 16) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The polygon closes itself, so callers pass just the corners; smoothing is up to the painter they
// hand in.
void Fill(QPainter& painter, const QPolygonF& shape, const QColor& colour) {
    painter.setPen(QPen(kOutline, 1));
    painter.setBrush(colour);
    painter.drawPolygon(shape);
}

// A triangle pointing right (or left), optionally with a bar behind it.
QImage Triangle(bool right, const QColor& colour) {
    QImage image = Blank();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The two shapes mirror each other about x = 8, the middle of the picture: 4.5 becomes 11.5
    // and 13.5 becomes 2.5.
    const QPolygonF shape = right ? QPolygonF{{4.5, 2.5}, {13.5, 8}, {4.5, 13.5}}
                                  : QPolygonF{{11.5, 2.5}, {2.5, 8}, {11.5, 13.5}};
    Fill(painter, shape, colour);
    return image;
}

// An arrow up (or down) with a bar at its tip for the event steps.
QImage Arrow(bool up, bool bar) {
    QImage image = Blank();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPolygonF shape =
        up ? QPolygonF{{8, 3.5}, {13.5, 10}, {2.5, 10}} : QPolygonF{{8, 12.5}, {13.5, 6}, {2.5, 6}};
    Fill(painter, shape, kIdle);
    if (bar) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 168, 79));
        // The bar lies 1.5 pixels off the triangle's base: from y = 11.5 below a base at 10 for
        // up, and down to y = 4.5 above a base at 6 for down.
        painter.drawRect(up ? QRectF(3, 11.5, 10, 2.5) : QRectF(3, 2, 10, 2.5));
    }
    return image;
}

QImage Magnifier(bool plus) {
    QImage image = Blank();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kIdle, 2));
    // The lens is centred on (6.5, 6.5), where the strokes of the plus sign cross; the handle
    // starts near its lower right rim.
    painter.drawEllipse(QRectF(2, 2, 9, 9));
    painter.drawLine(QPointF(10, 10), QPointF(14, 14));
    painter.setPen(QPen(kIdle, 1.5));
    painter.drawLine(QPointF(4.5, 6.5), QPointF(8.5, 6.5));
    if (plus) painter.drawLine(QPointF(6.5, 4.5), QPointF(6.5, 8.5));
    return image;
}

} // namespace

QImage MakeTimeLineGlyph(TQZTimeLineGlyph glyph) {
    switch (glyph) {
    case TQZTimeLineGlyph::PlayForward:
        return Triangle(true, kIdle);
    case TQZTimeLineGlyph::PlayBackward:
        return Triangle(false, kIdle);
    case TQZTimeLineGlyph::PlayForwardDown:
        return Triangle(true, kRunning);
    case TQZTimeLineGlyph::PlayBackwardDown:
        return Triangle(false, kRunning);
    case TQZTimeLineGlyph::Stop: {
        QImage image = Blank();
        QPainter painter(&image);
        painter.setPen(QPen(kOutline, 1));
        painter.setBrush(kIdle);
        // Without antialiasing the outline adds a row and a column, so the square covers 10 x 10
        // pixels, from 3 to 12.
        painter.drawRect(QRect(3, 3, 9, 9));
        return image;
    }
    case TQZTimeLineGlyph::PrevTime:
        return Arrow(true, false);
    case TQZTimeLineGlyph::NextTime:
        return Arrow(false, false);
    case TQZTimeLineGlyph::PrevEvent:
        return Arrow(true, true);
    case TQZTimeLineGlyph::NextEvent:
        return Arrow(false, true);
    case TQZTimeLineGlyph::ZoomIn:
        return Magnifier(true);
    case TQZTimeLineGlyph::ZoomOut:
        return Magnifier(false);
    case TQZTimeLineGlyph::Status: {
        QImage image = Blank(7, 4);
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        // The top edge runs over the full 7 pixels and the tip ends at the bottom middle, so the
        // arrow points down.
        painter.drawPolygon(QPolygonF{{0, 0}, {7, 0}, {3.5, 4}});
        return image;
    }
    }
    // Reached only by a value outside the enumeration, which gets an empty picture.
    return Blank();
}

void AssignDefaultTimeLineGlyphs(TQZTimeLineButtonProperties& buttons) {
    buttons.SetPlayForward(MakeTimeLineGlyph(TQZTimeLineGlyph::PlayForward));
    buttons.SetPlayBackward(MakeTimeLineGlyph(TQZTimeLineGlyph::PlayBackward));
    buttons.SetPlayForwardDown(MakeTimeLineGlyph(TQZTimeLineGlyph::PlayForwardDown));
    buttons.SetPlayBackwardDown(MakeTimeLineGlyph(TQZTimeLineGlyph::PlayBackwardDown));
    buttons.SetStop(MakeTimeLineGlyph(TQZTimeLineGlyph::Stop));
    buttons.SetPrevTime(MakeTimeLineGlyph(TQZTimeLineGlyph::PrevTime));
    buttons.SetNextTime(MakeTimeLineGlyph(TQZTimeLineGlyph::NextTime));
    buttons.SetPrevEvent(MakeTimeLineGlyph(TQZTimeLineGlyph::PrevEvent));
    buttons.SetNextEvent(MakeTimeLineGlyph(TQZTimeLineGlyph::NextEvent));
    buttons.SetZoomIn(MakeTimeLineGlyph(TQZTimeLineGlyph::ZoomIn));
    buttons.SetZoomOut(MakeTimeLineGlyph(TQZTimeLineGlyph::ZoomOut));
    buttons.SetStatus(MakeTimeLineGlyph(TQZTimeLineGlyph::Status));
}
