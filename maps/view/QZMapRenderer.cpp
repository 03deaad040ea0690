#include "maps/view/QZMapRenderer.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>

#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/store/QZMapModel.h"
#include "maps/store/QZMapStoreItems.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "maps/view/QZMapKeys.h"
#include "maps/view/QZMapRenderUtils.h"
#include "shell/window/MainFrm.h"
#include "video/QZDrawUtils.h"
#include "platform/gl/QZGLDevice.h"
#include "shell/display/QZDisplayCameraItem.h"
#include "shell/layouts/QZDragObjects.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "platform/gl/QZGLFont.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZFastZoom.h"
#include "video/QZImageShader.h"

using namespace qzgl;

const char* const kMapTextureFiles[kMapTextureCount] = {
    "Site.bmp",          "Building.bmp",     "Camera.bmp",          "Cross3.dds",      "Map_Back.dds",
    "Map_View.dds",      "Map_Captions.dds", "Map_Delete.dds",      "Map_Move.dds",    "Map_Rotate.dds",
    "Map_Scale.dds",     "Map_Prop.dds",     "Map_Up.dds",          "Map_Right.dds",   "Map_Down.dds",
    "Map_Left.dds",      "Map_VideoAdj.dds", "Radar_Plot.dds",      "Radar_Human.dds", "Radar_Car.dds",
    "Radar_Vehicle.dds", "Radar_Heli.dds",   "Radar_Boat.dds",      "Start.dds",       "Stop.dds",
    "Detector_Conf.dds", "Map_Ok.dds",       "Map_Cancel.dds",      "Map_Hint.dds",    "Map_Calibrate.dds",
    "Map_ShowEdges.dds", "Map_FOV.dds",      "Map_Surveillance.dds"};

namespace {

std::atomic<int> NextInstanceNumber{0};

std::string& TextureFolderSetting() {
    static std::string folder;
    return folder;
}

std::string MapTextureFolder() {
    const std::string& folder = TextureFolderSetting();
    return folder.empty() ? GetProgramDir() + "Data/Map/Textures/" : folder;
}

std::string Where(const std::source_location& where) {
    const std::string file = std::filesystem::path(where.file_name()).filename().string();
    return file + ", " + where.function_name() + ", line " + std::to_string(where.line());
}

D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// The camera's frustum asked about the picture tiles.
class TCameraQuadFrustum : public IQZMapQuadFrustum {
  public:
    explicit TCameraQuadFrustum(IQZFrustumPtr frustum) : Frustum(std::move(frustum)) {}
    bool IsQuadVisible(const TQZMapVertex quad[4], const D3DXMATRIX& world) override {
        if (!Frustum) return true;
        D3DXVECTOR3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        for (int i = 0; i < 4; ++i) {
            D3DXVECTOR3 p;
            D3DXVec3TransformCoord(&p, D3DXVECTOR3{quad[i].x, quad[i].y, quad[i].z}, world);
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y) + 0.0001f, std::max(hi.z, p.z)};
        }
        return Frustum->TestBox(lo, hi) != kFrustumOutside;
    }

  private:
    IQZFrustumPtr Frustum;
};

// Hands the panel's mouse and wheel events to the view.
class TInputFilter : public QObject {
  public:
    explicit TInputFilter(TQZMapRenderer* view) : View(view) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        try {
            switch (event->type()) {
            case QEvent::MouseMove:
                View->HandleMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
                break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                const int button = mouse->button() == Qt::LeftButton     ? 0
                                   : mouse->button() == Qt::RightButton  ? 1
                                   : mouse->button() == Qt::MiddleButton ? 2
                                                                         : -1;
                if (button < 0) break;
                if (event->type() == QEvent::MouseButtonPress)
                    View->HandleMouseDown(button, mouse->position().toPoint());
                else
                    View->HandleMouseUp(button, mouse->position().toPoint());
                // The right button is the view's own (a node's menu, turning the 3D view): it goes no
                // further, or the pane below would open its menu over the map as well.
                if (button == 1) return true;
                break;
            }
            case QEvent::ContextMenu:
                return true;
            case QEvent::Leave:
                View->HandleMouseLeave();
                break;
            case QEvent::MouseButtonDblClick:
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                    View->HandleMouseDoubleClick(static_cast<QMouseEvent*>(event)->position().toPoint());
                break;
            case QEvent::Wheel: {
                // The panel is a native window of its own, so the main window's wheel hook never sees a
                // wheel turned over the view: it zooms here, and goes no further (to the pane below).
                auto* wheel = static_cast<QWheelEvent*>(event);
                bool handled = false;
                View->HandleMouseWheel(wheel->angleDelta().y(), wheel->position().toPoint(), handled);
                return true;
            }
            default:
                break;
            }
        } catch (const std::exception& e) {
            DebugPrintException(e);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    TQZMapRenderer* View;
};

