#pragma once
// The main window's slide-show page: a screen panel over the whole page on which the slide show draws while
// the page is active. Entering stops normal playback and starts the slide show at the playback time with
// the cameras the displays show (the first four become rows); leaving frees the slide show and playback goes
// on at the slide show's centre time. Without a slide show the panel shows the slide show's background
// colour. The rows survive a reconnection through SaveChannels / LoadChannels.
//
// The page also makes the panel a drop target for cameras (from the camera tree or the panes) and starts
// the drag of a row taken out by its title, with the process-wide camera drag object.
//
// What the page needs of the main window, the display manager, the playback manager and the camera
// registry comes through TQZSlideShowFrameLinks, so that tests run it without a main window.
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "playback/slideshow/QZSlideShow.h"
#include "shell/layouts/QZDragObjects.h"
#include "shell/window/QZMainFormServices.h"

class TQZDirectX;
class TQZScreenPanel;

struct TQZSlideShowFrameLinks {
    // The process-wide playback manager.
    std::function<void()> StopPlayback;
    std::function<TUTCTime()> PlaybackTime;
    // GotoTime (update the time line, all devices, time).
    std::function<void(TUTCTime time)> PlaybackGotoTime;
    // The main window.
    std::function<void(const std::string& text)> SetStatusText;
    std::function<void(const TGUID& cameraID, bool inUse)> MarkCameraInUse;
    std::function<bool()> IsConnected;
    // The display manager: the cameras the displays show, in display order, each once; and leaving the
    // slide-show tab (which comes back here as LeaveSlideShow).
    std::function<std::vector<TGUID>()> ShownCameras;
    std::function<void()> EndSlideShow;
    // The camera registry: false when the camera is unknown.
    std::function<bool(const TGUID& cameraID, TGUID& siteID, std::string& name)> FindCamera;
    // The device the slide show draws with (the first of the process).
    std::function<TQZDirectX*()> Device;
    // The slide show's private playback manager (the playback module gives the client's headless one; empty:
    // a bare playback engine).
    TQZSlideShowPlaybackManagerMaker CreatePlaybackManager;
    // Completes the slide show's own links (tests give fake timers and a fake private manager).
    std::function<void(TQZSlideShowHost& host)> SlideShowHost;
};

class TQZSlideShowFrame : public IQZShellSlideShow, private IQZDragTarget {
  public:
    // Empty links take the process's main window, display manager, playback manager and registry.
    explicit TQZSlideShowFrame(TQZSlideShowFrameLinks links = {});
    ~TQZSlideShowFrame() override;
    TQZSlideShowFrame(const TQZSlideShowFrame&) = delete;
    TQZSlideShowFrame& operator=(const TQZSlideShowFrame&) = delete;

    // The page ("QZSlideShowFrame") with its panel ("SlideShowScreenPanel"), once.
    QWidget* CreateWidget(QWidget* parent) override;

    void EnterSlideShow(bool addShownCameras);
    void LeaveSlideShow();
    // Fills the panel with the slide show's background colour (its paint handler while no slide show exists).
    void PaintEmpty();
    IQZDataPtr SaveChannels() override;
    void LoadChannels(const IQZDataPtr& data) override;

    // The main window's calls.
    void Enter(bool takeOverCameras) override { EnterSlideShow(takeOverCameras); }
    void Leave() override { LeaveSlideShow(); }

    TQZSlideShow* SlideShow() const { return m_slideShow.get(); }
    QWidget* Widget() const { return m_widget.data(); }
    TQZScreenPanel* Panel() const { return m_panel.data(); }
    // The swap chain PaintEmpty draws through (-1 before the first paint or without a device) and how often
    // it painted.
    int EmptySwapChainId() const { return m_emptySwapChain; }
    int EmptyPaintCount() const { return m_emptyPaints; }

  private:
    TQZFloatRect PanelRect() const;
    void StartRowDrag(TQZSlideShow& show);
    void RowDragFinished(bool accepted);
    // IQZDragTarget: cameras over the panel.
    bool DragOver(TQZCustomDragObject& object, QPoint pos) override;
    void DragLeave(TQZCustomDragObject& object) override;
    bool DragDrop(TQZCustomDragObject& object, QPoint pos) override;

    TQZSlideShowFrameLinks m_links;
    QPointer<QWidget> m_widget;
    QPointer<TQZScreenPanel> m_panel;
    std::unique_ptr<TQZSlideShow> m_slideShow;
    TQZDirectX* m_emptyDevice = nullptr;
    int m_emptySwapChain = -1;
    int m_emptyPaints = 0;
};
