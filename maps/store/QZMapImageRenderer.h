#pragma once
// The per-device renderers of store items, and the map image renderer: it makes one 1024 x 1024 texture per
// tile (the tile's JPEG file decoded on the calling thread, the texture made on the UI thread, where all GPU
// work happens), draws the tiles that the view frustum lets through as quads on the map plane, and a caption
// box with a frame around the picture.
#include <memory>
#include <string>
#include <vector>

#include "maps/store/QZMapImage.h"
#include "platform/gl/QZGLMath.h"
#include "video/QZDirectXTypes.h"

class TQZDirectX;

// What the image renderer asks of the view's frustum: is the quad, under the world matrix, in view? The map
// camera's frustum answers it; a null frustum lets every quad through.
class IQZMapQuadFrustum {
  public:
    virtual ~IQZMapQuadFrustum() = default;
    virtual bool IsQuadVisible(const TQZMapVertex quad[4], const D3DXMATRIX& world) = 0;
};
using IQZMapQuadFrustumPtr = std::shared_ptr<IQZMapQuadFrustum>;
// Answers "visible" for every quad: the stand-in until the map camera's frustum answers.
IQZMapQuadFrustumPtr CreateVisibleMapQuadFrustum();

// {C27303DD-94DF-4E46-9224-A35BE30389B9}
inline constexpr TGUID IID_IQZMapStoreItemRenderer{
    0xC27303DD, 0x94DF, 0x4E46, {0x92, 0x24, 0xA3, 0x5B, 0xE3, 0x03, 0x89, 0xB9}};

class IQZMapStoreItemRenderer {
  public:
    virtual ~IQZMapStoreItemRenderer() = default;
    virtual TQZDirectX* GetDirectX() const = 0;
    virtual IQZMapStoreItemPtr GetItem() const = 0;
};
using IQZMapStoreItemRendererPtr = std::shared_ptr<IQZMapStoreItemRenderer>;

class TQZMapStoreItemRenderer : public virtual IQZMapStoreItemRenderer {
  public:
    TQZMapStoreItemRenderer(IQZMapStoreItemPtr item, TQZDirectX* directX);
    TQZDirectX* GetDirectX() const override { return DirectX; }
    IQZMapStoreItemPtr GetItem() const override { return Item; }

  protected:
    TQZDirectX* DirectX; // not owned
    IQZMapStoreItemPtr Item;
};

// {61CFF1CB-E583-4289-A518-44CA08F6492C}
inline constexpr TGUID IID_IQZMapImageRenderer{
    0x61CFF1CB, 0xE583, 0x4289, {0xA5, 0x18, 0x44, 0xCA, 0x08, 0xF6, 0x49, 0x2C}};

// The caption box's colours.
constexpr uint32_t kMapCaptionQuadColour = 0xC0FFFFFF, kMapCaptionFrameColour = 0xFF008000;

class IQZMapImageRenderer : public virtual IQZMapStoreItemRenderer {
  public:
    virtual IQZMapImagePtr GetImage() const = 0;
    // The rectangle last drawn, centred on the origin; valid after the first draw.
    virtual void GetBounds(TQZFloatRect& rect, bool& valid) const = 0;
    // The tile's texture id, made when missing; -1 without an image, without that tile or when the tile
    // cannot be read.
    virtual int GetTileTexture(int32_t column, int32_t row) = 0;
    virtual void ReleaseTextures() = 0;
    // RenderScaled with (uniformScale, uniformScale).
    virtual HRESULT Render(const D3DXVECTOR3& position, double uniformScale, bool captionLeft,
                           double refDistance, const D3DXVECTOR3* eyePosition, const std::string& caption,
                           const IQZMapQuadFrustumPtr& frustum, uint32_t tileColour) = 0;
    // Draws the tiles under scaling (sx, 1, sz) and a move to position (the device's world transform), then
    // the caption when there is one and an eye position. Answers the first failed draw's result.
    virtual HRESULT RenderScaled(const D3DXVECTOR3& position, const D3DXVECTOR2& scaleXZ, bool captionLeft,
                                 double refDistance, const D3DXVECTOR3* eyePosition,
                                 const std::string& caption, const IQZMapQuadFrustumPtr& frustum,
                                 uint32_t tileColour) = 0;
};
using IQZMapImageRendererPtr = std::shared_ptr<IQZMapImageRenderer>;

using TQZMapImageRendererArray = std::vector<IQZMapImageRendererPtr>;
struct TQZMapImageRendererWithInfo {
    TQZMapImageInfo Info;
    TGUID ID{};
    IQZMapImageRendererPtr Renderer;
};
using TQZMapImageRendererArrayInfo = std::vector<TQZMapImageRendererWithInfo>;

// Makes every tile's texture at once (see GetTileTexture).
IQZMapImageRendererPtr CreateMapImageRenderer(const IQZMapImagePtr& image, TQZDirectX* directX);

// The caption texture's picture: 512 x 64, grey (64, 64, 64), the text centred in Arial 50 white over a
// black outlined copy. Needs the GUI application for the text.
QImage CreateMapCaptionPicture(const std::string& caption);
