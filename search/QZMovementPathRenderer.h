#pragma once
// Colours a movement-path density map (how often tracked objects passed each pixel of a camera's picture
// during an interval) and composes it over a still picture of the camera, off screen on a device, into a
// bitmap; also makes the colour-scale legend. The rarest passage is blue, then cyan, green, yellow, the most
// frequent red; the levels are equalised over the map's non-zero pixels. One renderer per movement-path view.
#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

#include "video/QZDrawUtils.h"
#include "video/core/QZImage.h"

class TQZDirectX;
class TQZShader;

// The colouring's arithmetic, on the CPU (exposed for tests): the equalised level of every pixel (row by
// row, Width per row; 0 = not coloured) and the number of levels. Negative counts are taken as 0. A map
// without a buffer, or whose rows are not whole 32-bit counts, gives no pixels and 0 levels.
struct TQZDensityLevels {
    int32_t Levels = 0;
    std::vector<int32_t> Pixels;
};
TQZDensityLevels ComputeDensityLevels(const TQZMemImage& density);
// The ARGB colour of level L of Levels (0 for L = 0).
uint32_t DensityLevelColor(int32_t level, int32_t levels);

class TQZMovementPathRenderer {
  public:
    explicit TQZMovementPathRenderer(TQZDirectX* directX);
    ~TQZMovementPathRenderer();
    TQZMovementPathRenderer(const TQZMovementPathRenderer&) = delete;
    TQZMovementPathRenderer& operator=(const TQZMovementPathRenderer&) = delete;

    // The composed picture of width x height: the background stretched over it (black without one), veiled
    // with black at veilAlpha (0 .. 1), the coloured map added on top. Also makes Legend; MaxValue becomes
    // the map's level count (kept for a map without a buffer). A null image when there is no device.
    QImage Render(const IQZImagePtr& background, int32_t blurStrength, double veilAlpha, int32_t width,
                  int32_t height, const TQZMemImage& density);

    TQZDirectX* DirectX = nullptr;
    int32_t Colorize = 0; // kept for the view's colorize bar; the drawing does not read it
    int32_t MaxValue = 0;
    int DensityTexture = -1;
    std::unique_ptr<TQZShader> Shader; // nil without a device or without the effect file
    int SwapChain = -1;
    QImage Legend;
    int32_t LegendWidth = 20;
    // How many colourings went through the blur effect (for tests).
    int32_t BlurPasses = 0;
    // False keeps the blur effect out as if the card had no pixel shader 2.0.
    bool ShaderEnabled = true;

  private:
    // The coloured map as a render-target texture (-1 on failure); levels out.
    int ColorizeDensity(const TQZMemImage& density, int32_t blurStrength, int32_t& levels);
    void BuildLegend(int32_t maxValue, int32_t width, int32_t height);
};
