/*
 * Draws a tiled map picture on one device, with an optional caption box and frame. A tile goes
 * through two stages: its JPEG file is decoded into a picture held in memory, then that picture is
 * copied onto a full-size level, mipped and uploaded on the UI thread, after which the texture id
 * is what remains. Both stages run on demand from a draw; a renderer built off the UI thread does
 * the decoding beforehand. A draw sets the world transform, draws the tiles, then the caption
 * under the same transform, and last records the bounds. The renderer owns its texture ids and
 * hands them back to the shared resource manager.
 */
#include "maps/store/QZMapImageRenderer.h"

#include <QCoreApplication>
#include <QPainter>
#include <QThread>
#include <functional>

#include "foundation/QZDebugLog.h"
#include "foundation/qt/QZQueuedCall.h"
#include "maps/store/QZMapVertex.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDrawUtils.h"

using namespace qzgl;

namespace {

// Texels of the caption picture; both are powers of two, as UploadTexture expects.
constexpr int kCaptionWidth = 512, kCaptionHeight = 64;
constexpr float kCaptionTextureScale = 3.5f;
// A tile's texture id while its JPEG file has been refused.
constexpr int kTileRefused = -2;

// True on the UI thread, and when there is no application (everything runs at once then).
bool OnUIThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// GPU work happens on the UI thread: a call from another thread waits for it there, through the queued
// calls, whose lock orders what the call wrote before the caller reads it. Without an application (or on
// the UI thread) the call runs at once.
void RunOnUIThread(const std::function<void()>& call) {
    // Callers capture locals by reference, which works because Send returns only after the call
    // has run.
    QZQueuedCall::Send(QCoreApplication::instance(), call);
}

// The next smaller mip level: each texel the mean of the 2 x 2 texels it covers.
QImage HalveLevel(const QImage& above) {
    // A side that has reached 1 stays 1: 512 x 64 becomes 256 x 32, and 1024 x 1 becomes 512 x 1.
    const int w = std::max(1, above.width() / 2), h = std::max(1, above.height() / 2);
    QImage level(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const auto* row0 =
            reinterpret_cast<const uint32_t*>(above.constScanLine(std::min(2 * y, above.height() - 1)));
        // The clamp bites when the level above is a single row high: both pointers then name row
        // 0, which counts twice in the mean. The columns below follow the same rule.
        const auto* row1 =
            reinterpret_cast<const uint32_t*>(above.constScanLine(std::min(2 * y + 1, above.height() - 1)));
        auto* out = reinterpret_cast<uint32_t*>(level.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int x0 = std::min(2 * x, above.width() - 1), x1 = std::min(2 * x + 1, above.width() - 1);
            const uint32_t p[4] = {row0[x0], row0[x1], row1[x0], row1[x1]};
            uint32_t texel = 0;
            // The four bytes are averaged apart so that no carry runs into the next channel. The +
            // 2 rounds to nearest: 1 + 2 + 2 + 2 = 7 gives (7 + 2) / 4 = 2, where a plain division
            // would give 1.
            for (int shift = 0; shift < 32; shift += 8) {
                uint32_t sum = 0;
                for (uint32_t c : p)
                    sum += (c >> shift) & 0xFF;
                texel |= ((sum + 2) / 4) << shift;
            }
            out[x] = texel;
        }
    }
    return level;
}

// A managed texture of the picture's size (powers of two expected) with a full mip chain made from level 0;
// -1 when the device refuses it.
int UploadTexture(TQZDirectX* directX, const QImage& level0, uint32_t levels, uint32_t format) {
    int id = -1;
    if (Failed(QZDirectXResources->CreateTexture(directX, uint32_t(level0.width()), uint32_t(level0.height()),
                                                 levels, 0, format, D3DPOOL_MANAGED, id)))
        return -1;
    // From here on a failure must give the id back first, so a caller either owns a completely
    // written texture or gets -1 and owns nothing.
    const TQZDirectXTexture* record = QZDirectXResources->GetTexture(id);
    if (!record || !record->Texture) {
        QZDirectXResources->ReleaseTexture(id);
        return -1;
    }
    QImage level = level0;
    // The count comes from the texture, not from levels, because tiles pass 0 for a full chain. A
    // caption passes 2 and gets 512 x 64 and 256 x 32.
    for (uint32_t i = 0; i < record->Texture->LevelCount(); ++i) {
        if (i > 0) level = HalveLevel(level);
        if (Failed(record->Texture->WriteLevel(i, level.constBits(), int32_t(level.bytesPerLine())))) {
            QZDirectXResources->ReleaseTexture(id);
            return -1;
        }
    }
    return id;
}

class TVisibleMapQuadFrustum final : public IQZMapQuadFrustum {
  public:
    bool IsQuadVisible(const TQZMapVertex*, const D3DXMATRIX&) override { return true; }
};

// Keeps the first failure of a renderer's draws.
struct TDrawResult {
    HRESULT Value = D3D_OK;
    void Take(HRESULT hr) {
        // Success codes are dropped, so Value is either D3D_OK or the first failing code.
        if (Failed(hr) && !Failed(Value)) Value = hr;
    }
};

// Both bases derive virtually from IQZMapStoreItemRenderer, so the GetDirectX and GetItem of
// TQZMapStoreItemRenderer serve the image interface as well. The tile tables and the caption state
// have no lock, so calls on one renderer must not overlap.
class TQZMapImageRenderer final : public TQZMapStoreItemRenderer, public IQZMapImageRenderer {
  public:
    TQZMapImageRenderer(const IQZMapImagePtr& image, TQZDirectX* directX)
        : TQZMapStoreItemRenderer(image, directX), Image(image) {
        // A null image gives QSize(), which is -1 x -1; the clamps below turn that into empty
        // tables, and the loops do not run.
        const QSize count = image ? image->GetCutCount() : QSize();
        TileTextures.assign(size_t(std::max(0, count.width())),
                            std::vector<int>(size_t(std::max(0, count.height())), -1));
        DecodedTiles.assign(TileTextures.size(), std::vector<QImage>(size_t(std::max(0, count.height()))));
        // Made on the item store's loader thread, the renderer only decodes its tiles: they are uploaded at
        // the first draw, on the UI thread, so the loader never waits for the UI thread.
        const bool upload = OnUIThread();
        for (int32_t c = 0; c < count.width(); ++c)
            for (int32_t r = 0; r < count.height(); ++r)
                if (upload)
                    GetTileTexture(c, r);
                else
                    PrepareTile(c, r);
    }