D3DCOLORVALUE Colour(float r, float g, float b, float a) {
    D3DCOLORVALUE c;
    c.r = r, c.g = g, c.b = b, c.a = a;
    return c;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Construction and destruction

TQZMapRendererPtr TQZMapRenderer::Create(QWidget* parent, TQZDirectX* directX, const TQZFloatRect& rect,
                                         std::function<void()> onClose,
                                         TQZMapCurrentNodeChanged onNodeChanged) {
    return TQZMapRendererPtr(
        new TQZMapRenderer(parent, directX, rect, std::move(onClose), std::move(onNodeChanged)));
}

TQZMapRenderer::TQZMapRenderer(QWidget* parent, TQZDirectX* directX, const TQZFloatRect& rect,
                               std::function<void()> onClose, TQZMapCurrentNodeChanged onNodeChanged)
    : Parent(parent), DirectX(directX), InstanceNumber(NextInstanceNumber++),
      Camera([this](D3DXVECTOR3& eye, D3DXVECTOR3& lookAt, bool& allowed) {
          CheckCameraBounds(eye, lookAt, allowed);
      }),
      OnNodeChanged(std::move(onNodeChanged)), Clock(SystemWaitClock()),
      DebugOutput([](const std::string& text) { OutputDebugPrint(text); }) {
    Textures.fill(-1);
    TextureFolder = MapTextureFolder();
    SetUpOwner(rect);
    SetUpDirectX();
    LoadMapTextures();
    SetCurrentNodeRenderer(nullptr);
    OnClose = std::move(onClose);
    SetUpMenu();
    Timer = std::make_unique<QTimer>();
    Timer->setInterval(kMapRenderInterval);
    QObject::connect(Timer.get(), &QTimer::timeout, [this] {
        try {
            TimerTick();
        } catch (const std::exception& e) {
            DebugPrintException(e);
        }
    });
    Timer->start();
    LastFrameTick = Clock->NowMs();
    if (MainForm) {
        TQZMainFormEvents events;
        events.KeyDown = [this](int key, Qt::KeyboardModifiers modifiers) {
            HandleKeyDown(VirtualKeyFromQtKey(key, modifiers));
        };
        events.KeyUp = [this](int key, Qt::KeyboardModifiers modifiers) {
            HandleKeyUp(VirtualKeyFromQtKey(key, modifiers));
        };
        events.MouseWheel = [this](int delta, bool& handled) {
            HandleMouseWheel(delta, GetCursorClientPos(), handled);
        };
        MainFormEvents = MainForm->AddEventHandlers(events);
        MainFormOfEvents = MainForm;
    }
    Invalidate();
}

TQZMapRenderer::~TQZMapRenderer() {
    try {
        if (DragActive) {
            if (DisplayDragObject)
                DisplayDragObject->RemoveFinishHandler(
                    DragFinishHandler<&TQZMapRenderer::OnCameraDragFinished>(this));
            if (TQZClientCameraMgrPtr registry = ClientCameraMgr())
                registry->CancelImageRequest(DragCameraID);
        }
        if (MainFormEvents && MainForm && MainForm == MainFormOfEvents)
            MainForm->RemoveEventHandlers(MainFormEvents);
        MainFormEvents = nullptr;
        if (Timer) Timer->stop();
        Timer.reset();
        // A view closed while looking through a camera lets go of the camera's picture.
        if (IQZMapCalibratedCameraPtr camera = std::move(CalibratedCamera)) camera->EndCalibrationView();
        CalibrationShader.reset();
        ReleaseCurrentMap();
        Menu.reset();
        MenuRenderers.clear();
        Meshes.clear();
        ReleaseSwapChain();
        FreeMapTextures();
        if (Panel && InputFilter) Panel->removeEventFilter(InputFilter.get());
        delete Panel;
        Panel = nullptr;
        InputFilter.reset();
    } catch (const std::exception& e) {
        DebugPrintException(e);
    }
}

void TQZMapRenderer::SetUpOwner(const TQZFloatRect& rect) {
    const int left = int(std::nearbyint(rect.Left)), top = int(std::nearbyint(rect.Top));
    const int width = std::max(1, int(std::nearbyint(rect.Width))),
              height = std::max(1, int(std::nearbyint(rect.Height)));
    if (Parent) {
        Panel = new TQZScreenPanel(Parent);
        Panel->setObjectName(QStringLiteral("MapView"));
        Panel->setAttribute(Qt::WA_NativeWindow);
        Panel->setGeometry(left, top, width, height);
        Panel->setMouseTracking(true);
        Panel->OnPaint = [this] { Invalidate(); };
        InputFilter = std::make_unique<TInputFilter>(this);
        Panel->installEventFilter(InputFilter.get());
        Panel->hide();
    }
    ViewRect = TQZFloatRect::Create(0, 0, float(width), float(height));
    Viewport = {0, 0, uint32_t(width), uint32_t(height), 0, 1};
}

void TQZMapRenderer::CreateSwapChain() {
    if (!Panel || !DirectX || !QZDirectXResources) return;
    Panel->winId(); // makes the native window
    QWindow* window = Panel->windowHandle();
    if (!window) return;
    int id = -1;
    if (QZDirectXResources->CreateSwapChain(DirectX, window, false, uint32_t(ViewRect.Width),
                                            uint32_t(ViewRect.Height), id) == D3D_OK)
        SwapChainId = id;
}

void TQZMapRenderer::ReleaseSwapChain() {
    if (SwapChainId >= 0 && QZDirectXResources) QZDirectXResources->ReleaseSwapChain(SwapChainId);
    SwapChainId = -1;
}

void TQZMapRenderer::SetUpDirectX() {
    CreateSwapChain();
    Camera.SetView({0, 100, 0}, {0, 0, 50.01f});
    Camera.SetPerspective(float(std::numbers::pi / 4), ViewRect.Width / std::max(1.0f, ViewRect.Height), 1,
                          1000);
    ResetProjection();
    SetUpSun();
}

void TQZMapRenderer::SetUpSun() {
    Sun = {};
    Sun.Type = D3DLIGHT_DIRECTIONAL;
    Sun.Diffuse = Colour(0.8f, 0.8f, 0.8f, 1);
    Sun.Specular = Colour(0.65f, 0.65f, 0.65f, 1);
    Sun.Ambient = Colour(0, 0, 0, 0);
    Sun.Range = 1000;
    D3DXVECTOR3 direction;
    D3DXVec3Normalize(&direction, D3DXVECTOR3{50, -30, 50});
    Sun.Direction = {direction.x, direction.y, direction.z};
    RedSun = Sun;
    RedSun.Diffuse = Colour(1, 0, 0, 1);
    RedSun.Specular = Colour(0, 0, 0, 0);
    RedSun.Ambient = Colour(1, 0, 0, 1);
    AimLights();
}

// The sun keeps its direction relative to the view: it shines from behind the eye's left shoulder.
void TQZMapRenderer::AimLights() {
    if (!DirectX || !DirectX->GetDevice()) return;
    TQZGLDevice* gl = DirectX->GetDevice();
    D3DXVECTOR3 direction = Camera.GetLookAt() - Camera.GetEye();
    direction.y = std::min(direction.y, -std::fabs(direction.y) - 0.5f * D3DXVec3Length(direction));
    D3DXVec3Normalize(&direction, direction);
    Sun.Direction = {direction.x, direction.y, direction.z};
    RedSun.Direction = Sun.Direction;
    gl->SetLight(0, Sun);
    gl->SetLight(1, RedSun);
    gl->LightEnable(0, false);
    gl->LightEnable(1, false);
}

void TQZMapRenderer::SetUpMenu() {
    Menu = std::make_unique<TFastMenu>(ViewRect, Parent);
    Menu->Show(0, nullptr, nullptr);
    using TItem = TFastMenu::TFastMenuItem;
    auto add = [this](int texture, const std::string& key, const std::string& hint,
                      std::function<void()> handler, const std::string& group) {
        Menu->AddItem(
            GetTexture(uint8_t(texture)), key, hint, false, [handler](TItem*) { handler(); }, group,
            TItem::kHintAbove, false);
    };
    auto switchImages = [this] {
        if (CurrentRenderer) CurrentRenderer->ShowNextImage();
    };
    add(
        4, "back", "Back", [this] { GoBack(); }, "");
    add(
        5, "view", "Change View", [this] { ChangeView(); }, "");
    add(9, "imgswitch", "Switch images", switchImages, "");
    add(
        6, "captions", "Show/Hide Captions", [this] { CaptionsOn = !CaptionsOn; }, "");
    // The owner releases the view when it closes: asked from the event loop, never from inside the click
    // still being delivered to the view's panel and filter.
    const auto closeLater = [this] {
        QTimer::singleShot(0, [self = weak_from_this()] {
            if (const auto view = self.lock(); view && view->OnClose) view->OnClose();
        });
    };
    if (OnClose) add(7, "exit", "Close Map", closeLater, "");
    // The camera-calibration view's items.
    add(
        26, "calibok", "Apply", [this] { EndCameraCalibration(true); }, "calib");
    add(
        27, "calibfalse", "Cancel", [this] { EndCameraCalibration(false); }, "calib");
    add(
        30, "calibedge", "Show / Hide edges", [this] { ToggleCalibrationEdges(); }, "calib");
    add(
        28, "calibhint", "Show / Hide hint", [this] { ToggleCalibrationHint(); }, "calib");
    add(9, "imgswitch", "Switch images", switchImages, "calib");
    add(
        31, "camswitch", "Show / Hide cameras", [this] { ToggleCamerasShown(); }, "calib");
    if (OnClose) add(7, "cexit", "Close Map", closeLater, "calib");
}

// ---------------------------------------------------------------------------------------------------------
// Textures

int TQZMapRenderer::GetTexture(uint8_t index) {
    if (index >= kMapTextureCount) return -1;
    if (Textures[index] < 0 && DirectX && QZDirectXResources) {
        int id = -1;
        const std::string file = TextureFolder + kMapTextureFiles[index];
        if (std::filesystem::exists(file) &&
            QZDirectXResources->CreateTextureFromFile(DirectX, file, id, D3DFMT_A8R8G8B8) == D3D_OK)
            Textures[index] = id;
    }
    return Textures[index];
}

void TQZMapRenderer::LoadMapTextures() {
    Textures.fill(-1);
    if (!DirectX) return;
    constexpr uint32_t kBack = 0x00505050; // VCL colour of (80, 80, 80): keyed out
    const QSize textSize(512, 64);
    const QImage text = CreateOutlinedTextBitmapEx("Invalid Calibration", kBack, 0xFF800000, 0xFFFF0000,
                                                   0xFF800000, 1, 1, textSize, 25, saCenter, saCenter);
    // Without them the calibration overlay only lacks its text and hint: the view still opens.
    try {
        InvalidCalibrationTexture = DirectX->CreateAlphaTextureFromBitmap(text, kBack, 0, 0);
        const QImage hint = HelperBitmaps().MapCalibHint;
        if (!hint.isNull()) CalibHintTexture = DirectX->CreateTextureFromBitmap(hint, QSize(500, 400), 1);
    } catch (const std::exception& e) {
        DebugPrintException(e);
    }
}

void TQZMapRenderer::FreeMapTextures() {
    for (int& id : Textures)
        if (id >= 0 && QZDirectXResources) QZDirectXResources->ReleaseTexture(id);
    Textures.fill(-1);
    for (int* id : {&InvalidCalibrationTexture, &CalibHintTexture}) {
        if (*id >= 0 && QZDirectXResources) QZDirectXResources->ReleaseTexture(*id);
        *id = -1;
    }
}

void TQZMapRenderer::RestoreVertexFormat() {
    if (DirectX && DirectX->GetDevice()) DirectX->GetDevice()->SetFVF(D3DFVF_MAPVERTEX);
}

// ---------------------------------------------------------------------------------------------------------
// Fast mode and the timer

void TQZMapRenderer::BeginFastMode(std::source_location where) {
    FastMode = true;
    ++FastModeCount;
    if (DebugOutput) DebugOutput("FAST: " + Where(where));
}

void TQZMapRenderer::EndFastMode(std::source_location where) {
    if (DebugOutput) DebugOutput("NORMAL: " + Where(where));
    // A stray end never drives the count below zero.
    int32_t count = FastModeCount.load();
    while (count > 0 && !FastModeCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 1) {
        FastModeCount = 0;
        FastMode = false;
        if (DebugOutput) DebugOutput("OFF: " + Where(where));
    }
}

bool TQZMapRenderer::NeedsFrame() {
    if (RedrawRequested || FastMode) return true;
    // The click circle grows for half a second; the view's menu fades its items and shows hints late.
    if (ClickCircleActive) return true;
    if (Menu && MenuShown && Menu->IsAnimating()) return true;
    for (const IQZMapNodeRendererPtr& renderer : MenuRenderers)
        if (auto* base = dynamic_cast<TQZMapNodeRenderer*>(renderer.get()))
            if (TFastMenu* menu = base->GetMenu(); menu && menu->IsAnimating()) return true;
    // A picture or model loaded, a node moved by the server.
    return MapContentGeneration() != DrawnGeneration;
}

void TQZMapRenderer::TimerTick() {
    // An idle view draws nothing: only what changed, a live picture that arrived or a running animation asks
    // for a frame.
    if (!NeedsFrame()) return;
    DrawnGeneration = MapContentGeneration();
    try {
        RenderFrame();
    } catch (...) {
        LastFrameTick = Clock->NowMs();
        throw;
    }
    LastFrameTick = Clock->NowMs();
}

// ---------------------------------------------------------------------------------------------------------
// Maps and nodes

void TQZMapRenderer::ShowNode(const IQZMapPtr& map, const IQZMapNodePtr& node) {
    SetMap(std::dynamic_pointer_cast<TQZMap>(map), std::dynamic_pointer_cast<TQZMapNode>(node));
}

IQZMapNodePtr TQZMapRenderer::GetCurrentNode() {
    return CurrentRenderer ? CurrentRenderer->GetNode() : nullptr;
}

void TQZMapRenderer::ReleaseCurrentMap() {
    if (!Map) return;
    TQZMapPtr map = Map;
    map->CloseSessions();
    map->RemoveListener(MapListener);
    MapListener = 0;
    SetCurrentNodeRenderer(nullptr);
    HoverRenderer = nullptr;
    MenuRenderers.clear();
    Map = nullptr;
    if (RootRenderer) {
        IQZMapNodeRendererPtr root = std::move(RootRenderer);
        RootRenderer = nullptr;
        root->SetParentRenderer(nullptr);
    }
}

void TQZMapRenderer::SetMap(const TQZMapPtr& map, const TQZMapNodePtr& node) {
    if (!map && !Map) return;
    // Another map ends the camera-calibration view, keeping what the operator aligned.
    if (CalibratedCamera) {
        try {
            EndCameraCalibration(true);
        } catch (const std::exception& e) {
            DebugPrintException(e);
        }
    }
    ReleaseCurrentMap();
    Map = map;
    if (!map) {
        Invalidate();
        return;
    }
    std::weak_ptr<TQZMapRenderer> self = weak_from_this();
    MapListener = map->AddListener(
        [self](TQZMap&, const TQZMapNodePtr& parent, TQZMapNodeChange kind, const TQZMapNodePtr& changed) {
            if (auto view = self.lock()) view->OnMapChanged(parent, kind, changed);
        });
    SetCamera({-50, 30, -50}, {0, 0, 0});
    map->OpenSessions();
    if (TQZMapNodePtr root = map->GetRoot()) RootRenderer = root->CreateRenderers(shared_from_this());
    IQZMapNodeRendererPtr current = node ? FindNodeRenderer(node) : RootRenderer;
    SetCurrentNodeRenderer(current);
    Invalidate();
}

void TQZMapRenderer::OnMapChanged(const TQZMapNodePtr& parent, TQZMapNodeChange kind,
                                  const TQZMapNodePtr& node) {
    if (!node) return;
    IQZMapNodeRendererPtr parentRenderer = FindNodeRenderer(parent);
    if (!parentRenderer) return;
    if (kind == mncAdded) {
        if (IQZMapNodeRendererPtr renderer = node->CreateRenderers(shared_from_this()))
            parentRenderer->AddChildRenderer(renderer);
    } else if (kind == mncRemoved) {
        IQZMapNodeRendererPtr renderer = FindNodeRenderer(node);
        if (!renderer) return;
        if (HoverRenderer == renderer) HoverRenderer = nullptr;
        std::erase(MenuRenderers, renderer);
        if (CurrentRenderer == renderer) SetCurrentNodeRenderer(parentRenderer);
        parentRenderer->RemoveChildRenderer(renderer);
    }
    Invalidate();
}

namespace {
template <typename Pred>
IQZMapNodeRendererPtr FindDepthFirst(const IQZMapNodeRendererPtr& renderer, const Pred& pred) {
    if (!renderer) return nullptr;
    if (pred(renderer)) return renderer;
    for (int32_t i = 0; i < renderer->GetChildRendererCount(); ++i)
        if (IQZMapNodeRendererPtr found = FindDepthFirst(renderer->GetChildRenderer(i), pred)) return found;
    return nullptr;
}
} // namespace

IQZMapNodeRendererPtr TQZMapRenderer::FindNodeRenderer(const TQZMapNodePtr& node) {
    if (!node || !Map) return nullptr;
    return FindDepthFirst(RootRenderer, [&](const IQZMapNodeRendererPtr& r) { return r->GetNode() == node; });
}

IQZMapNodeRendererPtr TQZMapRenderer::FindCameraRenderer(const TGUID& cameraID) {
    if (!Map) return nullptr;
    return FindDepthFirst(RootRenderer, [&](const IQZMapNodeRendererPtr& r) {
        TQZMapNodePtr node = r->GetNode();
        return node && node->GetNodeType() == mntCamera && node->GetCameraID() == cameraID;
    });
}

void TQZMapRenderer::SaveCameraPosForCurrentNode() {
    if (CurrentRenderer)
        CurrentRenderer->SetCameraPosition(Camera.GetEye(), Camera.GetLookAt(), ViewMode == 0 ? 0 : 1, Zoom);
}

void TQZMapRenderer::LoadCameraPosForCurrentNode() {
    if (!CurrentRenderer) return;
    D3DXVECTOR3 eye, lookAt;
    double zoom = Zoom;
    CurrentRenderer->GetCameraPosition(eye, lookAt, ViewMode == 0 ? 0 : 1, zoom);
    Camera.SetView(eye, lookAt);
    if (ViewMode == 0 && zoom > 0 && std::isfinite(zoom)) {
        Zoom = zoom;
        ApplyProjection();
    }
    AimLights();
}

void TQZMapRenderer::SetCurrentNodeRenderer(const IQZMapNodeRendererPtr& renderer) {
    if (HoverRenderer) HoverRenderer->ShowMenu(false, nullptr);
    SaveCameraPosForCurrentNode();
    TQZMapNodePtr oldNode = CurrentRenderer ? CurrentRenderer->GetNode() : nullptr;
    // The shown node holds its picture (a building also holds 3D and fast mode) while it is current.
    IQZMapNodeRendererPtr old = CurrentRenderer;
    if (old && old != renderer) old->ReleaseCurrentImage();
    CurrentRenderer = renderer;
    if (renderer && renderer != old) renderer->AcquireCurrentImage();
    TQZMapNodePtr newNode = renderer ? renderer->GetNode() : nullptr;
    if (OnNodeChanged && newNode != oldNode) OnNodeChanged(newNode, oldNode);
    LoadCameraPosForCurrentNode();
    Invalidate();
}

void TQZMapRenderer::GoBack() {
    if (!CurrentRenderer) return;
    if (IQZMapNodeRendererPtr parent = CurrentRenderer->GetParentRenderer()) SetCurrentNodeRenderer(parent);
    Invalidate();
}

void TQZMapRenderer::UpdateHover(bool force) {
    if (!force && !MenuRenderers.empty()) return;
    // No node is hovered while a calibration mode or the camera-calibration view runs.
    if (Measure.Mode != kMapCalibNone || CalibratedCamera) {
        HoverRenderer = nullptr;
        return;
    }
    if (HoverPicker)
        HoverRenderer = HoverPicker(GetCursorClientPos());
    else
        HoverRenderer = CurrentRenderer ? CurrentRenderer->PickChild(GetCursorClientPos()) : nullptr;
}

void TQZMapRenderer::OnNodeMenu(const IQZMapNodeRendererPtr& renderer, int kind) {
    if (!renderer) return;
    if (kind == kMapNodeMenuOpened) {
        if (std::find(MenuRenderers.begin(), MenuRenderers.end(), renderer) == MenuRenderers.end())
            MenuRenderers.push_back(renderer);
    } else if (kind == kMapNodeMenuClosed) {
        std::erase(MenuRenderers, renderer);
    }
    Invalidate();
}

// ---------------------------------------------------------------------------------------------------------
// Camera and projection

void TQZMapRenderer::SetCamera(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt) {
    Camera.SetView(eye, lookAt);
    AimLights();
}

void TQZMapRenderer::ApplyProjection() {
    const float aspect = ViewRect.Width / std::max(1.0f, ViewRect.Height);
    if (ViewMode == 0) {
        const double zoom = Zoom > 0 && std::isfinite(Zoom) ? Zoom : 1.0;
        Camera.SetOrthographic(float(ViewRect.Width / zoom), float(ViewRect.Height / zoom));
    } else {
        // The camera-calibration view keeps the field of view the operator zoomed to.
        const float fov = CalibratedCamera ? Camera.GetFOV() : float(std::numbers::pi / 4);
        Camera.SetPerspective(fov, aspect, float(NearPlane), float(FarPlane));
    }
}

void TQZMapRenderer::ResetProjection() {
    FarPlane = 3000, NearPlane = 1;
    if (ViewMode != 0) ApplyProjection();
}

void TQZMapRenderer::SetClipPlanes(double nearPlane, double farPlane) {
    NearPlane = nearPlane, FarPlane = farPlane;
    Camera.SetPerspective(Camera.GetFOV(), ViewRect.Width / std::max(1.0f, ViewRect.Height), float(nearPlane),
                          float(farPlane));
}

void TQZMapRenderer::ChangeView() {
    const D3DXVECTOR3 eye = Camera.GetEye(), lookAt = Camera.GetLookAt();
    const double tan8 = std::tan(std::numbers::pi / 8);
    if (ViewMode != 0) {
        Saved3DEye = eye;
        Saved3DDir = lookAt - eye;
        const double distance = D3DXVec3Length(Saved3DDir);
        ViewMode = 0;
        SetView({lookAt.x, eye.y, lookAt.z - 0.001f}, lookAt);
        // A zero distance would give an endless zoom: the zoom stays then.
        if (distance > 0 && std::isfinite(distance))
            Zoom = std::min(400.0, std::max(0.01, ViewRect.Height / (2 * tan8 * distance)));
    } else {
        const double h = ViewRect.Height / Zoom / 2 / tan8;
        const float length = D3DXVec3Length(Saved3DDir);
        ViewMode = 1;
        if (length > 0) SetView(lookAt - Saved3DDir * float(h / length), lookAt);
    }
    ApplyProjection();
    AimLights();
    Invalidate();
}

D3DXVECTOR3 TQZMapRenderer::GetEyePosition() {
    D3DXVECTOR3 eye = Camera.GetEye();
    if (ViewMode == 0) {
        const double zoom = Zoom > 0 && std::isfinite(Zoom) ? Zoom : 1.0;
        eye.y = float(ViewRect.Height / zoom / 2 / std::tan(std::numbers::pi / 8));
    }
    return eye;
}

IQZMapQuadFrustumPtr TQZMapRenderer::GetFrustum() {
    return std::make_shared<TCameraQuadFrustum>(Camera.GetFrustum());
}

QPoint TQZMapRenderer::GetCursorClientPos() {
    if (CursorSource) return CursorSource();
    return Panel ? Panel->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
}

void TQZMapRenderer::GetRay(int x, int y, D3DXVECTOR3& origin, D3DXVECTOR3& direction,
                            const D3DXMATRIX& world) {
    if (ViewMode == 0)
        GetMouseRayOrtho({x, y}, Viewport, Camera.GetProjection(), origin, direction, world,
                         Camera.GetView());
    else
        GetMouseRay({int(x - ViewRect.Left), int(y - ViewRect.Top)}, int(ViewRect.Width),
                    int(ViewRect.Height), origin, direction, world, Camera.GetView(), Camera.GetProjection());
}

bool TQZMapRenderer::GetMouseGroundPoint(D3DXVECTOR3& point) {
    const QPoint cursor = GetCursorClientPos();
    D3DXVECTOR3 origin, direction;
    GetRay(cursor.x(), cursor.y(), origin, direction, Identity());
    if (std::fabs(direction.y) < 1e-9f) return false;
    const float t = -origin.y / direction.y;
    point = origin + direction * t;
    return true;
}

IQZMapModelRendererPtr TQZMapRenderer::ModelRenderer(const TGUID& modelID) {
    if (IsNullGUID(modelID) || !Map) return nullptr;
    IQZMapItemRendererManagerPtr manager = MapItemRendererManager();
    if (!manager) return nullptr;
    return std::dynamic_pointer_cast<IQZMapModelRenderer>(
        manager->GetItemRenderer(Map->GetMapID(), modelID, true, stModel, DirectX));
}

bool TQZMapRenderer::PickModel(const TGUID& modelID, QPoint point, D3DXVECTOR3& hit,
                               const D3DXMATRIX& world) {
    IQZMapModelRendererPtr model = ModelRenderer(modelID);
    if (!model) return false;
    D3DXVECTOR3 origin, direction;
    GetRay(point.x(), point.y(), origin, direction, world);
    D3DXVECTOR3 local;
    if (!model->Intersect(origin, direction, local)) return false;
    D3DXVec3TransformCoord(&hit, local, world);
    return true;
}

bool TQZMapRenderer::GetModelBounds(const TGUID& modelID, D3DXVECTOR3& boxMin, D3DXVECTOR3& boxMax) {
    IQZMapModelRendererPtr model = ModelRenderer(modelID);
    if (!model) return false;
    model->GetBoundingBox(Identity(), boxMin, boxMax);
    return true;
}

void TQZMapRenderer::AddMesh(const TGUID& modelID, const D3DXMATRIX& world, float scale, bool highlight) {
    TMapMesh mesh;
    mesh.World = world, mesh.ModelID = modelID, mesh.Scale = scale, mesh.Highlight = highlight;
    mesh.Position = {world(3, 0), world(3, 1), world(3, 2)};
    Meshes.push_back(mesh);
}

void TQZMapRenderer::AddMeshWithCaption(const TGUID& modelID, const D3DXMATRIX& world, float scale,
                                        const TQZMapCaptionData& caption, bool highlight) {
    AddMesh(modelID, world, scale, highlight);
    Meshes.back().HasCaption = true;
    Meshes.back().Caption = caption;
}

void TQZMapRenderer::AddStandIn(uint8_t texture, const D3DXMATRIX& world, float scale,
                                const TQZMapCaptionData& caption, bool highlight) {
    AddMesh(GUID_NULL, world, scale, highlight);
    TMapMesh& mesh = Meshes.back();
    mesh.HasCaption = true;
    mesh.Caption = caption;
    mesh.StandIn = true;
    mesh.StandInTexture = texture < kMapTextureCount ? GetTexture(texture) : -1;
}

float TQZMapRenderer::StandInSize(const D3DXVECTOR3& at, float scale) {
    float perPixel = 1;
    if (ViewMode == 0) {
        // The 2D view shows ViewRect.Width / Zoom map units across its width.
        perPixel = float(1.0 / (Zoom > 0 && std::isfinite(Zoom) ? Zoom : 1.0));
    } else {
        const float distance = D3DXVec3Length(at - Camera.GetEye());
        perPixel = distance * 2 * std::tan(Camera.GetFOV() / 2) / std::max(1.0f, ViewRect.Height);
    }
    if (!(perPixel > 0) || !std::isfinite(perPixel)) perPixel = 1;
    return kMapStandInPixels * perPixel * (scale < 1 ? 0.5f : 1.0f);
}

void TQZMapRenderer::StandInBox(const D3DXVECTOR3& at, float scale, D3DXVECTOR3& boxMin,
                                D3DXVECTOR3& boxMax) {
    const float half = StandInSize(at, scale) / 2;
    boxMin = {at.x - half, at.y - half, at.z - half};
    boxMax = {at.x + half, at.y + 3 * half, at.z + half};
}

bool TQZMapRenderer::PickStandIn(QPoint point, const D3DXMATRIX& world, float scale, D3DXVECTOR3& hit) {
    const D3DXVECTOR3 at{world(3, 0), world(3, 1), world(3, 2)};
    D3DXVECTOR3 boxMin, boxMax, origin, direction, exit, entry;
    StandInBox(at, scale, boxMin, boxMax);
    GetRay(point.x(), point.y(), origin, direction, Identity());
    if (!rayAABBIntersect(origin, direction, boxMin, exit, entry, boxMax)) return false;
    hit = entry;
    return true;
}

void TQZMapRenderer::RenderStandIn(const TMapMesh& mesh) {
    const float side = StandInSize(mesh.Position, mesh.Scale) * (mesh.Highlight ? 1.25f : 1.0f);
    const float half = side / 2;
    TQZMapVertex quad[4];
    const float xs[4] = {-half, half, -half, half}, ys[4] = {half, half, -half, -half}, us[4] = {0, 1, 0, 1},
                vs[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        VectorToSimpleVertex({xs[i], ys[i], 0}, 0xFFFFFFFF, quad[i]);
        quad[i].u = us[i], quad[i].v = vs[i];
    }
    D3DXMATRIX rotation, translation, world;
    float lift = 0;
    if (ViewMode == 0) {
        // Lying flat, read from above.
        D3DXMatrixRotationX(&rotation, float(std::numbers::pi / 2));
    } else {
        // Standing on its place, turned to the viewer.
        const D3DXVECTOR3 eye = Camera.GetEye();
        const double dx = mesh.Position.x - eye.x, dz = mesh.Position.z - eye.z;
        D3DXMatrixRotationY(&rotation, float(std::atan2(-dx, -dz) + std::numbers::pi));
        lift = half;
    }
    D3DXMatrixTranslation(&translation, mesh.Position.x, mesh.Position.y + lift, mesh.Position.z);
    D3DXMatrixMultiply(&world, rotation, translation);
    TQZGLDevice* gl = DirectX->GetDevice();
    struct TBack {
        TQZGLDevice* Gl;
        ~TBack() {
            Gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
            Gl->SetTransform(D3DTS_WORLD, Identity());
        }
    } back{gl};
    gl->SetTransform(D3DTS_WORLD, world);
    gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DirectX->SetTexture(mesh.StandInTexture);
    gl->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TQZMapVertex));
    DirectX->SetTexture(-1);
    ++Stats.StandIns;
}

