// The preview popup: its shape (box and pointer, cut out by the maroon key), hiding with and without the
// close handler, the waiting animation and what the draw operations put into the picture area.
#include <QEnterEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "shell/display/QZDisplayPreviewFrm.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZDisplayPreviewFrm_test {
namespace {

// Item edge at x 100, rows 50 .. 70; the box 10 px to the right, level with the item.
constexpr int kEdgeX = 100, kItemTop = 50, kItemBottom = 70;
constexpr int kBoxLeft = 110, kBoxTop = 50, kBoxWidth = 200, kBoxHeight = 152;

bool IsColor(QRgb pixel, const QColor& color, int tolerance = 0) {
    return std::abs(qRed(pixel) - color.red()) <= tolerance &&
           std::abs(qGreen(pixel) - color.green()) <= tolerance &&
           std::abs(qBlue(pixel) - color.blue()) <= tolerance;
}

bool IsRedDot(QRgb pixel) {
    return qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

void ShowForItem(TDisplayPreviewForm& form, uint8_t kind, bool animate, int* closes = nullptr) {
    form.ShowPreviewForItem(
        &form, kind, animate,
        [closes](TDisplayPreviewForm*) {
            if (closes) ++*closes;
        },
        nullptr, kEdgeX, kItemTop, kItemBottom, kBoxLeft, kBoxTop, kBoxWidth, kBoxHeight);
}

// The centre of dot n of the waiting animation.
QPoint DotCentre(const TDisplayPreviewForm& form, int n) {
    const QPoint centre = form.rect().center();
    const double angle = n * std::numbers::pi / 4;
    return QPoint(int(std::lround(centre.x() + 12 * std::cos(angle))),
                  int(std::lround(centre.y() - 12 + 12 * std::sin(angle))));
}

} // namespace

TEST(DisplayPreviewForm, TheWindowSpansItemEdgeAndBoxAndOnlyKindOneHasNoPointer) {
    struct Row {
        uint8_t Kind;
        bool Pointer;
    };
    for (const Row row :
         {Row{pkNoPointer, false}, Row{pkCamera, true}, Row{pkView, true}, Row{pkGroup, true}}) {
        SCOPED_TRACE(int(row.Kind));
        TDisplayPreviewForm form;
        ShowForItem(form, row.Kind, false);
        EXPECT_TRUE(form.isVisible());
        EXPECT_FALSE(form.Hidden);
        EXPECT_EQ(form.Kind, row.Kind);
        EXPECT_EQ(form.geometry(), QRect(kEdgeX, kItemTop, kBoxLeft - kEdgeX + kBoxWidth, kBoxHeight));
        EXPECT_EQ(form.BoxRect, QRect(10, 0, kBoxWidth, kBoxHeight));
        EXPECT_EQ(form.PointerTop, QPoint(0, 0));
        EXPECT_EQ(form.PointerBottom, QPoint(0, 20));
        EXPECT_EQ(form.PictureArea(), QRect(12, 2, kBoxWidth - 4, kBoxHeight - 4));
        EXPECT_TRUE(form.testAttribute(Qt::WA_ShowWithoutActivating));
        EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);

        const QImage& canvas = form.Canvas();
        // Inside the pointer, between the item's edge and the box; and the box border where the pointer
        // joins it (10 px below the box top and the item's height further).
        const QPoint inPointer(7, 12), joint(10, 20);
        EXPECT_EQ(IsColor(canvas.pixel(inPointer), PreviewBackColor), row.Pointer);
        EXPECT_EQ(form.mask().contains(inPointer), row.Pointer);
        EXPECT_EQ(IsColor(canvas.pixel(joint), PreviewBackColor), row.Pointer);
        EXPECT_EQ(IsColor(canvas.pixel(joint), PreviewFrameColor), !row.Pointer);
        // The frame above the pointer, the cream box, the see-through corner left of it.
        EXPECT_TRUE(IsColor(canvas.pixel(10, 5), PreviewFrameColor));
        EXPECT_TRUE(IsColor(canvas.pixel(100, 80), PreviewBackColor));
        EXPECT_TRUE(IsColor(canvas.pixel(2, 140), kPreviewKeyColor));
        EXPECT_FALSE(form.mask().contains(QPoint(2, 140)));
        if (row.Kind == pkCamera) SaveWidgetPng(&form, "preview-pointer");
    }
}

TEST(DisplayPreviewForm, TheMouseEnteringHidesItWithTheCloseHandlerAHideFromCodeNeedNot) {
    TDisplayPreviewForm form;
    int closes = 0;
    ShowForItem(form, pkCamera, false, &closes);
    form.HidePreview(false);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(form.Hidden);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.Node, nullptr);
    EXPECT_EQ(form.Kind, pkHidden);

    ShowForItem(form, pkCamera, false, &closes);
    QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), QPointF(kEdgeX + 20, kItemTop + 20));
    QApplication::sendEvent(&form, &enter);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(form.Hidden);
    EXPECT_FALSE(form.isVisible());
    // Hidden already: entering again says nothing more.
    QApplication::sendEvent(&form, &enter);
    EXPECT_EQ(closes, 1);

    // A new show drops the old one quietly.
    ShowForItem(form, pkGroup, false, &closes);
    ShowForItem(form, pkCamera, false, &closes);
    EXPECT_EQ(closes, 1);
    form.HidePreview(true);
    EXPECT_EQ(closes, 2);
}

