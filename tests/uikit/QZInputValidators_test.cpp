/*
 * Tests the checks a dialog makes on its fields before it accepts them: port numbers, required
 * texts, combo box selections and repeated passwords. A failing check shows one error box, moves
 * the focus to the field at fault and returns false, while a passing one shows nothing and leaves
 * the focus alone. MessageBoxScript records the boxes instead of a user answering them, and the
 * fixture's extra field holds the focus beforehand so that a move can be seen.
 */
#include "uikit/QZInputValidators.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "tests/foundation/DebugLogCapture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZInputValidators_test {
namespace {

// A shown dialog with the fields the checks look at; Other holds the focus before each check.
class ValidatorsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&m_dialog);
        for (QWidget* w : {static_cast<QWidget*>(m_other), static_cast<QWidget*>(m_edit),
                           static_cast<QWidget*>(m_repeat), static_cast<QWidget*>(m_combo)})
            layout->addWidget(w);
        m_dialog.show();
        m_other->setFocus();
    }
    // Asks the dialog and not the application: a window remembers its focus widget even when it is
    // not the active window.
    QWidget* Focused() const { return m_dialog.focusWidget(); }

    // Declared first because the fields below take it as their parent; it also deletes them.
    QDialog m_dialog;
    QLineEdit* m_other = new QLineEdit(&m_dialog);
    QLineEdit* m_edit = new QLineEdit(&m_dialog);
    QLineEdit* m_repeat = new QLineEdit(&m_dialog);
    QComboBox* m_combo = new QComboBox(&m_dialog);
};

TEST_F(ValidatorsTest, PortEditAcceptsOneTo65535AndNamesTheTextAsTyped) {
    // Covers both ends of the range and the values just outside it, 0 and 65536. The "%s%n" row
    // shows that the typed text reaches the message unchanged and is not read as a format.
    struct {
        const char* text;
        bool valid;
        const char* message;
    } const cases[] = {
        {"1", true, ""},
        {"65535", true, ""},
        {"8080", true, ""},
        {"0", false, "Port \"0\" is not a valid port number."},
        {"65536", false, "Port \"65536\" is not a valid port number."},
        {"-1", false, "Port \"-1\" is not a valid port number."},
        {"8o", false, "Port \"8o\" is not a valid port number."},
        {"%s%n", false, "Port \"%s%n\" is not a valid port number."},
        {"", false, "Missing port number."},
    };
    for (const auto& c : cases) {
        MessageBoxScript script;
        // An earlier failing row leaves the focus in m_edit; without this reset, a later failure
        // could not show that it moved the focus.
        m_other->setFocus();
        m_edit->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(ValidPortEdit(m_edit), c.valid) << c.text;
        if (c.valid) {
            EXPECT_TRUE(script.Boxes.empty()) << c.text;
            EXPECT_EQ(Focused(), m_other) << c.text;
        } else {
            ASSERT_EQ(script.Boxes.size(), 1u) << c.text;
            EXPECT_EQ(script.Boxes[0].Type, mtError) << c.text;
            EXPECT_EQ(script.Boxes[0].Text, c.message) << c.text;
            EXPECT_EQ(Focused(), m_edit) << c.text;
        }
    }
}

TEST_F(ValidatorsTest, PortEditReadsASpinBoxToo) {
    MessageBoxScript script;
    QSpinBox spin;
    // A spin box clamps its value to its range, so the range has to reach beyond 65535 for 70000
    // to be held at all.
    spin.setRange(0, 100000);
    spin.setValue(70000);
    EXPECT_FALSE(ValidPortEdit(&spin));
    ASSERT_EQ(script.Boxes.size(), 1u);
    EXPECT_EQ(script.Boxes[0].Text, "Port \"70000\" is not a valid port number.");
}

TEST_F(ValidatorsTest, EditAndComboBoxChecks) {
    MessageBoxScript script;
    m_edit->setText("   ");
    EXPECT_TRUE(ValidEdit(m_edit, "Missing name.")) << "blanks are text";
    m_edit->clear();
    EXPECT_FALSE(ValidEdit(m_edit, "Missing name."));
    EXPECT_EQ(Focused(), m_edit);

    m_other->setFocus();
    EXPECT_FALSE(ValidComboBox(m_combo, "Select a server.")) << "no items";
    m_combo->addItems({"Gate", "Yard"});
    // Adding items to an empty combo box selects the first one, so the selection has to be removed
    // explicitly.
    m_combo->setCurrentIndex(-1);
    EXPECT_FALSE(ValidComboBox(m_combo, "Select a server.")) << "nothing selected";
    EXPECT_EQ(Focused(), m_combo);
    m_combo->setCurrentIndex(1);
    EXPECT_TRUE(ValidComboBox(m_combo, "Select a server."));

    // One box for each failure: the empty edit, the combo box without items, and the one with
    // nothing selected.
    ASSERT_EQ(script.Boxes.size(), 3u);
    EXPECT_EQ(script.Boxes[0].Text, "Missing name.");
    EXPECT_EQ(script.Boxes[2].Text, "Select a server.");
}

TEST_F(ValidatorsTest, PasswordsMustMatchCaseSensitivelyAndAMismatchClearsBoth) {
    MessageBoxScript script;
    EXPECT_TRUE(ValidVerifiedPasswords(m_edit, m_repeat)) << "two empty fields";
    m_edit->setText("Secret");
    m_repeat->setText("Secret");
    EXPECT_TRUE(ValidVerifiedPasswords(m_edit, m_repeat));
    EXPECT_TRUE(script.Boxes.empty());

    // Differs from the first field only in the case of its first letter.
    m_repeat->setText("secret");
    m_other->setFocus();
    EXPECT_FALSE(ValidVerifiedPasswords(m_edit, m_repeat));
    ASSERT_EQ(script.Boxes.size(), 1u);
    EXPECT_EQ(script.Boxes[0].Text,
              "The password fields are not equal.\r\nFill in the password fields again.");
    EXPECT_TRUE(m_edit->text().isEmpty());
    EXPECT_TRUE(m_repeat->text().isEmpty());
    EXPECT_EQ(Focused(), m_edit);
}

TEST_F(ValidatorsTest, AControlThatCannotTakeTheFocusIsReportedAndLogged) {
    DebugLogCapture log;
    MessageBoxScript script;
    // A hidden widget cannot take the focus, so the checks below have to cope with a refusal.
    m_edit->hide();
    EXPECT_FALSE(FocusControl(m_edit));
    EXPECT_FALSE(ErrorAndFocusControl(m_edit, "Missing name."));
    // FocusControl shows no box of its own; this one comes from ErrorAndFocusControl.
    EXPECT_EQ(script.Boxes.size(), 1u) << "the error is still shown";
    EXPECT_EQ(Focused(), m_other);
    EXPECT_TRUE(log.Contains("Cannot focus a disabled or invisible window"));
    EXPECT_FALSE(ValidEdit(nullptr, "x")) << "no control: a failure, never a crash";
    // The same control takes the focus once it is visible again.
    m_edit->show();
    EXPECT_TRUE(FocusControl(m_edit));
}

} // namespace

} // namespace QZInputValidators_test
