#pragma once
// What the event-image browser needs from the layers above the event search: a playback manager of its own
// and the fast menu of its zoom buttons. Event search links neither playback/ nor maps/, so both come through
// hooks the program's "search-maps" module installs at start-up (InstallThumbnailServices) and takes back
// when it stops. Until then (and in tests of the search alone) the browser runs without a playback manager
// and with a menu stand-in that keeps the items' states and lays them out, without drawing.
//
// The adapters are templates over the real classes: this header names none of them, and the program that
// links all layers instantiates them.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZGuid.h"
#include "foundation/QZUndo.h"
#include "foundation/UTCTime.h"
#include "video/QZDirectXTypes.h"
#include "video/core/QZVideoFrame.h"

class TQZDirectX;

// A recorded frame the browser's playback manager hands back for a camera: NoFrame when nothing is there for
// the time asked.
struct TQZThumbnailPlaybackFrame {
    bool NoFrame = false;
    TUTCTime Time = 0;
    IQZVideoFramePtr Frame;
};
// Called with (CameraID, SiteID, Frame), on the thread the manager calls back on.
using TQZThumbnailFrameProc =
    std::function<void(const TGUID& cameraID, const TGUID& siteID, const TQZThumbnailPlaybackFrame& frame)>;

// The browser's own playback manager, as far as the browser and its image thread use it.
class IQZThumbnailPlayback {
  public:
    virtual ~IQZThumbnailPlayback() = default;
    virtual void AddCamera(const TGUID& siteID, const TGUID& cameraID, TQZThumbnailFrameProc onFrame) = 0;
    virtual void RemoveCamera(const TGUID& siteID, const TGUID& cameraID) = 0;
    // Switches a detector's motion information of a camera on or off (no wait cursor).
    virtual void SetMotionInfo(const TGUID& cameraID, const TGUID& siteID, const TGUID& detectorID,
                               bool on) = 0;
    // KB/s, -1 unlimited.
    virtual void SetBandwidthLimitKB(int32_t kb) = 0;
    virtual void SetShowConnectionErrors(bool show) = 0;
    // Positions the manager at a time (the image thread's request groups).
    virtual void GotoTime(TUTCTime time) = 0;
    virtual void SetCameraEnabled(const TGUID& cameraID, bool enabled) = 0;
};
using IQZThumbnailPlaybackPtr = std::shared_ptr<IQZThumbnailPlayback>;

// A headless playback manager with the two construction values of the process-wide one; nil while no maker
// is installed.
IQZThumbnailPlaybackPtr CreateThumbnailPlayback(int32_t keyGroupLimit, int32_t eventListSize);
using TQZCreateThumbnailPlaybackProc =
    std::function<IQZThumbnailPlaybackPtr(int32_t keyGroupLimit, int32_t eventListSize)>;
// Returns the maker it replaced.
TQZCreateThumbnailPlaybackProc SetCreateThumbnailPlaybackProc(TQZCreateThumbnailPlaybackProc proc);

// The fast menu of the browser's zoom buttons. The host forwards moves and presses and draws it.
class IQZThumbnailMenu {
  public:
    using THandler = std::function<void()>;
    virtual ~IQZThumbnailMenu() = default;
    virtual void AddItem(int texture, const std::string& key, const std::string& hint, THandler handler) = 0;
    virtual void SetItemDisabled(const std::string& key, bool disabled) = 0;
    // False as well for a key the menu does not hold.
    virtual bool IsItemDisabled(const std::string& key) = 0;
    // Items of size x size pixels in a column inside area.
    virtual void ArrangeInColumn(const TQZFloatRect& area, const TQZViewport& viewport, int size) = 0;
    virtual void Show() = 0;
    virtual void Render(TQZDirectX* device) = 0;
    // True when the menu handled the move or the press.
    virtual bool MouseMove(int x, int y) = 0;
    virtual bool MouseClick(int x, int y) = 0;
    virtual void ClearHover() = 0;
    // Where an item stands (an empty rectangle for a key the menu does not hold).
    virtual TQZFloatRect GetItemRect(const std::string& key) = 0;
};
using IQZThumbnailMenuPtr = std::shared_ptr<IQZThumbnailMenu>;

// The installed maker's menu, or the stand-in.
IQZThumbnailMenuPtr CreateThumbnailMenu(const TQZFloatRect& area, QWidget* owner);
using TQZCreateThumbnailMenuProc =
    std::function<IQZThumbnailMenuPtr(const TQZFloatRect& area, QWidget* owner)>;
// Returns the maker it replaced.
TQZCreateThumbnailMenuProc SetCreateThumbnailMenuProc(TQZCreateThumbnailMenuProc proc);

// The menu stand-in: items in a column, clicks on enabled items run their handlers, nothing is drawn.
class TQZThumbnailMenuStandIn : public IQZThumbnailMenu {
  public:
    void AddItem(int texture, const std::string& key, const std::string& hint, THandler handler) override;
    void SetItemDisabled(const std::string& key, bool disabled) override;
    bool IsItemDisabled(const std::string& key) override;
    void ArrangeInColumn(const TQZFloatRect& area, const TQZViewport& viewport, int size) override;
    void Show() override { m_shown = true; }
    void Render(TQZDirectX*) override {}
    bool MouseMove(int x, int y) override;
    bool MouseClick(int x, int y) override;
    void ClearHover() override { m_hovered = -1; }
    TQZFloatRect GetItemRect(const std::string& key) override;

