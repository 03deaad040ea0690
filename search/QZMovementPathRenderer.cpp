/*
 * Turns a map of passage counts into a picture laid over a camera still, and into a matching
 * colour scale. Render drives it: it colours the map into a texture, draws still, veil and map
 * into a temporary swap chain, and reads the result back as an image. The map and the legend go
 * through the same ColorizeDensity, which takes levels from ComputeDensityLevels and colours from
 * DensityLevelColor, so the two use one palette. The density texture and MaxValue stay in the
 * renderer between calls, and each Render releases the previous texture first.
 */
#include "search/QZMovementPathRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "foundation/QZDebugLog.h"
#include "video/QZDirectX.h"
#include "video/QZImageShader.h"
#include "video/QZVideoCardValidation.h"

using namespace qzgl;

namespace {

// Direct3D's pixel shader version code: the major and minor numbers sit in the low word, so a
// plain >= compares versions.
constexpr uint32_t kPixelShader20 = 0xFFFF0200u;
// Bounds the histogram and the level table to 65537 entries however large the counts are.
constexpr int32_t kMaxLevels = 65536;

// Rounding as the processor does it: halves to even.
int64_t RoundEven(double value) {
    // Follows the current rounding mode, by default to nearest even: 2.5 gives 2 and 3.5 gives 4.
    return int64_t(std::nearbyint(value));
}

// Rows must be packed: a scan line with padding is refused. The product is taken in 64 bits so
// that a huge width cannot overflow the comparison.
bool UsableMap(const TQZMemImage& density) {
    return density.Data && density.Width > 0 && density.Height > 0 && density.PixelSizeInByte == 4 &&
           int64_t(density.ScanLine) == int64_t(density.Width) * 4;
}

// Checks neither the buffer nor the coordinates, so the map must have passed UsableMap. The bytes
// are copied out because the buffer need not be aligned for 32-bit reads.
int32_t CountAt(const TQZMemImage& density, int32_t x, int32_t y) {
    int32_t value = 0;
    std::memcpy(&value, density.Data + size_t(y) * size_t(density.ScanLine) + size_t(x) * 4, 4);
    return std::max(value, 0);
}

bool ShaderUsable(TQZDirectX* device) {
    return device && device->GetPixelShaderVersion() >= kPixelShader20;
}

} // namespace

