// The description list: select and manage, the messages of actions without a selection, deleting with its
// question, the default description, and the monitor-module launchers placed on and removed from the
// desktop (a desktop folder of the test's own).
#include "uikit/QZSiteConnectionDescDialog.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/QZShellUtils.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/TestSiteConnectionDescs.h"
#include "tests/uikit/WhenShown.h"
#include "uikit/QZSiteConnectionDescItemDialog.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace QZSiteConnectionDescDialog_test {
namespace fs = std::filesystem;

namespace {

// A connection manager that counts the calls to store the descriptions instead of storing them, so
// a test can tell how often the list asked for it.
class CountingManager : public TQZConnectionManager {
  public:
    CountingManager() : TQZConnectionManager(nullptr) {}
    void SaveSiteConnectionDescs() override { ++Saves; }
    // Goes up by one per store request and is never reset, so the select test expects 1 after its
    // first list and 2 after its second.
    int Saves = 0;
};

// Gives a test a home directory of its own with a Desktop folder in it, and a fresh manager, so
// launchers are written and searched there and not on the real desktop.
class SiteConnectionDescDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSiteConnectionDialogFlags();
        // Marks the list as already shown in this process. Otherwise a list opened while empty
        // would go straight to the editor; the adding test sets this back to false to get just
        // that.
        SiteConnectionListShown() = true;
        // The test name and the process id together keep the folders of tests running at the same
        // time apart.
        m_home = fs::path(::testing::TempDir()) /
                 ("qzdesk-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  "-" + std::to_string(getpid()));
        // Clears what an earlier process with the same id may have left; a folder that does not
        // exist is no error here.
        fs::remove_all(m_home);
        fs::create_directories(m_home / "Desktop");
        // The final 1 replaces a HOME that is already set. This must come before the test body,
        // since the desktop folder is looked up from then on.
        setenv("HOME", m_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home / ".config").c_str(), 1);
        m_desktop = m_home / "Desktop";
    }
    // Removes symbolic links as links, so the one made in the deletion test is not followed.
    void TearDown() override { fs::remove_all(m_home); }
    // The descriptions made here share one address and differ in name and in the text built from
    // it, e.g. "About Depot".
    IQZSiteConnectionDescPtr Add(const std::string& name) {
        return AddTestDesc(m_manager, name, {NetworkAddress("10.0.0.9", 53540)}, "", "", "About " + name);
    }
    // Writes a launcher directly rather than through PlaceMonitorModuleShortCutOnDesktop, so that
    // file name, target and arguments can be chosen independently of each other.
    void WriteLauncher(const std::string& file, const std::string& target, const std::string& arguments) {
        SaveShellLink((m_desktop / file).string(), target, arguments, "", 0, "");
    }

    fs::path m_home, m_desktop;
    CountingManager m_manager;
};

TEST_F(SiteConnectionDescDialogTest, SelectHandsBackTheSelectedRowAndTheManagerStoresOnClose) {
    MessageBoxScript boxes;
    auto harbour = Add("Harbour");
    auto depot = Add("Depot");
    // Harbour is the default but comes second in name order, so finding it selected below shows
    // that it was not picked for being the first row.
    m_manager.SetDefaultConnectionID(IDOf(harbour));
    TGUID id = IDOf(harbour);
    // The script for the window is set up before ExecuteSelectSiteConnection, because that call
    // does not return until the list has closed.
    WhenShown<TQZSiteConnectionDescDialog>([&](TQZSiteConnectionDescDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Select connection");
        EXPECT_TRUE(dialog->SelectButton->isVisible());
        auto items = dialog->SelectedItems();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].Name, "Harbour");
        EXPECT_EQ(items[0].Addresses, "10.0.0.9:53540");
        EXPECT_EQ(dialog->SiteConnectionsVST->Text(dialog->SiteConnectionsVST->GetFirst(), 0), "Depot")
            << "sorted by name";
        SaveWidgetPng(dialog, "SiteConnectionDescDialog");
        // Pressing Select with no row selected must give a message and leave the list open; the
        // box itself is checked after the list has closed.
        dialog->SiteConnectionsVST->clearSelection();
        dialog->SelectButton->click();
        EXPECT_TRUE(dialog->isVisible());
        // Depot differs from the id passed in, so the check after the call proves that the id was
        // written back.
        ShowAndSelectNode(dialog->SiteConnectionsVST, dialog->FindRow(IDOf(depot)));
        dialog->SelectButton->click();
    });
    EXPECT_TRUE(ExecuteSelectSiteConnection(id, &m_manager));
    EXPECT_EQ(id, IDOf(depot));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "You have to select a connection.");
    EXPECT_EQ(m_manager.Saves, 1);

    WhenShown<TQZSiteConnectionDescDialog>([](TQZSiteConnectionDescDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Manage site connections");
        EXPECT_FALSE(dialog->SelectButton->isVisible());
        dialog->SiteConnectionsVST->clearSelection();
        dialog->DefaultConnectionActionExecute();
        // The first row is Depot by name, while the default is still Harbour, so the final check
        // sees a real change.
        ShowAndSelectNode(dialog->SiteConnectionsVST, dialog->SiteConnectionsVST->GetFirst());
        dialog->DefaultConnectionActionExecute();
        dialog->CloseButton->click();
    });
    ExecuteManageSiteConnections(&m_manager);
    EXPECT_EQ(m_manager.Saves, 2) << "stored whatever closed the list";
    EXPECT_EQ(m_manager.GetDefaultConnectionID(), IDOf(depot));
    // This message came before the successful change, and it is still the last box, so making a
    // connection the default shows no box of its own.
    EXPECT_EQ(boxes.Boxes.back().Text, "You have to select one connection before making it default.");
}

