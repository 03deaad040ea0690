// DynaColor "Set Video Adjustment": the parameter texts read and written, the exposure and white-balance
// tables, the control rules, only changed parameters sent, the day/night parameter only where the camera
// has it, the video format list and its change notification, the error boxes and the read-only rule; end to
// end against the test server's direct commands over the "dlg" stream. Offscreen; PNGs beside the output.
#include "devices/QZDynaColorVideoAdjustmentForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include "analytics/QZVideoMonitor.h"
#include "devices/QZClientCameras.h"
#include "tests/devices/VendorDialogFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "foundation/QZDataRead.h"

namespace QZDynaColorVideoAdjustmentForm_test {
namespace {

using Texts = std::map<std::string, std::string>;

// Adds "Root.", the prefix of the names as they are read. The names the form writes have no
// prefix, so Written() returns them without it.
IQZDataPtr Config(std::initializer_list<std::pair<const char*, const char*>> items) {
    IQZDataPtr config = CreateQZData();
    for (const auto& [name, value] : items)
        config->SetString(std::string("Root.") + name, value);
    return config;
}

// The written items of a record's "Config".
Texts Written(const IQZDataPtr& record) {
    // A missing "Config" and an empty one both give an empty map. A test that needs to tell them
    // apart must look for "Config" itself.
    Texts texts;
    const IQZDataPtr config = record ? FindQZData(*record, "Config") : nullptr;
    if (!config) return texts;
    for (int32_t i = 0; i < config->GetCount(); ++i)
        texts[config->GetName(i)] = config->GetStringByIndex(i);
    return texts;
}

TEST(DynaColorVideoAdjustment, FixedShutterRowsTakeTheNearerValueAndTheLowerOnATie) {
    const struct {
        // Row 8 stands for 133 and row 16, the last, for 15000. 150 lies 17 away from both 133 and
        // 167, and the tie goes to the lower row 8. Values below the table end in row 0 and values
        // above it in row 16.
        int32_t Value;
        int Row;
    } rows[] = {{-5, 0},  {0, 0},   {1, 0},      {5, 1},      {150, 8},
                {133, 8}, {167, 9}, {14999, 16}, {15000, 16}, {20000, 16}};
    for (const auto& row : rows)
        EXPECT_EQ(FixedShutterRow(row.Value), row.Row) << row.Value;
}

TEST(DynaColorVideoAdjustment, ReadTextsBecomeControlsAndTheTextsTheyWrite) {
    // Each row loads one text and names the text the controls then give back. The two differ where
    // a control can't show the value: contrast "110" moves to the nearest step "100", and
    // brightness "999" stops at "250". Unreadable or unknown text takes the parameter's default,
    // such as "128" for contrast, "auto" for exposure and "off" for Wdr. The prefix of a text can
    // survive while its number is replaced: "manual99" becomes "manual12".
    const struct {
        const char* Name;
        const char* Read;
        const char* Written; // the short name's text the controls give back
        const char* Short;
    } rows[] = {
        {"ImageSource.I0.Sensor.Contrast", "128", "128", "Contrast"},
        {"ImageSource.I0.Sensor.Contrast", "110", "100", "Contrast"},
        {"ImageSource.I0.Sensor.Contrast", "soft", "128", "Contrast"},
        {"ImageSource.I0.Sensor.Brightness", "75", "75", "Brightness"},
        {"ImageSource.I0.Sensor.Brightness", "999", "250", "Brightness"},
        {"ImageSource.I0.Sensor.Brightness", "x", "0", "Brightness"},
        {"ImageSource.I0.Sensor.Sharpness", "130", "128", "Sharpness"},
        {"Image.I0.Appearance.MjpegCompression", "2", "2", "MjpegCompression"},
        {"Image.I0.Appearance.MjpegCompression", "high", "1", "MjpegCompression"},
        {"Image.I0.Appearance.Mpeg4Compression", "7", "1", "Mpeg4Compression"},
        {"ImageSource.I0.Sensor.Exposure", "fixedshutter150", "fixedshutter133", "Exposure"},
        {"ImageSource.I0.Sensor.Exposure", "fixedshutter20000", "fixedshutter15000", "Exposure"},
        {"ImageSource.I0.Sensor.Exposure", "fixedshutter0", "fixedshutter1", "Exposure"},
        {"ImageSource.I0.Sensor.Exposure", "fixedshutterx", "auto", "Exposure"},
        {"ImageSource.I0.Sensor.Exposure", "manual25", "manual25", "Exposure"},
        {"ImageSource.I0.Sensor.Exposure", "manual99", "manual12", "Exposure"},
        {"ImageSource.I0.Sensor.Exposure", "flickerless60", "flickerless60", "Exposure"},
        {"ImageSource.I0.Sensor.Exposure", "autowithoutslowshutter", "autowithoutslowshutter", "Exposure"},
        {"ImageSource.I0.Sensor.Exposure", "sunny", "auto", "Exposure"},
        {"ImageSource.I0.Sensor.WhiteBalance", "manual58", "manual25", "WhiteBalance"},
        {"ImageSource.I0.Sensor.WhiteBalance", "manual33", "manual33", "WhiteBalance"},
        {"ImageSource.I0.Sensor.WhiteBalance", "manualx", "auto", "WhiteBalance"},
        {"ImageSource.I0.Sensor.WhiteBalance", "fixed_outdoor", "fixed_outdoor", "WhiteBalance"},
        {"ImageSource.I0.Sensor.Backlight", "on", "on", "Backlight"},
        {"ImageSource.I0.Sensor.Wdr", "yes", "off", "Wdr"},
    };
    for (const auto& row : rows) {
        // A new form for each row, so that a default can't be hidden by a value from the row
        // before.
        TQZDynaColorVideoAdjustmentForm form;
        form.LoadControls(Config({{row.Name, row.Read}}));
        // at() throws for an absent key, so a parameter missing from ControlTexts fails the test
        // and isn't silently added as an empty text.
        EXPECT_EQ(form.ControlTexts().at(row.Short), row.Written) << row.Name << " = " << row.Read;
    }

    TQZDynaColorVideoAdjustmentForm form;
    form.LoadControls(Config({{"ImageSource.I0.Sensor.Contrast", "110"},
                              {"ImageSource.I0.Sensor.Exposure", "fixedshutter150"},
                              {"ImageSource.I0.Sensor.WhiteBalance", "manual58"}}));
    // The bar holds a step, while the caption shows the parameter's value: "110" puts the bar on
    // step 4, whose value is 100. Brightness isn't in this config and shows its default 0.
    EXPECT_EQ(form.Contrast->value(), 4);
    EXPECT_EQ(form.ContrastLabel->text(), "Contrast (100)");
    EXPECT_EQ(form.BrightnessLabel->text(), "Brightness (0)");
    EXPECT_EQ(form.ExposureType->currentText(), "Fixed Shutter");
    // The list entry for the text "fixedshutter133", the nearer lower value for 150.
    EXPECT_EQ(form.FixedShutter->currentText(), "1/75");
    EXPECT_FALSE(form.AutoWhiteBalance->isChecked());
    EXPECT_EQ(form.FixedSettings->currentText(), "Manual...");
    EXPECT_EQ(form.ManualWhiteBalance->value(), 1);
    // Here the caption shows the step itself and not the value, unlike the contrast caption: step
    // 1 is written as "manual25".
    EXPECT_EQ(form.ManualLabel->text(), "Manual (1)");
    form.ManualWhiteBalance->setValue(3);
    EXPECT_EQ(form.ManualLabel->text(), "Manual (3)");
    // The same form is loaded again. The "Manual..." choice of the first load must give way to
    // "Auto", because "manualx" has no readable number.
    form.LoadControls(Config({{"ImageSource.I0.Sensor.WhiteBalance", "manualx"}}));
    EXPECT_TRUE(form.AutoWhiteBalance->isChecked());
}

TEST(DynaColorVideoAdjustment, ControlRules) {
    TQZDynaColorVideoAdjustmentForm form;
    // A null config is allowed and gives the defaults, the same path a failed read depends on.
    form.LoadControls(nullptr);
    // "Exposure type" enables only its own list.
    const struct {
        const char* Type;
        bool PowerLine, Fixed, Manual;
    } types[] = {{"Auto", false, false, false},
                 {"Auto without slow shutter", false, false, false},
                 {"Anti flicker", true, false, false},
                 {"Fixed Shutter", false, true, false},
                 {"Manual", false, false, true}};
    for (const auto& type : types) {
        // The choice is made by its visible text, so a renamed entry would leave the old type
        // selected and show up in the checks that follow.
        form.ExposureType->setCurrentText(type.Type);
        EXPECT_EQ(form.PowerLine->isEnabled(), type.PowerLine) << type.Type;
        EXPECT_EQ(form.FixedShutter->isEnabled(), type.Fixed) << type.Type;
        EXPECT_EQ(form.ManualShutter->isEnabled(), type.Manual) << type.Type;
    }
    // White balance: the fixed list only without "Auto", Indoor when nothing is chosen, the bar only with
    // "Manual...".
    EXPECT_TRUE(form.AutoWhiteBalance->isChecked());
    EXPECT_FALSE(form.FixedSettings->isEnabled());
    EXPECT_FALSE(form.ManualWhiteBalance->isEnabled());
    // Clearing "Auto" both enables the list and fills it: nothing was chosen before, so Indoor is
    // selected.
    form.AutoWhiteBalance->setChecked(false);
    EXPECT_TRUE(form.FixedSettings->isEnabled());
    EXPECT_EQ(form.FixedSettings->currentText(), "Indoor");
    EXPECT_FALSE(form.ManualWhiteBalance->isEnabled());
    form.FixedSettings->setCurrentText("Manual...");
    EXPECT_TRUE(form.ManualWhiteBalance->isEnabled());
    // The bar was never moved, so the text comes from its first position, "manual25".
    EXPECT_EQ(form.ControlTexts().at("WhiteBalance"), "manual25");
    // Without "Root.IR.Mode" the day/night list is off and never written.
    EXPECT_FALSE(form.DayNightMode->isEnabled());
    EXPECT_FALSE(form.DayNightLabel->isEnabled());
    // The entry has to be absent, not empty, because every entry present could end up in a record
    // for the camera.
    EXPECT_EQ(form.ControlTexts().count("DayNightMode"), 0u);
    // With false the record holds all parameters and not only the changed ones: further down
    // "IR.Mode" is in it right after loading, with nothing changed.
    EXPECT_EQ(Written(form.BuildRecord(false)).count("IR.Mode"), 0u);
    form.LoadControls(Config({{"IR.Mode", "manualon"}}));
    EXPECT_TRUE(form.DayNightMode->isEnabled());
    // The shown word and the written text differ: "Day" stands for "manualon".
    EXPECT_EQ(form.DayNightMode->currentText(), "Day");
    EXPECT_EQ(Written(form.BuildRecord(false)).at("IR.Mode"), "manualon");
}

class DynaColorSiteTest : public VendorDialogSiteTest {};

TEST_F(DynaColorSiteTest, CodeThreeShowsTheCamerasParametersAndSendsOnlyChanges) {
    const auto camera = Camera<TQZDynaColorClientCamera>(DynaColorID());
    ASSERT_TRUE(camera);
    script = [&](TQZVendorCameraForm& base) {
        // A cast to a reference throws std::bad_cast if the camera opened some other form, so the
        // lines below can count on the right type.
        auto& form = dynamic_cast<TQZDynaColorVideoAdjustmentForm&>(base);
        EXPECT_EQ(form.windowTitle(), "Set Video Adjustment");
        EXPECT_EQ(form.Tabs->currentIndex(), 0);
        EXPECT_EQ(form.Tabs->tabText(3), "Compression");
        EXPECT_TRUE(camera->FindVideoStream("dlg"));
        EXPECT_TRUE(form.ApplyButton->isEnabled());
        // The bars show steps: brightness 3 is the text "75", contrast 5 is "128" and sharpness 4
        // is "100".
        EXPECT_EQ(form.Brightness->value(), 3);
        EXPECT_EQ(form.Contrast->value(), 5);
        EXPECT_EQ(form.Sharpness->value(), 4);
        EXPECT_EQ(form.FixedShutter->currentText(), "1/75");
        EXPECT_EQ(form.FixedSettings->currentText(), "Outdoor");
        EXPECT_EQ(form.DayNightMode->currentText(), "Night");
        EXPECT_EQ(form.VideoFormat->currentText(), "Motion JPEG");
        // Only the compression bar of the selected format can be used.
        EXPECT_TRUE(form.MjpegCompression->isEnabled());
        EXPECT_FALSE(form.Mpeg4Compression->isEnabled());
        // Nothing changed: an empty "Config" (what was read back, such as sharpness 110 -> 100, counts as
        // unchanged until the operator changes it).
        form.ApplyButton->click();
        // One step up, from "75" to "100". Together with the day/night change this is all that the
        // following "Ok" may send.
        form.Brightness->setValue(4);
        form.DayNightMode->setCurrentText("Auto");
        form.Tabs->setCurrentIndex(1);
        SaveWidgetPng(&form, "DynaColorVideoAdjustment-exposure");
        return Press(form, form.OkButton);
    };
    IQZDataPtr result;
    camera->ShowSettingDialog(kQZDialogVideoAdjustment, m_site, result);
    EXPECT_FALSE(camera->FindVideoStream("dlg"));
    EXPECT_EQ(m_engine->Subscribed.size(), 1u);
    EXPECT_EQ(m_engine->Unsubscribed.size(), 1u);
    const std::vector<IQZDataPtr> sent = m_vendor.Sent("SetVideoAdjustment");
    // One request comes from Apply and one from "Ok". Apply sends even when there is nothing to
    // change.
    ASSERT_EQ(sent.size(), 2u);
    // Written() gives an empty map for a missing "Config" too, so its presence is checked first.
    ASSERT_TRUE(FindQZData(*sent[0], "Config"));
    EXPECT_EQ(Written(sent[0]), Texts{});
    EXPECT_EQ(Written(sent[1]), (Texts{{"ImageSource.I0.Sensor.Brightness", "100"}, {"IR.Mode", "auto"}}));
    // The request carried the plain name, while the server keeps the parameter under "Root.".
    EXPECT_EQ(m_vendor.Parameters(DynaColorID())->GetString("Root.ImageSource.I0.Sensor.Brightness", ""),
              "100");
    // "Ok" hands back every parameter.
    const Texts all = Written(result);
    // Nine image parameters and "IR.Mode". The result includes values that were never sent, such
    // as sharpness "100", which the controls made of the camera's 110.
    EXPECT_EQ(all.size(), 10u);
    EXPECT_EQ(all.at("ImageSource.I0.Sensor.Sharpness"), "100");
    EXPECT_EQ(all.at("ImageSource.I0.Sensor.Exposure"), "fixedshutter133");
    EXPECT_EQ(all.at("IR.Mode"), "auto");
}

TEST_F(DynaColorSiteTest, ACameraWithoutIRModeNeverGetsIt) {
    const auto camera = Camera<TQZDynaColorClientCamera>(DynaColorID());
    IQZDataPtr config = m_vendor.Parameters(DynaColorID());
    config->Remove("Root.IR.Mode");
    // Has to be done before the dialog opens, since the form looks for "Root.IR.Mode" in the
    // parameters it reads then.
    m_vendor.SetParameters(DynaColorID(), config);
    script = [&](TQZVendorCameraForm& base) {
        auto& form = dynamic_cast<TQZDynaColorVideoAdjustmentForm&>(base);
        EXPECT_FALSE(form.DayNightMode->isEnabled());
        // The only change, so "Ok" has to send exactly one item.
        form.Backlight->setChecked(false);
        return Press(form, form.OkButton);
    };
    IQZDataPtr result;
    // Calls the dialog directly to get its return value, which ShowSettingDialog doesn't hand over
    // in the tests above.
    ASSERT_TRUE(ExecuteDynaColorVideoAdjustmentDialog(camera.get(), result, m_site, false, Driver()));
    const std::vector<IQZDataPtr> sent = m_vendor.Sent("SetVideoAdjustment");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Written(sent[0]), (Texts{{"ImageSource.I0.Sensor.Backlight", "off"}}));
    // The ten parameters of the camera above without "IR.Mode".
    EXPECT_EQ(Written(result).size(), 9u);
    EXPECT_EQ(Written(result).count("IR.Mode"), 0u);
}

TEST_F(DynaColorSiteTest, AChangedFormatIsKeptInTheCameraAndNotified) {
    const auto camera = Camera<TQZDynaColorClientCamera>(DynaColorID());
    IQZDataPtr record = m_kinds->CameraRecord(7);
    // 0x8001 is the number that the form shows as "MPEG-4". It is added to the camera's formats
    // and also set as the current one, so the dialog opens with two entries and the first
    // selected.
    record->GetQZData("Config")->SetNewQZData("VideoFormats")->AddInteger(0x8001);
    record->SetNewQZData("DynaColorConfig")->SetInteger("VideoFormat", 0x8001);
    camera->LoadFromQZData(*record);
    std::vector<int> codes;
    // Set after the camera has loaded its record, so that codes collects only what happens from
    // the dialog on.
    camera->SetOnSettingChanged([&](uint8_t code, const IQZDataPtr&) { codes.push_back(code); });
    script = [&](TQZVendorCameraForm& base) {
        auto& form = dynamic_cast<TQZDynaColorVideoAdjustmentForm&>(base);
        EXPECT_EQ(form.VideoFormat->count(), 2);
        EXPECT_EQ(form.VideoFormat->itemText(0), "MPEG-4");
        EXPECT_EQ(form.VideoFormat->itemText(1), "Motion JPEG");
        EXPECT_EQ(form.VideoFormat->currentText(), "MPEG-4");
        EXPECT_FALSE(form.MjpegCompression->isEnabled());
        EXPECT_TRUE(form.Mpeg4Compression->isEnabled());
        // The format is still the loaded one, so this Apply must not notify anyone.
        form.ApplyButton->click();
        EXPECT_TRUE(codes.empty());
        form.VideoFormat->setCurrentText("Motion JPEG");
        EXPECT_TRUE(form.MjpegCompression->isEnabled());
        EXPECT_FALSE(form.Mpeg4Compression->isEnabled());
        form.Tabs->setCurrentIndex(3);
        SaveWidgetPng(&form, "DynaColorVideoAdjustment-compression");
        // This Apply stores the new format in the camera and notifies. The Cancel after it must
        // neither take the format back nor notify again.
        form.ApplyButton->click();
        return Press(form, form.CancelButton);
    };
    IQZDataPtr result;
    // False with an empty result, although the format did change: these two describe "Ok" alone.
    EXPECT_FALSE(ExecuteDynaColorVideoAdjustmentDialog(camera.get(), result, m_site, false, Driver()));
    EXPECT_FALSE(result);
    EXPECT_EQ(codes, std::vector<int>{kQZDialogVideoAdjustment});
    // 3 is the number of "Motion JPEG", the entry selected in the script.
    EXPECT_EQ(camera->GetVideoFormat(), 3);
    // The fallback 0 differs from 3, so the check fails if the format isn't saved.
    EXPECT_EQ(camera->SaveToQZData()->GetQZData("DynaColorConfig")->GetInteger("VideoFormat", 0), 3);
}

TEST_F(DynaColorSiteTest, FailuresShowTheirBoxesAndKeepWhatWasLastSent) {
    const auto camera = Camera<TQZDynaColorClientCamera>(DynaColorID());
    // Has to exist before the dialog runs, because the error boxes come up while the script is
    // still pressing buttons.
    MessageBoxScript boxes;
    m_vendor.SetFailSet(true);
    script = [&](TQZVendorCameraForm& base) {
        auto& form = dynamic_cast<TQZDynaColorVideoAdjustmentForm&>(base);
        // The one change of this run. It stays unsent through two failures, and the last Apply has
        // to deliver it.
        form.WideDynamicRange->setChecked(true);
        form.ApplyButton->click();
        // "Ok" fails too and the dialog stays open.
        EXPECT_EQ(Press(form, form.OkButton), int(QDialog::Rejected));
        // From here on the server accepts the parameters again, so the next Apply succeeds without
        // a box.
        m_vendor.SetFailSet(false);
        form.ApplyButton->click();
        return Press(form, form.CancelButton);
    };
    IQZDataPtr result;
    EXPECT_FALSE(ExecuteDynaColorVideoAdjustmentDialog(camera.get(), result, m_site, false, Driver()));
    // One box each for the failed Apply and the failed "Ok". Since a dialog that is still open has
    // the result Rejected as well, the second box is the proof that "Ok" really tried.
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[0].Text, "An error occured, during set the parameters.");
    const std::vector<IQZDataPtr> sent = m_vendor.Sent("SetVideoAdjustment");
    // The server lists failed requests too, so the successful one is the third.
    ASSERT_EQ(sent.size(), 3u);
    // The failed attempts didn't count as sent. If they had, the form would see no difference any
    // more and this record would be empty.
    EXPECT_EQ(Written(sent[2]), (Texts{{"ImageSource.I0.Sensor.Wdr", "on"}}));

