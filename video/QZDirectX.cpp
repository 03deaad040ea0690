/*
 * Runs one rendering device per monitor, from creation through state changes, presenting and loss
 * to release. The manager owns the devices, while the resource manager turns ids into the
 * textures, surfaces and swap chains a device binds, copies or draws into. Present first checks
 * for a lost device: a loss is waited out, then a reset drops surfaces, notifies the resource
 * manager and handlers, resets the GL device and notifies them again. A failed creation step
 * gathers text in ErrorText and clears Usable. InitalizeDirectX must run before a device is made,
 * and FinalizeDirectX destroys the devices before the resource manager they still call.
 */
#include "video/QZDirectX.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZMessagesHandler.h"

using namespace qzgl;

// Read when a device is constructed, as its back buffer format; a later change does not reach the
// parameters of existing devices.
uint32_t AdapterFormat = D3DFMT_X8R8G8B8;
// Has to be true before a device is constructed: the constructor reads it once, at its end, and
// otherwise leaves the device unusable.
bool DirectXValidated = false;
// Only the starting value of a new device's States.DestBlend; SetDestBlend changes the device's
// own copy.
uint32_t DestBlendFactor = D3DBLEND_ONE;
TQZDirectXResourceMgr* QZDirectXResources = nullptr;
TQZDirectXManager* QZDirectXManager = nullptr;
// Borrowed, not owned: the device's destructor clears it when it points to that device, and
// FinalizeDirectX clears it as well.
TQZDirectX* MainDirectX = nullptr;

namespace {

constexpr uint32_t kLostWaitMs = 1000;

// Waits while serving queued invocations, so a worker blocked on a call to the UI thread is never stuck.
void ServeQueuedWhileWaiting(uint32_t ms) {
    // Events are served in slices of at most 30 ms, so with 12 ms left the last slice gets 12.
    // Without an application object there is nothing to serve and the wait ends at once. Event
    // handlers run inside this call, so the state a caller read before it may have changed
    // afterwards.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents,
                                            int(std::min<qint64>(30, deadline.remainingTime())));
        else
            break;
    }
}

TQZDirectXErrorBoxProc& ErrorBoxProc() {
    // A function-local static is built on first use, so the box is ready even for a caller that
    // runs during static initialisation.
    static TQZDirectXErrorBoxProc proc = [](const std::string& text) {
        QMessageBox::critical(nullptr, QCoreApplication::applicationName(), QString::fromStdString(text),
                              QMessageBox::Ok);
    };
    return proc;
}

QScreen* ScreenOf(int adapter) {
    if (!QGuiApplication::instance()) return nullptr;
    auto screens = QGuiApplication::screens();
    // The adapter number is an index into Qt's current screen list; a negative or too large one
    // gives null, which the constructor reports as a creation error.
    return adapter >= 0 && adapter < screens.size() ? screens[adapter] : nullptr;
}

} // namespace

// Nil keeps the box that is there (the box itself never goes).
TQZScopedDirectXErrorBoxProc::TQZScopedDirectXErrorBoxProc(TQZDirectXErrorBoxProc proc) {
    // Saved even when proc is empty, because the destructor puts it back in either case. Nested
    // objects must go in reverse order of creation, or an older box replaces a newer one.
    m_previous = ErrorBoxProc();
    if (proc) ErrorBoxProc() = std::move(proc);
}

TQZScopedDirectXErrorBoxProc::~TQZScopedDirectXErrorBoxProc() {
    ErrorBoxProc() = std::move(m_previous);
}

void ShowDirectXErrorBox(const std::string& text) {
    ErrorBoxProc()(text);
}

std::string DirectXMessage(const char* exportName, const char* fallback) {
    std::string text = LoadCatalogueText(exportName);
    return text.empty() ? fallback : text;
}

std::string GetDirectXErrorText(HRESULT errorCode) {
    // A known code gives its symbolic name; any other falls through to a text with the code in
    // hex.
    std::string name = ResultName(errorCode);
    if (!name.empty()) return name;
    return Format("dxerr9ab.dll library is not found. Description for 0x%x is not available.",
                  {uint32_t(errorCode)});
}

