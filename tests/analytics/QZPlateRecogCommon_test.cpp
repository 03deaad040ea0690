// Licence-plate text helpers: the Arabic plate's format, the plate box's geometry and colours, painted into
// an image as an item delegate would.
#include "analytics/QZPlateRecogCommon.h"

#include <QFontMetrics>
#include <QPainter>

#include "tests/platform/gl/GLTestApp.h"
#include "video/QZDrawUtils.h"

namespace QZPlateRecogCommon_test {
namespace {

// Checks how a plate record becomes text, colours and a box, first as plain values and then as
// pixels of a painted cell. Records are built here: a negative back or font leaves out just that
// colour, while withColors = false leaves out "PlateColors" altogether, two cases the reader tells
// apart. The paint tests compute the expected box from the painter's own font metrics before
// painting, so their probes follow whatever font the machine has.
IQZDataPtr PlateRecord(const char* plate, int back, int font, const char* type = nullptr,
                       const char* format = nullptr, bool withColors = true) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Plate", plate);
    if (type) record->SetString("PlateType", type);
    if (format) record->SetNewQZData("CustomData")->SetString("StandardPlateFormat", format);
    if (withColors) {
        IQZDataPtr colors = record->SetNewQZData("PlateColors");
        if (back >= 0) colors->SetNewQZData("BackColor")->SetInteger("ColorNameRGB", back);
        if (font >= 0) colors->SetNewQZData("FontColor")->SetInteger("ColorNameRGB", font);
    }
    return record;
}

// The format is appended in brackets only when the type is "plArabic" and the format is not empty.
// The other rows each break one of these conditions and must give the bare plate.
TEST(PlateRecogCommon, ArabicPlatesShowTheirStandardFormat) {
    EXPECT_EQ(GetArabianStandartPlateFormatFromCustomData(nullptr), "");
    struct Row {
        const char* type;
        const char* format;
        const char* shown;
    } rows[] = {{"plArabic", "\xD8\xA3 123", "1234 (\xD8\xA3 123)"},
                {"plArabic", "", "1234"},
                {"plArabic", nullptr, "1234"},
                {"plStandart", "XX", "1234"},
                {nullptr, "XX", "1234"}};
    for (const Row& row : rows)
        EXPECT_EQ(PlateDisplayText(PlateRecord("1234", 0, 0, row.type, row.format)),
                  QString::fromUtf8(row.shown))
            << (row.type ? row.type : "(no type)") << " " << (row.format ? row.format : "(no format)");
    // A type string that matches no known language reads as plUnknow instead of failing.
    EXPECT_EQ(ReadPlateLanguage(PlateRecord("1", 0, 0, "plSomething")), plUnknow);
}

// Windows colour values hold red in the lowest byte and blue in the third, the reverse of the
// usual RGB notation: 0xFF8000 is blue 0xFF, green 0x80, red 0.
TEST(PlateRecogCommon, ColoursAreWindowsValuesWithWhiteAndBlackDefaults) {
    EXPECT_EQ(VCLColorToQColor(0x0000FF), QColor(255, 0, 0));
    EXPECT_EQ(VCLColorToQColor(0xFF8000), QColor(0, 0x80, 0xFF));
    // Both start at 1, which is neither default, so the checks below prove that the reader wrote
    // them.
    uint32_t back = 1, font = 1;
    ASSERT_TRUE(ReadPlateColors(PlateRecord("A", -1, -1), back, font));
    EXPECT_EQ(back, 0xFFFFFFu);
    EXPECT_EQ(font, 0u);
    // Without the "PlateColors" node the result is false, which the painter takes as a reason to
    // draw nothing; an empty node still counts as having colours.
    EXPECT_FALSE(ReadPlateColors(PlateRecord("A", 0, 0, nullptr, nullptr, false), back, font));
}

// First row: left 10 + 30 + 12 = 52 and right 10 + 30 + 16 + 50 = 106; the middle of 20 and 41 is
// 30, and 15 div 2 is 7, so top 30 - 7 = 23 and bottom 30 + 7 + 2 = 39.
TEST(PlateRecogCommon, BoxGeometry) {
    // Left = L + C + 12, Right = L + C + 16 + W, h = H div 2 about the middle and 2 more at the bottom.
    EXPECT_EQ(PlateBoxRect({10, 20, 300, 41}, 30, QSize(50, 15)), (TQZRect{52, 23, 106, 39}));
    // Even with no text the box keeps 4 pixels of width and 2 of height, from the fixed margins
    // alone.
    EXPECT_EQ(PlateBoxRect({0, 0, 100, 20}, 0, QSize(0, 0)), (TQZRect{12, 10, 16, 12}));
}

class PlatePaintTest : public ::testing::Test {
  protected:
    void SetUp() override { REQUIRE_GL_APP(); }
    // The cell text "Car" and the plate painted on white; the box the painter used.
    QImage Paint(const IQZDataPtr& record, TQZRect& box, const std::string& tag) {
        QImage image(320, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        const TQZRect cell{4, 4, 316, 36};
        QFont bold = painter.font();
        bold.setBold(true);
        // The cell text is measured in the plain font and the plate in bold, because the first
        // sets where the box starts and the second how large it is. Mixing them up would shift the
        // pixels probed by the tests.
        const QFontMetrics plain(painter.font()), strong(bold);
        const QString text = PlateDisplayText(record);
        box = PlateBoxRect(cell, plain.horizontalAdvance("Car"),
                           QSize(strong.horizontalAdvance(text), strong.height()));
        PaintLicensPlateToTreeView(painter, record, cell, "Car");
        // Painting has to be finished before the image is saved and returned.
        painter.end();
        SaveTestPicture(image, tag);
        return image;
    }
};

TEST_F(PlatePaintTest, TheBoxIsOutlinedInBlackAndFilledWithThePlatesBackground) {
    TQZRect box;
    // Blue plate (0xFF0000 as a Windows value), yellow text.
    QImage image = Paint(PlateRecord("AB 123", 0xFF0000, 0x00FFFF), box, "blue");
    const int middle = (box.Top + box.Bottom) / 2;
    EXPECT_TRUE(PixelIs(image, box.Left, middle, 0x000000)) << "left edge";
    // Right and Bottom are exclusive: Right - 1 is the last outlined column and Right itself must
    // still be white.
    EXPECT_TRUE(PixelIs(image, box.Right - 1, middle, 0x000000)) << "right edge";
    EXPECT_TRUE(PixelIs(image, box.Left - 1, middle, 0xFFFFFF)) << "nothing before the box";
    EXPECT_TRUE(PixelIs(image, box.Right, middle, 0xFFFFFF)) << "nothing after it";
    EXPECT_TRUE(PixelIs(image, box.Left + 1, box.Top + 1, 0x0000FF)) << "blue fill";
    // Smoothed glyph edges blend with the fill, so one clearly yellow pixel anywhere in the box is
    // enough.
    bool yellow = false;
    for (int x = box.Left; x < box.Right; ++x)
        for (int y = box.Top; y < box.Bottom; ++y)
            yellow |= qRed(image.pixel(x, y)) > 128 && qGreen(image.pixel(x, y)) > 128 &&
                      qBlue(image.pixel(x, y)) < 128;
    EXPECT_TRUE(yellow) << "text in the plate's text colour";
}

// Text in the colour of its background could not be read, so equal colours are replaced by white
// on black; no trace of the record's red may remain.
TEST_F(PlatePaintTest, EqualColoursPaintWhiteOnBlackAndNoColoursPaintNothing) {
    TQZRect box;
    QImage image = Paint(PlateRecord("AB 123", 0x0000FF, 0x0000FF), box, "equal");
    EXPECT_TRUE(PixelIs(image, box.Left + 1, box.Top + 1, 0x000000)) << "black fill";
    bool white = false, red = false;
    // The scan leaves out the one-pixel outline and looks only at the fill and the text.
    for (int x = box.Left + 1; x < box.Right - 1; ++x)
        for (int y = box.Top + 1; y < box.Bottom - 1; ++y) {
            const QRgb p = image.pixel(x, y);
            white |= qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
            red |= qRed(p) > 100 && qGreen(p) < 50;
        }
    EXPECT_TRUE(white);
    EXPECT_FALSE(red);

    // Row 20 crosses the middle of the cell, so it would also show the cell text "Car" if that
    // were painted without the plate.
    image = Paint(PlateRecord("AB 123", 0, 0, nullptr, nullptr, false), box, "none");
    for (int x = 0; x < image.width(); ++x)
        ASSERT_TRUE(PixelIs(image, x, 20, 0xFFFFFF)) << "no \"PlateColors\": nothing painted";
    // A null record has to return without failing; the image is never filled, so its pixels are
    // not checked.
    QImage nothing(10, 10, QImage::Format_RGB32);
    QPainter painter(&nothing);
    PaintLicensPlateToTreeView(painter, nullptr, {0, 0, 10, 10}, "x");
}

} // namespace

} // namespace QZPlateRecogCommon_test
