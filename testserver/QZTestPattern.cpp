/*
 * Draws the test camera's picture into planar YUV memory, from a moving bar and a grey wedge to
 * dot-font texts and a time code. DrawTestPattern paints in layers, each over the last, so the
 * order of its steps decides what stays visible. Shapes go through Fill, which sets luma and
 * chroma, or FillLuma, which leaves the hue beneath; both clip, so the drawing code may compute
 * edges outside the picture. Positions depend only on the picture size and the frame's time, and
 * the one state kept between calls is the constant glyph table.
 */
#include "testserver/QZTestPattern.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/QZDebugLog.h"

namespace {

// The background's luma (the tinted field) and the sweeping bar's.
constexpr uint8_t kPatternBackgroundLuma = 90;
// A tinted bar is told from the field by hue and luma, a grey one by luma alone, hence the
// brighter value below.
constexpr uint8_t kTintedBarLuma = 150;
constexpr uint8_t kGreyBarLuma = 220;
constexpr uint8_t kMarkLuma = 220;
constexpr uint8_t kNeutral = 128;
// One sweep of the bar across the picture and back.
constexpr int64_t kSweepPeriodMs = 4000;
// Must stay above 1, because the wedge's luma is divided by kWedgeSteps - 1.
constexpr int32_t kWedgeSteps = 8;

using TGlyph = std::array<uint8_t, kQZTestGlyphHeight>;

// Row bits of a glyph, top to bottom; bit 4 is the leftmost dot.
struct TGlyphEntry {
    char Character;
    TGlyph Rows;
};
constexpr TGlyphEntry kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}}, {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};

// The glyphs by byte, made once.
const std::array<TGlyph, 256>& GlyphTable() {
    // A function-local static is initialised once, even when several threads draw their first text
    // together.
    static const std::array<TGlyph, 256> table = [] {
        std::array<TGlyph, 256> glyphs{};
        TGlyph unknown{};
        for (const TGlyphEntry& entry : kGlyphs)
            if (entry.Character == '?') unknown = entry.Rows;
        // Every byte starts as '?', and the loop below then overwrites those that have a glyph.
        // Filling later would wipe them out.
        glyphs.fill(unknown);
        for (const TGlyphEntry& entry : kGlyphs) {
            // The cast keeps the index in 0 to 255 where char is signed.
            glyphs[static_cast<uint8_t>(entry.Character)] = entry.Rows;
            if (entry.Character >= 'A' && entry.Character <= 'Z')
                glyphs[static_cast<uint8_t>(entry.Character - 'A' + 'a')] = entry.Rows;
        }
        return glyphs;
    }();
    return table;
}

// Keeps the last two digits with a leading zero: 7 gives "07" and 123 gives "23". Meant for values
// that are not negative.
std::string TwoDigits(int value) {
    return {char('0' + value / 10 % 10), char('0' + value % 10)};
}

// The local calendar fields of a time; a time whose local time falls outside what the system holds (the first
// hours of 1601 west of Greenwich) is shown in UTC.
TFileTimeFields LocalFields(TUTCTime time) {
    // Clamped first, so that the UTC fallback at the end also works on a time in range.
    time = ClampUTCTime(time);
    try {
        const TFileTime local = UTCTimeToLocalFileTime(time);
        // The local time must be in range as well, since the zone offset can push a valid UTC time
        // over either end.
        if (local >= 0 && FileTimeToUTCTime(local) <= kLastValidUTCTime) return DecodeFileTime(local);
    } catch (const EUTCTimeException& e) {
        DebugPrintProcException(e);
    }
    // Reached both when the local time is out of range and when the conversion threw.
    return DecodeFileTime(UTCTimeToFileTime(time));
}

// An eighth of the width, at least 2 and rounded down to even, so that with an even left edge the
// bar covers whole chroma pairs: 640 gives 80, and 90 gives 11, then 10.
int32_t BarWidth(int32_t width) {
    return std::max(2, width / 8) & ~1;
}