    // May wait for the UI thread, so it must not run while holding a lock that thread could want.
    // The catch is needed because an exception leaving a destructor ends the program.
    ~TQZMapImageRenderer() override {
        try {
            ReleaseTextures();
            if (CaptionTexture >= 0 && QZDirectXResources)
                RunOnUIThread([this] { QZDirectXResources->ReleaseTexture(CaptionTexture); });
        } catch (const std::exception& e) {
            DebugPrintFmt("Error in %s: %s", {"TQZMapImageRenderer.Destroy", ExceptionMsg(e)});
        }
    }

    IQZMapImagePtr GetImage() const override { return Image; }

    // Needs an image. PrepareTile is reached from the constructor's loops, which are empty without
    // one, and from GetTileTexture after its own test.
    QSize PictureSize() const {
        int32_t width = 0, height = 0;
        Image->GetSize(width, height);
        return {width, height};
    }

    void GetBounds(TQZFloatRect& rect, bool& valid) const override {
        rect = Bounds;
        valid = BoundsValid;
    }

    // The id tells the tile's state: kTileRefused answers -1 at once, 0 or more is a finished
    // texture, and -1 means it still has to be made. The range test is made against the table
    // itself, so the indexing below stays inside it.
    int GetTileTexture(int32_t column, int32_t row) override {
        if (!Image || column < 0 || row < 0 || size_t(column) >= TileTextures.size() ||
            size_t(row) >= TileTextures[size_t(column)].size())
            return -1;
        int& id = TileTextures[size_t(column)][size_t(row)];
        if (id == kTileRefused) return -1;
        if (id != -1) return id;
        if (!PrepareTile(column, row)) return -1;
        // Emptying the slot lets the decoded picture go when this call ends. After ReleaseTextures
        // the JPEG file is therefore decoded again.
        const QImage decoded = std::move(DecodedTiles[size_t(column)][size_t(row)]);
        DecodedTiles[size_t(column)][size_t(row)] = QImage();
        // A smaller edge tile sits in the top left corner of a full-size level: one of 300 x 1024
        // fills columns 0 to 299 and the rest stays black.
        QImage level0(kMapTileSize, kMapTileSize, QImage::Format_RGB32);
        level0.fill(Qt::black);
        {
            // The block ends the painter before the level is read for the upload. Source mode
            // copies the pixels instead of blending them.
            QPainter painter(&level0);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(0, 0, decoded);
        }
        // Tiles are asked for as R5G6B5; the device holds 16-bit formats with eight bits a channel.
        RunOnUIThread([&] { id = UploadTexture(DirectX, level0, 0, D3DFMT_X8R8G8B8); });
        return id;
    }

