// The bandwidth settings frame: its two lists and their texts, the 2-s delay after the last touch, what is
// applied where and who is told, loading and saving, the cursor after a failing apply, and the layout.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTimer>

#include <filesystem>
#include <stdexcept>

#include "playback/QZBandwidthSettingsFrm.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/QZTestOutput.h"

namespace QZBandwidthSettingsFrm_test {
namespace {

// Keeps the calls in the order they came, one list for each target and one for the handlers, so
// tests can check how often something was applied as well as the value. Told holds pairs of kind
// and KB, where kind 0 is monitoring and 1 is playback.
struct Applied {
    std::vector<int32_t> Monitoring;
    std::vector<double> Ratios;
    std::vector<int32_t> Playback;
    std::vector<std::pair<int32_t, int32_t>> Told;
};

// Swaps the shared bandwidth targets for functions that write to m_applied, so the frame can be
// driven without the real receivers, and puts the old ones back afterwards.
class BandwidthFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_saved = BandwidthTargets();
        // The order counts: monitoring limit, compression ratio, playback limit. The first and the
        // last take the same type, so swapping them would still compile.
        BandwidthTargets() = TQZBandwidthTargets{[this](int32_t kb) { m_applied.Monitoring.push_back(kb); },
                                                 [this](double ratio) { m_applied.Ratios.push_back(ratio); },
                                                 [this](int32_t kb) { m_applied.Playback.push_back(kb); }};
        m_frame = std::make_unique<TQZBandwidthSettingsFrame>();
        m_frame->resize(260, 200);
        m_frame->Init();
        m_frame->AddBandwidthChangeHandler(
            [this](int32_t kind, int32_t kb) { m_applied.Told.emplace_back(kind, kb); });
    }
    void TearDown() override {
        // The frame goes first, while the targets it may call are still those of this fixture.
        m_frame.reset();
        BandwidthTargets() = m_saved;
    }
    QStringList Items(QComboBox* combo) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        return items;
    }

    TQZBandwidthTargets m_saved;
    Applied m_applied;
    std::unique_ptr<TQZBandwidthSettingsFrame> m_frame;
};

} // namespace

TEST_F(BandwidthFrameTest, ListsTheTablesInOrderWithTheirTexts) {
    // The monitoring list has one row more, "Auto" at the top, so its rows are shifted by one: row
    // 1 there is row 0 of the playback list.
    ASSERT_EQ(13, m_frame->PlaybackBandwidthCombo->count());
    ASSERT_EQ(14, m_frame->MonitoringBandwidthCombo->count());
    EXPECT_EQ(
        (QStringList{"Modem (48 kbps)", "Modem (64 kbps)", "DSL (128 kbps)", "DSL (192 kbps)",
                     "DSL (256 kbps)", "DSL (384 kbps)", "DSL (512 kbps)", "DSL (768 kbps)",
                     "Cable (1.0 Mbps)", "Cable (1.5 Mbps)", "Cable (2.0 Mbps)", "Cable (3.1 Mbps)", "LAN"}),
        Items(m_frame->PlaybackBandwidthCombo));
    EXPECT_EQ("Auto", m_frame->MonitoringBandwidthCombo->itemText(0));
    EXPECT_EQ("Modem (48 kbps)", m_frame->MonitoringBandwidthCombo->itemText(1));
    EXPECT_EQ(15, m_frame->PlaybackBandwidthCombo->maxVisibleItems());
    // Both start unlimited, the slider in the middle; nothing is applied by Init.
    EXPECT_EQ(-1, m_frame->GetPlaybackBandwidth());
    EXPECT_EQ(-1, m_frame->GetMonitoringBandwidth());
    EXPECT_EQ(0, m_frame->CompressionTrackbar->value());
    // The timer runs from Init on; it is the comparison with the last applied values that keeps a
    // tick without changes silent.
    EXPECT_TRUE(m_frame->UpdateTimer->isActive());
    EXPECT_EQ(2000, m_frame->UpdateTimer->interval());
    // The tests call the timer's slot directly and so need not wait for the 2 s to pass.
    m_frame->UpdateTimerTimer();
    EXPECT_TRUE(m_applied.Monitoring.empty());
    EXPECT_TRUE(m_applied.Playback.empty());
    EXPECT_TRUE(m_applied.Told.empty()) << "unchanged values call nobody";
}

