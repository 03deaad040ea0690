/*
 * Turns incoming radar reports into short-lived icons drawn over the parent's map image.
 * AfterCreate hooks the node's data callback, which passes each report to AddItemFromData on the
 * application's thread; that fills Items, and RenderModel later draws from the list through
 * RenderItems. Items has no lock, so adding, purging and drawing must all stay on that one thread.
 * No timer expires the icons here: old ones go when RenderItems runs or when a report of another
 * type arrives.
 */
#include "maps/nodes/QZMapNodeRadarDetector.h"

#include <QCoreApplication>
#include <QThread>
#include <cmath>
#include <mutex>
#include <numbers>
#include <random>
#include <utility>

#include "comm/QZConnectionManager.h"
#include "foundation/QZTickCount.h"
#include "maps/model/QZMap.h"
#include "maps/view/QZMapRenderUtils.h"
#include "maps/view/QZMapRenderer.h"
#include "video/QZDirectX.h"

using namespace qzgl;

namespace {

// Yields 0 to 0.198 in steps of 0.002 (a draw of 50 gives 0.1). RenderItems adds it to an icon's
// height, so overlapping icons seldom lie in exactly the same plane. The generator is per thread
// and needs no lock.
double NextJitter() {
    thread_local std::minstd_rand generator{std::random_device{}()};
    return double(std::uniform_int_distribution<int>(0, 99)(generator)) / 500.0;
}

// Without an application object the calling thread counts as the UI thread, so the report is
// handled directly and nothing is posted to a null receiver.
bool OnUIThreadMapNodeRadarDetector() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

int RadarTrackClassFromName(std::string_view name) {
    // The index found is later compared with the mrt enumerators in GetTextureIndex, so the name
    // table must keep the order of that enumeration.
    for (size_t i = 0; i < std::size(kMapRadarTrackClassNames); ++i)
        if (name == kMapRadarTrackClassNames[i]) return int(i);
    return kRadarTrackClassNone;
}

// ---- items

uint8_t TQZMapNodeRadarDetectorRenderer::TQZRadarItem::GetTextureIndex() const {
    // Plots carry no class; a track whose class is absent or unknown ends in the default branch
    // and shows the same icon as a plot.
    if (Kind != 1) return kRadarTexturePlot;
    switch (TrackClass) {
    case mrtHuman:
        return kRadarTextureHuman;
    case mrtCar:
        return kRadarTextureCar;
    case mrtVehicle:
        return kRadarTextureVehicle;
    case mrtHelicopter:
        return kRadarTextureHelicopter;
    case mrtShip:
        return kRadarTextureShip;
    default:
        return kRadarTexturePlot;
    }
}

uint8_t TQZMapNodeRadarDetectorRenderer::ItemAlpha(const TQZRadarItem& item, uint32_t now) {
    // The unsigned subtraction stays right when the tick counter wraps past zero. An item 15000 ms
    // old has age 0.25, and 0.75 x 255 = 191.25 gives alpha 191; the cap at 1.0 keeps older items
    // at 0 instead of going negative.
    const double age = std::min(1.0, double(uint32_t(now - item.Created)) / 1000.0 / 60.0);
    return uint8_t(std::lround((1.0 - age) * 255.0));
}

// ---- renderer

TQZMapNodeRadarDetectorRenderer::TQZMapNodeRadarDetectorRenderer(IQZMapNodeRendererHostPtr view,
                                                                 TQZMapNodePtr node)
    : TQZMapNodeRenderer(std::move(view), std::move(node)) {}

TQZMapNodeRadarDetectorRenderer::~TQZMapNodeRadarDetectorRenderer() {
    // Inside a destructor this call resolves to this class's own version. A repeated run merely
    // clears the callback and the list again.
    BeforeDestroy();
}

// Null when the node is of another class, which is why the callers test the result.
TQZMapNodeRadarDetectorPtr TQZMapNodeRadarDetectorRenderer::Radar() const {
    return std::dynamic_pointer_cast<TQZMapNodeRadarDetector>(Node);
}

void TQZMapNodeRadarDetectorRenderer::AfterCreate() {
    // The menu and the node store the callbacks below, so these hold only a weak pointer and do
    // not keep the renderer alive. It is taken here because in the constructor no shared pointer
    // owns the object yet.
    std::weak_ptr<TQZMapNodeRenderer> weak = weak_from_this();
    if (Menu) {
        auto texture = [this](uint8_t index) { return MapRenderer ? MapRenderer->GetTexture(index) : -1; };
        Menu->AddItem(
            texture(kRadarTextureStart), "state", "Start", false,
            [weak](TFastMenu::TFastMenuItem*) {
                if (auto self = std::static_pointer_cast<TQZMapNodeRadarDetectorRenderer>(weak.lock()))
                    self->ToggleState();
            },
            "", TFastMenu::TFastMenuItem::kHintAuto, false);
        Menu->AddItem(
            texture(kRadarTextureConfig), "config", "Configure", false,
            [weak](TFastMenu::TFastMenuItem*) {
                if (auto self = std::static_pointer_cast<TQZMapNodeRadarDetectorRenderer>(weak.lock()))
                    self->ConfigureRadar();
            },
            "", TFastMenu::TFastMenuItem::kHintAuto, false);
        Menu->SetItemDisabled("prop", false);
    }
    if (TQZMapNodeRadarDetectorPtr radar = Radar())
        // The map delivers its session's reports on the UI thread; a report delivered on another thread is
        // posted there, and only there does it reach the items. A renderer gone by then drops it.
        radar->SetOnDetectorData([weak](const TQZMapNodeDetectorPtr&, const IQZDataPtr& data) {
            // The copy of data keeps the report alive until a queued call runs.
            auto add = [weak, data] {
                if (auto self = std::static_pointer_cast<TQZMapNodeRadarDetectorRenderer>(weak.lock()))
                    self->AddItemFromData(data);
            };
            if (OnUIThreadMapNodeRadarDetector())
                add();
            else
                QMetaObject::invokeMethod(QCoreApplication::instance(), add, Qt::QueuedConnection);
        });
}

void TQZMapNodeRadarDetectorRenderer::BeforeDestroy() {
    if (TQZMapNodeRadarDetectorPtr radar = Radar()) radar->SetOnDetectorData(nullptr);
    Items.clear();
}

void TQZMapNodeRadarDetectorRenderer::AddItemFromData(const IQZDataPtr& data) {
    const std::string type = data ? data->GetString("Type", "") : std::string();
    // A null report gives an empty type and so ends here too.
    if (type != "plot" && type != "track") {
        PurgeExpired();
        return;
    }
    auto item = std::make_unique<TQZRadarItem>();
    item->Type = type;
    item->Kind = type == "track" ? 1 : 0;
    item->Jitter = NextJitter();
    item->Created = GetTickCount();
    item->ZoneInfo = data->GetInteger("ZoneInfo", 0);
    item->Azimuth = data->GetInteger("Azimuth", 0);
    item->Range = data->GetInteger("Range", 0);
    item->Velocity = data->GetInteger("Velocity", 0);
    if (item->Kind == 1) item->TrackClass = RadarTrackClassFromName(data->GetString("TrackClass", ""));
    // Items are appended in order of arrival, so the front is the oldest. Making room before the
    // append keeps the list from exceeding the limit.
    if (Items.size() >= kRadarMaxItems) Items.erase(Items.begin());
    Items.push_back(std::move(item));
    if (auto view = std::dynamic_pointer_cast<TQZMapRenderer>(MapRenderer)) view->Invalidate();
}

void TQZMapNodeRadarDetectorRenderer::PurgeExpired() {
    const uint32_t now = GetTickCount();
    // Walking backwards keeps the remaining indices valid across an erase. An item aged exactly
    // 60000 ms stays, though its alpha is already 0.
    for (size_t i = Items.size(); i-- > 0;)
        if (!Items[i] || uint32_t(now - Items[i]->Created) > kRadarItemLifetimeMs)
            Items.erase(Items.begin() + std::ptrdiff_t(i));
}

bool TQZMapNodeRadarDetectorRenderer::ItemImagePoint(int32_t range, int32_t azimuth, D3DXVECTOR2& point) {
    IQZMapNodeRendererPtr parent = GetParentRenderer();
    if (!parent || !Node) return false;
    IQZMapImageRendererPtr image = parent->GetCurrentImageRenderer(true);
    // Updates RadarPoint before the image is checked, so it may change even when the method
    // returns false.
    parent->WorldToImage(Node->GetPosition(), RadarPoint);
    if (!image || !image->GetImage()) return false;
    const TQZMapImageInfo info = image->GetImage()->GetImageInfo();
    const double r = info.Valid ? image->GetImage()->MetersToPixels(double(range)) : double(range);
    const TQZMapNodeRadarDetectorPtr radar = Radar();
    // Angles start at the image's +y direction and turn towards -x. With no offset and r = 10,
    // azimuth 0 lands at (x, y + 10) and azimuth 90 at (x - 10, y).
    const double theta =
        ((radar ? radar->GetAzimuthOffset() : 0.0) + double(azimuth)) * std::numbers::pi / 180.0;
    point = {float(RadarPoint.x - r * std::sin(theta)), float(RadarPoint.y + r * std::cos(theta))};
    return true;
}

// The menu's text and icon are not touched here; ShowMenu sets them from the node's state when the
// menu next opens.
void TQZMapNodeRadarDetectorRenderer::ToggleState() {
    TQZMapNodeRadarDetectorPtr radar = Radar();
    if (!radar) return;
    if (radar->IsStarted())
        radar->Stop();
    else
        radar->Start();
}

void TQZMapNodeRadarDetectorRenderer::ConfigureRadar() {
    TQZMapNodeRadarDetectorPtr radar = Radar();
    if (!radar) return;
    // The dialog stays viewable; its applies (and the server update) need an editing view or the map right.
    const bool editing = MapRenderer && MapRenderer->HasOption(kMapOptionEditing);
    std::shared_ptr<TQZConnectionManager> connections = GetConnectionManager();
    IQZSiteConnectionPtr site = connections ? connections->GetPrimarySiteConnection() : nullptr;
    IQZMapPtr map = MapRenderer ? MapRenderer->GetMap() : nullptr;
    if (!editing && !(site && site->HasRight(kMapChangeRight))) {
        const TQZMapDialogsPtr dialogs = MapDialogsOf(map);
        // The null apply callback is what makes this dialog view-only.
        if (dialogs && dialogs->RadarConfig) dialogs->RadarConfig(radar->GetConfig(), nullptr);
        return;
    }
    // The lambda shares ownership of node and map, so both still exist whenever it is called. The
    // update is sent only if the map is a TQZMap.
    radar->Configure([radar, map] {
        if (auto own = std::dynamic_pointer_cast<TQZMap>(map)) own->UpdateNode(radar);
    });
}

// The radar's properties dialog of the shown map's dialogs; nothing opens while the map has none.
void TQZMapNodeRadarDetectorRenderer::ShowProperties() {
    const IQZMapPtr map = MapRenderer ? MapRenderer->GetMap() : nullptr;
    const TQZMapDialogsPtr dialogs = MapDialogsOf(map);
    if (dialogs && dialogs->ModifyDetector) dialogs->ModifyDetector(MapRenderer, map, shared_from_this());
}

void TQZMapNodeRadarDetectorRenderer::ShowMenu(bool show, TQZMapNodeMenuCallback callback) {
    TQZMapNodeRenderer::ShowMenu(show, std::move(callback));
    if (!show || !Menu) return;
    const TQZMapNodeRadarDetectorPtr radar = Radar();
    const bool started = radar && radar->IsStarted();
    const int texture =
        MapRenderer ? MapRenderer->GetTexture(started ? kRadarTextureStop : kRadarTextureStart) : -1;
    // Refreshed at each opening, since the radar may have been started or stopped since the last
    // one.
    Menu->SetItemHintAndTexture("state", started ? "Stop" : "Start", texture);
}

HRESULT TQZMapNodeRadarDetectorRenderer::RenderModel(TQZDirectX* device) {
    HRESULT result = TQZMapNodeRenderer::RenderModel(device);
    // Icons are drawn only at normal scale, with a tolerance for rounding. The first failing
    // result is the one returned.
    if (std::fabs(RenderScale - 1.0) < 0.0001) {
        const HRESULT items = RenderItems(device);
        if (result == D3D_OK) result = items;
    }
    return result;
}

HRESULT TQZMapNodeRadarDetectorRenderer::RenderItems(TQZDirectX* device) {
    // Purging comes before the early return, so old items go even when nothing can be drawn.
    PurgeExpired();
    if (!device || !device->GetDevice() || Items.empty() || !MapRenderer) return D3D_OK;
    TQZGLDevice* gl = device->GetDevice();
    // Its destructor puts the states back on every way out of the function. It writes fixed
    // values, not the ones found on entry.
    struct TStateBack {
        TQZDirectX* Device;
        TQZGLDevice* Gl;
        ~TStateBack() {
            Gl->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
            Gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
            Gl->SetRenderState(D3DRS_ZWRITEENABLE, 1);
            Device->SetAlphaBlending(false);
        }
    } back{device, gl};
    device->SetAlphaBlending(true);
    gl->SetFVF(D3DFVF_MAPVERTEX);
    // Without depth writes, a translucent icon cannot hide another one drawn after it.
    gl->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    // Multiplies the texture's alpha by the vertex colour's alpha, which is how the age fade
    // reaches the icon.
    gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    gl->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // One time for the whole pass, so items of equal age get equal alpha.
    const uint32_t now = GetTickCount();
    HRESULT result = D3D_OK;
    IQZMapNodeRendererPtr parent = GetParentRenderer();
    for (const std::unique_ptr<TQZRadarItem>& item : Items) {
        D3DXVECTOR2 imagePoint;
        if (!parent || !ItemImagePoint(item->Range, item->Azimuth, imagePoint)) continue;
        D3DXVECTOR3 centre;
        parent->ImageToWorld(imagePoint, centre);
        // Replaces the converted height with 1.0 to 1.198.
        centre.y = float(1.0 + item->Jitter);
        // White with the fade in the top byte: alpha 191 gives 0xBFFFFFFF.
        const uint32_t colour = (uint32_t(ItemAlpha(*item, now)) << 24) | 0xFFFFFFu;
        TQZMapVertex quad[4];
        CreateMapVertexRect(centre, {2.0f, 2.0f}, colour, quad);
        device->SetTexture(MapRenderer->GetTexture(item->GetTextureIndex()));
        gl->SetTransform(D3DTS_WORLD, identity);
        const HRESULT drawn = gl->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(TQZMapVertex));
        // A failed draw does not stop the loop; the first error is kept for the caller.
        if (result == D3D_OK) result = drawn;
    }
    return result;
}
