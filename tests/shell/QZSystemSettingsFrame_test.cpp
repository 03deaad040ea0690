// The System Configuration frame: the control centre made on its tree and page panel lives exactly as long
// as the frame; the tree panel's width stays within its bounds.
#include "shell/window/QZSystemSettingsFrame.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include "comm/QZSiteConnection.h"
#include "shell/window/QZNullControlCenter.h"
#include "tests/uikit/MessageBoxScript.h"

#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZSystemSettingsFrame_test {
namespace {

// A centre that refuses to let its page go and records when it registers its items.
class RefusingCentre : public TQZNullControlCenter {
  public:
    // The calls in order; the entry's wording also tells whether the centre was already the
    // process-wide one at that moment.
    std::vector<std::string> Calls;
    // An extra step for the registration, empty unless a test sets it. It runs after the call is
    // recorded, so a step that throws still leaves its entry in Calls.
    std::function<void()> OnRegisterAll;
    // Answering false tells this centre apart from the one a frame gets without a creation
    // procedure, which answers true in the first test below.
    bool ReleaseActivePage() override { return false; }
    bool SaveSelectionAndRelease() override { return false; }
    void RegisterAllItems() override {
        // Comparing the global reference with this shows the order of the steps: the reference
        // must be set before the items register, because registration may go through
        // ControlCenter().
        Calls.push_back(ControlCenter().get() == this ? "RegisterAllItems (published)" : "RegisterAllItems");
        if (OnRegisterAll) OnRegisterAll();
    }
};

// Two rounds on one panel: first without a creation procedure, then with one that hands out a
// RefusingCentre. ControlCenter() has to be empty before the first frame, between the two and
// after the second.
TEST(SystemSettingsFrame, TheControlCentreLivesExactlyAsLongAsItsFrame) {
    QWidget panel;
    EXPECT_FALSE(ControlCenter());
    {
        auto* frame = CreateSystemFrame(&panel);
        ASSERT_TRUE(ControlCenter()) << "a centre without items until the configuration installs its own";
        EXPECT_TRUE(ControlCenter()->ReleaseActivePage());
        EXPECT_EQ(frame->Caption(), "&System panel");
        // Deleted by hand instead of being left to the panel, because the next check needs the
        // frame gone while the panel still exists.
        delete frame;
    }
    EXPECT_FALSE(ControlCenter());

    QTreeView* tree = nullptr;
    QWidget* pages = nullptr;
    TQZImageList* images = nullptr;
    // Watches the centre without owning it, so that expired() at the end proves no shared
    // reference was left behind anywhere.
    std::weak_ptr<IQZControlCenter> made;
    std::shared_ptr<RefusingCentre> refusing;
    // The procedure is set for the whole process and captures locals of this test by reference. It
    // therefore has to be taken back before the test returns.
    SetCreateControlCenterProc([&](QTreeView* t, TQZImageList* i, QWidget* p) {
        tree = t;
        pages = p;
        images = i;
        refusing = std::make_shared<RefusingCentre>();
        made = refusing;
        return refusing;
    });
    auto* frame = CreateSystemFrame(&panel);
    EXPECT_EQ(tree, frame->ControlVST);
    EXPECT_EQ(pages, frame->ControlFramePanel);
    // An ASSERT, as the next line reads through the pointer: a null or wrong list must end the
    // test here.
    ASSERT_EQ(images, frame->ControlCenterTreeImageList);
    EXPECT_EQ(images->Count(), 3) << "connected, disconnected, refresh";
    // The list must also be reachable by object name as a child of the frame, not just through the
    // member.
    EXPECT_EQ(frame->findChild<TQZImageList*>("ControlCenterTreeImageList"), images);
    EXPECT_EQ(refusing->Calls, (std::vector<std::string>{"RegisterAllItems (published)"}))
        << "the items are registered through the process's reference";
    // Gives up the test's own share. From here on the centre lives through the references held on
    // the frame's side, and without this step expired() below would be false.
    refusing.reset();
    ASSERT_TRUE(ControlCenter());
    // The false comes from RefusingCentre, so the published centre is the one the procedure made
    // and it outlived the test's reference.
    EXPECT_FALSE(ControlCenter()->ReleaseActivePage());
    panel.resize(800, 500);
    panel.show();
    SaveWidgetPng(&panel, "system-frame");
    // Both release methods of this centre answer false. The frame goes all the same and takes the
    // centre with it: a refusal does not prolong its life.
    delete frame;
    EXPECT_FALSE(ControlCenter());
    EXPECT_TRUE(made.expired()) << "released with the frame";
    // Back to the state without a procedure, so that later tests do not call a lambda whose
    // captured locals are gone.
    SetCreateControlCenterProc(nullptr);
}

// The reference is published before the items register, as the test above shows. An exception from
// the registration must therefore withdraw it again on its way out of CreateSystemFrame, or a
// half-made centre would stay reachable.
TEST(SystemSettingsFrame, ARegistrationErrorStopsTheFrameAndLeavesNoCentre) {
    QWidget panel;
    SetCreateControlCenterProc([&](QTreeView*, TQZImageList*, QWidget*) {
        auto centre = std::make_shared<RefusingCentre>();
        // Thrown from inside RegisterAllItems, after the call was recorded; the centre itself was
        // constructed without trouble.
        centre->OnRegisterAll = [] { throw EQZControlCenter("Item already registered: Site/Site"); };
        return centre;
    });
    // The exception reaches the caller with its own type, so the call yields no frame pointer that
    // the test would have to delete.
    EXPECT_THROW(CreateSystemFrame(&panel), EQZControlCenter);
    EXPECT_FALSE(ControlCenter());
    SetCreateControlCenterProc(nullptr);
}

// Each pair is the width asked for and the width read back: 185 lies within the bounds and is
// kept, 50 is raised to 120, and 600 is cut to 399 in this 900 pixel wide frame.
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

// Without a branding header picture the pages start at the top of the page side: no empty band above them.
TEST(SystemSettingsFrame, WithoutABrandingHeaderThePagesStartAtTheTop) {
    QWidget panel;
    panel.resize(900, 500);
    auto* frame = CreateSystemFrame(&panel);
    frame->resize(900, 500);
    panel.show();
    // Lets the pending show and layout events run; positions read before that could still be those
    // from before the layout.
    QApplication::processEvents();
    // The precondition of the two checks below: with a header picture loaded, the pages would
    // rightly start lower, so the test stops instead of reporting a wrong position.
    ASSERT_TRUE(frame->ControlHeaderImage->pixmap().isNull()) << "the test runs without branding data";
    EXPECT_FALSE(frame->ControlHeaderImage->isVisible());
    // Maps the panel's own origin into the frame's coordinates, so the result holds however many
    // widgets are nested between the two.
    EXPECT_EQ(frame->ControlFramePanel->mapTo(frame, QPoint(0, 0)).y(), 0);
    SaveWidgetPng(&panel, "system-frame-without-header");
    delete frame;
}

// ---------------------------------------------------------------------------------------------------------
// The item classes

class RightsSite : public IQZSiteConnection {
  public:
    // The right paths this site grants; tests replace the list between checks.
    std::vector<std::string> Granted;
    TGUID GetSiteID() override { return TGUID{7, 0, 0, {0, 0, 0, 0, 0, 0, 0, 7}}; }
    void AddSiteComponent(const IQZClientSiteComponentPtr&) override {}
    IQZDataPtr CallComponentProc(const std::string&, const std::string&, const IQZDataPtr&,
                                 int32_t) override {
        return nullptr;
    }
    IQZDataPtr CallComponentProcCompressed(const std::string&, const std::string&, const IQZDataPtr&,
                                           int32_t) override {
        return nullptr;
    }
    IQZDataPtr CallServerComponentProc(const TGUID&, const std::string&, const std::string&,
                                       const IQZDataPtr&, int32_t) override {
        return nullptr;
    }
    void LoadSiteInfo(const IQZDataPtr&) override {}
    // An empty path needs no right. Any other path must match an entry exactly: granting "A" would
    // not grant "A/View".
    bool HasRight(const std::string& path) override {
        return path.empty() || std::find(Granted.begin(), Granted.end(), path) != Granted.end();
    }
    // One granted path is enough, and an empty list passes, so an item that asks for no rights is
    // open to everybody with a connection.
    bool HasAnyRight(std::span<const std::string> paths) override {
        if (paths.empty()) return true;
        for (const auto& path : paths)
            if (HasRight(path)) return true;
        return false;
    }
    // Built anew on each call, with one harmless entry and one password, so that a test can see
    // the first kept and the second blanked.
    IQZDataPtr GetDebugInfo() override {
        IQZDataPtr info = CreateQZData();
        info->SetString("LoginName", "admin");
        info->SetString("LoginPassword", "digest-bytes");
        return info;
    }
};

// A page whose hooks are journaled and may raise, whose state names a password and which may refuse to go.
class JournalFrame : public TQZControlFrame {
  public:
    explicit JournalFrame(const std::string& caption, QWidget* parent = nullptr)
        : TQZControlFrame(caption, parent) {
        (new TQZImageList(this, QStringLiteral("CCIImageList")))->Add(QIcon());
        Secret = new QLineEdit(this);
        // The masked echo mode marks this edit as one whose text must stay out of the saved state.
        Secret->setEchoMode(QLineEdit::Password);
        Secret->setText("typed secret");
    }
    std::vector<std::string> Journal;
    std::string Raise; // the hook that raises
    bool Refuse = false, Available = true;
    QLineEdit* Secret;
    void RefreshRights() override { Hook("RefreshRights"); }
    void DoShow() override { Hook("DoShow"); }
    void DoDeactivate() override { Hook("DoDeactivate"); }
    void DoHide() override { Hook("DoHide"); }
    // Recorded without the shown or hidden suffix and without going through Hook, so Raise has no
    // effect on it. The answer is simply the opposite of Refuse.
    void CloseQuery(bool& canClose) override {
        Journal.push_back("CloseQuery");
        canClose = !Refuse;
    }
    bool IsAvailable() override { return Available; }
    // Adds a password entry to the state of the base class, which the debug information has to
    // blank while the state itself keeps it.
    IQZDataPtr SaveStateToQZData() override {
        IQZDataPtr state = TQZControlFrame::SaveStateToQZData();
        state->SetString("SMTPPassword", "stored secret");
        return state;
    }

