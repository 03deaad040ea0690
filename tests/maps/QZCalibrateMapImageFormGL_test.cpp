// The picture calibration wizard with its map views under Xvfb: each page shows copies of the pictures over a
// temporary map kept in a fake local store (never written), the measure line is drawn with clicks on page
// one, the pictures are aligned by two points on page two, and the results and Cancel come back through
// ExecureCalibrateMapImageFrm. The cursor of each view is injected; both pages are written as PNGs.
#include "maps/ui/QZCalibrateMapImageForm.h"

#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <map>

#include "maps/view/QZMapNodeRootRenderer.h"
#include "platform/gl/QZGLDevice.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/WhenShown.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZFastZoom.h"

namespace QZCalibrateMapImageFormGL_test {
namespace {

constexpr int kWidth = 320, kHeight = 240;

// The local item store: what the wizard adds for its temporary map, served to the node renderers.
class LocalStore : public IQZMapItemRendererManager {
  public:
    // Items are keyed by the map's and the item's GUID names joined together, so one item ID under
    // two maps gives two entries. An unknown pair gives null.
    IQZMapStoreItemRendererPtr GetItemRenderer(const TGUID& mapID, const TGUID& itemID, bool, TQZMapStoreType,
                                               TQZDirectX*) override {
        const auto found = Items.find(GUIDToName(mapID) + GUIDToName(itemID));
        return found == Items.end() ? nullptr : found->second;
    }
    // The counts are constants: a renderer stays alive through its entry in Items, not through
    // acquire and release.
    int32_t AcquireItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 1; }
    int32_t ReleaseItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 0; }
    void UnloadItem(const TGUID&, const TGUID&) override {}
    // Returns the add and remove functions the wizard works with. Both hold a plain pointer to
    // this store, so it must outlive each form that was given them; the fixture's Store member
    // does.
    TQZCalibrateMapImageForm::TLocalItemCalls Calls() {
        return {[this](const TGUID& mapID, const IQZMapStoreItemRendererPtr& renderer, TGUID& itemID) {
                    itemID = CreateNewGUID();
                    Items[GUIDToName(mapID) + GUIDToName(itemID)] = renderer;
                    // Counts additions and isn't lowered by a removal, so a test can tell copies
                    // that were replaced from copies that stayed.
                    ++Added;
                    return true;
                },
                [this](const TGUID& mapID, const TGUID& itemID) {
                    Items.erase(GUIDToName(mapID) + GUIDToName(itemID));
                }};
    }
    std::map<std::string, IQZMapStoreItemRendererPtr> Items;
    int Added = 0;
};

// Compares on the ground plane only: (1, 0, 2) and (1, 5, 2) count as the same. A test that cares
// about y has to check it separately, as is done for the scale.
bool Same(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return std::fabs(a.x - b.x) < 1e-3f && std::fabs(a.z - b.z) < 1e-3f;
}

// Gives each test two pictures with renderers on a GL device, and a fake store in place of the
// item renderer manager. The helpers drive a map view by an injected cursor.
class CalibrateMapImageFormGLTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("mapimagecalib", kWidth, kHeight));
        m_installs.Add(InstallMapNodeRenderers());
        // Called while the getter still yields the previous manager, before Store takes its place.
        m_installs.Keep(&MapItemRendererManager, &SetMapItemRendererManager);
        SetMapItemRendererManager(Store);
        ASSERT_TRUE(m_dir.isValid());
        for (int i = 0; i < 2; ++i) {
            // The pictures differ in size and proportions: 400 by 300 for the first, 300 by 200
            // for the second.
            QImage picture(400 - 100 * i, 300 - 100 * i, QImage::Format_RGB32);
            picture.fill(i == 0 ? Qt::darkGreen : Qt::darkBlue);
            const QString file = m_dir.filePath(QStringLiteral("plan%1.jpg").arg(i));
            ASSERT_TRUE(picture.save(file, "JPG"));
            TQZMapImageRendererWithInfo item;
            item.Info = CreateEmptyMapImageInfo();
            item.Renderer = CreateMapImageRenderer(CreateMapImage(file.toStdString(), item.Info), dx.get());
            Items.push_back(item);
        }
    }
    // The order matters: the renderers in Items were created on the device, so they are released
    // before it goes.
    void TearDown() override {
        m_installs.Undo();
        Items.clear();
        dx.reset();
    }
    // The view's ground point under p, the cursor left there.
    D3DXVECTOR3 GroundAt(TQZMapRenderer& view, QPoint p) {
        // GetMouseGroundPoint takes no position; it asks the view's cursor source, so the cursor
        // has to be moved first. Attach must have been called for this view.
        Cursor = p;
        D3DXVECTOR3 g{0, 0, 0};
        EXPECT_TRUE(view.GetMouseGroundPoint(g));
        return g;
    }
    void Click(TQZMapRenderer& view, QPoint p) {
        // The position is passed to the handlers and also set as the cursor, so both ways the view
        // can learn it agree.
        Cursor = p;
        view.HandleMouseDown(0, p);
        view.HandleMouseUp(0, p);
    }
    // Needed once for each view, not once for each form: the wizard has another view on page two.
    // The cursor source reads the member at each call, so later moves are seen without attaching
    // again.
    void Attach(TQZCalibrateMapImageForm& form) {
        ASSERT_NE(form.GetMapView(), nullptr);
        form.GetMapView()->SetDebugOutput([](const std::string&) {});
        form.GetMapView()->CursorSource = [this] { return Cursor; };
    }

    TQZTestDevice dx;
    std::shared_ptr<LocalStore> Store = std::make_shared<LocalStore>();
    QTemporaryDir m_dir;
    TQZMapImageRendererArrayInfo Items;
    QPoint Cursor{0, 0};
};