void ShowDirectXErrorMessage(HRESULT errorCode, const std::string& procName) {
    throw EQZDirectXException("Error!\r\nProc: " + procName + "\r\n" +
                              " Message: " + GetDirectXErrorText(errorCode));
}

// ---------------------------------------------------------------------------------------------------------

TQZDirectX::TQZDirectX(QWidget* control, int adapter, const std::string& name, bool useMonitorSize,
                       uint32_t width, uint32_t height, bool lockableBackBuffer, bool fullStatusTextures) {
    // 1. Fields.
    LostWait = ServeQueuedWhileWaiting;
    // Adapter and UseMonitorSize must be set before UpdateBackBufferSize runs below: with no
    // Device yet, MonitorSize finds the screen through Adapter.
    UseMonitorSize = useMonitorSize;
    Name = name;
    Control = control;
    Adapter = adapter;
    States.DestBlend = DestBlendFactor;
    const std::string cannotCreate = DirectXMessage("_rsCreateD3DError", "Cannot create Direct3D.");
    // 2. The graphics system: an application and the adapter's screen.
    QScreen* screen = ScreenOf(adapter);
    // Each early return leaves a half-built object with Usable false: fonts, circle and status
    // pictures are not made and their ids stay -1.
    if (!screen) {
        AddError(cannotCreate, 0);
        return;
    }
    // 3.-4. Presentation parameters and viewport.
    PresentParameters.BackBufferWidth = width;
    PresentParameters.BackBufferHeight = height;
    PresentParameters.BackBufferFormat = AdapterFormat;
    PresentParameters.EnableAutoDepthStencil = true;
    PresentParameters.AutoDepthStencilFormat = DepthStencilFormat;
    PresentParameters.Flags = lockableBackBuffer ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    // Replaces the width and height just stored, which is why CreateForMonitor can pass 0 for
    // both. The viewport is filled afterwards so that it takes the final size.
    if (UseMonitorSize) UpdateBackBufferSize();
    Viewport = {0, 0, PresentParameters.BackBufferWidth, PresentParameters.BackBufferHeight, 0, 1.0f};
    // 5. The device.
    std::string reason;
    HRESULT hr = TQZGLDevice::Create(screen, PresentParameters, Device, reason);
    if (Failed(hr)) {
        DebugPrintFmt("DirectX(%s): %s", {Name, reason});
        AddError(cannotCreate, hr);
        return;
    }
    Caps = Device->Caps();
    // 6. The back buffer.
    hr = Device->GetBackBuffer(BackBuffer);
    if (Failed(hr)) {
        AddError(cannotCreate, hr);
        return;
    }
    // 7. Fonts.
    EmptyGlyphWidth = 16;
    // Goes through the global resource manager without a null check, so InitalizeDirectX must have
    // run.
    QZDirectXResources->CreateFont(this, 16, 0, 700, 0, false, 1, 0, 0, 0, "Arial", SmallFontId);
    QZDirectXResources->CreateFont(this, 20, 0, 700, 0, false, 1, 0, 0, 0, "Arial", LargeFontId);
    FontId = SmallFontId;
    // 8. The cached circle.
    CreateCircle(12, CircleVertices);
    CircleCentre = QPoint(0, 0);
    // 9. Status pictures.
    CreateStatusTextures(fullStatusTextures);
    // The default render states on a scene of depth 0.
    VertexZ = 0;
    SetDefaultRenderStates();
    // A card the validation refused draws nothing.
    if (!DirectXValidated) Usable = false;
}

// Resources and handlers are released first, while Device still exists for them to use; then the
// surfaces this object holds go, and the GL device goes last.
TQZDirectX::~TQZDirectX() {
    if (MainDirectX == this) MainDirectX = nullptr;
    DoDeviceRelease();
    SavedRenderTarget.reset();
    SavedDepthStencil.reset();
    BackBuffer.reset();
    Device.reset();
}

