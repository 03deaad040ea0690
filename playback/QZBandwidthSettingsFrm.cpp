/*
 * Holds three settings in a slider and two lists and delivers them with a delay. A control change
 * just restarts a repeating timer; the timer step compares the controls with the Last values,
 * passes differences to the functions in the shared targets object and then to the registered
 * handlers. Loading applies its values at once and leaves the handlers to the next timer step.
 * List positions are indexes into one constant table, so list contents and table must stay in
 * step. Init has to run before values are read, selected or loaded, because it fills the lists.
 * The shell component forwards to the frame, and the installer connects the targets to the engine
 * objects.
 */
#include "playback/QZBandwidthSettingsFrm.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QSlider>
#include <QTimer>

#include <cmath>
#include <cstdio>

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientVideoMonitoring.h"

namespace {
constexpr int kMargin = 8;
// The countdown begins anew at a control change, so while slider moves come less than 2 s apart
// nothing is applied.
constexpr int kUpdateDelayMs = 2000;
} // namespace

namespace {
// The monitoring list is the playback list with "Auto" in front: one table, two views of it.
constexpr TBandwidth kBandwidths[] = {
    {0, "Auto"}, {6, "Modem"}, {8, "Modem"},   {16, "DSL"},    {24, "DSL"},    {32, "DSL"},    {48, "DSL"},
    {64, "DSL"}, {96, "DSL"},  {128, "Cable"}, {192, "Cable"}, {256, "Cable"}, {384, "Cable"}, {-1, "LAN"}};
} // namespace

// Skips the "Auto" row, so playback index i is table index i + 1: index 0 is the 6 KB/s modem row,
// index 12 is "LAN". The span views static storage and stays valid.
std::span<const TBandwidth> PlaybackBandwidths() {
    return std::span<const TBandwidth>(kBandwidths).subspan(1);
}

std::span<const TBandwidth> MonitoringBandwidths() {
    return kBandwidths;
}

std::string BandwidthText(const TBandwidth& row) {
    // These two rows hold the marker values -1 and 0, which would otherwise print as -8 and 0
    // kbps.
    if (row.Caption == "LAN" || row.Caption == "Auto") return std::string(row.Caption);
    char text[64];
    const int32_t kbps = row.KB * 8;
    // A string_view need not end in a null character, which %s relies on, hence the copy.
    const std::string caption(row.Caption);
    if (kbps > 992)
        std::snprintf(text, sizeof text, "%s (%.1f Mbps)", caption.c_str(), kbps / 1000.0);
    else
        std::snprintf(text, sizeof text, "%s (%d kbps)", caption.c_str(), int(kbps));
    return text;
}

// One object for the whole process, made at first use and shared by all frames. Its functions may
// be empty, so callers test each one before the call.
TQZBandwidthTargets& BandwidthTargets() {
    static TQZBandwidthTargets targets;
    return targets;
}

// ---------------------------------------------------------------------------------------------------------
// The frame

TQZBandwidthSettingsFrame::TQZBandwidthSettingsFrame(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("BandwidthSettingsFrame"));
    setMinimumHeight(160);
    CompressionLabel = new QLabel(QStringLiteral("Compression:"), this);
    CompressionTrackbar = new QSlider(Qt::Horizontal, this);
    CompressionTrackbar->setObjectName(QStringLiteral("CompressionTrackbar"));
    // The left end, -5, stands for the compression ratio 1.0 and the right end, 5, for -1.0; see
    // PositionToCompression.
    CompressionTrackbar->setRange(-5, 5);
    CompressionTrackbar->setTickPosition(QSlider::TicksBelow);
    CompressionLabelMax = new QLabel(QStringLiteral("Quality"), this);
    CompressionLabelMin = new QLabel(QStringLiteral("Performance"), this);
    MonitoringBandwidthLabel = new QLabel(QStringLiteral("Monitoring bandwidth:"), this);
    MonitoringBandwidthCombo = new QComboBox(this);
    MonitoringBandwidthCombo->setObjectName(QStringLiteral("MonitoringBandwidthCombo"));
    MonitoringBandwidthCombo->setMaxVisibleItems(15);
    PlaybackBandwidthLabel = new QLabel(QStringLiteral("Playback Bandwidth:"), this);
    PlaybackBandwidthCombo = new QComboBox(this);
    PlaybackBandwidthCombo->setObjectName(QStringLiteral("PlaybackBandwidthCombo"));
    PlaybackBandwidthCombo->setMaxVisibleItems(15);
    // Not single-shot: it keeps firing after a step, and steps that find no difference do nothing.
    // Init starts it, and so does a change of a control.
    UpdateTimer = new QTimer(this);
    UpdateTimer->setInterval(kUpdateDelayMs);
    connect(UpdateTimer, &QTimer::timeout, this, [this] { UpdateTimerTimer(); });
    connect(CompressionTrackbar, &QSlider::valueChanged, this,
            [this](int position) { CompressionTrackbarChange(position); });
    connect(MonitoringBandwidthCombo, &QComboBox::currentIndexChanged, this, [this] { RestartTimer(); });
    connect(PlaybackBandwidthCombo, &QComboBox::currentIndexChanged, this, [this] { RestartTimer(); });
    // Gives the child widgets their places before the first resize event; they must all exist by
    // now.
    FrameResize();
}

