// The timeline's drawing helpers: the density palettes (against Python's colorsys and Qt's own HSL), the
// help-line steps, vertical and "fit" text, and canvas copies at the picture's edges.
#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "playback/timeline/QZTimeLineDraw.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZTimeLineDraw_test {
namespace {

TUTCTime At(int hour, int minute, int second = 0, int ms = 0) {
    return FileTimeToUTCTime(EncodeFileTime(2026, 12, 14, hour, minute, second, ms));
}

// The box around every pixel that differs from the background.
QRect InkBox(const QImage& image, QRgb background) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF)) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(TimeLinePalette, EntriesMatchAnIndependentHSLConversion) {
    // Expected values from Python's colorsys.hls_to_rgb, rounded half to even.
    struct TRow {
        int Kind, Index, R, G, B;
    };
    const TRow rows[] = {
        {0, 0, 19, 24, 41}, {0, 90, 78, 98, 162}, {0, 179, 193, 200, 225},
        {1, 0, 51, 9, 9},   {1, 90, 205, 35, 35}, {1, 179, 241, 177, 177},
        {2, 0, 17, 46, 14}, {2, 90, 70, 186, 54}, {2, 179, 190, 234, 184},
    };
    for (const TRow& row : rows) {
        const QRgb c = BuildTimeLinePalette(row.Kind)[size_t(row.Index)];
        EXPECT_EQ(qRed(c), row.R) << "kind " << row.Kind << " entry " << row.Index;
        EXPECT_EQ(qGreen(c), row.G) << "kind " << row.Kind << " entry " << row.Index;
        EXPECT_EQ(qBlue(c), row.B) << "kind " << row.Kind << " entry " << row.Index;
    }
    // Every entry stays within one step of Qt's conversion, and lightness rises along the palette.
    const double hue[3] = {160, 0, 80}, saturation[3] = {90, 180, 140};
    for (int kind = 0; kind < 3; ++kind) {
        const TQZTimeLinePalette palette = BuildTimeLinePalette(kind);
        for (int i = 0; i < kTimeLinePaletteSize; ++i) {
            const QColor qt = QColor::fromHslF(float(hue[kind] / 255), float(saturation[kind] / 255),
                                               float((i + 30) / 255.0));
            const QRgb c = palette[size_t(i)];
            EXPECT_LE(std::abs(qRed(c) - qt.red()), 1) << kind << "/" << i;
            EXPECT_LE(std::abs(qGreen(c) - qt.green()), 1) << kind << "/" << i;
            EXPECT_LE(std::abs(qBlue(c) - qt.blue()), 1) << kind << "/" << i;
            if (i > 0) {
                EXPECT_GE(qGray(c), qGray(palette[size_t(i - 1)])) << kind << "/" << i;
            }
        }
    }
}

TEST(TimeLineHelpLines, StepsFromTheStartLessItsMinuteModStep) {
    struct TRow {
        const char* Name;
        TUTCTime Start, End;
        int Step;
        std::vector<TUTCTime> Expected;
    };
    const TRow rows[] = {
        // 10:32:30 less 2 minutes and 30 seconds lies before the start: one step on.
        {"step 5", At(10, 32, 30), At(10, 47, 27), 5, {At(10, 35), At(10, 40), At(10, 45)}},
        // A start on a line keeps it; the end is included.
        {"on a line", At(10, 30), At(10, 45), 15, {At(10, 30), At(10, 45)}},
        // Step 45 counts from the start's minute mod 45, not from the hour: 10:45, 11:30, 12:15.
        {"step 45", At(10, 40), At(12, 59, 59), 45, {At(10, 45), At(11, 30), At(12, 15)}},
        // 11:50 less 5 minutes lies before the start: 12:30, then 13:15 after the end.
        {"step 45 from 11:50", At(11, 50), At(13, 10), 45, {At(12, 30)}},
        {"step 60", At(10, 0, 1), At(12, 0), 60, {At(11, 0), At(12, 0)}},
        {"milliseconds", At(10, 4, 59, 500), At(10, 5), 5, {At(10, 5)}},
        {"nothing in range", At(10, 1), At(10, 4, 59), 5, {}},
        {"no step", At(10, 0), At(11, 0), 0, {}},
    };
    for (const TRow& row : rows)
        EXPECT_EQ(TQZHelpLines::Times(row.Start, row.End, row.Step), row.Expected) << row.Name;
}

TEST(TimeLineText, VerticalTextRunsDownAndFitTextStaysInsideItsBox) {
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(kTimeLineBackColor);
    {
        QPainter painter(&image);
        GDIP_DrawString(painter, "10.12.2026 18:20:00", QRect(10, 10, 14, 180), 9, false, TQZTextAlign::Near,
                        TQZTextAlign::Center, true, qRgb(255, 255, 255));
    }
    const QRect vertical = InkBox(image, kTimeLineBackColor);
    ASSERT_FALSE(vertical.isEmpty());
    EXPECT_GT(vertical.height(), 3 * vertical.width());
    EXPECT_TRUE(QRect(10, 10, 14, 180).contains(vertical)) << vertical.x() << "," << vertical.y();
    EXPECT_LT(vertical.top(), 20); // near: from the top

    image.fill(kTimeLineBackColor);
    const QRect box(40, 40, 60, 20);
    {
        QPainter painter(&image);
        GDIP_DrawString(painter, "a text far wider than its box", box, 12, false, TQZTextAlign::Center,
                        TQZTextAlign::Center, false, qRgb(255, 255, 255), true);
    }
    const QRect fit = InkBox(image, kTimeLineBackColor);
    ASSERT_FALSE(fit.isEmpty());
    EXPECT_TRUE(box.adjusted(2, 2, -2, -2).contains(fit));
    EXPECT_GT(fit.width(), box.width() / 2);
}

TEST(TimeLineCanvas, CopiesOnlyWhatBothPicturesHold) {
    QImage from(50, 50, QImage::Format_RGB32), to(30, 30, QImage::Format_RGB32);
    from.fill(qRgb(10, 200, 30));
    to.fill(qRgb(0, 0, 0));
    CopyCanvasArea(from, to, QRect(20, 20, 100, 100));
    EXPECT_EQ(to.pixel(19, 19), qRgb(0, 0, 0));
    EXPECT_EQ(to.pixel(20, 20), qRgb(10, 200, 30));
    EXPECT_EQ(to.pixel(29, 29), qRgb(10, 200, 30));
    CopyCanvasArea(from, to, QRect(-10, -10, 5, 5)); // wholly outside: nothing
    EXPECT_EQ(to.pixel(0, 0), qRgb(0, 0, 0));

    QImage filled(20, 20, QImage::Format_RGB32);
    filled.fill(qRgb(0, 0, 0));
    {
        QPainter painter(&filled);
        GDIP_DrawRectangle(painter, QRect(2, 2, 10, 10), qRgb(64, 64, 64), qRgb(192, 192, 192));
    }
    EXPECT_EQ(filled.pixel(2, 2), qRgb(192, 192, 192));
    EXPECT_EQ(filled.pixel(11, 11), qRgb(192, 192, 192));
    EXPECT_EQ(filled.pixel(6, 6), qRgb(64, 64, 64));
    EXPECT_EQ(filled.pixel(12, 12), qRgb(0, 0, 0));
}

} // namespace

} // namespace QZTimeLineDraw_test
