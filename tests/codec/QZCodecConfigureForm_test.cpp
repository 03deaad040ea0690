// The configure form of a decompression instance: its make-up, the tray icon (hint and branding, switched on
// by SetCreateTrayIconOnLoad, no tray host being no error), the popup with "Hide Label", "About" and
// "Detector Infos", and its end with the instance. Also the runner serving Qt's events between tasks.
#include "codec/QZCodecConfigureForm.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <atomic>
#include <thread>

#include "codec/QZCodecAboutForm.h"
#include "codec/QZCodecInstance.h"
#include "codec/QZCodecSettings.h"
#include "codec/QZRunnerThread.h"
#include "tests/codec/CodecDriverFixture.h"
#include "tests/codec/CodecForms.h"
#include "tests/uikit/WhenShown.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"

namespace QZCodecConfigureForm_test {
namespace {

using namespace std::chrono_literals;

// Drives the configure form through real driver messages: a test opens instances with Send, then
// looks at their forms inside RunOnRunner, because the widgets belong to the runner thread. The
// fixture keeps the ids of open instances in m_open so that each is closed before the driver is
// freed or the base fixture is torn down. Branding is read when the driver loads, so a test that
// changes it goes through ReloadWith before it opens anything. The tray icon switch works the
// other way: it is read as each instance opens.
class ConfigureFormTest : public CodecDriverTest {
  protected:
    void SetUp() override {
        // The switch is reached through free functions and so is not part of the fixture. It is
        // off before the base set-up, so an opened decompressor has no form until a test asks for
        // one.
        m_installs.Keep(&CreateTrayIconOnLoad, &SetCreateTrayIconOnLoad);
        SetCreateTrayIconOnLoad(false);
        CodecDriverTest::SetUp();
        // The skip comes after the base set-up; TearDown still runs and finds m_open empty.
        if (!CodecOwnsGui()) GTEST_SKIP() << "the driver runs no Qt GUI of its own here";
    }
    void TearDown() override {
        for (uintptr_t id : m_open)
            EXPECT_EQ(Send(id, DRV_CLOSE), 1);
        CodecDriverTest::TearDown();
    }
    // The id is noted for TearDown, and the pointer returned stays usable after the instance is
    // closed, which TheFormEndsWithItsInstance relies on.
    TQZCodecInstancePtr Open(uint32_t mode) {
        const uintptr_t id = OpenInstance(mode);
        EXPECT_NE(id, 0u);
        m_open.push_back(id);
        return GetInstanceMgr()->FindInstance(id);
    }
    void Close(const TQZCodecInstancePtr& instance) {
        // The id the driver hands out is the instance's address, so the pointer gives it back. It
        // leaves m_open before the close, so TearDown does not close it a second time.
        const uintptr_t id = reinterpret_cast<uintptr_t>(instance.get());
        std::erase(m_open, id);
        EXPECT_EQ(Send(id, DRV_CLOSE), 1);
    }
    // Reloads the driver so that its start step reads the branding written now.
    void ReloadWith(const IQZDataPtr& branding) {
        // These ids belong to the driver about to be freed. They are closed while it still answers
        // and then forgotten, so TearDown only meets instances opened after the reload.
        for (uintptr_t id : m_open)
            Send(id, DRV_CLOSE);
        m_open.clear();
        WriteCodecBrandingTree(m_dataFolder, branding);
        ASSERT_EQ(Send(0, DRV_FREE), 1);
        ASSERT_EQ(Send(0, DRV_LOAD), 1);
        ASSERT_NE(GetInstanceMgr(), nullptr);
    }
    // An empty company leaves the tree null, which removes the branding file, so the reloaded
    // driver uses the product's own names.
    void ReloadWithBranding(const std::string& company) {
        IQZDataPtr tree;
        if (!company.empty()) {
            tree = CreateQZData();
            tree->SetNewQZData("Texts")->SetString("CompanyName", company);
        }
        ReloadWith(tree);
    }

