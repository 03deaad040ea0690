/*
 * Draws a map and the nodes on it into a native panel of its own, in a flat 2D or a perspective 3D
 * view, and passes the panel's input on to the view. SetMap builds a tree of node renderers, and
 * SetCurrentNodeRenderer picks the one on show, saving and loading the camera position per node.
 * Changes do not draw at once: they set a flag or move the content generation, and the timer calls
 * RenderFrame when NeedsFrame says so. In a frame the node renderers queue their models in Meshes,
 * which RenderMeshes draws and empties. The picture of the current node is kept on separate
 * surfaces, so that a frame asked for by a live picture alone can put it back. Everything that
 * uses shared_from_this needs a view already owned by a shared pointer, so a map can be set only
 * after construction.
 */
#include "maps/view/QZMapRenderer.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <thread>
#include <utility>

#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/store/QZMapModel.h"
#include "maps/store/QZMapStoreItems.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "maps/view/QZMapKeys.h"
#include "maps/view/QZMapRenderUtils.h"
#include "maps/view/QZMapRendererPrivate.h"
#include "shell/window/MainFrm.h"
#include "video/QZDrawUtils.h"
#include "platform/gl/QZGLDevice.h"
#include "shell/layouts/QZDragObjects.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "platform/gl/QZGLFont.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZFastZoom.h"
#include "video/QZImageShader.h"

using namespace qzgl;
using qzmapview::Identity;

// The position in this table is the texture number the rest of the code uses, so entries must not
// be reordered. The menu asks for 4 and gets Map_Back.dds, for 26 and gets Map_Ok.dds. A new file
// goes at the end, with kMapTextureCount raised to match.
const char* const kMapTextureFiles[kMapTextureCount] = {
    "Site.bmp",          "Building.bmp",     "Camera.bmp",          "Cross3.dds",      "Map_Back.dds",
    "Map_View.dds",      "Map_Captions.dds", "Map_Delete.dds",      "Map_Move.dds",    "Map_Rotate.dds",
    "Map_Scale.dds",     "Map_Prop.dds",     "Map_Up.dds",          "Map_Right.dds",   "Map_Down.dds",
    "Map_Left.dds",      "Map_VideoAdj.dds", "Radar_Plot.dds",      "Radar_Human.dds", "Radar_Car.dds",
    "Radar_Vehicle.dds", "Radar_Heli.dds",   "Radar_Boat.dds",      "Start.dds",       "Stop.dds",
    "Detector_Conf.dds", "Map_Ok.dds",       "Map_Cancel.dds",      "Map_Hint.dds",    "Map_Calibrate.dds",
    "Map_ShowEdges.dds", "Map_FOV.dds",      "Map_Surveillance.dds"};

namespace {

// Atomic, so that two views created at the same time on different threads still get different
// numbers.
std::atomic<int> NextInstanceNumber{0};

// The result ends with a slash because GetTexture appends the bare file name to it.
std::string MapTextureFolder() {
    return GetProgramDir() + "Data/Map/Textures/";
}

// Gives the place of a call for the fast-mode log, with the directories cut from the file name.
std::string Where(const std::source_location& where) {
    const std::string file = std::filesystem::path(where.file_name()).filename().string();
    return file + ", " + where.function_name() + ", line " + std::to_string(where.line());
}

// The camera's frustum asked about the picture tiles.
class TCameraQuadFrustum : public IQZMapQuadFrustum {
  public:
    explicit TCameraQuadFrustum(IQZFrustumPtr frustum) : Frustum(std::move(frustum)) {}
    // Puts the four corners through the world matrix and tests the upright box around them. The
    // box can be larger than a turned quad, so a tile just outside the view may still be drawn,
    // but a visible one is not dropped for that reason.
    bool IsQuadVisible(const TQZMapVertex quad[4], const D3DXMATRIX& world) override {
        // Without a frustum nothing can be ruled out, so the tile is drawn.
        if (!Frustum) return true;
        D3DXVECTOR3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        for (int i = 0; i < 4; ++i) {
            D3DXVECTOR3 p;
            D3DXVec3TransformCoord(&p, D3DXVECTOR3{quad[i].x, quad[i].y, quad[i].z}, world);
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            // The small amount added to the top gives a flat tile some height, so the box is never
            // a plane. It is added for every corner: a tile lying at height 0 ends with a top of
            // about 0.0004.
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y) + 0.0001f, std::max(hi.z, p.z)};
        }
        return Frustum->TestBox(lo, hi) != kFrustumOutside;
    }

  private:
    IQZFrustumPtr Frustum;
};

// Keeps a view alive until the event being delivered to its panel is over. A view released meanwhile (a
// camera dragged from the map onto the map's own pane replaces the map there, inside the drag's loop) is
// freed from the event loop: its panel and input filter are never deleted while they deliver an event.
class TEventHold {
  public:
    // The lock gives null while the view is being destroyed, and also before a shared pointer owns
    // it. The bool operator reports that case to the event filter.
    explicit TEventHold(TQZMapRenderer* view) : View(view->weak_from_this().lock()) {}
    ~TEventHold() {
        // A count above 1 means someone else still owns the view, and this reference can simply
        // go. With nested events the inner hold sees the outer one here and leaves the release to
        // it.
        if (!View || View.use_count() > 1) return;
        // The last reference moves into a shared holder that the timer's lambda can carry.
        // Resetting the holder in the callback is what destroys the view, at a time when none of
        // its events is being delivered.
        auto last = std::make_shared<TQZMapRendererPtr>(std::move(View));
        QTimer::singleShot(0, [last] { last->reset(); });
    }
    TEventHold(const TEventHold&) = delete;
    TEventHold& operator=(const TEventHold&) = delete;
    explicit operator bool() const { return View != nullptr; }

  private:
    TQZMapRendererPtr View;
};

