/*
 * Runs a frameless popup that shows a preview beside an item or in a plain box. Both show methods
 * go through Prepare, which sets the state and the window geometry, and then Show, which lays out
 * the box and has DrawShape build m_canvas and the window mask. From then on everything is drawn
 * into m_canvas: the waiting animation by timer ticks, then a picture, message or monitor layout,
 * each of which stops the timer first. paintEvent only copies the canvas to the screen, so each
 * drawing method ends with update().
 */
#include "shell/display/QZDisplayPreviewFrm.h"

#include <QBitmap>
#include <QEvent>
#include <QPainter>
#include <QPolygon>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "video/QZDrawUtils.h"
#include "video/core/QZLayout.h"
#include "foundation/QZFontFamilies.h"

namespace {

constexpr int kWaitInterval = 100;
// A full ring is eight dots 45 degrees apart, so this count must match the pi / 4 step in
// AnimationTick.
constexpr int kAnimationSteps = 8;
constexpr int kDotRadius = 12;
constexpr int kPointerOffset = 10;

// Carriage returns are dropped so that "a\r\nb" becomes "a\nb" and breaks once; a lone '\r'
// disappears without breaking the line.
QString MessageText(const std::string& text) {
    std::string lines = text;
    std::erase(lines, '\r');
    return QString::fromStdString(lines);
}

} // namespace

TDisplayPreviewForm::TDisplayPreviewForm(QWidget* parent)
    // A tool-tip kind of window: never managed, never activated, above the others.
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
    setObjectName("DisplayPreviewForm");
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Qt doesn't erase the background first, so paintEvent has to fill the window itself, even
    // before there is a canvas.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    resize(200, 200);
    WaitTimer = new QTimer(this);
    WaitTimer->setInterval(kWaitInterval);
    connect(WaitTimer, &QTimer::timeout, this, [this] { AnimationTick(); });
}

TDisplayPreviewForm::~TDisplayPreviewForm() = default;

void TDisplayPreviewForm::Prepare(const void* node, uint8_t kind, TCloseEvent onClose, TPaintEvent onPaint,
                                  const QRect& bounds) {
    // This must come first because it resets Node and Kind. Passing false means a preview that is
    // replaced by another doesn't get its OnClose called.
    HidePreview(false);
    Node = node;
    Kind = kind;
    OnClose = std::move(onClose);
    OnPaint = std::move(onPaint);
    setGeometry(bounds);
}

void TDisplayPreviewForm::ShowPreview(const void* node, uint8_t kind, bool animate, TCloseEvent onClose,
                                      TPaintEvent onPaint, int left, int top, int width, int height) {
    const QRect box(left, top, width, height);
    Prepare(node, kind, std::move(onClose), std::move(onPaint), box);
    // No item to point at: the pointer shrinks to the box's top-left corner.
    Show(animate, box, box.topLeft(), box.topLeft());
}

void TDisplayPreviewForm::ShowPreviewForItem(const void* node, uint8_t kind, bool animate,
                                             TCloseEvent onClose, TPaintEvent onPaint, int itemEdgeX,
                                             int itemTop, int itemBottom, int boxLeft, int boxTop,
                                             int boxWidth, int boxHeight) {
    // The window spans the item's edge as well as the box, leaving room for the pointer. With
    // itemEdgeX 100, boxLeft 120 and boxWidth 300 it starts at x 100 and is 320 wide, and the box
    // begins 20 pixels inside it.
    const QRect bounds(std::min(itemEdgeX, boxLeft), std::min(itemTop, boxTop),
                       std::abs(boxLeft - itemEdgeX) + boxWidth, boxHeight);
    Prepare(node, kind, std::move(onClose), std::move(onPaint), bounds);
    Show(animate, QRect(boxLeft, boxTop, boxWidth, boxHeight), QPoint(itemEdgeX, itemTop),
         QPoint(itemEdgeX, itemBottom));
}

void TDisplayPreviewForm::Show(bool animate, const QRect& box, QPoint pointerTop, QPoint pointerBottom) {
    Hidden = false;
    // The box and pointer arrive in the coordinates of the window's geometry, which Prepare has
    // already set; the canvas needs them relative to the window's corner.
    const QPoint origin = geometry().topLeft();
    BoxRect = box.translated(-origin);
    PointerTop = pointerTop - origin;
    PointerBottom = pointerBottom - origin;
    AnimationStep = 0;
    AnimationOn = true;
    DrawShape();
    if (animate) WaitTimer->start();
    show();
    update();
}

void TDisplayPreviewForm::DrawShape() {
    m_canvas = QImage(size(), QImage::Format_RGB32);
    // Whatever keeps this key colour is cut out of the window by the mask below. The shape is
    // drawn without antialiasing, since blended edge pixels would not equal the key and would stay
    // visible as a fringe.
    m_canvas.fill(kPreviewKeyColor);
    {
        QPainter painter(&m_canvas);
        painter.setPen(PreviewFrameColor);
        painter.setBrush(PreviewBackColor);
        // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so the
        // rectangle is shrunk to keep the right and bottom border inside the box.
        painter.drawRect(BoxRect.adjusted(0, 0, -1, -1));
        if (Kind != pkNoPointer) {
            // The pointer joins the hovered item's edge to the box: the box border between the pointer's two
            // corners is painted over, so pointer and box read as one shape.
            const int itemHeight = std::max(0, PointerBottom.y() - PointerTop.y());
            // The pointer's base on the box's left border is as tall as the item: for a box top of
            // 0 and an item 20 high it runs from y 10 to y 30.
            const QPoint upper(BoxRect.left(), BoxRect.top() + kPointerOffset);
            const QPoint lower(BoxRect.left(), BoxRect.top() + kPointerOffset + itemHeight);
            painter.setPen(PreviewBackColor);
            painter.setBrush(PreviewBackColor);
            painter.drawPolygon(QPolygon({PointerTop, upper, lower}));
            painter.drawLine(upper, lower);
        }
    }
    setMask(QBitmap::fromImage(m_canvas.createMaskFromColor(kPreviewKeyColor.rgb(), Qt::MaskInColor)));
    // OnPaint runs after the mask is taken, so its content can't alter the window's outline, even
    // where it uses the key colour.
    if (OnPaint) {
        QPainter painter(&m_canvas);
        OnPaint(painter, BoxRect);
    }
}

