// The detector dialog offscreen over a replaced detector source (a radar and a fence detector) and the
// dialogs' fakes: "Add" follows mouse presses on the list, not keys; the new radar node; a detector of a
// class maps do not show refused; the modify form keeps the node's model and name; no site connection, no
// dialog. PNG of the dialog beside the test program.
#include "maps/ui/QZAddMapDetectorForm.h"

#include <QCoreApplication>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "maps/view/QZMapNodeRootRenderer.h"
#include "tests/maps/MapNodeDialogFakes.h"
#include "tests/sitecomponents/TestSiteConnection.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"
#include "tests/QZTestOutput.h"

namespace QZAddMapDetectorForm_test {
namespace {

// The two IDs differ so that the checks on the created node show which row was taken. kRadar is
// offered with the map radar class, kFence with a class that the add call refuses.
const TGUID kRadar = NameToGUID("{7B7B0004-0000-4000-8000-0000000000A1}");
const TGUID kFence = NameToGUID("{7B7B0004-0000-4000-8000-0000000000A2}");

// A model entry that carries just an ID and a name. The constructor draws a new ID for each
// instance, so the tests compare mesh IDs with Thumbnails[i]->GetID() and not with a constant.
class Thumbnail : public IQZThumbnailData {
  public:
    explicit Thumbnail(std::string name) : m_name(std::move(name)) { CreateNewGUID(m_id); }
    bool GetIsPTZ() const override { return false; }
    TQZMapHash GetHash() const override { return {}; }
    TGUID GetID() const override { return m_id; }
    TQZMapMeshType GetCategory() const override { return mstDetector; }
    TJPEGImagePtr GetThumbnail() const override { return nullptr; }
    std::string GetDisplayName() const override { return m_name; }
    IQZDataPtr GetData() const override { return nullptr; }
    void SetData(const IQZDataPtr&) override {}

  private:
    TGUID m_id{};
    std::string m_name;
};

// Detectors and Models are handed to the Execute calls, which fill the dialog from them. Both
// lambdas capture this and read Site and Thumbnails only when called, so it does not matter that
// those members are declared, and so initialised, after them.
class AddMapDetectorFormTest : public NodeDialogTest {
  protected:
    // The dialogs' detectors and models are the test's.
    TQZMapDetectorSource Detectors = [this](const IQZSiteConnectionPtr& site) {
        EXPECT_EQ(site, Site);
        return std::vector<TQZMapDetectorChoice>{{kRadar, "North radar", kMapRadarDetectorClass},
                                                 {kFence, "Fence", "AlarmDetectorFence"}};
    };
    // The category is ignored and both models come back in a fixed order, so row 1 of the model
    // list is "pole", Thumbnails[1].
    TQZAddMapNodeBaseFrame::TThumbnailSource Models = [this](TQZMapMeshType) { return Thumbnails; };
    ~AddMapDetectorFormTest() override {}
    // The click goes to the viewport because visualItemRect gives viewport coordinates. The list
    // must already be laid out, so call this from a WhenShown callback.
    static void PressRow(QListWidget* list, int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    }

