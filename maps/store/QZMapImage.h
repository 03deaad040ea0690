#pragma once
// A map picture as a store item: cut into 1024 x 1024 tiles kept as JPEG files (quality 90), with the
// picture's size, the name of the file it came from, the SHA-1 of that file's bytes and its calibration. It
// gives each tile's quad on the map plane (one picture pixel a map unit, centred on the origin, X to the
// right, Z up) and in a 2D view, converts between picture units and metres by its calibration, and reads
// and writes its full and short data-tree forms.
//
// The tiles' JPEG files are also read here for the renderer: DecodeMapTile refuses a tile larger than the
// picture part it stands for.
#include <QImage>
#include <QSize>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZMem.h"
#include "maps/store/QZMapStoreItems.h"
#include "platform/gl/QZGLTypes.h"

// A full form whose pieces do not fit the picture: "Map image pieces do not match the picture".
QZ_EXCEPTION_CLASS(EQZMapImageError, Exception)

// The quality of the tiles' JPEG files.
constexpr int kMapTileJPEGQuality = 90;

// {74DC64B9-CE76-4B21-8076-CB50243D02CD}
inline constexpr TGUID IID_IQZMapImage{
    0x74DC64B9, 0xCE76, 0x4B21, {0x80, 0x76, 0xCB, 0x50, 0x24, 0x3D, 0x02, 0xCD}};

class IQZMapImage : public virtual IQZMapStoreItem {
  public:
    // Columns and rows.
    virtual QSize GetCutCount() const = 0;
    virtual void GetTileQuad(int32_t column, int32_t row, TQZMapVertex quad[4], uint32_t colour) const = 0;
    virtual void GetTileRects(int32_t column, int32_t row, TQZRect& rect, TQZFloatRect& texRect,
                              double pixelsPerUnit) const = 0;
    virtual std::string GetFileName() const = 0;
    virtual TQZMapImageInfo GetImageInfo() const = 0;
    // (0, 0, Width, Height).
    virtual TQZFloatRect GetSizeRect() const = 0;
    // Width and height in pixels (the store item's GetSize() is the content's byte count).
    using IQZMapStoreItem::GetSize;
    virtual void GetSize(int32_t& width, int32_t& height) const = 0;
    // The tile's JPEG file; none for a tile outside the cut or one that could not be made.
    virtual IQZMemPtr GetTile(int32_t column, int32_t row) const = 0;
    virtual void SetImageInfo(const TQZMapImageInfo& info) = 0;
    virtual double PixelsToMeters(double value) const = 0;
    virtual double MetersToPixels(double value) const = 0;
    virtual D3DXVECTOR3 ImageToMeters(const D3DXVECTOR3& p) const = 0;
    virtual D3DXVECTOR3 MetersToImage(const D3DXVECTOR3& p) const = 0;
};
using IQZMapImagePtr = std::shared_ptr<IQZMapImage>;

class TQZMapImage : public TQZMapStoreItem, public IQZMapImage {
  public:
    TQZMapImage();

    QSize GetCutCount() const override { return {CutCountX, CutCountY}; }
    void GetTileQuad(int32_t column, int32_t row, TQZMapVertex quad[4], uint32_t colour) const override;
    void GetTileRects(int32_t column, int32_t row, TQZRect& rect, TQZFloatRect& texRect,
                      double pixelsPerUnit) const override;
    std::string GetFileName() const override { return FileName; }
    TQZMapImageInfo GetImageInfo() const override { return ImageInfo; }
    TQZFloatRect GetSizeRect() const override;
    using TQZMapStoreItem::GetSize;
    void GetSize(int32_t& width, int32_t& height) const override { width = Width, height = Height; }
    IQZMemPtr GetTile(int32_t column, int32_t row) const override;
    void SetImageInfo(const TQZMapImageInfo& info) override { ImageInfo = info; }
    double PixelsToMeters(double value) const override;
    double MetersToPixels(double value) const override;
    D3DXVECTOR3 ImageToMeters(const D3DXVECTOR3& p) const override;
    D3DXVECTOR3 MetersToImage(const D3DXVECTOR3& p) const override;

    // Short form with "HashOnly" false, "Width", "Height", "ImageData", "ImagePieces", "FileName".
    void SaveToQZData(IQZDataPtr& data) const override;
    // A short form: State 3, nothing more. A full form: State 2 and the rest; raises EQZMapImageError when
    // "CutCountX"/"CutCountY" differ from the picture's size or from the pieces really present.
    void LoadFromQZData(const IQZDataPtr& data) override;

    // Reads the file (raising when it cannot be opened or read) and cuts the picture; a picture that cannot
    // be decoded leaves no tiles, State 3 and a zero Hash.
    void LoadFromFile(const std::string& fileName, const TQZMapImageInfo& info);

  private:
    void CutImage(const QImage& picture);

    // [column][row]
    std::vector<std::vector<IQZMemPtr>> Tiles;
    std::string FileName;
    int32_t CutCountX = 0, CutCountY = 0;
    int32_t Width = 0, Height = 0;
    TQZMapImageInfo ImageInfo;
};

// Size of tile (column, row) of a picture: 1024, or what the last column and row keep (IfNullThen of the
// remainder); 0 x 0 outside the cut.
QSize GetTileSize(const QSize& pictureSize, int32_t column, int32_t row);

// A map image from its full or short form.
IQZMapImagePtr CreateMapImage(const IQZDataPtr& data);
// A map image cut from a picture file, with the calibration info.
IQZMapImagePtr CreateMapImage(const std::string& fileName, const TQZMapImageInfo& info);

// Cuts a decoded picture into JPEG tiles [column][row]; a tile that cannot be encoded stays empty.
std::vector<std::vector<IQZMemPtr>> CutImage(const QImage& picture);

// A JPEG file of the picture (any format; stored as RGB).
IQZMemPtr EncodeMapTileJPEG(const QImage& picture, int quality = kMapTileJPEGQuality);
// Decodes a tile's JPEG file (or a BMP file, which the server may hand out as well) into a 32-bit picture
// (Format_RGB32) when its header gives a size of at most maxSize; a null picture for bytes that are neither,
// a broken file, or a larger picture.
QImage DecodeMapTile(const IQZMemPtr& jpeg, const QSize& maxSize);