TEST_F(BandwidthFrameTest, ChangesApplyOnceTwoSecondsAfterTheLastTouchAndTellTheHandlers) {
    DebugLogCapture log;
    for (int position : {1, 2, 3}) {
        // Stopped by hand, so that a running timer afterwards can come from nothing but the
        // slider's change.
        m_frame->UpdateTimer->stop();
        m_frame->CompressionTrackbar->setValue(position);
        EXPECT_TRUE(m_frame->UpdateTimer->isActive()) << "every touch starts the 2 s again";
        EXPECT_EQ(m_frame->UpdateTimer->interval(), 2000);
    }
    EXPECT_EQ("Compression (3)", m_frame->CompressionLabel->text());
    EXPECT_TRUE(m_applied.Ratios.empty());
    m_frame->UpdateTimerTimer();
    ASSERT_EQ(1u, m_applied.Ratios.size());
    // The slider's five steps to either side stand for ratios up to 1, with the sign turned round:
    // position 3 gives -3 / 5 = -0.6.
    EXPECT_DOUBLE_EQ(-0.6, m_applied.Ratios[0]);
    // Moving the slider also applies the monitoring limit, here the unchanged -1, because the two
    // are applied together.
    EXPECT_EQ((std::vector<int32_t>{-1}), m_applied.Monitoring);
    EXPECT_TRUE(log.Contains("Update Bandwidth's settings. Bandwidth = -1; Compression = 3"));
    m_frame->UpdateTimerTimer();
    EXPECT_EQ(1u, m_applied.Ratios.size()) << "applied once";

    // "Auto" applies 0 and tells (0, 0); a playback row tells (1, KB) and reaches the playback manager.
    m_applied.Told.clear();
    m_frame->SelectMonitoringBandwidth(0);
    m_frame->SelectPlaybackBandwidth(48);
    m_frame->UpdateTimerTimer();
    EXPECT_EQ(0, m_applied.Monitoring.back());
    EXPECT_EQ((std::vector<int32_t>{48}), m_applied.Playback);
    // Monitoring is reported before playback, and a single tick reports both changes.
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 48}}), m_applied.Told);
    EXPECT_TRUE(m_frame->UpdateTimer->isActive()) << "the timer stays on";
    // No override cursor at all passes as well as an arrow; what must not remain is a waiting
    // cursor.
    EXPECT_EQ(Qt::ArrowCursor, QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape()
                                                                 : Qt::ArrowCursor);
}

TEST_F(BandwidthFrameTest, LoadingAppliesAtOnceAndTheTimerReportsWhatDiffersFromTheLastApplied) {
    IQZDataPtr data = CreateQZData();
    data->SetDouble("Compression", 0.4);
    data->SetInteger("PlaybackBandwidth", 100);
    data->SetInteger("MonitoringBandwidth", 128);
    m_frame->LoadFromQZData(data);
    // 0.4 * -5 = -2.
    EXPECT_EQ(-2, m_frame->CompressionTrackbar->value());
    EXPECT_EQ("LAN", m_frame->PlaybackBandwidthCombo->currentText()) << "100 is no row";
    // A value that is not in the table falls back to the unlimited row, so -1 is applied and not
    // the 100 that was loaded.
    EXPECT_EQ((std::vector<int32_t>{-1}), m_applied.Playback);
    EXPECT_EQ((std::vector<int32_t>{128}), m_applied.Monitoring);
    EXPECT_DOUBLE_EQ(0.4, m_applied.Ratios.back());
    // Loading applied the values but told nobody. The tick reports monitoring, which went from -1
    // to 128; playback is still -1 and is left out.
    m_frame->UpdateTimerTimer();
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, 128}}), m_applied.Told);
    m_frame->LoadFromQZData(nullptr); // nothing

    struct Case {
        int32_t Position;
        double Compression;
    };
    // Both ends and the middle of the slider: saving divides the position by -5, so -5 gives 1.0
    // and 5 gives -1.0.
    for (const Case c : {Case{-5, 1.0}, Case{5, -1.0}, Case{0, 0.0}}) {
        m_frame->CompressionTrackbar->setValue(c.Position);
        EXPECT_DOUBLE_EQ(c.Compression, m_frame->SaveToQZData()->GetAsDouble("Compression"));
    }
    const IQZDataPtr saved = m_frame->SaveToQZData();
    EXPECT_EQ((std::vector<std::string>{"Compression", "PlaybackBandwidth", "MonitoringBandwidth"}),
              saved->GetNames());
    EXPECT_EQ(-1, saved->GetAsInteger("PlaybackBandwidth"));
    // Half-way values round to even.
    EXPECT_EQ(0, TQZBandwidthSettingsFrame::CompressionToPosition(0.1));
    // 0.3 * -5 = -1.5 goes to the even -2, and 0.1 * -5 = -0.5 above goes to 0; rounding halves
    // away from zero would have made that one -1.
    EXPECT_EQ(-2, TQZBandwidthSettingsFrame::CompressionToPosition(0.3));
    EXPECT_EQ(2, TQZBandwidthSettingsFrame::CompressionToPosition(-0.5 + 0.1));
}