// Hands the panel's mouse and wheel events to the view.
class TInputFilter : public QObject {
  public:
    // A plain pointer is enough: the view owns this filter and frees it in its own destructor,
    // after the panel.
    explicit TInputFilter(TQZMapRenderer* view) : View(view) {}
    // Returning true stops an event here, and the other paths let it go on to the panel. The hold
    // at the top must outlive every handler call, since a handler may run an event loop in which
    // the owner lets go of the view.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A view already being destroyed takes no more input.
        const TEventHold hold(View);
        if (!hold) return QObject::eventFilter(watched, event);
        // Exceptions must not travel through Qt's event delivery, so they end here in the log and
        // the event goes on as usual.
        try {
            switch (event->type()) {
            case QEvent::MouseMove:
                View->HandleMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
                break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                // The view counts buttons as 0 left, 1 right and 2 middle. Any other button
                // becomes -1, which the view does not see but the panel still gets.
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
            // Qt sends this event in addition to the right button's press and release, so stopping
            // those alone would still let a menu open in the pane below.
            case QEvent::ContextMenu:
                return true;
            case QEvent::Leave:
                View->HandleMouseLeave();
                break;
            // Qt delivers the second press of a double click as this event instead of a press.
            // HandleMouseDown is therefore not called for it, while the release that follows still
            // reaches HandleMouseUp.
            case QEvent::MouseButtonDblClick:
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                    View->HandleMouseDoubleClick(static_cast<QMouseEvent*>(event)->position().toPoint());
                break;
            case QEvent::Wheel: {
                // The panel is a native window of its own, so the main window's wheel hook never sees a
                // wheel turned over the view: it zooms here, and goes no further (to the pane below).
                auto* wheel = static_cast<QWheelEvent*>(event);
                // The handler's answer is not used: the wheel stops here whether or not the view
                // zoomed.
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
                                         TQZMapCurrentNodeChanged onNodeChanged,
                                         const std::string& textureFolder) {
    // Shared ownership begins only when the constructor has returned. Code that runs during
    // construction gets an empty weak_from_this, and shared_from_this would throw there.
    return TQZMapRendererPtr(new TQZMapRenderer(parent, directX, rect, std::move(onClose),
                                                std::move(onNodeChanged), textureFolder));
}

// The order of the set-up calls matters. SetUpOwner fixes the panel and ViewRect, from which the
// swap chain, the projection and the menu take their size. The menu comes after the texture folder
// is known, because adding its items loads their icons.
TQZMapRenderer::TQZMapRenderer(QWidget* parent, TQZDirectX* directX, const TQZFloatRect& rect,
                               std::function<void()> onClose, TQZMapCurrentNodeChanged onNodeChanged,
                               const std::string& textureFolder)
    : Parent(parent), DirectX(directX), InstanceNumber(NextInstanceNumber++),
      OnNodeChanged(std::move(onNodeChanged)), Clock(SystemWaitClock()),
      DebugOutput([](const std::string& text) { OutputDebugPrint(text); }),
      Camera([this](D3DXVECTOR3& eye, D3DXVECTOR3& lookAt, bool& allowed) {
          CheckCameraBounds(eye, lookAt, allowed);
      }) {
    // An id of -1 stands for a texture that is not loaded, here and in every other place that
    // keeps a resource id.
    Textures.fill(-1);
    // The folder always ends with a slash: "icons" becomes "icons/", "icons/" stays, and an empty
    // name selects the default folder. The test for empty comes first because back() must not be
    // called on an empty string.
    TextureFolder = textureFolder.empty()         ? MapTextureFolder()
                    : textureFolder.back() == '/' ? textureFolder
                                                  : textureFolder + "/";
    SetUpOwner(rect);
    SetUpDirectX();
    LoadMapTextures();
    SetCurrentNodeRenderer(nullptr);
    // This has to be set before SetUpMenu, which adds the two close items only when there is a
    // close handler.
    OnClose = std::move(onClose);
    SetUpMenu();
    Timer = std::make_unique<QTimer>();
    Timer->setInterval(kMapRenderInterval);
    QObject::connect(Timer.get(), &QTimer::timeout, [this] {
        // A failed frame is counted and its text kept for the status. The timer goes on, so a
        // later tick can try again.
        try {
            TimerTick();
        } catch (const std::exception& e) {
            ++Stats.Failures;
            Stats.LastFailure = e.what();
            DebugPrintException(e);
        }
        // Runs on every tick, idle and failed ones included, so the published figures keep moving
        // even when nothing is drawn.
        PublishStatus();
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
        // The main window's wheel event brings no position, so the cursor's place in the panel is
        // used instead.
        events.MouseWheel = [this](int delta, bool& handled) {
            HandleMouseWheel(delta, GetCursorClientPos(), handled);
        };
        MainFormEvents = MainForm->AddEventHandlers(events);
        // Remembers which window issued the handler token. The destructor gives the token back
        // only if that same window is still the main one.
        MainFormOfEvents = MainForm;
    }
    // Asks for a first frame, which the timer then draws.
    Invalidate();
}

// Takes the view apart from the outside in: first everything that could still call it (drag, main
// window, timer), then the map and its renderers, then the drawing resources, and the panel last.
// The whole is in a try block because an exception leaving a destructor would end the program.
TQZMapRenderer::~TQZMapRenderer() {
    try {
        // A camera drag still under way holds a handler that points at this view, and may have an
        // image request open. Both must go before the object does.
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
        // No tick may come in while the members that a frame uses are being released.
        if (Timer) Timer->stop();
        Timer.reset();
        // A view closed while looking through a camera lets go of the camera's picture.
        if (IQZMapCalibratedCameraPtr camera = std::move(CalibratedCamera)) camera->EndCalibrationView();
        CalibrationShader.reset();
        ReleaseCurrentMap();
        Menu.reset();
        MenuRenderers.clear();
        Meshes.clear();
        // The surfaces and the swap chain go while the panel's native window, which the chain
        // presents to, still exists.
        ReleaseSceneSurfaces();
        ReleaseSwapChain();
        FreeMapTextures();
        // Deleting a widget still sends it events. With the filter taken off first these no longer
        // reach the view, and the filter object itself is freed only after the panel is gone.
        if (Panel && InputFilter) Panel->removeEventFilter(InputFilter.get());
        delete Panel;
        Panel = nullptr;
        InputFilter.reset();
    } catch (const std::exception& e) {
        DebugPrintException(e);
    }
}

void TQZMapRenderer::SetUpOwner(const TQZFloatRect& rect) {
    // Rounds to whole pixels. In the default rounding mode nearbyint sends halves to the even
    // neighbour, so 100.5 becomes 100 and 101.5 becomes 102. SetBounds must round in the same way,
    // or its test for an unchanged place would fail.
    const int left = int(std::nearbyint(rect.Left)), top = int(std::nearbyint(rect.Top));
    // At least one pixel each way, so that neither the swap chain nor the aspect ratio ever gets a
    // zero size.
    const int width = std::max(1, int(std::nearbyint(rect.Width))),
              height = std::max(1, int(std::nearbyint(rect.Height)));
    // Without a parent there is no panel, no input filter and later no swap chain. The view then
    // draws into whatever target is current.
    if (Parent) {
        Panel = new TQZScreenPanel(Parent);
        Panel->setObjectName(QStringLiteral("MapView"));
        // The swap chain needs a native window, which a plain child widget would not have.
        Panel->setAttribute(Qt::WA_NativeWindow);
        Panel->setGeometry(left, top, width, height);
        // Makes Qt report moves with no button held, which hovering over nodes depends on.
        Panel->setMouseTracking(true);
        // A paint request only asks for a frame. The drawing itself waits for the next timer tick.
        Panel->OnPaint = [this] { Invalidate(); };
        InputFilter = std::make_unique<TInputFilter>(this);
        Panel->installEventFilter(InputFilter.get());
        // Stays hidden until RenderFrame shows it in the first frame.
        Panel->hide();
    }
    // ViewRect starts at 0, 0 because it is in the panel's own coordinates. The place within the
    // parent is kept only in the panel's geometry.
    ViewRect = TQZFloatRect::Create(0, 0, float(width), float(height));
    Viewport = {0, 0, uint32_t(width), uint32_t(height), 0, 1};
}

// Any failure on the way leaves SwapChainId as it was. With an id of -1 SelectTarget does nothing
// and PresentTarget returns at once, so the rest of the view needs no special case.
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

// The id is forgotten even when the resource manager is already gone, so that a later call cannot
// use it again.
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

// Fills in the two lights once. The direction given here lasts until AimLights replaces it, which
// happens at the end if there is a device.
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
    // Copied after the direction is set, so the red light differs from the sun only in its
    // colours.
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
    // Forces the light downwards by at least half the viewing distance, however the eye looks. For
    // a level view along (0, 0, 10) the length is 10 and y becomes -5, so the light falls at about
    // 27 degrees. Looking up gives a downward light as well.
    direction.y = std::min(direction.y, -std::fabs(direction.y) - 0.5f * D3DXVec3Length(direction));
    D3DXVec3Normalize(&direction, direction);
    Sun.Direction = {direction.x, direction.y, direction.z};
    RedSun.Direction = Sun.Direction;
    gl->SetLight(0, Sun);
    gl->SetLight(1, RedSun);
    // Both lights are loaded but left off. RenderMeshes switches on light 0 for the models, so
    // pictures, lines and text stay unlit.
    gl->LightEnable(0, false);
    gl->LightEnable(1, false);
}

void TQZMapRenderer::SetUpMenu() {
    // Fills one menu with two groups of items: the unnamed group for normal use and "calib" for
    // the camera-calibration view. SetMenuGroup chooses between them, which is why the image
    // switch and the close item are added twice.
    Menu = std::make_unique<TFastMenu>(ViewRect, Parent);
    Menu->Show(0, nullptr, nullptr);
    using TItem = TFastMenu::TFastMenuItem;
    // Wraps a handler without arguments into the form the menu calls, and turns the texture number
    // into a loaded texture on the way.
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
        // The weak reference covers a view that is released before the event loop gets here. The
        // locked one keeps the view alive through OnClose, in which the owner may drop its own
        // reference.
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
    // Returns -1 for a number outside the table. Files are loaded on first request and then kept.
    // A file that is absent or fails to load leaves -1 behind, so the next request tries again.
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
    // Loads only the two calibration textures. The icons of the table are left at -1, for
    // GetTexture to fetch when they are asked for.
    Textures.fill(-1);
    if (!DirectX) return;
    constexpr uint32_t kBack = 0x00505050; // VCL colour of (80, 80, 80): keyed out
    const QSize textSize(512, 64);
    const QImage text = CreateOutlinedTextBitmapEx("Invalid Calibration", kBack, 0xFF800000, 0xFFFF0000,
                                                   0xFF800000, 1, 1, textSize, 25, saCenter, saCenter);
    // Without them the calibration overlay only lacks its text and hint: the view still opens.
    try {
        InvalidCalibrationTexture = DirectX->CreateAlphaTextureFromBitmap(text, kBack, 0, 0);
        // The hint picture is optional: a null image leaves its texture id untouched.
        const QImage hint = HelperBitmaps().MapCalibHint;
        if (!hint.isNull()) CalibHintTexture = DirectX->CreateTextureFromBitmap(hint, QSize(500, 400), 1);
    } catch (const std::exception& e) {
        DebugPrintException(e);
    }
}

void TQZMapRenderer::FreeMapTextures() {
    // Ids are cleared even if the resource manager has already gone, since there is then nothing
    // left to give them back to.
    for (int& id : Textures)
        if (id >= 0 && QZDirectXResources) QZDirectXResources->ReleaseTexture(id);
    Textures.fill(-1);
    for (int* id : {&InvalidCalibrationTexture, &CalibHintTexture}) {
        if (*id >= 0 && QZDirectXResources) QZDirectXResources->ReleaseTexture(*id);
        *id = -1;
    }
}

void TQZMapRenderer::RestoreVertexFormat() {
    // Map quads are sent in this vertex format, while node renderers, menus and previews may leave
    // another one set. It is called after each of them, so the next draw reads its vertices
    // correctly.
    if (DirectX && DirectX->GetDevice()) DirectX->GetDevice()->SetFVF(D3DFVF_MAPVERTEX);
}

// ---------------------------------------------------------------------------------------------------------
// Fast mode and the timer

void TQZMapRenderer::BeginFastMode(std::source_location where) {
    // Fast mode makes NeedsFrame answer true on every tick. Calls are counted, so several users
    // can hold it at once and it ends with the last of them. The place of the call goes only to
    // the log.
    FastMode = true;
    ++FastModeCount;
    if (DebugOutput) DebugOutput("FAST: " + Where(where));
}

void TQZMapRenderer::EndFastMode(std::source_location where) {
    if (DebugOutput) DebugOutput("NORMAL: " + Where(where));
    // A stray end never drives the count below zero.
    int32_t count = FastModeCount.load();
    // A failed exchange loads the current value into count, so the loop tries again with fresh
    // data and stops if another thread has reached zero meanwhile.
    while (count > 0 && !FastModeCount.compare_exchange_weak(count, count - 1)) {
    }
    // With two holders the first end finds 2, stores 1 and leaves fast mode on. The second finds
    // 1, stores 0 and switches it off. An extra end finds 0, skips the loop and switches it off
    // again without harm to the count.
    if (count <= 1) {
        FastModeCount = 0;
        FastMode = false;
        if (DebugOutput) DebugOutput("OFF: " + Where(where));
    }
}

bool TQZMapRenderer::NeedsFrame() {
    // The answer decides whether a tick costs anything, so the plain flags come first and the walk
    // through the open menus later.
    if (RedrawRequested || PictureRedrawRequested || FastMode) return true;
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
    ++Stats.Ticks;
    // An idle view draws nothing: only what changed, a live picture that arrived or a running animation asks
    // for a frame.
    if (!NeedsFrame()) return;
    // Taken before drawing. Content that arrives during the frame then differs from this number,
    // and the next tick draws again instead of missing it.
    DrawnGeneration = MapContentGeneration();
    try {
        RenderFrame();
    } catch (...) {
        // The time is recorded for a failed frame too, and the exception goes on to the timer's
        // handler, which counts it.
        LastFrameTick = Clock->NowMs();
        throw;
    }
    LastFrameTick = Clock->NowMs();
}

void TQZMapRenderer::SetOwnTimerRunning(bool running) {
    // While the timer is stopped, no tick looks for changes: Invalidate only sets the wish for a
    // frame, and whoever stopped the timer has to drive TimerTick itself.
    if (!Timer) return;
    if (running)
        Timer->start();
    else
        Timer->stop();
}

// ---------------------------------------------------------------------------------------------------------
// Maps and nodes

void TQZMapRenderer::ShowNode(const IQZMapPtr& map, const IQZMapNodePtr& node) {
    // The casts turn an object of another kind into null. A null map clears the view, and a null
    // node means the map's root is shown.
    SetMap(std::dynamic_pointer_cast<TQZMap>(map), std::dynamic_pointer_cast<TQZMapNode>(node));
}

IQZMapNodePtr TQZMapRenderer::GetCurrentNode() {
    return CurrentRenderer ? CurrentRenderer->GetNode() : nullptr;
}

// Undoes SetMap. The listener goes before the renderers, so no change report can reach a tree that
// is being taken apart. The current node is dropped while Map is still set, which saves its camera
// position, releases its picture and reports the change through OnNodeChanged.
void TQZMapRenderer::ReleaseCurrentMap() {
    ForgetScene();
    if (!Map) return;
    // A reference of its own keeps the map alive until the end of the function, although Map is
    // cleared on the way.
    TQZMapPtr map = Map;
    map->CloseSessions();
    map->RemoveListener(MapListener);
    MapListener = 0;
    SetCurrentNodeRenderer(nullptr);
    // Cleared only after SetCurrentNodeRenderer, which still needs the hovered renderer to close
    // its menu.
    HoverRenderer = nullptr;
    MenuRenderers.clear();
    Map = nullptr;
    if (RootRenderer) {
        // The member is emptied first and the tree let go through the local, so anything called
        // meanwhile finds no root rather than one on its way out.
        IQZMapNodeRendererPtr root = std::move(RootRenderer);
        RootRenderer = nullptr;
        root->SetParentRenderer(nullptr);
    }
}

void TQZMapRenderer::SetMap(const TQZMapPtr& map, const TQZMapNodePtr& node) {
    // Swapping no map for no map needs no work, and ReleaseMapRenderer can rely on that.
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
    // Must be set before a node is looked up, because FindNodeRenderer gives null while there is
    // no map.
    Map = map;
    if (!map) {
        Invalidate();
        return;
    }
    // The map keeps the listener, so it gets a weak reference. A strong one would let the map hold
    // the view alive.
    std::weak_ptr<TQZMapRenderer> self = weak_from_this();
    MapListener = map->AddListener(
        [self](TQZMap&, const TQZMapNodePtr& parent, TQZMapNodeChange kind, const TQZMapNodePtr& changed) {
            if (auto view = self.lock()) view->OnMapChanged(parent, kind, changed);
        });
    // A starting position for the new map. SetCurrentNodeRenderer below then asks the node's
    // renderer for its own position.
    SetCamera({-50, 30, -50}, {0, 0, 0});
    map->OpenSessions();
    if (TQZMapNodePtr root = map->GetRoot()) RootRenderer = root->CreateRenderers(shared_from_this());
    // A node that has no renderer in this map gives null. The view then shows just the background,
    // without falling back to the root.
    IQZMapNodeRendererPtr current = node ? FindNodeRenderer(node) : RootRenderer;
    SetCurrentNodeRenderer(current);
    Invalidate();
}

// Keeps the renderer tree in step with the map tree. A change below a parent that has no renderer
// is ignored, since there is nowhere to attach it. Kinds other than added and removed only ask for
// a new frame.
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
        // Every place that refers to the removed renderer is cleared before it leaves the tree.
        if (HoverRenderer == renderer) HoverRenderer = nullptr;
        std::erase(MenuRenderers, renderer);
        // If the removed node is the one on show, the view steps up to its parent. This comes
        // before the child is detached, while its camera position and picture can still be handled
        // in the normal way.
        if (CurrentRenderer == renderer) SetCurrentNodeRenderer(parentRenderer);
        parentRenderer->RemoveChildRenderer(renderer);
    }
    Invalidate();
}

namespace {
// Looks at a renderer before its children and returns the first match, so among duplicates the one
// found earliest in child order wins. A null renderer counts as no match, which covers an empty
// tree and empty child slots.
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

// Compares the node type as well as the id, so only a camera node can match.
IQZMapNodeRendererPtr TQZMapRenderer::FindCameraRenderer(const TGUID& cameraID) {
    if (!Map) return nullptr;
    return FindDepthFirst(RootRenderer, [&](const IQZMapNodeRendererPtr& r) {
        TQZMapNodePtr node = r->GetNode();
        return node && node->GetNodeType() == mntCamera && node->GetCameraID() == cameraID;
    });
}

// Each node renderer is asked to keep 2D and 3D positions apart: slot 0 for the flat view and slot
// 1 for every other mode. Load and save must use the same slot rule.
void TQZMapRenderer::SaveCameraPosForCurrentNode() {
    if (CurrentRenderer)
        CurrentRenderer->SetCameraPosition(Camera.GetEye(), Camera.GetLookAt(), ViewMode == 0 ? 0 : 1, Zoom);
}

void TQZMapRenderer::LoadCameraPosForCurrentNode() {
    if (!CurrentRenderer) return;
    D3DXVECTOR3 eye, lookAt;
    // Starts from the present zoom, so a renderer that leaves the value alone changes nothing.
    double zoom = Zoom;
    CurrentRenderer->GetCameraPosition(eye, lookAt, ViewMode == 0 ? 0 : 1, zoom);
    Camera.SetView(eye, lookAt);
    // Zoom must stay positive and finite because ChangeView divides by it. A stored value that
    // breaks this is dropped, and the present zoom stays.
    if (ViewMode == 0 && zoom > 0 && std::isfinite(zoom)) {
        Zoom = zoom;
        ApplyProjection();
    }
    AimLights();
}

// Moves the view to another node. The order is fixed: the camera position is saved while
// CurrentRenderer is still the old one and loaded once it is the new one. Null is allowed and
// leaves no node on show.
void TQZMapRenderer::SetCurrentNodeRenderer(const IQZMapNodeRendererPtr& renderer) {
    if (HoverRenderer) HoverRenderer->ShowMenu(false, nullptr);
    SaveCameraPosForCurrentNode();
    TQZMapNodePtr oldNode = CurrentRenderer ? CurrentRenderer->GetNode() : nullptr;
    // The shown node holds its picture (a building also holds 3D and fast mode) while it is current.
    IQZMapNodeRendererPtr old = CurrentRenderer;
    // Setting the same renderer again neither releases nor acquires, so the two calls stay paired
    // for each renderer.
    if (old && old != renderer) old->ReleaseCurrentImage();
    CurrentRenderer = renderer;
    if (renderer && renderer != old) renderer->AcquireCurrentImage();
    TQZMapNodePtr newNode = renderer ? renderer->GetNode() : nullptr;
    // Reports nodes, not renderers, and only a real change: selecting the node already on show
    // calls nobody.
    if (OnNodeChanged && newNode != oldNode) OnNodeChanged(newNode, oldNode);
    LoadCameraPosForCurrentNode();
    Invalidate();
}

// At the root there is no parent and the view stays where it is.
void TQZMapRenderer::GoBack() {
    if (!CurrentRenderer) return;
    if (IQZMapNodeRendererPtr parent = CurrentRenderer->GetParentRenderer()) SetCurrentNodeRenderer(parent);
    Invalidate();
}

void TQZMapRenderer::UpdateHover(bool force) {
    // While a node's menu is open the hovered node is frozen, so moving towards the menu does not
    // change the node it belongs to. Force overrides this.
    if (!force && !MenuRenderers.empty()) return;
    // No node is hovered while a calibration mode or the camera-calibration view runs.
    if (Measure.Mode != kMapCalibNone || CalibratedCamera) {
        HoverRenderer = nullptr;
        return;
    }
    // A picker set from outside takes the place of the usual search among the current node's
    // children.
    if (HoverPicker)
        HoverRenderer = HoverPicker(GetCursorClientPos());
    else
        HoverRenderer = CurrentRenderer ? CurrentRenderer->PickChild(GetCursorClientPos()) : nullptr;
}

void TQZMapRenderer::OnNodeMenu(const IQZMapNodeRendererPtr& renderer, int kind) {
    if (!renderer) return;
    if (kind == kMapNodeMenuOpened) {
        // A renderer may report its menu as opened more than once. A second entry here would make
        // RenderMenus draw that menu twice.
        if (std::find(MenuRenderers.begin(), MenuRenderers.end(), renderer) == MenuRenderers.end())
            MenuRenderers.push_back(renderer);
    } else if (kind == kMapNodeMenuClosed) {
        std::erase(MenuRenderers, renderer);
        // While a menu fades out the pointer's moves leave the hovered node alone; once the last one is gone,
        // the node under the pointer now is the one a click acts on, not the one it left the menu over.
        if (MenuRenderers.empty()) UpdateHover(false);
    }
    Invalidate();
}

// ---------------------------------------------------------------------------------------------------------
// Camera and projection

void TQZMapRenderer::SetCamera(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt) {
    // The lights are set relative to the view direction, so a camera move has to be followed by
    // AimLights.
    Camera.SetView(eye, lookAt);
    AimLights();
}

void TQZMapRenderer::ApplyProjection() {
    // Rebuilds the projection from the view's size, mode and zoom, and must run after a change to
    // any of them. Zoom is pixels per map unit in 2D: 800 pixels at zoom 4 show 200 units across.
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
    // In the 2D view the planes are only stored. They take effect when ChangeView switches to 3D
    // and applies the projection.
    FarPlane = 3000, NearPlane = 1;
    if (ViewMode != 0) ApplyProjection();
}

void TQZMapRenderer::SetClipPlanes(double nearPlane, double farPlane) {
    NearPlane = nearPlane, FarPlane = farPlane;
    // Keeps the field of view the camera has now, whereas ApplyProjection goes back to 45 degrees
    // outside the calibration view.
    Camera.SetPerspective(Camera.GetFOV(), ViewRect.Width / std::max(1.0f, ViewRect.Height), float(nearPlane),
                          float(farPlane));
}

// Switches between 2D and 3D so that the ground around the look-at point keeps its size on screen.
// With a 45 degree field of view, a height of 600 pixels and a distance of 100, the view covers 2
// * 0.414 * 100 = 82.8 units, giving a zoom of 600 / 82.8 = 7.24. Going back, 600 / 7.24 / 2 /
// 0.414 gives the distance of 100 again.
void TQZMapRenderer::ChangeView() {
    const D3DXVECTOR3 eye = Camera.GetEye(), lookAt = Camera.GetLookAt();
    // The tangent of half the 45 degree field of view that ApplyProjection uses. The two have to
    // change together.
    const double tan8 = std::tan(std::numbers::pi / 8);
    if (ViewMode != 0) {
        Saved3DEye = eye;
        Saved3DDir = lookAt - eye;
        const double distance = D3DXVec3Length(Saved3DDir);
        ViewMode = 0;
        // The eye goes straight above the look-at point. The tiny offset in z keeps the direction
        // from being exactly vertical, where a view matrix with an upright Y axis would have no
        // sideways direction.
        SetView({lookAt.x, eye.y, lookAt.z - 0.001f}, lookAt);
        // A zero distance would give an endless zoom: the zoom stays then.
        if (distance > 0 && std::isfinite(distance))
            Zoom = std::min(400.0, std::max(0.01, ViewRect.Height / (2 * tan8 * distance)));
    } else {
        // The distance from which the 3D view covers the same height as the present zoom.
        const double h = ViewRect.Height / Zoom / 2 / tan8;
        const float length = D3DXVec3Length(Saved3DDir);
        ViewMode = 1;
        // The eye goes back along the saved direction, so tilt and heading return as they were,
        // while the place and the zoom chosen in 2D carry over. Without a saved direction the view
        // is left alone.
        if (length > 0) SetView(lookAt - Saved3DDir * float(h / length), lookAt);
    }
    ApplyProjection();
    AimLights();
    Invalidate();
}

// In 2D the real eye height says nothing about scale, so it is replaced by the height from which a
// 45 degree view would show the same area. For 600 pixels at zoom 2 that is 300 / 2 / 0.414, about
// 362. Render3DCaption sizes its captions by it.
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
    // A cursor source set from outside replaces the real pointer. Without a panel the answer is
    // (-1, -1), a point outside the view.
    if (CursorSource) return CursorSource();
    return Panel ? Panel->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
}

// Turns a point of the panel into a ray for picking. The world matrix decides the space of the
// result: Identity gives a ray in map coordinates, a model's own matrix gives one in that model's
// coordinates.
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
    return GroundPointAt(GetCursorClientPos(), point);
}

