/*
 * Uploads picture rows into a device resource, optionally through a sharpening effect. Without a
 * shader, TQZImageShader keeps a plain surface that takes the rows directly and is shown by
 * StretchToBackBuffer. With one, UseShader switches it to a render target texture, which is filled
 * by drawing the picture through TQZSharpenShader and shown by DrawTexture. ReCreateResources has
 * to make the resource in the picture's size before rows are uploaded. For a sharpened upload
 * ApplyParams sets the effect's values and technique first, and Render then draws with them.
 */
#include "video/QZImageShader.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include "foundation/QZDebugLog.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

using namespace qzgl;

TQZShader::TQZShader(TQZDirectX* device, const std::string& fileName) : m_device(device) {
    std::string errors;
    HRESULT hr = QZDirectXResources->CreateEffectFromFile(device, fileName, nullptr, nullptr, 0, nullptr,
                                                          EffectId, errors);
    // A failure is shown only when it comes with a text. The methods below look the effect up each
    // time and do without it when there is none.
    if (Failed(hr) && !errors.empty()) ShowDirectXErrorBox(errors);
}

TQZShader::~TQZShader() {
    if (QZDirectXResources) QZDirectXResources->ReleaseEffect(EffectId);
}

// The corners run from top left clockwise to bottom left, the order Render's triangle fan needs:
// it draws corners 0, 1, 2 and then 0, 2, 3.
void BuildShaderQuad(const TQZFloatRect& posRect, const TQZFloatRect& texRect, TQZShaderQuad& vertices) {
    vertices = {TQZShaderVertex{posRect.Left, posRect.Top, 0, texRect.Left, texRect.Top},
                TQZShaderVertex{posRect.Right, posRect.Top, 0, texRect.Right, texRect.Top},
                TQZShaderVertex{posRect.Right, posRect.Bottom, 0, texRect.Right, texRect.Bottom},
                TQZShaderVertex{posRect.Left, posRect.Bottom, 0, texRect.Left, texRect.Bottom}};
}

void BuildShaderQuad(const TQZFloatRect& posRect, TQZShaderQuad& vertices) {
    BuildShaderQuad(posRect, TQZFloatRect::Create(0, 0, 1, 1), vertices);
}

// NaN means keep the present value, so one setting can be changed without knowing the other. The
// mode has no such value and is always taken.
void TQZSharpenShader::SetParams(int mode, float boost, float noiseThreshold) {
    Mode = mode;
    if (!std::isnan(boost)) Boost = boost;
    if (!std::isnan(noiseThreshold)) NoiseThreshold = noiseThreshold;
}

void TQZSharpenShader::ApplyParams(QPointF texSize, QPointF texInc, int origTextureId) {
    // Stored before the effect is looked up, because Render needs this id to draw the picture
    // plainly when there is no effect.
    m_origTextureId = origTextureId;
    TQZDirectXEffect* record = QZDirectXResources->GetEffect(EffectId);
    if (!record || !record->Effect) return;
    record->Lock();
    TQZGLEffect& effect = *record->Effect;
    effect.SetFloat("boost", Boost);
    effect.SetFloat("sharpen_noise_threshold", NoiseThreshold);
    effect.SetVector("texInc", float(texInc.x()), float(texInc.y()));
    effect.SetVector("texSize", float(texSize.x()), float(texSize.y()));
    TQZDirectXTexture* texture = QZDirectXResources->GetTexture(origTextureId);
    effect.SetTexture("OrigTex", texture ? texture->Texture : nullptr);
    switch (Mode) {
    case 0:
        // A threshold within 0.0001 of zero takes the technique without one: 0 gives
        // SharpenNoThreshold, 0.02 gives Sharpen.
        effect.SetTechnique(std::fabs(NoiseThreshold) < 0.0001f ? "SharpenNoThreshold" : "Sharpen");
        break;
    case 1:
        effect.SetTechnique("EdgeDetect");
        break;
    case 2:
        effect.SetTechnique("GrayBlur");
        break;
    // Other modes leave the technique as it was set before.
    default:
        break;
    }
    record->Unlock();
}

std::string TQZSharpenShader::Technique() const {
    TQZDirectXEffect* record = QZDirectXResources->GetEffect(EffectId);
    return record && record->Effect ? record->Effect->Technique() : std::string();
}

void TQZSharpenShader::BeginPasses(TQZDirectX* device, bool) {
    // This flag tells Render whether the effect or the plain path draws, and EndPasses whether
    // there is a pass to close. It becomes true only when both Begin and BeginPass succeed. Just
    // pass 0 is run, whatever count Begin reports.
    m_inPass = false;
    TQZDirectXEffect* record = QZDirectXResources->GetEffect(EffectId);
    if (!record || !record->Effect || !device->GetDevice()) return;
    uint32_t passes = 0;
    if (Succeeded(record->Effect->Begin(&passes)) && Succeeded(record->Effect->BeginPass(0))) m_inPass = true;
}

