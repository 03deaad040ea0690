// HIKvision "Set Image Settings" and "Set Video Settings": the image preview (one send per 500 ms however
// often the bars move, none from loading, stopped by "Apply", undone by "Cancel"), the resolution rows and
// their preference order, the bit-rate limits, the frame-rate codes, the failing read that never shows the
// dialog, the failing write that keeps it open, and the read-only rule; end to end against the test
// server's direct commands over the "dlg" stream. Offscreen; PNGs beside the output.
#include "devices/QZHikvisionSettingsForms.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "analytics/QZVideoMonitor.h"
#include "devices/QZClientCameras.h"
#include "tests/devices/VendorDialogFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZHikvisionSettingsForms_test {
namespace {

IQZDataPtr VideoRecord(int32_t resolution, std::initializer_list<int32_t> supported) {
    IQZDataPtr record = CreateQZData();
    // The list is attached to the record first and filled afterwards through the same handle, so
    // the codes added below end up inside the record.
    const IQZDataPtr list = record->SetNewQZData("SupportedResolutions");
    for (int32_t code : supported)
        list->AddInteger(code);
    // A resolution of -2 leaves the key out altogether, which differs from storing a code that no
    // row knows.
    if (resolution != -2) record->SetInteger("Resolution", resolution);
    return record;
}

std::vector<std::string> Rows(QComboBox* list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list->count(); ++i)
        rows.push_back(list->itemText(i).toStdString());
    return rows;
}

// The default of -100 is a value no test expects, so a key that was not written shows up as a
// failure and cannot pass for a real zero.
int32_t Value(const IQZDataPtr& record, const char* key) {
    return record->GetInteger(key, -100);
}

TEST(HikvisionVideoSettings, ResolutionRowsFollowTheTableAndThePreferenceOrder) {
    // A current code that is supported wins. Otherwise the preference order decides and not the
    // order of the list: 27 is not in {2, 1} and gives 1, though 2 stands first; 5 is not in {21,
    // 28} and gives 28. With nothing supported the answer is -1.
    const struct {
        int32_t Resolution;
        std::initializer_list<int32_t> Supported;
        int32_t Chosen;
    } rows[] = {{16, {19, 16, 3}, 16}, {27, {2, 1}, 1}, {-1, {19, 16, 3}, 3}, {-2, {29, 31}, 29},
                {5, {21, 28}, 28},     {99, {99}, 99},  {3, {}, -1}};
    for (const auto& row : rows)
        EXPECT_EQ(ChooseHikvisionResolution(row.Resolution, row.Supported), row.Chosen) << row.Resolution;

    TQZHikvisionVideoSettingsForm form;
    form.LoadControls(VideoRecord(16, {19, 16, 3}));
    // The camera lists 19, 16, 3, but the rows come in the order of the form's own table: 16 is
    // VGA, 3 is 4CIF and 19 is HD720p. A row number is therefore no index into the camera's list.
    EXPECT_EQ(Rows(form.Resolution), (std::vector<std::string>{"640\u00D7480 (VGA)", "704\u00D7576 (4CIF)",
                                                               "1280\u00D7720 (HD720p)"}));
    EXPECT_EQ(form.Resolution->currentText(), "640\u00D7480 (VGA)");
    form.LoadControls(VideoRecord(27, {2, 1}));
    EXPECT_EQ(form.Resolution->currentText(), "352\u00D7288 (CIF)");
    form.LoadControls(VideoRecord(31, {31, 29}));
    EXPECT_EQ(Rows(form.Resolution), (std::vector<std::string>{"2448\u00D72048", "1600\u00D7304"}));
    // An empty list leaves the rows as they were; a code without a row selects the first row.
    form.LoadControls(VideoRecord(2, {}));
    EXPECT_EQ(form.Resolution->count(), 2);
    form.LoadControls(VideoRecord(99, {99, 29}));
    // Choosing and showing differ here. ChooseHikvisionResolution accepts 99 because it is
    // supported, but the form has no row for it, so only 29 is listed and becomes the selection.
    EXPECT_EQ(form.Resolution->currentText(), "1600\u00D7304");
}

