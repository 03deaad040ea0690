// The About window: its texts from the program's ini file and the links opened by a click.
#include "shell/window/QZAboutFrm.h"

#include <QLineEdit>
#include <QTest>
#include <fstream>

#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZAboutFrm_test {
namespace {

TEST(AboutForm, TextsComeFromTheIniAndClicksOpenMailAndWebLinks) {
    const std::string ini = ::testing::TempDir() + "/about-test.ini";
    std::ofstream(ini) << "[About]\nAddress=1 Main Street\nSupport=help@example.org\nWeb=www.example.org\n";
    std::vector<std::string> opened;
    const TQZAboutOpenProc record = [&](const std::string& url) { opened.push_back(url); };
    TQZAboutForm form(LoadAboutTexts(ini), record);
    EXPECT_EQ(form.windowTitle(), "About");
    EXPECT_EQ(form.AddressEdit->text(), "1 Main Street");
    EXPECT_TRUE(form.SupportEdit->isReadOnly());
    form.show();
    SaveWidgetPng(&form, "about");
    QTest::mouseClick(form.SupportEdit, Qt::LeftButton);
    QTest::mouseClick(form.WebEdit, Qt::LeftButton);
    QTest::mouseClick(form.AddressEdit, Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<std::string>{"mailto:help@example.org", "http://www.example.org"}));

    // Without the ini (or its keys) the edits are empty and open nothing.
    TQZAboutForm empty(LoadAboutTexts(::testing::TempDir() + "/no-such.ini"), record);
    EXPECT_TRUE(empty.WebEdit->text().isEmpty());
    empty.WebClick();
    empty.SupportClick();
    EXPECT_EQ(opened.size(), 2u);
}

} // namespace

} // namespace QZAboutFrm_test