// The dialog is never shown: the actions are called directly, and each must end with its message
// instead of opening an editor or asking a question.
TEST_F(SiteConnectionDescDialogTest, ActionsWithoutASelectionSayWhatIsMissing) {
    MessageBoxScript boxes;
    Add("Harbour");
    TQZSiteConnectionDescDialog dialog(&m_manager);
    // Empties the selection whatever row the dialog may have chosen by itself.
    dialog.SiteConnectionsVST->clearSelection();
    dialog.EditActionExecute();
    dialog.DeleteActionExecute();
    dialog.CreateShortCutActionExecute();
    std::vector<std::string> texts;
    for (const auto& box : boxes.Boxes)
        texts.push_back(box.Text);
    // Comparing the whole list also fixes the number and the order of the boxes.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"You have to select a connection before editing.",
                                        "You have to select a connection before deleting.",
                                        "You have to select a connection before creating a shortcut."}));
}

TEST_F(SiteConnectionDescDialogTest, AddingAndEditingGoThroughTheEditor) {
    TQZSiteConnectionDescDialog dialog(&m_manager);
    // The first show of the process with an empty list goes to the editor at once.
    SiteConnectionListShown() = false;
    bool added = false;
    // The script that closes the list is set from inside the editor's script, after OK, so the
    // list is closed once the editor is done and not before it.
    WhenShown<TQZSiteConnectionDescItemDialog>([&](TQZSiteConnectionDescItemDialog* editor) {
        EXPECT_EQ(editor->windowTitle(), "Add Site Connection");
        editor->ConnectionNameEdit->setText("Harbour");
        editor->AddAddress(NetworkAddress("10.0.0.1", 53540));
        editor->OKButton->click();
        added = true;
        WhenShown<TQZSiteConnectionDescDialog>(
            [](TQZSiteConnectionDescDialog* list) { list->CloseButton->click(); });
    });
    dialog.ExecuteManage();
    // Without this a run that never opened the editor would be noticed only through the missing
    // description.
    ASSERT_TRUE(added);
    ASSERT_EQ(m_manager.GetSiteConnectionDescs().size(), 1u);
    // The dialog object outlives its closed window, so its selection can still be read.
    auto items = dialog.SelectedItems();
    ASSERT_EQ(items.size(), 1u) << "the new row is selected";
    EXPECT_EQ(items[0].Name, "Harbour");
}

TEST_F(SiteConnectionDescDialogTest, ShortcutsAreNamedSafelyAndStartThisProgramAsMonitor) {
    MessageBoxScript boxes;
    const TGUID id = CreateNewGUID();
    // The outer spaces are dropped and the colon, slash and asterisk each become a dash, which
    // gives "Site- North-Gate-" plus the extension.
    PlaceMonitorModuleShortCutOnDesktop(" Site: North/Gate* ", id);
    const fs::path link = m_desktop / "Site- North-Gate-.desktop";
    ASSERT_TRUE(fs::exists(link)) << (boxes.Boxes.empty() ? "" : boxes.Boxes[0].Text);
    IShellLinkPtr read;
    GetShellLink(link.string(), read);
    EXPECT_EQ(GetShellLinkPath(read), MonitorModuleProgram());
    EXPECT_TRUE(fs::path(GetShellLinkPath(read)).is_absolute());
    // The launcher's command is the program, the switch and the id as text. Deleting a description
    // looks for the same program and arguments.
    EXPECT_EQ(read->Exec, (std::vector<std::string>{MonitorModuleProgram(), "/monitor", GUIDToName(id)}));
    EXPECT_EQ(read->Description, "Start Quorvane Client Monitor Module");
    EXPECT_TRUE(boxes.Boxes.empty());

    // The same name again is refused, not overwritten. The blank name has nothing left after
    // trimming, and the third is ".." once its control characters are gone, which cannot name a
    // file.
    PlaceMonitorModuleShortCutOnDesktop(" Site: North/Gate* ", id);
    PlaceMonitorModuleShortCutOnDesktop("   ", id);
    PlaceMonitorModuleShortCutOnDesktop("\x01..\x02", id);
    ASSERT_EQ(boxes.Boxes.size(), 3u);
    EXPECT_EQ(boxes.Boxes[0].Text,
              "Cannot create shortcut for \" Site: North/Gate* \" on Desktop: Shortcut already "
              "exists (" +
                  link.string() + ").");
    EXPECT_EQ(boxes.Boxes[1].Text, "Cannot create shortcut for \"   \" on Desktop: Invalid name.");
    // "Invalid name." is 13 characters long, so comparing the end avoids depending on how the
    // message shows the control characters.
    EXPECT_EQ(boxes.Boxes[2].Text.substr(boxes.Boxes[2].Text.size() - 13), "Invalid name.")
        << "control characters are removed";
    EXPECT_EQ(ShortCutFileName("a\tb\nc"), "abc");

    // From the list: asked first, then one launcher per selected row.
    auto harbour = Add("Harbour");
    TQZSiteConnectionDescDialog dialog(&m_manager);
    ShowAndSelectNode(dialog.SiteConnectionsVST, dialog.FindRow(IDOf(harbour)));
    // The answers are used in order: the first attempt is declined and must create nothing, the
    // second is accepted.
    boxes.Answers = {mrNo, mrYes};
    dialog.CreateShortCutActionExecute();
    EXPECT_FALSE(fs::exists(m_desktop / "Harbour.desktop"));
    dialog.CreateShortCutActionExecute();
    EXPECT_TRUE(fs::exists(m_desktop / "Harbour.desktop"));
    EXPECT_EQ(boxes.Boxes.back().Buttons, mbYesNo);
}

