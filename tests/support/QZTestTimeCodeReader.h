#pragma once
// Reads the time code of a test-server picture (testserver/QZTestTimeCode.h) from any picture that shows it
// whole, at any scale: a decoded frame, an exported frame, a pane's grab of the picture. luma(x, y) gives the
// brightness (0..255) of the pixel at (x, y) of a picture of width x height. Each cell is read at its middle,
// as the median of a small patch, against the mean of the start cell and the darkest cell.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "testserver/QZTestTimeCode.h"

// The milliseconds of the UTC day the picture's code carries; nothing when no well-formed code is there (no
// white start cell, or a parity that does not match).
template <typename Luma> std::optional<int64_t> ReadTestTimeCode(int32_t width, int32_t height, Luma luma) {
    if (width < kQZTestTimeCodeCells || height < 20) return std::nullopt;
    const TQZTestTimeCodeLayout layout = TestTimeCodeLayout(width, height);
    const int32_t y = (layout.Top + layout.Bottom) / 2;
    std::vector<int> cells;
    for (int32_t cell = 0; cell < kQZTestTimeCodeCells; ++cell) {
        const int32_t x = (layout.CellLeft(cell) + layout.CellLeft(cell + 1)) / 2;
        std::vector<int> patch;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                patch.push_back(
                    int(luma(std::clamp(x + dx, 0, width - 1), std::clamp(y + dy, 0, height - 1))));
        std::nth_element(patch.begin(), patch.begin() + 4, patch.end());
        cells.push_back(patch[4]);
    }
    const int darkest = *std::min_element(cells.begin(), cells.end());
    if (cells[0] - darkest < 64) return std::nullopt;
    const int threshold = (cells[0] + darkest) / 2;
    int64_t value = 0;
    int32_t ones = 0;
    for (int32_t cell = 1; cell <= kQZTestTimeCodeBits; ++cell) {
        const bool white = cells[size_t(cell)] > threshold;
        value = value * 2 + (white ? 1 : 0);
        ones += white ? 1 : 0;
    }
    const bool parity = cells[size_t(kQZTestTimeCodeCells - 1)] > threshold;
    if (parity != (ones % 2 == 1) || value >= kQZTestTimeCodeDay) return std::nullopt;
    return value;
}