TEST_F(CalibrateMapImageFormGLTest, OnePictureIsMeasuredOnPageOneAndFinishesThere) {
    TQZMapImageInfo earlier = CreateEmptyMapImageInfo();
    earlier.Valid = true;
    earlier.Distance = 6;
    earlier.CalibPoints = {D3DXVECTOR3{1, 0, 2}, D3DXVECTOR3{3, 0, 4}};
    earlier.CalibPointsValid = true;
    // With a single picture there is nothing to align, so Finish is expected on page one already.
    Items.resize(1);
    Items[0].Info = earlier;
    const IQZMapImagePtr original = Items[0].Renderer->GetImage();
    const bool originalNeedsWrite = original->GetNeedsWrite();

    TQZCalibrateMapImageForm form(nullptr, dx.get());
    form.SetLocalItemCalls(Store->Calls());
    form.resize(700, 560);
    form.SetItems(Items);
    form.show();
    // Lets the events raised by show() run before Attach asks for the map view.
    QCoreApplication::processEvents();
    Attach(form);
    TQZMapRenderer& view = *form.GetMapView();
    EXPECT_TRUE(form.button(QWizard::FinishButton)->isVisible());
    EXPECT_EQ(view.GetMeasure().Mode, kMapCalibMeasure);
    EXPECT_DOUBLE_EQ(form.MeasureSpinEdit->value(), 6);
    EXPECT_DOUBLE_EQ(view.GetMeasure().Distance, 6);
    // The picture's copy, with the item's calibration, is known to the local store only.
    ASSERT_EQ(Store->Items.size(), 1u);
    const auto copy = std::dynamic_pointer_cast<IQZMapImageRenderer>(Store->Items.begin()->second);
    ASSERT_NE(copy, nullptr);
    // The store must hold a separate image: the edits go to the copy, and the caller's own picture
    // is compared with its earlier state at the end.
    EXPECT_NE(copy->GetImage(), original);
    EXPECT_FALSE(copy->GetImage()->GetNeedsWrite());
    EXPECT_DOUBLE_EQ(copy->GetImage()->GetImageInfo().Distance, 6);
    ASSERT_NE(form.GetTempMap(), nullptr);
    EXPECT_EQ(form.GetTempMap()->GetRoot()->GetImageCount(), 1);

    const QPoint a{200, 200}, b{420, 200};
    // The ground points are taken from the same view before the clicks, and serve below as the
    // expected ends of the measure line.
    const D3DXVECTOR3 ga = GroundAt(view, a), gb = GroundAt(view, b);
    Click(view, a);
    Click(view, b);
    ASSERT_TRUE(view.GetMeasure().P1Set && view.GetMeasure().P2Set);
    form.MeasureSpinEdit->setValue(12);
    EXPECT_DOUBLE_EQ(view.GetMeasure().Distance, 12);
    view.RenderFrame();
    SaveTestPicture(form.grab().toImage(), "measure");

    form.button(QWizard::FinishButton)->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // Finishing drops the view and takes the copy out of the store, while the results stay
    // readable from the form.
    EXPECT_EQ(form.GetMapView(), nullptr);
    EXPECT_TRUE(Store->Items.empty());
    const TQZMapImageInfo result = form.GetResults()[0].Info;
    EXPECT_TRUE(result.Valid);
    EXPECT_DOUBLE_EQ(result.Distance, 12);
    EXPECT_TRUE(Same(result.P1, ga));
    EXPECT_TRUE(Same(result.P2, gb));
    // Same skips y, so the scale's y is compared on its own.
    EXPECT_TRUE(Same(result.Scale, {1, 1, 1}) && result.Scale.y == 1);
    EXPECT_TRUE(Same(result.Translation, {0, 0, 0}));
    // Measuring again replaces the line and distance but keeps the calibration points the picture
    // came with.
    EXPECT_TRUE(Same(result.CalibPoints[0], earlier.CalibPoints[0]));
    EXPECT_TRUE(result.CalibPointsValid);
    EXPECT_EQ(original->GetNeedsWrite(), originalNeedsWrite);
    EXPECT_DOUBLE_EQ(original->GetImageInfo().Distance, 0) << "the caller's picture is left alone";
}

