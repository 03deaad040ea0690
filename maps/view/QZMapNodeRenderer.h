#pragma once
// The base of the map node renderers: one renderer per node, in a tree that mirrors the node tree. It draws
// its node's level (the current picture as an image plane, or a placeholder box with the caption sized to
// hold the children), queues its node's model with the view, picks the child under the mouse, and runs the
// node's circle menu (delete, move, rotate, scale, properties). The kinds' renderers derive from it.
//
// Renderers are made by `TQZMapNodeRenderer::Create<T>` (construction, then the steps that call the
// overridable operations). They hold their children, their node and their view strongly and their parent
// weakly. UI thread only.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "maps/model/QZMapNodeRendererIntf.h"
#include "maps/view/FastMenu.h"

// {CE8F37C6-29CD-4CB4-A07A-E002BCCFD454}
inline constexpr TGUID IID_IQZMapNodeRootRenderer{
    0xCE8F37C6, 0x29CD, 0x4CB4, {0xA0, 0x7A, 0xE0, 0x02, 0xBC, 0xCF, 0xD4, 0x54}};
// {5431757A-AE2A-432B-B26D-F3760579C097}
inline constexpr TGUID IID_IQZMapNodeSiteRenderer{
    0x5431757A, 0xAE2A, 0x432B, {0xB2, 0x6D, 0xF3, 0x76, 0x05, 0x79, 0xC0, 0x97}};

// The placeholder box: its colour, its frame and its least side.
constexpr uint32_t kMapEmptySpaceColour = 0x80C0C0C0, kMapEmptySpaceFrameColour = 0xFF008000;
constexpr float kMapEmptySpaceMinSize = 40;
// The circle menu's radius and how far beyond it the mouse may stray before the menu closes.
constexpr double kMapNodeMenuRadius = 54, kMapNodeMenuMargin = 20;

