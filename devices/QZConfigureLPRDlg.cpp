#include "devices/QZConfigureLPRDlg.h"

#include <QCheckBox>
#include <utility>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include "analytics/QZPlateRecogInfo.h"
#include "analytics/QZVideoMonitor.h"
#include "comm/QZComponentCallTimeout.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZDialogVideoMonitor.h"
#include "devices/QZDialogWidgets.h"
#include "comm/QZPTZCommon.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZWorkingForm.h"
#include "video/QZDrawUtils.h"

namespace {

constexpr int kBalloonMs = 8000;
const char* const kColorHint =
    "In most cases it effects better result. \n\rBUT, it can cause wrong result,\n\rif the "
    "database is not prepared for the current plate color.";

QSpinBox* NewSpin(QWidget* parent, const char* name, int minimum, int maximum) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(minimum, maximum);
    return spin;
}

void SetEnabled(std::initializer_list<QWidget*> widgets, bool enabled) {
    for (QWidget* widget : widgets)
        widget->setEnabled(enabled);
}

// A child tree's integer; 0 when the tree or the value is missing or of another kind.
int32_t IntegerAt(const IQZDataPtr& tree, const char* name) {
    if (!tree) return 0;
    const int32_t index = tree->IndexOfName(name);
    if (index < 0) return 0;
    switch (tree->GetDataTypeByIndex(index)) {
    case dtInteger:
        return tree->GetIntegerByIndex(index);
    case dtInt64:
        return int32_t(std::clamp<int64_t>(tree->GetInt64ByIndex(index), INT32_MIN, INT32_MAX));
    default:
        return 0;
    }
}

} // namespace

std::string SecToTime(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    return Format("%d:%d:%d", {int32_t(seconds / 3600), int32_t(seconds / 60 % 60), int32_t(seconds % 60)});
}

// ---------------------------------------------------------------------------------------------------------
// Building

TConfigureLPRForm::TConfigureLPRForm(QWidget* owner) : QDialog(owner) {
    setWindowTitle("Configure License Plate Recognition");
    BuildControls();
}

TConfigureLPRForm::~TConfigureLPRForm() = default;