TEST_F(SiteConnectionDescDialogTest, DeletingRemovesOnlyThisProgramsLaunchersOfTheRemovedDescriptions) {
    MessageBoxScript boxes;
    auto harbour = Add("Harbour");
    auto depot = Add("Depot");
    auto kept = Add("Kept");
    const std::string program = MonitorModuleProgram();
    // The file name says nothing about Harbour, so this launcher can be found only by its target
    // and arguments.
    WriteLauncher("renamed by the user.desktop", program, "/monitor " + GUIDToName(IDOf(harbour)));
    WriteLauncher("depot.desktop", program, "/MONITOR " + GUIDToName(IDOf(depot)));
    WriteLauncher("kept.desktop", program, "/monitor " + GUIDToName(IDOf(kept)));
    // Carries Harbour's id but starts another program, so it must survive.
    WriteLauncher("other program.desktop", "/usr/bin/true", "/monitor " + GUIDToName(IDOf(harbour)));
    // A link in the desktop folder that points at a launcher outside it is not followed.
    fs::create_directories(m_home / "elsewhere");
    SaveShellLink((m_home / "elsewhere" / "outside.desktop").string(), program,
                  "/monitor " + GUIDToName(IDOf(harbour)), "", 0, "");
    fs::create_symlink(m_home / "elsewhere" / "outside.desktop", m_desktop / "link.desktop");

    TQZSiteConnectionDescDialog dialog(&m_manager);
    ShowAndSelectNode(dialog.SiteConnectionsVST, dialog.FindRow(IDOf(harbour)));
    boxes.Answers = {mrNo};
    dialog.DeleteActionExecute();
    EXPECT_EQ(boxes.Boxes.back().Text,
              "Are you sure you want to delete the selected connection?\r\n(Harbour)");
    EXPECT_EQ(boxes.Boxes.back().DefaultButton, mbYes);
    EXPECT_EQ(m_manager.GetSiteConnectionDescs().size(), 3u);

    // The declined question left Harbour selected, and this adds Depot to it. With two rows the
    // question turns plural and names neither.
    dialog.SiteConnectionsVST->SetSelected(dialog.FindRow(IDOf(depot)), true);
    boxes.Answers = {mrYes};
    dialog.DeleteActionExecute();
    EXPECT_EQ(boxes.Boxes.back().Text, "Are you sure you want to delete the selected connections?");
    // The launchers are removed by work the dialog keeps track of, so the files may be checked
    // only after this wait; sooner, they could still be there.
    dialog.ShellLinkDeleters()->WaitFor(INFINITE);
    EXPECT_EQ(m_manager.GetSiteConnectionDescs().size(), 1u);
    EXPECT_EQ(dialog.SiteConnectionsVST->TotalCount(), 1);
    EXPECT_FALSE(fs::exists(m_desktop / "renamed by the user.desktop"));
    EXPECT_FALSE(fs::exists(m_desktop / "depot.desktop")) << "the argument text compares without case";
    EXPECT_TRUE(fs::exists(m_desktop / "kept.desktop"));
    EXPECT_TRUE(fs::exists(m_desktop / "other program.desktop"));
    // is_symlink looks at the link itself, whereas exists would follow it; the next line checks
    // its target separately.
    EXPECT_TRUE(fs::is_symlink(m_desktop / "link.desktop"));
    EXPECT_TRUE(fs::exists(m_home / "elsewhere" / "outside.desktop"));
}

} // namespace

} // namespace QZSiteConnectionDescDialog_test
