// A movement-path density map as the server sends it: read into a pixel buffer (its sizes checked, the map
// inflated) and coloured by the equalised levels the renderer uses.
#include "search/QZMovementPathRenderer.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"
#include "video/QZDrawUtils.h"

using namespace qzfuzz;

void FuzzDensityMap(const uint8_t* data, size_t size) {
    const IQZDataPtr tree = TreeOf(data, size);
    if (!tree) return;
    TQZMemImage density;
    if (!Survives([&] { density.LoadFromQZData(tree); })) return;
    const TQZDensityLevels levels = ComputeDensityLevels(density);
    for (int32_t level : levels.Pixels) {
        if (level < 0 || level > levels.Levels) Finding();
        DensityLevelColor(level, levels.Levels);
    }
    DestroyQZMemImage(density);
}