void TConfigureLPRForm::BuildControls() {
    resize(789, 501);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    HeaderImage = NewLabel(this, "", "HeaderImage");
    layout->addWidget(HeaderImage);
    auto* body = new QHBoxLayout;
    layout->addLayout(body, 1);

    auto* mainPanel = new QWidget(this);
    mainPanel->setObjectName("MainPanel");
    auto* mainLayout = new QVBoxLayout(mainPanel);
    VideoMonitor = new TQZVideoMonitor(mainPanel);
    VideoMonitor->setObjectName("VideoMonitor");
    VideoMonitor->setFixedSize(480, 360);
    mainLayout->addWidget(VideoMonitor);
    auto* videoRow = new QHBoxLayout;
    DeleteMaskButton = new QPushButton("&Delete selected mask", mainPanel);
    DeleteMaskButton->setObjectName("DeleteMaskButton");
    DeleteMaskButton->setEnabled(false);
    ShowInfosCheckBox = NewCheck(mainPanel, "Show infos", "ShowInfosCheckBox");
    ShowInfosCheckBox->setChecked(true);
    videoRow->addWidget(DeleteMaskButton);
    videoRow->addWidget(ShowInfosCheckBox);
    mainLayout->addLayout(videoRow);
    body->addWidget(mainPanel);

    PropPageControl = new QTabWidget(this);
    PropPageControl->setObjectName("PropPageControl");
    body->addWidget(PropPageControl, 1);

    // Properties
    auto* base = new QWidget(PropPageControl);
    base->setObjectName("BaseTab");
    auto* baseLayout = new QVBoxLayout(base);
    EnableCheckBox = NewCheck(base, "Enable License Plate Recognition", "EnableCheckBox");
    baseLayout->addWidget(EnableCheckBox);
    AcceptLicensePlateLabel = NewLabel(base, "", "AcceptLicensePlateLabel");
    AcceptLicensePlateTrackBar = NewBar(base, "AcceptLicensePlateTrackBar", 1, 25);
    AcceptMin = NewLabel(base, "1");
    AcceptMax = NewLabel(base, "25");
    AddBarRows(baseLayout, AcceptLicensePlateLabel, AcceptLicensePlateTrackBar, AcceptMin, AcceptMax);
    LimitSpeedCheckBox = NewCheck(base, "Limit speed", "LimitSpeedCheckBox");
    baseLayout->addWidget(LimitSpeedCheckBox);
    FrameCountLabel = NewLabel(base, "", "FrameCountLabel");
    FrameCountTrackbar = NewBar(base, "FrameCountTrackbar", 1, 25);
    FrameCountMin = NewLabel(base, "1");
    FrameCountMax = NewLabel(base, "25");
    AddBarRows(baseLayout, FrameCountLabel, FrameCountTrackbar, FrameCountMin, FrameCountMax);
    SelectEngineLabel = NewLabel(base, "Select engine:", "SelectEngineLabel");
    SelectEngineComboBox = new QComboBox(base);
    SelectEngineComboBox->setObjectName("SelectEngineComboBox");
    baseLayout->addWidget(SelectEngineLabel);
    baseLayout->addWidget(SelectEngineComboBox);
    EnableColorRecognizeCheckBox =
        NewCheck(base, "Enable License Plate color recognition", "EnableColorRecognizeCheckBox");
    baseLayout->addWidget(EnableColorRecognizeCheckBox);
    auto* colorRow = new QHBoxLayout;
    ColorIdentificationCheckBox =
        NewCheck(base, "Color idenitification based on database", "ColorIdentificationCheckBox");
    HintImage = NewLabel(base, "(i)", "HintImage");
    HintImage->installEventFilter(this);
    colorRow->addWidget(ColorIdentificationCheckBox);
    colorRow->addWidget(HintImage);
    baseLayout->addLayout(colorRow);
    IncludeHypenCheckbox = NewCheck(base, "Include separator into license plates", "IncludeHypenCheckbox");
    baseLayout->addWidget(IncludeHypenCheckbox);
    SeparatorCharLabel = NewLabel(base, "Separator character:", "SeparatorCharLabel");
    SeparatorCharEdit = new QLineEdit(base);
    SeparatorCharEdit->setObjectName("SeparatorCharEdit");
    SeparatorCharEdit->setMaxLength(1);
    baseLayout->addWidget(SeparatorCharLabel);
    baseLayout->addWidget(SeparatorCharEdit);
    baseLayout->addStretch();
    PropPageControl->addTab(base, "Properties");

    // Advanced
    auto* advanced = new QWidget(PropPageControl);
    advanced->setObjectName("CharactersLimitSheet");
    auto* grid = new QGridLayout(advanced);
    int row = 0;
    ImageSizeLabel = NewLabel(advanced, "Image size to use:", "ImageSizeLabel");
    ImageSizeCombo = new QComboBox(advanced);
    ImageSizeCombo->setObjectName("ImageSizeCombo");
    ImageSizeCombo->addItems({"Original", "Half", "Quarter"});
    grid->addWidget(ImageSizeLabel, row, 0);
    grid->addWidget(ImageSizeCombo, row++, 1);
    PlateSizeLabel = NewLabel(advanced, "Plate size (in pixels):", "PlateSizeLabel");
    grid->addWidget(PlateSizeLabel, row++, 0, 1, 2);
    AvgLabel = NewLabel(advanced, "Average:");
    AvgPlateSizeSpinEdit = NewSpin(advanced, "AvgPlateSizeSpinEdit", 0, 128);
    MinLabel = NewLabel(advanced, "Minimum:");
    MinPlateSizeSpinEdit = NewSpin(advanced, "MinPlateSizeSpinEdit", 0, 128);
    MaxLabel = NewLabel(advanced, "Maximum:");
    MaxPlateSizeSpinEdit = NewSpin(advanced, "MaxPlateSizeSpinEdit", 0, 128);
    for (auto [label, spin] :
         {std::pair{AvgLabel, AvgPlateSizeSpinEdit}, std::pair{MinLabel, MinPlateSizeSpinEdit},
          std::pair{MaxLabel, MaxPlateSizeSpinEdit}}) {
        grid->addWidget(label, row, 0);
        grid->addWidget(spin, row++, 1);
    }
    CharCountLabel = NewLabel(advanced, "Number of characters:", "CharCountLabel");
    grid->addWidget(CharCountLabel, row++, 0, 1, 2);
    MinCharLabel = NewLabel(advanced, "Minimum:");
    MinCharSpinEdit = NewSpin(advanced, "MinCharSpinEdit", 0, 128);
    MaxCharLabel = NewLabel(advanced, "Maximum:");
    MaxCharSpinEdit = NewSpin(advanced, "MaxCharSpinEdit", 0, 128);
    for (auto [label, spin] :
         {std::pair{MinCharLabel, MinCharSpinEdit}, std::pair{MaxCharLabel, MaxCharSpinEdit}}) {
        grid->addWidget(label, row, 0);
        grid->addWidget(spin, row++, 1);
    }
    TimeBetweenSameEventsLabel = NewLabel(
        advanced,
        "Filter identical licence plates for the given time period(sec):", "TimeBetweenSameEventsLabel");
    TimeBetweenSameEventsSpinEdit = NewSpin(advanced, "TimeBetweenSameEventsSpinEdit", 1, 10000);
    grid->addWidget(TimeBetweenSameEventsLabel, row, 0);
    grid->addWidget(TimeBetweenSameEventsSpinEdit, row++, 1);
    TimeOutLabel = NewLabel(advanced, "Timeout (ms):", "TimeOutLabel");
    TimeOutSpinEdit = NewSpin(advanced, "TimeOutSpinEdit", 50, 1500);
    PerformanceHintImage = NewLabel(advanced, "(i)", "PerformanceHintImage");
    PerformanceHintImage->installEventFilter(this);
    grid->addWidget(TimeOutLabel, row, 0);
    grid->addWidget(TimeOutSpinEdit, row, 1);
    grid->addWidget(PerformanceHintImage, row++, 2);
    grid->setRowStretch(row, 1);
    PropPageControl->addTab(advanced, "Advanced");

    // Statistics
    auto* statistics = new QWidget(PropPageControl);
    statistics->setObjectName("StatisticsSheet");
    auto* statisticsLayout = new QVBoxLayout(statistics);
    StatisticsMemo = new QPlainTextEdit(statistics);
    StatisticsMemo->setObjectName("StatisticsMemo");
    StatisticsMemo->setReadOnly(true);
    RefreshStatButton = new QPushButton("Refresh", statistics);
    RefreshStatButton->setObjectName("RefreshStatButton");
    statisticsLayout->addWidget(StatisticsMemo, 1);
    statisticsLayout->addWidget(RefreshStatButton);
    PropPageControl->addTab(statistics, "Statistics");

    JvFooter = new QWidget(this);
    JvFooter->setObjectName("JvFooter");
    auto* footerLayout = new QHBoxLayout(JvFooter);
    RestoreDefaultsButton = new QPushButton("Restore Defaults", JvFooter);
    ApplyButton = new QPushButton("Apply", JvFooter);
    OkButton = new QPushButton("Ok", JvFooter);
    CancelButton = new QPushButton("Cancel", JvFooter);
    OkButton->setDefault(true);
    footerLayout->addWidget(RestoreDefaultsButton);
    footerLayout->addStretch();
    for (QPushButton* button : {ApplyButton, OkButton, CancelButton})
        footerLayout->addWidget(button);
    layout->addWidget(JvFooter);
    ApplyDialogBranding(JvFooter);

    // Every linked control starts disabled; loading enables what its box allows.
    SetEnabled({AcceptLicensePlateLabel,
                AcceptMin,
                AcceptMax,
                AcceptLicensePlateTrackBar,
                LimitSpeedCheckBox,
                FrameCountLabel,
                FrameCountMin,
                FrameCountMax,
                FrameCountTrackbar,
                SelectEngineLabel,
                SelectEngineComboBox,
                EnableColorRecognizeCheckBox,
                ColorIdentificationCheckBox,
                HintImage,
                SeparatorCharLabel,
                SeparatorCharEdit,
                ImageSizeLabel,
                ImageSizeCombo,
                PlateSizeLabel,
                AvgLabel,
                MinLabel,
                MaxLabel,
                AvgPlateSizeSpinEdit,
                MinPlateSizeSpinEdit,
                MaxPlateSizeSpinEdit,
                CharCountLabel,
                MinCharLabel,
                MaxCharLabel,
                MinCharSpinEdit,
                MaxCharSpinEdit,
                TimeBetweenSameEventsLabel,
                TimeBetweenSameEventsSpinEdit,
                TimeOutLabel,
                TimeOutSpinEdit},
               false);

    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyClick(); });
    connect(RestoreDefaultsButton, &QPushButton::clicked, this, [this] { RestoreDefaultsClick(); });
    connect(RefreshStatButton, &QPushButton::clicked, this, [this] { RefreshStatClick(); });
    for (QCheckBox* box :
         {EnableCheckBox, LimitSpeedCheckBox, EnableColorRecognizeCheckBox, IncludeHypenCheckbox})
        connect(box, &QCheckBox::toggled, this, [this] { UpdateLinkedControls(); });
    for (QSlider* bar : {AcceptLicensePlateTrackBar, FrameCountTrackbar})
        connect(bar, &QSlider::valueChanged, this, [this] { UpdateTrackBarLabels(); });
    connect(SelectEngineComboBox, &QComboBox::activated, this, [this] { SelectEngineComboBoxChange(); });
    connect(DeleteMaskButton, &QPushButton::clicked, this, [this] {
        VideoMonitor->GetPaper()->DeleteSelected();
        DeleteMaskButton->setEnabled(false);
        VideoMonitor->update();
    });
    connect(ShowInfosCheckBox, &QCheckBox::toggled, VideoMonitor, qOverload<>(&QWidget::update));
    UpdateTrackBarLabels();
}