// ---------------------------------------------------------------------------------------------------------
// Bounds and menu

void TQZMapRenderer::SetBounds(const TQZFloatRect& rect) {
    const int width = std::max(1, int(std::nearbyint(rect.Width))),
              height = std::max(1, int(std::nearbyint(rect.Height)));
    if (Panel && Panel->geometry() ==
                     QRect(int(std::nearbyint(rect.Left)), int(std::nearbyint(rect.Top)), width, height))
        return;
    if (!Panel && ViewRect.Width == float(width) && ViewRect.Height == float(height)) return;
    ReleaseSwapChain();
    if (Panel)
        Panel->setGeometry(int(std::nearbyint(rect.Left)), int(std::nearbyint(rect.Top)), width, height);
    ViewRect = TQZFloatRect::Create(0, 0, float(width), float(height));
    Viewport = {0, 0, uint32_t(width), uint32_t(height), 0, 1};
    CreateSwapChain();
    if (Menu) Menu->ArrangeInRow(ViewRect, Viewport);
    ApplyProjection();
    RenderFrame();
}

void TQZMapRenderer::SetMenuItemDisabled(const std::string& key, bool disabled) {
    if (Menu) Menu->SetItemDisabled(key, disabled);
}

void TQZMapRenderer::SetMenuVisible(bool visible) {
    MenuShown = visible;
    if (!Menu) return;
    if (visible)
        Menu->Show(0, nullptr, nullptr);
    else
        Menu->Close(nullptr, nullptr);
}