TEST(DisplayPreviewForm, EightDotsComeEveryHundredMillisecondsAndGoAgainUntilAPictureIsDrawn) {
    TDisplayPreviewForm form;
    ShowForItem(form, pkCamera, true);
    ASSERT_TRUE(form.WaitTimer->isActive());
    EXPECT_EQ(form.WaitTimer->interval(), 100);
    EXPECT_TRUE(form.AnimationOn);
    EXPECT_EQ(form.AnimationStep, 0);

    // Tick t draws dots 0 .. t; after the eighth every dot is red and the next ticks erase them.
    for (int tick = 1; tick <= 10; ++tick) {
        SCOPED_TRACE(tick);
        form.AnimationTick();
        for (int dot = 0; dot < 8; ++dot) {
            const bool red = tick <= 8 ? dot < tick : dot >= tick - 8;
            EXPECT_EQ(IsRedDot(form.Canvas().pixel(DotCentre(form, dot))), red) << "dot " << dot;
        }
        if (tick == 8) {
            EXPECT_FALSE(form.AnimationOn);
            EXPECT_EQ(form.AnimationStep, 0);
            SaveWidgetPng(&form, "preview-waiting");
        }
    }
    // "Creating preview..." in black below the dots.
    const QPoint centre = form.rect().center();
    int black = 0;
    for (int y = centre.y() + 12; y < form.height(); ++y)
        for (int x = 10; x < form.width(); ++x)
            black += IsColor(form.Canvas().pixel(x, y), Qt::black, 60) ? 1 : 0;
    EXPECT_GT(black, 20);

    QImage blue(50, 40, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    form.DrawImage(blue, false);
    EXPECT_FALSE(form.WaitTimer->isActive());
}

TEST(DisplayPreviewForm, DrawingFillsThePictureAreaInsideTheFrame) {
    TDisplayPreviewForm form;
    form.TimeOfDayProc = [] { return QTime(12, 34, 56); };
    form.ShowPreview(&form, pkNoPointer, false, nullptr, nullptr, 300, 200, kBoxWidth, kBoxHeight);
    EXPECT_EQ(form.geometry(), QRect(300, 200, kBoxWidth, kBoxHeight));
    EXPECT_EQ(form.BoxRect, QRect(0, 0, kBoxWidth, kBoxHeight));
    const QRect area = form.PictureArea();

    // The picture is stretched over the whole area; the frame stays.
    QImage blue(50, 40, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    form.DrawImage(blue, false);
    const QImage& canvas = form.Canvas();
    for (const QPoint at : {area.topLeft(), area.bottomRight(), area.center()})
        EXPECT_TRUE(IsColor(canvas.pixel(at), QColor(0, 0, 255), 8)) << at.x() << "," << at.y();
    EXPECT_TRUE(IsColor(canvas.pixel(0, 50), PreviewFrameColor));

    // With the time: yellow text at the bottom left of the area.
    form.DrawImage(blue, true);
    int yellow = 0;
    for (int y = area.bottom() - 20; y <= area.bottom(); ++y)
        for (int x = 0; x < 80; ++x)
            yellow += IsColor(form.Canvas().pixel(x, y), QColor(255, 255, 0), 60) ? 1 : 0;
    EXPECT_GT(yellow, 10);
    SaveWidgetPng(&form, "preview-picture-with-time");

    // A message: cream area, grey text in its middle.
    form.DrawMessage("Preview is not\n\rsupported by HW.", 12, true);
    EXPECT_TRUE(IsColor(form.Canvas().pixel(area.topLeft()), PreviewBackColor));
    int grey = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            grey += IsColor(form.Canvas().pixel(x, y), QColor(128, 128, 128), 40) ? 1 : 0;
    EXPECT_GT(grey, 20);
    SaveWidgetPng(&form, "preview-message");
}

TEST(DisplayPreviewForm, TheOwnersPaintHandlerDrawsIntoTheBox) {
    TDisplayPreviewForm form;
    QRect painted;
    form.ShowPreview(
        &form, pkGroup, false, nullptr,
        [&](QPainter& canvas, const QRect& box) {
            painted = box;
            canvas.fillRect(box.adjusted(2, 2, -2, -2), Qt::green);
        },
        0, 0, kBoxWidth, kBoxHeight);
    EXPECT_EQ(painted, form.BoxRect);
    EXPECT_TRUE(IsColor(form.Canvas().pixel(form.PictureArea().center()), Qt::green));
}

} // namespace QZDisplayPreviewFrm_test