void TConfigureLPRForm::UpdateTrackBarLabels() {
    AcceptLicensePlateLabel->setText(QString::fromStdString(
        Format("Accept license plate after %d consecutive hits", {AcceptLicensePlateTrackBar->value()})));
    FrameCountLabel->setText(QString::fromStdString(
        Format("Frame count to recognize (in one sec) (%d)", {FrameCountTrackbar->value()})));
}

void TConfigureLPRForm::UpdateLinkedControls() {
    const bool enabled = EnableCheckBox->isChecked();
    SetEnabled({AcceptLicensePlateLabel,
                AcceptMin,
                AcceptMax,
                AcceptLicensePlateTrackBar,
                LimitSpeedCheckBox,
                SelectEngineLabel,
                SelectEngineComboBox,
                EnableColorRecognizeCheckBox,
                ImageSizeLabel,
                ImageSizeCombo,
                PlateSizeLabel,
                AvgLabel,
                MinLabel,
                MaxLabel,
                AvgPlateSizeSpinEdit,
                MinPlateSizeSpinEdit,
                MaxPlateSizeSpinEdit,
                CharCountLabel,
                MinCharLabel,
                MaxCharLabel,
                MinCharSpinEdit,
                MaxCharSpinEdit,
                TimeBetweenSameEventsLabel,
                TimeBetweenSameEventsSpinEdit,
                TimeOutLabel,
                TimeOutSpinEdit},
               enabled);
    SetEnabled({FrameCountLabel, FrameCountMin, FrameCountMax, FrameCountTrackbar},
               LimitSpeedCheckBox->isChecked());
    SetEnabled({ColorIdentificationCheckBox, HintImage}, EnableColorRecognizeCheckBox->isChecked());
    HintImage->setVisible(EnableColorRecognizeCheckBox->isChecked());
    SetEnabled({SeparatorCharLabel, SeparatorCharEdit}, IncludeHypenCheckbox->isChecked());
    if (ReadOnly) ApplyReadOnly();
}

