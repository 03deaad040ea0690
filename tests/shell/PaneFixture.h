/*
 * Gives each test its own device, panel, display double and services double, wired together in
 * SetUp. A test adds panes and camera items, joins them with Show, lets the panes draw, and checks
 * pixels through Picture and AnyPixel or calls through the doubles' logs. Panes talk to
 * FakeDisplay, which logs drawing calls itself and passes camera notices and selections on to the
 * installed services. Most links between these objects are bare pointers, so the order of creation
 * and release matters.
 */
#pragma once
// The pane tests' fixture: a device of 800 x 600 under Xvfb, a screen panel of that size, a display double
// and the pane services double installed; panes over fractions of the panel and camera items put into them.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/QZSysUtils.h"
#include "foundation/QZTickCount.h"
#include "shell/display/QZDisplayPanel.h"
#include "supportlib/qzimage.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/shell/PaneFakes.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDrawUtils.h"
#include "video/QZFastZoom.h"
#include "video/QZVideoCardValidation.h"

namespace panetest {

// Holds the device and panel without owning them; both must outlive it, which TearDown sees to by
// releasing the display first.
class FakeDisplay : public IQZPaneDisplay {
  public:
    FakeDisplay(TQZDirectX* dx, TQZScreenPanel* panel) : dx(dx), panel(panel) {}
    TQZDirectX* GetDirectX() override { return dx; }
    TQZScreenPanel* GetScreenPanel() override { return panel; }
    uint8_t GetMode() override { return mode; }
    int32_t GetLayoutPaneCount() override { return paneCount; }
    bool IsFullSpot() override { return false; }
    bool IsStartingDrag() override { return false; }
    void CameraNotify(const TGUID& siteID, const TGUID& cameraID, const TQZPictureSize* size,
                      uint8_t notification) override {
        // The services are looked up at each call, and a notice is dropped when none are
        // installed. The current mode goes along as the last argument and ends up in Notice::Kind.
        if (auto services = PaneServices())
            services->CameraNotify(siteID, cameraID, size, notification, mode);
    }
    void PaneSelected(const TGUID& cameraID) override {
        if (auto services = PaneServices()) services->PaneSelected(this, cameraID, mode);
    }
    // Leaves no trace, unlike DeselectPane, so a test cannot learn from this double that a pane
    // asked to be selected.
    void SelectPane(int32_t, bool) override {}
    void DeselectPane(int32_t index, bool) override { deselected.push_back(index); }
    void Present(const TQZRect& rect) override { presented.push_back(rect); }
    int32_t GetSmallFontId() override { return -1; }
    int32_t GetSmallFontHeight() override { return 11; }
    void RepaintPanes() override { ++repaints; }
    // Reports success each time; the request is logged, but no stream changes.
    bool SetStreamResolution(const TGUID& cameraID, bool full) override {
        resolutions.emplace_back(cameraID, full);
        return true;
    }

