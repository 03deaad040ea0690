// The DynaColor motion detection dialog: the area between the camera's 0..79 x 0..59 grid and the control's
// pixels (and a control without size), the "root." items read and the plain ones written in their order, the
// levels' defaults and range, missing or broken edges, read-only, and dialog code 0 of a test-server camera.
// Offscreen; PNGs of the dialog beside the output.
#include "devices/QZDynaColorMotionDetectorForm.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "analytics/QZVideoMonitor.h"
#include "devices/QZClientCameras.h"
#include "tests/devices/CameraDialogSiteFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZDynaColorMotionDetectorForm_test {
namespace {

// Passed to Camera(). The site test checks by a cast that the result is a DynaColor camera.
constexpr int kDynaColorKind = 7;

// Returns a list of pairs and not a map, so that comparing two results also checks the order of
// the items and would show a key written twice.
std::vector<std::pair<std::string, std::string>> ConfigItems(const IQZDataPtr& settings) {
    std::vector<std::pair<std::string, std::string>> items;
    IQZDataPtr config = settings->GetQZData("Config");
    for (int32_t i = 0; i < config->GetCount(); ++i)
        items.emplace_back(config->GetName(i), config->GetStringByIndex(i));
    return items;
}

using Items = std::vector<std::pair<std::string, std::string>>;

// The expected items in the order the form writes them: Right comes before Top. The arguments
// follow the same order, not the left, top, right, bottom order of TQZRect.
Items Written(const char* left, const char* right, const char* top, const char* bottom, const char* sampling,
              const char* detection, const char* sensitivity) {
    return {{"Motion.M0.Left", left},
            {"Motion.M0.Right", right},
            {"Motion.M0.Top", top},
            {"Motion.M0.Bottom", bottom},
            {"Motion.M0.SamplingInterval", sampling},
            {"Motion.M0.DetectionLevel", detection},
            {"Motion.M0.Sensitivity", sensitivity}};
}

// Stores the keys exactly as given, without adding "root.", so that a case can also offer plain
// keys and show that they are ignored.
IQZDataPtr Stored(std::initializer_list<std::pair<const char*, const char*>> items) {
    IQZDataPtr settings = CreateQZData();
    IQZDataPtr config = settings->SetNewQZData("Config");
    for (const auto& [key, value] : items)
        config->SetString(key, value);
    return settings;
}

TEST(DynaColorMotionDetectorForm, AreaConvertsBetweenTheCameraGridAndPixels) {
    TQZDynaColorMotionDetectorForm form;
    struct Case {
        TQZRect grid, pixels;
    };
    // The last grid index falls on the control's far edge, so the scale is 480/79 across and
    // 360/59 down. Left and top round down, right and bottom round up: 10 * 480 / 79 = 60.8 gives
    // 60, 50 * 480 / 79 = 303.8 gives 304, and 40 * 360 / 59 = 244.1 gives 245.
    for (const Case& c : {Case{{0, 0, 79, 59}, {0, 0, 480, 360}}, Case{{10, 5, 50, 40}, {60, 30, 304, 245}},
                          Case{{79, 59, 79, 59}, {480, 360, 480, 360}}}) {
        const TQZRect pixels =
            form.ConvertRectFromDynaSpace(c.grid.Left, c.grid.Top, c.grid.Right, c.grid.Bottom);
        EXPECT_EQ(pixels, c.pixels) << c.grid.Left << "," << c.grid.Top;
    }
    struct Back {
        TQZFloatRect pixels;
        TQZRect grid;
    };
    // The way back rounds outwards too and is limited to the grid. 60 * 79 / 480 = 9.9 gives 9 and
    // 304 * 79 / 480 = 50.03 gives 51, so the area 10,5,50,40 comes back as 9,4,51,41, one cell
    // larger on each side. Pixels outside the control, such as -40 or 900, end at 0 and 79.
    for (const Back& c : {Back{TQZFloatRect::Create(0, 0, 480, 360), {0, 0, 79, 59}},
                          Back{TQZFloatRect::Create(-40, -10, 900, 700), {0, 0, 79, 59}},
                          Back{TQZFloatRect::Create(60, 30, 304, 245), {9, 4, 51, 41}},
                          Back{TQZFloatRect::Create(240, 180, 241, 181), {39, 29, 40, 30}}})
        EXPECT_EQ(form.ConvertRectToDynaSpace(c.pixels), c.grid) << c.pixels.Left << "," << c.pixels.Top;

    // A control without width or height gives the whole grid instead of dividing by zero.
    form.VideoMonitor->setFixedSize(0, 360);
    EXPECT_EQ(form.ConvertRectToDynaSpace(TQZFloatRect::Create(0, 0, 10, 10)), (TQZRect{0, 0, 79, 59}));
    // The width is valid again here, so the zero height alone has to lead to the whole grid.
    form.VideoMonitor->setFixedSize(480, 0);
    EXPECT_EQ(form.ConvertRectToDynaSpace(TQZFloatRect::Create(0, 0, 10, 10)), (TQZRect{0, 0, 79, 59}));
}

TEST(DynaColorMotionDetectorForm, EdgesAndLevelsLoadWithTheirDefaults) {
    struct Case {
        const char* name;
        IQZDataPtr stored;
        // Whether the paper should hold a rectangle after loading. It takes all four edges, each a
        // readable number.
        bool rectangle;
        int sampling, detection, sensitivity;
    };
    // Numbers outside the range are limited, while unreadable text falls back to the default:
    // sampling "150" becomes 100 and detection "0" becomes 1, but sensitivity " 7" with its
    // leading blank becomes 80, not 7. The broken Left is a digit one followed by the letter O,
    // and it costs the whole rectangle, not just that edge.
    const Case cases[] = {
        {"all set",
         Stored({{"root.Motion.M0.Left", "10"},
                 {"root.Motion.M0.Top", "5"},
                 {"root.Motion.M0.Right", "50"},
                 {"root.Motion.M0.Bottom", "40"},
                 {"root.Motion.M0.SamplingInterval", "20"},
                 {"root.Motion.M0.DetectionLevel", "30"},
                 {"root.Motion.M0.Sensitivity", "70"}}),
         true, 20, 30, 70},
        {"no Top",
         Stored({{"root.Motion.M0.Left", "10"},
                 {"root.Motion.M0.Right", "50"},
                 {"root.Motion.M0.Bottom", "40"}}),
         false, 10, 10, 80},
        {"a broken edge and out-of-range levels",
         Stored({{"root.Motion.M0.Left", "1O"},
                 {"root.Motion.M0.Top", "5"},
                 {"root.Motion.M0.Right", "50"},
                 {"root.Motion.M0.Bottom", "40"},
                 {"root.Motion.M0.SamplingInterval", "150"},
                 {"root.Motion.M0.DetectionLevel", "0"},
                 {"root.Motion.M0.Sensitivity", " 7"}}),
         false, 100, 1, 80},
        {"plain keys are not read", Stored({{"Motion.M0.Left", "10"}, {"Motion.M0.SamplingInterval", "20"}}),
         false, 10, 10, 80},
        {"no Config", CreateQZData(), false, 10, 10, 80},
    };
    for (const Case& c : cases) {
        // A new form for each case, so that no rectangle or level is left over from the case
        // before.
        TQZDynaColorMotionDetectorForm form;
        form.LoadSettings(c.stored);
        EXPECT_EQ(form.VideoMonitor->GetPaper()->GetCount(), c.rectangle ? 1 : 0) << c.name;
        EXPECT_EQ(form.SamplingInterval.Bar->value(), c.sampling) << c.name;
        EXPECT_EQ(form.DetectionLevel.Bar->value(), c.detection) << c.name;
        EXPECT_EQ(form.Sensitivity.Bar->value(), c.sensitivity) << c.name;
    }

    TQZDynaColorMotionDetectorForm form;
    // The case without Top. Its stored Left of 10 is dropped together with the rectangle, which is
    // why "0" and not "10" is written below.
    form.LoadSettings(cases[1].stored);
    // The captions are compared exactly: the first two end with a blank, the third doesn't.
    EXPECT_EQ(form.SamplingInterval.Caption->text(), "Sampling pixel interval (10) ");
    EXPECT_EQ(form.DetectionLevel.Caption->text(), "Detection Level (10) ");
    EXPECT_EQ(form.Sensitivity.Caption->text(), "Sensitivity (80)");
    // No rectangle: the whole grid is written, in the table's order.
    EXPECT_EQ(ConfigItems(form.GetSettings()), Written("0", "79", "0", "59", "10", "10", "80"));
    // Moving the bar has to update its caption through the form's own handler, without another
    // LoadSettings.
    form.Sensitivity.Bar->setValue(55);
    EXPECT_EQ(form.Sensitivity.Caption->text(), "Sensitivity (55)");

    // A rectangle over the whole picture is the whole grid too.
    form.VideoMonitor->GetPaper()->AddRectangle({0, 0}, {480, 360}, false);
    EXPECT_EQ(ConfigItems(form.GetSettings()), Written("0", "79", "0", "59", "10", "10", "55"));
}

TEST(DynaColorMotionDetectorForm, ReadOnlyKeepsOnlyTheSamplingInterval) {
    TQZDynaColorMotionDetectorForm form;
    form.SetReadOnly(true);
    EXPECT_FALSE(form.VideoMonitor->isEnabled());
    EXPECT_FALSE(form.OkButton->isEnabled());
    EXPECT_FALSE(form.ApplyButton->isEnabled());
    for (QWidget* widget :
         {static_cast<QWidget*>(form.DetectionLevel.Bar), static_cast<QWidget*>(form.DetectionLevel.Caption),
          static_cast<QWidget*>(form.DetectionLevel.Low), static_cast<QWidget*>(form.Sensitivity.Bar),
          static_cast<QWidget*>(form.Sensitivity.High)})
        EXPECT_FALSE(widget->isEnabled());
    // The sampling interval row stays usable in read-only mode, but Ok and Apply are off, so a
    // change there can't be sent with them.
    for (QWidget* widget : {static_cast<QWidget*>(form.SamplingInterval.Bar),
                            static_cast<QWidget*>(form.SamplingInterval.Caption),
                            static_cast<QWidget*>(form.SamplingInterval.High)})
        EXPECT_TRUE(widget->isEnabled());
    SaveWidgetPng(&form, "DynaColorMotion-readonly");
}

using DynaColorMotionSiteTest = VendorMotionSiteFixture;

TEST_F(DynaColorMotionSiteTest, CodeZeroDrawsTheStoredAreaAndSendsThePlainKeys) {
    const TQZBaseClientCameraPtr camera = Camera(kDynaColorKind);
    ASSERT_TRUE(std::dynamic_pointer_cast<TQZDynaColorClientCamera>(camera));
    script = [&](QDialog& dialog) {
        auto* form = DialogAs<TQZDynaColorMotionDetectorForm>(dialog);
        // The lambda returns int, so the ASSERT macros, which return without a value, can't be
        // used in it. Failures are handled by hand and end the dialog as rejected.
        if (!form) return int(QDialog::Rejected);
        TQZVirtualPaper* paper = form->VideoMonitor->GetPaper();
        const TQZPaperRectangle* area = paper->GetRectangle(0);
        if (!area) {
            ADD_FAILURE() << "no area";
            return int(QDialog::Rejected);
        }
        // These are the pixels of the grid area 10,5,50,40, as in the conversion test above.
        EXPECT_EQ((TQZRect{area->GetLeft(), area->GetTop(), area->GetRight(), area->GetBottom()}),
                  (TQZRect{60, 30, 304, 245}));
        EXPECT_TRUE(form->VideoMonitor->GetPaintPaperOptions()->EnablePaintPaper);
        EXPECT_EQ(form->VideoMonitor->GetPaintPaperOptions()->GetPaintPaperMode(), pmRectangle);
        // One object at most, because the settings have room for a single area, "Motion.M0".
        EXPECT_EQ(form->VideoMonitor->GetPaintPaperOptions()->GetMaxPaintObject(), 1);
        EXPECT_EQ(form->SamplingInterval.Bar->value(), 20);
        EXPECT_TRUE(camera->FindVideoStream("dlg"));
        SaveWidgetPng(form, "DynaColorMotion-camera");
        // The only value the script changes, from 30 to 31 if the stored levels are those of the
        // "all set" case.
        form->DetectionLevel.Bar->setValue(31);
        form->OkButton->click();
        return form->result();
    };
    IQZDataPtr result;
    camera->ShowSettingDialog(kQZDialogMotionMonitoring, m_site, result);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(camera->FindVideoStream("dlg"));
    EXPECT_EQ(m_engine->Unsubscribed.size(), 1u);
    const std::vector<IQZDataPtr> sent = m_motion.Sent(camera->GetCameraID());
    ASSERT_EQ(sent.size(), 1u);
    // The operator didn't touch the area, yet it is sent one cell larger on each side, since it
    // went from grid to pixels and back with outward rounding.
    EXPECT_EQ(ConfigItems(sent[0]), Written("9", "51", "4", "41", "20", "31", "70"));
    ASSERT_TRUE(result);
    EXPECT_EQ(ConfigItems(result), ConfigItems(sent[0]));

    // Cancel returns nothing and sends nothing.
    script = [](QDialog& dialog) {
        dialog.reject();
        return dialog.result();
    };
    // result still holds the tree from the first dialog, so the check below proves that Cancel
    // clears it and doesn't just leave it alone.
    camera->ShowSettingDialog(kQZDialogMotionMonitoring, m_site, result);
    EXPECT_FALSE(result);
    // The one request is that of the first dialog.
    EXPECT_EQ(m_motion.Sent(camera->GetCameraID()).size(), 1u);
}

} // namespace

} // namespace QZDynaColorMotionDetectorForm_test