void TConfigureLPRForm::ApplyReadOnly() {
    // Watching stays possible: the video, its info switch, the statistics and "Cancel".
    for (QWidget* page : {PropPageControl->widget(0), PropPageControl->widget(1)})
        for (QWidget* widget : page->findChildren<QWidget*>())
            widget->setEnabled(false);
    SetEnabled({OkButton, ApplyButton, RestoreDefaultsButton, DeleteMaskButton}, false);
    VideoMonitor->GetPaintPaperOptions()->DisableObjectCreating = true;
}

bool TConfigureLPRForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter) {
        // The colour hint only while colour recognition is on; the performance hint's text is never filled.
        const QString text = watched == HintImage && EnableColorRecognizeCheckBox->isChecked()
                                 ? BalloonHintText
                             : watched == PerformanceHintImage ? PerformanceHintText
                                                               : QString();
        if (!text.isEmpty())
            QToolTip::showText(static_cast<QWidget*>(watched)->mapToGlobal(QPoint(0, 0)), text,
                               static_cast<QWidget*>(watched), QRect(), kBalloonMs);
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------------------
// Settings

void TConfigureLPRForm::LoadFromQZData(const IQZDataPtr& settings) {
    if (!settings) return;
    EnableCheckBox->setChecked(settings->GetBoolean("Enabled", false));
    AcceptLicensePlateTrackBar->setValue(settings->GetInteger("ConsecutiveHitCount", 1));
    const int32_t fps = settings->GetInteger("RunningFPS", 4);
    LimitSpeedCheckBox->setChecked(fps != 0);
    FrameCountTrackbar->setValue(fps == 0 ? 1 : fps);
    TimeOutSpinEdit->setValue(settings->GetInteger("Timeout", 500));
    TimeBetweenSameEventsSpinEdit->setValue(settings->GetInteger("FilterEventsTimeoutMs", 10000) / 1000);
    AvgPlateSizeSpinEdit->setValue(settings->GetInteger("AvgSize", 15));
    MinPlateSizeSpinEdit->setValue(settings->GetInteger("MinSize", 9));
    MaxPlateSizeSpinEdit->setValue(settings->GetInteger("MaxSize", 64));
    MinCharSpinEdit->setValue(settings->GetInteger("MinNumOfChar", 6));
    MaxCharSpinEdit->setValue(settings->GetInteger("MaxNumOfChar", 7));
    const int32_t scale = settings->GetInteger("ScaleDown", 2);
    ImageSizeCombo->setCurrentIndex(scale == 1 ? 0 : scale == 4 ? 2 : 1);
    const int engine =
        SelectEngineComboBox->findText(QString::fromStdString(settings->GetString("EngineToUse", "")));
    SelectEngineComboBox->setCurrentIndex(engine >= 0 ? engine
                                                      : (SelectEngineComboBox->count() > 0 ? 0 : -1));
    EnableColorRecognizeCheckBox->setChecked(settings->GetBoolean("EnabledColorRecognize", false));
    ColorIdentificationCheckBox->setChecked(settings->GetBoolean("EnabledColorRecognizeDatabase", false));
    IncludeHypenCheckbox->setChecked(settings->GetBoolean("IncludeSeparator", false));
    SeparatorCharEdit->setText(QString::fromStdString(settings->GetString("SeparatorChar", "-")));
    BalloonHintText = kColorHint;
    PerformanceHintText.clear();
    UpdateTrackBarLabels();
    UpdateLinkedControls();
}

IQZDataPtr TConfigureLPRForm::SaveToQZData() {
    IQZDataPtr settings = CreateQZData();
    settings->SetBoolean("Enabled", EnableCheckBox->isChecked());
    settings->SetInteger("ConsecutiveHitCount", AcceptLicensePlateTrackBar->value());
    settings->SetInteger("RunningFPS", LimitSpeedCheckBox->isChecked() ? FrameCountTrackbar->value() : 0);
    settings->SetInteger("Timeout", TimeOutSpinEdit->value());
    settings->SetInteger("FilterEventsTimeoutMs", TimeBetweenSameEventsSpinEdit->value() * 1000);
    settings->SetInteger("AvgSize", AvgPlateSizeSpinEdit->value());
    settings->SetInteger("MinSize", MinPlateSizeSpinEdit->value());
    settings->SetInteger("MaxSize", MaxPlateSizeSpinEdit->value());
    settings->SetInteger("MinNumOfChar", MinCharSpinEdit->value());
    settings->SetInteger("MaxNumOfChar", MaxCharSpinEdit->value());
    const int sizeRow = ImageSizeCombo->currentIndex();
    settings->SetInteger("ScaleDown", sizeRow == 0 ? 1 : sizeRow == 2 ? 4 : 2);
    settings->SetString("EngineToUse", SelectEngineComboBox->currentText().toStdString());
    settings->SetBoolean("EnabledColorRecognize", EnableColorRecognizeCheckBox->isChecked());
    settings->SetBoolean("EnabledColorRecognizeDatabase", ColorIdentificationCheckBox->isChecked());
    settings->SetBoolean("IncludeSeparator", IncludeHypenCheckbox->isChecked());
    if (IncludeHypenCheckbox->isChecked())
        settings->SetString("SeparatorChar", SeparatorCharEdit->text().toStdString());
    if (TQZPaperRectangle* rectangle = VideoMonitor->GetPaper()->GetRectangle(0)) {
        const TQZRect mask = ConvertScreenRectToVirtual(
            {rectangle->GetLeft(), rectangle->GetTop(), rectangle->GetRight(), rectangle->GetBottom()},
            QSize(VideoMonitor->width(), VideoMonitor->width()));
        IQZDataPtr tree = settings->SetNewQZData("Mask");
        tree->SetInteger("Left", mask.Left);
        tree->SetInteger("Top", mask.Top);
        tree->SetInteger("Right", mask.Right);
        tree->SetInteger("Bottom", mask.Bottom);
    }
    return settings;
}

void TConfigureLPRForm::FillStatistics(const IQZDataPtr& statistics) {
    QStringList lines;
    const auto indented = [&lines](const std::string& text) { lines << QString::fromStdString("  " + text); };
    lines << "Engine";
    if (!statistics->GetBoolean("Installed", false)) {
        indented("Not installed.");
    } else {
        indented("Installed.");
        const IQZDataPtr operation = FindQZData(*statistics, "Operation");
        const std::string status = operation ? operation->GetString("Status", "") : std::string();
        if (status == "esWorking")
            indented("Status: Working");
        else if (status == "esHanging")
            indented(Format("Status: Hanging for %s",
                            {SecToTime(IntegerAt(operation, "TickSinceLastRun") / 1000)}));
        const int32_t resets = IntegerAt(operation, "ResetCount"),
                      failed = IntegerAt(operation, "ResetFailCount");
        indented(Format("Reset count: %d (%d failed)", {resets + failed, failed}));
        const IQZDataPtr runTime = FindQZData(*statistics, "RunTime");
        const IQZDataPtr delay = FindQZData(*statistics, "Delay");
        lines << ""
              << "Recognition";
        indented(Format("Count: %d", {IntegerAt(statistics, "IterationCount")}));
        indented(Format("Time (min/max/avg): %d / %d / %d ms",
                        {IntegerAt(runTime, "Min"), IntegerAt(runTime, "Max"), IntegerAt(runTime, "Avg")}));
        indented(Format("Timed out: %d", {IntegerAt(runTime, "FailDueLowTimeout")}));
        lines << ""
              << "Delay";
        indented(Format("Time (max/avg): %d / %d ms", {IntegerAt(delay, "Max"), IntegerAt(delay, "Avg")}));
    }
    StatisticsMemo->setPlainText(lines.join('\n'));
}

void TConfigureLPRForm::FillEnginesCombo() {
    SelectEngineComboBox->clear();
    if (!Site) return;
    IQZDataPtr answer =
        Site->CallComponentProc("PlateRecogMgr", "GetEngineList", nullptr, kQZComponentCallTimeout);
    IQZDataPtr engines = answer ? FindQZData(*answer, "Engines") : nullptr;
    if (!engines) return;
    if (IQZDataPtr names = FindQZData(*engines, "EngineNames"))
        for (int32_t i = 0; i < names->GetCount(); ++i)
            if (names->GetDataTypeByIndex(i) == dtString)
                SelectEngineComboBox->addItem(QString::fromStdString(names->GetStringByIndex(i)));
    const int32_t active = engines->GetInteger("ActiveEngineIndex", 0);
    SelectEngineComboBox->setCurrentIndex(active >= 0 && active < SelectEngineComboBox->count() ? active
                                                                                                : -1);
}

void TConfigureLPRForm::SelectEngineComboBoxChange() {
    TimeOutSpinEdit->setValue(SelectEngineComboBox->currentText().contains("arab", Qt::CaseSensitive) ? 500
                                                                                                      : 150);
}

// ---------------------------------------------------------------------------------------------------------
// Buttons

void TConfigureLPRForm::ApplyClick() {
    if (!OnApply || ReadOnly) return;
    OnApply(SaveToQZData(), HandlerData);
    // The stream asks for the detector's information anew, so the overlay shows the new settings.
    VideoMonitor->RequestMotionInfo(false);
    VideoMonitor->RequestMotionInfo(true);
}

void TConfigureLPRForm::RestoreDefaultsClick() {
    if (ReadOnly || !Confirm("Are you sure to restore defaults ?", mbNo, mbYesNo, mrYes)) return;
    VideoMonitor->GetPaper()->Clear();
    DeleteMaskButton->setEnabled(false);
    LoadFromQZData(CreateQZData());
}

void TConfigureLPRForm::RefreshStatClick() {
    if (!Camera) return;
    StartWorking("Refreshing statistics", "Working...", false);
    try {
        IQZDataPtr settings = Camera->GetPlateRecognation();
        if (IQZDataPtr statistics = settings ? FindQZData(*settings, "PerformanceStatistics") : nullptr)
            FillStatistics(statistics);
    } catch (...) {
        EndWorking();
        throw;
    }
    EndWorking();
}

void TConfigureLPRForm::PaintVideo(TQZDirectX* directX) {
    auto info = std::dynamic_pointer_cast<IQZPlateRecogInfo>(PlateInfo);
    if (!directX || !ShowInfosCheckBox->isChecked() || !info) return;
    info->SetShowMask(false);
    info->SetTextureID(VideoMonitor->GetShader() ? VideoMonitor->GetShader()->SurfaceId : -1);
    const TQZRect client = VideoMonitor->ClientRect();
    info->Render(directX, CreateRenderDataWithZoom({float(client.Left), float(client.Top),
                                                    float(client.Right), float(client.Bottom)},
                                                   {0, 0, 1, 1}, false));
}

// ---------------------------------------------------------------------------------------------------------
// Running

bool TConfigureLPRForm::Execute(TQZBaseClientCamera* camera, IQZDataPtr& settings, IQZSiteConnectionPtr site,
                                bool readOnly, TQZLPRApplyHandler onApply, void* handlerData,
                                const TQZConfigureLPRRunProc& run) {
    Camera = camera;
    Site = std::move(site);
    OnApply = std::move(onApply);
    HandlerData = handlerData;
    ReadOnly = readOnly;
    struct TUnbind {
        TConfigureLPRForm* Form;
        ~TUnbind() {
            try {
                ClearVideoMonitor(Form->VideoMonitor, Form->Camera);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    } unbind{this};
    if (!camera) ApplyButton->hide();
    if (!OnApply) ApplyButton->hide();
    TQZVideoMonitorHandlers handlers;
    handlers.OnCreateWnd = [this](QObject*) {
        if (Camera) Camera->ApplyImageShader(VideoMonitor->GetShader());
    };
    handlers.OnImageReceive = [this](const IQZVideoStreamPtr&, const IQZVideoFramePtr& frame) {
        PlateInfo = frame ? frame->GetMotionInfos().GetInfoByID(kQZLPRDetectorID) : nullptr;
    };
    handlers.OnSelect = [this](TQZVirtualPaper*, TQZPaperPoints* figure) {
        DeleteMaskButton->setEnabled(!ReadOnly && dynamic_cast<TQZPaperRectangle*>(figure) != nullptr);
    };
    handlers.OnPaint = [this](TQZDirectX* directX) { PaintVideo(directX); };
    ConfigureVideoMonitor(VideoMonitor, camera, kQZLPRDetectorID, std::move(handlers));
    TQZPaintPaperOptions* paper = VideoMonitor->GetPaintPaperOptions();
    paper->EnablePaintPaper = true;
    paper->SetPaintPaperMode(pmRectangle);
    paper->SetMaxPaintObject(1);
    VideoMonitor->PopUpMenuEnabled = true;
    DeleteMaskButton->setEnabled(false);
    FillEnginesCombo();

    LoadFromQZData(settings);
    if (IQZDataPtr mask = settings ? FindQZData(*settings, "Mask") : nullptr)
        VideoMonitor->GetPaper()->AddRectangle({mask->GetInteger("Left", 0), mask->GetInteger("Top", 0)},
                                               {mask->GetInteger("Right", 0), mask->GetInteger("Bottom", 0)},
                                               true);
    if (IQZDataPtr statistics = settings ? FindQZData(*settings, "PerformanceStatistics") : nullptr)
        FillStatistics(statistics);
    if (ReadOnly) ApplyReadOnly();

    const bool ok = (run ? run(*this) : exec()) == QDialog::Accepted;
    if (ok) settings = SaveToQZData();
    return ok;
}

bool ConfigureLPRExecute(TQZBaseClientCamera* camera, IQZDataPtr& settings, IQZSiteConnectionPtr site,
                         bool readOnly, TQZLPRApplyHandler onApply, void* handlerData,
                         const TQZConfigureLPRRunProc& run) {
    settings = nullptr;
    try {
        TConfigureLPRForm form;
        if (camera) {
            settings = camera->GetPlateRecognation();
            if (!settings) return false;
        } else {
            settings = CreateQZData();
        }
        return form.Execute(camera, settings, std::move(site), readOnly, std::move(onApply), handlerData,
                            run);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

void RegisterConfigureLPRDialog(TQZConfigureLPRRunProc run) {
    SetCameraDialogEntry(cdPlateRecognition, [run = std::move(run)](TQZCameraDialogArgs& args) {
        TQZLPRApplyHandler onApply;
        if (args.Apply)
            onApply = [apply = args.Apply](const IQZDataPtr& settings, void*) { apply(settings); };
        IQZDataPtr settings;
        const bool ok = ConfigureLPRExecute(&args.Camera, settings, args.Host, args.ReadOnly,
                                            std::move(onApply), nullptr, run);
        args.Data = ok ? settings : nullptr;
        return ok;
    });
}

#include "moc_QZConfigureLPRDlg.cpp"
