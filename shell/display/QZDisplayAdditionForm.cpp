/*
 * Keeps a borderless window at the size of the monitor under its top-left corner and centres the
 * screen panel in it. Move and resize events both ask FormCanResize for the size, which
 * MonitorRect supplies; a difference leads to resize(), whose own event places the panel. A layout
 * request places the panel again without touching the window size.
 */
#include "shell/display/QZDisplayAdditionForm.h"

#include <QPalette>
#include <QResizeEvent>
#include <cmath>

#include "shell/display/QZMonitors.h"
#include "shell/display/QZPaneServices.h"
#include "video/QZFastZoom.h"

// A 1920 x 1080 window at 4/3 would need a height of 1440, so the height limits: the panel is 1440
// wide at x = 240. A 1080 x 1920 window needs only 810, so the width limits and the panel sits at
// y = 555.
QRect ComputeAdditionPanelRect(int32_t width, int32_t height, double aspect, bool fitLayout) {
    if (fitLayout) return QRect(0, 0, width, height);
    // A broken layout ratio must not become a division by zero or an undefined conversion.
    if (!std::isfinite(aspect) || aspect <= 0) aspect = 4.0 / 3.0;
    // Kept as a double until it is known to fit the window height: a tiny aspect gives a value no
    // int32_t can hold.
    const double h = std::nearbyint(width / aspect);
    if (height < h) {
        const int32_t w = int32_t(std::nearbyint(aspect * height));
        return QRect((width - w) / 2, 0, w, height);
    }
    return QRect(0, (height - int32_t(h)) / 2, width, int32_t(h));
}

TQZDisplayAdditionForm::TQZDisplayAdditionForm(QWidget* owner, int32_t monitorIndex,
                                               TQZMonitorsSource monitors)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint), MonitorIndex(monitorIndex),
      m_monitors(monitors ? std::move(monitors) : GetMonitors) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    setPalette(palette);
    setAutoFillBackground(true);
    ScreenPanel = new TQZScreenPanel(this);
}

QRect TQZDisplayAdditionForm::MonitorRect() const {
    const std::vector<TQZMonitor> monitors = m_monitors();
    int32_t index = MonitorFromPoint(monitors, geometry().topLeft());
    if (index < 0) index = MonitorIndex;
    // With no usable monitor index the window's own rectangle is returned, so FormCanResize then
    // changes nothing.
    if (index < 0 || index >= int32_t(monitors.size())) return geometry();
    return monitors[size_t(index)].Rect;
}

bool TQZDisplayAdditionForm::FormCanResize(int32_t& newWidth, int32_t& newHeight) {
    const QRect monitor = MonitorRect();
    newWidth = monitor.width();
    newHeight = monitor.height();
    return true;
}

void TQZDisplayAdditionForm::PlaceScreenPanel() {
    if (!ScreenPanel) return;
    IQZPaneServicesPtr manager = PaneServices();
    ScreenPanel->setGeometry(ComputeAdditionPanelRect(width(), height(), ScreenPanel->AspectRatio(),
                                                      manager && manager->GetFitLayout()));
}

bool TQZDisplayAdditionForm::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) PlaceScreenPanel();
    return QWidget::event(event);
}

void TQZDisplayAdditionForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The resize() below can deliver a nested resizeEvent; the flag lets that one place the panel
    // without forcing the size again.
    if (!m_resizing) {
        int32_t w = width(), h = height();
        FormCanResize(w, h);
        if (w != width() || h != height()) {
            m_resizing = true;
            resize(w, h);
            m_resizing = false;
        }
    }
    // Placed on every resize, nested ones too: a move onto another monitor can arrive while the
    // window is being forced to its monitor's size, and the last size wins.
    PlaceScreenPanel();
}

void TQZDisplayAdditionForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Moved onto another monitor: take that monitor's size.
    int32_t w = width(), h = height();
    FormCanResize(w, h);
    // The resizeEvent this causes asks for the monitor's size again and, finding it met, only
    // places the panel.
    if (w != width() || h != height()) resize(w, h);
}

#include "moc_QZDisplayAdditionForm.cpp"