// The sweeping bar's left edge at the time: to and fro across the picture, on an even column.
int32_t SweepLeft(TUTCTime time, int32_t width) {
    // The second modulo brings times before zero into the period: -1000 gives 3000, not -1000.
    const int64_t phase = ((time % kSweepPeriodMs) + kSweepPeriodMs) % kSweepPeriodMs;
    const int64_t half = kSweepPeriodMs / 2;
    // Rises from 0 to 2000 in the first half of the period and falls back in the second, so phases
    // 1000 and 3000 put the bar at the same place. At width 640 that is 560 * 1000 / 2000 = 280.
    const int64_t along = phase < half ? phase : kSweepPeriodMs - phase;
    return static_cast<int32_t>(int64_t(width - BarWidth(width)) * along / half) & ~1;
}

} // namespace

// The later members are computed from Width and Height, which works because the struct declares
// those two first. Negative sizes become 0 and give empty planes. Chroma sizes round up: 640 x 480
// has chroma planes of 320 x 240 in 4:2:0 and 320 x 480 in 4:2:2.
TQZTestPicture::TQZTestPicture(int32_t width, int32_t height, bool chroma422)
    : Width(std::max(0, width)), Height(std::max(0, height)),
      ChromaHeight(chroma422 ? Height : (Height + 1) / 2),
      Y(size_t(Width) * size_t(Height), kPatternBackgroundLuma),
      U(size_t((Width + 1) / 2) * size_t(ChromaHeight), kNeutral),
      V(size_t((Width + 1) / 2) * size_t(ChromaHeight), kNeutral) {}

void TQZTestPicture::FillLuma(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t luma) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, Width);
    bottom = std::min(bottom, Height);
    // An empty or fully clipped rectangle must stop here: a negative width would turn into a huge
    // size_t in memset, and an empty plane has no element to index.
    if (left >= right || top >= bottom) return;
    for (int32_t y = top; y < bottom; ++y)
        std::memset(&Y[size_t(y) * size_t(Width) + size_t(left)], luma, size_t(right - left));
}

void TQZTestPicture::Fill(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t luma, uint8_t u,
                          uint8_t v) {
    FillLuma(left, top, right, bottom, luma);
    // FillLuma clipped only its own copies, so the edges are clipped again before they are halved
    // for the chroma planes.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, Width);
    bottom = std::min(bottom, Height);
    if (left >= right || top >= bottom) return;
    const int32_t chromaWidth = (Width + 1) / 2;
    // A 4:2:0 picture one row high also counts as full height here, with the same result, as its
    // single chroma row is row 0 either way.
    const bool halfHeight = ChromaHeight != Height;
    // The start rounds down and the end rounds up, so a partly covered chroma sample is painted
    // too: rows 3 to 6 (end excluded) reach chroma rows 1 to 3. Neighbouring pixels outside an odd
    // edge therefore take the new hue.
    const int32_t chromaTop = halfHeight ? top / 2 : top;
    const int32_t chromaBottom = halfHeight ? (bottom + 1) / 2 : bottom;
    const int32_t chromaLeft = left / 2, chromaRight = (right + 1) / 2;
    for (int32_t y = chromaTop; y < chromaBottom; ++y) {
        const size_t row = size_t(y) * size_t(chromaWidth);
        std::memset(&U[row + size_t(chromaLeft)], u, size_t(chromaRight - chromaLeft));
        std::memset(&V[row + size_t(chromaLeft)], v, size_t(chromaRight - chromaLeft));
    }
}

void DrawTestText(TQZTestPicture& picture, int32_t x, int32_t y, int32_t scale, const std::string& text,
                  uint8_t luma) {
    scale = std::max(1, scale);
    const auto& glyphs = GlyphTable();
    for (size_t i = 0; i < text.size(); ++i) {
        const int32_t left = x + int32_t(i) * kQZTestGlyphAdvance * scale;
        // Later characters lie further right, so nothing after this one can show. Characters off
        // the left edge are left to FillLuma's clipping.
        if (left >= picture.Width) break;
        const TGlyph& glyph = glyphs[static_cast<uint8_t>(text[i])];
        // Mask 0x10 picks the leftmost dot and moves right with the column. Each set dot becomes
        // one square, and unset dots leave the picture as it was.
        for (int32_t row = 0; row < kQZTestGlyphHeight; ++row)
            for (int32_t column = 0; column < kQZTestGlyphWidth; ++column)
                if (glyph[size_t(row)] & (0x10 >> column))
                    picture.FillLuma(left + column * scale, y + row * scale, left + (column + 1) * scale,
                                     y + (row + 1) * scale, luma);
    }
}