// Texts are appended, so several failures show as one bulleted list. A code of 0 means there is no
// result to describe, and the bracketed part is left out.
void TQZDirectX::AddError(const std::string& text, HRESULT errorCode) {
    // The bullet is U+2022 (the Windows-1252 0x95 of the original texts).
    ErrorText += "\r\n  \u2022 " + text;
    if (errorCode != 0) ErrorText += " (" + GetDirectXErrorText(errorCode) + ")";
    Usable = false;
}

QSize TQZDirectX::MonitorSize() const {
    QScreen* screen = Device ? Device->Screen() : ScreenOf(Adapter);
    if (!screen) return {};
    // Qt gives the geometry in device-independent pixels, so it is scaled up to real ones: 1280 x
    // 720 at a ratio of 1.5 gives 1920 x 1080.
    return screen->geometry().size() * screen->devicePixelRatio();
}

void TQZDirectX::UpdateBackBufferSize() {
    if (!UseMonitorSize) return;
    QSize size = MonitorSize();
    // With no screen, MonitorSize returns a default QSize of -1 x -1; the clamp makes that 0
    // instead of letting it wrap to a huge unsigned number.
    PresentParameters.BackBufferWidth = uint32_t(std::max(0, size.width()));
    PresentParameters.BackBufferHeight = uint32_t(std::max(0, size.height()));
}

void TQZDirectX::Lock() {
    if (LockCount == 0) DeviceLock.lock();
    ++LockCount;
}

void TQZDirectX::Unlock() {
    // An Unlock without a matching Lock is ignored, so the count never drops below zero here.
    if (LockCount <= 0) return;
    if (--LockCount == 0) DeviceLock.unlock();
}

// The parameters come as release, lost, reset, but the record keeps lost, reset, release, so keep
// both orders in mind when changing either. Tokens count up from 1, which leaves 0 free for "not
// registered".
int TQZDirectX::AddDeviceNotify(TQZDirectXEvent onRelease, TQZDirectXEvent onLost, TQZDirectXEvent onReset) {
    int token = ++m_nextToken;
    Notifications.push_back({std::move(onLost), std::move(onReset), std::move(onRelease), token});
    return token;
}

void TQZDirectX::RemoveDeviceNotify(int token) {
    std::erase_if(Notifications, [token](const TQZDirectXNotify& n) { return n.Token == token; });
}

// The device drops its own surface references before the resource manager and the handlers are
// told, so none of these three holds an old surface when Reset runs.
void TQZDirectX::DoDeviceLost() {
    BackBuffer.reset();
    SavedRenderTarget.reset();
    SavedDepthStencil.reset();
    QZDirectXResources->OnLostDevice(this);
    // Handlers may remove themselves: walk a copy.
    auto handlers = Notifications;
    for (auto& n : handlers)
        if (n.OnLost) n.OnLost(this);
}

void TQZDirectX::DoDeviceReset() {
    SetDefaultRenderStates();
    // The resource manager comes before the handlers, so a handler runs after the manager has done
    // its own work for the reset.
    QZDirectXResources->OnResetDevice(this);
    auto handlers = Notifications;
    for (auto& n : handlers)
        if (n.OnReset) n.OnReset(this);
}

void TQZDirectX::DoDeviceRelease() {
    // The pointer is tested because the destructor comes through here and may run with no resource
    // manager set.
    if (QZDirectXResources) QZDirectXResources->ReleaseDeviceResources(this);
    auto handlers = Notifications;
    for (auto& n : handlers)
        if (n.OnRelease) n.OnRelease(this);
}

