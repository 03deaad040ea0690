/*
 * Forwards a calibrated camera's calls either to a camera node renderer or to the node that
 * renderer currently returns. The node is fetched anew on each call that needs it and is not kept
 * here, so a call that finds none yields a fallback value or does nothing.
 */
#include "maps/nodes/QZMapNodeCameraCalibration.h"

#include <numbers>

namespace {

class TMapCalibratedCamera : public IQZMapCalibratedCamera {
  public:
    explicit TMapCalibratedCamera(TQZMapNodeCameraRendererPtr renderer) : Renderer(std::move(renderer)) {}

    IQZMapNodeRendererPtr GetRenderer() override { return Renderer; }
    double GetRealFov() override {
        TQZMapNodeCameraPtr node = Renderer->GetCameraNode();
        // Without a node the angle is pi/4 (45 degrees), equal to kQZMapCameraDefaultFov.
        return node ? node->GetRealFov() : std::numbers::pi / 4;
    }
    double GetRenderFov() override {
        TQZMapNodeCameraPtr node = Renderer->GetCameraNode();
        return node ? node->GetRenderFov() : std::numbers::pi / 4;
    }
    void SetFov(double realFov, double renderFov) override {
        if (TQZMapNodeCameraPtr node = Renderer->GetCameraNode()) node->SetFov(realFov, renderFov);
    }
    void GetImageSize(int32_t& width, int32_t& height) override {
        // Zeroed first so both outputs are set even without a node; the result is then 0 x 0, not
        // a new node's 640 x 480.
        width = height = 0;
        if (TQZMapNodeCameraPtr node = Renderer->GetCameraNode())
            width = node->GetImageWidth(), height = node->GetImageHeight();
    }
    void SetStoreImageSize(bool value) override {
        if (TQZMapNodeCameraPtr node = Renderer->GetCameraNode()) node->SetStoreImageSize(value);
    }
    void BeginCalibrationView() override { Renderer->BeginCalibrationView(); }
    void EndCalibrationView() override { Renderer->EndCalibrationView(); }
    bool UpdateFootprint() override { return Renderer->UpdateFootprint(); }
    IQZImagePtr GetVideoImage() override { return Renderer->GetVideoImage(); }
    // The latest live picture's texture, a waiting picture taken in first.
    int GetVideoTexture(TQZDirectX* device) override {
        Renderer->TakeVideoPicture(device);
        return Renderer->GetVideoTexture();
    }

  private:
    TQZMapNodeCameraRendererPtr Renderer;
};

} // namespace

IQZMapCalibratedCameraPtr CreateMapCalibratedCamera(const TQZMapNodeCameraRendererPtr& renderer) {
    // The methods dereference Renderer unchecked, so a null renderer has to be turned away here.
    return renderer ? std::make_shared<TMapCalibratedCamera>(renderer) : nullptr;
}
