#pragma once
// The bandwidth settings frame of the main window's "Options" page: a compression slider (−5 quality ..
// 5 performance) and two bandwidth lists, one for live monitoring and one for playback. Changes are applied
// 2 s after the last touch of a control: the monitoring bandwidth to the live video engine, the compression
// to every camera's main live stream, the playback bandwidth to the process-wide playback manager; the
// registered handlers are told (kind 0 monitoring, 1 playback; KB/s). The three values are saved and loaded
// as a data tree. UI thread only.
#include <QWidget>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZUndo.h"
#include "shell/window/QZMainFormServices.h"

class QComboBox;
class QLabel;
class QSlider;
class QTimer;

struct TBandwidth {
    int32_t KB = 0; // KB/s; −1 unlimited, 0 (monitoring) automatic
    std::string_view Caption;
};
// The playback table (13 rows) and the monitoring table ("Auto" first, then the playback rows).
std::span<const TBandwidth> PlaybackBandwidths();
std::span<const TBandwidth> MonitoringBandwidths();
// A row's list text: "LAN" and "Auto" by caption alone, else "%s (%d kbps)" or, above 992 kbps,
// "%s (%.1f Mbps)".
std::string BandwidthText(const TBandwidth& row);

// Where the values are applied; the program's engine, camera registry and playback manager by default
// (InstallBandwidthSettingsFrame), replaced by tests.
struct TQZBandwidthTargets {
    std::function<void(int32_t kb)> MonitoringLimit;
    std::function<void(double ratio)> CompressionRatio;
    std::function<void(int32_t kb)> PlaybackLimit;
};
TQZBandwidthTargets& BandwidthTargets();

class TQZBandwidthSettingsFrame : public QWidget {
    Q_OBJECT
  public:
    using THandler = std::function<void(int32_t kind, int32_t kb)>;
    explicit TQZBandwidthSettingsFrame(QWidget* parent = nullptr);
    ~TQZBandwidthSettingsFrame() override;

    void Init();
    IQZDataPtr SaveToQZData();
    void LoadFromQZData(const IQZDataPtr& data);
    // The handle takes the handler out again.
    int32_t AddBandwidthChangeHandler(THandler handler);
    void RemoveBandwidthChangeHandler(int32_t handle);

    int32_t GetPlaybackBandwidth() const;
    int32_t GetMonitoringBandwidth() const;
    // The first row with that value; the unlimited row when none has it.
    void SelectPlaybackBandwidth(int32_t kb);
    void SelectMonitoringBandwidth(int32_t kb);
    static double PositionToCompression(int32_t position);
    // Rounded half to even.
    static int32_t CompressionToPosition(double compression);
    void ApplyMonitoring(int32_t kb, int32_t position);
    // The timer's step (every 2 s while enabled; tests call it themselves).
    void UpdateTimerTimer();

    QLabel* CompressionLabel = nullptr;
    QSlider* CompressionTrackbar = nullptr;
    QLabel* CompressionLabelMax = nullptr;
    QLabel* CompressionLabelMin = nullptr;
    QLabel* MonitoringBandwidthLabel = nullptr;
    QComboBox* MonitoringBandwidthCombo = nullptr;
    QLabel* PlaybackBandwidthLabel = nullptr;
    QComboBox* PlaybackBandwidthCombo = nullptr;
    QTimer* UpdateTimer = nullptr;

    int32_t LastCompression = 0;
    int32_t LastPlayback = -1;
    int32_t LastMonitoring = -1;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void RestartTimer();
    void CompressionTrackbarChange(int position);
    void FrameResize();

    std::vector<std::pair<int32_t, THandler>> m_handlers;
    int32_t m_nextHandle = 1;
};

// The frame as the main window's "Options" component.
class TQZShellBandwidthFrame : public IQZShellBandwidthFrame {
  public:
    QWidget* CreateWidget(QWidget* parent) override;
    void Init() override;
    int32_t GetMonitoringBandwidth() override;
    int32_t GetPlaybackBandwidth() override;
    int32_t AddBandwidthChangeHandler(THandler handler) override;
    void RemoveBandwidthChangeHandler(int32_t handle) override;
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;
    TQZBandwidthSettingsFrame* Frame() const { return m_frame; }

  private:
    TQZBandwidthSettingsFrame* m_frame = nullptr;
};

// Files the frame as the main window's bandwidth component and points the targets at the program's live
// video engine and camera registry; playbackLimit reaches the process-wide playback manager. The returned
// procedure puts the targets and the factory it replaced back.
TQZUndoProc InstallBandwidthSettingsFrame(std::function<void(int32_t kb)> playbackLimit);
