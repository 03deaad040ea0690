/*
 * Checks the message helpers on two levels. Most tests replace the box procedure by a script that
 * records each request and gives prepared answers, so they compare type, text, buttons and default
 * button without a window. A smaller part opens the real Qt box and presses keys in it from a
 * timer that was queued before the blocking call. The exception tests add a log and a dump folder,
 * and tell errors that are only shown from unexpected ones that are logged and dumped.
 */
#include "uikit/QZDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <stdexcept>

#include "foundation/QZExceptions.h"
#include "tests/foundation/DumpFolderFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

// ShowException, as the end of a page's handler (outside the file's namespace: the log names it).
namespace {
struct TServerPage {
    // The log tests expect "TServerPage.SaveClick" word for word, so renaming the struct or the
    // method breaks them.
    void SaveClick(const std::exception& e) { ShowException(e); }
};
} // namespace

namespace QZDialogs_test {
namespace {

// The answer is what the scripted box returns, the result is what Confirm must make of it for the
// expected button.
struct TConfirmCase {
    const char* name;
    TMsgDlgButtons buttons;
    TModalResult expected;
    TModalResult answer;
    bool result;
};

TEST(ConfirmTest, ResultIsTrueOnlyForTheExpectedAnswer) {
    // The last case expects No and gets No, which must be true: the answer is compared with the
    // expected one, not with Yes.
    const TConfirmCase cases[] = {
        {"yes expected, yes", mbYesNoCancel, mrYes, mrYes, true},
        {"yes expected, no", mbYesNoCancel, mrYes, mrNo, false},
        {"yes expected, cancel", mbYesNoCancel, mrYes, mrCancel, false},
        {"no expected, no", mbYesNo, mrNo, mrNo, true},
    };
    for (const auto& c : cases) {
        // A new script for each case, so that the single recorded box belongs to this case.
        MessageBoxScript script;
        script.Answers = {c.answer};
        EXPECT_EQ(Confirm("Delete the camera?", mbNo, c.buttons, c.expected), c.result) << c.name;
        ASSERT_EQ(script.Boxes.size(), 1u) << c.name;
        EXPECT_EQ(script.Boxes[0].Type, mtConfirmation) << c.name;
        EXPECT_EQ(script.Boxes[0].Text, "Delete the camera?") << c.name;
        EXPECT_EQ(script.Boxes[0].Buttons, c.buttons) << c.name;
        EXPECT_EQ(script.Boxes[0].DefaultButton, mbNo) << c.name;
    }
}

TEST(ConfirmTest, OKCancelAsksWithOKAndCancelAndExpectsOK) {
    MessageBoxScript script;
    // Used up in order, one for each box: OK makes the first call true, Cancel makes the second
    // false.
    script.Answers = {mrOk, mrCancel};
    EXPECT_TRUE(ConfirmOKCancel("Go on?"));
    EXPECT_FALSE(ConfirmOKCancel("Go on?", mbCancel));
    ASSERT_EQ(script.Boxes.size(), 2u);
    EXPECT_EQ(script.Boxes[1].Buttons, mbOK | mbCancel);
    EXPECT_EQ(script.Boxes[1].DefaultButton, mbCancel);
}

TEST(ConfirmTest, FormattedFormsFormatAndRaiseTheFormattersErrorOnAMismatch) {
    MessageBoxScript script;
    script.Answers = {mrYes};
    EXPECT_TRUE(ConfirmFmt("Delete \"%s\" (%d files)?", {"Lobby", 3}, mbYes, mbYesNo, mrYes));
    ShowInfoFmt("%d cameras", {5});
    ShowErrorFmt("%s failed", {"Save"});
    ASSERT_EQ(script.Boxes.size(), 3u);
    EXPECT_EQ(script.Boxes[0].Text, "Delete \"Lobby\" (3 files)?");
    EXPECT_EQ(script.Boxes[1].Type, mtInformation);
    EXPECT_EQ(script.Boxes[1].Text, "5 cameras");
    EXPECT_EQ(script.Boxes[2].Type, mtError);
    EXPECT_EQ(script.Boxes[2].Text, "Save failed");

    // Three kinds of mismatch follow: a text for %d, one argument for two placeholders, and no
    // argument at all. The text is formatted before the box is asked for, so the script records
    // nothing.
    EXPECT_THROW(ConfirmFmt("%d files", {"three"}, mbYes, mbYesNo, mrYes), EConvertError);
    EXPECT_THROW(ShowInfoFmt("%s and %s", {"one"}), EConvertError);
    EXPECT_THROW(ShowErrorFmt("%d", {}), EConvertError);
    EXPECT_EQ(script.Boxes.size(), 3u) << "no box for a text that could not be made";
}

TEST(ConfirmTest, ShowDialogFormsUseTheirTypesWithOneOKButton) {
    MessageBoxScript script;
    ShowInfo("i");
    ShowWarning("w");
    ShowError("e");
    // No answer was scripted, and OK is the only button, so mrOk is what comes back.
    EXPECT_EQ(ShowDialog("c", mtCustom), mrOk);
    ASSERT_EQ(script.Boxes.size(), 4u);
    const TMsgDlgType types[] = {mtInformation, mtWarning, mtError, mtCustom};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(script.Boxes[i].Type, types[i]);
        EXPECT_EQ(script.Boxes[i].Buttons, TMsgDlgButtons(mbOK));
    }
}

// The real box, driven with the keyboard.
QMessageBox* ActiveBox() {
    // Null when no modal window is open or when it is not a message box.
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

// A test's box procedure is its own only while its scoped object lives: nested replacements answer in turn,
// and each one gone gives the box back to the one before, however the scopes end.
TEST(ScopedMessageBoxProcTest, NestedReplacementsUnwindInOrder) {
    // Sends the same request each time, so a different answer can only come from a different
    // procedure being in force.
    const auto answer = [] {
        return MessageDlg(TQZMessageBoxRequest{mtConfirmation, "Sure?", mbYesNoCancel, mbYes});
    };
    TQZScopedMessageBoxProc outer([](const TQZMessageBoxRequest&) { return mrYes; });
    EXPECT_EQ(mrYes, answer());
    {
        TQZScopedMessageBoxProc inner([](const TQZMessageBoxRequest&) { return mrNo; });
        EXPECT_EQ(mrNo, answer());
        try {
            TQZScopedMessageBoxProc failing([](const TQZMessageBoxRequest&) { return mrCancel; });
            EXPECT_EQ(mrCancel, answer());
            // Leaves the block by an exception, so the innermost object is destroyed by stack
            // unwinding. The check after the catch shows that the middle procedure answers again,
            // not the outer one.
            throw std::runtime_error("leaves the scope");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(mrNo, answer());
    }
    EXPECT_EQ(mrYes, answer());
}

// Each timer is queued before the box opens, because the call blocks. The box's own event loop
// then fires it while the box is the active modal window.
TEST(StandardMessageBoxTest, EscapeIsCancelAndEnterPressesTheDefaultButton) {
    bool saved = false;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = ActiveBox();
        ASSERT_NE(box, nullptr);
        SaveWidgetPng(box, "ConfirmOKCancel");
        // The caller's text has "\r\n" between the lines, and the box is expected to hold a plain
        // "\n".
        EXPECT_EQ(box->text(), QStringLiteral("Leave the page?\nChanges are lost."));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm"));
        saved = true;
        QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_FALSE(ConfirmOKCancel("Leave the page?\r\nChanges are lost."));
    // The false result alone would not show that the checks inside the timer ran to the end.
    EXPECT_TRUE(saved);

    QTimer::singleShot(0, [] {
        QMessageBox* box = ActiveBox();
        ASSERT_NE(box, nullptr);
        // The default is No and not the first button, so the mrNo below shows that Enter follows
        // the default button.
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(MessageDlg({mtConfirmation, "Save?", mbYesNoCancel, mbNo}), mrNo);

    // Without Cancel, Escape answers No.
    QTimer::singleShot(0, [] { QTest::keyClick(ActiveBox(), Qt::Key_Escape); });
    // Yes is the default here, so mrNo can come only from Escape and not from the default button.
    EXPECT_EQ(MessageDlg({mtConfirmation, "Save?", mbYesNo, mbYes}), mrNo);
}

class ShowExceptionTest : public DumpFolderTest {
  protected:
    void SetUp() override {
        DumpFolderTest::SetUp();
        ExceptionHandlerInit(nullptr, nullptr, nullptr, nullptr);
    }
    // Counts the files in the run folder, where each dump adds one.
    size_t DumpCount() const { return FileNames(RunFolder()).size(); }
};

TEST_F(ShowExceptionTest, CodedAndRemoteErrorsAreShownWithTheirTextAndNotDumped) {
    MessageBoxScript script;
    TServerPage page;
    page.SaveClick(QZException("The server \"%s\" is not reachable.", {"Gate"}));
    page.SaveClick(EQZRemoteQZException("EQZSiteManager", "Name already used.", 0, {}));
    page.SaveClick(EQZRemoteException("EAccessDenied", "Refused"));

    ASSERT_EQ(script.Boxes.size(), 3u);
    EXPECT_EQ(script.Boxes[0].Type, mtError);
    EXPECT_EQ(script.Boxes[0].Text, "The server \"Gate\" is not reachable.");
    EXPECT_EQ(script.Boxes[1].Text, "Name already used.");
    // The expected text is taken from an equal exception, so the test does not depend on how that
    // class composes its message.
    EXPECT_EQ(script.Boxes[2].Text, EQZRemoteException("EAccessDenied", "Refused").what());
    EXPECT_EQ(DumpCount(), 0u);
    EXPECT_TRUE(m_log.Contains("Exception occured in TServerPage.SaveClick: QZException: The server \"Gate\" "
                               "is not reachable."));
    EXPECT_TRUE(m_log.Contains("Exception occured in TServerPage.SaveClick: EQZRemoteException: "));
}

TEST_F(ShowExceptionTest, UnexpectedErrorIsLoggedAndDumpedAndShownOnlyWithTheOption) {
    MessageBoxScript script;
    TServerPage page;
    page.SaveClick(std::out_of_range("vector index"));
    // With the option off the operator sees nothing; the log entry and the dump are the only
    // trace.
    EXPECT_TRUE(script.Boxes.empty());
    EXPECT_EQ(DumpCount(), 1u);
    EXPECT_EQ(m_log.Count("Exception occured in TServerPage.SaveClick: std::out_of_range: vector index"), 1);

    QZDebugOptions.Dialogs.ShowErrorDialogOnUnknownException = true;
    page.SaveClick(std::out_of_range("vector index"));
    // The options are global, so the value is put back before the checks and does not reach later
    // tests.
    QZDebugOptions.Dialogs.ShowErrorDialogOnUnknownException = false;
    ASSERT_EQ(script.Boxes.size(), 1u);
    EXPECT_EQ(script.Boxes[0].Type, mtError);
    EXPECT_EQ(script.Boxes[0].Text, "An error occured:\r\nstd::out_of_range: vector index");
    // The same error again makes a second dump, with or without a box.
    EXPECT_EQ(DumpCount(), 2u);
}

TEST_F(ShowExceptionTest, AFailingBoxIsLoggedAndNeverRaised) {
    MessageBoxScript script;
    // Created after the script, so this procedure is the one in force and the script's is not
    // asked.
    TQZScopedMessageBoxProc failingBox(
        [](const TQZMessageBoxRequest&) -> TModalResult { throw std::runtime_error("no screen"); });
    EXPECT_NO_THROW(ShowException(QZException("x")));
    // The box's own error has to appear in the log, since ShowException does not pass it on to the
    // caller.
    EXPECT_TRUE(m_log.Contains("no screen"));
}

} // namespace

} // namespace QZDialogs_test
