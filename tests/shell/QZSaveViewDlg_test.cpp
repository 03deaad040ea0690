// The save-view dialog offscreen, driven with QTest: the view types offered with and without a site
// connection, the monitor list's check states, and what OK and Cancel give back. Writes PNGs of the dialog
// with and without its monitor list under test-output/shell.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "shell/views/QZSaveViewDlg.h"
#include "tests/QZTestOutput.h"
#include "tests/main/QZTestApp.h"

namespace QZSaveViewDlg_test {
namespace {

void SavePng(QWidget& widget, const std::string& name) {
    const std::filesystem::path folder = TestOutputDir() / "shell";
    std::filesystem::create_directories(folder);
    widget.grab().toImage().save(QString::fromStdString((folder / (name + ".png")).string()));
}

// Runs the dialog; act gets it once it is shown modally.
bool RunDialog(std::string& name, uint8_t& type, std::vector<bool>& monitors, bool showMonitors,
               const TQZSaveViewContext& context, const std::function<void(TQZSaveViewDialog&)>& act) {
    bool acted = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<TQZSaveViewDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(nullptr, dialog);
        acted = true;
        act(*dialog);
    });
    const bool result = SaveViewDlgExecute(name, type, monitors, showMonitors, context);
    EXPECT_TRUE(acted);
    return result;
}

const TQZSaveViewContext kThreeDisplays{{"Primary", "Secondary", "3th"}, true};

} // namespace

TEST(SaveViewDialog, NewViewWithMonitors) {
    std::string name = "New view";
    uint8_t type = 1;
    std::vector<bool> monitors{true, false}; // shorter than the list: the third row is ticked
    const bool ok = RunDialog(name, type, monitors, true, kThreeDisplays, [](TQZSaveViewDialog& dialog) {
        EXPECT_EQ("Save a view", dialog.windowTitle().toStdString());
        EXPECT_EQ(2, dialog.ViewTypeCombo->count());
        EXPECT_EQ("Global", dialog.ViewTypeCombo->currentText().toStdString());
        EXPECT_EQ("New view", dialog.DisplayNameEdit->selectedText().toStdString());
        ASSERT_EQ(3, dialog.MonitorsCheckBox->count());
        EXPECT_EQ("3th", dialog.MonitorsCheckBox->item(2)->text().toStdString());
        EXPECT_EQ((std::vector<bool>{true, false, true}), dialog.GetMonitors());
        // The operator types a name, unticks the first monitor and picks "Local".
        QTest::keyClicks(dialog.DisplayNameEdit, "Lobby");
        dialog.MonitorsCheckBox->item(0)->setCheckState(Qt::Unchecked);
        dialog.ViewTypeCombo->setCurrentIndex(0);
        SavePng(dialog, "save-view-dialog");
        QTest::mouseClick(dialog.OKButton, Qt::LeftButton);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ("Lobby", name);
    EXPECT_EQ(0, type);
    EXPECT_EQ((std::vector<bool>{false, false, true}), monitors);
}

TEST(SaveViewDialog, WithoutSiteConnectionAGlobalViewBecomesLocal) {
    std::string name = "Hall";
    uint8_t type = 1;
    std::vector<bool> monitors{false};
    const TQZSaveViewContext noSite{{"Primary", "Secondary"}, false};
    const bool ok = RunDialog(name, type, monitors, false, noSite, [](TQZSaveViewDialog& dialog) {
        EXPECT_EQ(1, dialog.ViewTypeCombo->count());
        EXPECT_EQ("Local", dialog.ViewTypeCombo->currentText().toStdString());
        EXPECT_FALSE(dialog.MonitorsCheckBox->isVisible());
        EXPECT_EQ(228, dialog.height());
        SavePng(dialog, "save-view-dialog-edit");
        QTest::mouseClick(dialog.OKButton, Qt::LeftButton);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(0, type);
    EXPECT_EQ("Hall", name);
    EXPECT_EQ(std::vector<bool>{false}, monitors); // as given: the list was not shown
}

TEST(SaveViewDialog, CancelChangesNothing) {
    std::string name = "Hall";
    uint8_t type = 1;
    std::vector<bool> monitors{true, true, true};
    const bool ok = RunDialog(name, type, monitors, true, kThreeDisplays, [](TQZSaveViewDialog& dialog) {
        QTest::keyClicks(dialog.DisplayNameEdit, "Other");
        dialog.ViewTypeCombo->setCurrentIndex(0);
        dialog.MonitorsCheckBox->item(1)->setCheckState(Qt::Unchecked);
        QTest::mouseClick(dialog.CancelButton, Qt::LeftButton);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ("Hall", name);
    EXPECT_EQ(1, type);
    EXPECT_EQ((std::vector<bool>{true, true, true}), monitors);
}

QZ_TEST_APPLICATION(QApplication, qz::test::kWidgetsTestApp)

} // namespace QZSaveViewDlg_test
