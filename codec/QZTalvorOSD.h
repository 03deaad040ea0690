#pragma once
// The on-screen display of second-generation cameras ("TalvorOSD"): a tree of named layers, each a compact
// little-endian command stream (circles, lines, texts, polygons, rectangles, arrows, histograms, pictures)
// in the camera's coordinate space. Layers start invisible, are switched on by the display settings' paths
// and parsed once, at their first visible render. A render draws every line of the visible layers in one
// line-list call, every triangle in one triangle-list call, then the paper pass (boxes, arrows, histograms
// and pictures through the information's object renderer; the filled polygons on a drawing paper, which
// draws them through its own renderer at the end of the pass), then the texts: the glyph quads of every
// text and of the information box go into the information's sprite (a glyph batch) and are drawn at its
// end, after the information box, in one draw call per atlas texture.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "analytics/QZDirectXObjectRenderer.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "video/QZAnalyticsServices.h"
#include "video/QZPopUpManager.h"
#include "video/core/QZImage.h"

class TQZDirectX;
class TQZGLGlyphBatch;
class TQZTalvorOSDInfo;

// {F87FEBB7-44B0-4AA6-9B4F-4BEED7BCC034}
inline constexpr TGUID IID_IQZTalvorOSDInfo{
    0xF87FEBB7, 0x44B0, 0x4AA6, {0x9B, 0x4F, 0x4B, 0xEE, 0xD7, 0xBC, 0xC0, 0x34}};
inline constexpr const char* kTalvorOSDKindName = "TalvorOSD";
// Text heights beyond this many pixels are drawn at it.
inline constexpr int kMaxOSDFontHeight = 256;

// Reads of a command stream; every read or skip past the end raises "Read out of bound" and reads nothing.
class TQZByteInputStream {
  public:
    TQZByteInputStream(const uint8_t* start, size_t size) : Start(start), Size(size) {}
    uint8_t ReadByte();
    uint16_t ReadWord();
    int32_t ReadInteger();
    std::string ReadBuffer(size_t n);
    void Skip(size_t n);
    bool EndOfStream() const { return Position >= Size; }

    const uint8_t* Start;
    size_t Size;
    size_t Position = 0;

  private:
    void Need(size_t n) const;
};

// The named colours, codes 0..38; any other code gives 0 (fully transparent black).
struct TQZTalvorColorCode {
    uint32_t Color;
    const char* Name;
    int32_t Code;
};
inline constexpr int kTalvorColorCount = 39;
const TQZTalvorColorCode& TalvorColorCode(int index);
uint32_t GetColorByCode(int code);

// The single-byte text of a command (Windows-1252) as UTF-8.
std::string TalvorTextToUtf8(const std::string& bytes);

// Where a layer's points go on the device.
struct TQZLayerScale {
    double X = 1, Y = 1;
    TQZFloatRect Dest;
    float MapX(double x) const { return float(x * X + Dest.Left); }
    float MapY(double y) const { return float(y * Y + Dest.Top); }
};

class TQZTalvorOSDLayer;

// One command of a layer.
class TQZLayerObject {
  public:
    virtual ~TQZLayerObject() = default;
    virtual int LineCount() const { return 0; }
    virtual int TriangleCount() const { return 0; }
    // Append 2 vertices per line / 3 per triangle at index.
    virtual void AddLines(TQZScreenVertex* vertices, int& index, const TQZLayerScale& scale,
                          const TQZRenderData& renderData) const;
    virtual void AddTriangles(TQZScreenVertex* vertices, int& index, const TQZLayerScale& scale,
                              const TQZRenderData& renderData) const;
    virtual void Draw(TQZDirectX* directX, TQZTalvorOSDInfo& info, const TQZLayerScale& scale,
                      const TQZRenderData& renderData);
    virtual void DrawTexts(TQZDirectX* directX, TQZTalvorOSDInfo& info, const TQZLayerScale& scale,
                           const TQZRenderData& renderData);
    uint16_t Code = 0;
};
// The object of code, which reads its payload from the stream; nil for an unknown code (skipped).
std::unique_ptr<TQZLayerObject> CreateLayerObject(uint16_t code, TQZByteInputStream& stream,
                                                  TQZTalvorOSDLayer& layer);