TEST(HikvisionVideoSettings, BitRateFrameRateAndTheWrittenRecord) {
    TQZHikvisionVideoSettingsForm form;
    // An empty record stands for a camera that reports nothing; the controls fall back to 2048
    // kbps and full rate, and the resolution list stays empty.
    form.LoadControls(CreateQZData());
    EXPECT_EQ(form.BitRateEdit->text(), "2048");
    EXPECT_EQ(form.FrameRate->currentText(), "Full rate");
    EXPECT_EQ(form.BitRateHint->text(), "(32-8192 kbps)");
    // No resolution row: no "Resolution" written.
    IQZDataPtr written = form.BuildRecord();
    // A negative index means the name is absent. With no row selected there is no code to send,
    // and the key is left out rather than filled with a made-up value.
    EXPECT_LT(written->IndexOfName("Resolution"), 0);
    EXPECT_EQ(Value(written, "VideoBitRateInKbps"), 2048);
    EXPECT_EQ(Value(written, "VideoFrameRate"), 0);

    // BitRate() brings the typed number into 32 to 8192, and the edit turns red when the text was
    // outside. Both limits themselves are allowed. Empty text counts as too low and gives 32.
    const struct {
        const char* Typed;
        int32_t Written;
        bool Red;
    } rates[] = {
        {"10", 32, true}, {"9000", 8192, true}, {"32", 32, false}, {"8192", 8192, false}, {"", 32, true}};
    for (const auto& rate : rates) {
        form.BitRateEdit->setText(rate.Typed);
        EXPECT_EQ(form.BitRate(), rate.Written) << rate.Typed;
        // The mark has to go away again: "32" follows "9000" in the table, and the same edit must
        // lose its red.
        EXPECT_EQ(form.BitRateEdit->styleSheet().contains("red"), rate.Red) << rate.Typed;
    }

    IQZDataPtr record = VideoRecord(3, {3});
    // The frame-rate codes do not rise with the rate: 14 is 15 fps while 12 is 16 fps. The row has
    // to be found by its code, never computed from the number.
    record->SetInteger("VideoFrameRate", 14);
    form.LoadControls(record);
    EXPECT_EQ(form.FrameRate->currentText(), "15 fps");
    EXPECT_EQ(form.FrameRate->itemText(1), "1/16 fps");
    record->SetInteger("VideoFrameRate", 12);
    form.LoadControls(record);
    EXPECT_EQ(form.FrameRate->currentText(), "16 fps");
    // An unknown code selects "Full rate", and BuildRecord then writes 0. Loading and saving such
    // a record does not preserve the 77.
    record->SetInteger("VideoFrameRate", 77);
    form.LoadControls(record);
    EXPECT_EQ(form.FrameRate->currentText(), "Full rate");
    written = form.BuildRecord();
    EXPECT_EQ(Value(written, "Resolution"), 3);
    EXPECT_EQ(Value(written, "VideoFrameRate"), 0);
}

// The subclass adds nothing but a suite name of its own; the test server, the timer, the stream
// engine and the script that drives each dialog come from the base fixture.
class HikvisionSiteTest : public VendorDialogSiteTest {};

