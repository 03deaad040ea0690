#pragma once
// Map plans for the map views' tests in the image store's full form ("stImage", the tiles cut as the store
// cuts them): any picture (PictureForm, with its first tile replaced when given), and a picture of one colour
// with lines of another every 50 pixels (GridPlanForm), so that a drawn plan shows where it is.
#include <QImage>

#include "foundation/QZData.h"
#include "maps/store/QZMapImage.h"

inline IQZDataPtr PictureForm(const QImage& picture, const IQZMemPtr& firstTile = nullptr) {
    auto tiles = CutImage(picture);
    if (firstTile) tiles[0][0] = firstTile;
    IQZDataPtr data = CreateQZData();
    data->SetString("Type", "stImage");
    data->SetBoolean("HashOnly", false);
    data->SetInteger("Width", picture.width());
    data->SetInteger("Height", picture.height());
    IQZDataPtr pieces = data->SetNewQZData("ImagePieces");
    pieces->SetInteger("CutCountX", int32_t(tiles.size()));
    pieces->SetInteger("CutCountY", int32_t(tiles[0].size()));
    IQZDataPtr columns = pieces->SetNewQZData("Pieces");
    for (const auto& column : tiles) {
        IQZDataPtr items;
        columns->AddNewQZData(items);
        for (const IQZMemPtr& tile : column)
            items->AddRawDataFromBuffer(tile->GetMemory(), tile->GetSize());
    }
    return data;
}

inline IQZDataPtr GridPlanForm(int width, int height, QRgb background, QRgb line) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(background);
    for (int x = 0; x < width; x += 50)
        for (int y = 0; y < height; ++y)
            picture.setPixel(x, y, line);
    for (int y = 0; y < height; y += 50)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, line);
    return PictureForm(picture);
}