class TQZTalvorOSDLayer {
  public:
    struct TPictureItem {
        int32_t Id = 0;
        IQZMemPtr RawData;
        IQZImagePtr Image; // made on first use
        bool Tried = false;
        IQZImagePtr GetImage();
    };

    TQZTalvorOSDLayer(const IQZDataPtr& data, const std::string& name, const std::string& path);
    // Once: the text, then the objects up to the first failing read.
    void Parse();
    // Height from the aspect of the render data (4:3 without a picture size).
    void ComputeHeight(const TQZRenderData& renderData);
    // False when the layer's scale is undefined (no width or height).
    bool GetScale(const TQZRenderData& renderData, TQZLayerScale& scale) const;

    std::string Path, Name;
    bool Parsed = false, Visible = false;
    std::string Text, PendingText;
    std::map<int32_t, TPictureItem> Pictures;
    int LineCount = 0, TriangleCount = 0;
    int32_t Width = 0, Height = -1;
    std::vector<std::unique_ptr<TQZLayerObject>> Objects;
    std::string Buffer;
};

class TQZTalvorOSDNode {
  public:
    TQZTalvorOSDNode(const IQZDataPtr& data, std::vector<std::pair<std::string, TQZTalvorOSDLayer*>>& layers,
                     const std::string& rootText);
    std::string Name, Path;
    std::unique_ptr<TQZTalvorOSDLayer> Layer;
    bool Public = true;
    std::vector<std::unique_ptr<TQZTalvorOSDNode>> Children;
};

class TQZTalvorOSDData {
  public:
    // data: the record's "Data" tree ("FrameInfo" -> "Osd" holds the root node).
    explicit TQZTalvorOSDData(const IQZDataPtr& data);
    std::unique_ptr<TQZTalvorOSDNode> Root;
    // Path to layer, in node order (a node's layer before its children's); two nodes alike share a path.
    std::vector<std::pair<std::string, TQZTalvorOSDLayer*>> Layers;
};

// A named pool of render-target textures (X8R8G8B8) of one device, reused across renders: a texture taken
// is given back after its draw and kept for the next one of the same size. Shared by name while anyone
// holds it; its textures are released with it. At most kMaxFree textures wait in it.
class TQZOSDTexturePool {
  public:
    static constexpr size_t kMaxFree = 16;
    explicit TQZOSDTexturePool(std::string name) : Name(std::move(name)) {}
    ~TQZOSDTexturePool();
    TQZOSDTexturePool(const TQZOSDTexturePool&) = delete;
    TQZOSDTexturePool& operator=(const TQZOSDTexturePool&) = delete;
    // A texture of that size on the device; -1 when none can be had.
    int Acquire(TQZDirectX* directX, uint32_t width, uint32_t height);
    void Release(TQZDirectX* directX, int id);
    size_t FreeCount() const;
    const std::string Name;

  private:
    struct TEntry {
        TQZDirectX* Device;
        uint32_t Width, Height;
        int Id;
    };
    mutable std::mutex m_lock;
    std::vector<TEntry> m_free;
    std::map<int, TEntry> m_taken;
};
// The pool of that name, made when nobody holds it.
std::shared_ptr<TQZOSDTexturePool> GetOSDTexturePool(const std::string& name);

// A filled polygon of the paper pass.
struct TQZOSDPaperPolygon {
    std::vector<QPoint> Points;
    uint32_t FillColor = 0, LineColor = 0;
};

// The information of one "TalvorOSD" record.
class TQZTalvorOSDInfo {
  public:
    // record: {"Class", "Data"}.
    explicit TQZTalvorOSDInfo(const IQZDataPtr& record);
    ~TQZTalvorOSDInfo();
    TQZTalvorOSDInfo(const TQZTalvorOSDInfo&) = delete;
    TQZTalvorOSDInfo& operator=(const TQZTalvorOSDInfo&) = delete;

