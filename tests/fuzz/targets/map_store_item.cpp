// A map store item as the map server sends it and the local store keeps it (pictures cut into tiles,
// models): made from its tree, every tile decoded as the renderer decodes it, its header and whole form
// written, and made again from what it wrote.
#include "maps/store/QZMapImage.h"
#include "maps/store/QZMapModel.h"
#include "maps/store/QZMapStoreItems.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

void FuzzMapStoreItem(const uint8_t* data, size_t size) {
    const IQZDataPtr tree = TreeOf(data, size);
    if (!tree) return;
    IQZMapStoreItemPtr item;
    try {
        item = CreateMapStoreItem(tree);
    } catch (const std::exception&) {
        return;
    }
    if (!item) return;
    item->GetSize();
    item->GetHash();
    if (const auto image = std::dynamic_pointer_cast<IQZMapImage>(item)) {
        int32_t width = 0, height = 0;
        image->GetSize(width, height);
        const QSize cut = GetCutCount({width, height});
        for (int32_t column = 0; column < cut.width() && column < 64; ++column)
            for (int32_t row = 0; row < cut.height() && row < 64; ++row)
                if (const IQZMemPtr tile = image->GetTile(column, row))
                    DecodeMapTile(tile, GetTileSize({width, height}, column, row));
    }
    IQZDataPtr header = CreateQZData();
    item->SaveHeader(true, header);
    IQZDataPtr whole = CreateQZData();
    try {
        item->SaveToQZData(whole);
        CreateMapStoreItem(CreateQZDataFromBytes(whole->SaveToBytes()));
    } catch (const std::exception&) {
    }
}