TQZBandwidthSettingsFrame::~TQZBandwidthSettingsFrame() = default;

// Brings the frame back to its defaults: refilled lists, slider in the middle, both bandwidths
// unlimited. Registered handlers are dropped, so callers have to add theirs after this call.
void TQZBandwidthSettingsFrame::Init() {
    m_handlers.clear();
    // Filling a list and setting the slider would otherwise emit change signals and run the change
    // slots half-way through the reset.
    const QSignalBlocker blockMonitoring(MonitoringBandwidthCombo);
    const QSignalBlocker blockPlayback(PlaybackBandwidthCombo);
    const QSignalBlocker blockSlider(CompressionTrackbar);
    MonitoringBandwidthCombo->clear();
    for (const TBandwidth& row : MonitoringBandwidths())
        MonitoringBandwidthCombo->addItem(QString::fromStdString(BandwidthText(row)));
    PlaybackBandwidthCombo->clear();
    for (const TBandwidth& row : PlaybackBandwidths())
        PlaybackBandwidthCombo->addItem(QString::fromStdString(BandwidthText(row)));
    CompressionTrackbar->setValue(0);
    SelectPlaybackBandwidth(-1);
    SelectMonitoringBandwidth(-1);
    // Taken from the controls after the defaults are set, so the first timer step sees no
    // difference and applies nothing.
    LastCompression = 0;
    LastPlayback = GetPlaybackBandwidth();
    LastMonitoring = GetMonitoringBandwidth();
    UpdateTimer->start();
}

// Reads the controls, not the Last values, so a change still waiting for the timer is saved too.
// Compression is stored as the ratio, not as the slider position.
IQZDataPtr TQZBandwidthSettingsFrame::SaveToQZData() {
    IQZDataPtr data = CreateQZData();
    data->SetDouble("Compression", PositionToCompression(CompressionTrackbar->value()));
    data->SetInteger("PlaybackBandwidth", GetPlaybackBandwidth());
    data->SetInteger("MonitoringBandwidth", GetMonitoringBandwidth());
    return data;
}

// Null data leaves everything as it is. A missing value falls back to the same defaults as in
// Init. The limits reach the targets here without waiting for the timer.
void TQZBandwidthSettingsFrame::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    CompressionTrackbar->setValue(CompressionToPosition(data->GetDouble("Compression", 0)));
    SelectPlaybackBandwidth(data->GetInteger("PlaybackBandwidth", -1));
    SelectMonitoringBandwidth(data->GetInteger("MonitoringBandwidth", -1));
    ApplyMonitoring(GetMonitoringBandwidth(), CompressionTrackbar->value());
    if (BandwidthTargets().PlaybackLimit) BandwidthTargets().PlaybackLimit(GetPlaybackBandwidth());
    // The Last values stay: the timer tells the handlers about loaded values that differ from them.
}

// Handles count up from 1 and are not reused after a removal, so an old handle cannot take out a
// newer handler. An empty handler is accepted and skipped when the timer step calls.
int32_t TQZBandwidthSettingsFrame::AddBandwidthChangeHandler(THandler handler) {
    const int32_t handle = m_nextHandle++;
    m_handlers.emplace_back(handle, std::move(handler));
    return handle;
}

void TQZBandwidthSettingsFrame::RemoveBandwidthChangeHandler(int32_t handle) {
    std::erase_if(m_handlers, [handle](const auto& entry) { return entry.first == handle; });
}

// An empty list or no selection gives -1, the same value as the unlimited row.
int32_t TQZBandwidthSettingsFrame::GetPlaybackBandwidth() const {
    const int index = PlaybackBandwidthCombo->currentIndex();
    return index >= 0 && index < int(PlaybackBandwidths().size()) ? PlaybackBandwidths()[size_t(index)].KB
                                                                  : -1;
}

