#pragma once
// A map view that draws nothing, for the node renderers' tests: every host call answers from the members
// below, which a test sets. A test's own view derives from it and overrides what it records.
#include <QPoint>

#include "maps/model/QZMapNodeRendererIntf.h"
#include "maps/store/QZMapImageRenderer.h"

class TNullRendererHost : public IQZMapNodeRendererHost {
  public:
    int GetTexture(uint8_t index) override { return TextureBase < 0 ? -1 : TextureBase + index; }
    void RestoreVertexFormat() override {}
    void BeginFastMode(std::source_location) override {}
    void EndFastMode(std::source_location) override {}
    D3DXVECTOR2 GetCaptionSize(double scale) override { return {float(500 * scale), float(100 * scale)}; }
    bool PickModel(const TGUID&, QPoint, D3DXVECTOR3&, const D3DXMATRIX&) override { return false; }
    bool GetModelBounds(const TGUID&, D3DXVECTOR3&, D3DXVECTOR3&) override { return false; }
    void AddMesh(const TGUID&, const D3DXMATRIX&, float, bool) override {}
    void AddMeshWithCaption(const TGUID&, const D3DXMATRIX&, float, const TQZMapCaptionData&, bool) override {
    }
    TQZDirectX* GetDirectX() override { return DirectX; }
    // Every option with AllOptions, else editing while Editing.
    bool HasOption(uint8_t option) override { return AllOptions || (Editing && option == kMapOptionEditing); }
    void SetNodeAction(uint8_t) override {}
    D3DXVECTOR3 GetEyePosition() override { return Eye; }
    IQZMapQuadFrustumPtr GetFrustum() override { return CreateVisibleMapQuadFrustum(); }
    TQZViewport GetViewport() override { return Viewport; }
    QPoint GetCursorClientPos() override { return Cursor; }
    // Straight down from the eye.
    void GetRay(int, int, D3DXVECTOR3& origin, D3DXVECTOR3& direction, const D3DXMATRIX&) override {
        origin = Eye;
        direction = {0, -1, 0};
    }
    IQZMapPtr GetMap() override { return Map; }

    int TextureBase = -1; // texture i is TextureBase + i; none while negative
    bool AllOptions = false;
    bool Editing = false;
    D3DXVECTOR3 Eye{0, 100, 0};
    TQZViewport Viewport{0, 0, 320, 240, 0, 1};
    QPoint Cursor{160, 120};
    TQZDirectX* DirectX = nullptr;
    IQZMapPtr Map;
};