    // Refused tiles go back to -1 too, so they are read again at the next request. Pictures
    // decoded but not uploaded stay, and so does the caption texture.
    void ReleaseTextures() override {
        if (!QZDirectXResources) return; // the renderer's resources went with the device layer
        RunOnUIThread([this] {
            for (std::vector<int>& column : TileTextures)
                for (int& id : column) {
                    if (id >= 0) QZDirectXResources->ReleaseTexture(id);
                    id = -1;
                }
        });
    }

    HRESULT Render(const D3DXVECTOR3& position, double uniformScale, bool captionLeft, double refDistance,
                   const D3DXVECTOR3* eyePosition, const std::string& caption,
                   const IQZMapQuadFrustumPtr& frustum, uint32_t tileColour) override {
        return RenderScaled(position, {float(uniformScale), float(uniformScale)}, captionLeft, refDistance,
                            eyePosition, caption, frustum, tileColour);
    }

    HRESULT RenderScaled(const D3DXVECTOR3& position, const D3DXVECTOR2& scaleXZ, bool captionLeft,
                         double refDistance, const D3DXVECTOR3* eyePosition, const std::string& caption,
                         const IQZMapQuadFrustumPtr& frustum, uint32_t tileColour) override {
        // Without an image or a device this counts as success and leaves the bounds as they were.
        if (!Image || !DirectX || !DirectX->GetDevice()) return D3D_OK;
        TQZGLDevice* gl = DirectX->GetDevice();
        TDrawResult result;
        D3DXMATRIX scaling, translation, world;
        D3DXMatrixScaling(&scaling, scaleXZ.x, 1, scaleXZ.y);
        D3DXMatrixTranslation(&translation, position.x, position.y, position.z);
        // Scaling comes first, so position itself is not scaled: with scale 2 and position 100,
        // picture x 10 lands at 2 * 10 + 100 = 120.
        D3DXMatrixMultiply(&world, scaling, translation);
        gl->SetTransform(D3DTS_WORLD, world);
        gl->SetFVF(D3DFVF_MAPVERTEX);

        const QSize count = Image->GetCutCount();
        TQZFloatRect imageRect;
        for (int32_t c = 0; c < count.width(); ++c)
            for (int32_t r = 0; r < count.height(); ++r) {
                TQZMapVertex quad[4];
                Image->GetTileQuad(c, r, quad, tileColour);
                // The picture's rectangle is gathered before the visibility test, so the caption
                // and the bounds do not depend on which tiles are in view.
                if (c == 0 && r == 0) imageRect.Left = quad[0].x, imageRect.Top = quad[0].z;
                if (c == count.width() - 1 && r == count.height() - 1)
                    imageRect.Right = quad[1].x, imageRect.Bottom = quad[2].z;
                if (frustum && !frustum->IsQuadVisible(quad, world)) continue;
                // A tile without a texture is drawn in the vertex colour alone.
                DirectX->SetTexture(GetTileTexture(c, r));
                result.Take(gl->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(TQZMapVertex)));
            }
        imageRect.Update();

