/*
 * Runs the folder dialog against a scripted disk manager, so no server is needed. The fixture
 * fills in drives and folders and builds the dialog, and Open then sets the start folder, fills
 * the tree and shows it. Checks read the tree's texts, state images and selection, and the
 * double's call log, which shows what the dialog asked for and when. New folder names are typed
 * into the tree's in-place editor, and since a Return is committed from the event loop, the tests
 * wait for it before they look.
 */
#include "uikit/QZFolderSelectDialog.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/uikit/FrameSiteConnectionDouble.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZTreeView.h"
#include "tests/support/QZTestWait.h"

namespace QZFolderSelectDialog_test {
namespace {

class FolderDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TQZTestDiskManager& disks = m_site->DiskManager;
        disks.AddDrive({"C", "System", 128849018880, "dtFixed"}); // 120 GiB
        disks.AddDrive({"D", "Archive", 1610612736, ""});         // 1.5 GiB, no type: fixed
        disks.AddDrive({"E", "Share", 0, "dtNetwork"});
        // Left out of the expected tree, so the drive indexes stay 0 for C, 1 for D and 2 for E.
        disks.AddDrive({"A", "", 0, "dtFloppy"});
        disks.AddFolder("C:\\Video\\Archive\\2024");
        disks.AddFolder("C:\\Video\\Buffer");
        disks.AddFolder("C:\\Windows");
        m_dialog = std::make_unique<TQZFolderSelectDialog>(m_site, m_site->ServerID);
    }
    // May be called again on the same dialog. Fetch items anew through Drive and Current
    // afterwards instead of keeping pointers from before the refill.
    void Open(const std::string& folder) {
        m_dialog->Folder = folder;
        m_dialog->FillTree();
        m_dialog->show();
    }
    QTreeWidgetItem* Drive(int i) { return m_dialog->DriveNodes().at(size_t(i)); }
    QTreeWidgetItem* Current() { return m_dialog->DirectoryTree->currentItem(); }
    // Direct children only, in display order. A folder that was never expanded would give its
    // placeholder here, so expand it first.
    QStringList Children(QTreeWidgetItem* item) {
        QStringList texts;
        for (int i = 0; i < item->childCount(); ++i)
            texts << item->child(i)->text(0);
        return texts;
    }
    // Null while no name is being edited, which the tests use to see whether an edit is open.
    QLineEdit* Editor() { return qobject_cast<QLineEdit*>(m_dialog->DirectoryTree->EditorWidget()); }
    // Types a name and presses Return; the view commits an edit from its event loop, and a refused name
    // is edited again from there too.
    void TypeName(const char* name, bool refused = false) {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_NE(Editor(), nullptr) << name;
        Editor()->setText(QString::fromUtf8(name));
        QTest::keyClick(Editor(), Qt::Key_Return);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return !m_dialog->DirectoryTree->IsEditing(); }, qztest::kHangGuardMs))
            << name;
        if (refused) {
            // A refused name closes the editor and then opens it again from the event loop.
            // Without this second wait the next TypeName could find no editor.
            EXPECT_TRUE(QTest::qWaitFor([&] { return Editor() != nullptr; }, qztest::kHangGuardMs)) << name;
        }
    }

    // Declared before the dialog so that it is destroyed after it.
    std::shared_ptr<TFrameSiteConnectionDouble> m_site = std::make_shared<TFrameSiteConnectionDouble>();
    std::unique_ptr<TQZFolderSelectDialog> m_dialog;
};

