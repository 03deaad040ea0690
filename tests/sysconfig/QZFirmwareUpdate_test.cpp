// The firmware update: what is announced of a firmware file (version texts, the product lines), and the
// Devices page's action on the test site with files written with the repository's keys: devices without
// the feature deselected and not sent, the call on a worker behind the modal "Firmware update" window (the
// UI keeps running; every message box comes after the window has closed), a retry with only the failed
// devices, a failed call counting all as failed, unreadable and undecipherable files, No. PNG of the window.
#include "sysconfig/devices/QZFirmwareUpdate.h"

#include <QLabel>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "foundation/QZKeys.h"
#include "tests/sysconfig/DeviceSiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZWorkingForm.h"

namespace QZFirmwareUpdate_test {
namespace {

// Builds a firmware tree in memory. A version of 0 or an empty build leaves that value out
// altogether, so a case can test the fallback: with no FirmwareVersion the expected text is
// "v1.0". SupportedProducts is created even when the product list is empty.
IQZDataPtr Firmware(int32_t version, const std::string& build,
                    const std::vector<std::pair<std::string, std::vector<int32_t>>>& products) {
    IQZDataPtr firmware = CreateQZData();
    if (version) firmware->SetInteger("FirmwareVersion", version);
    if (!build.empty()) firmware->SetString("FirmwareBuild", build);
    const IQZDataPtr supported = firmware->SetNewQZData("SupportedProducts");
    for (const auto& [name, versions] : products) {
        // A product with no versions still gets its own empty list. The product text then shows
        // the name alone, as with "KCR-200" below.
        const IQZDataPtr list = supported->SetNewQZData(name);
        for (int32_t v : versions)
            list->AddInteger(v);
    }
    return firmware;
}

// A visible firmware window, or null.
TQZWorkingForm* ShownWorkingWindow() {
    // Visibility is tested as well as the type, because a hidden form that still exists would
    // otherwise count as an open window.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TQZWorkingForm*>(widget); form && form->isVisible()) return form;
    return nullptr;
}

// Sets up the test site with a firmware file on disk and a file dialog that answers from m_file
// and m_cancelFile. Tests select devices, trigger the action, then look at the message boxes and
// at the requests the test server recorded.
class FirmwareUpdate : public DeviceSiteFixture {
  protected:
    void SetUp() override {
        DeviceSiteFixture::SetUp();
        ConvertKeys();
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        m_dir = std::filesystem::path(::testing::TempDir()) / ("firmware-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        m_file = (m_dir / "camera.qze").string();
        WriteTestFirmwareFile(m_file, DeviceVersion(2, 0x10), "17", {{"QZ-Camera 2", {DeviceVersion(1, 0)}}});
        // The lambda reads m_file and m_cancelFile when the dialog is opened, not here, so a test
        // can change them between two runs of the action. The name is filled in even on a cancel;
        // only the result tells the two apart.
        m_frame->Dialogs.OpenFirmwareFile = [this](std::string& fileName) {
            ++m_opened;
            fileName = m_file;
            return !m_cancelFile;
        };
        Activate();
        // Three registered devices of the maker's kind beside the camera encoders (which lack the feature).
        m_item->RegisterDevices({DeviceNamed("Lobby camera"), DeviceNamed("Spare encoder")},
                                m_testSite->ServerID(0));
        m_frame->ShowTab(0);
        // Drops the requests recorded during the set-up, so the tests count from zero.
        m_devices->ClearRequests();
    }
    void TearDown() override {
        DeviceSiteFixture::TearDown();
        std::filesystem::remove_all(m_dir);
    }
    // Translates the device IDs of one recorded request back to names, in the order they were
    // sent. The call index is not checked, so assert the request count first. An ID not found in
    // AllDevices adds nothing, which leaves the list short and fails the comparison.
    std::vector<std::string> SentNames(size_t call) {
        std::vector<std::string> names;
        for (const TGUID& id : RequestIDs(m_devices->Requests("UpdateFirmware")[call]))
            for (const auto& device : m_item->AllDevices)
                if (device->DeviceID == id) names.push_back(device->Name);
        return names;
    }
    // Every box checks that no firmware window is up any more.
    void ExpectNoWindowAtBoxes(MessageBoxScript& boxes) {
        boxes.OnBox = [](const TQZMessageBoxRequest& request) {
            EXPECT_EQ(nullptr, ShownWorkingWindow()) << request.Text;
        };
    }

    std::filesystem::path m_dir;
    std::string m_file;
    int m_opened = 0;
    bool m_cancelFile = false;
};

// Must match the file written in SetUp: version (2, 0x10) shows as v2.001, followed by build 17
// and the single product version 1.0.
const std::string kQuestion =
    "You are about to update firmware.\r\nThis file contains firmware v2.001 build 17, the supported devices are\r\n"
    "QZ-Camera 2 1.0\r\n\r\nContinue?";

} // namespace

TEST(FirmwareTexts, VersionAndProductTextsOfAFirmwareTree) {
    struct Case {
        IQZDataPtr firmware;
        std::string version, products;
    };
    // The minor part reads as four hex digits with the trailing zeros dropped: 0x0010 gives "001",
    // 0x0100 gives "01", 0x1000 gives "1", and zero stays "0".
    const Case cases[] = {
        {Firmware(0, "", {}), "v1.0", ""},
        {Firmware(int32_t(DeviceVersion(2, 0x10)), "17", {}), "v2.001 build 17", ""},
        {Firmware(int32_t(DeviceVersion(2, 0x1000)), "", {{"KCR-100", {}}}), "v2.1", "KCR-100\r\n"},
        {Firmware(int32_t(DeviceVersion(3, 0)), "b",
                  {{"KCR-100", {int32_t(DeviceVersion(1, 0)), int32_t(DeviceVersion(2, 0x100))}},
                   {"KCR-200", {}}}),
         "v3.0 build b", "KCR-100 1.0, 2.01\r\nKCR-200\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.version, DeviceVersionToDisplayString(FirmwareVersionOf(*c.firmware)));
        EXPECT_EQ(c.products, FirmwareProductText(*c.firmware));
    }
}

TEST_F(FirmwareUpdate, OnlyDevicesWithTheFeatureAreSentAndTheFailedOnesAreRetried) {
    const std::string encoder =
        m_item->RegisteredDevices.front()->Name; // a camera encoder: no firmware feature
    // The test rests on this device lacking the feature; if it had it, the lists of sent devices
    // below would prove nothing.
    ASSERT_FALSE(DeviceNamed(encoder)->HasFeature(kQZDeviceFeatureFirmwareUpdate));
    SelectNamed({encoder.c_str(), "Yard camera", "Lobby camera", "Spare encoder"});
    // Only this device is reported as failed while the call itself succeeds, unlike SetFailing,
    // which makes the whole call fail.
    m_devices->SetFailedFirmware({DeviceNamed("Spare encoder")->DeviceID});
    MessageBoxScript boxes;
    ExpectNoWindowAtBoxes(boxes);
    // In order: yes to the question, yes to "Try again", OK to the closing message.
    boxes.Answers = {mrYes, mrYes, mrOk};
    // The second attempt succeeds.
    bool cleared = false;
    // Replaces the handler installed by ExpectNoWindowAtBoxes, so the window check is repeated
    // here. The "Try again" box is the moment between the two calls: clearing the failure earlier
    // would spoil the first result, and later would be too late for the second.
    boxes.OnBox = [&](const TQZMessageBoxRequest& request) {
        EXPECT_EQ(nullptr, ShownWorkingWindow()) << request.Text;
        if (!cleared && request.Text.find("Try again") != std::string::npos) {
            m_devices->SetFailedFirmware({});
            cleared = true;
        }
    };
    m_frame->UpdateFirmwareAction->trigger();
    EXPECT_EQ(1, m_opened);
    ASSERT_EQ(3u, boxes.Boxes.size());
    EXPECT_EQ(kQuestion, boxes.Boxes[0].Text);
    EXPECT_EQ("Firmware update has completed.\r\n\r\n Yard camera succeeded\r\n Lobby camera succeeded\r\n"
              " Spare encoder failed\r\n\r\nBut some device's firmware cannot be update. Try again ?",
              boxes.Boxes[1].Text);
    EXPECT_EQ(
        "Firmware update has completed.\r\n\r\n Spare encoder succeeded\r\n\r\nPress OK to reboot cameras.",
        boxes.Boxes[2].Text);
    // An assertion, because SentNames indexes the recorded requests with 0 and 1.
    ASSERT_EQ(2u, m_devices->RequestCount("UpdateFirmware"));
    EXPECT_EQ((std::vector<std::string>{"Yard camera", "Lobby camera", "Spare encoder"}), SentNames(0));
    EXPECT_EQ((std::vector<std::string>{"Spare encoder"}), SentNames(1));
    // The whole tree went out as read.
    const IQZDataPtr sent = m_devices->Requests("UpdateFirmware")[0]->GetQZData("Firmware");
    EXPECT_EQ("17", sent->GetString("FirmwareBuild", ""));
    EXPECT_TRUE(sent->Exists("FirmwareImage"));
    // The selection is back (the device without the feature too), and no window is left.
    EXPECT_EQ(4u, SelectedNames().size());
    EXPECT_EQ(nullptr, ShownWorkingWindow());
}

TEST_F(FirmwareUpdate, TheCallRunsOnAWorkerBehindTheModalWindow) {
    SelectNamed({"Yard camera"});
    // Holding the call keeps the window open until the probe has looked at it; otherwise the
    // update could finish before the first tick.
    m_devices->SetHold({"UpdateFirmware"});
    std::string caption, status;
    bool uiRan = false;
    // Runs inside the window's modal loop while the server still holds the call.
    auto* probe = new QTimer();
    probe->setInterval(10);
    int waited = 0;
    QObject::connect(probe, &QTimer::timeout, [&] {
        TQZWorkingForm* window = ShownWorkingWindow();
        // Waits until the window is visible and the request has reached the server. Each tick that
        // is not ready adds 10, so the 1000th reaches 10000 and the probe gives up after about ten
        // seconds. The caption then stays empty if no window was found, and the test fails instead
        // of hanging.
        if ((!window || m_devices->RequestCount("UpdateFirmware") == 0) && (waited += 10) < 10000) return;
        probe->stop();
        uiRan = true;
        if (window) {
            caption = window->windowTitle().toStdString();
            status = window->WorkingLabel->text().toStdString();
            EXPECT_TRUE(window->isModal());
            EXPECT_FALSE(window->Footer->isVisible()); // no cancel button
            SaveWidgetPng(window, "FirmwareUpdateWindow");
        }
        // Runs after a timeout too, since the action cannot finish while its call is held.
        m_devices->ReleaseHeld();
    });
    probe->start();
    MessageBoxScript boxes;
    ExpectNoWindowAtBoxes(boxes);
    boxes.Answers = {mrYes, mrOk};
    m_frame->UpdateFirmwareAction->trigger();
    // The timer has no parent, and its handler refers to locals of this test, so it is deleted
    // here, once the action has returned.
    delete probe;
    EXPECT_TRUE(uiRan);
    EXPECT_EQ("Firmware update", caption);
    EXPECT_EQ("Updating firmware...", status);
    ASSERT_EQ(2u, boxes.Boxes.size());
    EXPECT_NE(std::string::npos, boxes.Boxes[1].Text.find(" Yard camera succeeded"));
}

TEST_F(FirmwareUpdate, AFailedCallCountsEveryDeviceAsFailed) {
    SelectNamed({"Yard camera", "Lobby camera"});
    // The call as a whole fails, so no result per device comes back. An error box then appears
    // between the question and the summary, which makes three answers.
    m_devices->SetFailing({"UpdateFirmware"});
    MessageBoxScript boxes;
    ExpectNoWindowAtBoxes(boxes);
    boxes.Answers = {mrYes, mrOk, mrNo};
    m_frame->UpdateFirmwareAction->trigger();
    ASSERT_EQ(3u, boxes.Boxes.size());
    EXPECT_EQ("An error ocurred during updating firmwares...", boxes.Boxes[1].Text);
    EXPECT_EQ(mtError, boxes.Boxes[1].Type);
    EXPECT_EQ("Firmware update has completed.\r\n\r\n Yard camera failed\r\n Lobby camera failed\r\n\r\n"
              "But some device's firmware cannot be update. Try again ?",
              boxes.Boxes[2].Text);
    // Answering no to the retry leaves it at the one failed call.
    EXPECT_EQ(1u, m_devices->RequestCount("UpdateFirmware"));
}

TEST_F(FirmwareUpdate, UnreadableFilesNoAndCancelSendNothing) {
    SelectNamed({"Yard camera"});
    struct Case {
        const char* what;
        std::function<void(const std::string&)> write; // nil: the good file
        bool cancel;
        std::vector<TModalResult> answers;
        size_t boxes;
    };
    // The error cases need no scripted answer: their single box is the error itself, and the
    // question is never reached.
    const Case cases[] = {
        {"Cancel in the file dialog", nullptr, true, {}, 0},
        {"No to the question", nullptr, false, {mrNo}, 1},
        {"a file that is no firmware",
         [](const std::string& f) { std::ofstream(f) << "not encrypted"; },
         false,
         {},
         1},
        {"a file for another key",
         [](const std::string& f) {
             IQZDataPtr tree = CreateQZData();
             tree->SetInteger("FirmwareVersion", 5);
             // A well-formed tree encrypted with a different key, so it is the deciphering that
             // fails and not the content.
             tree->SaveToEncryptedFile(f, CrypKey1);
         },
         false,
         {},
         1},
        {"a missing file", [](const std::string& f) { std::filesystem::remove(f); }, false, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_file = (m_dir / "case.qze").string();
        // Each case starts from a fresh good file, because an earlier one may have overwritten or
        // removed it; the case's own write then spoils it.
        WriteTestFirmwareFile(m_file, 0, "", {});
        if (c.write) c.write(m_file);
        m_cancelFile = c.cancel;
        MessageBoxScript boxes;
        boxes.Answers.assign(c.answers.begin(), c.answers.end());
        m_frame->UpdateFirmwareAction->trigger();
        ASSERT_EQ(c.boxes, boxes.Boxes.size());
        // Without a write the only possible box is the question, which is not an error.
        if (c.write) {
            EXPECT_EQ(mtError, boxes.Boxes[0].Type) << boxes.Boxes[0].Text;
        }
        // Requests are not cleared between cases, so one sent by an earlier case would show up
        // here as well.
        EXPECT_EQ(0u, m_devices->RequestCount("UpdateFirmware"));
        EXPECT_EQ((std::vector<std::string>{"Yard camera"}), SelectedNames());
    }
}

TEST_F(FirmwareUpdate, NothingHappensWithoutADeviceThatTakesFirmware) {
    const std::string encoder = m_item->RegisteredDevices.front()->Name;
    SelectNamed({encoder.c_str()});
    // Called directly and not through the action, because triggering a disabled QAction does
    // nothing and the test would pass without running the code. The file dialog must not open
    // either.
    m_frame->UpdateFirmware();
    EXPECT_EQ(0, m_opened);
    EXPECT_EQ(0u, m_devices->RequestCount("UpdateFirmware"));
}

} // namespace QZFirmwareUpdate_test