  private:
    struct TItem {
        std::string Key, Hint;
        THandler Handler;
        bool Disabled = false;
        TQZFloatRect Rect;
    };
    int Find(const std::string& key) const;
    int At(int x, int y) const;
    std::vector<TItem> m_items;
    bool m_shown = false;
    int m_hovered = -1;
};

// ---------------------------------------------------------------------------------------------------------
// Adapters over the real classes, instantiated by the program.

// The fast menu (TMenu: the map views' TFastMenu) as the browser's menu.
template <class TMenu> class TQZThumbnailFastMenu : public IQZThumbnailMenu {
  public:
    TQZThumbnailFastMenu(const TQZFloatRect& area, QWidget* owner) : m_menu(area, owner) {}
    void AddItem(int texture, const std::string& key, const std::string& hint, THandler handler) override {
        m_menu.AddItem(
            texture, key, hint, false,
            [handler](auto*) {
                if (handler) handler();
            },
            "", 0, false);
    }
    void SetItemDisabled(const std::string& key, bool disabled) override {
        m_menu.SetItemDisabled(key, disabled);
    }
    bool IsItemDisabled(const std::string& key) override {
        for (int i = 0; i < m_menu.VisibleCount(); ++i)
            if (m_menu.GetVisibleItem(i)->Key == key) return m_menu.GetVisibleItem(i)->Disabled;
        return false;
    }
    void ArrangeInColumn(const TQZFloatRect& area, const TQZViewport& viewport, int size) override {
        m_menu.ArrangeInColumn(area, viewport, size);
    }
    void Show() override {
        if (!m_menu.IsOpen()) m_menu.Show(0, nullptr, nullptr);
    }
    void Render(TQZDirectX* device) override {
        if (device) m_menu.Render(device);
    }
    bool MouseMove(int x, int y) override { return m_menu.MouseMove(x, y); }
    bool MouseClick(int x, int y) override { return m_menu.MouseClick(x, y); }
    void ClearHover() override { m_menu.UpdateHover(-100000, -100000); }
    TQZFloatRect GetItemRect(const std::string& key) override {
        for (int i = 0; i < m_menu.VisibleCount(); ++i)
            if (m_menu.GetVisibleItem(i)->Key == key) return m_menu.GetVisibleItem(i)->Rect;
        return {};
    }

  private:
    TMenu m_menu;
};

// A client playback manager (shared pointer TManagerPtr) as the browser's playback manager.
template <class TManagerPtr> class TQZThumbnailPlaybackOver : public IQZThumbnailPlayback {
  public:
    explicit TQZThumbnailPlaybackOver(TManagerPtr manager) : m_manager(std::move(manager)) {}
    void AddCamera(const TGUID& siteID, const TGUID& cameraID, TQZThumbnailFrameProc onFrame) override {
        m_manager->AddCamera(
            siteID, cameraID,
            [onFrame](const TGUID& subDeviceID, const TGUID& site, const auto& event) {
                if (!event.IsVideo || !onFrame) return;
                TQZThumbnailPlaybackFrame frame;
                frame.NoFrame = event.VideoFrame.NoData || !event.VideoFrame.Frame;
                frame.Time = event.VideoFrame.Time;
                // The frame's own picture also with B-frames: the presented frame where there is one.
                frame.Frame =
                    event.VideoFrame.Presented ? event.VideoFrame.Presented : event.VideoFrame.Frame;
                onFrame(subDeviceID, site, frame);
            },
            false);
    }
    void RemoveCamera(const TGUID& siteID, const TGUID& cameraID) override {
        m_manager->RemoveCamera(siteID, cameraID, false);
    }
    void SetMotionInfo(const TGUID& cameraID, const TGUID& siteID, const TGUID& detectorID,
                       bool on) override {
        m_manager->SetMotionInfo(cameraID, siteID, detectorID, on, false);
    }
    void SetBandwidthLimitKB(int32_t kb) override { m_manager->SetBandwidthLimitKB(kb); }
    void SetShowConnectionErrors(bool show) override { m_manager->SetShowConnectionErrors(show); }
    void GotoTime(TUTCTime time) override { m_manager->GotoTime(false, false, time); }
    void SetCameraEnabled(const TGUID& cameraID, bool enabled) override {
        m_manager->SetSubDeviceEnabled(cameraID, enabled, false, true);
    }

  private:
    TManagerPtr m_manager;
};

// Installs both makers: TMenu is the fast menu class, makePlayback the playback manager maker called as
// (timeLine nullptr, calendar nullptr, withUserInterface false, eventListSize, keyGroupLimit). The returned
// procedure puts the makers they replaced back.
template <class TMenu, class TMakePlayback> TQZUndoProc InstallThumbnailServices(TMakePlayback makePlayback) {
    TQZUndoList undo;
    undo.Set(&SetCreateThumbnailMenuProc,
             [](const TQZFloatRect& area, QWidget* owner) -> IQZThumbnailMenuPtr {
                 return std::make_shared<TQZThumbnailFastMenu<TMenu>>(area, owner);
             });
    undo.Set(&SetCreateThumbnailPlaybackProc,
             [makePlayback](int32_t keyGroupLimit, int32_t eventListSize) -> IQZThumbnailPlaybackPtr {
                 auto manager = makePlayback(nullptr, nullptr, false, eventListSize, keyGroupLimit);
                 if (!manager) return nullptr;
                 return std::make_shared<TQZThumbnailPlaybackOver<decltype(manager)>>(std::move(manager));
             });
    return undo.Release();
}