void TQZSharpenShader::EndPasses(TQZDirectX*, bool) {
    TQZDirectXEffect* record = QZDirectXResources->GetEffect(EffectId);
    if (record && record->Effect && m_inPass) {
        record->Effect->EndPass();
        record->Effect->End();
    }
    m_inPass = false;
}

// Takes corners in clip space, -1 to 1 with y upwards, and expects ApplyParams to have been called
// for the picture. With the effect running, the picture comes from its OrigTex parameter; the
// plain path sets it as texture 0 instead.
void TQZSharpenShader::Render(TQZDirectX* device, const TQZShaderQuad& vertices, bool withScene) {
    TQZGLDevice* gl = device ? device->GetDevice() : nullptr;
    if (!gl) return;
    BeginPasses(device, withScene);
    TQZScreenVertex quad[4];
    for (int i = 0; i < 4; ++i)
        quad[i] = {vertices[size_t(i)].x, vertices[size_t(i)].y, vertices[size_t(i)].z, 1.0f, 0xFFFFFFFF,
                   vertices[size_t(i)].u, vertices[size_t(i)].v};
    TQZGLTexturePtr savedTexture = gl->GetTexture(0);
    if (!m_inPass) {
        // No effect: the quad is drawn plainly with the picture as texture; its clip-space corners become the
        // render target's pixel edges.
        TQZGLSurfacePtr target = gl->GetRenderTarget();
        float w = target ? float(target->Width()) : 1, h = target ? float(target->Height()) : 1;
        for (auto& v : quad) {
            // On a target 640 by 480, x from -1 to 1 becomes -0.5 to 639.5, and y from 1 to -1
            // becomes -0.5 to 479.5. The y axis is turned over because rows count downwards.
            v.x = (v.x + 1) / 2 * w - 0.5f;
            v.y = (1 - v.y) / 2 * h - 0.5f;
        }
        TQZDirectXTexture* texture = QZDirectXResources->GetTexture(m_origTextureId);
        gl->SetTexture(0, texture ? texture->Texture : nullptr);
    }
    try {
        TQZGLStates saved = gl->SaveStates();
        // The quad is in screen vertices whatever format a 3D draw left set.
        gl->SetFVF(D3DFVF_SCREENVERTEX);
        // The quad has to replace the target's pixels: without culling its winding does not
        // matter, and with blending, alpha test and depth test off no pixel is mixed or held back.
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        gl->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
        gl->SetRenderState(D3DRS_ZENABLE, 0);
        gl->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(TQZScreenVertex));
        gl->RestoreStates(saved);
    } catch (...) {
        // The texture is put back and the pass closed on this way out too, or the effect would
        // stay begun after an exception.
        gl->SetTexture(0, savedTexture);
        EndPasses(device, withScene);
        throw;
    }
    gl->SetTexture(0, savedTexture);
    EndPasses(device, withScene);
}

// ---------------------------------------------------------------------------------------------------------

TQZImageShader::TQZImageShader(TQZDirectX* device) : Device(device) {
    // The handler keeps this object's address, so the object has to stay in place while the token
    // is registered.
    if (Device)
        m_notifyToken =
            Device->AddDeviceNotify(nullptr, nullptr, [this](TQZDirectX* d) { OnDeviceReset(d); });
}

TQZImageShader::TQZImageShader(TQZDirectX* device, QPoint size) : TQZImageShader(device) {
    // A failure here is not thrown but left in ResourcesOK and ErrorText.
    ReCreateResources(size, false);
}

TQZImageShader::~TQZImageShader() {
    // The device outlives no freed shader: its handlers go first.
    if (Device && m_notifyToken) Device->RemoveDeviceNotify(m_notifyToken);
    ReleaseResources();
    Shaders.clear();
}

void TQZImageShader::SetUseShader(bool value) {
    if (value == UseShader) return;
    // The release has to come before the flag changes, because ReleaseResources reads UseShader to
    // know which kind of resource is held. The new resource gets the same Size, without the alpha
    // format, and has no picture until the next upload.
    ReleaseResources();
    UseShader = value;
    ReCreateResources(Size, false);
}

void TQZImageShader::ReleaseResources() {
    if (!QZDirectXResources) return;
    if (!UseShader) {
        QZDirectXResources->ReleaseSurface(SurfaceId);
    } else {
        QZDirectXResources->ReleaseTexture(TextureId);
        // This surface was made together with the texture by CreateTextureWithSurface, so its id
        // is dropped and not released by itself.
        SurfaceId = -1;
    }
}