int32_t TQZBandwidthSettingsFrame::GetMonitoringBandwidth() const {
    const int index = MonitoringBandwidthCombo->currentIndex();
    return index >= 0 && index < int(MonitoringBandwidths().size()) ? MonitoringBandwidths()[size_t(index)].KB
                                                                    : -1;
}

namespace {
// An exact match wins, then the unlimited row. With the playback rows, 64 gives index 6, while 100
// and 0 have no row and give 12, "LAN"; with the monitoring rows 0 gives index 0, "Auto". The
// result is -1 just for a table without an unlimited row.
int RowOf(std::span<const TBandwidth> rows, int32_t kb) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].KB == kb) return int(i);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].KB == -1) return int(i);
    return -1;
}
} // namespace

// Moving to a different row emits the list's change signal, which restarts the timer; Init blocks
// that signal, loading does not.
void TQZBandwidthSettingsFrame::SelectPlaybackBandwidth(int32_t kb) {
    PlaybackBandwidthCombo->setCurrentIndex(RowOf(PlaybackBandwidths(), kb));
}

void TQZBandwidthSettingsFrame::SelectMonitoringBandwidth(int32_t kb) {
    MonitoringBandwidthCombo->setCurrentIndex(RowOf(MonitoringBandwidths(), kb));
}

// Turns the scale round and shrinks it to -1.0 .. 1.0: position -5 gives 1.0, position 3 gives
// -0.6.
double TQZBandwidthSettingsFrame::PositionToCompression(int32_t position) {
    return position / -5.0;
}

// The inverse of PositionToCompression: 0.6 gives -3, and 0.5 gives -2.5, which rounds to -2. The
// result is not limited here; the slider keeps it within -5 .. 5 when it is set.
int32_t TQZBandwidthSettingsFrame::CompressionToPosition(double compression) {
    return int32_t(std::nearbyint(compression * -5)); // the default rounding mode: half to even
}

// Sends both values even if one of them is unchanged. It does not touch the Last values; that is
// the timer step's part.
void TQZBandwidthSettingsFrame::ApplyMonitoring(int32_t kb, int32_t position) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor takes the wait cursor off again on every way out, including an exception from
    // a target. Override cursors stack in Qt, so each set needs its restore.
    struct TRestore {
        ~TRestore() { QGuiApplication::restoreOverrideCursor(); }
    } restore;
    const TQZBandwidthTargets& targets = BandwidthTargets();
    if (targets.MonitoringLimit) targets.MonitoringLimit(kb);
    if (targets.CompressionRatio) targets.CompressionRatio(PositionToCompression(position));
}

void TQZBandwidthSettingsFrame::RestartTimer() {
    UpdateTimer->stop();
    UpdateTimer->start();
}

void TQZBandwidthSettingsFrame::CompressionTrackbarChange(int position) {
    RestartTimer();
    CompressionLabel->setText(QString::asprintf("Compression (%d)", position));
}

// Compression and monitoring bandwidth count as one change. Moving the slider from 0 to 3 with 64
// KB/s selected sends limit 64 and ratio -0.6 to the targets and calls the handlers with (0, 64),
// although the bandwidth is the same.
void TQZBandwidthSettingsFrame::UpdateTimerTimer() {
    const int32_t monitoring = GetMonitoringBandwidth();
    const int32_t position = CompressionTrackbar->value();
    if (monitoring != LastMonitoring || position != LastCompression) {
        ApplyMonitoring(monitoring, position);
        // Stored before the handlers run, so that a handler which leads back into this step finds
        // no difference and the calls do not repeat.
        LastCompression = position;
        LastMonitoring = monitoring;
        // The loop runs over a copy because a handler may add or remove handlers, which would
        // invalidate iterators into m_handlers. A handler removed during the loop is still called
        // this once.
        const auto handlers = m_handlers;
        for (const auto& [handle, handler] : handlers)
            if (handler) handler(0, LastMonitoring);
        DebugPrintFmt("Update Bandwidth's settings. Bandwidth = %d; Compression = %d",
                      {monitoring, position});
    }
    // Read after the monitoring handlers, so a playback choice made by one of them is applied in
    // the same step.
    const int32_t playback = GetPlaybackBandwidth();
    if (playback != LastPlayback) {
        if (BandwidthTargets().PlaybackLimit) BandwidthTargets().PlaybackLimit(playback);
        LastPlayback = playback;
        const auto handlers = m_handlers;
        for (const auto& [handle, handler] : handlers)
            if (handler) handler(1, LastPlayback);
    }
}