// The enum's value is the row number, so reordering the enum moves the lines. A line takes the
// glyph height plus one blank dot: at scale 2 with BoxTop 4, Name starts at 8 and Clock at 40.
int32_t TQZTestPatternLayout::LineTop(TQZTestPatternLine line) const {
    return BoxTop + 2 * Scale + static_cast<int32_t>(line) * (kQZTestGlyphHeight + 1) * Scale;
}

// Works inwards from the top-right corner. For 640 x 480 the scale is 2, the box spans columns 474
// to 636 and rows 4 to 74, and the text starts at 478. In a very narrow picture the left edges go
// negative and drawing clips them.
TQZTestPatternLayout TestPatternLayout(int32_t width, int32_t height) {
    TQZTestPatternLayout layout;
    // The box ends above a fifth of the height plus a little (37 dots): the hue around it is where pixel
    // tests read it.
    layout.Scale = std::max(1, height / 180);
    const int32_t s = layout.Scale;
    layout.BoxRight = width - 2 * s;
    layout.BoxTop = 2 * s;
    // A character's advance ends in a blank dot, which with the one dot taken off here makes a
    // right margin of two, like the left one.
    layout.TextLeft = layout.BoxRight - s - kQZTestPatternColumns * kQZTestGlyphAdvance * s;
    layout.BoxLeft = layout.TextLeft - 2 * s;
    // LineTop reads BoxTop and Scale, so both must be set before this call.
    layout.BoxBottom = layout.LineTop(TQZTestPatternLine::Counter) + (kQZTestGlyphHeight + 2) * s;
    return layout;
}

std::string TestPatternDateText(TUTCTime time) {
    const TFileTimeFields f = LocalFields(time);
    return std::to_string(f.Year) + "-" + TwoDigits(f.Month) + "-" + TwoDigits(f.Day);
}

// The milliseconds take three digits, a leading one and then TwoDigits: 45 gives "045". The char
// cast makes + append a character instead of a number.
std::string TestPatternClockText(TUTCTime time) {
    const TFileTimeFields f = LocalFields(time);
    return TwoDigits(f.Hour) + ":" + TwoDigits(f.Minute) + ":" + TwoDigits(f.Second) + "." +
           char('0' + f.Millisecond / 100) + TwoDigits(f.Millisecond % 100);
}

// "FRAME " leaves 7 of the 13 columns for digits, so numbers from 10000000 on overrun the line.
std::string TestPatternCounterText(int64_t frameNumber) {
    return "FRAME " + std::to_string(frameNumber);
}

