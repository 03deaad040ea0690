#pragma once
// The kind "FrameInfo": the camera's debug frame data. Each frame carries a drawing in a small command
// language (named layers of drawing commands, pictures for those layers) and named text values (the OSD
// values). The pane draws the shown layers and OSD values over the video; the operator picks, per pane,
// which layers and values are shown and whether texts are drawn.
//
// The drawing comes from outside: a command with fewer arguments than it reads takes the defaults, polygons
// use at most the pairs present, font heights are clamped, and a layer that cannot be drawn leaves the other
// layers, the other overlays and the pane alone.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analytics/QZMotionInfos.h"
#include "foundation/QZList.h"
#include "foundation/UTCTime.h"
#include "video/core/QZImage.h"

// The detector under which cameras send their debug frame data.
// {F0D7B480-DD3C-4A2E-9A8C-6407FCB8CBA5}
inline constexpr TGUID FrameInfoDetectorID{
    0xF0D7B480, 0xDD3C, 0x4A2E, {0x9A, 0x8C, 0x64, 0x07, 0xFC, 0xB8, 0xCB, 0xA5}};

// The frame of a drawn picture and the text format of the OSD label (word breaking).
inline constexpr uint32_t kCustomRenderPictureFrameColor = 0xFF808080;
inline constexpr uint32_t kCustomRenderOSDFormat = 16;
// Font heights a layer may ask for.
inline constexpr int32_t kCustomRenderMinFontHeight = 1;
inline constexpr int32_t kCustomRenderMaxFontHeight = 512;

// One named layer: its commands, its coordinate frame, its pictures and the fonts it made.
class TQZCustomRenderLayer {
  public:
    // pictures: the layer's child of "Pictures" (nil counts as empty); text: the command text.
    TQZCustomRenderLayer(const std::string& name, const IQZDataPtr& pictures, const std::string& text);
    // Releases every font the layer made.
    ~TQZCustomRenderLayer();
    TQZCustomRenderLayer(const TQZCustomRenderLayer&) = delete;
    TQZCustomRenderLayer& operator=(const TQZCustomRenderLayer&) = delete;

    // Draws the commands; "str" boxes only while renderTexts. aspect: the source picture's width / height.
    void Render(TQZDirectX* directX, const TQZRenderData& renderData, bool renderTexts, double aspect);
    // The second text pass: the texts of the "str" commands over every box.
    void RenderTexts(TQZDirectX* directX, const TQZRenderData& renderData, double aspect);

    std::string Name;
    std::vector<std::pair<std::string, std::string>> Commands;
    int32_t LineCount = 0;
    int32_t FrameSizeX = -1, FrameSizeY = -1;
    std::vector<IQZImagePtr> Pictures; // nil where a record had no "ImageData"
    std::map<int32_t, int> Fonts;      // font height -> font of the resource table

  private:
    struct TScale;
    void SetFrameSize(const std::vector<std::string>& args, double aspect);
    int FontFor(TQZDirectX* directX, int32_t height, uint32_t mipLevels, uint8_t outputPrecision,
                uint8_t quality, uint8_t pitchAndFamily);
    void DrawPicture(TQZDirectX* directX, const std::vector<std::string>& args, const TScale& scale);
    void DrawText(TQZDirectX* directX, const std::vector<std::string>& args, const TScale& scale,
                  bool boxOnly);
};

class TQZCustomRenderInfoData : public TQZMotionInfoData {
  public:
    // data: the record's "Data" tree (nil: nothing to draw).
    explicit TQZCustomRenderInfoData(const IQZDataPtr& data);
    std::string GetKindName() const override { return "FrameInfo"; }

    int32_t GetOSDCount() const { return int32_t(OSD.size()); }
    std::string GetOSDName(int32_t index) const { return OSD.at(size_t(index)).first; }
    int32_t GetLayerCount() const { return int32_t(Layers.size()); }
    TQZCustomRenderLayer* GetLayer(int32_t index) const { return Layers.at(size_t(index)).second.get(); }

    std::vector<std::pair<std::string, std::string>> OSD;
    std::vector<std::pair<std::string, std::unique_ptr<TQZCustomRenderLayer>>> Layers;
    TUTCTime TimeStamp = 0;
};

class IQZCustomRenderInfo : public virtual IQZMotionInfo {
  public:
    virtual void GetOSDNames(std::vector<std::string>& names) = 0;
    virtual void GetLayerNames(std::vector<std::string>& names) = 0;
    // The object's filter becomes a copy of the list (name -> 1 shown, 0 hidden).
    virtual void SetOSDFilter(const TQZStringIntegerList& filter) = 0;
    virtual void SetLayerFilter(const TQZStringIntegerList& filter) = 0;
    virtual void SetRenderTexts(bool value) = 0;
};

class TQZCustomRenderInfo : public TQZMotionInfo, public IQZCustomRenderInfo {
  public:
    TQZCustomRenderInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                        const IQZVideoFramePtr& frame);

    void GetOSDNames(std::vector<std::string>& names) override;
    void GetLayerNames(std::vector<std::string>& names) override;
    void SetOSDFilter(const TQZStringIntegerList& filter) override;
    void SetLayerFilter(const TQZStringIntegerList& filter) override;
    void SetRenderTexts(bool value) override { m_renderTexts = value; }
    // The shown layers, their texts when on, then the shown OSD values as a label.
    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override;

    TQZCustomRenderInfoData& GetInfoData() { return *m_data; }
    bool GetRenderTexts() const { return m_renderTexts; }
    // The label text of the shown OSD values: name ":" CR LF text CR LF each.
    std::string OSDText();

  private:
    std::unique_ptr<TQZCustomRenderInfoData> m_data;
    TQZStringIntegerList m_osdFilter, m_layerFilter;
    bool m_renderTexts = true;
};

class TQZCustomRenderDisplayDetectorSettings : public TQZBaseDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() override;
    // Both lists are cleared first.
    void LoadFromQZData(const IQZDataPtr& data) override;

    TQZStringIntegerList OSDs;
    TQZStringIntegerList Layers;
    bool RenderTexts = true;
};

// The selection dialog the menu opens over a list.
using TQZCustomRenderSelectProc = std::function<bool(const std::string& caption, TQZStringIntegerList& list)>;

class TQZCustomRenderDisplayDetector : public TQZBaseDisplayDetector {
  public:
    using TQZBaseDisplayDetector::TQZBaseDisplayDetector;
    bool HasMenuItems() const override { return true; }
    // Names seen for the first time join the settings' lists hidden; then the information draws with them.
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZBaseDisplayDetectorSettings* settings) override;
    // The base's "Enabled", then "OSDs", "Layers" and "Disable rendering texts" over the pane's settings.
    void AddMenuItems(const IQZPopUpItemPtr& item, TQZBaseDisplayDetectorSettings* settings,
                      TQZPopUpItemEvent onClick) override;
    // The dialog that "OSDs" and "Layers" open; empty: ExecuteCustomRenderLayersFrm. The menu items keep the
    // one set when they were made.
    TQZCustomRenderSelectProc SelectNames;
};

// The kind's entry of the start-up list: information class, display detector and display settings.
void RegisterCustomRenderKind();