  private:
    // The suffix tells whether the frame had a parent at the time of the call, which fixes the
    // order of hook and reparenting. The entry is written before the throw, so a raising hook
    // still counts as called.
    void Hook(const std::string& name) {
        Journal.push_back(name + (parentWidget() ? " shown" : " hidden"));
        if (Raise == name) throw QZException(name + " failed");
    }
};

// An advanced item with a fixed tree path, whose required rights are whatever the test puts into
// Rights.
class RightsItem : public TQZControlCenterAdvancedItem {
  public:
    using TQZControlCenterAdvancedItem::TQZControlCenterAdvancedItem;
    TQZStringArray Rights;
    void GetTreePath(std::string& path) override { path = "Devices/Probe"; }
    void GetRightIDs(TQZStringArray& rights) override { rights = Rights; }
};

// Three items that each lack something: one has no control, one has a control without the list,
// and one has a child of the right name but the wrong type. The last two must give the same error,
// so the lookup checks the type as well as the name.
TEST(ControlCenterItems, ErrorsNameTheClassAndTheImageListIsTheNamedChild) {
    struct Row {
        std::string Name;
        std::function<void()> Action;
        std::string Error;
    };
    TQZControlCenterItem bare(nullptr);
    TQZControlCenterItem noList(new QWidget);
    auto* other = new QWidget;
    (new QObject(other))->setObjectName("CCIImageList"); // a child of that name that is no image list
    TQZControlCenterItem wrongList(other);
    const std::vector<Row> rows = {
        {"no control", [&] { bare.GetControlChecked(); },
         "Invalid ControlCenterItem frame in TQZControlCenterItem"},
        {"no control, image list", [&] { bare.GetImageList(); },
         "Invalid ControlCenterItem frame in TQZControlCenterItem"},
        {"no image list", [&] { noList.GetImageList(); },
         "Invalid ImageList name (CCIImageList) in TQZControlCenterItem"},
        {"not an image list", [&] { wrongList.GetImageList(); },
         "Invalid ImageList name (CCIImageList) in TQZControlCenterItem"},
    };
    for (const auto& row : rows) {
        // Stays in place when nothing is thrown, so a missing exception shows up as a failed
        // comparison under the row's name.
        std::string error = "no error";
        try {
            row.Action();
        } catch (const EQZControlCenter& e) {
            error = e.what();
        }
        EXPECT_EQ(error, row.Error) << row.Name;
    }
    // Not every call on an item without a control throws: the flags are 0 and the dynamic data
    // comes back without an item.
    EXPECT_EQ(bare.GetNodeFlags(), 0);
    TQZDynamicControlCenterItemData data;
    bare.GetDynamicItemData(data);
    EXPECT_FALSE(data.Item);
    auto* frame = new JournalFrame("&Probe");
    TQZControlCenterControlFrameItem item(frame);
    EXPECT_EQ(item.GetImageList(), frame->findChild<TQZImageList*>("CCIImageList"));
    std::string caption;
    item.GetCaption(caption);
    // The frame was made with "&Probe"; the item's caption drops the accelerator mark.
    EXPECT_EQ(caption, "Probe");
    class TabItem : public TQZControlCenterAdvancedControlTabItem {
      public:
        using TQZControlCenterAdvancedControlTabItem::TQZControlCenterAdvancedControlTabItem;
        void GetTreePath(std::string& path) override { path = "x"; }
    } notTabs(new JournalFrame("x"));
    // Making an item with the wrong kind of control is accepted; the conversion fails when the
    // typed frame is asked for.
    EXPECT_THROW(notTabs.GetTabFrame(), EConvertError);
    TQZControlCenterControlFrameItem notFrame(new QWidget);
    EXPECT_THROW(notFrame.GetFrame(), EConvertError);
}

TEST(ControlCenterItems, HooksFollowTheItemAndARaisingHookDoesNotStopTheActivation) {
    // Collects the message boxes, so that the loop below can count how many errors were reported.
    MessageBoxScript boxes;
    QWidget host;
    auto* hostLayout = new QVBoxLayout(&host);
    (void)hostLayout;
    auto site = std::make_shared<RightsSite>();
    auto* frame = CreateControlFrame<JournalFrame>(nullptr, "Probe");
    auto item = std::make_shared<TQZControlCenterControlFrameItem>(frame);
    item->Activate(site, "Devices/Probe", &host);
    // RefreshRights runs while the frame has no parent yet, DoShow once it sits on the host.
    // Rights are thus settled before anything is visible.
    EXPECT_EQ(frame->Journal, (std::vector<std::string>{"RefreshRights hidden", "DoShow shown"}));
    EXPECT_EQ(frame->parentWidget(), &host);
    EXPECT_EQ(item->GetSiteConnection(), site);
    EXPECT_EQ(frame->TryGetSiteConnection() != nullptr, true)
        << "the frame works on the active node's connection";
    item->Deactivate();
    // The way back mirrors it: DoDeactivate while the frame is still on the host, DoHide after it
    // has been taken off.
    EXPECT_EQ(frame->Journal, (std::vector<std::string>{"RefreshRights hidden", "DoShow shown",
                                                        "DoDeactivate shown", "DoHide hidden"}));
    EXPECT_EQ(item->GetSiteConnection(), nullptr);
    EXPECT_TRUE(item->ActiveTreePath().empty());
    EXPECT_EQ(frame->TryGetSiteConnection(), nullptr);

    // Each hook raises in turn over a full activation and deactivation. Four entries mean the
    // other three hooks still ran, one box means the error was reported once, and the missing
    // parent means the frame was taken off the host regardless.
    for (const std::string hook : {"RefreshRights", "DoShow", "DoDeactivate", "DoHide"}) {
        frame->Journal.clear();
        frame->Raise = hook;
        boxes.Boxes.clear();
        item->Activate(site, "Devices/Probe", &host);
        item->Deactivate();
        EXPECT_EQ(frame->Journal.size(), 4u) << hook;
        EXPECT_EQ(boxes.Boxes.size(), 1u) << hook;
        EXPECT_EQ(frame->parentWidget(), nullptr) << hook;
    }
    frame->Raise.clear();

    // A per-server activation keeps the server until the next plain one.
    const TGUID server{0x5E, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    TGUID component;
    item->ActivateForComponent(server, site, "EventLog", &host);
    item->GetComponentID(component);
    EXPECT_EQ(component, server);
    item->Deactivate();
    item->GetComponentID(component);
    EXPECT_EQ(component, server) << "kept until the next activation";
    // The plain activation carries no server, so the one remembered from ActivateForComponent is
    // reset to the null GUID.
    item->Activate(site, "EventLog", &host);
    item->GetComponentID(component);
    EXPECT_TRUE(IsNullGUID(component));
    item->Deactivate();

    // Leaving asks the frame.
    bool allow = false;
    // Starts from false, so the true must have been set by the call; the second call starts from
    // true for the same reason.
    item->CanDeactivate(allow);
    EXPECT_TRUE(allow);
    frame->Refuse = true;
    item->CanDeactivate(allow);
    EXPECT_FALSE(allow);
    EXPECT_EQ(frame->Journal.back(), "CloseQuery");
}

TEST(ControlCenterItems, AnAdvancedItemNeedsAConnectionARightAndAnAvailableFrame) {
    auto* frame = CreateControlFrame<JournalFrame>(nullptr, "Probe");
    RightsItem item(frame);
    auto site = std::make_shared<RightsSite>();
    struct Row {
        std::string Name;
        bool WithSite;
        TQZStringArray Rights;
        std::vector<std::string> Granted;
        bool FrameAvailable;
        bool Expected;
    };
    // In "any right passes" the item asks for A/View and B/View and the site grants just B/View,
    // which is enough. In the last row the right is there, but the frame itself declines.
    const std::vector<Row> rows = {
        {"no connection", false, {}, {}, true, false},
        {"no rights asked", true, {}, {}, true, true},
        {"right missing", true, {"A/View"}, {"B/View"}, true, false},
        {"any right passes", true, {"A/View", "B/View"}, {"B/View"}, true, true},
        {"frame unavailable", true, {"A/View"}, {"A/View"}, false, false},
    };
    for (const auto& row : rows) {
        item.Rights = row.Rights;
        site->Granted = row.Granted;
        frame->Available = row.FrameAvailable;
        EXPECT_EQ(item.IsAvailableFor(row.WithSite ? site : nullptr), row.Expected) << row.Name;
    }
    TQZControlCenterItem plain(nullptr);
    EXPECT_FALSE(plain.IsAvailableFor(nullptr));
    // A plain item has no rights and here not even a control: the connection alone decides.
    EXPECT_TRUE(plain.IsAvailableFor(site));

    auto* tabs = CreateControlFrame<TQZControlTabFrame>(nullptr, "Tabs");
    tabs->AddFrame(CreateControlFrame<JournalFrame>(nullptr, "&One"), "R/One");
    tabs->AddFrame(CreateControlFrame<JournalFrame>(nullptr, "&Two"), "R/Two");
    class TabItem : public TQZControlCenterAdvancedControlTabItem {
      public:
        using TQZControlCenterAdvancedControlTabItem::TQZControlCenterAdvancedControlTabItem;
        void GetTreePath(std::string& path) override { path = "Devices/Tabs"; }
    } tabItem(tabs);
    TQZStringArray rights;
    tabItem.GetRightIDs(rights);
    // The tab item has no list of its own: it gathers the rights given to AddFrame, in the order
    // of the tabs.
    EXPECT_EQ(rights, (TQZStringArray{"R/One", "R/Two"}));
}

TEST(ControlCenterItems, DebugInfoBlanksPasswordsAndMaskedEditsNeverEnterIt) {
    QWidget host;
    auto site = std::make_shared<RightsSite>();
    auto* frame = CreateControlFrame<JournalFrame>(nullptr, "Probe");
    RightsItem item(frame);
    item.Rights = {"A/View"};
    // Activated for a server, so that the information has a ComponentID to carry.
    item.ActivateForComponent(TGUID{1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}, site, "Devices/Probe", &host);
    IQZDataPtr info;
    item.GetDebugInfo(info);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetString("TreePath", ""), "Devices/Probe");
    EXPECT_EQ(info->GetString("Caption", ""), "Probe");
    EXPECT_EQ(info->GetInteger("CCIImageIndex", -1), 0);
    EXPECT_EQ(info->GetQZData("RightIDs")->GetCount(), 1);
    EXPECT_NE(info->IndexOfName("ComponentID"), -1);
    IQZDataPtr state = info->GetQZData("ControlFrame");
    EXPECT_EQ(state->GetString("Caption", ""), "Probe");
    // The default "?" would come back if the entry were missing. The empty string therefore shows
    // that the entry is still there with its value removed.
    EXPECT_EQ(state->GetString("SMTPPassword", "?"), "") << "blanked in the copy";
    EXPECT_EQ(info->GetQZData("SiteConnection")->GetString("LoginPassword", "?"), "");
    EXPECT_EQ(info->GetQZData("SiteConnection")->GetString("LoginName", ""), "admin");
    EXPECT_EQ(frame->SaveStateToQZData()->IndexOfName("Secret"), -1);
    item.Deactivate();

    TQZControlCenterItem plain(new QWidget);
    plain.GetDebugInfo(info);
    EXPECT_EQ(info->GetString("FrameClassName", ""), "QWidget");
}

TEST(ControlCenterItems, OnlyAControlWithoutOwnerIsFreedByItsItem) {
    QWidget owner;
    // A QPointer turns null when its object is destroyed, so both widgets can be checked after the
    // items are gone without touching freed memory.
    QPointer<QWidget> owned = new QWidget(&owner);
    QPointer<QWidget> free = new QWidget;
    { TQZControlCenterItem a(owned), b(free); }
    EXPECT_FALSE(owned.isNull()) << "its owner frees it";
    EXPECT_TRUE(free.isNull());
}

} // namespace

} // namespace QZSystemSettingsFrame_test