    std::string GetKindName() const { return kTalvorOSDKindName; }
    TGUID GetInterfaceGUID() const { return IID_IQZTalvorOSDInfo; }
    bool HasFigures() const { return false; }
    IQZDataPtr GetData() const { return Record; }

    TQZTalvorOSDNode* GetRootNode() const { return OSDData.Root.get(); }
    void SetVisibleLayers(const std::vector<std::string>& paths);
    void SetRenderTexts(bool value) { RenderTexts = value; }
    void Render(TQZDirectX* directX, const TQZRenderData& renderData);

    // The font of a height (Arial, weight), made once per information; -1 when none could be made.
    int FontFor(TQZDirectX* directX, int height, int weight = 400);
    // The renderer the paper pass's own drawing goes through (tests put a recording one in).
    void SetObjectRenderer(std::unique_ptr<TQZDirectXObjectRenderer> renderer) {
        Renderer = std::move(renderer);
    }
    TQZDirectXObjectRenderer& ObjectRenderer() { return *Renderer; }

    IQZDataPtr Record;
    TQZTalvorOSDData OSDData;
    std::shared_ptr<TQZOSDTexturePool> TexturePool = GetOSDTexturePool(kTalvorOSDKindName);
    std::map<int, int> Fonts; // (height << 12 | weight) -> font resource
    bool RenderTexts = true;
    // The text pass's glyph batch, made at the first render (again when the device changes); it collects
    // the texts of one render only.
    std::unique_ptr<TQZGLGlyphBatch> Sprite;
    // What the last render sent to the device in its own calls (the paper pass's drawing is not counted):
    // the line and triangle lists, and the glyph batches with the texts in them.
    struct TRenderCounts {
        int LineListCalls = 0, TriangleListCalls = 0, Lines = 0, Triangles = 0, GlyphBatchCalls = 0,
            Texts = 0;
    } LastRender;
    // The filled polygons collected during the paper pass; drawn by the pass's paper at its end.
    std::vector<TQZOSDPaperPolygon> Paper;

  private:
    void DrawInformationBox(TQZDirectX* directX, const TQZRenderData& renderData, const std::string& text);
    std::unique_ptr<TQZDirectXObjectRenderer> Renderer;
};

// The display settings of the kind: texts on, no layer switched on.
class TQZTalvorOSDDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() const;
    void LoadFromQZData(const IQZDataPtr& data);
    bool RenderTexts = true;
    std::vector<std::string> Layers;
};

// The pane's renderer of the kind.
class TQZTalvorOSDDisplayDetector {
  public:
    // Holds the "TalvorOSD" texture pool from creation to destruction.
    std::shared_ptr<TQZOSDTexturePool> TexturePool = GetOSDTexturePool(kTalvorOSDKindName);
    bool HasMenuItems() const { return true; }
    // With settings: the visible layers and the text switch from them; then the information's render.
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZTalvorOSDDisplayDetectorSettings* settings);
    // "Enabled" (carrying onClick), then one check item per public node below the root, nested as the nodes.
    void AddMenuItems(const IQZPopUpItemPtr& item, TQZTalvorOSDDisplayDetectorSettings* settings,
                      TQZPopUpItemEvent onClick);
    std::shared_ptr<TQZTalvorOSDInfo> Info;
};

// The driver's kinds: the information of a detector record by its "Class" ("TalvorOSD" once registered),
// nil for a kind the driver does not know.
void RegisterTalvorOSDKind();
// The driver's kinds, registered by the first DRV_LOAD: the on-screen display, then the second-generation
// kinds.
void RegisterCodecDetectorKinds();
void UnregisterCodecKinds();
bool CodecKindRegistered(const std::string& kindName);
std::shared_ptr<TQZTalvorOSDInfo> CreateCodecMotionInfo(const IQZDataPtr& record);