TEST_F(FolderDialogTest, DrivesAndAnEmptyStartFolderSelectTheFirstDrive) {
    Open("");
    QTreeWidgetItem* root = m_dialog->RootNode();
    EXPECT_EQ(root->text(0), "Harbour-01");
    // The state images seen in these tests are 7 for the server, 4 for a fixed drive, 5 for a
    // network drive, 1 for a closed folder and 2 for an open one.
    EXPECT_EQ(TQZFolderSelectDialog::StateImage(root), 7);
    // Free space is divided by 1024 three times and shown with one decimal: 1610612736 /
    // 1073741824 = 1.5.
    EXPECT_EQ(Children(root), QStringList({"C: [System] (120.0 GB free)", "D: [Archive] (1.5 GB free)",
                                           "E: [Share] (0.0 GB free)"}))
        << "the floppy drive only when asked for";
    EXPECT_EQ(TQZFolderSelectDialog::StateImage(Drive(0)), 4);
    EXPECT_EQ(TQZFolderSelectDialog::StateImage(Drive(1)), 4) << "no type: fixed";
    EXPECT_EQ(TQZFolderSelectDialog::StateImage(Drive(2)), 5);
    EXPECT_EQ(Current(), Drive(0));
    EXPECT_EQ(m_dialog->StatusPanel->text(), "C:\\");
    // Filling the tree asks for the drives alone; a drive's folders are requested when it is
    // expanded.
    EXPECT_EQ(m_site->DiskManager.Calls(), std::vector<std::string>{"GetDrives"});
    EXPECT_EQ(m_site->LastTimeout, 300);

    // The root cannot collapse; selecting it disables OK and New Folder.
    m_dialog->DirectoryTree->collapseItem(root);
    EXPECT_TRUE(root->isExpanded());
    m_dialog->DirectoryTree->setCurrentItem(root);
    EXPECT_FALSE(m_dialog->OKButton->isEnabled());
    EXPECT_FALSE(m_dialog->NewFolderButton->isEnabled());
    m_dialog->DirectoryTree->setCurrentItem(Drive(0));
    EXPECT_TRUE(m_dialog->OKButton->isEnabled());
    // The option switches the button off even though a drive is selected, where OK stays usable.
    m_dialog->EnableNewFolderItem->setChecked(false);
    EXPECT_FALSE(m_dialog->NewFolderButton->isEnabled());

    // Expanding a drive lists it, with placeholders for folders that have folders.
    m_dialog->DirectoryTree->expandItem(Drive(0));
    EXPECT_EQ(Children(Drive(0)), QStringList({"Video", "Windows"}));
    // The placeholder makes Video expandable before its folders are known. Windows has no folders,
    // so it gets none.
    EXPECT_EQ(Drive(0)->child(0)->childCount(), 1) << "a placeholder";
    EXPECT_EQ(Drive(0)->child(1)->childCount(), 0);
    m_dialog->DirectoryTree->expandItem(Drive(0)->child(0));
    EXPECT_EQ(TQZFolderSelectDialog::StateImage(Drive(0)->child(0)), 2);
    EXPECT_EQ(Children(Drive(0)->child(0)), QStringList({"Archive", "Buffer"}));
    m_dialog->DirectoryTree->collapseItem(Drive(0)->child(0));
    EXPECT_EQ(TQZFolderSelectDialog::StateImage(Drive(0)->child(0)), 1);
    // The listing of Video is still the last call, so collapsing it sent nothing.
    EXPECT_EQ(m_site->DiskManager.Calls().back(), "GetDirectoryList C:\\Video\\");
}

TEST_F(FolderDialogTest, OpensAtTheDeepestExistingLevelOfTheStartFolder) {
    // The drive letter is in lower case and the last level does not exist. The request carries the
    // path as given, while the selection stops at Archive and its path is built with the drive's
    // own capital C.
    Open("c:\\Video\\Archive\\Missing\\");
    EXPECT_EQ(m_site->DiskManager.Calls().back(), "GetFullDirectoryList c:\\Video\\Archive\\Missing\\");
    QTreeWidgetItem* archive = Current();
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(m_dialog->PathOf(archive), "C:\\Video\\Archive\\");
    EXPECT_TRUE(archive->isExpanded());
    EXPECT_EQ(TQZFolderSelectDialog::StateImage(archive), 2);
    EXPECT_EQ(Children(archive), QStringList({"2024"}));
    EXPECT_EQ(Children(Drive(0)), QStringList({"Video", "Windows"}));
    EXPECT_FALSE(Drive(1)->isExpanded());
    SaveWidgetPng(m_dialog.get(), "FolderSelectDialog");

    // The whole path exists: its last folder is selected and open, its own folders listed.
    Open("C:\\Video\\Archive\\2024\\");
    EXPECT_EQ(m_dialog->PathOf(Current()), "C:\\Video\\Archive\\2024\\");
    EXPECT_TRUE(Current()->isExpanded());
    // An expanded folder without folders keeps no placeholder.
    EXPECT_EQ(Current()->childCount(), 0);
    EXPECT_EQ(Children(Current()->parent()), QStringList({"2024"}));
}

