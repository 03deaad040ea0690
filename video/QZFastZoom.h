#pragma once
// The screen panel a device draws into, and the magnifier of the video panes: while the cursor is over a
// picture, a box next to it shows the part under it enlarged (with the overlays), and the cursor is hidden.
// The magnifier works on the device's back buffer and can put back what lay under its box.
#include <QPoint>
#include <QWidget>
#include <functional>
#include <vector>

#include "video/QZAnalyticsServices.h"
#include "video/QZDirectX.h"

class TQZScreenPanel : public QWidget {
    Q_OBJECT
  public:
    explicit TQZScreenPanel(QWidget* owner = nullptr);
    void SetAspectRatio(float value);
    float AspectRatio() const { return m_aspectRatio; }
    // Calls OnMouseLeave when the cursor is not strictly inside the panel (exceptions are swallowed).
    void CheckMouseLeave();

    std::function<void(int key)> OnKeyUp, OnKeyDown;
    std::function<void()> OnPaint, OnEnterSizeMove, OnExitSizeMove, OnMouseLeave;
    std::function<void(int x, int y)> OnDragEnter;
    bool NeedArrowKeys = false;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    QPaintEngine* paintEngine() const override { return nullptr; }

  private:
    float m_aspectRatio = 4.0f / 3.0f;
    bool m_leaveRequested = false;
};

// Sets the screen cursor while the magnifier is on (-3, none) or off (0, the default).
using TQZCursorProc = std::function<void(int cursor)>;

class TQZFastZoom {
  public:
    // setCursor nil: the screen's cursor.
    TQZFastZoom(TQZDirectX* device, bool sizeByPane, double scale, TQZCursorProc setCursor = nullptr);
    ~TQZFastZoom();
    TQZFastZoom(const TQZFastZoom&) = delete;
    TQZFastZoom& operator=(const TQZFastZoom&) = delete;

    // imageRect and source may be none; true when the magnifier is on.
    bool Update(int x, int y, int sourceSurfaceId, const TQZRect* imageRect, const void* source,
                const std::vector<TQZOverlayRenderer*>* detectors);
    void Hide();
    void Render(bool restoreAfter, bool withScene, bool present);
    void RestoreBackground();
    bool ZoomIn();
    bool ZoomOut();

    int ZoomLevel = 0;
    TQZDirectX* Device;
    QPoint BoxSize{200, 150};
    QPointF SourceSize{80, 60};
    TQZRect BoxRect;
    TQZFloatRect SourceRect;
    int ZoomTextureId = -1;
    bool SizeByPane;
    double Scale;
    QPoint BoxOffset{-100, -75};
    TQZRect ImageRect;
    const void* Source = nullptr;
    QPoint OriginalSize{0, 0};
    int BackgroundSurfaceId = -1;
    int SourceSurfaceId = -1;
    std::vector<TQZOverlayRenderer*> Detectors;
    int Cursor = 0; // the cursor last set: -3 none, 0 default

  private:
    void PlaceMagnifier(int x, int y);
    void CreateZoomTexture();
    TQZRect BackgroundRect() const;

    TQZCursorProc m_setCursor;
};