    IQZSiteConnectionPtr Site = std::make_shared<TestSiteConnection>(nullptr);
    std::vector<IQZThumbnailDataPtr> Thumbnails{std::make_shared<Thumbnail>("mast"),
                                                std::make_shared<Thumbnail>("pole")};
};

TEST_F(AddMapDetectorFormTest, AddFollowsMousePressesAndMakesTheRadarNode) {
    // The callback is registered before ExecuteAddMapDetector and runs while that call has the
    // dialog open. The checks after the call see what the dialog left behind.
    WhenShown<TQZAddMapDetectorForm>([&](TQZAddMapDetectorForm* form) {
        TQZAddMapNodeDetectorFrame& frame = *form->Frame;
        EXPECT_EQ(form->windowTitle(), "Add Detector To Map");
        EXPECT_EQ(frame.PageControl->currentWidget(), frame.DetectorsTab);
        EXPECT_FALSE(frame.PageControl->isTabVisible(frame.PageControl->indexOf(frame.BaseTab)));
        ASSERT_EQ(frame.DetectorListBox->count(), 2);
        EXPECT_EQ(frame.DetectorListBox->item(0)->text(), "North radar");
        EXPECT_FALSE(form->OKButton->isEnabled());
        frame.DetectorListBox->setFocus();
        // Row 1 is set from code so that the Up key has somewhere to go. The move from 1 to 0
        // proves that the key reached the list, which gives the disabled button its meaning.
        frame.DetectorListBox->setCurrentRow(1);
        QTest::keyClick(frame.DetectorListBox, Qt::Key_Up);
        EXPECT_EQ(frame.DetectorListBox->currentRow(), 0);
        EXPECT_FALSE(form->OKButton->isEnabled()) << "keys do not enable Add";
        PressRow(frame.DetectorListBox, 0);
        EXPECT_TRUE(form->OKButton->isEnabled());
        // The second model is picked, so the mesh ID check below cannot pass through a selection
        // of the first row by default.
        frame.ModelsListBox->setCurrentRow(1);
        EXPECT_TRUE(form->grab().save(QString::fromStdString(TestOutputPath("AddMapDetectorForm.png"))));
        form->OKButton->click();
        // If Add did not close the dialog, it is rejected here, so the test fails on the result of
        // the call instead of waiting in an open dialog.
        if (form->isVisible()) form->reject();
    });
    TQZMapNodePtr node;
    ASSERT_TRUE(ExecuteAddMapDetector(View, Map, Site, node, Detectors, Models));
    auto detector = std::dynamic_pointer_cast<TQZMapNodeDetector>(node);
    ASSERT_NE(detector, nullptr);
    EXPECT_EQ(detector->GetDetectorID(), kRadar);
    EXPECT_EQ(detector->GetDetectorClass(), kMapRadarDetectorClass);
    EXPECT_EQ(detector->GetDisplayName(), "North radar");
    EXPECT_EQ(detector->GetMeshID(), Thumbnails[1]->GetID());
    // Adding only builds the node and hands it back; no update goes to the manager.
    EXPECT_TRUE(Manager->Updated.empty());

    WhenShown<TQZAddMapDetectorForm>([](TQZAddMapDetectorForm* form) { form->CancelButton->click(); });
    EXPECT_FALSE(ExecuteAddMapDetector(View, Map, Site, node, Detectors, Models));
    // node still held the radar from the first call, so null here means that a cancelled dialog
    // clears the output.
    EXPECT_EQ(node, nullptr);
}

TEST_F(AddMapDetectorFormTest, ADetectorOfAnotherClassIsRefused) {
    WhenShown<TQZAddMapDetectorForm>([&](TQZAddMapDetectorForm* form) {
        PressRow(form->Frame->DetectorListBox, 1);
        form->OKButton->click();
        if (form->isVisible()) form->reject();
    });
    TQZMapNodePtr node;
    // The refusal leaves the call as an exception, not as a false result. The ADD_FAILURE line is
    // reached only when nothing was thrown.
    try {
        ExecuteAddMapDetector(View, Map, Site, node, Detectors, Models);
        ADD_FAILURE() << "no exception";
    } catch (const EQZMapNodeError& e) {
        EXPECT_STREQ(e.what(), "Invalid type of detector!");
    }
    EXPECT_EQ(node, nullptr);
}

TEST_F(AddMapDetectorFormTest, ModifyingKeepsTheNodesModelAndName) {
    m_installs.Add(InstallMapNodeRenderers());
    View->Editing = true; // the map editor page: changes need no right beyond it
    // The node is called "Harbour radar" while the list offers the same ID as "North radar", so
    // the name check below can tell which one was kept. The second model is used for the same
    // reason: the first could be selected by default.
    TQZMapNodeDetectorPtr detector = CreateMapNodeDetector(
        Map, kRadar, kMapRadarDetectorClass, "Harbour radar", {0, 0, 0}, Thumbnails[1]->GetID());
    Building->AddChild(detector, false);
    const IQZMapNodeRendererPtr renderer = detector->CreateRenderer(View);
    ASSERT_NE(renderer, nullptr);
    WhenShown<TQZAddMapDetectorForm>([&](TQZAddMapDetectorForm* form) {
        TQZAddMapNodeDetectorFrame& frame = *form->Frame;
        EXPECT_EQ(form->OKButton->text(), "Add");
        EXPECT_EQ(frame.GetSelectedModelID(), Thumbnails[1]->GetID())
            << "the node's own model is preselected";
        EXPECT_FALSE(form->OKButton->isEnabled()) << "no row clicked yet";
        // Pressing the row of the detector the node already has is enough to enable the button;
        // the choice need not differ.
        PressRow(frame.DetectorListBox, 0);
        form->OKButton->click();
        if (form->isVisible()) form->reject();
    });
    ASSERT_TRUE(ExecuteModifyMapDetector(View, Map, Site, renderer, Detectors, Models));
    EXPECT_EQ(detector->GetMeshID(), Thumbnails[1]->GetID());
    EXPECT_EQ(detector->GetDisplayName(), "Harbour radar");
    EXPECT_EQ(detector->GetDetectorID(), kRadar);
    EXPECT_EQ(Manager->Updated, std::vector<std::string>{"Harbour radar"});

    // Without a site connection nothing opens; Cancel changes nothing.
    EXPECT_FALSE(ExecuteModifyMapDetector(View, Map, nullptr, renderer, Detectors, Models));
    WhenShown<TQZAddMapDetectorForm>([](TQZAddMapDetectorForm* form) { form->CancelButton->click(); });
    EXPECT_FALSE(ExecuteModifyMapDetector(View, Map, Site, renderer, Detectors, Models));
    // The count is still 1 from the accepted change, so neither the call without a site nor the
    // cancelled one sent an update.
    EXPECT_EQ(Manager->Updated.size(), 1u);
}

} // namespace

} // namespace QZAddMapDetectorForm_test