bool TQZMapRenderer::GroundPointAt(QPoint at, D3DXVECTOR3& point) {
    D3DXVECTOR3 origin, direction;
    GetRay(at.x(), at.y(), origin, direction, Identity());
    // A ray running level with the ground never meets it. The point is then left unset, so callers
    // must look at the result first.
    if (std::fabs(direction.y) < 1e-9f) return false;
    // The ground is the plane y = 0. From a height of 100 with a direction y of -0.5 this gives t
    // = 200.
    const float t = -origin.y / direction.y;
    point = origin + direction * t;
    return true;
}

IQZMapModelRendererPtr TQZMapRenderer::ModelRenderer(const TGUID& modelID) {
    // Null covers every case without a usable model: no id, no map, no manager or an item of
    // another kind. The callers take it as nothing to draw or to hit.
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
    // The test runs in the model's own space, so the model needs no transformed copy. The hit is
    // carried back to map coordinates below.
    GetRay(point.x(), point.y(), origin, direction, world);
    D3DXVECTOR3 local;
    if (!model->Intersect(origin, direction, local)) return false;
    D3DXVec3TransformCoord(&hit, local, world);
    return true;
}

bool TQZMapRenderer::GetModelBounds(const TGUID& modelID, D3DXVECTOR3& boxMin, D3DXVECTOR3& boxMax) {
    IQZMapModelRendererPtr model = ModelRenderer(modelID);
    if (!model) return false;
    // With Identity the box is in the model's own coordinates. Callers have to place it
    // themselves.
    model->GetBoundingBox(Identity(), boxMin, boxMax);
    return true;
}