TEST_F(HikvisionSiteTest, ImageBarsPreviewOncePerTimerAndApplyStopsIt) {
    const auto camera = Camera<TQZHikvisionClientCamera>(HikvisionID());
    ASSERT_TRUE(camera);
    script = [&](TQZVendorCameraForm& base) {
        // The script receives the common base form. Casting to a reference throws if another
        // dialog was opened, so the rest cannot run on the wrong form.
        auto& form = dynamic_cast<TQZHikvisionImageSettingsForm&>(base);
        EXPECT_EQ(form.windowTitle(), "Set Image Settings");
        EXPECT_TRUE(camera->FindVideoStream("dlg"));
        EXPECT_EQ(form.Brightness->value(), 100);
        EXPECT_EQ(form.HueLabel->text(), "Hue (160)");
        // Loading is no operator's move.
        EXPECT_EQ(m_timer->Starts, 0);
        form.Brightness->setValue(10);
        form.Contrast->setValue(20);
        form.Brightness->setValue(30);
        // Three moves start the timer once. A running timer is not restarted, so a bar that keeps
        // moving cannot put off the preview for ever; at most one send falls into each 500 ms.
        EXPECT_EQ(m_timer->Starts, 1);
        EXPECT_EQ(m_timer->Interval, 500);
        EXPECT_EQ(form.BrightnessLabel->text(), "Brightness (30)");
        EXPECT_TRUE(m_vendor.Sent("SetImageSettings").empty());
        form.Saturation->setValue(40);
        // The test timer elapses only when told to. Saturation was moved after the start and is
        // still part of the preview, since the bars are read when the timer fires and not when it
        // starts.
        EXPECT_TRUE(m_timer->Fire());
        const std::vector<IQZDataPtr> previews = m_vendor.Sent("SetImageSettings");
        EXPECT_EQ(previews.size(), 1u);
        if (!previews.empty()) {
            EXPECT_EQ(Value(previews[0], "Brightness"), 30);
            EXPECT_EQ(Value(previews[0], "Contrast"), 20);
            EXPECT_EQ(Value(previews[0], "Saturation"), 40);
            // Hue was not touched, yet it is sent with its loaded value: a preview carries all
            // four settings.
            EXPECT_EQ(Value(previews[0], "Hue"), 160);
        }
        // "Apply" stops a pending preview and sends once.
        form.Hue->setValue(50);
        EXPECT_TRUE(m_timer->IsRunning());
        form.ApplyButton->click();
        EXPECT_FALSE(m_timer->IsRunning());
        // One preview and one "Apply" make two. A pending preview left running would have sent the
        // same values a third time.
        EXPECT_EQ(m_vendor.Sent("SetImageSettings").size(), 2u);
        // "Default": every bar at 128, previewed.
        form.DefaultButton->click();
        EXPECT_EQ(form.Contrast->value(), 128);
        EXPECT_TRUE(m_timer->IsRunning());
        SaveWidgetPng(&form, "HikvisionImageSettings");
        return Press(form, form.OkButton);
    };
    IQZDataPtr result;
    camera->ShowSettingDialog(kQZDialogVideoAdjustment, m_site, result);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(camera->FindVideoStream("dlg"));
    EXPECT_EQ(m_engine->Unsubscribed.size(), 1u);
    // "OK" stopped the Default preview and applied.
    ASSERT_EQ(m_vendor.Sent("SetImageSettings").size(), 3u);
    for (const char* key : {"Brightness", "Contrast", "Saturation", "Hue"})
        EXPECT_EQ(Value(m_vendor.ImageSettings(HikvisionID()), key), 128) << key;
}

