#pragma once
// The week grid of a storage group's "Week Scheduler" tab: seven day rows of twenty-four hours, each hour
// four quarter-hour cells coloured by storage mode, painted with the mouse (a drag along a row, a day label
// for the whole day, an hour label for that hour in every row). The painter owns the cells, draws the grid
// with QPainter into an image that the grid panel shows, and converts between the cells and the group's
// week schedule (per day the run-length form: contiguous from 0 to 24 h, neighbours of different modes).
//
// The panel is a plain widget that shows the painter's image: a screen panel draws through the device and
// has no paint engine for QPainter. UI thread only.
#include <QImage>
#include <QLabel>
#include <QRect>
#include <QWidget>

#include <array>
#include <functional>
#include <string>

#include "foundation/QZScheduler.h"
#include "sysconfig/devices/QZDeviceGroupMgrControlCenterItem.h"

// Shows the image last copied to it and hands its mouse events and size changes on.
class TWeekShedulerPanel : public QWidget {
    Q_OBJECT
  public:
    explicit TWeekShedulerPanel(QWidget* parent = nullptr);
    QImage Shown;
    std::function<void()> OnResize;
    std::function<void(Qt::MouseButton button, int x, int y)> OnMouseDown, OnMouseUp;
    std::function<void(int x, int y)> OnMouseMove;
    std::function<void()> OnMouseLeave;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

inline constexpr int32_t kWeekGridCells = 97; // 96 quarters and a spare only the whole-day fill writes
inline constexpr int32_t kWeekGridQuarters = 96;
inline constexpr int32_t kQuarterMS = 900000;

// "HH:MM" of an hour and minute; minute 60 is the next hour's 00 (the last quarter ends at "24:00").
std::string GetTimeString(int32_t hour, int32_t minute);
// smNoStorage red, smIfMotionOccurs green, smStoringContinuously blue; anything else green.
QColor ModeColor(int32_t mode);

class TWeekShedulerPainter {
  public:
    // firstDay: the top row's weekday (0 Sunday); −1 takes the locale's first day of the week.
    TWeekShedulerPainter(TWeekShedulerPanel* panel, QLabel* helpPanel, int32_t firstDay = -1);
    ~TWeekShedulerPainter();
    TWeekShedulerPainter(const TWeekShedulerPainter&) = delete;
    TWeekShedulerPainter& operator=(const TWeekShedulerPainter&) = delete;

    void SetSchedule(TQZClientDeviceGroup* group, const TQZWeekSchedulerArray& schedule);
    void GetSchedule(TQZWeekSchedulerArray& schedule) const;
    // mark: a change of the value marks the group's schedule as modified.
    void SetEditable(bool editable, bool mark);
    void SetMode(int32_t mode) { CurrentMode = StorageModeOfIndex(mode); }
    void Redraw();

    void MouseDown(Qt::MouseButton button, int x, int y);
    void MouseMove(int x, int y);
    void MouseUp(Qt::MouseButton button, int x, int y);
    void MouseLeave();

    // State, for the page and for tests.
    std::array<std::array<uint8_t, kWeekGridCells>, 7> Cells{};
    int32_t FirstDay = 0;
    std::array<std::string, 7> DayNames;
    QImage Image;
    bool Editable = false;
    TQZStorageMode CurrentMode = smIfMotionOccurs;
    TQZClientDeviceGroup* Group = nullptr;
    int32_t DragRow = -1;
    bool HelpShown() const { return m_helpShown; }
    QString HelpText() const;

    struct TQuarterHit {
        bool Hit = false;
        int32_t Row = -1, Hour = -1, Minute = 0, Cell = -1;
        uint8_t Mode = 0;
        QRect Rect;
    };
    TQuarterHit QuarterAt(int x, int y) const;
    // The pixel rectangle of a quarter cell, as drawn.
    QRect QuarterRect(int32_t row, int32_t hour, int32_t quarter) const;
    // 1 day label (index = row), 2 hour label (index = hour), 0 none.
    int32_t LabelAt(int x, int y, int32_t& index, QRect& rect) const;

  private:
    void Geometry();
    void DrawCell(QImage& image, int32_t row, int32_t cell, const QColor& colour) const;
    void DrawRow(int32_t row);
    void CopyToPanel();
    void ShowHelp(const QString& text, const QRect& marked);
    void RemoveHelp();
    void HideLabelBar();
    void MarkGroup();
    QString DayName(int32_t row) const;

    TWeekShedulerPanel* m_panel;
    QLabel* m_helpPanel;
    double m_columnWidth = 0, m_rowHeight = 0, m_quarterWidth = 0, m_quarterHeight = 0;
    bool m_dragging = false;
    QPoint m_downPoint, m_dragPoint, m_lastPos{-1, -1};
    int32_t m_labelKind = 0, m_labelIndex = -1;
    QRect m_labelBar;
    bool m_labelShown = false;
    bool m_helpShown = false;
    QImage m_helpBackground;
    QPoint m_helpPos;
};
