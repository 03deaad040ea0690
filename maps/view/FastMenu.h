#pragma once
// The fast menu: a small menu of icon buttons drawn with the renderer over a view (the map view's own menu,
// the node menus of the map node renderers, the event-image browser of the event search). Its items are
// textured squares laid out in a row, a column or on a circular arc around a point; they fade in and out
// with a small colour animation, grow when hovered, show a hint after 500 ms of hovering, can be disabled or
// act as toggles, and belong to named groups of which one is shown at a time.
// The menu owns no window: its host forwards mouse moves (MouseMove) and presses (MouseClick), stops its own
// handling when they return true, and calls Render inside its scene. Every animation advances by 20 ms per
// Render whatever the real time (ten frames for a full fade); the fades' start delays and the hover time
// count on the foundation's tick (GetTickCount, which tests drive through a TQZScopedTickCountSource).
// UI thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/QZList.h"
#include "playback/slideshow/QZSlideShowAnimator.h"
#include "video/QZDirectXTypes.h"

class QWidget;
class TQZDirectX;

// The crossings of the circle (centre, radius) with the segment a-b, in the order they lie from a to b;
// returns how many there are (0, 1 for a touch or a segment ending inside, 2), written to points.
int CircleSegmentIntersection(TQZVector2 centre, double radius, TQZVector2 a, TQZVector2 b,
                              TQZVector2 points[2]);

class TFastMenu {
  public:
    class TFastMenuItem;
    // A callback of Show or Close: the data given with it, and the menu.
    using TFastMenuEvent = std::function<void(void* data, TFastMenu* menu)>;
    // An item's handler; the function carries its own data (the object it belongs to).
    using TFastMenuItemEvent = std::function<void(TFastMenuItem* item)>;
    // A random delay in milliseconds from 0 to range - 1 (the start of an animated item's fade).
    using TRandomProc = std::function<uint32_t(uint32_t range)>;

    class TFastMenuItem {
      public:
        // States: 0 open, 1 to be opened, 2 to be closed, 3 opening, 4 closing, 5 closed.
        static constexpr uint8_t kOpen = 0, kToBeOpened = 1, kToBeClosed = 2, kOpening = 3, kClosing = 4,
                                 kClosed = 5;
        // Hint positions: 0 automatic, 1 above, 2 below, 3 right, 4 left.
        static constexpr uint8_t kHintAuto = 0, kHintAbove = 1, kHintBelow = 2, kHintRight = 3, kHintLeft = 4;

        TFastMenuItem(TFastMenu* menu, const std::string& key, int index, const TQZFloatRect& rect,
                      int texture, const std::string& hint, bool toggle, TFastMenuItemEvent handler,
                      const std::string& group, uint8_t hintPosition, bool checked);

        // State 1 unless waiting to close (2); takes the mode; not hovered.
        void PrepareShow(uint8_t mode);
        // When the value changes: Hovered := value and HoverTick := now.
        void SetHovered(bool value);
        // A toggle flips Checked (also when disabled); the handler runs when assigned and the item is
        // enabled.
        void Click();
        void RenderItem(TQZDirectX* device);
        // Where the hint of the given text stands, in the device's current font (see the source).
        TQZFloatRect CalculateHintRect(TQZDirectX* device, const std::string& text) const;
        TFastMenu* Menu() const { return m_menu; }
        const IQZSlideShowAnimatorPtr& Animator() const { return m_animator; }

        std::string Hint, Key;
        int Index = 0;
        std::string Group;
        bool Checked = false;
        uint8_t Mode = 0;
        uint8_t State = kToBeOpened;
        TFastMenuItemEvent Handler;
        uint8_t HintPosition = kHintAuto;
        bool Disabled = false, Hovered = false;
        uint32_t HoverTick = 0;
        bool Toggle = false;
        int Texture = -1;
        TQZFloatRect BaseRect, Rect;

      private:
        void StartAnimation(bool opening);
        TFastMenu* m_menu;
        IQZSlideShowAnimatorPtr m_animator;
    };

    // An empty menu, closed, without a circle and in the empty group. The owner is only kept for the host.
    TFastMenu(const TQZFloatRect& area, QWidget* owner);
    // A menu freed while open runs its on-close callback first.
    ~TFastMenu();
    TFastMenu(const TFastMenu&) = delete;
    TFastMenu& operator=(const TFastMenu&) = delete;

