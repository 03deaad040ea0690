// The System Configuration frame: the control centre made on its tree and page panel lives exactly as long
// as the frame; the tree panel's width stays within its bounds.
#include "shell/QZSystemSettingsFrame.h"

#include <QTreeView>

#include "tests/uikit/QtWidgetsTestMain.h"

namespace {

class RefusingCentre : public IQZControlCenter {
  public:
    bool CanLeavePage() override { return false; }
    void SaveSelection() override {}
    void RestoreSelection() override {}
    QWidget* GetCurrentComponent() override { return nullptr; }
};

TEST(SystemSettingsFrame, TheControlCentreLivesExactlyAsLongAsItsFrame) {
    QWidget panel;
    EXPECT_FALSE(ControlCenter());
    {
        auto* frame = CreateSystemFrame(&panel);
        ASSERT_TRUE(ControlCenter()) << "a centre without items until the configuration installs its own";
        EXPECT_TRUE(ControlCenter()->CanLeavePage());
        EXPECT_EQ(frame->Caption(), "&System panel");
        delete frame;
    }
    EXPECT_FALSE(ControlCenter());

    QTreeView* tree = nullptr;
    QWidget* pages = nullptr;
    std::weak_ptr<IQZControlCenter> made;
    SetCreateControlCenterProc([&](QTreeView* t, QWidget* p) {
        tree = t;
        pages = p;
        auto centre = std::make_shared<RefusingCentre>();
        made = centre;
        return centre;
    });
    auto* frame = CreateSystemFrame(&panel);
    EXPECT_EQ(tree, frame->ControlVST);
    EXPECT_EQ(pages, frame->ControlFramePanel);
    ASSERT_TRUE(ControlCenter());
    EXPECT_FALSE(ControlCenter()->CanLeavePage());
    panel.resize(800, 500);
    panel.show();
    SaveWidgetPng(&panel, "system-frame");
    delete frame;
    EXPECT_FALSE(ControlCenter());
    EXPECT_TRUE(made.expired()) << "released with the frame";
    SetCreateControlCenterProc(nullptr);
}

TEST(SystemSettingsFrame, TheTreePanelWidthStaysWithinItsBounds) {
    QWidget panel;
    panel.resize(900, 500);
    auto* frame = CreateSystemFrame(&panel);
    frame->resize(900, 500);
    panel.show();
    for (auto [asked, expected] : std::vector<std::pair<int, int>>{{185, 185}, {50, 120}, {600, 399}}) {
        frame->SetTreePanelWidth(asked);
        EXPECT_EQ(frame->GetTreePanelWidth(), expected) << asked;
    }
    delete frame;
}

} // namespace