void TQZMapRenderer::SetMenuGroup(const std::string& group) {
    if (Menu) Menu->SetGroup(group);
}

void TQZMapRenderer::StartClickCircle(const D3DXVECTOR3& centre) {
    ClickCircleActive = true;
    ClickCircleStart = Clock->NowMs();
    ClickCircleCentre = centre;
    Invalidate();
}

// ---------------------------------------------------------------------------------------------------------
// Ground clicks and camera drags

IQZMapNodeRendererPtr TQZMapRenderer::FindPTZCameraFor(const D3DXVECTOR3& point, IQZMapPTZTarget** ptz) {
    if (ptz) *ptz = nullptr;
    if (!CurrentRenderer) return nullptr;
    IQZMapNodeRendererPtr best;
    double bestDistance = 1.7e308;
    for (int32_t i = 0; i < CurrentRenderer->GetChildRendererCount(); ++i) {
        IQZMapNodeRendererPtr child = CurrentRenderer->GetChildRenderer(i);
        TQZMapNodePtr node = child ? child->GetNode() : nullptr;
        if (!node || node->GetNodeType() != mntCamera || !node->IsPTZCamera()) continue;
        auto* target = dynamic_cast<IQZMapPTZTarget*>(node.get());
        if (!target) continue;
        const double distance = target->GetDistanceInMeters(point);
        if (!(distance > 0) || !(distance < bestDistance)) continue;
        if (!target->GetHasPTZPosition() || !target->CanShowFootprint() || target->GetCalibrationView())
            continue;
        best = child, bestDistance = distance;
        if (ptz) *ptz = target;
    }
    return best;
}

void TQZMapRenderer::RotatePTZToPoint(const D3DXVECTOR3& point) {
    IQZMapPTZTarget* target = nullptr;
    IQZMapNodeRendererPtr renderer = FindPTZCameraFor(point, &target);
    if (!renderer || !target) return;
    if (CheckSelectionAvailable(point)) return;
    if (target->IsAutoTrackFollowing()) return;
    target->LookAtPoint(point, false, 0);
    StartClickCircle(point);
}

bool TQZMapRenderer::CheckSelectionAvailable(const D3DXVECTOR3& point) {
    if (!CurrentRenderer) return false;
    for (int32_t i = 0; i < CurrentRenderer->GetChildRendererCount(); ++i) {
        IQZMapNodeRendererPtr child = CurrentRenderer->GetChildRenderer(i);
        auto* frame = dynamic_cast<IQZMapCameraRendererFrame*>(child.get());
        if (frame && frame->TargetSelectedFigure(point)) return true;
    }
    return false;
}

void TQZMapRenderer::DoRotatePTZToSelectedPoint() {
    D3DXVECTOR3 point;
    if (GetMouseGroundPoint(point)) RotatePTZToPoint(point);
}

bool TQZMapRenderer::StartCameraDrag(const IQZMapNodeRendererPtr& renderer, bool begin) {
    if (!renderer || !DisplayDragObject) return false;
    TQZMapNodePtr node = renderer->GetNode();
    if (!node || node->GetNodeType() != mntCamera) return false;
    const TGUID cameraID = node->GetCameraID();
    TQZClientCameraMgrPtr registry = ClientCameraMgr();
    TQZBaseClientCameraPtr camera = registry ? registry->GetCamera(cameraID) : nullptr;
    if (!camera) return false;
    QImage picture;
    if (auto* frame = dynamic_cast<IQZMapCameraRendererFrame*>(renderer.get()))
        picture = frame->GetDragPicture(100, 75);
    DragCameraID = cameraID;
    if (picture.isNull()) {
        std::weak_ptr<TQZMapRenderer> self = weak_from_this();
        TQZImageReceiveEvent event;
        event.Object = this;
        event.Procedure = "TQZMapRenderer.DragImageArrived";
        event.Call = [self](TQZGetImageThread*, const TGUID& id, const QImage& image) {
            auto view = self.lock();
            if (view && view->DragActive && view->DragCameraID == id && !image.isNull() && DisplayDragObject)
                DisplayDragObject->SnapshotArrived(id, image.copy());
        };
        registry->RequestImage(camera->GetSiteID(), cameraID, 100, 75, event);
    }
    auto item = std::make_unique<TQZDisplayCameraItem>(camera, nullptr);
    item->FromMap = true;
    DisplayDragObject->SetCamera(Panel, std::move(item), picture, 0, nullptr, nullptr);
    DragActive = true;
    DisplayDragObject->AddFinishHandler(DragFinishHandler<&TQZMapRenderer::OnCameraDragFinished>(this));
    renderer->SetHot(false);
    if (begin) DisplayDragObject->BeginDrag(Panel);
    return true;
}

void TQZMapRenderer::OnCameraDragFinished(bool accepted) {
    if (DisplayDragObject)
        DisplayDragObject->RemoveFinishHandler(
            DragFinishHandler<&TQZMapRenderer::OnCameraDragFinished>(this));
    DragActive = false;
    if (accepted) return;
    if (DisplayDragObject)
        DisplayDragObject->DropNotAccepted([](const TGUID& cameraID) {
            if (TQZClientCameraMgrPtr registry = ClientCameraMgr()) registry->CancelImageRequest(cameraID);
        });
    if (Panel) Panel->unsetCursor();
}

// ---------------------------------------------------------------------------------------------------------
// Input and navigation

namespace {

constexpr int kNoClick = -2147483647;

bool InsideRect(const TQZFloatRect& r, QPoint p) {
    return p.x() > r.Left && p.x() < r.Left + r.Width && p.y() > r.Top && p.y() < r.Top + r.Height;
}

// v rotated about the unit axis by angle (right-handed, as the view's matrices turn).
D3DXVECTOR3 RotateAbout(const D3DXVECTOR3& v, D3DXVECTOR3 axis, float angle) {
    const float length = D3DXVec3Length(axis);
    if (length <= 0) return v;
    axis = axis * (1 / length);
    D3DXVECTOR3 cross;
    D3DXVec3Cross(&cross, axis, v);
    const float c = std::cos(angle), s = std::sin(angle);
    return v * c + cross * s + axis * (D3DXVec3Dot(axis, v) * (1 - c));
}

// The pitch of a view in degrees (0 horizontal, 90 straight down).
double PitchDegrees(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt) {
    const D3DXVECTOR3 d = lookAt - eye;
    const double horizontal = std::hypot(double(d.x), double(d.z));
    return std::atan2(-double(d.y), horizontal) * 180 / std::numbers::pi;
}

} // namespace

bool TQZMapRenderer::SetView(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt) {
    Camera.SetView(eye, lookAt);
    AimLights();
    return true;
}

void TQZMapRenderer::CheckCameraBounds(D3DXVECTOR3& eye, D3DXVECTOR3& lookAt, bool& allowed) {
    allowed = true;
    const float a = MapImageWidth > 0 || MapImageHeight > 0
                        ? float(std::max(MapImageWidth, MapImageHeight)) / 10 / 2
                        : 500.0f;
    if (ViewMode != 0) {
        const D3DXVECTOR3 before = eye;
        eye.x = std::clamp(eye.x, -2 * a, 2 * a);
        eye.z = std::clamp(eye.z, -2 * a, 2 * a);
        eye.y = std::clamp(eye.y, 0.01f, 4 * a);
        if (before.x != eye.x || before.y != eye.y || before.z != eye.z) lookAt = Camera.GetLookAt();
    } else {
        if (eye.x < -a || eye.x > a) {
            eye.x = std::clamp(eye.x, -a, a);
            lookAt.x = eye.x;
        }
        if (eye.z < -a || eye.z > a) {
            eye.z = std::clamp(eye.z, -a, a);
            lookAt.z = eye.z + 0.001f;
        }
    }
}

void TQZMapRenderer::SetCalibrationViewActive(bool active) {
    CalibrationView = active;
    if (active)
        AdaptClipPlanes();
    else
        ResetProjection();
}

void TQZMapRenderer::AdaptClipPlanes() {
    if (!CalibrationView) return;
    const float h = Camera.GetEye().y;
    if (h < 1)
        SetClipPlanes(0.001, 50);
    else if (h < 2)
        SetClipPlanes(0.01, 100);
    else
        SetClipPlanes(0.1, 3000);
}

bool TQZMapRenderer::GetMouseOffset3D(QPoint from, QPoint to, D3DXVECTOR3& offset) {
    D3DXPLANE ground;
    D3DXPlaneFromPointNormal(&ground, {0, 0, 0}, {0, 1, 0});
    D3DXVECTOR3 hits[2];
    const QPoint points[2] = {from, to};
    for (int i = 0; i < 2; ++i) {
        D3DXVECTOR3 origin, direction;
        GetRay(points[i].x(), points[i].y(), origin, direction, Identity());
        // A ray along the ground meets it nowhere (or far behind the view).
        if (std::fabs(direction.y) <= 1e-6f * D3DXVec3Length(direction)) return false;
        if (!D3DXPlaneIntersectLine(&hits[i], ground, origin, origin + direction)) return false;
        if (!std::isfinite(hits[i].x) || !std::isfinite(hits[i].z)) return false;
    }
    offset = hits[1] - hits[0];
    const float length = D3DXVec3Length(offset);
    if (length > 10) offset = offset * (10 / length);
    offset = offset * -1.0f;
    return true;
}

void TQZMapRenderer::DoMouseTranslate(QPoint from, QPoint to) {
    const D3DXVECTOR3 eye = Camera.GetEye(), lookAt = Camera.GetLookAt();
    if (CalibrationView) {
        const D3DXVECTOR3 step{0, float(to.y() - from.y()) / 100, 0};
        if (eye.y > 0 && eye.y + step.y < 0) return;
        SetView(eye + step, lookAt + step);
        AdaptClipPlanes();
        CameraCalibrationMoved();
        return;
    }
    D3DXVECTOR3 offset;
    if (!GetMouseOffset3D(from, to, offset)) return;
    SetView(eye + offset, lookAt + offset);
}

void TQZMapRenderer::DoMouseRotate(QPoint from, QPoint to) {
    const float dx = float(from.x() - to.x()), dy = float(from.y() - to.y());
    const D3DXVECTOR3 eye = Camera.GetEye(), lookAt = Camera.GetLookAt(), dir = lookAt - eye;
    const D3DXVECTOR3 right{-dir.z, 0, dir.x};
    if (CalibrationView) {
        const double fov = Camera.GetFOV(), pi = std::numbers::pi;
        const double k = fov >= pi / 3 ? 150 : (1 - fov / (pi / 3 - pi / 180)) * 1850 + 150;
        D3DXVECTOR3 v = RotateAbout(lookAt - eye, right, float(dy / k));
        v = RotateAbout(v, {0, 1, 0}, float(-dx / k));
        if (PitchDegrees(eye, eye + v) > 89.5 || PitchDegrees(eye, eye + v) < -89.5) return;
        SetView(eye, eye + v);
        return;
    }
    D3DXVECTOR3 v = RotateAbout(eye - lookAt, right, dy / 100);
    v = RotateAbout(v, {0, 1, 0}, -dx / 100);
    const D3DXVECTOR3 newEye = lookAt + v;
    const double pitch = PitchDegrees(newEye, lookAt);
    if (pitch < 5 || pitch > 87 || newEye.y < 1) return;
    SetView(newEye, lookAt);
}

void TQZMapRenderer::RotateCamera(float yaw, float pitch) {
    const D3DXVECTOR3 eye = Camera.GetEye(), lookAt = Camera.GetLookAt(), dir = lookAt - eye;
    D3DXVECTOR3 v = RotateAbout(eye - lookAt, {-dir.z, 0, dir.x}, pitch);
    v = RotateAbout(v, {0, 1, 0}, -yaw);
    const double p = PitchDegrees(lookAt + v, lookAt);
    if (p < 5 || p > 89) return;
    SetView(lookAt + v, lookAt);
}