void TQZMapRenderer::AddMesh(const TGUID& modelID, const D3DXMATRIX& world, float scale, bool highlight) {
    // Only queues the model. It is drawn by the next RenderMeshes, which also empties the queue,
    // so a renderer adds its models again for each frame it draws.
    TMapMesh mesh;
    mesh.World = world, mesh.ModelID = modelID, mesh.Scale = scale, mesh.Highlight = highlight;
    // With row vectors the fourth row of the matrix holds the translation, which is the model's
    // place on the map.
    mesh.Position = {world(3, 0), world(3, 1), world(3, 2)};
    Meshes.push_back(mesh);
}

void TQZMapRenderer::AddMeshWithCaption(const TGUID& modelID, const D3DXMATRIX& world, float scale,
                                        const TQZMapCaptionData& caption, bool highlight) {
    AddMesh(modelID, world, scale, highlight);
    // AddMesh has just put the entry at the end, so back() is the one to complete.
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

// Gives the side in map units that covers a fixed number of pixels, so icons keep their size at
// any zoom. In 3D one pixel is distance * 2 * tan(fov / 2) / height: at distance 100, 45 degrees
// and 600 pixels that is about 0.138 units.
float TQZMapRenderer::StandInSize(const D3DXVECTOR3& at, float scale) {
    float perPixel = 1;
    if (ViewMode == 0) {
        // The 2D view shows ViewRect.Width / Zoom map units across its width.
        perPixel = float(1.0 / (Zoom > 0 && std::isfinite(Zoom) ? Zoom : 1.0));
    } else {
        const float distance = D3DXVec3Length(at - Camera.GetEye());
        perPixel = distance * 2 * std::tan(Camera.GetFOV() / 2) / std::max(1.0f, ViewRect.Height);
    }
    // An icon exactly at the eye has distance 0, and odd camera values may give something not
    // finite. One unit per pixel is used then. Writing the test as a negation also catches NaN.
    if (!(perPixel > 0) || !std::isfinite(perPixel)) perPixel = 1;
    return kMapStandInPixels * perPixel * (scale < 1 ? 0.5f : 1.0f);
}

void TQZMapRenderer::StandInBox(const D3DXVECTOR3& at, float scale, D3DXVECTOR3& boxMin,
                                D3DXVECTOR3& boxMax) {
    // The box serves both views. In 2D the icon lies flat at the place itself, in 3D it stands on
    // it. With a side of 8 the box runs from 4 below to 12 above, and even a highlighted icon, 10
    // high, stays under its top.
    const float half = StandInSize(at, scale) / 2;
    boxMin = {at.x - half, at.y - half, at.z - half};
    boxMax = {at.x + half, at.y + 3 * half, at.z + half};
}

bool TQZMapRenderer::PickStandIn(QPoint point, const D3DXMATRIX& world, float scale, D3DXVECTOR3& hit) {
    // Only the position is taken from the matrix. The icon turns to the viewer by itself, so the
    // node's rotation does not matter, and the ray is taken in map coordinates to match the box.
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
    // Corners in strip order: top left, top right, bottom left, bottom right. The texture's v runs
    // downwards, so the upper corners get 0.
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
        // Turns the quad so that its local +Z points away from the eye. For an icon straight ahead
        // along +Z the angle comes out as 0, for one along +X as 90 degrees.
        D3DXMatrixRotationY(&rotation, float(std::atan2(-dx, -dz) + std::numbers::pi));
        // The quad is centred on its origin, so raising it by half its side puts the lower edge on
        // the node's place.
        lift = half;
    }
    D3DXMatrixTranslation(&translation, mesh.Position.x, mesh.Position.y + lift, mesh.Position.z);
    D3DXMatrixMultiply(&world, rotation, translation);
    TQZGLDevice* gl = DirectX->GetDevice();
    // Puts culling and the world matrix back on every way out, an exception from the draw
    // included.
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
    // The same place and size need no work, which avoids rebuilding the swap chain each time a
    // layout repeats itself.
    if (Panel && Panel->geometry() ==
                     QRect(int(std::nearbyint(rect.Left)), int(std::nearbyint(rect.Top)), width, height))
        return;
    // Without a panel the position has no meaning, so only the size is compared.
    if (!Panel && ViewRect.Width == float(width) && ViewRect.Height == float(height)) return;
    ReleaseSceneSurfaces();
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
    // Remembered even without a menu, because NeedsFrame and RenderFrame test this flag and not
    // the menu's own state.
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
    // NeedsFrame sees this flag and keeps frames coming until RenderClickCircle clears it.
    ClickCircleActive = true;
    ClickCircleStart = Clock->NowMs();
    ClickCircleCentre = centre;
    Invalidate();
}