TEST_F(BandwidthFrameTest, TheCursorComesBackWhenApplyingFailsAndTheLayoutFollowsTheWidth) {
    // Replaces one target after the frame is set up, so the exception comes from the middle of
    // applying.
    BandwidthTargets().MonitoringLimit = [](int32_t) { throw std::runtime_error("engine gone"); };
    EXPECT_THROW(m_frame->ApplyMonitoring(16, 1), std::runtime_error);
    // Qt keeps override cursors on a stack for the whole application, so one left behind by the
    // exception would stay visible in all windows.
    EXPECT_EQ(nullptr, QGuiApplication::overrideCursor());

    m_frame->show();
    m_frame->resize(400, 200);
    // Lets the frame handle the resize before its children's geometry is read.
    QApplication::processEvents();
    EXPECT_EQ(400 - 16, m_frame->CompressionTrackbar->width());
    EXPECT_EQ(400 - 16, m_frame->PlaybackBandwidthCombo->width());
    EXPECT_EQ(400 - 16, m_frame->MonitoringBandwidthCombo->width());
    // QRect::right() is left + width - 1, hence the + 1. The distance by which the left label
    // starts before the slider must be the distance by which the right label ends after it.
    const QRect slider = m_frame->CompressionTrackbar->geometry();
    EXPECT_EQ(slider.right() + 1 + (slider.left() - m_frame->CompressionLabelMax->x()),
              m_frame->CompressionLabelMin->geometry().right() + 1)
        << "\"Performance\" mirrors \"Quality\" at the slider's other end";
    const std::filesystem::path dir = TestOutputDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    m_frame->grab().save(QString::fromStdString((dir / "bandwidth_settings_frame.png").string()));
}

// Uses the frame through the component that hosts it: the answers before a frame exists, then
// handlers added and removed by handle.
TEST(BandwidthShellComponent, TheOptionsPageGetsTheFrameAndItsAnswers) {
    TQZShellBandwidthFrame component;
    EXPECT_EQ(-1, component.GetPlaybackBandwidth()) << "no frame yet";
    QWidget parent;
    QWidget* widget = component.CreateWidget(&parent);
    ASSERT_TRUE(widget);
    component.Init();
    EXPECT_EQ(-1, component.GetMonitoringBandwidth());
    int32_t told = 0;
    // The handle is kept because it is what the handler is removed by later.
    const int32_t handle = component.AddBandwidthChangeHandler([&](int32_t, int32_t) { ++told; });
    component.Frame()->SelectPlaybackBandwidth(256);
    component.Frame()->UpdateTimerTimer();
    // Playback alone has changed, so a single call is expected although the tick looks at
    // monitoring too.
    EXPECT_EQ(1, told);
    component.RemoveBandwidthChangeHandler(handle);
    component.Frame()->SelectPlaybackBandwidth(64);
    component.Frame()->UpdateTimerTimer();
    // The value went from 256 to 64 and the tick ran, yet the removed handler is not called; the
    // count stays at 1.
    EXPECT_EQ(1, told);
    EXPECT_EQ(64, component.SaveToQZData()->GetAsInteger("PlaybackBandwidth"));
}

} // namespace QZBandwidthSettingsFrm_test