    // A new item in state 1, placed in a row of 32 x 32 squares 33 pixels apart at the area's bottom; it is
    // visible when its group is the current one (case-sensitive).
    TFastMenuItem* AddItem(int texture, const std::string& key, const std::string& hint, bool toggle,
                           TFastMenuItemEvent handler, const std::string& group, uint8_t hintPosition,
                           bool checked);
    // The visible items become the items of that group, in the order they were added; states stay.
    void SetGroup(const std::string& group);
    void Show(uint8_t mode, TFastMenuEvent onShow, void* data);
    // Ignored while closing. The callback runs (once) when the last visible item has faded out.
    void Close(TFastMenuEvent onClose, void* data);
    // Nothing while the menu is not open.
    void Render(TQZDirectX* device);
    // The visible item with that key gets the flag; nil when no visible item has the key.
    TFastMenuItem* SetItemDisabled(const std::string& key, bool disabled);
    // Takes the item off the visible items and returns the index it had there (-1: none had the key). It
    // stays in the menu, so a later SetGroup of its group shows it again.
    int RemoveItem(const std::string& key);
    void SetItemHintAndTexture(const std::string& key, const std::string& hint, int texture);

    void ArrangeInRow(const TQZFloatRect& area, const TQZViewport& viewport);
    void ArrangeInColumn(const TQZFloatRect& area, const TQZViewport& viewport, int size);
    // A start angle of 0 centres the items on the part of the circle inside the viewport; angles are
    // radians, growing clockwise on screen from the positive x axis.
    void ArrangeInCircle(TQZVector2 centre, const TQZViewport& viewport, double startAngle, double radius);
    // The arc of the circle inside the viewport: where it starts and how far it sweeps clockwise; the
    // whole circle from the top (3 pi / 2, 2 pi) when the viewport's edges do not cut it.
    void CalcCirceAngles(double& start, double& sweep) const;
    // Lays the circle out again with a radius at which neighbouring 40-pixel squares do not overlap.
    void CheckForNewRadius();

    // The last visible item containing the point (edges excluded); every visible item's hover is updated.
    TFastMenuItem* UpdateHover(int x, int y);
    bool MouseMove(int x, int y);
    bool MouseClick(int x, int y);

    // True when a vertical edge of the viewport lies strictly between r's left and right edges, or a
    // horizontal one strictly between its top and bottom.
    static bool CollideRect(const TQZFloatRect& viewport, const TQZFloatRect& r);

    QWidget* Owner() const { return m_owner; }
    bool IsOpen() const { return m_open; }
    bool IsClosing() const { return m_closing; }
    uint8_t GetShowMode() const { return m_showMode; }
    const std::string& GetGroup() const { return m_group; }
    const TQZFloatRect& GetArea() const { return m_area; }
    const TQZViewport& GetViewport() const { return m_viewport; }
    TQZVector2 GetCentre() const { return m_centre; }
    // -1 when the layout is not circular.
    double GetRadius() const { return m_radius; }
    const IQZSlideShowAnimatorPtr& MenuAnimator() const { return m_menuAnimator; }
    int ItemCount() const { return m_items.GetCount(); }
    TFastMenuItem* GetItem(int index) const { return m_items.GetValue(index); }
    int VisibleCount() const { return m_visible.GetCount(); }
    TFastMenuItem* GetVisibleItem(int index) const { return m_visible.GetValue(index); }

    // True while the open menu changes on its own from one frame to the next: an item fading in or out, or
    // a hovered item's hint not shown yet. Its owner draws again only then.
    bool IsAnimating() const;

    // The source of the random start delays of animated items (tests make them fixed).
    TRandomProc Random;

  private:
    void DoRender(TQZDirectX* device);

    QWidget* m_owner;
    TQZStringObjectList<TFastMenuItem> m_items{true};
    TQZStringObjectList<TFastMenuItem> m_visible{false};
    std::string m_group;
    bool m_open = false, m_closing = false;
    uint8_t m_showMode = 0;
    TFastMenuEvent m_onClose;
    void* m_onCloseData = nullptr;
    TQZFloatRect m_area;
    TQZViewport m_viewport;
    TQZVector2 m_centre;
    double m_radius = -1;
    IQZSlideShowAnimatorPtr m_menuAnimator;
};