void DrawTestPattern(TQZTestPicture& picture, TQZTestPictureTint tint, const std::string& name, TUTCTime time,
                     int64_t frameNumber) {
    const int32_t w = picture.Width, h = picture.Height;
    const TQZTestPatternLayout layout = TestPatternLayout(w, h);
    const int32_t s = layout.Scale;
    // Repaints both luma and chroma of the whole picture, so a picture used for an earlier frame
    // keeps nothing of it.
    picture.Fill(0, 0, w, h, kPatternBackgroundLuma, tint.U, tint.V);

    // The bar sweeping to and fro, in the camera's hue.
    const int32_t barLeft = SweepLeft(time, w);
    picture.Fill(barLeft, 0, barLeft + BarWidth(w), h, tint.IsGrey() ? kGreyBarLuma : kTintedBarLuma, tint.U,
                 tint.V);

    // A grey step wedge from black to white along the bottom.
    const int32_t wedgeLeft = w / 20, wedgeRight = w - w / 20;
    const int32_t wedgeTop = h * 86 / 100, wedgeBottom = h * 94 / 100;
    // One step's right edge and the next one's left come from the same expression, so rounding
    // leaves no gap. The luma runs 16, 47, 78 and so on to 235, and neutral chroma removes the
    // tint.
    for (int32_t step = 0; step < kWedgeSteps; ++step)
        picture.Fill(wedgeLeft + (wedgeRight - wedgeLeft) * step / kWedgeSteps, wedgeTop,
                     wedgeLeft + (wedgeRight - wedgeLeft) * (step + 1) / kWedgeSteps, wedgeBottom,
                     uint8_t(16 + (235 - 16) * step / (kWedgeSteps - 1)), kNeutral, kNeutral);

    // The texts in their dark box.
    const std::string texts[] = {name.substr(0, size_t(kQZTestPatternColumns)), TestPatternDateText(time),
                                 TestPatternClockText(time), TestPatternCounterText(frameNumber)};
    // Painted after the bar, so the bar passes behind the box and the texts keep their contrast.
    picture.Fill(layout.BoxLeft, layout.BoxTop, layout.BoxRight, layout.BoxBottom, kQZTestPatternBoxLuma,
                 kNeutral, kNeutral);
    // Runs parallel to texts above: both arrays need the same order and length.
    const TQZTestPatternLine lines[] = {TQZTestPatternLine::Name, TQZTestPatternLine::Date,
                                        TQZTestPatternLine::Clock, TQZTestPatternLine::Counter};
    for (size_t i = 0; i < std::size(lines); ++i)
        DrawTestText(picture, layout.TextLeft, layout.LineTop(lines[i]), s, texts[i], kQZTestPatternTextLuma);

    // The time code, for programs.
    const TQZTestTimeCodeLayout code = TestTimeCodeLayout(w, h);
    // Read once for the frame, so that all cells show bits of one value. Being painted over the
    // bar, the cells do not change as it passes.
    const int64_t value = TestTimeCodeValue(time);
    for (int32_t cell = 0; cell < kQZTestTimeCodeCells; ++cell)
        picture.Fill(code.CellLeft(cell), code.Top, code.CellLeft(cell + 1), code.Bottom,
                     TestTimeCodeCellWhite(value, cell) ? kQZTestTimeCodeWhite : kQZTestTimeCodeBlack,
                     kNeutral, kNeutral);

    // Corner marks (the top-right one framing the box) and a centre cross: where the picture ends and where
    // its middle is.
    const int32_t arm = std::max(2, std::min(w, h) / 12), thick = s;
    // Each corner gets a horizontal and a vertical arm meeting at the outer edge. At 640 x 480 the
    // top-right vertical arm covers columns 636 to 638, starting just where the text box ends.
    for (const bool right : {false, true})
        for (const bool bottom : {false, true}) {
            const int32_t x = right ? w - s - arm : s, y = bottom ? h - s - arm : s;
            const int32_t edgeX = right ? w - s - thick : s, edgeY = bottom ? h - s - thick : s;
            picture.FillLuma(x, edgeY, x + arm, edgeY + thick, kMarkLuma);
            picture.FillLuma(edgeX, y, edgeX + thick, y + arm, kMarkLuma);
        }
    const int32_t cx = w / 2, cy = h / 2, cross = std::max(2, h / 20);
    // Subtracting thick / 2 and then adding thick keeps the full thickness when it is odd; with
    // thick 1 the line is one row high.
    picture.FillLuma(cx - cross, cy - thick / 2, cx + cross, cy - thick / 2 + thick, kMarkLuma);
    picture.FillLuma(cx - thick / 2, cy - cross, cx - thick / 2 + thick, cy + cross, kMarkLuma);
}

// The bar needs luma only, since the first fill has already put the tint under it. The caller
// picks barLeft, and a bar partly outside is clipped.
void DrawPlainTestPicture(TQZTestPicture& picture, TQZTestPictureTint tint, int32_t barLeft) {
    picture.Fill(0, 0, picture.Width, picture.Height, kPatternBackgroundLuma, tint.U, tint.V);
    picture.FillLuma(barLeft, 0, barLeft + BarWidth(picture.Width), picture.Height,
                     tint.IsGrey() ? kGreyBarLuma : kTintedBarLuma);
}