TEST_F(CalibrateMapImageFormGLTest, TwoPicturesAreAlignedByTheirPointsAndAllGetTheMeasure) {
    MessageBoxScript boxes;
    // Declared outside the callback because they are compared with the results after the wizard
    // has closed.
    D3DXVECTOR3 ga{}, gb{};
    WhenShown<TQZCalibrateMapImageForm>([&](TQZCalibrateMapImageForm* form) {
        // The form is the timer's context object, so the timer is dropped if the form is destroyed
        // first.
        QTimer::singleShot(20000, form, [form] { form->reject(); }); // a fault fails instead of hanging
        Attach(*form);
        TQZMapRendererPtr view = form->GetMapView();
        // Points by the view's size: the first picture's pair, and the second's half as far apart.
        const auto at = [&](double x, double y) {
            const QWidget* panel = view->GetPanel();
            return QPoint(int(panel->width() * x), int(panel->height() * y));
        };
        const QPoint a = at(0.3, 0.5), b = at(0.7, 0.5);
        ga = GroundAt(*view, a);
        gb = GroundAt(*view, b);
        Click(*view, a);
        Click(*view, b);
        form->MeasureSpinEdit->setValue(10);
        form->next();
        ASSERT_EQ(form->currentId(), TQZCalibrateMapImageForm::AdjustPageId);
        // Page two has its own view, so the cursor source is attached again and the local pointer
        // is replaced.
        Attach(*form);
        view = form->GetMapView();
        EXPECT_EQ(view->GetMeasure().Mode, kMapCalibPoints);
        EXPECT_EQ(Store->Items.size(), 2u) << "page one's copy went, page two's two came";
        // One copy was added for page one and two for page two, making three, of which two remain.
        EXPECT_EQ(Store->Added, 3);
        // A reference to the form's own layers, so the checks further down see each change the
        // controls and clicks make.
        TQZImageLayerRenderDataArray& layers = form->GetLayers();
        ASSERT_EQ(layers.size(), 2u);
        EXPECT_EQ(layers[0].Alpha, 255);
        EXPECT_EQ(layers[1].Alpha, 128);
        EXPECT_TRUE(layers[0].Visible);
        EXPECT_FALSE(layers[1].Visible);
        EXPECT_EQ(form->AdjustImagesCheckBoxList->currentRow(), 0);

        // The second picture: shown, selected, its translucency from the slider.
        form->AdjustImagesCheckBoxList->item(1)->setCheckState(Qt::Checked);
        EXPECT_TRUE(layers[1].Visible);
        form->AdjustImagesCheckBoxList->setCurrentRow(1);
        EXPECT_EQ(form->TranslucencyTrackBar->value(), 5);
        form->TranslucencyTrackBar->setValue(3);
        // Moving the slider from 5 to 3 lowers the alpha from 128 to 76, which is 0.3 of 255, or
        // 76.5, with the fraction dropped.
        EXPECT_EQ(layers[1].Alpha, 76);

        // Finish before the points are placed.
        form->button(QWizard::FinishButton)->click();
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].Text, "Please define the same two point on both images!");

        // Reference points far apart on the first picture, closer on the second (by this page's view).
        const QPoint p = at(0.1, 0.5), q = at(0.9, 0.5);
        // The selected row decides which picture's points the clicks set, so it is switched before
        // each pair.
        form->AdjustImagesCheckBoxList->setCurrentRow(0);
        Click(*view, p);
        Click(*view, q);
        form->AdjustImagesCheckBoxList->setCurrentRow(1);
        const QPoint c = at(0.25, 0.8), d = at(0.75, 0.8);
        // On screen the pairs span 0.8 and 0.5 of the width, a ratio of 1.6. The expected scale is
        // computed from ground distances instead, since the pairs lie at different heights in the
        // view.
        const float ratio = D3DXVec3Length(GroundAt(*view, q) - GroundAt(*view, p)) /
                            D3DXVec3Length(GroundAt(*view, d) - GroundAt(*view, c));
        Click(*view, c);
        Click(*view, d);
        ASSERT_TRUE(layers[0].Point2Set && layers[1].Point2Set);
        EXPECT_EQ(form->GetMapView(), view) << "a refused Finish keeps the view";
        // Checking the result scales the second picture by the ratio of the two pair lengths and
        // shifts it so that its first point falls on the first picture's.
        form->CheckResultButton->click();
        EXPECT_NEAR(layers[1].Scale.x, ratio, 1e-3);
        EXPECT_GT(ratio, 1.5f);
        ASSERT_GT(D3DXVec3Length(GroundAt(*view, d) - GroundAt(*view, c)), 2 * view->GetMeasure().FixRadius)
            << "points this close would be taken up instead of placed";
        EXPECT_TRUE(Same(layers[1].Point1, layers[0].Point1));
        view->RenderFrame();
        SaveTestPicture(form->grab().toImage(), "adjust");

        // A point of the second picture moved: Finish warns until the result is checked again.
        Click(*view, p);
        EXPECT_EQ(view->GetMeasure().Grabbed, 0);
        Cursor = at(0.1, 0.2);
        view->HandleMouseMove(Cursor);
        Click(*view, Cursor);
        EXPECT_TRUE(layers[1].Modified);
        form->button(QWizard::FinishButton)->click();
        ASSERT_EQ(boxes.Boxes.size(), 2u);
        EXPECT_EQ(boxes.Boxes[1].Text, "Please check the result before finish the calibration!");
        EXPECT_TRUE(form->isVisible());
        // A new check takes the moved point into account, after which Finish is accepted and the
        // form closes.
        form->CheckResultButton->click();
        form->button(QWizard::FinishButton)->click();
        EXPECT_FALSE(form->isVisible());
    });
    // Runs the whole callback above before it returns, and on success the results are in Items.
    ASSERT_TRUE(ExecureCalibrateMapImageFrm(Items, dx.get(), nullptr, Store->Calls()));
    EXPECT_TRUE(Store->Items.empty());
    const TQZMapImageInfo& first = Items[0].Info;
    const TQZMapImageInfo& second = Items[1].Info;
    EXPECT_TRUE(first.Valid && second.Valid);
    EXPECT_DOUBLE_EQ(first.Distance, 10);
    EXPECT_TRUE(Same(first.Scale, {1, 1, 1}));
    EXPECT_TRUE(Same(first.Translation, {0, 0, 0}));
    // Every picture has the first one's measure line, distance and scale.
    EXPECT_TRUE(Same(second.P1, ga) && Same(second.P2, gb));
    EXPECT_DOUBLE_EQ(second.Distance, 10);
    EXPECT_DOUBLE_EQ(second.PixelAspect, first.PixelAspect);
    // Moving the point after the first check changed the second pair's length, so the final scale
    // is no longer the earlier ratio and only a lower bound is tested.
    EXPECT_GT(second.Scale.x, 1.2f) << "the second picture grew to the first one's scale";
    EXPECT_FALSE(Same(second.Translation, {0, 0, 0}));
    EXPECT_TRUE(second.CalibPointsValid);
}

