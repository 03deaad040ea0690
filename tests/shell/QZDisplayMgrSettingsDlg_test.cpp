// The display settings dialog: its tabs and the monitor page, what OK stores and Cancel restores, and the
// desktop drawing over a table of monitor arrangements (a PNG of the dialog beside the output).
#include "shell/display/QZDisplayMgrSettingsDlg.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

#include "shell/display/QZMonitors.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZDisplayMgrSettingsDlg_test {
namespace {

// Stands in for the display host, holding everything in public vectors that a test fills and reads
// back. The display count comes from names, while shown is indexed by the same number, so a test
// that adds a name must add an entry to shown as well, or ShowDisplay writes past the end.
class FakeHost : public IQZDisplaySettingsHost {
  public:
    int32_t GetDisplayCount() override { return int32_t(names.size()); }
    // The leading :: is needed because the member hides the free function of the same name;
    // without it the method would call itself.
    std::vector<TQZMonitor> GetMonitors() override { return monitors.empty() ? ::GetMonitors() : monitors; }
    std::string GetDisplayName(int32_t index) override { return names[size_t(index)]; }
    void SetDisplayName(int32_t index, const std::string& name) override { names[size_t(index)] = name; }
    // Display 0 counts as shown whatever shown[0] holds; the other displays follow their stored
    // flag.
    bool IsDisplayShown(int32_t index) override { return index == 0 || shown[size_t(index)]; }
    void ShowDisplay(int32_t index, bool show) override { shown[size_t(index)] = show; }
    std::unique_ptr<TQZLayout> GetDisplayLayout(int32_t) override {
        auto layout = std::make_unique<TQZLayout>();
        for (int i = 0; i < 4; ++i) {
            auto item = std::make_unique<TQZLayoutItem>(layout.get(), i, nullptr);
            // Items run down the columns of a two by two grid: i / 2 picks the column and i % 2
            // the row. Item 1 gets {0, 0.5, 0.5, 1} and item 2 gets {0.5, 0, 1, 0.5}.
            item->SetRect({(i / 2) * 0.5f, (i % 2) * 0.5f, (i / 2) * 0.5f + 0.5f, (i % 2) * 0.5f + 0.5f});
            item->Spot = i == 0;
            layout->AddItem(std::move(item));
        }
        return layout;
    }
    TQZMonitorAdapter GetAdapter(int32_t index) override {
        return {"4.5 (Core Profile) Mesa", "screen" + std::to_string(index), "llvmpipe"};
    }
    TQZDisplaySettings GetSettings() override { return settings; }
    void SetSettings(const TQZDisplaySettings& value) override {
        settings = value;
        // Counting the calls lets a test tell a store of unchanged values from no store at all.
        ++stores;
    }