TEST_F(HikvisionSiteTest, CancelAfterAPreviewSendsBackTheLastAppliedSettings) {
    const auto camera = Camera<TQZHikvisionClientCamera>(HikvisionID());
    script = [&](TQZVendorCameraForm& base) {
        auto& form = dynamic_cast<TQZHikvisionImageSettingsForm&>(base);
        form.Hue->setValue(1);
        m_timer->Fire();
        form.ApplyButton->click();
        form.Hue->setValue(2);
        m_timer->Fire();
        return Press(form, form.CancelButton);
    };
    EXPECT_FALSE(ExecuteHikvisionImageSettingsDialog(camera.get(), m_site, false, Driver()));
    const std::vector<IQZDataPtr> sent = m_vendor.Sent("SetImageSettings");
    // The four sends in order: the preview with hue 1, "Apply" with 1, the preview with 2, and the
    // 1 that "Cancel" sends back. The value restored is the last applied one, not the 160 the
    // dialog was opened with.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(Value(sent[3], "Hue"), 1);
    EXPECT_EQ(Value(m_vendor.ImageSettings(HikvisionID()), "Hue"), 1);

    // Without a preview "Cancel" sends nothing.
    m_vendor.ClearSent();
    script = [&](TQZVendorCameraForm& base) {
        auto& form = dynamic_cast<TQZHikvisionImageSettingsForm&>(base);
        // The move starts the timer, but it is not fired before "Cancel". The camera has not been
        // changed, so there is nothing to undo.
        form.Hue->setValue(9);
        return Press(form, form.CancelButton);
    };
    EXPECT_FALSE(ExecuteHikvisionImageSettingsDialog(camera.get(), m_site, false, Driver()));
    EXPECT_TRUE(m_vendor.Sent("SetImageSettings").empty());
}

TEST_F(HikvisionSiteTest, AFailingReadNeverShowsTheDialogAndAFailingWriteKeepsItOpen) {
    const auto camera = Camera<TQZHikvisionClientCamera>(HikvisionID());
    MessageBoxScript boxes;
    m_vendor.SetFailGet(true);
    EXPECT_FALSE(ExecuteHikvisionImageSettingsDialog(camera.get(), m_site, false, Driver()));
    EXPECT_FALSE(ExecuteHikvisionVideoSettingsDialog(camera.get(), m_site, false, Driver()));
    // Both dialogs gave up before they were shown or subscribed to a stream, each with one message
    // box.
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(m_engine->Subscribed.size(), 0u);
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[0].Text, "An error occured during get the parameters.");

    boxes.Boxes.clear();
    m_vendor.SetFailGet(false);
    m_vendor.SetFailSet(true);
    script = [&](TQZVendorCameraForm& base) {
        auto& form = dynamic_cast<TQZHikvisionImageSettingsForm&>(base);
        form.Brightness->setValue(1);
        m_timer->Fire();
        // The failed write leaves the form without an accepted result, so Press still returns the
        // rejected code. The second "OK", with the server working again, closes it as accepted.
        EXPECT_EQ(Press(form, form.OkButton), int(QDialog::Rejected));
        m_vendor.SetFailSet(false);
        return Press(form, form.OkButton);
    };
    EXPECT_TRUE(ExecuteHikvisionImageSettingsDialog(camera.get(), m_site, false, Driver()));
    // One box belongs to the failed preview and one to the first "OK"; the write that succeeds is
    // silent.
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[0].Text, "An error occured during set the parameters.");
    EXPECT_EQ(boxes.Boxes[1].Text, "An error occured during set the parameters.");
    EXPECT_EQ(Value(m_vendor.ImageSettings(HikvisionID()), "Brightness"), 1);
}