// Stops the animation and hides the window but keeps m_canvas and the callbacks. Node and Kind are
// already cleared when OnClose runs, so the handler can't read from them what was shown.
void TDisplayPreviewForm::HidePreview(bool callOnClose) {
    Node = nullptr;
    Kind = pkHidden;
    WaitTimer->stop();
    hide();
    Hidden = true;
    if (callOnClose && OnClose) OnClose(this);
}

void TDisplayPreviewForm::StopWaiting() {
    WaitTimer->stop();
}

void TDisplayPreviewForm::DrawImage(const QImage& picture, bool withTime) {
    // Without this the next tick would draw dots and the waiting text over the picture.
    StopWaiting();
    if (m_canvas.isNull()) return;
    QPainter painter(&m_canvas);
    const QRect area = PictureArea();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture is stretched to the area without keeping its ratio; a null one leaves the canvas
    // content as it was.
    if (!picture.isNull()) painter.drawImage(area, picture);
    if (withTime) {
        QFont font(kQZSansFontFamily);
        font.setPointSize(9);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(255, 255, 0));
        const QTime now = TimeOfDayProc ? TimeOfDayProc() : QTime::currentTime();
        const QRect textArea(0, area.top(), area.right(), area.height() - 2);
        painter.drawText(textArea, Qt::AlignLeft | Qt::AlignBottom, now.toString("hh:mm:ss"));
    }
    update();
}

void TDisplayPreviewForm::DrawMessage(const std::string& text, int size, bool wordWrap) {
    StopWaiting();
    if (m_canvas.isNull()) return;
    QPainter painter(&m_canvas);
    const QRect area = PictureArea();
    // Clears the dots and waiting text left on the canvas before the message is drawn.
    painter.fillRect(area, PreviewBackColor);
    QFont font(kQZSansFontFamily);
    // Qt requires a point size above zero.
    font.setPointSize(std::max(1, size));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(128, 128, 128));
    painter.drawText(area, Qt::AlignCenter | (wordWrap ? Qt::TextWordWrap : 0), MessageText(text));
    update();
}

void TDisplayPreviewForm::DrawViews(const TQZDisplayViewList& view) {
    StopWaiting();
    if (m_canvas.isNull()) return;
    QPainter painter(&m_canvas);
    // One pixel is left on each side so the frame stays visible.
    const QRect area = BoxRect.adjusted(1, 1, -1, -1);
    TQZRect bounds{};
    DrawMonitors(false, &painter, area.x(), area.y(), area.width(), area.height(), view, bounds);
    update();
}

void TDisplayPreviewForm::AnimationTick() {
    if (m_canvas.isNull()) return;
    {
        QPainter painter(&m_canvas);
        const QPoint centre = rect().center();
        const QPointF middle(centre.x(), centre.y() - kDotRadius);
        // Ticks draw a red ring that grows by a dot each time, then paint it out in the same
        // order: eight ticks of 100 ms for each phase, 1.6 seconds for a cycle.
        if (AnimationOn) {
            painter.setPen(QColor(128, 128, 128));
            painter.setBrush(QColor(255, 0, 0));
        } else {
            painter.setPen(PreviewBackColor);
            painter.setBrush(PreviewBackColor);
        }
        for (int dot = 0; dot <= AnimationStep; ++dot) {
            // Dot 0 lies to the right of the middle, and as y grows downwards the ring runs
            // clockwise, with dot 2 at the bottom.
            const double angle = dot * std::numbers::pi / 4;
            const QPointF at(middle.x() + kDotRadius * std::cos(angle),
                             middle.y() + kDotRadius * std::sin(angle));
            painter.drawEllipse(QRectF(at.x() - 2, at.y() - 2, 4, 4));
        }
        QFont font = painter.font();
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // The text is redrawn on every tick over the same canvas; the opaque background replaces
        // the earlier glyphs, so their smoothed edges don't build up.
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(PreviewBackColor);
        painter.drawText(QRect(QPoint(10, centre.y() + kDotRadius), QPoint(width() - 1, height() - 1)),
                         Qt::AlignHCenter | Qt::AlignTop, "Creating preview...");
    }
    if (++AnimationStep >= kAnimationSteps) {
        AnimationStep = 0;
        AnimationOn = !AnimationOn;
    }
    update();
}

void TDisplayPreviewForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_canvas.isNull())
        painter.fillRect(rect(), kPreviewKeyColor);
    else
        painter.drawImage(0, 0, m_canvas);
}

void TDisplayPreviewForm::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // The mouse came over the popup: it gives way.
    if (!Hidden) HidePreview(true);
}

void TDisplayPreviewForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) return;
    const bool active = isActiveWindow();
    // Only a change from active to inactive closes the preview, so a window shown without ever
    // being activated stays open.
    if (m_wasActive && !active && !Hidden) HidePreview(true);
    m_wasActive = active;
}

#include "moc_QZDisplayPreviewFrm.cpp"