    std::vector<std::string> names{"Primary"};
    std::vector<bool> shown{true};
    std::vector<TQZMonitor> monitors; // empty: the windowing system's
    TQZDisplaySettings settings;
    int stores = 0;
};

TEST(DisplayMgrSettings, OneMonitorGivesItsTabAndGlobalSettingsAndCannotBeSwitchedOff) {
    FakeHost host;
    TQZDisplayMgrSettingsDialog dialog(host);
    ASSERT_EQ(dialog.TabControl->count(), 2);
    EXPECT_EQ(dialog.TabControl->tabText(0), "Primary");
    EXPECT_EQ(dialog.TabControl->tabText(1), "Global settings");
    EXPECT_EQ(dialog.TabControl->currentIndex(), 0);
    EXPECT_TRUE(dialog.MonitorEnable->isChecked());
    EXPECT_FALSE(dialog.MonitorEnable->isEnabled());
    EXPECT_EQ(dialog.MonitorInfoMemo->toPlainText().toStdString(),
              "Driver name: 4.5 (Core Profile) Mesa\nDevice name: screen0\nAdapter name: llvmpipe");
    EXPECT_EQ(dialog.MonitorNameEdit->text(), "Primary");
    dialog.SelectTab(1);
    EXPECT_EQ(dialog.Pages->currentIndex(), 1) << "the global page";
}

TEST(DisplayMgrSettings, CancelGivesTheNamesBackButNotTheMonitorsShownOrHidden) {
    FakeHost host;
    host.names = {"Primary", "Secondary"};
    // Kept the same length as names, since both are indexed by display number.
    host.shown = {true, true};
    TQZDisplayMgrSettingsDialog dialog(host);
    dialog.SelectTab(1);
    EXPECT_TRUE(dialog.MonitorEnable->isEnabled());
    // With the old text selected, the typed letters replace "Secondary" instead of being added to
    // it.
    dialog.MonitorNameEdit->selectAll();
    QTest::keyClicks(dialog.MonitorNameEdit, "Wall");
    EXPECT_EQ(host.names[1], "Wall") << "renamed at once";
    EXPECT_EQ(dialog.TabControl->tabText(1), "Wall");
    dialog.MonitorEnable->click();
    EXPECT_FALSE(host.shown[1]) << "hidden at once";
    // Passing false is the Cancel path. The name had already reached the host, so it has to be
    // written back, and stores staying 0 shows that no settings were handed over on the way.
    dialog.Finish(false);
    EXPECT_EQ(host.names[1], "Secondary");
    EXPECT_FALSE(host.shown[1]) << "Cancel leaves it hidden";
    EXPECT_EQ(host.stores, 0);
}

TEST(DisplayMgrSettings, OkStoresTheSwitchesAndTheRestoreTimeOnlyWhileItsBoxIsChecked) {
    FakeHost host;
    // 77 differs from the 20 shown in the box, so an OK that wrote the box's value despite the
    // unchecked switch would be caught.
    host.settings.RestoreSpotTime = 77;
    host.settings.TimeLineAutoRefresh = false;
    {
        TQZDisplayMgrSettingsDialog dialog(host);
        EXPECT_EQ(dialog.RestoreSpotTime->value(), 20) << "20 while restoring is off";
        EXPECT_TRUE(dialog.DisableTimeLineRefresh->isChecked()) << "the switch shown negated";
        dialog.Finish(true);
        EXPECT_EQ(host.stores, 1) << "OK without changes still stores (the decoder pool is rebuilt)";
        EXPECT_EQ(host.settings.RestoreSpotTime, 77) << "unchecked: the time stays";
        EXPECT_FALSE(host.settings.TimeLineAutoRefresh);
    }
    // The first dialog is gone by the end of its block, so this one is built from what the host
    // holds after the first OK: restore time 77 and auto refresh off.
    TQZDisplayMgrSettingsDialog dialog(host);
    // Checking this box is what lets OK write the time, so 45 replaces 77 below.
    dialog.RestoreSpotEnabled->setChecked(true);
    dialog.RestoreSpotTime->setValue(45);
    dialog.DisableDropCameraGroups->setChecked(true);
    dialog.HoldOneCore->setChecked(true);
    dialog.DisableTimeLineRefresh->setChecked(false);
    dialog.Finish(true);
    EXPECT_TRUE(host.settings.RestoreSpotEnabled);
    EXPECT_EQ(host.settings.RestoreSpotTime, 45);
    EXPECT_TRUE(host.settings.DisableDropCameraGroups);
    EXPECT_TRUE(host.settings.HoldOneCore);
    EXPECT_TRUE(host.settings.TimeLineAutoRefresh) << "stored negated";
}

TEST(DisplayMgrSettings, TheDesktopDrawingFollowsTheFormulas) {
    struct Row {
        const char* name;
        std::vector<QRect> monitors;
        QRect area;
        std::vector<QRect> expected;
    } rows[] = {
        {"side by side",
         {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)},
         QRect(5, 40, 320, 90),
         {QRect(5, 40, 158, 87), QRect(165, 40, 158, 87)}},
        {"stacked",
         {QRect(0, 0, 1280, 1024), QRect(0, 1024, 1280, 1024)},
         QRect(115, 5, 100, 160),
         {QRect(115, 5, 98, 76), QRect(115, 85, 98, 76)}},
        {"left of the primary",
         {QRect(0, 0, 1920, 1080), QRect(-1280, 0, 1280, 1024)},
         QRect(5, 31, 320, 108),
         {QRect(133, 31, 190, 105), QRect(5, 31, 126, 99)}},
    };
    for (const Row& row : rows) {
        // The first row spans 3840x1080. Fitted into 320x160, the panel less 5 on each side, it
        // scales by 1/12 to 320x90 and is centred at y = (170 - 90) / 2 = 40. The second monitor
        // starts at 5 + 1920 / 12 = 165, and its width of 158 leaves a gap of 2 from its share of
        // 160. In the last row the origin is the leftmost edge, -1280, so at a scale of 1/10 the
        // primary starts at 5 + 128 = 133.
        const TQZDesktopDrawing drawing = ComputeDesktopDrawing(QSize(330, 170), row.monitors);
        EXPECT_EQ(drawing.Area, row.area) << row.name;
        // The rectangles come back in the order of the input, not from left to right, so an index
        // into them is also a monitor index.
        EXPECT_EQ(drawing.MonitorRects, row.expected) << row.name;
    }
    EXPECT_TRUE(ComputeDesktopDrawing(QSize(330, 170), {}).MonitorRects.empty());
}

TEST(DisplayMgrSettings, AClickOnAMonitorSelectsItsTab) {
    FakeHost host;
    // Fixed monitors keep the drawing independent of the screens on the machine that runs the
    // test.
    host.monitors = {{QRect(0, 0, 1920, 1080), "one"}, {QRect(1920, 0, 1920, 1080), "two"}};
    host.names = {"Primary", "Secondary"};
    host.shown = {true, true};
    TQZDisplayMgrSettingsDialog dialog(host);
    dialog.resize(420, 560);
    dialog.show();
    SaveWidgetPng(&dialog, "display-settings");
    // The rectangles exist only after a paint, so the dialog is shown and rendered to its picture
    // first. The assertion also guards the index 1 used next.
    ASSERT_EQ(dialog.MonitorRects.size(), 2u) << "drawn on the panel's paint";
    // The click point is taken from the drawn rectangle itself, so the test holds whatever scale
    // the panel's size leads to.
    dialog.DesktopClick(dialog.MonitorRects[1].center());
    EXPECT_EQ(dialog.TabControl->currentIndex(), 1);
    EXPECT_EQ(dialog.SelectedMonitor, 1);
    EXPECT_EQ(dialog.MonitorNameEdit->text(), "Secondary");
}

} // namespace

} // namespace QZDisplayMgrSettingsDlg_test
