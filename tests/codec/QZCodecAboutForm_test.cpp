// The about box: what ICM_ABOUT shows, on the runner thread through the blocking queue, with and without
// branding; the runner keeps serving host threads while the box is up.
#include "codec/QZCodecAboutForm.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <atomic>
#include <thread>

#include "codec/QZRunnerThread.h"
#include "tests/codec/CodecDriverFixture.h"
#include "tests/codec/CodecForms.h"
#include "tests/uikit/WhenShown.h"
#include "tests/support/QZTestWait.h"

namespace QZCodecAboutForm_test {
namespace {

using namespace std::chrono_literals;

class AboutFormTest : public CodecDriverTest {
  protected:
    void SetUp() override {
        CodecDriverTest::SetUp();
        if (!CodecOwnsGui()) GTEST_SKIP() << "the driver runs no Qt GUI of its own here";
    }
    // Reloads the driver so that its start step reads the branding file written now.
    void ReloadWithBranding(const std::string& company) {
        WriteCodecBranding(m_dataFolder, company);
        ASSERT_EQ(Send(0, DRV_FREE), 1);
        ASSERT_EQ(Send(0, DRV_LOAD), 1);
        ASSERT_NE(GetInstanceMgr(), nullptr);
    }
    // A safety net on the runner: whatever modal box is still up after the bound is closed, so that a test
    // that fails never keeps the driver from being freed (the driver's end takes the net's timer with it).
    // The flag it gives back tells whether it closed a box. Its bound is the hang guard's where the box is
    // meant to be up: the net must never close a box a loaded machine was merely slow to get through.
    static std::shared_ptr<std::atomic<bool>>
    CloseModalBoxesAfter(std::chrono::milliseconds bound = std::chrono::milliseconds(qztest::kHangGuardMs)) {
        auto closed = std::make_shared<std::atomic<bool>>(false);
        GetInstanceMgr()->RunOnRunner([bound, closed] {
            QTimer::singleShot(int(bound.count()), QCoreApplication::instance(), [closed] {
                if (QWidget* modal = QApplication::activeModalWidget()) {
                    *closed = true;
                    modal->close();
                }
            });
        });
        return closed;
    }
};

TEST_F(AboutFormTest, TheQueryShowsNothingAndAnswersZero) {
    // A box would keep the call waiting (modal) until the safety net closed it: the call returns either
    // way, and the net tells whether there was a box.
    const auto closed = CloseModalBoxesAfter(5s);
    auto query = std::async(std::launch::async, [] { return Send(0, ICM_ABOUT, -1); });
    ASSERT_EQ(query.wait_for(std::chrono::milliseconds(qztest::kHangGuardMs)), std::future_status::ready);
    EXPECT_EQ(query.get(), 0);
    EXPECT_FALSE(closed->load()) << "a box was shown";
}

TEST_F(AboutFormTest, ICMAboutShowsTheBrandedBoxModallyOnTheRunner) {
    const struct {
        const char* Company;
        const char* Caption;
        const char* Label;
        const char* Picture;
    } cases[] = {
        {"", "About Quorvane Video Codec", "Quorvane Video Codec", "about_box"},
        {"Acme", "About Acme Video Codec", "Acme Video Codec", "about_box_acme"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Company);
        ReloadWithBranding(c.Company);
        CloseModalBoxesAfter();
        std::atomic<bool> checked{false};
        std::thread::id shownOn;
        GetInstanceMgr()->RunOnRunner([&] {
            WhenShown<TCodecAboutForm>([&](TCodecAboutForm* form) {
                shownOn = std::this_thread::get_id();
                EXPECT_TRUE(form->isModal());
                EXPECT_EQ(form->objectName(), "CodecAboutForm");
                EXPECT_EQ(form->windowTitle().toStdString(), c.Caption);
                EXPECT_EQ(form->AboutLabel()->text().toStdString(), c.Label);
                EXPECT_TRUE(form->AboutLabel()->font().bold());
                EXPECT_EQ(form->size(), QSize(415, 413));
                EXPECT_EQ(form->AboutImage()->geometry(), QRect(8, 40, 400, 300));
                EXPECT_FALSE(form->AboutImage()->pixmap().isNull());
                EXPECT_EQ(form->Footer()->height(), 37);
                EXPECT_EQ(form->CloseButton()->text(), "Close");
                EXPECT_TRUE(form->CloseButton()->isDefault());
                EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
                const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
                EXPECT_LE((form->frameGeometry().center() - centre).manhattanLength(), 40)
                    << "in the screen's middle";
                SaveFormPicture(form, c.Picture);
                checked = true;
                form->CloseButton()->click();
            });
        });
        std::thread::id runnerId;
        GetInstanceMgr()->RunOnRunner([&] { runnerId = std::this_thread::get_id(); });
        EXPECT_EQ(Send(0, ICM_ABOUT, 0), 0);
        EXPECT_TRUE(checked.load());
        EXPECT_EQ(shownOn, runnerId);
    }
    WriteCodecBranding(m_dataFolder, "");
    EXPECT_EQ(m_debug.Count("Error"), 0);
}

TEST_F(AboutFormTest, TheBrandingsPicturesAndFooterColourReplaceTheProductsOwn) {
    WriteCodecBrandingTree(m_dataFolder, FullCodecBranding());
    ASSERT_EQ(Send(0, DRV_FREE), 1);
    ASSERT_EQ(Send(0, DRV_LOAD), 1);
    CloseModalBoxesAfter();
    std::atomic<bool> checked{false};
    GetInstanceMgr()->RunOnRunner([&] {
        WhenShown<TCodecAboutForm>([&](TCodecAboutForm* form) {
            EXPECT_EQ(form->windowTitle(), "About Acme Video Codec");
            const QImage header = form->HeaderImage()->pixmap().toImage();
            ASSERT_FALSE(header.isNull());
            EXPECT_EQ(header.pixel(10, 10) & 0xFFFFFF, 0xFF0000u) << "the branding's header picture";
            const QImage logo = form->AboutImage()->pixmap().toImage();
            ASSERT_FALSE(logo.isNull());
            EXPECT_EQ(logo.pixel(200, 150) & 0xFFFFFF, 0x00FF00u) << "CompanyLogoSmall";
            EXPECT_EQ(form->Footer()->palette().color(QPalette::Window), QColor(255, 255, 0))
                << "the footer colour";
            SaveFormPicture(form, "about_box_branded");
            checked = true;
            form->CloseButton()->click();
        });
    });
    EXPECT_EQ(Send(0, ICM_ABOUT, 0), 0);
    EXPECT_TRUE(checked.load());
    WriteCodecBrandingTree(m_dataFolder, nullptr);
    EXPECT_EQ(m_debug.Count("Error"), 0);
}

TEST_F(AboutFormTest, HostThreadsAreServedWhileTheBoxIsUp) {
    CloseModalBoxesAfter();
    std::atomic<intptr_t> answer{-1};
    std::thread host([&] { answer = Send(0, ICM_ABOUT, 0); });

    // Until the box is up the runner serves its queue as always; once it is up, from the box's modal loop.
    bool up = false, reached = true;
    qztest::WaitRunning(
        [&] { return up || !reached; },
        [&] {
            reached = RunOnRunnerWithin(
                [&] { up = qobject_cast<TCodecAboutForm*>(QApplication::activeModalWidget()); },
                std::chrono::milliseconds(qztest::kHangGuardMs));
            if (reached && !up) std::this_thread::sleep_for(10ms);
        },
        qztest::kHangGuardMs);
    ASSERT_TRUE(reached);
    ASSERT_TRUE(up);

    // Another host thread opens, uses and closes a decompressor meanwhile.
    std::atomic<bool> served{false};
    std::thread other([&] {
        const uintptr_t id = OpenInstance(ICMODE_DECOMPRESS);
        EXPECT_NE(id, 0u);
        EXPECT_EQ(Send(id, DRV_CLOSE), 1);
        served = true;
    });
    qztest::WaitUntil([&] { return served.load(); });
    EXPECT_TRUE(served.load());
    EXPECT_EQ(answer.load(), -1); // the about box is still up

    ASSERT_TRUE(RunOnRunnerWithin(
        [] {
            if (auto* form = qobject_cast<TCodecAboutForm*>(QApplication::activeModalWidget()))
                form->CloseButton()->click();
        },
        std::chrono::milliseconds(qztest::kHangGuardMs)));
    host.join();
    other.join();
    EXPECT_EQ(answer.load(), 0);
}

} // namespace

} // namespace QZCodecAboutForm_test