// ---------------------------------------------------------------------------------------------------------
// Frames

void TQZMapRenderer::SelectTarget() {
    // A view without its own swap chain draws into the target that is already selected.
    if (SwapChainId >= 0) DirectX->SelectSwapChain(SwapChainId);
}

void TQZMapRenderer::PresentTarget() {
    if (SwapChainId < 0) return;
    // The chain is looked up by id at each use. Presenting is skipped while the panel is hidden or
    // has no native window.
    if (TQZDirectXSwapChain* chain = QZDirectXResources->GetSwapChain(SwapChainId))
        if (chain->SwapChain && Panel && Panel->windowHandle() && Panel->isVisible())
            chain->SwapChain->Present(nullptr, nullptr, Panel->windowHandle());
}

// Draws a loading text before the first real frame, which may take long because it is the first to
// ask for pictures and models.
void TQZMapRenderer::FirstClear() {
    TQZGLDevice* gl = DirectX->GetDevice();
    SelectTarget();
    gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kMapBackgroundColour, 1.0f, 0);
    gl->BeginScene();
    // Ends the scene if drawing throws. The test for an open scene keeps it from being ended a
    // second time after the normal EndScene below.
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
    // The device is shared, so its usual back buffer is selected again for whoever draws next.
    if (SwapChainId >= 0) DirectX->SelectBackBuffer();
}