void TQZImageShader::ReCreateResources(QPoint size, bool alphaFormat) {
    // A zero side leaves the old resource and ResourcesOK as they are, and keeps the divisions
    // below from dividing by zero.
    if (size.x() == 0 || size.y() == 0) return;
    try {
        // The size of one texel as a fraction of the picture: 640 by 480 gives 0.0015625 and about
        // 0.00208.
        TexInc = QPointF(1.0 / size.x(), 1.0 / size.y());
        AlphaFormat = alphaFormat;
        TexSize = QPointF(size.x(), size.y());
        Size = size;
        HRESULT hr;
        // alphaFormat decides only the texture's format; the plain surface is made in
        // YUVSurfaceFormat either way.
        if (UseShader) {
            QZDirectXResources->ReleaseTexture(TextureId);
            SurfaceId = -1;
            hr = QZDirectXResources->CreateTextureWithSurface(
                Device, uint32_t(size.x()), uint32_t(size.y()), 1, D3DUSAGE_RENDERTARGET,
                alphaFormat ? D3DFMT_A8R8G8B8 : AdapterFormat, D3DPOOL_DEFAULT, TextureId, SurfaceId);
        } else {
            QZDirectXResources->ReleaseSurface(SurfaceId);
            hr = QZDirectXResources->CreateOffscreenPlainSurface(
                Device, uint32_t(size.x()), uint32_t(size.y()), YUVSurfaceFormat, D3DPOOL_DEFAULT, SurfaceId);
        }
        ResourcesOK = Succeeded(hr);
        if (!ResourcesOK)
            ErrorText = "Error!\n\rProc: ReCreateResources()\n\rMessage: " + GetDirectXErrorText(hr);
    } catch (const std::exception& e) {
        ResourcesOK = false;
        ErrorText = e.what();
    }
}

namespace {
// Copies rows into a locked surface, never past its height or its rows.
void CopyRows(const TQZLockedRect& locked, uint32_t surfaceRows, size_t surfaceRowBytes, const uint8_t* data,
              int rows, int rowSize) {
    // Surplus rows are left out, and with too few rows the rest of the surface keeps its content.
    int count = std::min<int>(rows, int(surfaceRows));
    // Source and surface each advance by their own row length, and only the part that fits both is
    // copied. For rows of 1284 bytes and a surface row of 1280, 1280 bytes are copied while the
    // source moves on by 1284.
    size_t bytes = std::min<size_t>(size_t(rowSize), std::min(surfaceRowBytes, size_t(locked.Pitch)));
    for (int y = 0; y < count; ++y)
        std::memcpy(locked.Bits + size_t(y) * size_t(locked.Pitch), data + size_t(y) * size_t(rowSize),
                    bytes);
}
} // namespace