void TQZMapRenderer::DoMouseZoom(int wheelDelta, QPoint from, QPoint to, bool limits, double minDistance,
                                 double maxDistance) {
    const double pi = std::numbers::pi;
    if (CalibrationView) {
        double fov = Camera.GetFOV();
        if (wheelDelta != 0) {
            const double k = fov < pi / 6 ? (1 - fov / (pi - pi / 6)) * 1200 + 300 : 300;
            fov -= (wheelDelta > 0 ? 1 : -1) / k;
        } else {
            const double k = (1 - fov / (pi - pi / 130)) * 300 + 100;
            fov -= (from.y() - to.y()) / k;
        }
        fov = std::clamp(fov, pi / 180, 130 * pi / 180);
        Camera.SetPerspective(float(fov), ViewRect.Width / std::max(1.0f, ViewRect.Height), float(NearPlane),
                              float(FarPlane));
        return;
    }
    const int notches = wheelDelta / 120;
    const double s = (wheelDelta > 0 ? 1 : wheelDelta < 0 ? -1 : 0) * 4 * std::abs(notches);
    if (ViewMode == 0) {
        const double zoom =
            wheelDelta != 0 ? Zoom + s / (50 / Zoom) : Zoom + (from.y() - to.y()) / (150 / Zoom);
        // Zero would divide the view's size by zero: the zoom keeps a small floor.
        Zoom = std::min(400.0, std::max(0.01, zoom));
        ApplyProjection();
        AimLights();
        return;
    }
    const D3DXVECTOR3 eye = Camera.GetEye(), lookAt = Camera.GetLookAt();
    D3DXVECTOR3 newEye;
    if (wheelDelta != 0) {
        newEye = eye - (eye - lookAt) * float(s / 100);
    } else {
        D3DXVECTOR3 offset;
        if (!GetMouseOffset3D(from, to, offset)) return;
        const float a = D3DXVec3Length(offset);
        D3DXVECTOR3 n;
        D3DXVec3Normalize(&n, eye - lookAt);
        newEye = from.y() - to.y() >= 1 ? eye - n * a : eye + n * a;
    }
    if (limits) {
        const double distance = D3DXVec3Length(newEye - lookAt);
        DebugOutput(std::to_string(distance));
        if (!(distance > minDistance && distance < maxDistance)) return;
    } else if (newEye.y <= 1) {
        return;
    }
    SetView(newEye, lookAt);
}

void TQZMapRenderer::DoStrafe(double d) {
    const D3DXVECTOR3 eye = Camera.GetEye(), lookAt = Camera.GetLookAt(), dir = lookAt - eye;
    D3DXVECTOR3 r;
    D3DXVec3Normalize(&r, {-dir.z, 0, dir.x});
    r = r * float(d);
    SetView(eye + r, lookAt + r);
    AdaptClipPlanes();
}

void TQZMapRenderer::DoZoom(double d) {
    if (ViewMode == 0) {
        Zoom = std::min(400.0, std::max(0.01, Zoom + d / (50 / Zoom)));
        ApplyProjection();
        return;
    }
    const D3DXVECTOR3 eye = Camera.GetEye(), lookAt = Camera.GetLookAt();
    const float distance = D3DXVec3Length(eye - lookAt);
    if (distance <= 0) return;
    const D3DXVECTOR3 step = (eye - lookAt) * float(d / distance);
    if (!CalibrationView && eye.y - step.y <= 1) return;
    SetView(eye - step, lookAt - step);
    AdaptClipPlanes();
}

void TQZMapRenderer::DoHeight(double d) {
    const D3DXVECTOR3 up{0, float(d), 0};
    SetView(Camera.GetEye() + up, Camera.GetLookAt() + up);
    AdaptClipPlanes();
}

// ---- node actions and position selection

void TQZMapRenderer::SetNodeAction(uint8_t action) {
    if (action == 0) {
        const bool wasRunning = NodeAction != 0;
        NodeAction = 0;
        if (wasRunning && HoverRenderer && Map)
            if (TQZMapNodePtr node = HoverRenderer->GetNode()) Map->UpdateNode(node);
        if (Panel) Panel->unsetCursor();
        if (ActionFastMode) {
            ActionFastMode = false;
            EndFastMode();
        }
        Selection = {};
        return;
    }
    if (action > 3) return;
    NodeAction = action;
    if (!ActionFastMode) {
        ActionFastMode = true;
        BeginFastMode();
    }
    if (action == 1) {
        TQZMapNodePtr node = HoverRenderer ? HoverRenderer->GetNode() : nullptr;
        if (!node) return;
        const D3DXVECTOR3 position = node->GetPosition();
        D3DXVECTOR3 screen;
        const D3DXMATRIX world = Identity();
        D3DXVec3Project(&screen, position, &Viewport, &Camera.GetProjection(), &Camera.GetView(), &world);
        // The platform may refuse to move the cursor; nothing depends on it.
        if (Panel && std::isfinite(screen.x) && std::isfinite(screen.y))
            QCursor::setPos(Panel->mapToGlobal(QPoint(int(screen.x), int(screen.y))));
        if (Panel) Panel->setCursor(Qt::SizeAllCursor);
        std::weak_ptr<TQZMapRenderer> self = weak_from_this();
        Selection = {};
        StartPositionSelection(
            GUID_NULL,
            [self](const D3DXVECTOR3&) {
                if (auto view = self.lock()) view->SetNodeAction(0);
            },
            position.y);
        return;
    }
    ActionStart = GetCursorClientPos();
    ActionPrevious = {0, 0};
}

void TQZMapRenderer::DoNodeActions(QPoint point) {
    TQZMapNodePtr node = HoverRenderer ? HoverRenderer->GetNode() : nullptr;
    if (!node) return;
    if (NodeAction == 1) {
        UpdatePositionSelection(point);
        if (Selection.Valid) node->SetPosition(Selection.Point);
        return;
    }
    const QPoint v = point - ActionStart;
    if (NodeAction == 2) {
        if (ActionPrevious == QPoint(0, 0)) {
            if (std::hypot(double(v.x()), double(v.y())) > 10) ActionPrevious = v;
            return;
        }
        const float angle = AngleBetween({float(ActionPrevious.x()), float(ActionPrevious.y())},
                                         {float(v.x()), float(v.y())}, true);
        D3DXVECTOR3 rotation = node->GetRotation();
        rotation.y -= angle;
        node->SetRotation(rotation);
        ActionPrevious = v;
    } else if (NodeAction == 3) {
        const float step = float(ActionStart.y() - point.y()) / 100;
        node->SetScaling(node->GetScaling() + D3DXVECTOR3{step, step, step});
        ActionStart = point;
    }
}

void TQZMapRenderer::StartPositionSelection(const TGUID& modelID, TPositionSelected callback, double height) {
    if (Selection.InProgress) return;
    Selection = {};
    Selection.ModelID = modelID;
    Selection.Height = height;
    Selection.Callback = std::move(callback);
    Selection.InProgress = true;
}

void TQZMapRenderer::UpdatePositionSelection(QPoint point) {
    D3DXVECTOR3 origin, direction;
    GetRay(point.x(), point.y(), origin, direction, Identity());
    D3DXPLANE plane;
    D3DXPlaneFromPointNormal(&plane, {0, float(Selection.Height), 0}, {0, 1, 0});
    D3DXVECTOR3 hit;
    Selection.Valid = D3DXPlaneIntersectLine(&hit, plane, origin, origin + direction) &&
                      std::isfinite(hit.x) && std::isfinite(hit.z);
    if (Selection.Valid) Selection.Point = hit;
}

bool TQZMapRenderer::CheckPositionSelectionInProgress() {
    if (!Selection.InProgress) return false;
    TPositionSelected callback = std::move(Selection.Callback);
    const D3DXVECTOR3 point = Selection.Point;
    const bool valid = Selection.Valid;
    Selection = {};
    if (callback && valid)
        callback(point);
    else if (callback && NodeAction == 1)
        callback(point);
    return true;
}

// The picked point under the mouse while a position is chosen: a green cross on the selection plane, the
// model to be placed standing there, highlighted, and the point in the current node's picture pixels in the
// top-right corner.
void TQZMapRenderer::RenderSelectionProgress() {
    UpdatePositionSelection(GetCursorClientPos());
    if (!Selection.Valid) return;
    TQZGLDevice* gl = DirectX->GetDevice();
    D3DXVECTOR3 point = Selection.Point;
    point.y += 0.1f;
    {
        TQZMapVertex quad[4];
        CreateMapVertexRect(point, {2, 2}, kMapSelectionCrossColour, quad);
        gl->SetTransform(D3DTS_WORLD, Identity());
        gl->SetFVF(D3DFVF_MAPVERTEX);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        DirectX->SetTexture(GetTexture(kMapCrossTexture));
        gl->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(TQZMapVertex));
        DirectX->SetTexture(-1);
        gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    }
    if (!IsNullGUID(Selection.ModelID)) {
        D3DXMATRIX world;
        D3DXMatrixTranslation(&world, point.x, point.y, point.z);
        AddMesh(Selection.ModelID, world, 1.0f, true);
        RenderMeshes();
    }
    RestoreVertexFormat();
    if (CurrentRenderer) {
        D3DXVECTOR2 pixel{0, 0};
        CurrentRenderer->WorldToImage(Selection.Point, pixel);
        char text[96];
        std::snprintf(text, sizeof text, "%0.2fp x %0.2fp", double(pixel.x), double(pixel.y));
        const TQZRect rect{int32_t(ViewRect.Left), int32_t(ViewRect.Top) + 4, int32_t(ViewRect.Right) - 4,
                           int32_t(ViewRect.Bottom)};
        DirectX->DrawLabel(text, rect, DT_RIGHT | DT_SINGLELINE, true);
    }
}

// ---- mouse

void TQZMapRenderer::HandleMouseDown(int button, QPoint point) {
    if (button < 0 || button > 2) return;
    if (button == 0 && Measure.Mode == kMapCalibMeasure && InsideRect(ViewRect, point)) {
        DoMapMeasureCalibration();
        Invalidate();
        return;
    }
    if (button == 0 && Measure.Mode == kMapCalibPoints && InsideRect(ViewRect, point)) {
        DoMapPointsCalibration();
        Invalidate();
        return;
    }
    if (InsideRect(ViewRect, point)) {
        if (button == 0 && CheckPositionSelectionInProgress()) return;
        if (Menu && Menu->MouseClick(point.x(), point.y())) return;
        if (HoverRenderer && HoverRenderer->MouseClick(point.x(), point.y())) return;
    }
    if (NodeAction != 0) {
        SetNodeAction(0);
        return;
    }
    if (CurrentRenderer)
        if (TQZMapNodePtr node = CurrentRenderer->GetNode(); node && node->GetNodeType() == mntBuilding)
            if (CurrentRenderer->MouseClick(point.x(), point.y())) return;
    TMouseDown& record = MouseDowns[size_t(button)];
    TQZMapNodePtr hovered = HoverRenderer ? HoverRenderer->GetNode() : nullptr;
    if (button == 0 && hovered && hovered->GetNodeType() == mntCamera) {
        record.Point = point, record.Down = true, record.Renderer = HoverRenderer;
        Invalidate();
    } else if (button == 1 && hovered) {
        std::weak_ptr<TQZMapRenderer> self = weak_from_this();
        HoverRenderer->ShowMenu(true, [self](const IQZMapNodeRendererPtr& renderer, int kind) {
            if (auto view = self.lock()) {
                view->OnNodeMenu(renderer, kind);
                if (kind == kMapNodeMenuClosing && view->NodeAction == 0) view->UpdateHover(true);
            }
        });
        Invalidate();
    } else {
        record.Point = ClickOrigin = point;
        record.Down = true;
        record.Renderer = nullptr;
        if (hovered) Invalidate();
    }
}