// The view's panel carries its drawing figures as the "viewStatus" property, which the walk hook reads when
// a map view does not show what it should.
void TQZMapRenderer::PublishStatus() {
    if (!Panel) return;
    // A dash stands for no node, so the status text keeps its shape.
    const auto nameOf = [](const IQZMapNodeRendererPtr& renderer) {
        const TQZMapNodePtr node = renderer ? renderer->GetNode() : nullptr;
        return node ? QString::fromStdString(node->GetDisplayName()) : QStringLiteral("-");
    };
    Panel->setProperty("viewStatus", QStringLiteral("frames %1 ticks %2 busy %3 failures %4 shown %5 node %6 "
                                                    "hover %7 menus %8 last failure: %9")
                                         .arg(Stats.Frames)
                                         .arg(Stats.Ticks)
                                         .arg(Stats.BusySkips)
                                         .arg(Stats.Failures)
                                         .arg(int(Panel->isVisible()))
                                         .arg(nameOf(CurrentRenderer), nameOf(HoverRenderer))
                                         .arg(MenuRenderers.size())
                                         .arg(QString::fromStdString(Stats.LastFailure)));
}

// Draws one frame: device check, first-frame text, saving of the device state, the scene itself,
// then presenting. It does not allow itself to be entered twice. Anything that runs events in the
// middle of a frame and asks for another one only raises the busy counter.
void TQZMapRenderer::RenderFrame() {
    if (InFrame) ++Stats.BusySkips;
    if (InFrame || !DirectX || !DirectX->GetDevice()) return;
    InFrame = true;
    // Clears the flag on every way out. If an exception left it set, the view would never draw
    // again.
    struct TNotInFrame {
        bool& Flag;
        ~TNotInFrame() { Flag = false; }
    } notInFrame{InFrame};
    TQZGLDevice* gl = DirectX->GetDevice();
    // After a lost device the kept scene can no longer be trusted to match, so it is forgotten and
    // a whole frame is asked for as well.
    if (DirectX->CheckDeviceLost() == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ForgetScene();
        Invalidate();
    }
    // FirstFrameDone is set only at the very end, so a first frame that fails begins with the
    // loading text again.
    if (!FirstFrameDone) {
        FirstClear();
        if (OnFrameHook) OnFrameHook(0);
    }
    if (Panel && !Panel->isVisible()) Panel->show();
    // Only a new live picture asked for this frame: the current node's scene may come back from what the
    // last whole frame kept.
    const bool pictureOnly = !RedrawRequested && !FastMode && !CalibratedCamera;
    // The requests are cleared before drawing. One made while the frame is being drawn then
    // survives and gets a frame of its own.
    RedrawRequested = false;
    PictureRedrawRequested = false;
    // One value for the whole frame, so that looking for the kept scene and storing a new one use
    // the same key even if content arrives in between.
    FrameGeneration = MapContentGeneration();
    ReusingScene = false;
    ++Stats.Frames;
    FrameCameras.clear();

    // Saved and put back at every exit.
    struct TSaved {
        TQZMapRenderer* View;
        TQZGLDevice* Gl;
        TQZViewport Viewport;
        D3DMATRIX ViewM, WorldM, ProjM;
        ~TSaved() {
            // The scene has to be closed first if an exception left it open. The rest returns the
            // shared device to the state the other drawing code expects, with screen vertices and
            // no depth test.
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
            // Models still queued after a failed frame must not turn up in the next one.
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
    if (!MapViewFiltersAnisotropically(gl->Caps())) {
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
    // Item places depend on the size of the view, so the row is laid out again for each frame.
    if (Menu) Menu->ArrangeInRow(ViewRect, Viewport);

    SelectTarget();
    // Set a second time because selecting a render target in Direct3D resets the viewport to the
    // whole target.
    gl->SetViewport(Viewport);
    // Has to come after SelectTarget, because the kept picture is copied into the target that is
    // current. The copy brings both colour and depth, so the clear is needed only when it was not
    // made.
    ReusingScene = pictureOnly && Map && CurrentRenderer && RestoreScene();
    if (!ReusingScene) gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kMapBackgroundColour, 1.0f, 0);
    gl->BeginScene();
    if (OnFrameHook) OnFrameHook(1);
    if (Map) {
        // What is drawn later lies on top: the node, then selection progress and node menus, the
        // name in the corner, the calibration marks, the view's own menu and last the click
        // circle.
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
    // Reached only by a complete frame. After a failed one the list of drawn cameras could be
    // short, and cameras would wrongly be told that they had left.
    TellCamerasLeftOut();
}

// Two keys are equal only if the frame would show the same scene. The zoom needs no field because
// it is part of the projection. Matrices are compared byte by byte, which can at worst call equal
// views different and cost one whole frame.
bool TQZMapRenderer::TSceneKey::operator==(const TSceneKey& other) const {
    return Map == other.Map && Node == other.Node && Hover == other.Hover &&
           std::memcmp(&View, &other.View, sizeof(View)) == 0 &&
           std::memcmp(&Projection, &other.Projection, sizeof(Projection)) == 0 &&
           Viewport.X == other.Viewport.X && Viewport.Y == other.Viewport.Y &&
           Viewport.Width == other.Viewport.Width && Viewport.Height == other.Viewport.Height &&
           ViewMode == other.ViewMode && Generation == other.Generation && SwapChain == other.SwapChain;
}

TQZMapRenderer::TSceneKey TQZMapRenderer::CurrentSceneKey() {
    TSceneKey key;
    // The pointers serve only for comparison and keep nothing alive. ReleaseCurrentMap calls
    // ForgetScene, so a new map at an old address cannot match a stale key.
    key.Map = Map.get();
    key.Node = CurrentRenderer.get();
    key.Hover = HoverRenderer.get();
    key.View = Camera.GetView();
    key.Projection = Camera.GetProjection();
    key.Viewport = Viewport;
    key.ViewMode = ViewMode;
    key.Generation = FrameGeneration;
    key.SwapChain = SwapChainId;
    return key;
}

void TQZMapRenderer::ForgetScene() {
    // Only the contents are given up. The surfaces stay allocated for the next scene, and
    // ReleaseSceneSurfaces is the call that frees them.
    SceneValid = false;
    SceneMeshes.clear();
}

void TQZMapRenderer::ReleaseSceneSurfaces() {
    ForgetScene();
    if (!QZDirectXResources) return;
    for (int* id : {&SceneColourId, &SceneDepthId})
        if (*id >= 0) QZDirectXResources->ReleaseSurface(*id);
    SceneColourId = SceneDepthId = -1;
}

// Hands out the pair of surfaces for the kept scene. Either both are valid and as large as the
// viewport, or the result is false and the scene is simply not kept.
bool TQZMapRenderer::SceneSurfaces(TQZGLSurfacePtr& colour, TQZGLSurfacePtr& depth) {
    colour = depth = nullptr;
    if (!QZDirectXResources || !DirectX) return false;
    const uint32_t width = Viewport.Width, height = Viewport.Height;
    const auto surfaceOf = [&](int id) -> TQZGLSurfacePtr {
        TQZDirectXSurface* record = id >= 0 ? QZDirectXResources->GetSurface(id) : nullptr;
        if (!record || !record->Surface || record->Surface->Width() != width ||
            record->Surface->Height() != height)
            return nullptr;
        return record->Surface;
    };
    colour = surfaceOf(SceneColourId), depth = surfaceOf(SceneDepthId);
    if (colour && depth) return true;
    // Made on first use, again at a new size or when a reset could not make them again.
    ReleaseSceneSurfaces();
    if (QZDirectXResources->CreateRenderTarget(DirectX, width, height, D3DFMT_A8R8G8B8, 0, 0, false,
                                               SceneColourId) != D3D_OK ||
        QZDirectXResources->CreateDepthStencilSurface(DirectX, width, height, D3DFMT_D24S8, SceneDepthId) !=
            D3D_OK) {
        // If the second surface fails, the first is of no use alone, so both are given back.
        ReleaseSceneSurfaces();
        return false;
    }
    colour = surfaceOf(SceneColourId), depth = surfaceOf(SceneDepthId);
    return colour && depth;
}

// Copies the target as it stands right after the current node was drawn, together with everything
// a later frame needs to go on from that point. A false result costs no more than a whole redraw
// next time.
bool TQZMapRenderer::KeepScene() {
    TQZGLDevice* gl = DirectX->GetDevice();
    const TQZGLSurfacePtr target = gl->GetRenderTarget(), targetDepth = gl->GetDepthStencilSurface();
    if (!target || !targetDepth) return false;
    TQZGLSurfacePtr colour, depth;
    if (!SceneSurfaces(colour, depth)) return false;
    const TQZRect rect{0, 0, int32_t(Viewport.Width), int32_t(Viewport.Height)};
    if (gl->CopyTarget(target, targetDepth, colour, depth, rect) != D3D_OK) return false;
    // Weak references only: a default-pool surface held here would keep the device from being reset.
    SceneColour = colour, SceneDepth = depth, SceneBackBuffer = target, SceneTargetDepth = targetDepth;
    // Drawing the node also leaves render states and a texture behind. A frame that skips the
    // drawing has to find the same ones.
    SceneStates = gl->SaveStates();
    SceneTexture = gl->GetTexture(0);
    // These models are queued but not drawn yet, so they are not in the copied picture and have to
    // be queued again when it is put back.
    SceneMeshes = Meshes;
    SceneKey = CurrentSceneKey();
    ++Stats.ScenesKept;
    return true;
}

bool TQZMapRenderer::RestoreScene() {
    // The cheap tests come first. Any difference in node, hover, camera, size or content means the
    // whole scene has to be drawn.
    if (!SceneValid || !(CurrentSceneKey() == SceneKey)) return false;
    TQZGLDevice* gl = DirectX->GetDevice();
    const TQZGLSurfacePtr target = gl->GetRenderTarget(), targetDepth = gl->GetDepthStencilSurface();
    TQZGLSurfacePtr colour, depth;
    // A reset makes every surface anew (their pixels are gone): the kept ones must be the very same.
    if (!target || !targetDepth || target != SceneBackBuffer.lock() ||
        targetDepth != SceneTargetDepth.lock() || !SceneSurfaces(colour, depth) ||
        colour != SceneColour.lock() || depth != SceneDepth.lock())
        return false;
    const TQZRect rect{0, 0, int32_t(Viewport.Width), int32_t(Viewport.Height)};
    // If the copy fails, the caller clears the target and draws everything, so nothing of a
    // partial copy remains.
    if (gl->CopyTarget(colour, depth, target, targetDepth, rect) != D3D_OK) return false;
    ++Stats.ScenesReused;
    return true;
}

// Compares the cameras of the last complete frame with those of this one. If A and B were drawn
// before and B and C now, A gets LeftView, and B and C are remembered. Weak references let a
// camera that was removed in between drop out.
void TQZMapRenderer::TellCamerasLeftOut() {
    std::vector<IQZMapNodeRendererPtr> drawn = std::move(FrameCameras);
    // A moved-from vector has no specified contents, so it is emptied explicitly.
    FrameCameras.clear();
    for (const std::weak_ptr<IQZMapNodeRenderer>& weak : ShownCameras)
        if (IQZMapNodeRendererPtr renderer = weak.lock();
            renderer && std::find(drawn.begin(), drawn.end(), renderer) == drawn.end())
            if (auto* frame = dynamic_cast<IQZMapCameraRendererFrame*>(renderer.get())) frame->LeftView();
    ShownCameras.assign(drawn.begin(), drawn.end());
}

void TQZMapRenderer::RenderMenus() {
    // Works on a copy, because a menu that finishes closing while it is drawn may report to
    // OnNodeMenu, which erases from MenuRenderers.
    const std::vector<IQZMapNodeRendererPtr> open = MenuRenderers;
    for (const IQZMapNodeRendererPtr& renderer : open)
        renderer->RenderMenu(DirectX);
    RestoreVertexFormat();
}

// Draws the current node (tag 0) in full and its direct children (tag 1) as models. The order is
// the node's picture, footprints, other children, their models, the cameras with theirs, and a
// camera preview on top. The list holds references, so no renderer can go away in the middle.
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
        if (first) {
            first = false;
            // The current node alone is the kept scene: the footprints and projected pictures lie over it,
            // and the models of its children (drawn after the footprints) stay in every frame, so a frame
            // that puts the scene back draws exactly what a whole frame draws.
            TQZGLDevice* gl = DirectX->GetDevice();
            if (ReusingScene) {
                gl->RestoreStates(SceneStates);
                gl->SetTexture(0, SceneTexture.lock());
                Meshes = SceneMeshes;
            } else {
                // A camera that is itself the current node is not drawn here. Like the other
                // cameras it comes in the last loop, after the models.
                if (!isCamera(renderer)) draw(renderer, tag);
                // Must stay between drawing the node and the footprints: later, the copy would
                // contain things that change from frame to frame.
                SceneValid = KeepScene();
            }
            std::vector<IQZMapNodeRendererPtr> renderers;
            for (const auto& entry : list)
                renderers.push_back(entry.first);
            RenderCameraFrustums(renderers);
            continue;
        }
        if (!isCamera(renderer)) draw(renderer, tag);
    }
    // Draws what the node and the other children have queued and empties the queue. The later
    // calls then handle only what the cameras and the preview have added.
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
    // Returning here leaves FrameCameras empty, so the cameras shown before are told that they
    // left the view.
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
    // The footprints lie flat on the plan. Without the depth test they cannot flicker against it,
    // and without depth writes they do not hide the models drawn later.
    gl->SetRenderState(D3DRS_ZENABLE, 0);
    gl->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    // PTZ cameras draw their viewing-distance circle under the batched footprints.
    for (const IQZMapNodeRendererPtr& renderer : list)
        if (auto* frame = dynamic_cast<IQZMapCameraRendererFrame*>(renderer.get())) {
            // Footprints are collected here and drawn with two calls at the end, instead of two
            // per camera.
            frame->AddFootprintToBatch(triangles, triangleCount, lines, lineCount);
            frame->RenderViewDistanceCircle(DirectX);
            // Records the camera as shown in this frame, for TellCamerasLeftOut.
            FrameCameras.push_back(renderer);
        }
    // The circles drawn in the loop may have changed the texture and the vertex format, so both
    // are set again for the batches.
    gl->SetTexture(0, nullptr);
    gl->SetFVF(D3DFVF_MAPVERTEX);
    // Three vertices make a triangle and whole ones only are drawn: 7 vertices give 7 / 3 = 2
    // triangles. The same holds for the lines, with two vertices each.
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
    // Has to come before LightEnable, because AimLights switches both lights off.
    AimLights();
    gl->LightEnable(0, true);
    gl->SetRenderState(D3DRS_LIGHTING, 1);
    gl->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    gl->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    // A scaled world matrix changes the length of the normals too. Without this, scaled models
    // would be lit too bright or too dark.
    gl->SetRenderState(D3DRS_NORMALIZENORMALS, 1);
    // Model textures may repeat across a surface, while the rest of the view needs clamped edges.
    // The restore above goes back to clamping.
    gl->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    gl->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    const bool specular = ViewMode != 0;
    gl->SetRenderState(D3DRS_SPECULARENABLE, specular ? 1 : 0);
    const D3DXVECTOR3 eye = Camera.GetEye();
    // One entry per queued mesh under the same index, so the caption pass can find the top of each
    // box.
    std::vector<D3DXVECTOR3> tops(Meshes.size(), D3DXVECTOR3{0, 0, 0});
    for (size_t i = 0; i < Meshes.size(); ++i) {
        TMapMesh& mesh = Meshes[i];
        // Entries that are skipped below, for lack of an id or a model, stay invisible and so get
        // no caption either.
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
        // This box is already in map coordinates, as the visibility test and the caption need it.
        model->GetBoundingBox(mesh.World, boxMin, boxMax);
        tops[i] = boxMax;
        mesh.Visible = Camera.IsBoxVisible(boxMin, boxMax);
        if (!mesh.Visible) {
            ++Stats.Culled;
            continue;
        }
        const bool building = model->GetCategory() == mstBuilding;
        // Buildings are drawn without highlights even in 3D. The state is put back after the
        // model, so the next one in the queue is not affected.
        if (building) {
            gl->SetRenderState(D3DRS_SPECULARENABLE, 0);
            ++Stats.SpecularOffModels;
        }
        // A highlighted model is tinted unless its caption has Flag set. Such a caption appears
        // only on highlight, so the caption itself marks the node.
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
    // A flagged caption is shown only while its node is highlighted.
    if (caption.Flag && !mesh.Highlight) return;
    const float width = caption.Size.x, height = caption.Size.y;
    // Rejects zero, negative and NaN sizes, and so protects the division by width below.
    if (!(width > 0) || !(height > 0)) return;
    D3DXVECTOR3 base = mesh.Position;
    base.y = boxMax.y + 0.3f * mesh.Scale;
    const D3DXVECTOR3 eye = ViewMode == 0 ? GetEyePosition() : Camera.GetEye();
    // A sixth of the distance to the eye serves as the least width of a highlighted caption. In 2D
    // the substitute height from GetEyePosition takes the place of the distance.
    const float s = ViewMode == 0 ? eye.y / 6 : D3DXVec3Length(base - eye) / 6;
    // A hundred texture units make one map unit. A caption of 200 by 50 is 2 by 0.5; highlighted
    // and seen from 60 away, s is 10 and it grows to 10 by 2.5 with its proportions kept. One that
    // is already larger keeps its size.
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
        // Half the icon plus half the caption, so the two just touch. A highlighted icon is 1.25
        // times as large, and half of that is the 0.625.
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
        // The same angle as in RenderStandIn: the products with 0 drop out and leave atan2(-dx,
        // -dz).
        const double angle = std::atan2(dx * -1.0 - dz * 0.0, 0.0 * dx + -1.0 * dz);
        D3DXMatrixRotationY(&rotation, float(angle + std::numbers::pi));
    }
    // The quad is centred on its origin, so h / 2 + 0.1 puts the lower edge of a standing caption
    // a little above the base.
    D3DXMatrixTranslation(&translation, base.x, base.y + h / 2 + 0.1f, base.z + shiftZ);
    D3DXMatrixMultiply(&world, rotation, translation);
    TQZGLDevice* gl = DirectX->GetDevice();
    gl->SetTransform(D3DTS_WORLD, world);
    DirectX->SetTexture(caption.TextureID);
    // Blending, culling and the world matrix go back on every way out. Blending is only switched
    // on for flagged captions.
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
    // The part of the animation that has passed, from 0 to 1. The radius grows with it up to 0.75,
    // so halfway it is 0.375.
    const double t = double(Clock->NowMs() - ClickCircleStart) / kMapClickCircleTime;
    // The frame that finds the time over draws no circle, which also wipes the last one from the
    // view.
    if (t > 1) {
        ClickCircleActive = false;
        return;
    }
    TQZGLDevice* gl = DirectX->GetDevice();
    gl->SetTransform(D3DTS_WORLD, Identity());
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    // Taking at least 0 keeps the radius from turning negative if the clock gives a time before
    // the start.
    Render3DCircle(DirectX, ClickCircleCentre, 0x40FF0000, true, 0xFFFF0000, 0.75 * std::max(0.0, t));
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Free functions

TQZMapRendererPtr CreateMapRenderer(QWidget* parent, TQZDirectX* directX, const TQZFloatRect& rect,
                                    std::function<void()> onClose, TQZMapCurrentNodeChanged onNodeChanged,
                                    const std::string& textureFolder) {
    return TQZMapRenderer::Create(parent, directX, rect, std::move(onClose), std::move(onNodeChanged),
                                  textureFolder);
}

void ReleaseMapRenderer(TQZMapRendererPtr& renderer) {
    if (!renderer) return;
    // Clearing the map first ends a running calibration with its result kept, and closes the map's
    // sessions, while the view is still fully usable. The object itself may live a little longer
    // if someone else, such as an event hold, has a reference.
    renderer->SetMap(nullptr, nullptr);
    renderer = nullptr;
}

bool MapViewFiltersAnisotropically(const TQZGLCaps& caps) {
    // RenderFrame asks for an anisotropy of 4, so a device offering less gets linear filtering.
    if (caps.MaxAnisotropy < 4) return false;
    // A software renderer samples every texel of the anisotropic footprint on the processor: on the map's
    // plan it more than doubled the cost of a frame, which a live picture on the map pays at its rate.
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "SwiftShader"})
        if (caps.Renderer.find(software) != std::string::npos) return false;
    return true;
}