TEST_F(CalibrateMapImageFormGLTest, CancelReturnsFalseAndLeavesThePictures) {
    TQZMapImageInfo earlier = CreateEmptyMapImageInfo();
    earlier.Valid = true;
    earlier.Distance = 3;
    Items[0].Info = earlier;
    // Copies the array, so that the renderer pointers can be compared after the call.
    const TQZMapImageRendererArrayInfo before = Items;
    WhenShown<TQZCalibrateMapImageForm>([&](TQZCalibrateMapImageForm* form) {
        Attach(*form);
        Click(*form->GetMapView(), {200, 200});
        Click(*form->GetMapView(), {420, 200});
        // Cancelling from page two shows that both of that page's copies are removed from the
        // store, not only the one from page one.
        form->next();
        EXPECT_EQ(Store->Items.size(), 2u);
        form->button(QWizard::CancelButton)->click();
    });
    EXPECT_FALSE(ExecureCalibrateMapImageFrm(Items, dx.get(), nullptr, Store->Calls()));
    EXPECT_TRUE(Store->Items.empty());
    ASSERT_EQ(Items.size(), 2u);
    // The line drawn on page one must not reach the caller: the first picture keeps its distance
    // of 3 and the second stays uncalibrated.
    EXPECT_DOUBLE_EQ(Items[0].Info.Distance, 3);
    EXPECT_FALSE(Items[1].Info.Valid);
    EXPECT_EQ(Items[0].Renderer, before[0].Renderer);
}

} // namespace

} // namespace QZCalibrateMapImageFormGL_test