    // A failing read: the box, then every control at its read default.
    boxes.Boxes.clear();
    // Set between the two dialogs, because the parameters are read when a dialog opens.
    m_vendor.SetFailGet(true);
    script = [&](TQZVendorCameraForm& base) {
        auto& form = dynamic_cast<TQZDynaColorVideoAdjustmentForm&>(base);
        // The defaults are not all zero: brightness falls to step 0, but contrast to step 5, the
        // text "128". Day/night is off because no "Root.IR.Mode" was read.
        EXPECT_EQ(form.Brightness->value(), 0);
        EXPECT_EQ(form.Contrast->value(), 5);
        EXPECT_EQ(form.ExposureType->currentText(), "Auto");
        EXPECT_TRUE(form.AutoWhiteBalance->isChecked());
        EXPECT_FALSE(form.DayNightMode->isEnabled());
        return Press(form, form.CancelButton);
    };
    EXPECT_FALSE(ExecuteDynaColorVideoAdjustmentDialog(camera.get(), result, m_site, false, Driver()));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "An error occured, during get the parameters.");
    // One for each of the two dialogs: the stream is given up even when the read has failed.
    EXPECT_EQ(m_engine->Unsubscribed.size(), 2u);
}

TEST_F(DynaColorSiteTest, ReadOnlyAndWithoutACamera) {
    const auto camera = Camera<TQZDynaColorClientCamera>(DynaColorID());
    script = [&](TQZVendorCameraForm& base) {
        auto& form = dynamic_cast<TQZDynaColorVideoAdjustmentForm&>(base);
        // findChildren goes through all levels below a page, so controls inside group boxes are
        // covered as well. The tabs stay enabled, so every page can still be looked at.
        for (QWidget* page : form.PageList)
            for (QWidget* widget : page->findChildren<QWidget*>())
                EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
        EXPECT_TRUE(form.Tabs->isEnabled());
        EXPECT_FALSE(form.OkButton->isEnabled());
        EXPECT_FALSE(form.ApplyButton->isEnabled());
        EXPECT_TRUE(form.CancelButton->isEnabled());
        return Press(form, form.CancelButton);
    };
    IQZDataPtr result;
    EXPECT_FALSE(ExecuteDynaColorVideoAdjustmentDialog(camera.get(), result, m_site, true, Driver()));
    EXPECT_EQ(m_vendor.Sent("SetVideoAdjustment").size(), 0u);

    script = [&](TQZVendorCameraForm& base) {
        auto& form = dynamic_cast<TQZDynaColorVideoAdjustmentForm&>(base);
        // isHidden is true only for a widget that was itself hidden. isVisible would be false for
        // every button of a form that isn't on screen and would prove nothing.
        EXPECT_TRUE(form.ApplyButton->isHidden());
        EXPECT_TRUE(form.VideoMonitor->NoCamera);
        // Without a camera there is no format list to read, and a single entry remains.
        EXPECT_EQ(form.VideoFormat->count(), 1);
        SaveWidgetPng(&form, "DynaColorVideoAdjustment-nocamera");
        return Press(form, form.OkButton);
    };
    // A null camera is allowed. Nothing can be sent, but "Ok" still returns true and hands back
    // the parameters from the controls, here the default contrast "128".
    EXPECT_TRUE(ExecuteDynaColorVideoAdjustmentDialog(nullptr, result, m_site, false, Driver()));
    EXPECT_EQ(Written(result).at("ImageSource.I0.Sensor.Contrast"), "128");
    // The one subscription belongs to the read-only dialog, which did have a camera. The dialog
    // without one adds none.
    EXPECT_EQ(m_engine->Subscribed.size(), 1u);
}

} // namespace

} // namespace QZDynaColorVideoAdjustmentForm_test
