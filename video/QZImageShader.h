#pragma once
// The last step of a decoded picture onto the screen: its pixels go into a resource of one device. Without a
// shader they go into an offscreen surface of the card's video format, converted to RGB when the display
// stretches it; with a shader they are converted into a temporary texture and drawn through an effect
// ("QZSharpen.fx" in the Data folder) into a render texture - the per-camera sharpening.
#include <QPoint>
#include <memory>
#include <string>
#include <vector>

#include "video/QZDirectX.h"
#include "video/core/QZImage.h"

class TQZShader {
  public:
    // Makes the effect from the file; compiler messages go to the user in a message box
    // (ShowDirectXErrorBox). The object exists in any case; EffectId is -1 after a failure.
    TQZShader(TQZDirectX* device, const std::string& fileName);
    virtual ~TQZShader();
    int EffectId = -1;

  protected:
    TQZDirectX* m_device;
};

// A vertex of the shader quad: clip-space position and texture coordinates (format XYZ | TEX1, 0x102).
struct TQZShaderVertex {
    float x = 0, y = 0, z = 0, u = 0, v = 0;
};
static_assert(sizeof(TQZShaderVertex) == 20);
using TQZShaderQuad = std::array<TQZShaderVertex, 4>;
// Top-left, top-right, bottom-right, bottom-left of posRect with the matching corners of texRect.
void BuildShaderQuad(const TQZFloatRect& posRect, const TQZFloatRect& texRect, TQZShaderQuad& vertices);
void BuildShaderQuad(const TQZFloatRect& posRect, TQZShaderQuad& vertices);

class TQZSharpenShader : public TQZShader {
  public:
    using TQZShader::TQZShader;
    // Mode is always stored; Boost and NoiseThreshold only when not NaN.
    void SetParams(int mode, float boost, float noiseThreshold);
    void ApplyParams(QPointF texSize, QPointF texInc, int origTextureId);
    void Render(TQZDirectX* device, const TQZShaderQuad& vertices, bool withScene);
    void BeginPasses(TQZDirectX* device, bool withScene);
    void EndPasses(TQZDirectX* device, bool withScene);
    // The technique ApplyParams chose ("" before the first).
    std::string Technique() const;

    int Mode = 0;
    float Boost = 0;
    float NoiseThreshold = 0;

  private:
    bool m_inPass = false;
    int m_origTextureId = -1;
};

class TQZImageShader {
  public:
    explicit TQZImageShader(TQZDirectX* device);
    TQZImageShader(TQZDirectX* device, QPoint size);
    ~TQZImageShader();
    TQZImageShader(const TQZImageShader&) = delete;
    TQZImageShader& operator=(const TQZImageShader&) = delete;

    const std::string& GetErrorText() const { return ErrorText; }
    int GetShaderCount() const { return int(Shaders.size()); }
    void SetUseShader(bool value);
    void ReleaseResources();
    void ReCreateResources(QPoint size, bool alphaFormat);
    // rows rows of rowSize bytes each; every row lands at the start of its surface row. Rows beyond the
    // surface's height and bytes beyond its row are dropped. A frame that cannot be uploaded is not shown.
    void UploadImageData(const uint8_t* data, int rows, int rowSize, bool withScene);
    // The image's pixel buffer, its height in pixels and its scan-line size.
    void UploadImage(const IQZImagePtr& image, bool withScene);
    void StretchToBackBuffer(const TQZFloatRect& rect);
    void DrawTexture(const TQZFloatRect& rect);
    void AddSharpenShader(int mode, float boost, float noiseThreshold);
    void SetSharpenParams(float boost, float noiseThreshold);
    void RemoveSharpenShader();
    void ClearShaders();

    std::vector<std::unique_ptr<TQZShader>> Shaders;
    TQZDirectX* Device = nullptr;
    std::string ErrorText;
    bool AlphaFormat = false;
    int SurfaceId = -1;
    bool UseShader = false;
    QPointF TexInc;
    int TextureId = -1;
    QPointF TexSize;
    QPoint Size;
    bool ResourcesOK = false;

  private:
    void OnDeviceReset(TQZDirectX*) {}
    int m_notifyToken = 0;
};