    TQZDirectX* dx;
    TQZScreenPanel* panel;
    uint8_t mode = dmLive;
    // A set answer, not a count of the panes made by AddPane. A test whose result depends on the
    // layout's size must set it.
    int32_t paneCount = 4;
    std::vector<TQZRect> presented;
    std::vector<int32_t> deselected;
    int repaints = 0;
    std::vector<std::pair<TGUID, bool>> resolutions;
};

// ---------------------------------------------------------------------------------------------------------
// Fixture: a device of 800 x 600, a screen panel of that size, the doubles installed.

class PaneTest : public ::testing::Test {
  protected:
    // Declared first, so it is destroyed last: the test clock stays in force while the other
    // members are released.
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    static constexpr int kWidth = 800, kHeight = 600;
    void SetUp() override {
        REQUIRE_GL_APP();
        m_scopedTickCountSource.emplace(&TestTick);
        // A failed assertion leaves SetUp at once, so the lines below can rely on an open device.
        ASSERT_TRUE(dx.Open(
            "panes", kWidth, kHeight,
            {.AllFunctions = true, .NoBranding = true, .AdapterSurfaces = true, .RGBDecoding = true}));
        dx->CreateStatusTextures(true);
        // Linear filtering would blend neighbouring pixels of a scaled picture and spoil checks
        // for exact colours.
        dx->SetLinearFiltering(false);
        screen = std::make_unique<TQZScreenPanel>();
        screen->resize(kWidth, kHeight);
        display = std::make_unique<FakeDisplay>(dx.get(), screen.get());
        services = std::make_shared<FakeServices>();
        // Must come before SetPaneServices, so that the services in place until now are the ones
        // Undo puts back.
        m_installs.Keep(&PaneServices, &SetPaneServices);
        SetPaneServices(services);
        layout = std::make_unique<TQZLayout>();
    }
    // Releases users before what they use: panes point to items, the display and the panel, and
    // items point to the display. GoogleTest also calls this after a failed SetUp, when the
    // pointers may still be null and the lists empty.
    void TearDown() override {
        panes.clear();
        items.clear();
        m_installs.Undo();
        display.reset();
        screen.reset();
        dx.reset();
    }
    // A pane over the fraction rectangle (left, top, right, bottom).
    TQZDisplayPanel* AddPane(float left, float top, float right, float bottom, bool spot = false) {
        auto item = std::make_unique<TQZLayoutItem>(layout.get(), layout->GetCount(), nullptr);
        // The order changes here to top, left, bottom, right. The left half, AddPane(0, 0, 0.5,
        // 1), becomes {0, 0, 1, 0.5}, which is 400 x 600 pixels of the panel.
        item->SetRect({top, left, bottom, right});
        item->Spot = spot;
        // Taken before the move, which leaves item null; from then on the layout owns the object.
        TQZLayoutItem* raw = item.get();
        layout->AddItem(std::move(item));
        // The index is the list's size before the insertion, so the first pane gets 0 and a pane's
        // index equals its place in panes.
        panes.push_back(std::make_unique<TQZDisplayPanel>(raw, int32_t(panes.size()), display.get(),
                                                          screen.get(), nullptr));
        return panes.back().get();
    }
    // The default argument is evaluated at each call, so every such item has a camera object of
    // its own, though all carry the ID kCamera. The returned pointer stays valid as the list
    // grows, until TearDown.
    TQZDisplayCameraItem* AddItem(std::shared_ptr<JournalCamera> camera = MakeCamera()) {
        items.push_back(std::make_unique<TQZDisplayCameraItem>(std::move(camera), display.get()));
        return items.back().get();
    }
    // Puts the item into the pane as the display does.
    static void Show(TQZDisplayPanel* pane, TQZDisplayCameraItem* item) {
        item->AddPane();
        pane->SetCameraItem(item);
        pane->Empty = false;
    }
    QImage Picture(const std::string& tag) {
        // Reads the back buffer, which needs no Present first; FakeDisplay::Present just logs its
        // rectangle.
        QImage image = dx->GetDevice()->ReadSurface(dx->BackBuffer);
        SaveTestPicture(image, tag);
        return image;
    }
    // Right and bottom are exclusive, and the rectangle is clipped to the image: 790 to 900 on an
    // 800 wide image checks columns 790 to 799. An empty rectangle gives false. The match sees the
    // colour without alpha, so 0xFF00FF00 arrives as 0x00FF00.
    static bool AnyPixel(const QImage& image, const TQZRect& rect,
                         const std::function<bool(uint32_t)>& match) {
        for (int y = std::max(rect.Top, 0); y < std::min(rect.Bottom, image.height()); ++y)
            for (int x = std::max(rect.Left, 0); x < std::min(rect.Right, image.width()); ++x)
                if (match(image.pixel(x, y) & 0xFFFFFF)) return true;
        return false;
    }

    TQZTestInstalls m_installs;
    TQZTestDevice dx;
    std::unique_ptr<TQZScreenPanel> screen;
    std::unique_ptr<FakeDisplay> display;
    std::shared_ptr<FakeServices> services;
    // Owns the layout items the panes point to. TearDown leaves it alone; it goes with the
    // fixture, after the panes.
    std::unique_ptr<TQZLayout> layout;
    std::vector<std::unique_ptr<TQZDisplayCameraItem>> items;
    std::vector<std::unique_ptr<TQZDisplayPanel>> panes;
};

} // namespace panetest
