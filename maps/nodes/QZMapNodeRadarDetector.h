#pragma once
// The radar detector node's renderer: every "plot" or "track" report the node passes on becomes an icon on
// the parent's map image, at the reported range and azimuth (plus the node's azimuth offset) from the radar,
// fading out over 60 seconds. Its circle menu adds "state" (start or stop the display) and "config" (the
// azimuth offset dialog); the properties item stays reachable when the view does not allow editing.
//
// Reports reach the node on the UI thread (the map posts its session events there); one delivered on
// another thread is posted to the UI thread, and the items are touched only there. "Range" is taken in metres
// and converted with the image's calibration (Range pixels on an uncalibrated image). A radar whose parent
// has no image draws no items.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "maps/model/QZMapDialogs.h"
#include "maps/nodes/QZMapNodeDetector.h"
#include "maps/view/QZMapNodeRenderer.h"

// {A735F71D-013F-4F02-9493-35DFF9D7DD55}
inline constexpr TGUID IID_IQZMapNodeRadarDetectorRenderer{
    0xA735F71D, 0x013F, 0x4F02, {0x94, 0x93, 0x35, 0xDF, 0xF9, 0xD7, 0xDD, 0x55}};

// The view's texture indices of the radar.
inline constexpr uint8_t kRadarTexturePlot = 17, kRadarTextureHuman = 18, kRadarTextureCar = 19,
                         kRadarTextureVehicle = 20, kRadarTextureHelicopter = 21, kRadarTextureShip = 22,
                         kRadarTextureStart = 23, kRadarTextureStop = 24, kRadarTextureConfig = 25;
// How long an item lives (ms), and at most how many are kept (the oldest go first).
inline constexpr uint32_t kRadarItemLifetimeMs = 60000;
inline constexpr size_t kRadarMaxItems = 4096;
// Without an editing view, the configuration is applied only with this right of the primary site.
inline constexpr const char* kMapChangeRight = "AllAccess/Map/Change";

// A track's class as the reports name it ("TrackClass", an identifier of `TQZMapRadarTrackClass`); -1 (none)
// when absent or unknown.
inline constexpr int kRadarTrackClassNone = -1;
int RadarTrackClassFromName(std::string_view name);

class TQZMapNodeRadarDetectorRenderer : public TQZMapNodeRenderer {
    friend class TQZMapNodeRenderer;

  public:
    struct TQZRadarItem {
        std::string Type;
        int Kind = 0; // 0 plot, 1 track
        int32_t Range = 0, Azimuth = 0, ZoneInfo = 0, Velocity = 0;
        double Jitter = 0;
        uint32_t Created = 0;
        int TrackClass = kRadarTrackClassNone;
        // The view's texture index (17..22).
        uint8_t GetTextureIndex() const;
    };

    ~TQZMapNodeRadarDetectorRenderer() override;

    // UI thread: a report becomes an item ("plot" or "track", case-sensitive); anything else purges expired
    // items.
    void AddItemFromData(const IQZDataPtr& data);
    // Deletes the items older than 60 s.
    void PurgeExpired();
    size_t GetItemCount() const { return Items.size(); }
    const TQZRadarItem& GetItem(size_t index) const { return *Items.at(index); }
    // round((1 - age / 60 s) x 255), 0 from 60 s on.
    static uint8_t ItemAlpha(const TQZRadarItem& item, uint32_t now);
    // The report's point on the parent's image (pixels) and the radar's; false without a parent or image.
    bool ItemImagePoint(int32_t range, int32_t azimuth, D3DXVECTOR2& point);
    const D3DXVECTOR2& GetRadarPoint() const { return RadarPoint; }

    void ToggleState();
    void ConfigureRadar();
    void ShowProperties() override;
    void ShowMenu(bool show, TQZMapNodeMenuCallback callback) override;
    HRESULT RenderModel(TQZDirectX* device) override;

  protected:
    TQZMapNodeRadarDetectorRenderer(IQZMapNodeRendererHostPtr view, TQZMapNodePtr node);
    void AfterCreate() override;
    void BeforeDestroy() override;

  private:
    TQZMapNodeRadarDetectorPtr Radar() const;
    HRESULT RenderItems(TQZDirectX* device);

    std::vector<std::unique_ptr<TQZRadarItem>> Items;
    D3DXVECTOR2 RadarPoint{0, 0};
};