void TQZMapRenderer::HandleMouseMove(QPoint point) {
    if (!InsideRect(ViewRect, point)) return;
    if (NodeAction != 0) {
        DoNodeActions(point);
        Invalidate();
        return;
    }
    if (Selection.InProgress) UpdatePositionSelection(point);
    if (Measure.Mode == kMapCalibMeasure && Measure.MeasureEnabled && Measure.P1Set && Measure.P2Set &&
        Panel) {
        D3DXVECTOR3 ground;
        const auto near = [&](const D3DXVECTOR3& p) {
            return std::hypot(double(ground.x - p.x), double(ground.z - p.z)) < Measure.FixRadius;
        };
        if (GetMouseGroundPoint(ground) && (near(Measure.P1) || near(Measure.P2)))
            Panel->setCursor(Qt::PointingHandCursor);
        else
            Panel->setCursor(Qt::CrossCursor);
    }
    if (Measure.Mode == kMapCalibPoints && Layers && Measure.Grabbed >= 0 && Measure.Selected >= 0 &&
        Measure.Selected < int(Layers->size())) {
        TQZImageLayerRenderData& layer = (*Layers)[size_t(Measure.Selected)];
        D3DXVECTOR3 ground;
        if (GetMouseGroundPoint(ground)) {
            (Measure.Grabbed == 0 ? layer.Point1 : layer.Point2) = ground;
            layer.Modified = true;
        }
    }
    if (Menu) Menu->MouseMove(point.x(), point.y());
    const std::vector<IQZMapNodeRendererPtr> open = MenuRenderers;
    for (const IQZMapNodeRendererPtr& renderer : open)
        renderer->MouseMove(point.x(), point.y());
    if (HoverRenderer && std::find(open.begin(), open.end(), HoverRenderer) == open.end())
        HoverRenderer->MouseMove(point.x(), point.y());
    TMouseDown &left = MouseDowns[0], &right = MouseDowns[1], &middle = MouseDowns[2];
    TQZMapNodePtr current = CurrentRenderer ? CurrentRenderer->GetNode() : nullptr;
    if (current && current->GetNodeType() == mntBuilding) {
        if (middle.Down) {
            DoMouseZoom(0, middle.Point, point, true, 6, 10);
            middle.Point = point;
        }
        CurrentRenderer->MouseMove(point.x(), point.y());
    } else {
        if (left.Down) {
            const QPoint d = point - left.Point;
            if (left.Renderer) {
                if (std::abs(d.x()) > 3 || std::abs(d.y()) > 3) {
                    IQZMapNodeRendererPtr camera = std::move(left.Renderer);
                    left.Renderer = nullptr;
                    left.Down = false;
                    ClickOrigin = {kNoClick, kNoClick};
                    StartCameraDrag(camera, true);
                    return;
                }
            } else if (std::abs(d.x()) > 3 || std::abs(d.y()) > 3) {
                DoMouseTranslate(left.Point, point);
                left.Point = point;
                ClickOrigin = {kNoClick, kNoClick};
            }
        }
        if (right.Down && ViewMode != 0) {
            DoMouseRotate(right.Point, point);
            right.Point = point;
        }
        if (middle.Down) {
            DoMouseZoom(0, middle.Point, point);
            middle.Point = point;
        }
    }
    UpdateHover(false);
    Invalidate();
}

void TQZMapRenderer::HandleMouseUp(int button, QPoint point) {
    if (button < 0 || button > 2) return;
    TMouseDown& record = MouseDowns[size_t(button)];
    // A press on a camera node belongs to the camera drag: its release is never a click.
    const bool cameraPress = button == 0 && record.Renderer != nullptr;
    // After a pan the origin is gone (kNoClick): no click, and no distance taken from it.
    const bool nearOrigin = ClickOrigin.x() != kNoClick && std::abs(point.x() - ClickOrigin.x()) < 3 &&
                            std::abs(point.y() - ClickOrigin.y()) < 3;
    if (button == 0 && record.Down && !cameraPress && !CalibratedCamera && nearOrigin) {
        if (HoverRenderer) {
            TQZMapNodePtr node = HoverRenderer->GetNode();
            if (node && node->GetNodeType() != mntDetector) SetCurrentNodeRenderer(HoverRenderer);
        } else {
            DoRotatePTZToSelectedPoint();
        }
    }
    record.Point = point;
    record.Down = false;
    record.Renderer = nullptr;
}

void TQZMapRenderer::HandleMouseLeave() {
    const QPoint cursor = GetCursorClientPos();
    for (int button = 0; button < 3; ++button)
        if (MouseDowns[size_t(button)].Down) HandleMouseUp(button, cursor);
}

void TQZMapRenderer::HandleMouseDoubleClick(QPoint) {
    // The first click of the pair usually stepped in already.
    if (HoverRenderer && HoverRenderer != CurrentRenderer && HoverRenderer->GetChildRendererCount() > 0)
        SetCurrentNodeRenderer(HoverRenderer);
}

void TQZMapRenderer::HandleMouseWheel(int wheelDelta, QPoint cursor, bool& handled) {
    if (!InsideRect(ViewRect, cursor)) return;
    if (CurrentRenderer) {
        handled = CurrentRenderer->MouseWheel(wheelDelta);
        if (handled) return;
    }
    DoMouseZoom(wheelDelta, cursor, cursor);
    Invalidate();
}

void TQZMapRenderer::HandleKeyDown(uint32_t virtualKey) {
    if (!CalibrationView) return;
    if (!KeyFastMode) {
        KeyFastMode = true;
        BeginFastMode();
    }
    const double h = std::clamp(double(Camera.GetEye().y), 1.0, 100.0);
    double v = 0.05 + 0.95 * (h - 1) / 99;
    if (virtualKey == VK_NUMPAD2 || virtualKey == VK_NUMPAD6) v = -v;
    switch (virtualKey) {
    case VK_NUMPAD4:
    case VK_NUMPAD6:
        DoStrafe(v / 2);
        break;
    case VK_NUMPAD2:
    case VK_NUMPAD8:
        DoZoom(v / 2);
        break;
    case VK_NUMPAD3:
        DoHeight(-0.001);
        break;
    case VK_NUMPAD9:
        DoHeight(0.001);
        break;
    default:
        break;
    }
    CameraCalibrationMoved();
    Invalidate();
}

void TQZMapRenderer::HandleKeyUp(uint32_t) {
    if (!KeyFastMode) return;
    KeyFastMode = false;
    EndFastMode();
}

// ---------------------------------------------------------------------------------------------------------
// Frames

void TQZMapRenderer::SelectTarget() {
    if (SwapChainId >= 0) DirectX->SelectSwapChain(SwapChainId);
}

void TQZMapRenderer::PresentTarget() {
    if (SwapChainId < 0) return;
    if (TQZDirectXSwapChain* chain = QZDirectXResources->GetSwapChain(SwapChainId))
        if (chain->SwapChain && Panel && Panel->windowHandle() && Panel->isVisible())
            chain->SwapChain->Present(nullptr, nullptr, Panel->windowHandle());
}

void TQZMapRenderer::FirstClear() {
    TQZGLDevice* gl = DirectX->GetDevice();
    SelectTarget();
    gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kMapBackgroundColour, 1.0f, 0);
    gl->BeginScene();
    struct TEndScene {
        TQZGLDevice* Gl;
        ~TEndScene() {
            if (Gl->InScene()) Gl->EndScene();
        }
    } endScene{gl};
    const TQZRect rect{int32_t(ViewRect.Left), int32_t(ViewRect.Top), int32_t(ViewRect.Right),
                       int32_t(ViewRect.Bottom)};
    DirectX->DrawText("Loading map...", rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE, false,
                      kMapLoadingTextColour, 0, 0);
    if (Menu && MenuShown) Menu->Render(DirectX);
    gl->EndScene();
    PresentTarget();
    if (SwapChainId >= 0) DirectX->SelectBackBuffer();
}

void TQZMapRenderer::RenderFrame() {
    if (InFrame || !DirectX || !DirectX->GetDevice()) return;
    InFrame = true;
    struct TNotInFrame {
        bool& Flag;
        ~TNotInFrame() { Flag = false; }
    } notInFrame{InFrame};
    TQZGLDevice* gl = DirectX->GetDevice();
    if (DirectX->CheckDeviceLost() == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Invalidate();
    }
    if (!FirstFrameDone) {
        FirstClear();
        if (OnFrameHook) OnFrameHook(0);
    }
    if (Panel && !Panel->isVisible()) Panel->show();
    RedrawRequested = false;
    ++Stats.Frames;

    // Saved and put back at every exit.
    struct TSaved {
        TQZMapRenderer* View;
        TQZGLDevice* Gl;
        TQZViewport Viewport;
        D3DMATRIX ViewM, WorldM, ProjM;
        ~TSaved() {
            if (Gl->InScene()) Gl->EndScene();
            Gl->SetFVF(D3DFVF_SCREENVERTEX);
            Gl->SetViewport(Viewport);
            Gl->SetTransform(D3DTS_VIEW, ViewM);
            Gl->SetTransform(D3DTS_WORLD, WorldM);
            Gl->SetTransform(D3DTS_PROJECTION, ProjM);
            Gl->SetRenderState(D3DRS_ZENABLE, 0);
            Gl->SetRenderState(D3DRS_ZWRITEENABLE, 0);
            Gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
            Gl->SetRenderState(D3DRS_LIGHTING, 0);
            Gl->LightEnable(0, false);
            Gl->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
            Gl->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
            Gl->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
            View->Meshes.clear();
            if (View->SwapChainId >= 0) View->DirectX->SelectBackBuffer();
        }
    } saved{this, gl, gl->GetViewport(), {}, {}, {}};
    gl->GetTransform(D3DTS_VIEW, saved.ViewM);
    gl->GetTransform(D3DTS_WORLD, saved.WorldM);
    gl->GetTransform(D3DTS_PROJECTION, saved.ProjM);

    // SetMatrices
    gl->SetTransform(D3DTS_VIEW, Camera.GetView());
    gl->SetTransform(D3DTS_WORLD, Identity());
    gl->SetTransform(D3DTS_PROJECTION, Camera.GetProjection());
    gl->SetViewport(Viewport);
    gl->SetFVF(D3DFVF_MAPVERTEX);
    gl->SetRenderState(D3DRS_LIGHTING, 0);
    gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    gl->SetRenderState(D3DRS_ZENABLE, 1);
    gl->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    if (gl->Caps().MaxAnisotropy < 4) {
        gl->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        gl->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    } else {
        gl->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 4);
        gl->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
        gl->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
    }
    gl->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    gl->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    gl->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    if (Menu) Menu->ArrangeInRow(ViewRect, Viewport);

    SelectTarget();
    gl->SetViewport(Viewport);
    gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kMapBackgroundColour, 1.0f, 0);
    gl->BeginScene();
    if (OnFrameHook) OnFrameHook(1);
    if (Map) {
        RenderCurrentNode();
        if (Selection.InProgress) RenderSelectionProgress();
        RenderMenus();
        if (TQZMapNodePtr node = CurrentRenderer ? CurrentRenderer->GetNode() : nullptr) {
            const TQZRect rect{int32_t(ViewRect.Left), int32_t(ViewRect.Top), int32_t(ViewRect.Right) - 4,
                               int32_t(ViewRect.Bottom) - 4};
            DirectX->DrawLabel(node->GetDisplayName(), rect, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE, true);
        }
    }
    RenderCalibratingCamera();
    if (Measure.Mode == kMapCalibMeasure)
        RenderMeasureLine();
    else if (Measure.Mode == kMapCalibPoints)
        RenderMeasureFixPoints();
    if (Menu && MenuShown) Menu->Render(DirectX);
    RenderClickCircle();
    if (OnFrameHook) OnFrameHook(2);
    gl->EndScene();
    PresentTarget();
    FirstFrameDone = true;
}

void TQZMapRenderer::RenderMenus() {
    const std::vector<IQZMapNodeRendererPtr> open = MenuRenderers;
    for (const IQZMapNodeRendererPtr& renderer : open)
        renderer->RenderMenu(DirectX);
    RestoreVertexFormat();
}

void TQZMapRenderer::RenderCurrentNode() {
    if (!CurrentRenderer) return;
    std::vector<std::pair<IQZMapNodeRendererPtr, int>> list{{CurrentRenderer, 0}};
    for (int32_t i = 0; i < CurrentRenderer->GetChildRendererCount(); ++i)
        if (IQZMapNodeRendererPtr child = CurrentRenderer->GetChildRenderer(i)) list.emplace_back(child, 1);
    auto isCamera = [](const IQZMapNodeRendererPtr& r) {
        TQZMapNodePtr node = r->GetNode();
        return node && node->GetNodeType() == mntCamera;
    };
    auto draw = [this](const IQZMapNodeRendererPtr& r, int tag) {
        if (tag == 0)
            r->Render(DirectX, false);
        else
            r->RenderModel(DirectX);
        RestoreVertexFormat();
    };
    bool first = true;
    for (const auto& [renderer, tag] : list) {
        if (!isCamera(renderer)) draw(renderer, tag);
        if (first) {
            first = false;
            std::vector<IQZMapNodeRendererPtr> renderers;
            for (const auto& entry : list)
                renderers.push_back(entry.first);
            RenderCameraFrustums(renderers);
        }
    }
    RenderMeshes();
    IQZMapCameraRendererFrame* preview = nullptr;
    for (const auto& [renderer, tag] : list) {
        if (!isCamera(renderer)) continue;
        if (auto* frame = dynamic_cast<IQZMapCameraRendererFrame*>(renderer.get());
            frame && frame->IsPreviewVisible())
            preview = frame;
        draw(renderer, tag);
        renderer->Refresh();
    }
    RenderMeshes();
    if (preview) {
        preview->RenderPreview(DirectX);
        RestoreVertexFormat();
        RenderMeshes();
    }
}