    TQZTestInstalls m_installs;
    std::vector<uintptr_t> m_open;
};

TEST_F(ConfigureFormTest, EveryDecompressorHasAFormThatIsNeverShownByItself) {
    const TQZCodecInstancePtr compressor = Open(ICMODE_COMPRESS);
    const TQZCodecInstancePtr decompressor = Open(ICMODE_DECOMPRESS);
    const TQZCodecInstancePtr fast = Open(ICMODE_FASTDECOMPRESS);
    ASSERT_TRUE(compressor && decompressor && fast);
    GetInstanceMgr()->RunOnRunner([&] {
        // Made when first needed (no tray icon at load here).
        EXPECT_EQ(decompressor->ConfigureForm(), nullptr);
        // Only the two decompression modes get a form; for a compressor even the call that makes
        // one gives null.
        EXPECT_EQ(compressor->EnsureConfigureForm(), nullptr);
        EXPECT_NE(fast->EnsureConfigureForm(), nullptr);
        // EnsureConfigureForm makes the form on the first call, while ConfigureForm only reports
        // what exists: null before this line, the same form after it.
        TQZCodecConfigureForm* form = decompressor->EnsureConfigureForm();
        EXPECT_EQ(decompressor->ConfigureForm(), form);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->Instance(), decompressor.get());
        EXPECT_FALSE(form->isVisible());
        EXPECT_FALSE(form->TrayIconActive());
        EXPECT_EQ(form->objectName(), "QZCodecConfigureForm");
        EXPECT_EQ(form->windowTitle(), "Configure Quorvane Video Codec");
        EXPECT_EQ(form->size(), QSize(311, 354));
        EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(form->OkButton()->text(), "Ok");
        EXPECT_EQ(form->CancelButton()->text(), "Cancel");
        EXPECT_TRUE(form->CancelButton()->isDefault());
        EXPECT_EQ(form->Footer()->height(), 37);
        EXPECT_EQ(form->DirectXOwner()->geometry(), QRect(8, 38, 295, 235));
        // isHidden is asked rather than isVisible because a child of a form not yet shown is never
        // visible; this proves that the panel itself was hidden.
        EXPECT_TRUE(form->DirectXOwner()->isHidden());
        EXPECT_EQ(form->TrayIcon(), nullptr);
        SaveFormPicture(form, "configure_form");
        // Ok and Cancel only hide the form.
        form->show();
        form->OkButton()->click();
        EXPECT_FALSE(form->isVisible());
        form->show();
        form->CancelButton()->click();
        EXPECT_FALSE(form->isVisible());
    });
}

TEST_F(ConfigureFormTest, TheTrayIconShowsTheBrandedHintWhenSwitchedOnAtLoad) {
    const struct {
        const char* Company;
        const char* Hint;
    } cases[] = {{"", "Quorvane Video Codec"}, {"Acme", "Acme Video Codec"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Company);
        ReloadWithBranding(c.Company);
        // The round before left the switch on, so it is turned off again for the first instance.
        SetCreateTrayIconOnLoad(false);
        const TQZCodecInstancePtr before = Open(ICMODE_DECOMPRESS);
        EXPECT_TRUE(SetCreateTrayIconOnLoad(true));
        const TQZCodecInstancePtr after = Open(ICMODE_DECOMPRESS);
        ASSERT_TRUE(before && after);
        GetInstanceMgr()->RunOnRunner([&] {
            EXPECT_EQ(before->ConfigureForm(), nullptr);
            // The form of the first instance is made here, with the switch already on, and still
            // gets no tray icon: what counts is the switch's state when the instance was opened.
            ASSERT_TRUE(before->EnsureConfigureForm() && after->ConfigureForm());
            EXPECT_FALSE(before->ConfigureForm()->TrayIconActive());
            TQZCodecConfigureForm* form = after->ConfigureForm();
            // TrayIconActive is the form's own state and holds without a tray host; whether the
            // icon is visible depends on the desktop.
            EXPECT_TRUE(form->TrayIconActive());
            ASSERT_NE(form->TrayIcon(), nullptr);
            EXPECT_EQ(form->TrayIcon()->toolTip().toStdString(), c.Hint);
            EXPECT_FALSE(form->TrayIcon()->icon().isNull());
            // Shown only where a tray host exists; none is no error.
            EXPECT_EQ(form->TrayIcon()->isVisible(), QSystemTrayIcon::isSystemTrayAvailable());
            // Hiding turns the icon off but keeps the object, so TrayIcon can still be asked
            // afterwards.
            form->HideTrayIcon();
            EXPECT_FALSE(form->TrayIconActive());
            EXPECT_FALSE(form->TrayIcon()->isVisible());
        });
    }
    WriteCodecBranding(m_dataFolder, "");
    EXPECT_EQ(m_debug.Count("Error"), 0);
}

TEST_F(ConfigureFormTest, TheBrandingsIconAndPicturesGoToTheTrayTheHeaderAndTheOverlayLogo) {
    std::vector<std::pair<int, QSize>> logos;
    // The unbranded round is the control: each colour check must come out equal to branded, so it
    // also proves that the product's own pictures do not have the test colours.
    for (bool branded : {false, true}) {
        ReloadWith(branded ? FullCodecBranding() : nullptr);
        SetCreateTrayIconOnLoad(true);
        const TQZCodecInstancePtr instance = Open(ICMODE_DECOMPRESS);
        ASSERT_TRUE(instance);
        GetInstanceMgr()->RunOnRunner([&] {
            TQZCodecConfigureForm* form = instance->ConfigureForm();
            ASSERT_TRUE(form && form->TrayIcon());
            const QImage icon = form->TrayIcon()->icon().pixmap(16, 16).toImage();
            ASSERT_FALSE(icon.isNull());
            // The mask drops the alpha byte, so only red, green and blue are compared.
            EXPECT_EQ((icon.pixel(8, 8) & 0xFFFFFF) == 0x0000FFu, branded) << "CompanyIcon";
            EXPECT_EQ(form->TrayIcon()->toolTip(), branded ? "Acme Video Codec" : "Quorvane Video Codec");
            const QImage header = form->HeaderImage()->pixmap().toImage();
            EXPECT_EQ((header.pixel(10, 10) & 0xFFFFFF) == 0xFF0000u, branded) << "CompanyHeader32";
            if (branded) SaveFormPicture(form, "configure_form_branded");
            int size = -1;
            QSize logoSize;
            // The variable size holds the texture's index, not a dimension. It stays -1 unless
            // there is a logo index, a resource manager and a texture behind that index; the comma
            // puts both assignments under the inner condition.
            if (const int logo = GetInstanceMgr()->LogoTexture(); logo >= 0 && QZDirectXResources)
                if (const TQZDirectXTexture* texture = QZDirectXResources->GetTexture(logo))
                    logoSize = QSize(int(texture->Width), int(texture->Height)), size = logo;
            logos.emplace_back(size, logoSize);
        });
        Close(instance);
    }
    WriteCodecBrandingTree(m_dataFolder, nullptr);
    ASSERT_EQ(logos.size(), 2u);
    EXPECT_EQ(logos[0].first, -1) << "no logo texture without branding";
    // The device exists only where the video card converts YUY2 (an X server with GL).
    if (GetInstanceMgr()->DirectX()) {
        EXPECT_GE(logos[1].first, 0);
        EXPECT_EQ(logos[1].second, QSize(64, 32));
    }
    EXPECT_EQ(m_debug.Count("Error"), 0);
}

TEST_F(ConfigureFormTest, ThePopupHoldsHideLabelAboutAndTheDetectorInfos) {
    const TQZCodecInstancePtr instance = Open(ICMODE_DECOMPRESS);
    ASSERT_TRUE(instance);
    // The first argument picks the open instance by position, here the only one; the other two are
    // the place on the screen.
    ShowInstancePopup(0, 20, 20);
    GetInstanceMgr()->RunOnRunner([&] {
        TQZPopUpManager* popup = instance->PopupManager();
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->PopupMenu()->isVisible());
        std::vector<std::string> captions;
        for (QAction* action : popup->PopupMenu()->actions())
            captions.push_back(action->text().toStdString());
        // The whole list is compared, so an added, missing or reordered item fails.
        EXPECT_EQ(captions, (std::vector<std::string>{"Hide Label", "About", "Detector Infos"}));
        const IQZPopUpItemPtr hide = popup->FindItem("Hide Label");
        ASSERT_TRUE(hide);
        // The check mark is the reverse of ShowLabel: the click turns the label off and the mark
        // on, and the second click further down turns both back.
        hide->Click();
        EXPECT_FALSE(instance->ShowLabel());
        EXPECT_TRUE(hide->GetChecked());
        popup->PopupMenu()->hide();
    });
    // Filled afresh: the label is hidden, so the item comes checked.
    ShowInstancePopup(0, 20, 20);
    GetInstanceMgr()->RunOnRunner([&] {
        TQZPopUpManager* popup = instance->PopupManager();
        const IQZPopUpItemPtr hide = popup->FindItem("Hide Label");
        ASSERT_TRUE(hide);
        EXPECT_TRUE(hide->GetChecked());
        hide->Click();
        EXPECT_TRUE(instance->ShowLabel());
        EXPECT_FALSE(hide->GetChecked());
        popup->PopupMenu()->hide();
    });
}

