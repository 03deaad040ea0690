#pragma once
// The time code of the test pattern: a row of black and white cells across the upper half of every synthetic
// picture that carries the frame's time for a program to read back (tests/support/QZTestTimeCodeReader.h),
// since the clock's digits need a reader that knows the font. The cells are a twentieth of the picture's
// height and about a thirty-fifth of its width, so they survive MJPEG and H.264 at the test cameras' quality
// and a pane's scaling. Header only: the walk reads it without linking the test server.
#include <cstdint>

// The cells: a white start cell, the milliseconds of the UTC day in kQZTestTimeCodeBits bits (the most
// significant first, white for 1), and a cell that makes the count of white bit cells even (white when odd).
inline constexpr int32_t kQZTestTimeCodeBits = 27; // 86,400,000 < 2^27
inline constexpr int32_t kQZTestTimeCodeCells = kQZTestTimeCodeBits + 2;
inline constexpr int64_t kQZTestTimeCodeDay = 86400000;
inline constexpr uint8_t kQZTestTimeCodeBlack = 16;
inline constexpr uint8_t kQZTestTimeCodeWhite = 235;

// Where the row lies in a picture of that size: between the upper strips where pixel tests read the camera's
// hue and the centre cross, clear of the label a player draws at the bottom left.
struct TQZTestTimeCodeLayout {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    int32_t CellLeft(int32_t cell) const { return Left + (Right - Left) * cell / kQZTestTimeCodeCells; }
};

inline TQZTestTimeCodeLayout TestTimeCodeLayout(int32_t width, int32_t height) {
    return {width / 10, height * 36 / 100, width - width / 10, height * 36 / 100 + height / 20};
}

// What the code carries of a time (milliseconds since 1601, UTC): its milliseconds of the day.
inline int64_t TestTimeCodeValue(int64_t time) {
    return ((time % kQZTestTimeCodeDay) + kQZTestTimeCodeDay) % kQZTestTimeCodeDay;
}

// Whether cell is white for that value.
inline bool TestTimeCodeCellWhite(int64_t value, int32_t cell) {
    if (cell == 0) return true;
    int32_t ones = 0;
    for (int32_t bit = 0; bit < kQZTestTimeCodeBits; ++bit)
        ones += int32_t((value >> bit) & 1);
    if (cell == kQZTestTimeCodeCells - 1) return ones % 2 == 1;
    return ((value >> (kQZTestTimeCodeBits - cell)) & 1) != 0;
}
