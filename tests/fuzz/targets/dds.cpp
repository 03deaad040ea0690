// A DirectDraw surface file as the map textures ship in: checked, its top level and every mip level read.
#include <QImage>

#include <vector>

#include "tests/fuzz/FuzzTargets.h"
#include "video/QZDDSImage.h"

void FuzzDDS(const uint8_t* data, size_t size) {
    IsDDSData(data, size);
    QImage image;
    if (LoadDDSImage(data, size, image) && image.isNull()) std::abort();
    std::vector<QImage> levels;
    if (LoadDDSLevels(data, size, levels)) {
        if (levels.empty()) std::abort();
        // Largest first, each level at most the size of the one before.
        for (size_t i = 1; i < levels.size(); ++i)
            if (levels[i].width() > levels[i - 1].width() || levels[i].height() > levels[i - 1].height())
                std::abort();
    }
}