// The order matters: the lost notices go out before the lock is taken and the reset notices after
// it is released, so handlers run outside this method's own hold on it. A failed reset returns
// before the reset notices, leaving resources and handlers in the lost state.
HRESULT TQZDirectX::ResetDevice() {
    if (!Device) return D3DERR_INVALIDCALL;
    DoDeviceLost();
    DeviceLock.lock();
    DebugPrintFmt("DirectX(%s) locked. Locked resource count = %d", {Name, LockCount});
    // The monitor's resolution may have changed since the last reset, so the size is read again; a
    // device with a fixed size keeps its own.
    UpdateBackBufferSize();
    HRESULT hr = Device->Reset(PresentParameters);
    if (Failed(hr)) {
        DeviceLock.unlock();
        DebugPrintFmt("DirectX(%s) unlocked", {Name});
        return hr;
    }
    // Drawing falls back to the device's own back buffer; a caller that used a swap chain has to
    // select it again.
    SwapChainId = -1;
    Viewport = {0, 0, PresentParameters.BackBufferWidth, PresentParameters.BackBufferHeight, 0, 1.0f};
    if (Failed(Device->GetBackBuffer(BackBuffer))) {
        ShowDirectXErrorBox(DirectXMessage("_rsCannotGetBackBuffer", "Cannot get BackBuffer."));
        // The quit is queued for the event loop, so this method still finishes, sends the reset
        // notices and returns D3D_OK.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    }
    DeviceLock.unlock();
    DebugPrintFmt("DirectX(%s) unlocked", {Name});
    DoDeviceReset();
    return D3D_OK;
}

bool TQZDirectX::IsDeviceLost() {
    return Device && Device->TestCooperativeLevel() != D3D_OK;
}

int TQZDirectX::CheckDeviceLost() {
    if (!Device) return 0;
    HRESULT hr = Device->TestCooperativeLevel();
    if (hr == D3D_OK) return 0;
    // Wait only while the device says it is lost; any other failure ends the check and the next Present
    // tries again.
    while (hr == D3DERR_DEVICELOST) {
        // There is no limit on the number of waits: the loop lasts as long as the device reports
        // itself lost, one second a round by default.
        LostWait ? LostWait(kLostWaitMs) : ServeQueuedWhileWaiting(kLostWaitMs);
        hr = Device->TestCooperativeLevel();
    }
    if (hr == D3D_OK) return 0;
    // Only a device that says it is ready for a reset gets one.
    if (hr != D3DERR_DEVICENOTRESET) return 2;
    return Succeeded(ResetDevice()) ? 1 : 2;
}

void TQZDirectX::Present(const TQZRect* sourceRect, const TQZRect* destRect, QWindow* destWindow) {
    if (!Device) return;
    // After a successful reset (1) presenting goes on, and since the reset set SwapChainId to -1,
    // a previously selected chain is no longer the one looked up.
    if (CheckDeviceLost() == 2) return;
    if (TQZDirectXSwapChain* chain = QZDirectXResources->GetSwapChain(SwapChainId);
        chain && chain->SwapChain) {
        chain->SwapChain->Present(sourceRect, destRect, destWindow);
        return;
    }
    QWindow* window = destWindow;
    // windowHandle() is null for a widget without a native window of its own, so Device->Present
    // can receive a null window.
    if (!window && Control) window = Control->windowHandle();
    Device->Present(sourceRect, destRect, window);
}

void TQZDirectX::Clear(uint32_t color) {
    // Only the colour target is cleared; the depth 1.0 and stencil 0 have no effect without their
    // own flags.
    if (Device) Device->Clear(D3DCLEAR_TARGET, color, 1.0f, 0);
}

// An unknown id leaves the current target and SwapChainId as they were. On success BackBuffer is
// the chain's, so StretchSurfaceToBackBuffer writes there until SelectBackBuffer or a reset.
void TQZDirectX::SelectSwapChain(int swapChainId) {
    TQZDirectXSwapChain* chain = QZDirectXResources->GetSwapChain(swapChainId);
    if (!chain || !chain->SwapChain) return;
    chain->Lock();
    BackBuffer = chain->SwapChain->BackBuffer();
    Device->SetRenderTarget(BackBuffer);
    SwapChainId = swapChainId;
    chain->Unlock();
}

void TQZDirectX::SelectBackBuffer() {
    if (Device) {
        std::lock_guard guard(DeviceLock);
        Device->GetBackBuffer(BackBuffer);
        if (BackBuffer) Device->SetRenderTarget(BackBuffer);
    }
    SwapChainId = -1;
}

// Switches drawing to the texture's level 0, and to its depth surface if it has one, until
// EndRenderToTexture. There is one saved target and one saved depth surface, shared with
// BeginRenderToSurface, so Begin and End pairs must not be nested. The texture is locked only for
// the switch, not while it is drawn into.
void TQZDirectX::BeginRenderToTexture(int textureId) {
    TQZDirectXTexture* texture = QZDirectXResources->GetTexture(textureId);
    if (!texture || !texture->Texture || !Device) return;
    texture->Lock();
    TQZGLSurfacePtr level0;
    if (Succeeded(Device->GetSurfaceLevel(texture->Texture, 0, level0))) {
        SavedRenderTarget = Device->GetRenderTarget();
        Device->SetRenderTarget(level0);
    }
    if (texture->HasDepth) {
        TQZDirectXSurface* depth = QZDirectXResources->GetSurface(texture->DepthSurfaceId);
        if (depth && depth->Surface) {
            SavedDepthStencil = Device->GetDepthStencilSurface();
            Device->SetDepthStencilSurface(depth->Surface);
        }
    }
    texture->Unlock();
}

void TQZDirectX::EndRenderToTexture(int textureId) {
    if (!Device) return;
    // Empty when Begin found no texture and changed nothing; the current target then stays.
    if (SavedRenderTarget) Device->SetRenderTarget(SavedRenderTarget);
    TQZDirectXTexture* texture = QZDirectXResources->GetTexture(textureId);
    if (texture && texture->Texture && texture->HasDepth) Device->SetDepthStencilSurface(SavedDepthStencil);
    SavedRenderTarget.reset();
    SavedDepthStencil.reset();
}

void TQZDirectX::BeginRenderToSurface(int surfaceId, bool detachDepth) {
    TQZDirectXSurface* surface = QZDirectXResources->GetSurface(surfaceId);
    if (!surface || !surface->Surface || !Device) return;
    surface->Lock();
    // Kept for EndRenderToSurface, which takes no arguments and must know whether there is a depth
    // surface to put back.
    DepthDetached = detachDepth;
    SavedRenderTarget = Device->GetRenderTarget();
    Device->SetRenderTarget(surface->Surface);
    if (detachDepth) {
        SavedDepthStencil = Device->GetDepthStencilSurface();
        Device->SetDepthStencilSurface(nullptr);
    }
    surface->Unlock();
}

void TQZDirectX::EndRenderToSurface() {
    if (!Device) return;
    if (SavedRenderTarget) Device->SetRenderTarget(SavedRenderTarget);
    if (DepthDetached) Device->SetDepthStencilSurface(SavedDepthStencil);
    SavedRenderTarget.reset();
    SavedDepthStencil.reset();
}

HRESULT TQZDirectX::StretchSurfaceToSurface(int sourceId, const TQZRect* sourceRect, int destId,
                                            const TQZRect* destRect, uint32_t filter) {
    TQZDirectXSurface* source = QZDirectXResources->GetSurface(sourceId);
    TQZDirectXSurface* dest = QZDirectXResources->GetSurface(destId);
    // A missing device, surface or id counts as success, so D3D_OK does not prove that anything
    // was copied. The other stretch methods follow the same rule.
    if (!Device || !source || !source->Surface || !dest || !dest->Surface) return D3D_OK;
    return Device->StretchRect(source->Surface, sourceRect, dest->Surface, destRect, filter);
}

HRESULT TQZDirectX::StretchSurfaceToTexture(int sourceId, const TQZRect* sourceRect, int textureId,
                                            const TQZRect* destRect, uint32_t filter) {
    TQZDirectXSurface* source = QZDirectXResources->GetSurface(sourceId);
    TQZDirectXTexture* texture = QZDirectXResources->GetTexture(textureId);
    if (!Device || !source || !source->Surface || !texture || !texture->Texture) return D3D_OK;
    TQZGLSurfacePtr level0;
    // StretchRect works on surfaces, so the texture's largest level is fetched as one; the smaller
    // levels are not written here.
    HRESULT hr = Device->GetSurfaceLevel(texture->Texture, 0, level0);
    if (Failed(hr)) return hr;
    Lock();
    hr = Device->StretchRect(source->Surface, sourceRect, level0, destRect, filter);
    Unlock();
    return hr;
}

HRESULT TQZDirectX::StretchSurfaceToBackBuffer(int sourceId, const TQZRect* sourceRect,
                                               const TQZRect* destRect, uint32_t filter) {
    return StretchSurfaceToD3DSurface(BackBuffer, sourceId, sourceRect, destRect, filter);
}

HRESULT TQZDirectX::StretchSurfaceToD3DSurface(const TQZGLSurfacePtr& dest, int sourceId,
                                               const TQZRect* sourceRect, const TQZRect* destRect,
                                               uint32_t filter) {
    TQZDirectXSurface* source = QZDirectXResources->GetSurface(sourceId);
    if (!Device || !dest || !source || !source->Surface) return D3D_OK;
    return Device->StretchRect(source->Surface, sourceRect, dest, destRect, filter);
}

void TQZDirectX::SetTexture(int textureId) {
    if (!Device) return;
    TQZDirectXTexture* texture = QZDirectXResources->GetTexture(textureId);
    // An unknown id unbinds the stage, so the next draw does not pick up the previous texture.
    Device->SetTexture(0, texture ? texture->Texture : nullptr);
}

void TQZDirectX::SetLinearFiltering(bool linear) {
    if (!Device) return;
    uint32_t filter = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    Device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    Device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
}

// Turning it on sets the usual source-alpha blend on the device but leaves States.DestBlend alone,
// so a different factor must be set with SetDestBlend after this call, not before.
void TQZDirectX::SetAlphaBlending(bool on) {
    if (!Device) return;
    Device->SetRenderState(D3DRS_ALPHABLENDENABLE, on ? 1 : 0);
    if (on) {
        Device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        Device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    }
}

void TQZDirectX::SetAlphaTest(bool on) {
    SetAlphaBlending(on);
    if (!Device) return;
    Device->SetRenderState(D3DRS_ALPHATESTENABLE, on ? 1 : 0);
    if (on) {
        // With the default D3DCMP_GREATER, a pixel of alpha 17 is dropped and one of 18 is drawn.
        Device->SetRenderState(D3DRS_ALPHAREF, 17);
        Device->SetRenderState(D3DRS_ALPHAFUNC, States.AlphaFunc);
    }
}

void TQZDirectX::SetAlphaFunc(uint32_t value) {
    States.AlphaFunc = value;
    if (Device) Device->SetRenderState(D3DRS_ALPHAFUNC, value);
}

void TQZDirectX::SetDestBlend(uint32_t value) {
    States.DestBlend = value;
    if (Device) Device->SetRenderState(D3DRS_DESTBLEND, value);
}

void TQZDirectX::SetBlendOp(uint32_t value) {
    States.BlendOp = value;
    if (Device) Device->SetRenderState(D3DRS_BLENDOP, value);
}

void TQZDirectX::SetTextureAddressMode(uint32_t value) {
    States.AddressMode = value;
    if (!Device) return;
    Device->SetSamplerState(0, D3DSAMP_ADDRESSU, value);
    Device->SetSamplerState(0, D3DSAMP_ADDRESSV, value);
}

// Turns depth testing and writing off, so what is drawn later covers what was drawn earlier.
// Blending, alpha test and address mode are not touched here.
void TQZDirectX::SetDefaultRenderStates() {
    if (!Device) return;
    Device->SetRenderState(D3DRS_ZENABLE, 0);
    Device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    Device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    SetLinearFiltering(true);
}

// The adapter number is ignored: the text describes this device's own card, from the caps read at
// construction.
void TQZDirectX::GetAdapterIdentifier(int, std::string& identifier) {
    identifier = Device ? Caps.Vendor + " " + Caps.Renderer : std::string();
}

uint64_t TQZDirectX::GetAvailableTextureMem() {
    if (Device) return Device->AvailableTextureMem();
    const char* setting = std::getenv("QZ_VIDEO_MEMORY_MB");
    uint64_t mb = setting ? std::strtoull(setting, nullptr, 10) : 0;
    // An unset, zero or non-numeric setting gives 256 MB; the shift turns megabytes into bytes, so
    // 256 becomes 268435456.
    return (mb ? mb : 256) << 20;
}

uint64_t TQZDirectX::GetAvailableVideoMemory() {
    TQZDirectX* device = MainDirectX;
    if (!device && QZDirectXManager) device = QZDirectXManager->Primary;
    if (device) return device->GetAvailableTextureMem();
    const char* setting = std::getenv("QZ_VIDEO_MEMORY_MB");
    uint64_t mb = setting ? std::strtoull(setting, nullptr, 10) : 0;
    return (mb ? mb : 256) << 20;
}

// ---------------------------------------------------------------------------------------------------------

TQZDirectXManager::~TQZDirectXManager() {
    // Cleared before the devices go, so code that runs during their destruction finds no Primary
    // to call.
    Primary = nullptr;
    m_devices.clear();
}

void TQZDirectXManager::CreateForMonitor(int monitor, QWidget* panel, bool lockableBackBuffer) {
    for (auto& [number, device] : m_devices)
        if (number == monitor) {
            // A second call for a monitor only raises the user count; its panel and
            // lockableBackBuffer are ignored. The count does not control lifetime here: the device
            // stays in m_devices until the manager is destroyed.
            device->AddRef();
            return;
        }
    auto device = std::make_unique<TQZDirectX>(panel, monitor, "DirectX" + std::to_string(monitor), true, 0,
                                               0, lockableBackBuffer, true);
    if (monitor == 0) Primary = device.get();
    // A device whose creation failed is stored too, so callers must check Usable; a later call for
    // that monitor finds it again and does not retry.
    m_devices.emplace_back(monitor, std::move(device));
}

TQZDirectX* TQZDirectXManager::GetByMonitor(int monitor) {
    for (auto& [number, device] : m_devices)
        if (number == monitor) return device.get();
    throw EQZDirectXException("DirectX not found");
}

TQZDirectX* TQZDirectXManager::GetByControl(QWidget* control) {
    int monitor = 0;
    if (control && QGuiApplication::instance()) {
        QScreen* screen = control->screen();
        QPoint centre = control->mapToGlobal(control->rect().center());
        // The screen under the control's centre decides, so a window spanning two monitors gets
        // the one holding its middle. If the centre lies on no screen, the widget's own screen is
        // used.
        if (QScreen* at = QGuiApplication::screenAt(centre)) screen = at;
        // indexOf gives -1 for a screen not in the list, which becomes monitor 0. The index
        // matches the adapter numbers used by ScreenOf.
        monitor = std::max<int>(0, int(QGuiApplication::screens().indexOf(screen)));
    }
    return GetByMonitor(monitor);
}

// Repeated calls are harmless, as an existing manager is kept.
void InitalizeDirectX() {
    if (!QZDirectXResources) QZDirectXResources = new TQZDirectXResourceMgr();
    if (!QZDirectXManager) QZDirectXManager = new TQZDirectXManager();
}

void FinalizeDirectX() {
    // The devices must go first: their destructors release their resources through
    // QZDirectXResources, which therefore has to outlive them.
    delete QZDirectXManager;
    QZDirectXManager = nullptr;
    MainDirectX = nullptr;
    delete QZDirectXResources;
    QZDirectXResources = nullptr;
}
