// The picture of a view's monitor arrangement.
#include "video/QZDrawUtils.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {

// VCL colours of the picture.
constexpr uint32_t kMonitorCream = 0x00F0FBFF;
constexpr uint32_t kGray = 0x00808080;
constexpr uint32_t kSilver = 0x00C0C0C0;
constexpr uint32_t kBlack = 0x00000000;
constexpr uint32_t kWhite = 0x00FFFFFF;

// A filled rectangle with a one-pixel outline inside (left, top, right, bottom), right and bottom exclusive.
void Rectangle(QPainter& canvas, int left, int top, int right, int bottom, uint32_t pen, uint32_t brush) {
    // An empty or inverted rectangle is skipped, since a small box can shrink to nothing once the
    // margins are taken off.
    if (right <= left || bottom <= top) return;
    canvas.setPen(QPen(VCLColorToQColor(pen), 0));
    canvas.setBrush(VCLColorToQColor(brush));
    // With a pen, drawRect covers one pixel more than the given width and height, hence the minus
    // 1: left 10 and right 20 pass 9 and paint pixels 10 to 19.
    canvas.drawRect(left, top, right - left - 1, bottom - top - 1);
}

} // namespace

std::vector<TQZRect> GetMonitorRects() {
    std::vector<TQZRect> rects;
    // Without a GUI application there are no screens to ask, and the empty list makes DrawMonitors
    // give empty bounds.
    if (!qGuiApp) return rects;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        // QRect's own right() and bottom() are the last pixel inside, so the exclusive edges are
        // built from the size: a screen at 0 that is 1920 wide gives Right 1920.
        rects.push_back({g.left(), g.top(), g.left() + g.width(), g.top() + g.height()});
    }
    return rects;
}

void DrawMonitors(bool boundsOnly, QPainter* canvas, int x, int y, int width, int height,
                  const TQZDisplayViewList& view, TQZRect& bounds) {
    DrawMonitors(boundsOnly, canvas, x, y, width, height, view, bounds, GetMonitorRects());
}

void DrawMonitors(bool boundsOnly, QPainter* canvas, int x, int y, int width, int height,
                  const TQZDisplayViewList& view, TQZRect& bounds, const std::vector<TQZRect>& monitors) {
    const int n = std::max(0, std::min(view.MonitorCount, int(monitors.size())));
    bounds = {};
    for (int i = 0; i < n; ++i) {
        const TQZRect& m = monitors[size_t(i)];
        // The first monitor replaces the zero rectangle instead of joining it; otherwise a lone
        // monitor at 1920..3840 would give bounds starting at 0.
        bounds = i == 0 ? m
                        : TQZRect{std::min(bounds.Left, m.Left), std::min(bounds.Top, m.Top),
                                  std::max(bounds.Right, m.Right), std::max(bounds.Bottom, m.Bottom)};
    }
    if (boundsOnly || !canvas) return;

    QPainter& c = *canvas;
    c.save();
    c.setRenderHint(QPainter::Antialiasing, false);
    c.fillRect(QRect(x, y, width, height), VCLColorToQColor(kMonitorCream));
    const double boundsW = bounds.Width(), boundsH = bounds.Height();
    // This also covers n = 0, and it must come before the scale, which divides by both sizes.
    if (boundsW <= 0 || boundsH <= 0) {
        c.restore();
        return;
    }
    // The smaller ratio makes the whole desktop fit, less 3 pixels above and below and 1 at each
    // side. Bounds of 3840x1080 in a 200x100 area give min(94 / 1080, 198 / 3840) = 0.0516.
    const double s = std::min((height - 6) / boundsH, (width - 2) / boundsW);
    const double desktopW = boundsW * s, desktopH = boundsH * s;
    const int desktopLeft = x + 1 + RoundToInt(((width - 2) - desktopW) / 2);
    const int desktopTop = y + 3 + RoundToInt(((height - 6) - desktopH) / 2);

    for (int i = 0; i < n; ++i) {
        const TQZRect& m = monitors[size_t(i)];
        if (m.Width() <= 0 || m.Height() <= 0) continue;
        // Monitors can have negative coordinates, so positions are taken relative to the bounds.
        const int boxLeft = desktopLeft + RoundToInt((m.Left - bounds.Left) * s);
        const int boxTop = desktopTop + RoundToInt((m.Top - bounds.Top) * s);
        // The 2 pixels taken off leave room for the shadow, which is drawn 2 right and down. In
        // the example above each 1920x1080 monitor gets 198 / 2 - 2 = 97 by 55 - 2 = 53.
        const int boxW = RoundToInt(desktopW * m.Width() / boundsW) - 2;
        const int boxH = RoundToInt(double(m.Height()) / m.Width() * boxW) - 2;
        Rectangle(c, boxLeft + 2, boxTop + 2, boxLeft + boxW + 2, boxTop + boxH + 2, kGray, kGray);
        Rectangle(c, boxLeft, boxTop, boxLeft + boxW, boxTop + boxH, kBlack, kGray);

        // Entries pair with monitors by index; a monitor without an entry, or with one not
        // loadable, has no layout and gets the cross.
        const TQZDisplayView* entry = i < view.GetViewCount() ? view.GetView(i) : nullptr;
        const TQZLayout* layout = entry && entry->Loadable ? entry->Layout.get() : nullptr;
        const double aspect = layout ? layout->Aspect : 0;
        if (layout && std::isfinite(aspect) && aspect > 0) {
            // Aspect is width over height: a vertical layout fixes the height and derives the
            // width, any other does the reverse.
            const int areaW = layout->Vertical ? RoundToInt((boxH - 2) * aspect) : boxW;
            const int areaH = layout->Vertical ? boxH - 2 : RoundToInt((boxW - 2) / aspect);
            const int areaLeft = boxLeft + (boxW - areaW) / 2;
            const int areaTop = boxTop + (boxH - areaH) / 2;
            for (int32_t p = 0; p < layout->GetCount(); ++p) {
                const TQZRect r =
                    QZDisplayPanelRectToDisplayRect(layout->GetItem(p)->GetRect(), areaW, areaH);
                Rectangle(c, areaLeft + r.Left, areaTop + r.Top, areaLeft + r.Right, areaTop + r.Bottom,
                          kBlack, kSilver);
            }
        } else {
            const int cx = boxLeft + boxW / 2, cy = boxTop + boxH / 2;
            c.setPen(QPen(VCLColorToQColor(kWhite), 2));
            c.drawLine(cx - 10, cy - 10, cx + 10, cy + 10);
            c.drawLine(cx + 10, cy - 10, cx - 10, cy + 10);
        }
    }
    c.restore();
}
