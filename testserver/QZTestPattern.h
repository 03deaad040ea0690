#pragma once
// The picture a synthetic camera shows: a camera test pattern a person recognises. The camera's hue fills
// the picture (a pixel test tells cameras apart by it, QZTestCameraTints.h); a dark box in the top-right
// corner (clear of the caption a client draws at the top left) holds the camera's name, the date, a clock
// with milliseconds and the frame counter; a bar sweeps to and fro (its place follows the time, so a
// recording shows it where the live picture did); corner marks, a centre cross and a grey step wedge at the
// bottom frame it, and a row of black and white cells above the middle carries the time for programs
// (QZTestTimeCode.h). Everything is drawn straight into a planar YUV picture with a 5 x 7 dot font of our
// own, before the picture is encoded.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/UTCTime.h"
#include "testserver/QZTestTimeCode.h"

// The chroma of a synthetic picture: 128, 128 is the plain grey one.
struct TQZTestPictureTint {
    uint8_t U = 128;
    uint8_t V = 128;
    bool IsGrey() const { return U == 128 && V == 128; }
};

// A planar YUV picture in studio range: chroma at half width, and at half height (4:2:0) or full height
// (4:2:2). Width and height are even.
struct TQZTestPicture {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t ChromaHeight = 0;
    std::vector<uint8_t> Y, U, V;

    TQZTestPicture(int32_t width, int32_t height, bool chroma422);
    // Paints columns [left, right) of rows [top, bottom), clipped to the picture; chroma covers the pixel
    // pairs and rows the rectangle touches.
    void Fill(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t luma, uint8_t u, uint8_t v);
    // The same, luma only.
    void FillLuma(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t luma);
};

// The dot font: every glyph is 5 dots wide and 7 high, and a character takes 6 dots across. It has the
// digits, A to Z (a small letter is drawn as its capital), ' ', ':', '.', '-', '#', '/' and '_'; any other
// byte is drawn as '?'.
inline constexpr int32_t kQZTestGlyphWidth = 5;
inline constexpr int32_t kQZTestGlyphHeight = 7;
inline constexpr int32_t kQZTestGlyphAdvance = 6;

// Draws text with its top-left corner at (x, y), every dot a scale x scale square of the luma (chroma
// untouched), clipped to the picture.
void DrawTestText(TQZTestPicture& picture, int32_t x, int32_t y, int32_t scale, const std::string& text,
                  uint8_t luma);

// The box of the texts: its lines, top to bottom.
enum class TQZTestPatternLine { Name, Date, Clock, Counter };

// The box holds this many characters a line; a longer name is cut, a longer line runs out of the picture.
inline constexpr int32_t kQZTestPatternColumns = 13;

// Where the pattern's texts sit in a picture of that size: all lines start at TextLeft, each at its top.
struct TQZTestPatternLayout {
    int32_t Scale = 1;
    int32_t TextLeft = 0;
    int32_t BoxLeft = 0;
    int32_t BoxTop = 0;
    int32_t BoxRight = 0;
    int32_t BoxBottom = 0;
    int32_t LineTop(TQZTestPatternLine line) const;
};
TQZTestPatternLayout TestPatternLayout(int32_t width, int32_t height);

// The box's luma and the texts' luma.
inline constexpr uint8_t kQZTestPatternBoxLuma = 16;
inline constexpr uint8_t kQZTestPatternTextLuma = 235;

// The texts of a frame: its local date "2026-12-14", its local time "19:12:34.567" and "FRAME 123".
std::string TestPatternDateText(TUTCTime time);
std::string TestPatternClockText(TUTCTime time);
std::string TestPatternCounterText(int64_t frameNumber);

// Draws the whole pattern of the frame: the camera's name, the frame's time and its number in the stream.
void DrawTestPattern(TQZTestPicture& picture, TQZTestPictureTint tint, const std::string& name, TUTCTime time,
                     int64_t frameNumber);

// The plain picture the test server showed before the pattern (a flat field of the tint with a brighter bar
// at barLeft): what ready-made loops still show, and the pattern's cost is measured against.
void DrawPlainTestPicture(TQZTestPicture& picture, TQZTestPictureTint tint, int32_t barLeft);