void TQZMapRenderer::RenderCameraFrustums(const std::vector<IQZMapNodeRendererPtr>& list) {
    if (CalibratedCamera && !CamerasShown) return;
    std::vector<TQZMapVertex> triangles, lines;
    triangles.reserve(list.size() * 6);
    lines.reserve(list.size() * 8);
    int32_t triangleCount = 0, lineCount = 0;
    TQZGLDevice* gl = DirectX->GetDevice();
    gl->SetTexture(0, nullptr);
    gl->SetTransform(D3DTS_WORLD, Identity());
    gl->SetFVF(D3DFVF_MAPVERTEX);
    struct TBack {
        TQZGLDevice* Gl;
        ~TBack() {
            Gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
            Gl->SetRenderState(D3DRS_ZWRITEENABLE, 1);
            Gl->SetRenderState(D3DRS_ZENABLE, 1);
            Gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        }
    } back{gl};
    gl->SetRenderState(D3DRS_ZENABLE, 0);
    gl->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    // PTZ cameras draw their viewing-distance circle under the batched footprints.
    for (const IQZMapNodeRendererPtr& renderer : list)
        if (auto* frame = dynamic_cast<IQZMapCameraRendererFrame*>(renderer.get())) {
            frame->AddFootprintToBatch(triangles, triangleCount, lines, lineCount);
            frame->RenderViewDistanceCircle(DirectX);
        }
    gl->SetTexture(0, nullptr);
    gl->SetFVF(D3DFVF_MAPVERTEX);
    if (triangles.size() >= 3)
        gl->DrawPrimitiveUP(D3DPT_TRIANGLELIST, uint32_t(triangles.size() / 3), triangles.data(),
                            sizeof(TQZMapVertex));
    if (lines.size() >= 2)
        gl->DrawPrimitiveUP(D3DPT_LINELIST, uint32_t(lines.size() / 2), lines.data(), sizeof(TQZMapVertex));
}

void TQZMapRenderer::RenderMeshes() {
    if (Meshes.empty()) return;
    TQZGLDevice* gl = DirectX->GetDevice();
    struct TRestore {
        TQZMapRenderer* View;
        TQZGLDevice* Gl;
        ~TRestore() {
            Gl->LightEnable(0, false);
            Gl->SetRenderState(D3DRS_LIGHTING, 0);
            Gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
            Gl->SetRenderState(D3DRS_SPECULARENABLE, 0);
            Gl->SetRenderState(D3DRS_NORMALIZENORMALS, 0);
            Gl->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
            Gl->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
            Gl->SetFVF(D3DFVF_MAPVERTEX);
            View->Meshes.clear();
        }
    } restore{this, gl};
    AimLights();
    gl->LightEnable(0, true);
    gl->SetRenderState(D3DRS_LIGHTING, 1);
    gl->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    gl->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    gl->SetRenderState(D3DRS_NORMALIZENORMALS, 1);
    gl->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    gl->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    const bool specular = ViewMode != 0;
    gl->SetRenderState(D3DRS_SPECULARENABLE, specular ? 1 : 0);
    const D3DXVECTOR3 eye = Camera.GetEye();
    std::vector<D3DXVECTOR3> tops(Meshes.size(), D3DXVECTOR3{0, 0, 0});
    for (size_t i = 0; i < Meshes.size(); ++i) {
        TMapMesh& mesh = Meshes[i];
        mesh.Visible = false;
        if (mesh.StandIn) {
            D3DXVECTOR3 boxMin, boxMax;
            StandInBox(mesh.Position, mesh.Scale, boxMin, boxMax);
            tops[i] = boxMax;
            mesh.Visible = Camera.IsBoxVisible(boxMin, boxMax);
            if (!mesh.Visible) ++Stats.Culled;
            continue;
        }
        if (IsNullGUID(mesh.ModelID)) continue;
        IQZMapModelRendererPtr model = ModelRenderer(mesh.ModelID);
        if (!model) continue;
        gl->SetTransform(D3DTS_WORLD, mesh.World);
        D3DXVECTOR3 boxMin, boxMax;
        model->GetBoundingBox(mesh.World, boxMin, boxMax);
        tops[i] = boxMax;
        mesh.Visible = Camera.IsBoxVisible(boxMin, boxMax);
        if (!mesh.Visible) {
            ++Stats.Culled;
            continue;
        }
        const bool building = model->GetCategory() == mstBuilding;
        if (building) {
            gl->SetRenderState(D3DRS_SPECULARENABLE, 0);
            ++Stats.SpecularOffModels;
        }
        const uint32_t colour =
            mesh.Highlight && !(mesh.HasCaption && mesh.Caption.Flag) ? kMapHighlightColour : 0;
        ++Stats.Models;
        Stats.ModelColours.push_back(colour);
        model->Render(eye, mesh.Position, true, true, colour);
        if (building) gl->SetRenderState(D3DRS_SPECULARENABLE, specular ? 1 : 0);
    }
    gl->LightEnable(0, false);
    gl->SetRenderState(D3DRS_LIGHTING, 0);
    gl->SetRenderState(D3DRS_SPECULARENABLE, 0);
    gl->SetFVF(D3DFVF_MAPVERTEX);
    for (const TMapMesh& mesh : Meshes)
        if (mesh.StandIn && mesh.Visible) RenderStandIn(mesh);
    if (CaptionsOn)
        for (size_t i = 0; i < Meshes.size(); ++i)
            if (Meshes[i].HasCaption && Meshes[i].Visible) Render3DCaption(Meshes[i], tops[i]);
}

void TQZMapRenderer::Render3DCaption(const TMapMesh& mesh, const D3DXVECTOR3& boxMax) {
    const TQZMapCaptionData& caption = mesh.Caption;
    if (caption.Flag && !mesh.Highlight) return;
    const float width = caption.Size.x, height = caption.Size.y;
    if (!(width > 0) || !(height > 0)) return;
    D3DXVECTOR3 base = mesh.Position;
    base.y = boxMax.y + 0.3f * mesh.Scale;
    const D3DXVECTOR3 eye = ViewMode == 0 ? GetEyePosition() : Camera.GetEye();
    const float s = ViewMode == 0 ? eye.y / 6 : D3DXVec3Length(base - eye) / 6;
    float w = width / 100, h = height / 100;
    if (mesh.Highlight) {
        const float hw = s, hh = s * height / width;
        if (!(w > hw || h > hh)) w = hw, h = hh;
    }
    if (caption.Flag) w *= 0.2f, h *= 0.2f;
    // A stand-in's caption keeps a readable size on screen and, in the 2D view, sits above the icon.
    float shiftZ = 0;
    if (mesh.StandIn) {
        const float side = StandInSize(mesh.Position, mesh.Scale);
        if (!mesh.Highlight) w = side * 5, h = side;
        if (ViewMode == 0) shiftZ = side * (mesh.Highlight ? 0.625f : 0.5f) + h / 2;
    }
    TQZMapVertex quad[4];
    const float x0 = -w / 2, x1 = w / 2, y0 = -h / 2, y1 = h / 2;
    const float xs[4] = {x0, x1, x0, x1}, ys[4] = {y1, y1, y0, y0}, us[4] = {0, 1, 0, 1},
                vs[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        VectorToSimpleVertex({xs[i], ys[i], 0}, caption.Colour, quad[i]);
        quad[i].u = us[i], quad[i].v = vs[i];
    }
    D3DXMATRIX rotation, translation, world;
    if (ViewMode == 0) {
        D3DXMatrixRotationX(&rotation, float(std::numbers::pi / 2));
    } else {
        const double dx = base.x - eye.x, dz = base.z - eye.z;
        const double angle = std::atan2(dx * -1.0 - dz * 0.0, 0.0 * dx + -1.0 * dz);
        D3DXMatrixRotationY(&rotation, float(angle + std::numbers::pi));
    }
    D3DXMatrixTranslation(&translation, base.x, base.y + h / 2 + 0.1f, base.z + shiftZ);
    D3DXMatrixMultiply(&world, rotation, translation);
    TQZGLDevice* gl = DirectX->GetDevice();
    gl->SetTransform(D3DTS_WORLD, world);
    DirectX->SetTexture(caption.TextureID);
    struct TBack {
        TQZGLDevice* Gl;
        ~TBack() {
            Gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
            Gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
            Gl->SetTransform(D3DTS_WORLD, Identity());
        }
    } back{gl};
    gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    if (caption.Flag) gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    gl->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TQZMapVertex));
    DirectX->SetTexture(-1);
    ++Stats.Captions;
}

