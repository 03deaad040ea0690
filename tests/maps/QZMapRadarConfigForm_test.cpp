// The radar's configuration dialog: it opens on the node's offset, Apply hands the value over and stays
// open, and Close after typing a value without Apply still applies it; through the node, the offset is
// kept and the on-applied hook runs for each apply.
#include "maps/nodes/QZMapRadarConfigForm.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QTest>
#include <QPushButton>

#include "maps/nodes/QZMapNodeDetector.h"
#include "tests/uikit/WhenShown.h"
#include "tests/support/QZTestInstalls.h"

namespace QZMapRadarConfigForm_test {
namespace {

class FakeMap : public IQZMapNodeHost {
  public:
    TGUID GetMapID() override { return GUID_NULL; }
    void NodeChanged(const TQZMapNodePtr&, const TQZMapNodePtr&, TQZMapNodeChange) override {}
    IQZDataPtr SendSessionRequest(std::string_view, const IQZDataPtr&) override { return CreateQZData(); }
    TQZMapDialogsPtr GetMapDialogs() override { return Dialogs; }
    TQZMapDialogsPtr Dialogs;
};

class RadarConfigFormTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "radarform";
            static char* argv[] = {name, nullptr};
            qputenv("QT_QPA_PLATFORM", "offscreen");
            new QApplication(argc, argv);
        }
    }
    TQZTestInstalls m_installs;
};

TEST_F(RadarConfigFormTest, ApplyStaysOpenAndCloseAppliesTheTypedValue) {
    IQZDataPtr config = CreateQZData();
    config->SetDouble("AzimuthOffset", 12.5);
    std::vector<double> applied;
    WhenShown<TQZMapRadarConfigForm>([&](TQZMapRadarConfigForm* form) {
        EXPECT_EQ(form->windowTitle(), "Configure radar");
        EXPECT_DOUBLE_EQ(form->OffsetEdit()->value(), 12.5);
        EXPECT_EQ(form->OffsetEdit()->decimals(), 4);
        form->OffsetEdit()->setValue(30.1234);
        form->ApplyButton()->click();
        EXPECT_TRUE(form->isVisible());
        // Typed, not applied, then closed.
        auto* edit = form->OffsetEdit()->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, "-400.5");
        form->CloseButton()->click();
    });
    EXPECT_FALSE(ExecuteMapRadarConfigForm(
        config, [&](const IQZDataPtr& c) { applied.push_back(c->GetDouble("AzimuthOffset", -1)); }));
    EXPECT_EQ(applied, (std::vector<double>{30.1234, -400.5}));
}

TEST_F(RadarConfigFormTest, TheNodeKeepsTheClosingValue) {
    // The map's dialogs open this form for the radar, as the program's do.
    auto map = std::make_shared<FakeMap>();
    auto dialogs = std::make_shared<TQZMapDialogs>();
    dialogs->RadarConfig = &ExecuteMapRadarConfigDialog;
    map->Dialogs = dialogs;
    IQZDataPtr record = BuildNodeCreateData(mntDetector, {0, 0, 0}, "Radar", GUID_NULL);
    auto radar = CreateRadarDetectorMapNode(map, record);
    EXPECT_DOUBLE_EQ(radar->GetAzimuthOffset(), 0.0);
    int told = 0;
    WhenShown<TQZMapRadarConfigForm>([&](TQZMapRadarConfigForm* form) {
        EXPECT_DOUBLE_EQ(form->OffsetEdit()->value(), 0.0);
        form->OffsetEdit()->setValue(90);
        form->close(); // the window's close box
    });
    radar->Configure([&] { ++told; });
    EXPECT_EQ(told, 1);
    EXPECT_DOUBLE_EQ(radar->GetAzimuthOffset(), 90.0);
}

} // namespace

} // namespace QZMapRadarConfigForm_test