TEST_F(HikvisionSiteTest, VideoSettingsRoundTripAndDefault) {
    const auto camera = Camera<TQZHikvisionClientCamera>(HikvisionID());
    script = [&](TQZVendorCameraForm& base) {
        auto& form = dynamic_cast<TQZHikvisionVideoSettingsForm&>(base);
        EXPECT_EQ(form.windowTitle(), "Set Video Settings");
        EXPECT_EQ(form.Resolution->currentText(), "640×480 (VGA)");
        EXPECT_EQ(form.BitRateEdit->text(), "4096");
        EXPECT_EQ(form.FrameRate->currentText(), "15 fps");
        // The typed 9000 is limited only when the record is built, so "Apply" sends 8192.
        form.BitRateEdit->setText("9000");
        form.Resolution->setCurrentText("1280×720 (HD720p)");
        SaveWidgetPng(&form, "HikvisionVideoSettings");
        form.ApplyButton->click();
        // "Default" sends nothing by itself: the preference order, 2048 kbps, full rate.
        form.DefaultButton->click();
        // "Default" ignores the row chosen before: among the camera's resolutions the preference
        // order puts code 3 ahead of 16 and 19.
        EXPECT_EQ(form.Resolution->currentText(), "704×576 (4CIF)");
        EXPECT_EQ(form.BitRateEdit->text(), "2048");
        EXPECT_EQ(form.FrameRate->currentText(), "Full rate");
        EXPECT_EQ(m_vendor.Sent("SetVideoSettings").size(), 1u);
        return Press(form, form.OkButton);
    };
    EXPECT_TRUE(ExecuteHikvisionVideoSettingsDialog(camera.get(), m_site, false, Driver()));
    const std::vector<IQZDataPtr> sent = m_vendor.Sent("SetVideoSettings");
    ASSERT_EQ(sent.size(), 2u);
    // The first record is from "Apply", with code 19 for HD720p and 14 for the unchanged 15 fps.
    // The second is from "OK" and holds the defaults.
    EXPECT_EQ(Value(sent[0], "Resolution"), 19);
    EXPECT_EQ(Value(sent[0], "VideoBitRateInKbps"), 8192);
    EXPECT_EQ(Value(sent[0], "VideoFrameRate"), 14);
    EXPECT_EQ(Value(sent[1], "Resolution"), 3);
    EXPECT_EQ(Value(sent[1], "VideoBitRateInKbps"), 2048);
    EXPECT_EQ(Value(sent[1], "VideoFrameRate"), 0);
    EXPECT_EQ(m_engine->Unsubscribed.size(), 1u);
}

TEST_F(HikvisionSiteTest, ReadOnlyAndWithoutACamera) {
    const auto camera = Camera<TQZHikvisionClientCamera>(HikvisionID());
    script = [&](TQZVendorCameraForm& form) {
        // The script serves both dialogs, so it finds the input controls by their type instead of
        // naming the fields of one form.
        for (QWidget* widget : form.Body->findChildren<QWidget*>()) {
            if (qobject_cast<QSlider*>(widget) || qobject_cast<QComboBox*>(widget) ||
                qobject_cast<QLineEdit*>(widget)) {
                EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
            }
        }
        EXPECT_FALSE(form.OkButton->isEnabled());
        EXPECT_FALSE(form.ApplyButton->isEnabled());
        EXPECT_FALSE(form.DefaultButton->isEnabled());
        return Press(form, form.CancelButton);
    };
    EXPECT_FALSE(ExecuteHikvisionImageSettingsDialog(camera.get(), m_site, true, Driver()));
    EXPECT_FALSE(ExecuteHikvisionVideoSettingsDialog(camera.get(), m_site, true, Driver()));
    EXPECT_EQ(runs, 2);

    script = [&](TQZVendorCameraForm& base) {
        auto& form = dynamic_cast<TQZHikvisionImageSettingsForm&>(base);
        EXPECT_TRUE(form.ApplyButton->isHidden());
        // Without a camera the form starts at the default 128, shows no video and hides "Apply".
        EXPECT_TRUE(form.VideoMonitor->NoCamera);
        EXPECT_EQ(form.Brightness->value(), 128);
        form.Hue->setValue(3);
        // Moving a bar and firing the timer must be harmless here: there is no camera to send the
        // preview to.
        m_timer->Fire();
        return Press(form, form.OkButton);
    };
    EXPECT_TRUE(ExecuteHikvisionImageSettingsDialog(nullptr, m_site, false, Driver()));
    EXPECT_TRUE(m_vendor.Sent("SetImageSettings").empty());
    // The two subscriptions are those of the read-only dialogs, which still show the video. The
    // dialog without a camera adds none.
    EXPECT_EQ(m_engine->Subscribed.size(), 2u);
}

} // namespace

} // namespace QZHikvisionSettingsForms_test