void TQZMapRenderer::RenderClickCircle() {
    if (!ClickCircleActive) return;
    const double t = double(Clock->NowMs() - ClickCircleStart) / kMapClickCircleTime;
    if (t > 1) {
        ClickCircleActive = false;
        return;
    }
    TQZGLDevice* gl = DirectX->GetDevice();
    gl->SetTransform(D3DTS_WORLD, Identity());
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    Render3DCircle(DirectX, ClickCircleCentre, 0x40FF0000, true, 0xFFFF0000, 0.75 * std::max(0.0, t));
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Free functions

TQZMapRendererPtr CreateMapRenderer(QWidget* parent, TQZDirectX* directX, const TQZFloatRect& rect,
                                    std::function<void()> onClose, TQZMapCurrentNodeChanged onNodeChanged) {
    return TQZMapRenderer::Create(parent, directX, rect, std::move(onClose), std::move(onNodeChanged));
}

void ReleaseMapRenderer(TQZMapRendererPtr& renderer) {
    if (!renderer) return;
    renderer->SetMap(nullptr, nullptr);
    renderer = nullptr;
}

void SetMapTextureFolder(const std::string& folder) {
    TextureFolderSetting() = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

void InstallMapRenderer() {
    InstallMapNodeRenderers();
    TQZPaneMapServices services = PaneMapServices();
    services.CreateMapRenderer = [](TQZScreenPanel* panel, TQZDirectX* directX, const TQZFloatRect& rect,
                                    std::function<void()> onClose) -> IQZMapRendererPtr {
        return CreateMapRenderer(panel, directX, rect, std::move(onClose));
    };
    services.ReleaseMapRenderer = [](const IQZMapRendererPtr& renderer) {
        TQZMapRendererPtr view = std::dynamic_pointer_cast<TQZMapRenderer>(renderer);
        ReleaseMapRenderer(view);
    };
    SetPaneMapServices(std::move(services));
}

// ---- map calibration

void TQZMapRenderer::BeginMapCalibration(uint8_t mode) {
    if (mode != kMapCalibMeasure && mode != kMapCalibPoints)
        throw EQZMapRenderer("Entering calibration mode failed.");
    Measure = {};
    Layers = nullptr;
    Measure.Mode = mode;
    Measure.LayerMode = mode == kMapCalibPoints;
    Measure.MeasureEnabled = mode == kMapCalibMeasure;
    HoverRenderer = nullptr;
    // A picture measured before shows its line again, the view over it.
    TQZMapImageInfo info;
    if (mode == kMapCalibMeasure && GetCurrentImageInfo(info) && info.Valid) {
        Measure.Distance = info.Distance;
        Measure.P1 = info.P1;
        Measure.P2 = info.P2;
        if (D3DXVec3Length(info.P2 - info.P1) > 0.01f) {
            Measure.P1Set = Measure.P2Set = true;
            CalcCameraPosition();
        }
    }
    if (ViewMode != 0) ChangeView();
    SetMenuGroup("-");
    if (Panel) Panel->setCursor(Qt::CrossCursor);
    Invalidate();
}

bool TQZMapRenderer::GetCurrentImageInfo(TQZMapImageInfo& info) {
    info = {};
    if (!CurrentRenderer) return false;
    IQZMapImageRendererPtr image = CurrentRenderer->GetCurrentImageRenderer(true);
    IQZMapImagePtr picture = image ? image->GetImage() : nullptr;
    if (picture && picture->GetImageInfo().Valid) {
        info = picture->GetImageInfo();
        return true;
    }
    TQZMapNodePtr node = CurrentRenderer->GetNode();
    return node && node->GetCurrentImageCalibration(info) && info.Valid;
}

void TQZMapRenderer::CalcCameraPosition() {
    const D3DXVECTOR3 p1 = Measure.P1, p2 = Measure.P2;
    const D3DXVECTOR3 centre{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2, (p1.z + p2.z) / 2};
    SetCamera({centre.x, Camera.GetEye().y, centre.z - 0.001f}, centre);
    if (ViewMode != 0) ChangeView();
    const float w = 1.5f * std::fabs(p2.x - p1.x), h = 1.5f * std::fabs(p2.z - p1.z);
    TQZFloatRect rect = BoundOptimalRectD(TQZFloatRect::Create(-w / 2, -h / 2, w / 2, h / 2), 4.0 / 3.0);
    const double width = rect.Width + 2, height = rect.Height + 2;
    Zoom = std::clamp(std::min(ViewRect.Height / height, ViewRect.Width / width), 0.01, 400.0);
    ApplyProjection();
    AimLights();
}

void TQZMapRenderer::EndMapCalibration() {
    Measure.Mode = kMapCalibNone;
    if (Panel) Panel->unsetCursor();
    Invalidate();
}

void TQZMapRenderer::ResetMeasurePoints() {
    Measure.Distance = 1.0;
    Measure.P1 = Measure.P2 = {0, 0, 0};
    Measure.P1Set = Measure.P2Set = false;
    Measure.Grabbed = -1;
    Invalidate();
}

void TQZMapRenderer::SetMeasureDistance(double distance) {
    Measure.Distance = distance;
    Invalidate();
}

bool TQZMapRenderer::GetMeasureCalibration(TQZMapImageInfo& info) {
    const D3DXVECTOR3 zero{0, 0, 0};
    info = CreateMapImageInfo(Measure.P1, Measure.P2, zero, Measure.Distance, zero, false, zero, zero);
    // A distance of 0 or less (or not a number) can never scale a picture.
    info.Valid = Measure.P1Set && Measure.P2Set && Measure.Distance > 0 && std::isfinite(Measure.Distance);
    return info.Valid;
}

QPoint TQZMapRenderer::WorldToClient(const D3DXVECTOR3& p) {
    D3DXVECTOR3 screen;
    const D3DXMATRIX world = Identity();
    D3DXVec3Project(&screen, p, &Viewport, &Camera.GetProjection(), &Camera.GetView(), &world);
    return {int(std::lround(screen.x)), int(std::lround(screen.y))};
}

void TQZMapRenderer::DoMapMeasureCalibration() {
    if (!Measure.MeasureEnabled) return;
    D3DXVECTOR3 ground;
    if (!GetMouseGroundPoint(ground)) return;
    const auto near = [&](const D3DXVECTOR3& p) {
        return std::hypot(double(ground.x - p.x), double(ground.z - p.z)) < Measure.FixRadius;
    };
    if (Measure.P1Set && Measure.P2Set) {
        // A click on a point takes it up: the cursor jumps onto it and the next click puts it down.
        D3DXVECTOR3* grabbed = nullptr;
        if (near(Measure.P1)) {
            grabbed = &Measure.P1;
            Measure.P1Set = false;
        } else if (near(Measure.P2)) {
            grabbed = &Measure.P2;
            Measure.P2Set = false;
        }
        if (grabbed && Panel && !CursorSource) QCursor::setPos(Panel->mapToGlobal(WorldToClient(*grabbed)));
        return;
    }
    if (!Measure.P1Set) {
        Measure.P1 = ground;
        Measure.P1Set = true;
    } else if (!Measure.P2Set) {
        Measure.P2 = ground;
        Measure.P2Set = true;
    }
}

void TQZMapRenderer::RenderMeasureLine() {
    if (Measure.MeasureEnabled && !Measure.P1Set && !Measure.P2Set) return;
    TQZGLDevice* gl = DirectX->GetDevice();
    // An end not set follows the mouse on the plane y = 0.5.
    D3DXVECTOR3 mouse{0, 0, 0};
    {
        const QPoint cursor = GetCursorClientPos();
        D3DXVECTOR3 origin, direction;
        GetRay(cursor.x(), cursor.y(), origin, direction, Identity());
        if (std::fabs(direction.y) > 1e-9f) mouse = origin + direction * ((0.5f - origin.y) / direction.y);
    }
    D3DXVECTOR3 p1 = Measure.P1Set ? Measure.P1 : mouse, p2 = Measure.P2Set ? Measure.P2 : mouse;
    p1.y = p2.y = 1.0f;
    gl->SetTransform(D3DTS_WORLD, Identity());
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    Render3DMeasureLine(DirectX, p1, p2, 0.1, 0xFF00FF00, 0x4000FF00);
    char text[64];
    std::snprintf(text, sizeof text, "%0.2f m", Measure.Distance);
    const QPoint a = WorldToClient(p1), b = WorldToClient(p2), mid = (a + b) / 2;
    // Beside the segment's midpoint, a black shadow under the red text.
    for (int o : {2, 0}) {
        const TQZRect rect{mid.x() - 100 + o, mid.y() - 30 + o, mid.x() + 100 + o, mid.y() - 12 + o};
        DirectX->DrawText(text, rect, DT_CENTER | DT_BOTTOM | DT_SINGLELINE, false,
                          o ? 0xFF000000 : 0xFFFF0000, 0, 0);
    }
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    RestoreVertexFormat();
}

// Mode 3: the set fix points of every visible layer; the pick-up radius follows the eye's height so that a
// point stays as easy to hit from far above as from near.
void TQZMapRenderer::RenderMeasureFixPoints() {
    if (!Layers) return;
    TQZGLDevice* gl = DirectX->GetDevice();
    gl->SetTransform(D3DTS_WORLD, Identity());
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    for (size_t i = 0; i < Layers->size(); ++i) {
        const TQZImageLayerRenderData& layer = (*Layers)[i];
        if (!layer.Visible) continue;
        const bool selected = int(i) == Measure.Selected;
        if (layer.Point1Set) RenderFixPoint(layer.Point1, 0, selected);
        if (layer.Point2Set) RenderFixPoint(layer.Point2, 1, selected);
    }
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    RestoreVertexFormat();
}

void TQZMapRenderer::RenderFixPoint(const D3DXVECTOR3& point, int index, bool selected) {
    Measure.FixRadius = std::min(4.0, std::max(0.3, double(Camera.GetEye().y) / 50));
    const uint32_t fill = !selected    ? kMapFixPointOtherFill
                          : index == 0 ? kMapFixPoint1Fill
                                       : kMapFixPoint2Fill;
    const uint32_t outline = !selected ? 0xFFFFFFFF : index == 0 ? 0xFFFF0000 : 0xFF00FF00;
    Render3DCircle(DirectX, point, fill, true, outline, Measure.FixRadius);
    TQZGLDevice* gl = DirectX->GetDevice();
    const float y = point.y + 1;
    const TQZMapVertex cross[4] = {
        CreateMapVertex(point.x - 0.25f, y, point.z - 0.25f, 0, 0, kMapFixPointCrossColour),
        CreateMapVertex(point.x + 0.25f, y, point.z + 0.25f, 0, 0, kMapFixPointCrossColour),
        CreateMapVertex(point.x + 0.25f, y, point.z - 0.25f, 0, 0, kMapFixPointCrossColour),
        CreateMapVertex(point.x - 0.25f, y, point.z + 0.25f, 0, 0, kMapFixPointCrossColour),
    };
    DirectX->SetTexture(-1);
    gl->SetFVF(D3DFVF_MAPVERTEX);
    gl->DrawPrimitiveUP(D3DPT_LINELIST, 2, cross, sizeof(TQZMapVertex));
}

void TQZMapRenderer::SetCalibrationLayers(TQZImageLayerRenderDataArray* layers, int selected) {
    Layers = layers;
    Measure.Selected = selected;
    Measure.Grabbed = -1;
    Invalidate();
}

void TQZMapRenderer::DoMapPointsCalibration() {
    if (!Layers || Measure.Selected < 0 || Measure.Selected >= int(Layers->size())) return;
    TQZImageLayerRenderData& layer = (*Layers)[size_t(Measure.Selected)];
    if (!layer.Visible) return;
    if (Measure.Grabbed >= 0) {
        Measure.Grabbed = -1;
        return;
    }
    D3DXVECTOR3 ground;
    if (!GetMouseGroundPoint(ground)) return;
    int unset = -1;
    for (int i = 0; i < 2; ++i) {
        const bool set = i == 0 ? layer.Point1Set : layer.Point2Set;
        const D3DXVECTOR3& p = i == 0 ? layer.Point1 : layer.Point2;
        if (set && std::hypot(double(ground.x - p.x), double(ground.z - p.z)) < Measure.FixRadius) {
            Measure.Grabbed = i;
            if (Panel && !CursorSource) QCursor::setPos(Panel->mapToGlobal(WorldToClient(p)));
            return;
        }
        if (!set && unset < 0) unset = i;
    }
    if (unset == 0)
        layer.Point1 = ground, layer.Point1Set = true;
    else if (unset == 1)
        layer.Point2 = ground, layer.Point2Set = true;
}

TQZFloatRect TQZMapRenderer::GetTransformedRect(const TQZImageLayerRenderData& layer) {
    D3DXVECTOR3 centre{0, 0, 0};
    if (CurrentRenderer)
        if (TQZMapNodePtr node = CurrentRenderer->GetNode()) centre = node->GetPosition();
    const float halfWidth = layer.Rect.Width * layer.Scale.x * 0.1f / 2,
                halfHeight = layer.Rect.Height * layer.Scale.y * 0.1f / 2;
    const float cx = centre.x + layer.Translation.x, cz = centre.z + layer.Translation.z;
    return TQZFloatRect::Create(cx - halfWidth, cz - halfHeight, cx + halfWidth, cz + halfHeight);
}

void TQZMapRenderer::AlignCalibrationLayers() {
    if (!Layers || Layers->empty()) return;
    // Points closer than this count as one point: they give no length to scale by.
    constexpr float kCoincident = 0.001f;
    TQZImageLayerRenderData& reference = Layers->front();
    reference.Modified = false;
    const D3DXVECTOR3 r1 = reference.Point1;
    const float length = D3DXVec3Length(reference.Point2 - reference.Point1);
    const bool referenceSet = reference.Point1Set && reference.Point2Set && length >= kCoincident;
    for (size_t i = 1; i < Layers->size(); ++i) {
        TQZImageLayerRenderData& layer = (*Layers)[i];
        layer.Modified = false;
        const float own = D3DXVec3Length(layer.Point2 - layer.Point1);
        if (!referenceSet || !layer.Point1Set || !layer.Point2Set || own < kCoincident) continue;
        TQZFloatRect rect = GetTransformedRect(layer);
        const auto relative = [&](const D3DXVECTOR3& p) {
            return D3DXVECTOR3{(p.x - rect.Left) / rect.Width, 0, (p.z - rect.Top) / rect.Height};
        };
        if (rect.Width <= 0 || rect.Height <= 0) continue;
        const D3DXVECTOR3 f1 = relative(layer.Point1), f2 = relative(layer.Point2);
        layer.Translation += r1 - layer.Point1;
        layer.Scale = layer.Scale * (length / own);
        rect = GetTransformedRect(layer);
        const auto absolute = [&](const D3DXVECTOR3& f) {
            return D3DXVECTOR3{rect.Left + f.x * rect.Width, 0, rect.Top + f.z * rect.Height};
        };
        layer.Point1 = absolute(f1);
        layer.Point2 = absolute(f2);
    }
    Invalidate();
}

void TQZMapRenderer::BeginNodePlacement(const TQZMapNodePtr& node) {
    if (!node) return;
    const D3DXVECTOR3 position = node->GetPosition(), eye = Camera.GetEye();
    // Straight above the node; off by 0.001 in z so that the view matrix exists (a 3D view gets the same
    // offset from the switch to 2D).
    SetCamera({position.x, eye.y, position.z - 0.001f}, position);
    if (ViewMode != 0) ChangeView();
    CaptionsOn = false;
    HoverRenderer = nullptr;
    Measure.Mode = kMapCalibPlacement;
    SetMenuGroup("-");
    Invalidate();
}

void TQZMapRenderer::EndPlacement() {
    Measure.Mode = kMapCalibNone;
    Invalidate();
}
