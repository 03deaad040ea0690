// Writes the PTZ pad's pictures beside the program: "PTZPad.png" (ten 102 x 102 states side by side: normal,
// over the right, down, left and up arrow, the same four pressed, disabled), "PTZPadMask.png" (the arrow
// regions by their blue component: 1 right, 2 down, 3 left, 4 up, 0 elsewhere) and "PTZLens.png" (one row per
// lens button: zoom in, zoom out, focus near, focus far, iris open, iris close; four 48 x 48 states each:
// normal, over, pressed, disabled).
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int kPad = 102;
constexpr int kLens = 48;
constexpr double kOuter = 49, kInner = 15;

// The region of a pad point: the quarter of the ring it lies in.
int RegionOf(double x, double y) {
    const double dx = x - kPad / 2.0, dy = y - kPad / 2.0;
    const double r = std::hypot(dx, dy);
    if (r < kInner || r > kOuter) return 0;
    if (std::abs(dx) >= std::abs(dy)) return dx > 0 ? 1 : 3;
    return dy > 0 ? 2 : 4;
}

QPolygonF Arrow(int region) {
    const double c = kPad / 2.0;
    // A triangle pointing outward, drawn for the right arrow and turned for the others.
    const QPointF points[3] = {{c + 42, c}, {c + 26, c - 12}, {c + 26, c + 12}};
    QPolygonF polygon;
    const double angle = (region - 1) * M_PI / 2;
    for (const QPointF& p : points) {
        const double x = p.x() - c, y = p.y() - c;
        polygon << QPointF(c + x * std::cos(angle) - y * std::sin(angle),
                           c + x * std::sin(angle) + y * std::cos(angle));
    }
    return polygon;
}

void DrawPad(QPainter& painter, int state) {
    const bool disabled = state == 9;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(60, 60, 60), 2));
    painter.setBrush(disabled ? QColor(170, 170, 170) : QColor(200, 205, 215));
    painter.drawEllipse(QPointF(kPad / 2.0, kPad / 2.0), kOuter, kOuter);
    for (int region = 1; region <= 4; ++region) {
        QColor colour = disabled ? QColor(140, 140, 140) : QColor(40, 70, 140);
        if (state == region) colour = QColor(70, 120, 220);
        if (state == region + 4) colour = QColor(20, 150, 40);
        painter.setPen(QPen(QColor(20, 20, 20), 1));
        painter.setBrush(colour);
        painter.drawPolygon(Arrow(region));
    }
    painter.setBrush(disabled ? QColor(150, 150, 150) : QColor(120, 125, 135));
    painter.drawEllipse(QPointF(kPad / 2.0, kPad / 2.0), kInner - 3, kInner - 3);
}

void DrawLens(QPainter& painter, int tag, int state) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor face = state == 3   ? QColor(170, 170, 170)
                        : state == 2 ? QColor(150, 190, 150)
                        : state == 1 ? QColor(215, 225, 245)
                                     : QColor(200, 205, 215);
    const QColor ink = state == 3 ? QColor(120, 120, 120) : QColor(30, 50, 110);
    painter.setPen(QPen(QColor(60, 60, 60), 1));
    painter.setBrush(face);
    painter.drawRoundedRect(QRectF(1, 1, kLens - 2, kLens - 2), 6, 6);
    painter.setPen(QPen(ink, 3));
    painter.setBrush(Qt::NoBrush);
    const bool plus = tag % 2 == 0;
    switch (tag / 2) {
    case 0: // zoom: a magnifier
        painter.drawEllipse(QPointF(20, 20), 10, 10);
        painter.drawLine(QPointF(27, 27), QPointF(38, 38));
        painter.drawLine(QPointF(15, 20), QPointF(25, 20));
        if (plus) painter.drawLine(QPointF(20, 15), QPointF(20, 25));
        break;
    case 1: // focus: a near (small) or far (large) target
        painter.drawEllipse(QPointF(24, 24), plus ? 6 : 14, plus ? 6 : 14);
        painter.drawLine(QPointF(24, 6), QPointF(24, 42));
        painter.drawLine(QPointF(6, 24), QPointF(42, 24));
        break;
    default: // iris: an open or a closed aperture
        painter.drawEllipse(QPointF(24, 24), 15, 15);
        painter.setBrush(ink);
        painter.drawEllipse(QPointF(24, 24), plus ? 4 : 11, plus ? 4 : 11);
        break;
    }
}

bool Save(const QImage& image, const std::string& path) {
    if (image.save(QString::fromStdString(path), "PNG")) return true;
    std::fprintf(stderr, "qz-make-ptzpad: cannot write %s\n", path.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qz-make-ptzpad <Data folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    QImage pad(kPad * 10, kPad, QImage::Format_ARGB32);
    pad.fill(Qt::transparent);
    {
        QPainter painter(&pad);
        for (int state = 0; state < 10; ++state) {
            painter.save();
            painter.translate(state * kPad, 0);
            DrawPad(painter, state);
            painter.restore();
        }
    }
    QImage mask(kPad, kPad, QImage::Format_RGB32);
    for (int y = 0; y < kPad; ++y)
        for (int x = 0; x < kPad; ++x)
            mask.setPixel(x, y, qRgb(0, 0, RegionOf(x + 0.5, y + 0.5)));
    QImage lens(kLens * 4, kLens * 6, QImage::Format_ARGB32);
    lens.fill(Qt::transparent);
    {
        QPainter painter(&lens);
        for (int tag = 0; tag < 6; ++tag)
            for (int state = 0; state < 4; ++state) {
                painter.save();
                painter.translate(state * kLens, tag * kLens);
                DrawLens(painter, tag, state);
                painter.restore();
            }
    }
    const bool ok = Save(pad, folder + "/PTZPad.png") && Save(mask, folder + "/PTZPadMask.png") &&
                    Save(lens, folder + "/PTZLens.png");
    return ok ? 0 : 1;
}