// Histogram equalisation: a pixel's level follows the share of passed pixels with the same count
// or less. Counts 0, 1, 1, 3 give 3 levels and 3 passed pixels; count 1 covers 2 of them and
// becomes level 2, count 3 becomes level 3, and 0 stays 0.
TQZDensityLevels ComputeDensityLevels(const TQZMemImage& density) {
    TQZDensityLevels result;
    if (!UsableMap(density)) return result;
    const int32_t w = density.Width, h = density.Height;
    int32_t max = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            max = std::max(max, CountAt(density, x, y));
    // Counts up to 65536 are kept as they are; above that all are scaled down to fit. With a
    // maximum of 131072 the scale is 0.5, so a count of 3 gives 1.5 and lands in bin 2.
    const double scale = max < kMaxLevels + 1 ? 1.0 : double(kMaxLevels) / double(max);
    const int32_t levels = int32_t(RoundEven(double(max) * scale));
    result.Levels = levels;
    result.Pixels.assign(size_t(w) * size_t(h), 0);
    // A map nobody passed still returns a full set of zero pixels, but with 0 levels.
    if (levels <= 0) return result;
    std::vector<int64_t> histogram(size_t(levels) + 1, 0);
    auto bin = [&](int32_t value) {
        return size_t(std::clamp<int64_t>(RoundEven(double(value) * scale), 0, levels));
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            ++histogram[bin(CountAt(density, x, y))];
    // Equalisation over the pixels that were passed at all.
    const int64_t passed = int64_t(w) * int64_t(h) - histogram[0];
    // Entry 0 is never written below, so pixels in bin 0 stay at level 0 and uncoloured.
    std::vector<int32_t> map(size_t(levels) + 1, 0);
    int64_t sum = 0;
    for (int32_t i = 1; i <= levels; ++i) {
        // The running sum reaches the passed total at the last bin, so the largest count gets the
        // top level.
        sum += histogram[size_t(i)];
        map[size_t(i)] = passed > 0 ? int32_t(RoundEven(double(sum) * levels / double(passed))) : 0;
    }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            result.Pixels[size_t(y) * size_t(w) + size_t(x)] = map[bin(CountAt(density, x, y))];
    return result;
}

// The hue falls from near 240 degrees at the lowest level to 0 at the top one. Level 5 of 10 gives
// 0.5 * 240 / 360, a third of the circle, which is green; a map with a single level is red at
// once. Coloured levels share alpha 220, while level 0 is fully transparent.
uint32_t DensityLevelColor(int32_t level, int32_t levels) {
    if (level < 1 || levels < 1) return 0;
    float r = 0, g = 0, b = 0;
    const float hue = float((1.0 - double(level) / double(levels)) * 240.0 / 360.0);
    HSV_TO_RGB(r, g, b, hue, 1, 255);
    auto byte = [](float v) { return uint32_t(std::clamp<long>(std::lround(v), 0, 255)); };
    return (220u << 24) | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

TQZMovementPathRenderer::TQZMovementPathRenderer(TQZDirectX* directX) : DirectX(directX) {
    // Without the effect file there is no shader: the colours are then copied unblurred.
    const std::string fileName = DataFolder() + "/QZSharpen.fx";
    // With an error code the check does not throw; a path that cannot be examined counts as a
    // missing file.
    std::error_code error;
    if (DirectX && std::filesystem::exists(fileName, error))
        Shader = std::make_unique<TQZSharpenShader>(DirectX, fileName);
}

TQZMovementPathRenderer::~TQZMovementPathRenderer() {
    // The ids can be given back only through the global resource object, so they are dropped when
    // it is already gone.
    if (QZDirectXResources) {
        QZDirectXResources->ReleaseTexture(DensityTexture);
        QZDirectXResources->ReleaseSwapChain(SwapChain);
    }
    Shader.reset();
}

// Writes the colours into a texture the CPU can lock, then blurs or copies them into a render
// target, since one Direct3D 9 texture cannot be both dynamic and a render target. The caller owns
// the returned texture and must release it. Standard exceptions end here: they are logged and
// become -1.
int TQZMovementPathRenderer::ColorizeDensity(const TQZMemImage& density, int32_t blurStrength,
                                             int32_t& levels) {
    levels = 0;
    int dynamicTexture = -1, target = -1;
    try {
        if (!DirectX || !DirectX->GetDevice()) return -1;
        TQZGLDevice* gl = DirectX->GetDevice();
        const uint32_t w = uint32_t(std::max(density.Width, 0)), h = uint32_t(std::max(density.Height, 0));
        if (!UsableMap(density)) {
            DebugPrint("Density map refused: it is not a map of 32-bit counts");
            return -1;
        }
        CheckBitmapFail(QZDirectXResources->CreateTexture(DirectX, w, h, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8,
                                                          D3DPOOL_DEFAULT, dynamicTexture),
                        "Density texture");
        const TQZDensityLevels computed = ComputeDensityLevels(density);
        levels = computed.Levels;
        {
            TQZDirectXTexture* record = QZDirectXResources->GetTexture(dynamicTexture, true);
            TQZLockedRect locked;
            HRESULT hr = record->Texture->LockRect(0, locked);
            if (Succeeded(hr)) {
                for (uint32_t y = 0; y < h; ++y) {
                    // Rows are reached through the pitch the lock reports, which may be wider than
                    // the pixels need.
                    auto* row = reinterpret_cast<uint32_t*>(locked.Bits + size_t(y) * size_t(locked.Pitch));
                    for (uint32_t x = 0; x < w; ++x)
                        row[x] =
                            levels > 0 ? DensityLevelColor(computed.Pixels[size_t(y) * w + x], levels) : 0;
                }
                record->Texture->UnlockRect(0);
            }
            // The record is unlocked before the result is checked, so a failed lock cannot leave
            // it held.
            record->Unlock();
            CheckBitmapFail(hr, "Density texture lock");
        }
        CheckBitmapFail(QZDirectXResources->CreateTexture(DirectX, w, h, 1, D3DUSAGE_RENDERTARGET,
                                                          D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, target),
                        "Density render target");
        // The blur needs a strength of at least 1, the switch on, a capable card and a loaded
        // shader object; otherwise the colours are copied as they are. The legend passes 0 and so
        // stays sharp.
        if (blurStrength >= 1 && ShaderEnabled && ShaderUsable(DirectX) && Shader) {
            // The blur: one pass of the effect's "Blur" over the full target.
            // The blur reads the texture clamped at its edges: passages at one border never bleed into the
            // opposite one. The stage-0 texture carries the address mode into the effect's sampler.
            const uint32_t savedAddressMode = DirectX->States.AddressMode;
            DirectX->SetTextureAddressMode(D3DTADDRESS_CLAMP);
            DirectX->SetTexture(dynamicTexture);
            DirectX->BeginRenderToTexture(target);
            try {
                gl->Clear(D3DCLEAR_TARGET, 0, 1, 0);
                auto* shader = static_cast<TQZSharpenShader*>(Shader.get());
                shader->Mode = -1; // the technique is set here, not by the sharpening modes
                shader->ApplyParams(QPointF(w, h), QPointF(1.0 / w, 1.0 / h), dynamicTexture);
                if (TQZDirectXEffect* effect = QZDirectXResources->GetEffect(Shader->EffectId);
                    effect && effect->Effect) {
                    effect->Effect->SetFloat("blurs", float(blurStrength));
                    effect->Effect->SetTechnique("Blur");
                    ++BlurPasses;
                }
                TQZShaderQuad quad;
                BuildShaderQuad(TQZFloatRect::Create(-1, 1, 1, -1), quad);
                // Without a loaded effect this draws the plain copy.
                shader->Render(DirectX, quad, false);
            } catch (...) {
                // Undoes the target, texture and address mode as the normal path does, then lets
                // the outer handler release both textures.
                DirectX->EndRenderToTexture(target);
                DirectX->SetTexture(-1);
                DirectX->SetTextureAddressMode(savedAddressMode);
                throw;
            }
            DirectX->EndRenderToTexture(target);
            DirectX->SetTexture(-1);
            DirectX->SetTextureAddressMode(savedAddressMode);
        } else {
            TQZGLSurfacePtr source, dest;
            gl->GetSurfaceLevel(QZDirectXResources->GetTexture(dynamicTexture)->Texture, 0, source);
            gl->GetSurfaceLevel(QZDirectXResources->GetTexture(target)->Texture, 0, dest);
            CheckBitmapFail(gl->StretchRect(source, nullptr, dest, nullptr,
                                            StretchRectFilter == 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT),
                            "Density copy");
        }
        // Only the intermediate texture is released here; the target passes to the caller.
        QZDirectXResources->ReleaseTexture(dynamicTexture);
        return target;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    if (QZDirectXResources) {
        QZDirectXResources->ReleaseTexture(dynamicTexture);
        QZDirectXResources->ReleaseTexture(target);
    }
    return -1;
}

// Colours a ramp of counts from maxValue at the top down to the bottom row. Rounding up keeps the
// last row above zero: for 10, row 255 is about 0.04 and becomes 1, so the scale ends in a
// coloured level. A maxValue of 0 gives a fully transparent scale.
void TQZMovementPathRenderer::BuildLegend(int32_t maxValue, int32_t width, int32_t height) {
    constexpr int32_t kW = 20, kH = 256;
    TQZMemImage scale;
    CreateQZMemImage(kW, kH, 4, scale);
    for (int32_t r = 0; r < kH; ++r) {
        const int32_t value = int32_t(std::ceil(double(maxValue) - double(r) * double(maxValue) / kH));
        for (int32_t x = 0; x < kW; ++x)
            std::memcpy(scale.Data + size_t(r) * size_t(scale.ScanLine) + size_t(x) * 4, &value, 4);
    }
    int32_t levels = 0;
    const int texture = ColorizeDensity(scale, 0, levels);
    DestroyQZMemImage(scale);
    // Cleared first, so that a failed colouring leaves no legend from an earlier map.
    Legend = QImage();
    if (texture == -1) return;
    Legend = DirectX->CreateBitmapFromTexture(texture, width, std::max(height, 1));
    int released = texture;
    QZDirectXResources->ReleaseTexture(released);
}

QImage TQZMovementPathRenderer::Render(const IQZImagePtr& background, int32_t blurStrength, double veilAlpha,
                                       int32_t width, int32_t height, const TQZMemImage& density) {
    if (!DirectX || !DirectX->GetDevice() || width <= 0 || height <= 0) return {};
    TQZGLDevice* gl = DirectX->GetDevice();
    // A swap chain of the picture's size.
    QZDirectXResources->ReleaseSwapChain(SwapChain);
    CheckBitmapFail(QZDirectXResources->CreateSwapChain(DirectX, nullptr, false, uint32_t(width),
                                                        uint32_t(height), SwapChain),
                    "Movement path swap chain");
    QZDirectXResources->ReleaseTexture(DensityTexture);
    // The density texture.
    if (density.Data) {
        int32_t levels = 0;
        // Done before the swap chain is selected, because colouring may render to a target of its
        // own. A refused map gives -1 and 0 levels, and the picture is then drawn without an
        // overlay.
        DensityTexture = ColorizeDensity(density, blurStrength, levels);
        MaxValue = levels;
    }
    QImage bitmap;
    try {
        // The chain cleared.
        DirectX->SelectSwapChain(SwapChain);
        gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1, 0);
        // The background picture.
        if (background) {
            int surface = DirectX->CreateSurfaceFromQZImage(background);
            // If the still cannot be turned into a surface, the cleared black ground remains.
            if (surface != -1) {
                DirectX->StretchSurfaceToBackBuffer(surface, nullptr, nullptr,
                                                    StretchRectFilter == 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT);
                QZDirectXResources->ReleaseSurface(surface);
            }
        }
        // The legend.
        gl->BeginScene();
        BuildLegend(MaxValue, LegendWidth, height);
        // Selected again so that the quads below go to the picture, whatever target the legend's
        // work left current.
        DirectX->SelectSwapChain(SwapChain);
        // The whole picture modulated by the texture's colour.
        const TQZFloatRect all = TQZFloatRect::Create(0, 0, float(width), float(height));
        gl->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        DirectX->SetAlphaBlending(true);
        DirectX->SetTexture(-1);
        // A veil that is not finite counts as 1, full black; clamping alone would let a NaN
        // through to the integer conversion. A veil of 0.5 gives 127.5, rounded to alpha 128.
        const double veil = std::clamp(std::isfinite(veilAlpha) ? veilAlpha : 1.0, 0.0, 1.0);
        DirectX->DrawQuad(all, uint32_t(RoundEven(veil * 255)) << 24);
        // The density over it, blended by its alpha.
        if (DensityTexture != -1) {
            // Adds the map's colour times its alpha to what is there: pure red adds 220 to the red
            // channel, and transparent level 0 pixels leave the still unchanged.
            gl->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            gl->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
            gl->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
            const uint32_t savedAddressMode = DirectX->States.AddressMode;
            DirectX->SetTextureAddressMode(D3DTADDRESS_CLAMP);
            DirectX->SetTexture(DensityTexture);
            // Screen vertices put pixel centres on whole coordinates, where a quad from 0 would sample each
            // pixel on the corner between four texels (linear filtering then mixes them). Moved up and left
            // by half a pixel, the map fills the rectangle texel for texel.
            DirectX->DrawQuad(TQZFloatRect::Create(-0.5f, -0.5f, float(width) - 0.5f, float(height) - 0.5f),
                              0xFFFFFFFF);
            DirectX->SetTexture(-1);
            DirectX->SetTextureAddressMode(savedAddressMode);
            // Back to plain overwriting, so later drawing does not inherit the additive blend.
            gl->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
            gl->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
        }
        // Opaque drawing again; the scene ends.
        DirectX->SetAlphaBlending(false);
        gl->EndScene();
        // Read while the chain is still selected and alive; the lines below switch away from it
        // and release it.
        bitmap = DirectX->CreateBitmapFromD3DSurface(DirectX->BackBuffer, width, height);
    } catch (...) {
        gl->EndScene();
        // The device leaves the chain before it is released. The exception goes on to the caller,
        // unlike a failure inside ColorizeDensity.
        DirectX->SelectBackBuffer();
        QZDirectXResources->ReleaseSwapChain(SwapChain);
        throw;
    }
    DirectX->SelectBackBuffer();
    gl->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    QZDirectXResources->ReleaseSwapChain(SwapChain);
    return bitmap;
}