TEST_F(ConfigureFormTest, AboutInThePopupOpensTheAboutBoxFromTheRunnersEventLoop) {
    const TQZCodecInstancePtr instance = Open(ICMODE_DECOMPRESS);
    ASSERT_TRUE(instance);
    std::atomic<bool> shown{false};
    ShowInstancePopup(0, 20, 20);
    GetInstanceMgr()->RunOnRunner([&] {
        // The watcher is set before the click so that it cannot miss the box, and it closes the
        // box, which would otherwise stay up modally on the runner.
        WhenShown<TCodecAboutForm>([&](TCodecAboutForm* form) {
            shown = true;
            form->CloseButton()->click();
        });
        TQZPopUpManager* popup = instance->PopupManager();
        const IQZPopUpItemPtr about = popup->FindItem("About");
        ASSERT_TRUE(about);
        popup->PopupMenu()->hide();
        about->Click(); // the box comes once the click has returned, from the runner's own events
    });
    // No further task: the runner serves its Qt events while it waits for messages.
    qztest::WaitUntil([&] { return shown.load(); });
    EXPECT_TRUE(shown.load());
}

TEST_F(ConfigureFormTest, TheFormEndsWithItsInstance) {
    SetCreateTrayIconOnLoad(true);
    const TQZCodecInstancePtr instance = Open(ICMODE_DECOMPRESS);
    ASSERT_TRUE(instance);
    // A QPointer turns null when its object is deleted, so the end of the form and its icon can be
    // tested without touching freed memory.
    QPointer<TQZCodecConfigureForm> form;
    QPointer<QSystemTrayIcon> tray;
    GetInstanceMgr()->RunOnRunner([&] {
        form = instance->ConfigureForm();
        tray = form ? form->TrayIcon() : nullptr;
        ShowInstancePopup(0, 5, 5); // on the runner already: shown at once
        EXPECT_TRUE(form && form->PopupManager()->PopupMenu()->isVisible());
    });
    ASSERT_TRUE(form);
    // The popup is still open here, so the instance must also end properly with its menu showing.
    Close(instance);
    GetInstanceMgr()->RunOnRunner([&] {
        EXPECT_TRUE(form.isNull());
        EXPECT_TRUE(tray.isNull());
        // The test's own pointer keeps the ended instance reachable for these two questions.
        EXPECT_EQ(instance->ConfigureForm(), nullptr);
        EXPECT_EQ(instance->EnsureConfigureForm(), nullptr); // an ended instance makes none again
    });
    ShowInstancePopup(0, 5, 5); // no instance at 0 any more: nothing
    EXPECT_EQ(m_debug.Count("Error"), 0);
}

TEST_F(ConfigureFormTest, TheRunnerServesQtEventsBetweenTasks) {
    std::atomic<int> fired{0};
    // This task returns with both timers pending and no other task follows, so they can only fire
    // if the runner handles Qt events while it waits for messages.
    GetInstanceMgr()->RunOnRunner([&] {
        QTimer::singleShot(0, QCoreApplication::instance(), [&] { ++fired; });
        // The delay lets the runner go idle first; handling events just once after a task would
        // not reach this timer.
        QTimer::singleShot(30, QCoreApplication::instance(), [&] { ++fired; });
    });
    qztest::WaitUntil([&] { return fired.load() >= 2; });
    EXPECT_EQ(fired.load(), 2);
}

} // namespace

} // namespace QZCodecConfigureForm_test