TEST_F(FolderDialogTest, NewFolderIsCreatedOnTheServerAndBadNamesAreRefused) {
    Open("C:\\Video\\");
    ASSERT_EQ(m_dialog->PathOf(Current()), "C:\\Video\\");
    MessageBoxScript script;

    // Cancelled: nothing is sent and the node goes.
    const size_t callsBefore = m_site->DiskManager.Calls().size();
    m_dialog->NewFolderButtonClick();
    ASSERT_NE(Editor(), nullptr);
    // Escape takes effect at once, unlike Return, so the checks below need no wait.
    QTest::keyClick(Editor(), Qt::Key_Escape);
    EXPECT_TRUE(m_dialog->isVisible()) << "Escape ends the edit, not the dialog";
    EXPECT_EQ(m_dialog->PathOf(Current()), "C:\\Video\\");
    EXPECT_EQ(m_site->DiskManager.Calls().size(), callsBefore);
    EXPECT_EQ(Children(Current()).contains("New Folder"), false);

    // The empty name, the two dot names, both path separators, the other characters Windows
    // forbids in file names, and a control character.
    const char* badNames[] = {"",      ".",     "..", "a\\b", "a/b", "c:",   "x*",
                              "what?", "\"q\"", "<",  ">",    "a|b", "tab\t"};
    // Clicked once for the whole list: after each refusal the same edit opens again and takes the
    // next name.
    m_dialog->NewFolderButtonClick();
    for (const char* name : badNames) {
        TypeName(name, true);
        EXPECT_EQ(script.Boxes.size(), 1u) << name;
        script.Boxes.clear();
    }
    EXPECT_EQ(m_site->DiskManager.Calls().size(), callsBefore) << "nothing sent for a refused name";

    // Goes into the editor that the last refused name left open.
    TypeName("Alarms");
    EXPECT_EQ(m_site->DiskManager.Calls().back(), "CreateDirectory C:\\Video\\Alarms\\");
    EXPECT_TRUE(m_site->DiskManager.FolderExists("C:\\Video\\Alarms"));
    EXPECT_EQ(m_dialog->PathOf(Current()), "C:\\Video\\Alarms\\");
    EXPECT_EQ(Children(Current()->parent()), QStringList({"Alarms", "Archive", "Buffer"})) << "sorted";

    // The server refuses: the error is shown and the node goes.
    m_dialog->DirectoryTree->setCurrentItem(Current()->parent());
    m_dialog->NewFolderButtonClick();
    // Not passed as refused: a server error removes the node instead of opening the editor again,
    // and waiting for an editor would run into the time limit.
    TypeName("Archive");
    ASSERT_EQ(script.Boxes.size(), 1u);
    EXPECT_NE(script.Boxes[0].Text.find("The folder already exists: C:\\Video\\Archive\\"),
              std::string::npos);
    EXPECT_EQ(Children(Current()), QStringList({"Alarms", "Archive", "Buffer"}));

    // Child 0 is Alarms, the first in sorted order.
    m_dialog->DirectoryTree->setCurrentItem(Current()->child(0));
    m_dialog->accept();
    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
    EXPECT_EQ(m_dialog->Folder, "C:\\Video\\Alarms\\");
}

TEST_F(FolderDialogTest, OKWhileNamingANewFolderCreatesItFirst) {
    Open("C:\\Windows\\");
    MessageBoxScript script;
    m_dialog->NewFolderButtonClick();
    // No Return is pressed, so accept itself has to commit the open edit.
    Editor()->setText("bad|name");
    m_dialog->accept();
    EXPECT_EQ(m_dialog->result(), 0) << "a refused name keeps the dialog open";
    EXPECT_EQ(script.Boxes.size(), 1u);
    // The refused name is edited again from the event loop, so the editor has to be awaited before
    // it is used.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Editor() != nullptr; }, qztest::kHangGuardMs));
    Editor()->setText("Logs");
    m_dialog->accept();
    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
    EXPECT_EQ(m_dialog->Folder, "C:\\Windows\\Logs\\");
    EXPECT_TRUE(m_site->DiskManager.FolderExists("C:\\Windows\\Logs"));
}

TEST_F(FolderDialogTest, ExecuteReturnsTheSelectedPathOnOKOnly) {
    std::string folder = "C:\\Windows\\";
    // Queued before the call because Execute blocks; the timer fires inside the dialog's own modal
    // loop.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<TQZFolderSelectDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->OKButton->click();
    });
    EXPECT_TRUE(QZFolderSelectDialogExecute(m_site, m_site->ServerID, folder, true, false));
    EXPECT_EQ(folder, "C:\\Windows\\");
    EXPECT_EQ(m_site->DiskManager.Calls().front(), "GetDrives");

    QTimer::singleShot(0, [] { qobject_cast<QDialog*>(QApplication::activeModalWidget())->reject(); });
    // The argument is both the start folder and the result, so a cancelled dialog must leave it as
    // it was.
    std::string unchanged = "D:\\";
    EXPECT_FALSE(QZFolderSelectDialogExecute(m_site, m_site->ServerID, unchanged, false, false));
    EXPECT_EQ(unchanged, "D:\\");
}

} // namespace

} // namespace QZFolderSelectDialog_test
