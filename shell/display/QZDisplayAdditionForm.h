#pragma once
// The window of an additional display: borderless, grey, always exactly as large as the monitor it is on,
// holding the screen panel the display draws on, placed by the layout's aspect ratio.
#include <QRect>
#include <QWidget>
#include <cstdint>

#include "shell/display/QZMonitors.h"

class TQZScreenPanel;

// Where the screen panel goes in a window of width x height: the whole window when fitLayout is on, else
// the largest rectangle of the aspect ratio (width / height), centred. An aspect that is not a positive
// finite number counts as 4/3.
QRect ComputeAdditionPanelRect(int32_t width, int32_t height, double aspect, bool fitLayout);

class TQZDisplayAdditionForm : public QWidget {
    Q_OBJECT
  public:
    // monitors: the monitors the window is placed on (the windowing system's unless given).
    TQZDisplayAdditionForm(QWidget* owner, int32_t monitorIndex, TQZMonitorsSource monitors = GetMonitors);

    // A size change of the window: the size is forced to the monitor's and accepted; then the panel is
    // placed again.
    bool FormCanResize(int32_t& newWidth, int32_t& newHeight);
    // The panel placed for the window's size, the panel's aspect and the display manager's FitLayout.
    void PlaceScreenPanel();
    // The monitor the window is on (its top-left corner; else the monitor it was made for).
    QRect MonitorRect() const;

    TQZScreenPanel* ScreenPanel = nullptr;
    int32_t MonitorIndex = 0;

  protected:
    // A new layout aspect on the panel asks its parent for a new layout: the panel is placed again.
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    TQZMonitorsSource m_monitors;
    bool m_resizing = false;
};