void TQZBandwidthSettingsFrame::resizeEvent(QResizeEvent*) {
    FrameResize();
}

void TQZBandwidthSettingsFrame::FrameResize() {
    // Below 160 pixels the layout stops shrinking, which keeps the inner width at 144 or more.
    const int width = std::max(this->width(), 160);
    const int inner = width - 2 * kMargin;
    int y = kMargin;
    CompressionLabel->setGeometry(kMargin, y, inner, 18);
    y += 20;
    CompressionTrackbar->setGeometry(kMargin, y, inner, 24);
    y += 26;
    // The labels must have their text size before the move below, which uses the width to align
    // the right one: in a 300 pixel frame an 80 pixel label goes to x = 284 + 16 - 80 - 8 = 212
    // and ends 8 pixels from the edge.
    CompressionLabelMax->adjustSize();
    CompressionLabelMin->adjustSize();
    CompressionLabelMax->move(kMargin, y);
    // "Performance" under the slider's right end, as far in as "Quality" is under its left end.
    CompressionLabelMin->move(inner + 2 * kMargin - CompressionLabelMin->width() - kMargin, y);
    y += 24;
    MonitoringBandwidthLabel->setGeometry(kMargin, y, inner, 18);
    y += 20;
    MonitoringBandwidthCombo->setGeometry(kMargin, y, inner, 24);
    y += 30;
    PlaybackBandwidthLabel->setGeometry(kMargin, y, inner, 18);
    y += 20;
    PlaybackBandwidthCombo->setGeometry(kMargin, y, inner, 24);
}

// ---------------------------------------------------------------------------------------------------------
// The main window's component

QWidget* TQZShellBandwidthFrame::CreateWidget(QWidget* parent) {
    m_frame = new TQZBandwidthSettingsFrame(parent);
    return m_frame;
}

void TQZShellBandwidthFrame::Init() {
    if (m_frame) m_frame->Init();
}

// Before CreateWidget there is no frame, and the answer is then -1, the value for unlimited.
int32_t TQZShellBandwidthFrame::GetMonitoringBandwidth() {
    return m_frame ? m_frame->GetMonitoringBandwidth() : -1;
}

int32_t TQZShellBandwidthFrame::GetPlaybackBandwidth() {
    return m_frame ? m_frame->GetPlaybackBandwidth() : -1;
}

// Without a frame the handler is dropped and 0 returned. Frames hand out handles from 1, so
// removing 0 later matches nothing.
int32_t TQZShellBandwidthFrame::AddBandwidthChangeHandler(THandler handler) {
    return m_frame ? m_frame->AddBandwidthChangeHandler(std::move(handler)) : 0;
}

void TQZShellBandwidthFrame::RemoveBandwidthChangeHandler(int32_t handle) {
    if (m_frame) m_frame->RemoveBandwidthChangeHandler(handle);
}

IQZDataPtr TQZShellBandwidthFrame::SaveToQZData() {
    return m_frame ? m_frame->SaveToQZData() : nullptr;
}

void TQZShellBandwidthFrame::LoadFromQZData(const IQZDataPtr& data) {
    if (m_frame) m_frame->LoadFromQZData(data);
}

TQZUndoProc InstallBandwidthSettingsFrame(std::function<void(int32_t kb)> playbackLimit) {
    TQZUndoList undo;
    // Both old values must be recorded before the assignments below overwrite them, or the
    // returned procedure would restore the new ones.
    undo.Keep(BandwidthTargets());
    undo.Keep(MainFormFactories().BandwidthFrame);
    TQZBandwidthTargets& targets = BandwidthTargets();
    // The engine is looked up at each call, so these targets can be installed before it exists. A
    // value sent while there is none is dropped.
    targets.MonitoringLimit = [](int32_t kb) {
        if (const IQZVideoMonitoringPtr engine = GetVideoMonitoring()) engine->SetBandwidthLimit(kb);
    };
    targets.CompressionRatio = [](double ratio) {
        if (const TQZClientCameraMgrPtr registry = ClientCameraMgr())
            registry->SetMainStreamsCompressionRatio(ratio);
    };
    targets.PlaybackLimit = std::move(playbackLimit);
    MainFormFactories().BandwidthFrame = [] { return std::make_shared<TQZShellBandwidthFrame>(); };
    return undo.Release();
}

#include "moc_QZBandwidthSettingsFrm.cpp"