class TQZMapNodeRenderer : public IQZMapNodeRenderer,
                           public std::enable_shared_from_this<TQZMapNodeRenderer> {
  public:
    // A renderer of type T for the node, fully set up (caption, menu, camera views, AfterCreate).
    template <typename T>
    static std::shared_ptr<T> Create(const IQZMapNodeRendererHostPtr& view, const TQZMapNodePtr& node) {
        std::shared_ptr<T> renderer(new T(view, node));
        renderer->Init();
        return renderer;
    }
    ~TQZMapNodeRenderer() override;
    TQZMapNodeRenderer(const TQZMapNodeRenderer&) = delete;
    TQZMapNodeRenderer& operator=(const TQZMapNodeRenderer&) = delete;

    // ---- tree
    long GetRefCount() const override { return weak_from_this().use_count(); }
    const void* GetObject() const override { return this; }
    IQZMapNodeRendererPtr GetChildRenderer(int32_t index) const override;
    int32_t GetChildRendererCount() const override { return int32_t(Children.size()); }
    IQZMapNodeRendererPtr GetParentRenderer() const override { return Parent.lock(); }
    void SetParentRenderer(const IQZMapNodeRendererPtr& parent) override;
    void AddChildRenderer(const IQZMapNodeRendererPtr& child) override;
    void RemoveChildRenderer(const IQZMapNodeRendererPtr& child) override;
    TQZMapNodePtr GetNode() const override { return Node; }
    TGUID GetNodeMeshID() const override;

    // ---- pictures and models
    void GetMapRect(TQZMapVertex rect[4]) override;
    void GetImageMapRect(const IQZMapImageRendererPtr& image, TQZMapVertex rect[4]) override;
    void ShowNextImage() override;
    void ShowFirstImage() override;
    void AcquireCurrentImage() override;
    void ReleaseCurrentImage() override;
    IQZMapStoreItemRendererPtr GetModelRenderer(bool background) override;
    IQZMapImageRendererPtr GetCurrentImageRenderer(bool background) override;
    IQZMapImageRendererPtr GetImageRenderer(const TGUID& imageID, bool background) override;
    void WorldToImage(const D3DXVECTOR3& world, D3DXVECTOR2& image) override;
    void ImageToWorld(const D3DXVECTOR2& image, D3DXVECTOR3& world) override;

    // ---- picking and input
    void SetFlag(int32_t value, bool toChildren) override;
    IQZMapNodeRendererPtr PickChild(QPoint point) override;
    void SetHot(bool value) override;
    bool GetHot() const override { return Hot; }
    bool HitTest(QPoint point, D3DXVECTOR3& hit) override;
    bool HitTestMenu(QPoint point) override;
    // The point on the ground under the open menu's centre; false when the menu is closed.
    bool GetMenuGroundPoint(D3DXVECTOR3& point);
    void ShowMenu(bool show, TQZMapNodeMenuCallback callback) override;
    // Open and not closing.
    bool MenuIsOpen() const override;
    bool MouseWheel(int delta) override;
    bool MouseClick(int x, int y) override;
    void MouseMove(int x, int y) override;

    // ---- camera views, placement, drawing
    void GetCameraPosition(D3DXVECTOR3& eye, D3DXVECTOR3& lookAt, int index, double& zoom) override;
    void SetCameraPosition(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt, int index,
                           double zoom) override;
    // R (yaw Rotation.Y, pitch Rotation.X, roll Rotation.Z) x S (Scaling x RenderScale) x T (render
    // position), a vertex taken as a row vector: rotated, then scaled, then moved.
    D3DXMATRIX GetWorldMatrix() const override;
    D3DXMATRIX GetWorldMatrixNoRotation() const override;
    void SetRenderScale(double scale) override { RenderScale = scale; }
    double GetRenderScale() const { return RenderScale; }
    HRESULT Render(TQZDirectX* device, bool withChildren) override;
    HRESULT RenderModel(TQZDirectX* device) override;
    HRESULT RenderImageLayers(TQZDirectX* device, const TQZImageLayerRenderDataArray& layers) override;
    HRESULT RenderMenu(TQZDirectX* device) override;
    void Refresh() override {}
    void UpdateCaption() override { SetCaptionText(GetCaption()); }
    void SetCaptionText(const std::string& text) override;
    void SetCaptionOverride(const std::string& text) override { CaptionOverride = text; }

    // ---- overridable operations
    virtual std::string GetCaption() const;
    virtual bool HasCaption() const { return true; }
    virtual void DeleteClick();
    virtual void MoveClick();
    virtual void RotateClick();
    virtual void ScaleClick();
    virtual void ShowProperties() {}

    // For the view and tests.
    TFastMenu* GetMenu() const { return Menu.get(); }
    int GetCaptionTexture() const { return CaptionTexture; }
    const IQZMapNodeRendererHostPtr& GetMapRenderer() const { return MapRenderer; }
    // The size of the placeholder box RenderEmptySpace draws for the current children.
    D3DXVECTOR2 GetEmptySpaceSize();
    // The map texture a node without a model stands on the map as: its kind's icon.
    uint8_t GetStandInTexture() const;

  protected:
    TQZMapNodeRenderer(IQZMapNodeRendererHostPtr view, TQZMapNodePtr node);
    virtual void AfterCreate() {}
    virtual void BeforeDestroy() {}
    virtual void OnHotEnter() {}
    virtual void OnHotLeave() { ShowMenu(false, nullptr); }
    virtual void GetDefaultCameraPosition(D3DXVECTOR3& eye, D3DXVECTOR3& lookAt, int index, double& zoom);
    virtual void OnMenuOpened();
    virtual void OnMenuClosed();
    HRESULT RenderEmptySpace(TQZDirectX* device);

    struct TCameraView {
        bool Stored = false;
        double Zoom = 1.0;
        D3DXVECTOR3 Eye{0, 0, 0}, LookAt{0, 0, 0};
    };

    std::unique_ptr<TFastMenu> Menu;
    std::vector<IQZMapNodeRendererPtr> Children;
    std::weak_ptr<IQZMapNodeRenderer> Parent;
    TQZMapNodePtr Node;
    bool Hot = false;
    bool MenuCallbackDone = false;
    double RenderScale = 1.0;
    bool MenuEnabled = true;
    IQZMapNodeRendererHostPtr MapRenderer;
    std::array<TCameraView, 2> CameraViews;
    TQZMapNodeMenuCallback MenuCallback;
    std::string CaptionOverride;
    int CaptionTexture = -1;

  private:
    void Init();
    void InitCircleMenu();
    void ArrangeMenu(TQZVector2 centre);
    void ReleaseCaptionTexture();
};

// The renderer of nodes without a renderer of their own.
IQZMapNodeRendererPtr CreateMapNodeRenderer(const IQZMapNodeRendererHostPtr& view, const TQZMapNodePtr& node);