        if (!caption.empty() && eyePosition)
            result.Take(RenderCaption(imageRect, scaleXZ, captionLeft, refDistance, *eyePosition, caption,
                                      kMapCaptionQuadColour, kMapCaptionFrameColour));

        // Position is left out: a picture 2000 units wide at scale 0.5 gives -500 to 500.
        const float halfWidth = std::fabs(imageRect.Right - imageRect.Left) * scaleXZ.x / 2;
        const float halfHeight = std::fabs(imageRect.Top - imageRect.Bottom) * scaleXZ.y / 2;
        Bounds = TQZFloatRect::Create(-halfWidth, -halfHeight, halfWidth, halfHeight);
        BoundsValid = true;
        return result.Value;
    }

  private:
    // Decodes the tile's JPEG file once, keeping the picture until its texture is made; false when there is
    // no tile or it is refused.
    bool PrepareTile(int32_t column, int32_t row) {
        // The indexing is unchecked, so callers pass tiles inside the cut: the constructor by its
        // loop limits, GetTileTexture by its range test.
        int& id = TileTextures[size_t(column)][size_t(row)];
        QImage& decoded = DecodedTiles[size_t(column)][size_t(row)];
        if (id == kTileRefused) return false;
        if (!decoded.isNull()) return true;
        const IQZMemPtr tile = Image->GetTile(column, row);
        // A tile that is absent is not marked as refused, so it is asked for again at the next
        // request, without a log line.
        if (!tile) return false;
        // A tile larger than its part of the picture is refused, and not read again every frame until the
        // textures are released.
        decoded = DecodeMapTile(tile, GetTileSize(PictureSize(), column, row));
        if (decoded.isNull()) {
            DebugPrintFmt("Map image tile %d, %d cannot be read", {column, row});
            id = kTileRefused;
            return false;
        }
        return true;
    }

    // Holds one texture, for the last text drawn, and makes it anew when the text changes or the
    // last upload failed. It calls the resource manager directly, so it belongs on the drawing
    // thread.
    void UpdateCaptionTexture(const std::string& caption) {
        if (CaptionTexture >= 0 && caption == Caption) return;
        if (CaptionTexture >= 0) QZDirectXResources->ReleaseTexture(CaptionTexture);
        Caption = caption;
        CaptionTexture = UploadTexture(DirectX, CreateMapCaptionPicture(caption), 2, D3DFMT_X8R8G8B8);
    }

    HRESULT RenderCaption(const TQZFloatRect& imageRect, const D3DXVECTOR2& scale, bool captionLeft,
                          double refDistance, const D3DXVECTOR3& eye, const std::string& caption,
                          uint32_t quadColour, uint32_t frameColour) {
        UpdateCaptionTexture(caption);
        TQZGLDevice* gl = DirectX->GetDevice();
        const float left = imageRect.Left, top = imageRect.Top, right = imageRect.Right,
                    bottom = imageRect.Bottom;
        // 512 / 3.5 by 64 / 3.5 is about 146.3 x 18.3 units. The factor grows the box with the
        // eye's distance: at twice refDistance it is twice as large, which keeps its size on
        // screen about the same.
        float width = kCaptionWidth / kCaptionTextureScale, height = kCaptionHeight / kCaptionTextureScale;
        const double factor =
            refDistance != 0
                ? D3DXVec3Length(eye - D3DXVECTOR3{right * scale.x, 0, bottom * scale.y}) / refDistance
                : 1;
        // A factor that is not finite is passed over and leaves the base size.
        if (std::isfinite(factor)) width *= float(factor), height *= float(factor);
        const float quarter = std::fabs(right - left) / 4;
        // At most a quarter of the picture's width, keeping the 8 to 1 shape: a picture 400 units
        // wide allows 100 x 12.5.
        if (width > quarter) {
            width = quarter;
            height = quarter * kCaptionHeight / kCaptionWidth;
        }
        // The box hangs below the picture's bottom edge at the chosen corner.
        const D3DXVECTOR3 centre = captionLeft ? D3DXVECTOR3{left + width / 2, 0, bottom - height / 2}
                                               : D3DXVECTOR3{right - width / 2, 0, bottom - height / 2};
        TQZMapVertex quad[4];
        CreateMapVertexRect(centre, {width, height}, quadColour, quad);

        TDrawResult result;
        {
            // Blending is on for the box alone, whose colour has an alpha of 0xC0. The guard
            // switches it off at the end of the block even when a call throws.
            struct TBlendOff {
                TQZDirectX* Device;
                ~TBlendOff() { Device->SetAlphaBlending(false); }
            } blendOff{DirectX};
            DirectX->SetAlphaBlending(true);
            DirectX->SetTexture(CaptionTexture);
            result.Take(gl->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(TQZMapVertex)));
        }

