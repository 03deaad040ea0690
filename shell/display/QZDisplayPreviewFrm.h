#pragma once
// The small borderless popup that shows, beside a hovered item, a still picture of a camera, a short
// playback, a drawing of a saved view's monitors, or a message. It never takes the focus: a frameless tool
// window shown without activation, always on top. Its shape (the box, and the pointer towards the hovered
// item) is cut out by a window mask: everything painted in the key colour maroon is see-through.
//
// The popup paints into a canvas of its own size; the show draws the shape and the owner's paint handler,
// the draw operations paint into the picture area, the waiting animation over the middle. The canvas is what
// the window shows.
//
// Kinds: 0 hidden, 1 popup without pointer (instant playback), 2 camera, 3 saved view, 4 site or camera
// group. Only kind 1 changes the drawing.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QTime>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QPainter;
class QTimer;
class TQZDisplayViewList;

inline constexpr uint8_t pkHidden = 0;
inline constexpr uint8_t pkNoPointer = 1;
inline constexpr uint8_t pkCamera = 2;
inline constexpr uint8_t pkView = 3;
inline constexpr uint8_t pkGroup = 4;

// The popup's colours, the same for the whole program.
inline constexpr QColor PreviewBackColor{255, 251, 240}; // cream
inline constexpr QColor PreviewFrameColor{0, 0, 0};      // black
// The key colour of the see-through parts.
inline constexpr QColor kPreviewKeyColor{128, 0, 0};

class TDisplayPreviewForm : public QWidget {
    Q_OBJECT
  public:
    using TCloseEvent = std::function<void(TDisplayPreviewForm* sender)>;
    using TPaintEvent = std::function<void(QPainter& canvas, const QRect& boxRect)>;

    explicit TDisplayPreviewForm(QWidget* parent = nullptr);
    ~TDisplayPreviewForm() override;

    // The box at (left, top) in screen coordinates, width x height, without pointer geometry.
    void ShowPreview(const void* node, uint8_t kind, bool animate, TCloseEvent onClose, TPaintEvent onPaint,
                     int left, int top, int width, int height);
    // The box at (boxLeft, boxTop) with a pointer towards the item's right edge (itemEdgeX, itemTop ..
    // itemBottom), all in screen coordinates. The window spans from the leftmost of the edge and the box to
    // the box's right end; its top is the higher of the item top and the box top; its height the box's.
    void ShowPreviewForItem(const void* node, uint8_t kind, bool animate, TCloseEvent onClose,
                            TPaintEvent onPaint, int itemEdgeX, int itemTop, int itemBottom, int boxLeft,
                            int boxTop, int boxWidth, int boxHeight);
    // Node nil, kind 0, hidden; with callOnClose the close handler hears of it.
    void HidePreview(bool callOnClose);

    // Each stops the waiting animation first.
    // The picture stretched (smoothly) into the picture area; withTime adds the time of day.
    void DrawImage(const QImage& picture, bool withTime);
    // Bold grey text of size points on cream, centred; line breaks are "\n\r" or "\n".
    void DrawMessage(const std::string& text, int size, bool wordWrap);
    // The arrangement of a saved view's monitors, drawn into the box shrunk by 1 px.
    void DrawViews(const TQZDisplayViewList& view);

    // One step of the waiting animation (the wait timer's tick; tests call it).
    void AnimationTick();

    // The box shrunk by 2 px on every side.
    QRect PictureArea() const { return BoxRect.adjusted(2, 2, -2, -2); }
    // What the window shows (the see-through parts are maroon).
    const QImage& Canvas() const { return m_canvas; }
    // The time of day the pictures with time show (tests replace it).
    std::function<QTime()> TimeOfDayProc;

    const void* Node = nullptr;
    uint8_t Kind = pkHidden;
    TCloseEvent OnClose;
    TPaintEvent OnPaint;
    QRect BoxRect;
    QPoint PointerTop;
    QPoint PointerBottom;
    bool Hidden = true;
    int AnimationStep = 0;
    bool AnimationOn = false;
    QTimer* WaitTimer = nullptr;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // Stores the show's values and sets the bounds (screen coordinates) of the window.
    void Prepare(const void* node, uint8_t kind, TCloseEvent onClose, TPaintEvent onPaint,
                 const QRect& bounds);
    // Converts the box and the pointer to client coordinates, draws the shape and shows the window.
    void Show(bool animate, const QRect& box, QPoint pointerTop, QPoint pointerBottom);
    void DrawShape();
    void StopWaiting();

    QImage m_canvas;
    bool m_wasActive = false;
};