// Registers this view with the panes and returns the procedure that undoes it. The caller has to
// keep that procedure and run it to get the earlier entries back.
TQZUndoProc InstallMapRenderer() {
    TQZUndoList undo;
    undo.Add(InstallMapNodeRenderers());
    // Only the view's two entries; the map lookup stays as the client map manager set it, now and when the
    // entries go back.
    TQZPaneMapServices services = PaneMapServices();
    const TQZPaneMapServices before = services;
    services.CreateMapRenderer = [](TQZScreenPanel* panel, TQZDirectX* directX, const TQZFloatRect& rect,
                                    std::function<void()> onClose) -> IQZMapRendererPtr {
        return CreateMapRenderer(panel, directX, rect, std::move(onClose));
    };
    services.ReleaseMapRenderer = [](const IQZMapRendererPtr& renderer) {
        // A renderer of another class gives null here, which ReleaseMapRenderer ignores. The view
        // is a local reference, so the caller's own pointer is not cleared.
        TQZMapRendererPtr view = std::dynamic_pointer_cast<TQZMapRenderer>(renderer);
        ReleaseMapRenderer(view);
    };
    SetPaneMapServices(std::move(services));
    undo.Add([before] {
        // Reads the services afresh when undoing, so changes made to other entries in the meantime
        // are not overwritten by the old copy.
        TQZPaneMapServices services = PaneMapServices();
        services.CreateMapRenderer = before.CreateMapRenderer;
        services.ReleaseMapRenderer = before.ReleaseMapRenderer;
        SetPaneMapServices(std::move(services));
    });
    return undo.Release();
}
