#pragma once
// Layouts and views. A layout divides one monitor's video area into panes given in fractions of the area; a
// pane may show one camera of one site, or be a spot kept free for showing another pane's camera on demand. A
// view is a named arrangement of layouts over several monitors. Displays, far monitors, the view manager and
// the monitor module manager exchange layouts and views only as these classes and their data-tree forms.
//
// All of these are values: every owner keeps its own copies. None of them locks.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"

// A pane's rectangle in fractions of its area (0 = top or left edge, 1 = bottom or right edge).
struct TQZFractionRect {
    float Top = 0, Left = 0, Bottom = 0, Right = 0;
};

// An integer pixel rectangle; a point lies in it when Left <= X < Right and Top <= Y < Bottom.
struct TQZPixelRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool Contains(int x, int y) const { return Left <= x && x < Right && Top <= y && y < Bottom; }
    friend bool operator==(const TQZPixelRect&, const TQZPixelRect&) = default;
};

// Half to even; a value that is not finite or lies outside the integer range gives 0.
int RoundToInt(double value);

// The pixel rectangle of a pane drawn into a width x height area, each edge rounded half to even. Shared by
// the renderer's drawing utilities and the far-monitor hit test, so both agree on where a pane is.
TQZPixelRect QZFractionRectToPixels(const TQZFractionRect& pane, int width, int height);

inline constexpr float kDefaultLayoutAspect = 4.0f / 3.0f;

class TQZLayout;

class TQZLayoutItem {
  public:
    // Reads data (nothing for nil: every field stays zero, false or null, the additional data an empty tree),
    // then sets the owner and index.
    TQZLayoutItem(TQZLayout* layout, int32_t index, const IQZDataPtr& data);

    IQZDataPtr SaveToQZData() const;
    void LoadFromQZData(const IQZDataPtr& data);
    // Takes over another pane's data through its data-tree form; owner and index stay.
    void Assign(const TQZLayoutItem& source);
    // True adds the pane's index to the owner's spot list (once); False removes it.
    void SetSpot(bool value);

    TQZFractionRect GetRect() const { return {Top, Left, Bottom, Right}; }
    void SetRect(const TQZFractionRect& rect);
    TQZLayout* GetLayout() const { return m_layout; }

    IQZDataPtr AdditionalInfo; // the displays' own per-pane data, kept unchanged
    float Top = 0, Left = 0, Bottom = 0, Right = 0;
    bool Empty = false;
    TGUID SiteID;
    TGUID CameraID;
    bool Spot = false;
    int32_t SpotShow = 0; // for a pane: the spot (position in the spot list) showing its camera, or -1
    bool SpotEnabled = false;
    int32_t SpotPrevPanelIndex = 0; // for a spot: the pane whose camera it shows, or -1
    int32_t Index = 0;

  private:
    friend class TQZLayout;
    TQZLayout* m_layout = nullptr;
};

class TQZLayoutEnumerator {
  public:
    explicit TQZLayoutEnumerator(const TQZLayout& layout) : m_layout(layout) {}
    bool MoveNext();
    TQZLayoutItem* GetCurrent() const;

  private:
    const TQZLayout& m_layout;
    int32_t m_position = -1;
};

class TQZLayout {
  public:
    TQZLayout();
    explicit TQZLayout(const IQZDataPtr& data);                            // CreateFromQZData
    static std::unique_ptr<TQZLayout> CreateCopy(const TQZLayout* layout); // empty for nil
    static std::unique_ptr<TQZLayout> CreateNew(bool vertical, float aspect);
    TQZLayout(const TQZLayout&) = delete;
    TQZLayout& operator=(const TQZLayout&) = delete;
    ~TQZLayout();

    int32_t GetCount() const { return int32_t(m_items.size()); }
    TQZLayoutItem* GetItem(int32_t index) const; // nil outside 0..Count-1
    TQZLayoutEnumerator GetEnumerator() const { return TQZLayoutEnumerator(*this); }
    int32_t GetSpotCount() const { return int32_t(m_spots.size()); }
    // Raises the list's index error for a position outside the spot list.
    TQZLayoutItem* GetSpotItem(int32_t n) const;
    const std::vector<int32_t>& GetSpots() const { return m_spots; }
    bool IsEmpty() const;

    // Appends the item (taking it over) and, for a spot, its index to the spot list.
    void AddItem(std::unique_ptr<TQZLayoutItem> item);
    void SetItemCamera(int32_t index, bool empty, const TGUID& siteID, const TGUID& cameraID);
    // Divides pane index into n x n equal panes; the new panes come after all others, column by column.
    void SplitItem(int32_t index, int32_t n);
    // The spot that should show the next camera (its position in the spot list, also kept as CurrentSpot), or
    // -1.
    int32_t SelectNextSpot();
    void Clear();
    void Assign(const TQZLayout& source);
    // Nil forgets the previous layout; otherwise keeps a copy of the given one.
    void SetPreviusLayout(const TQZLayout* layout);
    const TQZLayout* GetPreviusLayout() const { return m_previous.get(); }
    void NewID();

    IQZDataPtr SaveToQZData() const;
    void LoadFromQZData(const IQZDataPtr& data);

    TGUID ID;
    std::string Name;
    float Aspect = kDefaultLayoutAspect;
    bool Vertical = false;
    int32_t CurrentSpot = -1;
    bool HasPreviusLayout = false;

  private:
    friend class TQZLayoutItem;
    std::vector<std::unique_ptr<TQZLayoutItem>> m_items;
    std::vector<int32_t> m_spots;
    std::unique_ptr<TQZLayout> m_previous;
};

// One monitor's entry of a view.
class TQZDisplayView {
  public:
    TQZDisplayView(bool enabled, const TQZLayout* layout, int32_t targetMonitor, bool loadable);
    explicit TQZDisplayView(const IQZDataPtr& data);
    IQZDataPtr SaveToQZData() const;

    std::unique_ptr<TQZLayout> Layout; // an owned copy
    bool Enabled = false;
    bool Loadable = true;
    int32_t TargetMonitor = 0;
};

inline constexpr int32_t kViewTypeLocal = 0;
inline constexpr int32_t kViewTypeGlobal = 1;

// A saved view: local (this computer only) or global (kept by the site).
class TQZDisplayViewList {
  public:
    // A new view: fresh ViewID, Version 2, no entries.
    TQZDisplayViewList(int32_t monitorCount, int32_t viewType, const std::string& displayName);
    explicit TQZDisplayViewList(const IQZDataPtr& data);
    IQZDataPtr SaveToQZData() const;

    void AddView(bool enabled, const TQZLayout* layout, int32_t targetMonitor, bool loadable);
    int32_t GetViewCount() const { return int32_t(m_views.size()); }
    TQZDisplayView* GetView(int32_t index) const; // raises the list's index error out of range
    std::vector<bool> GetLoadableFlags() const;
    int32_t GetLoadableCount() const;

    TGUID ViewID;
    int32_t Version = 2;
    int32_t ViewType = kViewTypeLocal;
    std::string DisplayName;
    int32_t MonitorCount = 0; // as read; the written value is always the number of entries

  private:
    std::vector<std::unique_ptr<TQZDisplayView>> m_views;
};