void TQZImageShader::UploadImageData(const uint8_t* data, int rows, int rowSize, bool withScene) {
    if (!data || rows <= 0 || rowSize <= 0 || !Device || !Device->GetDevice()) return;
    try {
        TQZDirectXSurface* surface = QZDirectXResources->GetSurface(SurfaceId);
        if (!surface || !surface->Surface) return;
        TQZGLDevice* gl = Device->GetDevice();
        if (!UseShader) {
            // This lock is on the surface's record and separate from the LockRect on its pixels;
            // both returns of this branch give it back first.
            surface->Lock();
            // Straight from the image's rows when they are whole texels; else through a lock.
            if (Succeeded(surface->Surface->WriteRows(data, rows, rowSize))) {
                surface->Unlock();
                return;
            }
            TQZLockedRect locked;
            HRESULT hr = surface->Surface->LockRect(locked);
            if (Failed(hr)) {
                surface->Unlock();
                ShowDirectXErrorMessage(hr, "TQZDisplay.LockCamera.LockRect");
            }
            CopyRows(locked, surface->Height,
                     size_t(surface->Width) * size_t(FormatPixelSize(surface->Format)), data, rows, rowSize);
            surface->Surface->UnlockRect();
            surface->Unlock();
            return;
        }
        uint32_t width = surface->Width, height = surface->Height;
        // The shader path takes three steps: the rows go into this temporary surface in
        // YUVSurfaceFormat, a stretch brings them into a texture in AdapterFormat that the effect
        // can sample, and a draw through the effect fills SurfaceId.
        TQZGLSurfacePtr temporary;
        HRESULT hr =
            gl->CreateOffscreenPlainSurface(width, height, YUVSurfaceFormat, D3DPOOL_DEFAULT, temporary);
        if (Failed(hr)) return;
        if (Failed(temporary->WriteRows(data, rows, rowSize))) {
            TQZLockedRect locked;
            if (Failed(temporary->LockRect(locked))) return;
            CopyRows(locked, height, size_t(width) * size_t(FormatPixelSize(YUVSurfaceFormat)), data, rows,
                     rowSize);
            temporary->UnlockRect();
        }
        int textureId = -1;
        hr = QZDirectXResources->CreateTexture(Device, width, height, 1, D3DUSAGE_RENDERTARGET, AdapterFormat,
                                               D3DPOOL_DEFAULT, textureId);
        if (Failed(hr)) return;
        TQZGLSurfacePtr level0;
        gl->GetSurfaceLevel(QZDirectXResources->GetTexture(textureId)->Texture, 0, level0);
        hr =
            level0 ? gl->StretchRect(temporary, nullptr, level0, nullptr, D3DTEXF_POINT) : D3DERR_INVALIDCALL;
        // The reference to the level is given up before the texture is sampled and released.
        level0.reset();
        if (Succeeded(hr) && !Shaders.empty()) {
            // SurfaceId belongs to TextureId, so drawing into it fills the texture that
            // DrawTexture shows. Only the first shader in the list is run.
            Device->BeginRenderToSurface(SurfaceId, true);
            if (AlphaFormat) gl->Clear(D3DCLEAR_TARGET, 0, 1, 0);
            TQZShaderQuad quad;
            // Top is 1 and bottom -1 because y points upwards in clip space. The quad covers the
            // whole target, with the picture's first row at the top.
            BuildShaderQuad(TQZFloatRect::Create(-1, 1, 1, -1), quad);
            // The cast relies on the first entry being a TQZSharpenShader, the type
            // AddSharpenShader puts in.
            auto* sharpen = static_cast<TQZSharpenShader*>(Shaders.front().get());
            try {
                sharpen->ApplyParams(TexSize, TexInc, textureId);
                sharpen->Render(Device, quad, withScene);
            } catch (...) {
                // Rendering to the surface has to end before the exception goes on, or later draws
                // would still land in the texture.
                Device->EndRenderToSurface();
                throw;
            }
            Device->EndRenderToSurface();
        }
        QZDirectXResources->ReleaseTexture(textureId);
    } catch (const std::exception& e) {
        // Exceptions stop here and are only logged, so the caller is not told that the upload
        // failed.
        DebugPrintException(e);
    }
}

void TQZImageShader::UploadImage(const IQZImagePtr& image, bool withScene) {
    if (!image) return;
    UploadImageData(image->GetPtr(), image->GetDyInPixels(), image->GetScanlineSize(), withScene);
}

void TQZImageShader::StretchToBackBuffer(const TQZFloatRect& rect) {
    if (!Device) return;
    TQZRect dest = rect.ToRect();
    Device->StretchSurfaceToBackBuffer(SurfaceId, nullptr, &dest, D3DTEXF_NONE);
}

// Useful only with UseShader on, as ReCreateResources makes TextureId in that mode alone.
void TQZImageShader::DrawTexture(const TQZFloatRect& rect) {
    if (!Device) return;
    Device->SetTexture(TextureId);
    Device->DrawQuad(rect, 0xFFFFFFFF);
}

void TQZImageShader::AddSharpenShader(int mode, float boost, float noiseThreshold) {
    // In Direct3D's numbering this asks for pixel shader 2.0 or higher. On lesser devices, or
    // without the effect file, the method returns quietly and the plain surface stays in use.
    if (!Device || Device->GetPixelShaderVersion() < 0xFFFF0200u) return;
    std::string fileName = DataFolder() + "/QZSharpen.fx";
    std::error_code error;
    // With an error code passed in, exists does not throw; a path that cannot be checked counts as
    // absent.
    if (!std::filesystem::exists(fileName, error)) return;
    auto shader = std::make_unique<TQZSharpenShader>(Device, fileName);
    shader->SetParams(mode, boost, noiseThreshold);
    Shaders.push_back(std::move(shader));
    // Comes after the shader is in the list and changes the resource from surface to texture. If
    // UseShader is already on, nothing is made anew.
    SetUseShader(true);
}

// Also sets the mode back to 0, sharpening, whatever mode the shader was added with. NaN keeps
// either value, and with no shader nothing happens.
void TQZImageShader::SetSharpenParams(float boost, float noiseThreshold) {
    if (!Shaders.empty())
        static_cast<TQZSharpenShader*>(Shaders.front().get())->SetParams(0, boost, noiseThreshold);
}

void TQZImageShader::RemoveSharpenShader() {
    if (Shaders.empty()) return;
    Shaders.erase(Shaders.begin());
    // Going back to the plain surface makes a new one, so the picture has to be uploaded again
    // before it is shown.
    SetUseShader(false);
}

void TQZImageShader::ClearShaders() {
    // Destroying the shaders releases their effects. The switch below also runs when the list was
    // already empty.
    Shaders.clear();
    SetUseShader(false);
}
