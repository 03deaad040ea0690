/*
 * Edits the stored settings of a block-motion detector over its camera's live picture. Each mask
 * exists in three places that share one index: a layer in Desc.Layers with its numbers, a tab in
 * MaskTabs, and a polygon group in the monitor's paper. LoadModel fills all three from the stored
 * record and GetEditedConfig writes layers and groups back. SelectLayer keeps Desc.Current, the
 * tab and the active group in step, whether the choice came from a tab, the paper or a deletion.
 * The bars write into Desc.Current through their change handlers, so moving a bar from code also
 * edits the current layer.
 */
#include "alarms/QZAlarmDetectorMotionFrame.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "alarms/QZAlarmBaseFrames.h"
#include "alarms/QZAlarmDetectorFrames.h"
#include "analytics/QZBlockMotionInfo.h"
#include "analytics/QZVideoMonitor.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "uikit/QZDialogs.h"

namespace {

// A GUID item of the record; the null GUID when absent or of another kind.
TGUID RecordGUIDAlarmDetectorMotionFrame(const IQZDataPtr& record, const char* key) {
    const int32_t index = record->IndexOfName(key);
    if (index < 0 || record->GetDataTypeByIndex(index) != dtGUID) return TGUID{};
    return record->GetGUIDByIndex(index);
}

constexpr int kRequestDelayMs = 200;
constexpr int kMonitorWidth = 400;
constexpr int kMonitorHeight = 300;
// Both marks of the meter are this wide and are centred on their position by starting half a width
// to the left.
constexpr int kMarkWidth = 2;

// Under the default rounding mode halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
// The value must be finite and within int32_t, since the cast has no defined result otherwise.
int32_t NearestInt(double value) {
    return int32_t(std::nearbyint(value));
}

// A nil record counts as having no number. A double that is infinite or NaN returns false although
// value has been overwritten by then, so callers may read value only after true.
bool HasNumber(const IQZDataPtr& data, const char* name, double& value) {
    const int32_t index = data ? data->IndexOfName(name) : -1;
    if (index < 0) return false;
    switch (data->GetDataTypeByIndex(index)) {
    case dtInteger:
        value = data->GetIntegerByIndex(index);
        return true;
    case dtDouble:
        value = data->GetDoubleByIndex(index);
        break;
    default:
        return false;
    }
    return std::isfinite(value);
}

// The lowest byte is red: 0x0101CF becomes red 207, green 1, blue 1.
QColor Bgr(uint32_t bgr) {
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

QLabel* Label(const char* text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

// High sensitivity means a low threshold: position 1 gives 63, position 100 gives 0, and position
// 50 gives 63 - 31 = 32. A hundred positions share 64 thresholds, so neighbours can coincide: 2
// and 3 both give 62.
int32_t BlockDeltaThresholdOfSensitivity(int32_t position) {
    return 63 - NearestInt(63.0 * (position - 1) / 99.0);
}
// Threshold 32 gives 1 + 48.7, rounded to 50, which maps back to 32. One threshold step is about
// 1.57 positions, so every whole threshold from 0 to 63 survives a load and save, while a position
// may not: 2 is stored as 62 and comes back as 3.
int32_t SensitivityOfBlockDeltaThreshold(int32_t threshold) {
    return NearestInt(1 + (63.0 - threshold) * 99.0 / 63.0);
}
double BlockPercentOfSize(int32_t position) {
    return double(position) / kBlockMotionSizeMax;
}
// Rounds to the nearest bar position, so the way back through BlockPercentOfSize can differ a
// little from the value put in; UpdateControls makes up for that.
int32_t SizeOfBlockPercent(double blockPercent) {
    return NearestInt(kBlockMotionSizeMax * blockPercent);
}

// ---------------------------------------------------------------------------------------------------------
// Level meter

TQZDetectLevelMeter::TQZDetectLevelMeter(QWidget* parent) : QWidget(parent) {
    setObjectName("LevelMeter");
    setFixedHeight(16);
}

// Ten pixels at the right stay beyond the full scale: at width 210 a BlockPercent of 0.25 lands at
// 200 * 0.25 = 50.
int TQZDetectLevelMeter::ThresholdMark() const {
    const int w = width() - 10;
    return NearestInt(w * BlockPercent);
}

int TQZDetectLevelMeter::LevelMark() const {
    const double w = width() - 10;
    const double level = w * 100.0 * Level;
    if (!std::isfinite(level)) return 0;
    return int(std::min<double>(width(), std::nearbyint(std::max(0.0, level))));
}

// With the threshold at 50 and the level at 80, the span 50 to 80 is filled red and the rest grey.
// With the level at 30 nothing is exceeded, and only a narrow mark at 29 to 31 is drawn over the
// threshold bar.
void TQZDetectLevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int h = height(), t = std::clamp(ThresholdMark(), 0, width()), l = LevelMark();
    // A gradient needs two distinct ends, hence at least one pixel even when the threshold sits at
    // 0.
    QLinearGradient threshold(0, 0, std::max(t, 1), 0);
    threshold.setColorAt(0, Bgr(0xD0AE01));
    threshold.setColorAt(1, Bgr(0x823001));
    painter.fillRect(QRect(0, 0, t, h), threshold);
    if (l > t) {
        QLinearGradient level(t, 0, l, 0);
        level.setColorAt(0, Bgr(0x0101CF));
        level.setColorAt(1, Bgr(0x5F5FFE));
        painter.fillRect(QRect(t, 0, l - t, h), level);
        painter.fillRect(QRect(l, 0, width() - l, h), Bgr(0x686E7B));
    } else {
        painter.fillRect(QRect(t, 0, width() - t, h), Bgr(0x686E7B));
        painter.fillRect(QRect(std::max(0, l - kMarkWidth / 2), 0, kMarkWidth, h), Bgr(0x5F5FFE));
    }
    // Drawn last, so neither the level fill nor the level mark covers the threshold line.
    painter.fillRect(QRect(std::max(0, t - kMarkWidth / 2), 0, kMarkWidth, h), Qt::black);
}

// ---------------------------------------------------------------------------------------------------------
// Page

TQZAlarmBlockMotionSettingsFrame::TQZAlarmBlockMotionSettingsFrame(const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmDetectorMotionSettingsFrame(args),
      DetectorID(RecordGUIDAlarmDetectorMotionFrame(DefinitionData, "DetectorID")),
      DeviceID(RecordGUIDAlarmDetectorMotionFrame(DefinitionData, "DeviceID")),
      CameraID(RecordGUIDAlarmDetectorMotionFrame(DefinitionData, "CameraID")) {
    setObjectName("AlarmDetectorMotionSettingsFrame");
    // Without tracking, move events arrive only while a button is held, and mouseMoveEvent could
    // not reset the cursor and the status text on a plain hover.
    setMouseTracking(true);
    // The grid size is read from this camera later in the constructor without a nil test, so the
    // page depends on getting one here.
    Camera = AlarmFrameQuorvaneCamera(CameraID);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    VideoMonitor = new TQZVideoMonitor(this);
    VideoMonitor->setObjectName("VideoMonitor");
    VideoMonitor->setFixedSize(kMonitorWidth, kMonitorHeight);
    TQZPaintPaperOptions* paper = VideoMonitor->GetPaintPaperOptions();
    paper->EnablePaintPaper = true;
    paper->SetPaintPaperMode(pmPolygon);
    paper->SetMaxPaintObject(INT_MAX);
    layout->addWidget(VideoMonitor, 0, Qt::AlignHCenter);
    MaskTabs = new QTabBar(this);
    MaskTabs->setObjectName("MaskTabs");
    layout->addWidget(MaskTabs);

    auto* bars = new QWidget(this);
    auto* grid = new QHBoxLayout(bars);
    grid->setContentsMargins(0, 0, 0, 0);
    SensitivityLabel = Label("&Sensitivity:", bars, "SensitivityLabel");
    SensitivityLow = Label("Low", bars, "SensitivityLow");
    SensitivityBar = new QSlider(Qt::Horizontal, bars);
    SensitivityBar->setObjectName("SensitivityBar");
    // The same 1 to 100 that the threshold conversion is built on; another range would push
    // thresholds outside 0 to 63.
    SensitivityBar->setRange(1, 100);
    SensitivityHigh = Label("High", bars, "SensitivityHigh");
    SensitivityLabel->setBuddy(SensitivityBar);
    for (QWidget* w :
         std::initializer_list<QWidget*>{SensitivityLabel, SensitivityLow, SensitivityBar, SensitivityHigh})
        grid->addWidget(w);
    SizeLabel = Label("Size:", bars, "SizeLabel");
    SizeSmall = Label("Small", bars, "SizeSmall");
    SizeBar = new QSlider(Qt::Horizontal, bars);
    SizeBar->setObjectName("SizeBar");
    // The upper end is the divisor of BlockPercentOfSize, which keeps the resulting fraction
    // within 0 to 1.
    SizeBar->setRange(0, kBlockMotionSizeMax);
    SizeLarge = Label("Large", bars, "SizeLarge");
    for (QWidget* w : std::initializer_list<QWidget*>{SizeLabel, SizeSmall, SizeBar, SizeLarge})
        grid->addWidget(w);
    layout->addWidget(bars);
    auto* meterRow = new QWidget(this);
    auto* meterLayout = new QHBoxLayout(meterRow);
    meterLayout->setContentsMargins(0, 0, 0, 0);
    LevelMeter = new TQZDetectLevelMeter(meterRow);
    RestoreDefaultsButton = new QPushButton("Restore Defaults", meterRow);
    RestoreDefaultsButton->setObjectName("RestoreDefaultsButton");
    meterLayout->addWidget(LevelMeter, 1);
    meterLayout->addWidget(RestoreDefaultsButton);
    layout->addWidget(meterRow);

    auto* footer = new QWidget(this);
    footer->setObjectName("Footer");
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    DetectorParameters = Label("Detector parameters:", footer, "DetectorParameters");
    ShowMotionInfo = new QCheckBox("&Show motioninfo", footer);
    ShowMotionInfo->setObjectName("ShowMotionInfo");
    // Ticked before its handlers are connected, so nothing reaches the monitor yet; its flag is
    // set directly once the model is loaded.
    ShowMotionInfo->setChecked(true);
    AddMaskButton = new QPushButton("Add mask", footer);
    AddMaskButton->setObjectName("AddMaskButton");
    DeleteMaskButton = new QPushButton("Delete mask", footer);
    DeleteMaskButton->setObjectName("DeleteMaskButton");
    ShutdownAtLowBrightness = new QCheckBox("Shutdown at low brightness", footer);
    ShutdownAtLowBrightness->setObjectName("ShutdownAtLowBrightness");
    DeleteSelectedAreaButton = new QPushButton("Delete selected area", footer);
    DeleteSelectedAreaButton->setObjectName("DeleteSelectedAreaButton");
    DeleteSelectedAreaButton->setEnabled(false);
    for (QWidget* w :
         std::initializer_list<QWidget*>{DetectorParameters, ShowMotionInfo, AddMaskButton, DeleteMaskButton,
                                         ShutdownAtLowBrightness, DeleteSelectedAreaButton})
        footerLayout->addWidget(w);
    layout->addWidget(footer);

    DeleteSelectedMaskItem = VideoMonitor->GetPopupMenu()->addAction("Delete Selected Mask");
    DeleteSelectedAreaItem = VideoMonitor->GetPopupMenu()->addAction("Delete Selected Area");
    // These stay disabled until UpdateControls finds a current layer on an editable page.
    for (QWidget* w :
         std::initializer_list<QWidget*>{SensitivityLabel, SensitivityBar, SensitivityLow, SensitivityHigh,
                                         SizeLabel, SizeBar, SizeSmall, SizeLarge})
        w->setEnabled(false);

    connect(SensitivityBar, &QSlider::valueChanged, this, [this] { SensitivityChange(); });
    connect(SizeBar, &QSlider::valueChanged, this, [this] { SizeChange(); });
    connect(AddMaskButton, &QPushButton::clicked, this, [this] { AddMaskClick(); });
    connect(DeleteMaskButton, &QPushButton::clicked, this, [this] { DeleteMaskClick(); });
    connect(DeleteSelectedMaskItem, &QAction::triggered, this, [this] { DeleteMaskClick(); });
    connect(DeleteSelectedAreaButton, &QPushButton::clicked, this, [this] { DeleteSelectedAreaClick(); });
    connect(DeleteSelectedAreaItem, &QAction::triggered, this, [this] { DeleteSelectedAreaClick(); });
    connect(RestoreDefaultsButton, &QPushButton::clicked, this, [this] { RestoreDefaultsClick(); });
    // Qt also emits currentChanged when tabs are added, removed or selected from code.
    // m_ownTabChange marks those moments, so that SelectLayer does not run while layers, tabs and
    // groups are out of step.
    connect(MaskTabs, &QTabBar::currentChanged, this, [this](int index) {
        if (!m_ownTabChange && index >= 0) SelectLayer(index);
    });
    connect(ShowMotionInfo, &QCheckBox::toggled, this, [this](bool on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The monitor is told which detector is meant before the display is switched.
        VideoMonitor->DetectorID = DetectorID;
        VideoMonitor->SetShowMotionInfo(on);
        QApplication::restoreOverrideCursor();
    });
    for (QCheckBox* box : {ShowMotionInfo, ShutdownAtLowBrightness})
        connect(box, &QCheckBox::toggled, this, [this] {
            if (m_changeCallback) m_changeCallback(this);
        });

    // The camera's "dlg" stream, bound to the detector once the pause is over.
    Video =
        new TQZAlarmDetectorVideo(this, VideoMonitor, Camera, DetectorID, kRequestDelayMs, args.RequestDelay);
    // Runs once the frame's information is kept, so FrameReceived reads the information of that
    // same frame.
    Video->OnFrame = [this](const IQZVideoFramePtr&) { FrameReceived(); };
    // The image shader has to be applied again each time the monitor creates its window; DoShow
    // covers a shader that exists already when the page is shown.
    VideoMonitor->OnCreateWnd = [this](QObject*) {
        if (Camera) Camera->ApplyImageShader(VideoMonitor->GetShader());
    };
    TQZVirtualPaper* drawing = VideoMonitor->GetPaper();
    drawing->OnSelect = [this](TQZVirtualPaper*, TQZPaperPoints* figure) {
        // The paper passes nil when the selection is cleared, which disables the button again.
        DeleteSelectedAreaButton->setEnabled(figure != nullptr && !ReadOnly);
    };

    Desc.Width = Camera->GetScaleDownWidth();
    Desc.Height = Camera->GetScaleDownHeight();
    // Sets the bars, their labels and the meter before a layer is loaded. The handlers run here
    // too, so a change callback that is set can be called while the page is still under
    // construction.
    SetBars(kBlockMotionDefaultSensitivity, SizeOfBlockPercent(kBlockMotionDefaultBlockPercent));
    LoadModel(GetStoredConfig());
    VideoMonitor->ShowMotionInfo = ShowMotionInfo->isChecked();
    UpdateControls();
    // Connected only after LoadModel has added its groups, so group changes are not answered from
    // a half-filled Desc.Layers. The comparison with Desc.Current ends the round trip when
    // SelectLayer itself activated the group.
    drawing->OnGroupChange = [this](TQZVirtualPaper*, int32_t group) {
        if (group >= 0 && group < int32_t(Desc.Layers.size()) &&
            Desc.Current != Desc.Layers[size_t(group)].get())
            SelectLayer(group);
    };
    resize(sizeHint().expandedTo(QSize(kMonitorWidth + 8, 0)));
}

// Takes down whatever can call back into the page first: the paper's handlers, then the video with
// its frame handler. Only after that are the tabs and layers they would touch emptied.
TQZAlarmBlockMotionSettingsFrame::~TQZAlarmBlockMotionSettingsFrame() {
    if (TQZVirtualPaper* paper = VideoMonitor->GetPaper()) {
        paper->OnGroupChange = nullptr;
        paper->OnSelect = nullptr;
    }
    delete Video; // the overlay off, "dlg" closed, the monitor's stream released
    Video = nullptr;
    // Stays set from here on, since removing tabs emits currentChanged and no layer may be
    // selected any more.
    m_ownTabChange = true;
    while (MaskTabs->count() > 0)
        MaskTabs->removeTab(0);
    AddMaskButton->setEnabled(false);
    VideoMonitor->setEnabled(false);
    // Unticking would otherwise run the toggled handlers, which use the monitor and report a
    // change to the owner.
    ShowMotionInfo->blockSignals(true);
    ShowMotionInfo->setChecked(false);
    // Points into an object that Desc.Layers owns, so it is cleared before the layers are.
    Desc.Current = nullptr;
    Desc.Layers.clear();
}

// Reads only the two numbers of a mask; each one that is missing or unusable takes its default, so
// a nil or empty record yields a default layer. The polygons are loaded apart from this.
void TQZAlarmBlockMotionSettingsFrame::LoadLayer(TQZLayerData& layer, const IQZDataPtr& mask) {
    double value = 0;
    // The stored value is limited to 0 to 63 before the conversion, and a fraction is cut off:
    // 32.7 counts as 32 and gives sensitivity 50.
    layer.Sensitivity =
        HasNumber(mask, "BlockDeltaThreshold", value)
            ? std::clamp(SensitivityOfBlockDeltaThreshold(int32_t(std::clamp(value, 0.0, 63.0))), 1, 100)
            : kBlockMotionDefaultSensitivity;
    // The record holds a tenth of the page's fraction: 0.025 becomes 0.25, and anything above 0.1
    // ends at 1. GetEditedConfig multiplies by 0.1 again.
    layer.BlockPercent = HasNumber(mask, "BlockPercentThreshold", value) ? std::clamp(value / 0.1, 0.0, 1.0)
                                                                         : kBlockMotionDefaultBlockPercent;
}

// Rebuilds layers and tabs from the record but does not empty the paper, so it counts on a paper
// that still has just its starting group.
void TQZAlarmBlockMotionSettingsFrame::LoadModel(const IQZDataPtr& config) {
    Desc.Current = nullptr;
    Desc.Layers.clear();
    const int32_t shutdown = config->IndexOfName("ShutdownAtLowBrightness");
    // An absent item, or one that is not a boolean, leaves the box unticked.
    ShutdownAtLowBrightness->setChecked(shutdown >= 0 && config->GetDataTypeByIndex(shutdown) == dtBoolean &&
                                        config->GetBooleanByIndex(shutdown));
    const IQZDataPtr data = FindQZData(FindQZData(config, "InnerCFG"), "Data");
    // Whatever grid size is stored, what is written is always the camera's.
    Desc.Width = Camera->GetScaleDownWidth();
    Desc.Height = Camera->GetScaleDownHeight();
    const IQZDataPtr masks = FindQZData(data, "Masks");
    TQZVirtualPaper* paper = VideoMonitor->GetPaper();
    m_ownTabChange = true;
    while (MaskTabs->count() > 0)
        MaskTabs->removeTab(0);
    std::vector<IQZDataPtr> records;
    // Entries that are not records are skipped, so a layer's index is its place among the usable
    // masks and can differ from its place in the stored list.
    for (int32_t i = 0; masks && i < masks->GetCount(); ++i)
        if (masks->GetDataTypeByIndex(i) == dtQZData) records.push_back(masks->GetQZDataByIndex(i));
    // Masks beyond the limit get no layer, so GetEditedConfig does not write them either.
    if (records.size() > size_t(kBlockMotionMaxMasks)) records.resize(size_t(kBlockMotionMaxMasks));
    // A nil record stands for one default mask without regions. The page thus has at least one
    // layer, a rule DeleteMaskClick keeps.
    if (records.empty()) records.push_back(nullptr);
    for (size_t i = 0; i < records.size(); ++i) {
        auto layer = std::make_unique<TQZLayerData>();
        layer->Index = int32_t(i);
        LoadLayer(*layer, records[i]);
        if (records[i]) {
            if (const IQZDataPtr areas = FindQZData(records[i], "Areas"))
                paper->LoadPolygonsFromQZData(areas);
        }
        // The first mask uses the group the paper starts with, so three masks need two calls. A
        // mask's polygons must be loaded before the next group is opened, or they would end up in
        // the wrong mask.
        if (i + 1 < records.size()) paper->AddGroup();
        Desc.Layers.push_back(std::move(layer));
        MaskTabs->addTab(QString("Mask %1").arg(i + 1));
    }
    m_ownTabChange = false;
    SelectLayer(0);
}

// QSlider emits valueChanged only when the value really changes. If the bar already stands at the
// wanted position, the handler is called by hand, so for values within the range it runs exactly
// once either way. The comparison has to come before setValue.
void TQZAlarmBlockMotionSettingsFrame::SetBars(int32_t sensitivity, int32_t size) {
    // Through the change handlers, so the current layer takes them (and the labels follow).
    const bool same = SensitivityBar->value() == sensitivity;
    SensitivityBar->setValue(sensitivity);
    if (same) SensitivityChange();
    const bool sameSize = SizeBar->value() == size;
    SizeBar->setValue(size);
    if (sameSize) SizeChange();
}

// An index outside the layers leaves no mask selected, and UpdateControls then disables the
// editing controls.
void TQZAlarmBlockMotionSettingsFrame::SelectLayer(int32_t index) {
    if (index < 0 || index >= int32_t(Desc.Layers.size())) {
        Desc.Current = nullptr;
    } else {
        // Set before the group is activated, so that OnGroupChange finds the layer already current
        // and does not call back in here.
        Desc.Current = Desc.Layers[size_t(index)].get();
        VideoMonitor->GetPaper()->SetActiveGroup(index, true);
    }
    UpdateControls();
}

void TQZAlarmBlockMotionSettingsFrame::UpdateControls() {
    const bool editable = Desc.Current && !ReadOnly;
    for (QWidget* w :
         std::initializer_list<QWidget*>{DeleteMaskButton, SensitivityLabel, SensitivityBar, SensitivityLow,
                                         SensitivityHigh, SizeLabel, SizeBar, SizeSmall, SizeLarge})
        w->setEnabled(editable);
    if (Desc.Current) {
        m_ownTabChange = true;
        MaskTabs->setCurrentIndex(Desc.Current->Index);
        m_ownTabChange = false;
        // Copied before SetBars, whose handlers write into the current layer. A stored 0.3 puts
        // the size bar at 10, and SizeChange then stores 10 / 32 = 0.3125; without the copy,
        // merely selecting a mask would alter it.
        const int32_t sensitivity = Desc.Current->Sensitivity;
        const int32_t size = SizeOfBlockPercent(Desc.Current->BlockPercent);
        const double blockPercent = Desc.Current->BlockPercent;
        SetBars(sensitivity, size);
        // The size bar stores position / 32; a stored value between positions stays as it was.
        Desc.Current->BlockPercent = blockPercent;
        LevelMeter->BlockPercent = blockPercent;
        LevelMeter->update();
    } else {
        // No layer is current here, so the handlers move only the labels and the meter.
        SetBars(SensitivityBar->minimum(), SizeBar->minimum());
    }
}

void TQZAlarmBlockMotionSettingsFrame::SensitivityChange() {
    if (Desc.Current) Desc.Current->Sensitivity = SensitivityBar->value();
    SensitivityLabel->setText(QString::fromStdString(Format("Sensitivity (%d)", {SensitivityBar->value()})));
    // Also reached through SetBars, so selecting another mask reports a change just as moving the
    // bar by hand does.
    if (m_changeCallback) m_changeCallback(this);
}

void TQZAlarmBlockMotionSettingsFrame::SizeChange() {
    const double blockPercent = BlockPercentOfSize(SizeBar->value());
    if (Desc.Current) Desc.Current->BlockPercent = blockPercent;
    LevelMeter->BlockPercent = blockPercent;
    LevelMeter->update();
    SizeLabel->setText(QString::fromStdString(Format("Size (%d)", {SizeBar->value()})));
    if (m_changeCallback) m_changeCallback(this);
}

// Titles count from 1 and follow the position: after the second of three masks is removed, "Mask
// 3" becomes "Mask 2".
void TQZAlarmBlockMotionSettingsFrame::RenameTabs() {
    for (int i = 0; i < MaskTabs->count(); ++i)
        MaskTabs->setTabText(i, QString("Mask %1").arg(i + 1));
}

void TQZAlarmBlockMotionSettingsFrame::AddMaskClick() {
    TQZVirtualPaper* paper = VideoMonitor->GetPaper();
    // A region still being drawn belongs to the current mask: it counts before the next mask opens.
    paper->FinishDrawnFigure();
    // A new mask is refused while any existing one has no region; the first empty one is selected
    // instead, so the user can draw in it.
    for (const auto& layer : Desc.Layers)
        if (paper->GetGroupItemCount(layer->Index) == 0) {
            ShowInfoFmt("The %dth mask is empty.", {layer->Index + 1});
            SelectLayer(layer->Index);
            return;
        }
    if (int32_t(Desc.Layers.size()) >= kBlockMotionMaxMasks) {
        ShowInfo("Only eight masks supported.");
        return;
    }
    auto layer = std::make_unique<TQZLayerData>();
    layer->Index = int32_t(Desc.Layers.size());
    // The raw pointer stays valid when the vector grows or the unique_ptr moves, because the layer
    // object itself does not move.
    Desc.Current = layer.get();
    Desc.Layers.push_back(std::move(layer));
    m_ownTabChange = true;
    MaskTabs->addTab(QString("Mask %1").arg(Desc.Current->Index + 1));
    MaskTabs->setCurrentIndex(Desc.Current->Index);
    m_ownTabChange = false;
    DeleteMaskButton->setEnabled(!ReadOnly);
    // Desc.Current is already the new layer, so the defaults reach it through the change handlers
    // and the previous mask keeps its values.
    SetBars(kBlockMotionDefaultSensitivity, SizeOfBlockPercent(kBlockMotionDefaultBlockPercent));
    // Comes after the layer is stored and current, so a group change reported by the paper finds
    // nothing left to select.
    paper->AddGroup();
    VideoMonitor->update();
    if (m_changeCallback) m_changeCallback(this);
}

void TQZAlarmBlockMotionSettingsFrame::DeleteMaskClick() {
    if (Desc.Layers.size() <= 1) {
        ShowInfo("Last mask cannot be deleted.");
        return;
    }
    if (!Desc.Current) return;
    if (!Confirm("Are you sure to delete mask?", mbYes, mbYesNo, mrYes)) return;
    TQZVirtualPaper* paper = VideoMonitor->GetPaper();
    // Kept in a local, because the erase below destroys the layer that holds it.
    const int32_t removed = Desc.Current->Index;
    m_ownTabChange = true;
    MaskTabs->removeTab(removed);
    m_ownTabChange = false;
    Desc.Current = nullptr;
    Desc.Layers.erase(Desc.Layers.begin() + removed);
    // Closes the gap so that each index equals its place in the vector again: removing 1 of 0, 1,
    // 2 turns 2 into 1. ActiveGroup still names the removed group at this point, so this must run
    // before DeleteGroup.
    for (auto& layer : Desc.Layers)
        if (layer->Index > paper->ActiveGroup) --layer->Index;
    // The handler is off while the paper drops its active group, since a group change reported in
    // the middle would select a layer before the tabs are renamed and the selection is settled.
    paper->OnGroupChange = nullptr;
    paper->DeleteGroup();
    paper->OnGroupChange = [this](TQZVirtualPaper*, int32_t group) {
        if (group >= 0 && group < int32_t(Desc.Layers.size()) &&
            Desc.Current != Desc.Layers[size_t(group)].get())
            SelectLayer(group);
    };
    RenameTabs();
    // At least one layer is left, so the upper bound is never below 0 and the clamp always yields
    // an existing mask.
    SelectLayer(std::clamp(paper->ActiveGroup, 0, int32_t(Desc.Layers.size()) - 1));
    VideoMonitor->update();
    if (m_changeCallback) m_changeCallback(this);
}

void TQZAlarmBlockMotionSettingsFrame::DeleteSelectedAreaClick() {
    TQZVirtualPaper* paper = VideoMonitor->GetPaper();
    // The popup menu entry is not disabled along with the button, so this can be called with
    // nothing selected.
    if (!paper->Selected) return;
    if (!Confirm("Are you sure to delete selected area?", mbYes, mbYesNo, mrYes)) return;
    paper->DeleteSelected();
    VideoMonitor->update();
    DeleteSelectedAreaButton->setEnabled(false);
    if (m_changeCallback) m_changeCallback(this);
}

void TQZAlarmBlockMotionSettingsFrame::RestoreDefaultsClick() {
    if (!Desc.Current) return;
    if (!Confirm("Are you sure to restore defaults ?", mbYes, mbYesNo, mrYes)) return;
    // An empty record makes LoadLayer take both defaults. The mask's regions stay as drawn.
    LoadLayer(*Desc.Current, CreateQZData());
    UpdateControls();
}

// A frame without information for the detector, or with information of another kind, sets the
// level to 0 instead of leaving the last reading on the meter.
void TQZAlarmBlockMotionSettingsFrame::FrameReceived() {
    double level = 0;
    if (auto info = std::dynamic_pointer_cast<IQZBlockMotionInfo>(Video->MotionInfo))
        level = info->GetMotionRatio();
    LevelMeter->Level = level;
    LevelMeter->update();
}

IQZDataPtr TQZAlarmBlockMotionSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    config->SetInteger("ImageScaledown", 3);
    config->SetBoolean("ShutdownAtLowBrightness", ShutdownAtLowBrightness->isChecked());
    IQZDataPtr data = config->SetNewQZData("InnerCFG")->SetNewQZData("Data");
    data->SetInteger("Width", Desc.Width);
    data->SetInteger("Height", Desc.Height);
    IQZDataPtr masks = data->SetNewQZData("Masks");
    TQZVirtualPaper* paper = VideoMonitor->GetPaper();
    // The layer's index picks its polygon group, so regions are saved with the right numbers only
    // while both lists are in step. Sensitivity 50 and a fraction of 0.25 are written as 32 and
    // 0.025.
    for (const auto& layer : Desc.Layers) {
        IQZDataPtr mask;
        masks->AddNewQZData(mask);
        mask->SetInteger("BlockDeltaThreshold", BlockDeltaThresholdOfSensitivity(layer->Sensitivity));
        mask->SetDouble("BlockPercentThreshold", layer->BlockPercent * 0.1);
        mask->SetQZData("Areas", paper->SavePolygonsToQZData(layer->Index));
    }
    return config;
}

IQZDataPtr TQZAlarmBlockMotionSettingsFrame::GetSettingsData() {
    IQZDataPtr data = CreateQZData();
    data->SetQZData("Config", GuardedEditedConfig());
    return data;
}

void TQZAlarmBlockMotionSettingsFrame::ProcessReadOnly() {
    TQZAlarmDetectorMotionSettingsFrame::ProcessReadOnly();
    // Follows the base class call so that it has the last word: the monitor stays enabled in a
    // read-only page, and only the drawing of new regions is switched off.
    VideoMonitor->setEnabled(true);
    VideoMonitor->GetPaintPaperOptions()->DisableObjectCreating = true;
}

void TQZAlarmBlockMotionSettingsFrame::DoShow() {
    TQZAlarmDetectorMotionSettingsFrame::DoShow();
    // The shader is tested because the monitor may not have one yet; OnCreateWnd applies it in
    // that case.
    if (Camera && VideoMonitor->GetShader()) Camera->ApplyImageShader(VideoMonitor->GetShader());
}

// Changes the display only: a hidden shutdown box keeps its state, and GetEditedConfig still
// writes it.
void TQZAlarmBlockMotionSettingsFrame::SetDetectorParametersVisible(bool visible) {
    DetectorParameters->setVisible(visible);
    ShutdownAtLowBrightness->setVisible(visible);
}

void TQZAlarmBlockMotionSettingsFrame::mouseMoveEvent(QMouseEvent* event) {
    TQZAlarmDetectorMotionSettingsFrame::mouseMoveEvent(event);
    unsetCursor();
    // Clears the first label found in the status bar, so a text put there does not linger once the
    // mouse is over the page itself.
    if (StatusBar)
        if (auto* panel = StatusBar->findChild<QLabel*>()) panel->clear();
}

// The returned procedure puts back the factory that was installed before, so the caller has to
// keep it for as long as the replacement should be reversible.
TQZUndoProc InstallBlockMotionFrameForCameraDialogs() {
    TQZUndoList undo;
    undo.Set(&SetAlarmDetectorMotionSettingsFrameFactory,
             [](QWidget* parent, TQZAlarmFrameChange changeCallback, QWidget* modifyDialog,
                const IQZDataPtr& definition, bool readOnly,
                QStatusBar* statusBar) -> TQZAlarmDetectorMotionSettingsFrame* {
                 TQZAlarmSettingsFrameArgs args{
                     parent, definition, readOnly, statusBar, std::move(changeCallback), modifyDialog, {}};
                 auto* frame = new TQZAlarmBlockMotionSettingsFrame(args);
                 frame->SetCaption(frame->GetFrameCaption());
                 frame->AfterConstruction();
                 if (readOnly) {
                     // A failure while switching to read-only is logged and the page is still
                     // shown and returned, so the camera dialog does not lose it.
                     try {
                         frame->ProcessReadOnly();
                     } catch (const std::exception& e) {
                         DebugPrint(frame->ClassName() + ".Create->ProcessReadOnly: " + e.what());
                     }
                 }
                 frame->show();
                 return frame;
             });
    return undo.Release();
}

#include "moc_QZAlarmDetectorMotionFrame.cpp"