        auto corner = [&](float x, float z) { return CreateMapVertex(x, 0, z, 0, 0, frameColour); };
        auto of = [&](int i) { return corner(quad[i].x, quad[i].z); };
        // Seven points make six lines that trace picture and box as one outline. For a left
        // caption: along the top, down the right side, back along the bottom to the box, around
        // the box and up the left side. The stretch where box and picture meet is not drawn.
        TQZMapVertex frame[7];
        if (captionLeft) {
            const TQZMapVertex points[7] = {
                corner(left, top), corner(right, top), corner(right, bottom), of(1), of(2), of(3),
                corner(left, top)};
            std::copy(std::begin(points), std::end(points), frame);
        } else {
            const TQZMapVertex points[7] = {corner(left, top),    corner(right, top), of(2), of(3), of(0),
                                            corner(left, bottom), corner(left, top)};
            std::copy(std::begin(points), std::end(points), frame);
        }
        // The frame passes the depth test everywhere, so tiles in the same plane cannot hide it.
        // The guard then sets LESSEQUAL, Direct3D's default, not the value found before.
        struct TZFunctionBack {
            TQZGLDevice* Device;
            ~TZFunctionBack() { Device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL); }
        } zFunctionBack{gl};
        gl->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
        DirectX->SetTexture(-1);
        result.Take(gl->DrawPrimitiveUP(D3DPT_LINESTRIP, 6, frame, sizeof(TQZMapVertex)));
        return result.Value;
    }

    IQZMapImagePtr Image;
    // Written at the end of a draw; means nothing while BoundsValid is false.
    TQZFloatRect Bounds;
    bool BoundsValid = false;
    // Owned; -1 before the first caption and after a failed upload.
    int CaptionTexture = -1;
    // -1 is not made yet, kTileRefused is unreadable, 0 or more is an owned texture id.
    std::vector<std::vector<int>> TileTextures;    // [column][row]
    std::vector<std::vector<QImage>> DecodedTiles; // [column][row]: decoded, not uploaded yet
    std::string Caption;
};

} // namespace

IQZMapQuadFrustumPtr CreateVisibleMapQuadFrustum() {
    return std::make_shared<TVisibleMapQuadFrustum>();
}

TQZMapStoreItemRenderer::TQZMapStoreItemRenderer(IQZMapStoreItemPtr item, TQZDirectX* directX)
    : DirectX(directX), Item(std::move(item)) {}

IQZMapImageRendererPtr CreateMapImageRenderer(const IQZMapImagePtr& image, TQZDirectX* directX) {
    return std::make_shared<TQZMapImageRenderer>(image, directX);
}

QImage CreateMapCaptionPicture(const std::string& caption) {
    QImage picture(kCaptionWidth, kCaptionHeight, QImage::Format_RGB32);
    picture.fill(QColor(64, 64, 64));
    QPainter painter(&picture);
    const TQZRect whole{0, 0, kCaptionWidth, kCaptionHeight};
    // The order counts: the black copy drawn second would cover the white text.
    GDIPDrawOutlinedString(painter, whole, caption, 50, 0xFF000000, 1, 0xFF000000, saCenter, saCenter);
    GDIPDrawOutlinedString(painter, whole, caption, 50, 0xFFFFFFFF, 0, 0xFF000000, saCenter, saCenter);
    return picture;
}
