// The export dialog, the single-frame dialog and the progress page (QZExportVideoFrm.h).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "comm/QZConfigStorage.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZQtText.h"
#include "platform/codec/QZAviFile.h"
#include "playback/export/QZAviWriter.h"
#include "playback/export/QZExportVideoFrm.h"
#include "playback/export/QZLiveVideoExporter.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientVideoMonitoring.h"
#include "supportlib/qzimage.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZSiteConnectionAddressDialog.h"
#include "uikit/QZFrameServices.h"
#include "video/QZDirectX.h"
#include "video/QZImageShader.h"

namespace {

// ReadSetting and WriteSetting both open this section of LocalConfig. Renaming it on its own would
// make the dialog forget the stored folders and the stored frame extension, because they would no
// longer be found under the new name.
constexpr char kSettingsSection[] = "ClientExporter";
// Upper end of the split box, its starting value, and the fixed limit that FillOptions gives the
// Frames tab, which has no split box of its own.
constexpr int32_t kSplitLimitMax = 2032;
// The 300-second entry ("5 min").
constexpr int32_t kDefaultIntervalIndex = 4;

// Goes from UTC to local file time before decoding, so the pickers show the operator's wall clock.
// UTCTimeOf is the reverse path. The two have to stay mirror images, because SetInterval writes
// the pickers through this one and GetInterval reads them back through the other.
QDateTime LocalDateTime(TUTCTime time) {
    const TFileTimeFields f = DecodeFileTime(UTCTimeToLocalFileTime(time));
    return QDateTime(QDate(f.Year, f.Month, f.Day), QTime(f.Hour, f.Minute, f.Second, f.Millisecond));
}

TUTCTime UTCTimeOf(const QDate& date, const QTime& time) {
    return LocalFileTimeToUTCTime(EncodeFileTime(date.year(), date.month(), date.day(), time.hour(),
                                                 time.minute(), time.second(), time.msec()));
}

// The folder part of a name, with a trailing separator; empty for none.
std::string FolderOf(const std::string& name) {
    // Both separators count, and the one found stays in the result: "/out/a.avi" gives "/out/" and
    // "a.avi" gives an empty string. Callers depend on that, since
    // name.substr(FolderOf(name).size()) is then exactly the last part without a leading
    // separator.
    const auto slash = name.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string WithTrailingSlash(std::string folder) {
    // An empty folder stays empty. Adding a slash to it would turn a relative name such as "a.avi"
    // into "/a.avi", a file in the root.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder;
}

// Backs the Choose callbacks set in the constructor. With folder set it picks an existing
// directory and the filter is unused; otherwise it is a save dialog that opens in the folder of
// current with its last part already filled in. An empty result means the operator cancelled, and
// callers then leave their field as it was.
std::string FileDialog(QWidget* parent, const std::string& current, const QString& filter, bool folder) {
    QFileDialog dialog(parent);
    // Qt wants this option set before other properties of the dialog change, so it stays ahead of
    // the file mode, filter and directory calls.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setDirectory(QText(current));
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(filter);
        dialog.setDirectory(QText(FolderOf(current)));
        dialog.selectFile(QText(current.substr(FolderOf(current).size())));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

// There is at most one progress window, and this pointer tracks it without owning it. QPointer
// turns null by itself when the form is destroyed, so the progress functions below test for null
// rather than keep a flag, and deleting through it twice does no harm.
QPointer<TQZExportVideoForm> g_progressForm;

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Building

TQZExportVideoForm::TQZExportVideoForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ExportVideoForm"));
    setWindowTitle(QStringLiteral("Export"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    // InitForCameras and ConfCompButtonClick dereference this without a check, so it has to exist
    // from construction on. The real codec values are filled in by InitForCameras.
    CompressOptions = std::make_unique<AVICOMPRESSOPTIONS>();
    BuildControls();
    // The choosers are callable members, so a caller can replace the dialogs without touching the
    // button handlers. The filter is worked out when the dialog opens, not here, because the Init
    // methods fill Cameras later: more than one camera asks for a descriptor file, otherwise for
    // an avi.
    ChooseVideoFile = [this](const std::string& current) {
        return FileDialog(this, current,
                          Cameras.size() > 1 ? QStringLiteral("Quorvane multiple export descriptor (*.qzv)")
                                             : QStringLiteral("avi (*.avi)"),
                          false);
    };
    ChooseQVCFile = [this](const std::string& current) {
        return FileDialog(this, current, QStringLiteral("Quorvane Virtual Device (*.qvc3)"), false);
    };
    ChooseDirectory = [this](const std::string& current) { return FileDialog(this, current, {}, true); };
    ChooseFrameFile = [this](const std::string& current) {
        return FileDialog(
            this, current,
            QStringLiteral("Windows Bitmap (*.Bmp);;Jpeg (*.jpg);;PNG (*.png);;DirectX Surface Format "
                           "(*.dds)"),
            false);
    };
}

TQZExportVideoForm::~TQZExportVideoForm() = default;

// Builds the controls for both uses of the form once: the single-frame page, the three export tabs
// and the progress page. The Init methods then choose which page shows. Qt parents own the
// widgets, so the member pointers are plain references that stay valid as long as the form does.
void TQZExportVideoForm::BuildControls() {
    // Returns the plain QWidget pointer, so it can be used inline for bare pages and labels.
    // Controls kept in a member of a more specific type are assigned first and named in a second
    // call.
    auto named = [](QWidget* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    auto* layout = new QVBoxLayout(this);
    LogoImage = CreateDialogHeaderImage(this);
    LogoImage->setObjectName(QStringLiteral("LogoImage"));
    layout->addWidget(LogoImage);
    PageList = new QStackedWidget(this);
    named(PageList, "PageList");
    layout->addWidget(PageList);

    // ---- properties page ----
    PropertiesPage = named(new QWidget(PageList), "PropertiesPage");
    auto* properties = new QVBoxLayout(PropertiesPage);
    VideoFramePageList = new QStackedWidget(PropertiesPage);
    named(VideoFramePageList, "VideoFramePageList");
    properties->addWidget(VideoFramePageList);

    ExportFramePageList = named(new QWidget(VideoFramePageList), "ExportFramePageList");
    auto* framePage = new QVBoxLayout(ExportFramePageList);
    PaintBoxImage = new QLabel(ExportFramePageList);
    named(PaintBoxImage, "PaintBoxImage");
    PaintBoxImage->setFixedSize(400, 300);
    PaintBoxImage->setScaledContents(true);
    framePage->addWidget(PaintBoxImage);
    FrameResolutionLabel = new QLabel(QStringLiteral("0x0"), ExportFramePageList);
    named(FrameResolutionLabel, "FrameResolutionLabel");
    FrameResolutionLabel->hide();
    framePage->addWidget(FrameResolutionLabel);
    ApplyClientAdjCheckBoxFrame =
        new QCheckBox(QStringLiteral("Apply client adjustment"), ExportFramePageList);
    named(ApplyClientAdjCheckBoxFrame, "ApplyClientAdjCheckBoxFrame");
    framePage->addWidget(ApplyClientAdjCheckBoxFrame);
    VideoFramePageList->addWidget(ExportFramePageList);

    ExportVideoPageList = named(new QWidget(VideoFramePageList), "ExportVideoPageList");
    auto* videoPage = new QVBoxLayout(ExportVideoPageList);
    PageControl = new QTabWidget(ExportVideoPageList);
    named(PageControl, "PageControl");
    // Every tab caption shows whole: the dialog is at least as wide as the tab row.
    PageControl->setUsesScrollButtons(false);
    PageControl->setElideMode(Qt::ElideNone);
    videoPage->addWidget(PageControl);
    VideoFramePageList->addWidget(ExportVideoPageList);

    // Builds the period block shared by the Video and Frames tabs and hands the new widgets back
    // through the reference parameters. The names array must be in the order begin date, begin
    // time, end date, end time. The block takes grid rows 0 and 1, which is why both tabs place
    // their own controls from row 2 down.
    auto pickers = [&](QWidget* tab, QGridLayout* grid, const char* beginLabel, const char* endLabel,
                       const char* names[4], QLabel*& begin, QLabel*& end, QDateEdit*& beginDate,
                       QTimeEdit*& beginTime, QDateEdit*& endDate, QTimeEdit*& endTime) {
        begin = new QLabel(QStringLiteral("Beginning of export"), tab);
        named(begin, beginLabel);
        end = new QLabel(QStringLiteral("End of export"), tab);
        named(end, endLabel);
        beginDate = new QDateEdit(tab);
        named(beginDate, names[0]);
        beginTime = new QTimeEdit(tab);
        named(beginTime, names[1]);
        endDate = new QDateEdit(tab);
        named(endDate, names[2]);
        endTime = new QTimeEdit(tab);
        named(endTime, names[3]);
        for (QDateEdit* date : {beginDate, endDate}) {
            date->setCalendarPopup(true);
            date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        }
        for (QTimeEdit* time : {beginTime, endTime})
            time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        grid->addWidget(begin, 0, 0);
        grid->addWidget(beginDate, 0, 1);
        grid->addWidget(beginTime, 0, 2);
        grid->addWidget(end, 1, 0);
        grid->addWidget(endDate, 1, 1);
        grid->addWidget(endTime, 1, 2);
    };

    // Video tab.
    ExportVideoTabSheet = named(new QWidget(PageControl), "ExportVideoTabSheet");
    auto* video = new QGridLayout(ExportVideoTabSheet);
    const char* videoPickers[4] = {"BeginVideoExportDatePicker", "BeginVideoExportTimePicker",
                                   "EndVideoExportDatePicker", "EndVideoExportTimePicker"};
    pickers(ExportVideoTabSheet, video, "BeginVideoExportLabel", "EndVideoExportLabel", videoPickers,
            BeginVideoExportLabel, EndVideoExportLabel, BeginVideoExportDatePicker,
            BeginVideoExportTimePicker, EndVideoExportDatePicker, EndVideoExportTimePicker);
    video->addWidget(named(new QLabel(QStringLiteral("Output file"), ExportVideoTabSheet), "OutputFileLabel"),
                     2, 0);
    OutputFileEdit = new QLineEdit(ExportVideoTabSheet);
    named(OutputFileEdit, "OutputFileEdit");
    // Read-only, so the operator changes the name through the button's dialog and cannot type a
    // path here. The text otherwise comes from InitOutputNames.
    OutputFileEdit->setReadOnly(true);
    video->addWidget(OutputFileEdit, 2, 1);
    OutputFileButton = new QPushButton(QStringLiteral("..."), ExportVideoTabSheet);
    named(OutputFileButton, "OutputFileButton");
    video->addWidget(OutputFileButton, 2, 2);
    ConfCompButton = new QPushButton(QStringLiteral("Configure compression"), ExportVideoTabSheet);
    named(ConfCompButton, "ConfCompButton");
    video->addWidget(ConfCompButton, 3, 1);
    video->addWidget(named(new QLabel(QStringLiteral("Target FPS"), ExportVideoTabSheet), "TargetFPSLabel"),
                     4, 0);
    TargetFPSSpinEdit = new QSpinBox(ExportVideoTabSheet);
    named(TargetFPSSpinEdit, "TargetFPSSpinEdit");
    TargetFPSSpinEdit->setRange(1, 30);
    TargetFPSSpinEdit->setValue(5);
    video->addWidget(TargetFPSSpinEdit, 4, 1);
    video->addWidget(
        named(new QLabel(QStringLiteral("Split file limit (MB)"), ExportVideoTabSheet), "SplitFileLabel"), 5,
        0);
    SplitFileSpinEdit = new QSpinBox(ExportVideoTabSheet);
    named(SplitFileSpinEdit, "SplitFileSpinEdit");
    SplitFileSpinEdit->setRange(64, kSplitLimitMax);
    SplitFileSpinEdit->setValue(kSplitLimitMax);
    video->addWidget(SplitFileSpinEdit, 5, 1);
    KeyFrameExportCheckBox = new QCheckBox(QStringLiteral("Frame frequency"), ExportVideoTabSheet);
    named(KeyFrameExportCheckBox, "KeyFrameExportCheckBox");
    KeyFrameExportCheckBox->setToolTip(
        QStringLiteral("Select the amount of time between two consecutive frames"));
    video->addWidget(KeyFrameExportCheckBox, 6, 0);
    // Adding it to the grid below reparents the box to the Video tab, so the parent given here is
    // temporary. Although it sits on that tab, FillOptions reads it through GetFrameInterval for
    // frame export as well.
    KeyFrameExportIntervalCombo = new QComboBox(PropertiesPage);
    named(KeyFrameExportIntervalCombo, "KeyFrameExportIntervalCombo");
    KeyFrameExportIntervalCombo->setEnabled(false);
    video->addWidget(KeyFrameExportIntervalCombo, 6, 1);
    ProcessClientAdjVideoCheckBox =
        new QCheckBox(QStringLiteral("Apply client adustment"), ExportVideoTabSheet);
    named(ProcessClientAdjVideoCheckBox, "ProcessClientAdjVideoCheckBox");
    video->addWidget(ProcessClientAdjVideoCheckBox, 7, 0, 1, 2);
    RealTimeCheckBox = new QCheckBox(QStringLiteral("Time synchronization"), ExportVideoTabSheet);
    named(RealTimeCheckBox, "RealTimeCheckBox");
    video->addWidget(RealTimeCheckBox, 8, 0, 1, 2);
    WarnImage = new QLabel(QStringLiteral("\u26A0"), ExportVideoTabSheet);
    named(WarnImage, "WarnImage");
    WarnImage->hide();
    // A QLabel has no hover signal, so eventFilter watches for the mouse entering the sign and
    // shows the hint again after it has timed out.
    WarnImage->installEventFilter(this);
    video->addWidget(WarnImage, 8, 2);
    VideoScaleDownLabel = new QLabel(QStringLiteral("Scaledown"), ExportVideoTabSheet);
    named(VideoScaleDownLabel, "VideoScaleDownLabel");
    VideoScaleDownCombo = new QComboBox(ExportVideoTabSheet);
    named(VideoScaleDownCombo, "VideoScaleDownCombo");
    // FillOptions uses the position and not the text: the factor is 1 shifted left by the index.
    // Entries must therefore stay consecutive powers of two starting at 1. The box is hidden on
    // this tab and stays at index 0 unless code changes it, which gives a factor of 1.
    VideoScaleDownCombo->addItems({"1", "2", "4", "8"});
    VideoScaleDownLabel->hide();
    VideoScaleDownCombo->hide();
    video->addWidget(VideoScaleDownLabel, 9, 0);
    video->addWidget(VideoScaleDownCombo, 9, 1);
    PageControl->addTab(ExportVideoTabSheet, QStringLiteral("Export as video"));

    // Frames tab.
    ExportFramesTabSheet = named(new QWidget(PageControl), "ExportFramesTabSheet");
    auto* frames = new QGridLayout(ExportFramesTabSheet);
    const char* framePickers[4] = {"BeginFrameExportDatePicker", "BeginFrameExportTimePicker",
                                   "EndFrameExportDatePicker", "EndFrameExportTimePicker"};
    pickers(ExportFramesTabSheet, frames, "BeginFrameExportLabel", "EndFrameExportLabel", framePickers,
            BeginFrameExportLabel, EndFrameExportLabel, BeginFrameExportDatePicker,
            BeginFrameExportTimePicker, EndFrameExportDatePicker, EndFrameExportTimePicker);
    frames->addWidget(
        named(new QLabel(QStringLiteral("Output directory"), ExportFramesTabSheet), "OutputDirectoryLabel"),
        2, 0);
    OutputDirectoryEdit = new QLineEdit(ExportFramesTabSheet);
    named(OutputDirectoryEdit, "OutputDirectoryEdit");
    OutputDirectoryEdit->setReadOnly(true);
    frames->addWidget(OutputDirectoryEdit, 2, 1);
    BrowseButton = new QPushButton(QStringLiteral("..."), ExportFramesTabSheet);
    named(BrowseButton, "BrowseButton");
    frames->addWidget(BrowseButton, 2, 2);
    frames->addWidget(
        named(new QLabel(QStringLiteral("Counter start"), ExportFramesTabSheet), "StartCounterLabel"), 3, 0);
    StartCounterEdit = new QLineEdit(QStringLiteral("0"), ExportFramesTabSheet);
    named(StartCounterEdit, "StartCounterEdit");
    // Eighteen digits is the longest run that cannot overflow: the largest, 999999999999999999, is
    // below the signed 64-bit limit of about 9.22e18, so toLongLong in FillOptions succeeds. An
    // empty field converts to 0.
    StartCounterEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,18}")), StartCounterEdit));
    frames->addWidget(StartCounterEdit, 3, 1);
    LimitFramesCheckbox = new QCheckBox(QStringLiteral("Limit saved frame count"), ExportFramesTabSheet);
    named(LimitFramesCheckbox, "LimitFramesCheckbox");
    LimitFramesEdit = new QLineEdit(ExportFramesTabSheet);
    named(LimitFramesEdit, "LimitFramesEdit");
    LimitFramesCheckbox->hide();
    LimitFramesEdit->hide();
    frames->addWidget(LimitFramesCheckbox, 4, 0);
    frames->addWidget(LimitFramesEdit, 4, 1);
    frames->addWidget(
        named(new QLabel(QStringLiteral("Scaledown"), ExportFramesTabSheet), "FrameScaleDownLabel"), 5, 0);
    FrameScaleDownCombo = new QComboBox(ExportFramesTabSheet);
    named(FrameScaleDownCombo, "FrameScaleDownCombo");
    FrameScaleDownCombo->addItems({"1", "2", "4", "8"});
    frames->addWidget(FrameScaleDownCombo, 5, 1);
    SaveOptionsGroupBox = new QGroupBox(QStringLiteral("Save options"), ExportFramesTabSheet);
    named(SaveOptionsGroupBox, "SaveOptionsGroupBox");
    auto* save = new QGridLayout(SaveOptionsGroupBox);
    save->addWidget(
        named(new QLabel(QStringLiteral("Target format"), SaveOptionsGroupBox), "SaveTargetFormatLabel"), 0,
        0);
    BMPRadioButton = new QRadioButton(QStringLiteral("BMP"), SaveOptionsGroupBox);
    JPGRadioButton = new QRadioButton(QStringLiteral("JPG"), SaveOptionsGroupBox);
    PNGRadioButton = new QRadioButton(QStringLiteral("PNG"), SaveOptionsGroupBox);
    DDSRadioButton = new QRadioButton(QStringLiteral("DDS"), SaveOptionsGroupBox);
    // The order BMP, JPG, PNG, DDS is shared by these names, by the loop below, and by the loop in
    // FillOptions that indexes kExportFrameExtensions. A new format has to be added at the same
    // position in each. Since column starts at 1, column - 1 is the index here.
    const char* radioNames[4] = {"BMPRadioButton", "JPGRadioButton", "PNGRadioButton", "DDSRadioButton"};
    int column = 1;
    for (QRadioButton* radio : {BMPRadioButton, JPGRadioButton, PNGRadioButton, DDSRadioButton}) {
        named(radio, radioNames[column - 1]);
        // The buttons keep each other in step themselves (none checked is possible).
        radio->setAutoExclusive(false);
        // Uses clicked and not toggled, because FormatClicked calls setChecked on the other
        // buttons. That emits toggled but not clicked, so the handler does not call itself again.
        connect(radio, &QRadioButton::clicked, this, [this, radio] { FormatClicked(radio); });
        save->addWidget(radio, 0, column++);
    }
    BMPRadioButton->setChecked(true);
    JPegComQualityLabel = new QLabel(SaveOptionsGroupBox);
    named(JPegComQualityLabel, "JPegComQualityLabel");
    save->addWidget(JPegComQualityLabel, 1, 0, 1, 2);
    JPegCompQualityTrackBar = new QSlider(Qt::Horizontal, SaveOptionsGroupBox);
    named(JPegCompQualityTrackBar, "JPegCompQualityTrackBar");
    JPegCompQualityTrackBar->setRange(0, 100);
    JPegCompQualityTrackBar->setValue(85);
    save->addWidget(JPegCompQualityTrackBar, 1, 2, 1, 3);
    connect(JPegCompQualityTrackBar, &QSlider::valueChanged, this, [this] { UpdateQualityLabel(); });
    frames->addWidget(SaveOptionsGroupBox, 6, 0, 1, 3);
    ProcessClientAdjFramesCheckBox =
        new QCheckBox(QStringLiteral("Apply client adustment"), ExportFramesTabSheet);
    named(ProcessClientAdjFramesCheckBox, "ProcessClientAdjFramesCheckBox");
    frames->addWidget(ProcessClientAdjFramesCheckBox, 7, 0, 1, 3);
    IncludeTimeStampCheckBox =
        new QCheckBox(QStringLiteral("Include timestamp to filename"), ExportFramesTabSheet);
    named(IncludeTimeStampCheckBox, "IncludeTimeStampCheckBox");
    frames->addWidget(IncludeTimeStampCheckBox, 8, 0, 1, 3);
    PageControl->addTab(ExportFramesTabSheet, QStringLiteral("Export as frames"));

    // Virtual-camera tab.
    ExportQVCTabSheet = named(new QWidget(PageControl), "ExportQVCTabSheet");
    auto* qvc = new QGridLayout(ExportQVCTabSheet);
    qvc->addWidget(named(new QLabel(QStringLiteral("Output file"), ExportQVCTabSheet), "OutputQVCLabel"), 0,
                   0);
    OutputQVCEdit = new QLineEdit(ExportQVCTabSheet);
    named(OutputQVCEdit, "OutputQVCEdit");
    OutputQVCEdit->setReadOnly(true);
    qvc->addWidget(OutputQVCEdit, 0, 1);
    OutputQVCButton = new QPushButton(QStringLiteral("..."), ExportQVCTabSheet);
    named(OutputQVCButton, "OutputQVCButton");
    qvc->addWidget(OutputQVCButton, 0, 2);
    qvc->setRowStretch(1, 1);
    PageControl->addTab(ExportQVCTabSheet, QStringLiteral("Export as Quorvane Virtual Camera\u2122"));

    const TQZDialogFooter footer = CreateDialogFooter(this, QStringLiteral("Ok"), QStringLiteral("Cancel"));
    Footer = footer.Footer;
    OkButton = footer.OKButton;
    OkButton->setObjectName(QStringLiteral("OkButton"));
    CancelButton = footer.CancelButton;
    // The footer with OK and Cancel belongs to the properties page and disappears with it. The
    // progress page has its own footer, holding just the Abort button.
    properties->addWidget(Footer);
    PageList->addWidget(PropertiesPage);

    // ---- progress page ----
    ProgressPage = named(new QWidget(PageList), "ProgressPage");
    auto* progress = new QVBoxLayout(ProgressPage);
    PreviewImage = new QLabel(ProgressPage);
    named(PreviewImage, "PreviewImage");
    PreviewImage->setFixedSize(400, 300);
    PreviewImage->setScaledContents(true);
    progress->addWidget(PreviewImage);
    ProgressGauge = new QProgressBar(ProgressPage);
    named(ProgressGauge, "ProgressGauge");
    ProgressGauge->setRange(0, 100);
    progress->addWidget(ProgressGauge);
    ShowPreviewChechBox = new QCheckBox(QStringLiteral("Show preview"), ProgressPage);
    named(ShowPreviewChechBox, "ShowPreviewChechBox");
    ShowPreviewChechBox->setToolTip(QStringLiteral("Show every 10th frame. Note, its can slow down export."));
    progress->addWidget(ShowPreviewChechBox);
    FollowExportCheckBox = new QCheckBox(QStringLiteral("Follow export on timeline"), ProgressPage);
    named(FollowExportCheckBox, "FollowExportCheckBox");
    progress->addWidget(FollowExportCheckBox);
    ProgressFooter = named(new QWidget(ProgressPage), "ProgressFooter");
    auto* progressFooter = new QHBoxLayout(ProgressFooter);
    progressFooter->addStretch(1);
    CancelProgressButton = new QPushButton(QStringLiteral("Abort"), ProgressFooter);
    named(CancelProgressButton, "CancelProgressButton");
    progressFooter->addWidget(CancelProgressButton);
    progress->addWidget(ProgressFooter);
    PageList->addWidget(ProgressPage);
    ApplyDialogBranding(ProgressFooter);

    // ---- behaviour ----
    connect(ApplyClientAdjCheckBoxFrame, &QCheckBox::clicked, this, [this](bool checked) {
        if (Mode != 0) return;
        if (Shader) {
            if (checked && !Cameras.empty() && Cameras.front())
                Cameras.front()->ApplyImageShader(Shader.get());
            else if (!checked)
                Shader->ClearShaders();
        }
        RebuildFramePreview();
    });
    // Connected to toggled, so the interval list also follows when code changes the check box, not
    // just when the operator clicks it.
    connect(KeyFrameExportCheckBox, &QCheckBox::toggled, KeyFrameExportIntervalCombo, &QComboBox::setEnabled);
    connect(RealTimeCheckBox, &QCheckBox::clicked, this, [this] { RealTimeClicked(); });
    connect(ConfCompButton, &QPushButton::clicked, this, [this] { ConfCompButtonClick(); });
    connect(OutputFileButton, &QPushButton::clicked, this, [this] { OutputFileButtonClick(); });
    connect(OutputQVCButton, &QPushButton::clicked, this, [this] { OutputQVCButtonClick(); });
    connect(BrowseButton, &QPushButton::clicked, this, [this] { BrowseButtonClick(); });
    // Connected after the tabs were added. addTab makes the first tab current and emits this
    // signal, and an earlier connection would run TabChanged on a half-built form.
    connect(PageControl, &QTabWidget::currentChanged, this, [this] { TabChanged(); });
    // Each lambda remembers which picker it serves, and the comparison tells BeginChanged which
    // tab was edited. That tab's values are the fresh ones; the other tab still holds the previous
    // period until SetInterval copies the new one across.
    for (QDateEdit* date : {BeginVideoExportDatePicker, BeginFrameExportDatePicker})
        connect(date, &QDateEdit::dateChanged, this,
                [this, date] { BeginChanged(date == BeginVideoExportDatePicker); });
    for (QTimeEdit* time : {BeginVideoExportTimePicker, BeginFrameExportTimePicker})
        connect(time, &QTimeEdit::timeChanged, this,
                [this, time] { BeginChanged(time == BeginVideoExportTimePicker); });
    for (QDateEdit* date : {EndVideoExportDatePicker, EndFrameExportDatePicker})
        connect(date, &QDateEdit::dateChanged, this,
                [this, date] { EndChanged(date == EndVideoExportDatePicker); });
    for (QTimeEdit* time : {EndVideoExportTimePicker, EndFrameExportTimePicker})
        connect(time, &QTimeEdit::timeChanged, this,
                [this, time] { EndChanged(time == EndVideoExportTimePicker); });
    // The split limit is cropped on leaving (the box's range); inside it Enter moves on to OK instead of
    // closing.
    SplitFileSpinEdit->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    SplitFileSpinEdit->installEventFilter(this);
    // Paints the preview black whichever way the box was clicked. When it is switched off, the
    // last frame does not linger; when it is switched on, black stands until
    // SetExportProgressDialogStatus delivers a picture.
    connect(ShowPreviewChechBox, &QCheckBox::clicked, this, [this] {
        QImage empty(PreviewImage->size(), QImage::Format_RGB32);
        empty.fill(Qt::black);
        PreviewImage->setPixmap(QPixmap::fromImage(empty));
    });
    connect(FollowExportCheckBox, &QCheckBox::clicked, this, [this](bool checked) {
        if (OnFollowExport) OnFollowExport(checked);
    });
    UpdateQualityLabel();
}

// Handles two watched widgets: the warning sign, whose hint comes back on hover, and the split
// limit box, which needs its own treatment of the Enter key. Anything not returned early goes on
// to QDialog.
bool TQZExportVideoForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == WarnImage && event->type() == QEvent::Enter && !QToolTip::isVisible()) {
        ShowWarningHint();
    } else if (watched == SplitFileSpinEdit) {
        // While the split box has focus, OK is not the default button, so Enter cannot trigger it
        // from there. Leaving the box restores the default.
        if (event->type() == QEvent::FocusIn) {
            OkButton->setDefault(false);
        } else if (event->type() == QEvent::FocusOut) {
            OkButton->setDefault(true);
        } else if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // The first Enter moves the focus to OK. That sends FocusOut to the split box,
                // which settles the typed value and makes OK the default again through the branch
                // above, so a second Enter starts the export. Press and release are both swallowed
                // for the split box.
                if (event->type() == QEvent::KeyRelease) OkButton->setFocus();
                return true; // not to the dialog, which would close
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------------------
// Creation

void TQZExportVideoForm::InitForFrame(uint8_t source, const IQZVideoFramePtr& frame, int32_t page,
                                      const TQZBaseClientCameraPtr& camera) {
    // Mode 0 is the single-frame dialog. In this mode done() skips both the checks and
    // FillOptions, and IntervalChanged leaves the output names alone. ExecuteExportFrameDialog
    // builds its own options instead.
    Mode = 0;
    Source = source;
    Cameras.clear();
    // A null camera leaves Cameras empty rather than holding a null entry. The preview and the
    // adjustment box test for that before they use the first camera.
    if (camera) Cameras.push_back(camera);
    FillIntervalCombo();
    PageList->setCurrentWidget(page == 1 ? ProgressPage : PropertiesPage);
    VideoFramePageList->setCurrentWidget(ExportFramePageList);
    if (camera) {
        const bool adjustable = camera->SupportsFeature(kQZCameraFeatureExportAdjustment);
        for (QCheckBox* box :
             {ApplyClientAdjCheckBoxFrame, ProcessClientAdjVideoCheckBox, ProcessClientAdjFramesCheckBox})
            box->setEnabled(adjustable);
    }
    Frame = frame;
    // Shader stays null when there is no frame, the frame gives no image, or MainDirectX is null;
    // the frame is then shown and saved without adjustment. Otherwise the shader has the size of
    // the decoded image and already holds it. ExecuteExportFrameDialog checks ResourcesOK right
    // after this method, so creation must happen here.
    Shader.reset();
    if (const IQZImagePtr image = frame ? frame->GetImage(1, ExportDecodePixelFormat(), true) : nullptr) {
        if (MainDirectX) {
            Shader.reset(
                new TQZImageShader(MainDirectX, QPoint(image->GetDxInPixels(), image->GetDyInPixels())));
            Shader->UploadImage(image, true);
        }
    }
    RebuildFramePreview();
}

// Decodes the frame again and builds the picture from scratch each time, so an earlier adjustment
// cannot pile up on a new one. The shader is passed on when the box is checked, the shader exists
// and it holds at least one step; in other cases MakeExportPicture gets null. If no picture
// results, the label is cleared instead of keeping the old one.
void TQZExportVideoForm::RebuildFramePreview() {
    PreviewBitmap = QImage();
    const TQZBaseClientCameraPtr camera = Cameras.empty() ? nullptr : Cameras.front();
    if (const IQZImagePtr image = Frame ? Frame->GetImage(1, ExportDecodePixelFormat(), true) : nullptr) {
        const bool adjusted =
            ApplyClientAdjCheckBoxFrame->isChecked() && Shader && Shader->GetShaderCount() > 0;
        PreviewBitmap = MakeExportPicture(image, adjusted ? Shader.get() : nullptr, camera);
    }
    if (!PreviewBitmap.isNull())
        PaintBoxImage->setPixmap(QPixmap::fromImage(PreviewBitmap));
    else
        PaintBoxImage->clear();
}

// Runs the setup for several cameras with an empty list, then puts the given camera in. The names
// must be set a second time: the first pass saw no cameras and used "Multiple", while this one
// takes the camera's own name. With a null camera, Cameras stays empty and CreateExporters later
// returns an empty array.
void TQZExportVideoForm::InitForCamera(uint8_t source, const TQZBaseClientCameraPtr& camera, int32_t page) {
    std::vector<TGUID> none;
    InitForCameras(source, none, page);
    Cameras.clear();
    if (camera) Cameras.push_back(camera);
    InitOutputNames(Source);
}

void TQZExportVideoForm::InitForCameras(uint8_t source, const std::vector<TGUID>& cameraIDs, int32_t page) {
    // Mode 2 is an export job: done() then validates and collects the options, and a change of
    // period rebuilds the names. The progress window uses this path too, with no cameras and page
    // 1.
    Mode = 2;
    Source = source;
    Cameras.clear();
    // Cameras the registry does not know are left out, so Cameras can be shorter than cameraIDs.
    // The tab and name choices below go by what was found: of two IDs with one unknown, the form
    // behaves as for a single camera.
    if (const TQZClientCameraMgrPtr registry = ClientCameraMgr())
        for (const TGUID& id : cameraIDs)
            if (TQZBaseClientCameraPtr camera = registry->GetCamera(id)) Cameras.push_back(camera);
    SplitFileSpinEdit->setMaximum(kSplitLimitMax);
    SplitFileSpinEdit->setValue(kSplitLimitMax);
    FillIntervalCombo();
    *CompressOptions = AVICOMPRESSOPTIONS{};
    // Starts each job with the QRV1 codec, for which CodecSupport is taken as true without asking.
    // CheckCodecSupport runs later, once the operator has been through the compression dialog.
    CompressOptions->fccType = ICTYPE_VIDEO;
    CompressOptions->fccHandler = QRV1;
    CompressOptions->dwFlags = AVICOMPRESSF_VALID;
    CompressOptions->cbParms = 0xFFFFFFFF;
    CodecSupport = true;
    // Reads CodecSupport, so it has to come after the assignment above. For the starting codec it
    // checks and locks time synchronization and sets 25 FPS.
    UpdateCodecOptions();
    PageList->setCurrentWidget(page == 1 ? ProgressPage : PropertiesPage);
    // The Video tab is selected before the other tabs may be hidden, so a hidden tab is not the
    // current one. Its index has to stay 0, because GetInterval recognises the tab by that number.
    PageControl->setCurrentIndex(0);
    VideoFramePageList->setCurrentWidget(ExportVideoPageList);
    // The video adjustment box is missing from this list on purpose: UpdateCodecOptions has just
    // set its state from CodecSupport.
    for (QCheckBox* box : {ApplyClientAdjCheckBoxFrame, ProcessClientAdjFramesCheckBox})
        box->setEnabled(true);
    // A job with several cameras can be exported as video alone, so the other two tabs are hidden.
    // CreateExporters relies on this when it gives each camera an ".avi" name.
    const bool several = Cameras.size() > 1;
    PageControl->setTabVisible(PageControl->indexOf(ExportQVCTabSheet), !several);
    PageControl->setTabVisible(PageControl->indexOf(ExportFramesTabSheet), !several);
    // Source 1 is playback, where the operator picks the period. For other sources the pickers
    // stay visible but locked, and RunVideoDialog puts the current time into them.
    const bool playback = Source == 1;
    for (QWidget* widget : std::initializer_list<QWidget*>{
             BeginVideoExportLabel, EndVideoExportLabel, BeginVideoExportDatePicker,
             BeginVideoExportTimePicker, EndVideoExportDatePicker, EndVideoExportTimePicker,
             BeginFrameExportLabel, EndFrameExportLabel, BeginFrameExportDatePicker,
             BeginFrameExportTimePicker, EndFrameExportDatePicker, EndFrameExportTimePicker})
        widget->setEnabled(playback);
    LimitFramesCheckbox->setEnabled(Source == 0);
    UpdateQualityLabel();
    InitOutputNames(Source);
}

// Items must match kExportFrameIntervals one to one, because GetFrameInterval looks the value up
// by position. Integer division makes the text: 300 gives 300 / 60 = "5 min" and 3600 gives "1
// hour". A value that is not a whole number of minutes or hours would lose the rest in its
// caption, as 90 would read "1 min".
void TQZExportVideoForm::FillIntervalCombo() {
    // The Init methods may run more than once on a form, and without clearing, the list would
    // double and its positions would no longer match the array.
    KeyFrameExportIntervalCombo->clear();
    for (int32_t value : kExportFrameIntervals) {
        QString text;
        if (value < 60)
            text = QStringLiteral("%1 %2").arg(value).arg(QStringLiteral("sec"));
        else if (value >= 3600)
            text = QStringLiteral("%1 %2").arg(value / 3600).arg(QStringLiteral("hour"));
        else
            text = QStringLiteral("%1 %2").arg(value / 60).arg(QStringLiteral("min"));
        KeyFrameExportIntervalCombo->addItem(text, value);
    }
    KeyFrameExportIntervalCombo->setCurrentIndex(kDefaultIntervalIndex);
}

// Returns seconds, with 0 standing for no interval. The lower bound of 0 covers a combo with
// nothing selected, whose index of -1 would read in front of the array.
int32_t TQZExportVideoForm::GetFrameInterval() const {
    if (!KeyFrameExportCheckBox->isChecked()) return 0;
    const int index = std::max(KeyFrameExportIntervalCombo->currentIndex(), 0);
    return kExportFrameIntervals[index];
}

// Brings the video controls in line with CodecSupport. With support, synchronization is checked
// and locked and the rate is 25; without it, both boxes open up, synchronization starts unchecked
// and the rate is 5. setChecked does not emit clicked, so RealTimeClicked is called by hand to
// update the warning sign.
void TQZExportVideoForm::UpdateCodecOptions() {
    RealTimeCheckBox->setEnabled(!CodecSupport);
    ProcessClientAdjVideoCheckBox->setEnabled(!CodecSupport);
    RealTimeCheckBox->setChecked(CodecSupport);
    TargetFPSSpinEdit->setValue(CodecSupport ? 25 : 5);
    RealTimeClicked();
}

// Checking the box sets 25 FPS and clearing it sets 5, replacing whatever rate was entered. The
// warning belongs to one combination: synchronization on with a codec that lacks support. Since
// UpdateCodecOptions clears the box for such codecs, the warning appears when the operator checks
// it again.
void TQZExportVideoForm::RealTimeClicked() {
    const bool checked = RealTimeCheckBox->isChecked();
    TargetFPSSpinEdit->setValue(checked ? 25 : 5);
    if (checked && !CodecSupport) {
        WarnImage->show();
        ShowWarningHint();
    } else {
        WarnImage->hide();
        QToolTip::hideText();
    }
}

void TQZExportVideoForm::ShowWarningHint() {
    QToolTip::showText(WarnImage->mapToGlobal(WarnImage->rect().center()),
                       QStringLiteral("Time synchronization with non-Quorvane codec, can be extremly slow!"),
                       WarnImage, {}, 5000);
}

// Gives the other three buttons the opposite of the clicked button's new state, so checking JPG
// clears BMP, PNG and DDS. Qt has already changed the clicked button by the time this runs. The
// quality controls are refreshed last, since they depend on the JPG button.
void TQZExportVideoForm::FormatClicked(QRadioButton* clicked) {
    for (QRadioButton* radio : {BMPRadioButton, JPGRadioButton, PNGRadioButton, DDSRadioButton})
        if (radio != clicked) radio->setChecked(!clicked->isChecked());
    UpdateQualityLabel();
}

// Called on slider moves, on format clicks and at the end of setup, so the number in the caption
// and the enabled state cannot drift from the controls. The quality setting is available just
// while JPG is checked.
void TQZExportVideoForm::UpdateQualityLabel() {
    JPegComQualityLabel->setText(
        QStringLiteral("JPEG compression quality (%1)").arg(JPegCompQualityTrackBar->value()));
    const bool jpeg = JPGRadioButton->isChecked();
    JPegComQualityLabel->setEnabled(jpeg);
    JPegCompQualityTrackBar->setEnabled(jpeg);
}

// ---------------------------------------------------------------------------------------------------------
// Period and names

void TQZExportVideoForm::GetInterval(TUTCTime& begin, TUTCTime& end) const {
    // The Video tab has index 0, and both other tabs read the frame pickers. This works for the
    // virtual-camera tab, which has no pickers, because SetInterval writes the same period into
    // both sets.
    const bool video = PageControl->currentIndex() == 0;
    begin = UTCTimeOf((video ? BeginVideoExportDatePicker : BeginFrameExportDatePicker)->date(),
                      (video ? BeginVideoExportTimePicker : BeginFrameExportTimePicker)->time());
    end = UTCTimeOf((video ? EndVideoExportDatePicker : EndFrameExportDatePicker)->date(),
                    (video ? EndVideoExportTimePicker : EndFrameExportTimePicker)->time());
}

void TQZExportVideoForm::SetInterval(TUTCTime begin, TUTCTime end) {
    // Each setter below emits a change signal. The flag makes BeginChanged and EndChanged return
    // at once; otherwise they would run on a half-written period, clamp it against the old other
    // end and call back into this method. A consequence is that OnIntervalChange is not called
    // from here, so callers that want it call IntervalChanged themselves.
    m_updating = true;
    const QDateTime b = LocalDateTime(begin), e = LocalDateTime(end);
    for (QDateEdit* date : {BeginVideoExportDatePicker, BeginFrameExportDatePicker})
        date->setDate(b.date());
    for (QTimeEdit* time : {BeginVideoExportTimePicker, BeginFrameExportTimePicker})
        time->setTime(b.time());
    for (QDateEdit* date : {EndVideoExportDatePicker, EndFrameExportDatePicker})
        date->setDate(e.date());
    for (QTimeEdit* time : {EndVideoExportTimePicker, EndFrameExportTimePicker})
        time->setTime(e.time());
    m_updating = false;
}

// Keeps the end fixed and pulls the begin back if it comes too close, then copies the period to
// the other tab and reports it. EndChanged does the opposite and keeps the begin.
void TQZExportVideoForm::BeginChanged(bool videoTab) {
    if (m_updating) return;
    const QDateEdit* date = videoTab ? BeginVideoExportDatePicker : BeginFrameExportDatePicker;
    const QTimeEdit* time = videoTab ? BeginVideoExportTimePicker : BeginFrameExportTimePicker;
    TUTCTime begin = UTCTimeOf(date->date(), time->time());
    const TUTCTime end = UTCTimeOf((videoTab ? EndVideoExportDatePicker : EndFrameExportDatePicker)->date(),
                                   (videoTab ? EndVideoExportTimePicker : EndFrameExportTimePicker)->time());
    // The begin stays at least 1000 time units before the end. With an end of 50000, a begin of
    // 49500 becomes 49000, while 49000 itself is left alone.
    if (begin > end - 1000) begin = end - 1000;
    SetInterval(begin, end);
    IntervalChanged();
}

void TQZExportVideoForm::EndChanged(bool videoTab) {
    if (m_updating) return;
    const TUTCTime begin =
        UTCTimeOf((videoTab ? BeginVideoExportDatePicker : BeginFrameExportDatePicker)->date(),
                  (videoTab ? BeginVideoExportTimePicker : BeginFrameExportTimePicker)->time());
    TUTCTime end = UTCTimeOf((videoTab ? EndVideoExportDatePicker : EndFrameExportDatePicker)->date(),
                             (videoTab ? EndVideoExportTimePicker : EndFrameExportTimePicker)->time());
    // An end at or before the begin moves to 1000 units after it: with a begin of 50000, an end of
    // 50000 or 42000 becomes 51000. An end that is already later is kept as entered.
    if (end <= begin) end = begin + 1000;
    SetInterval(begin, end);
    IntervalChanged();
}

// Reports the period of the current tab to OnIntervalChange if one is set. For export jobs the
// proposed names are then built again, because for playback their stamp is the begin of the
// period. That rewrites the output fields of all three tabs, and it also happens on a tab change,
// since TabChanged ends up here.
void TQZExportVideoForm::IntervalChanged() {
    TUTCTime begin = 0, end = 0;
    GetInterval(begin, end);
    if (OnIntervalChange) OnIntervalChange(begin, end);
    if (Mode == 2) InitOutputNames(Source);
}

void TQZExportVideoForm::TabChanged() {
    // The Frames tab has more rows than the other two and gets a taller window.
    if (PageControl->currentWidget() == ExportFramesTabSheet)
        resize(448, 454);
    else
        resize(448, 316);
    IntervalChanged();
    QToolTip::hideText();
}

std::string TQZExportVideoForm::FileNameStamp(bool useBegin) const {
    TUTCTime time = GetUTCNow();
    // GetInterval fills both ends, so the end needs a place to go although the stamp does not use
    // it.
    if (useBegin) {
        TUTCTime end = 0;
        GetInterval(time, end);
    }
    const TFileTimeFields f = DecodeFileTime(UTCTimeToLocalFileTime(time));
    char stamp[32];
    // The stamp is in local time, with two digits per field: Year % 100 drops the century, and
    // 09:05:02 ends the stamp with "_090502". A usual result has 14 characters, and snprintf
    // bounds the write to the buffer in any case.
    std::snprintf(stamp, sizeof stamp, "_%02d%02d%02d_%02d%02d%02d", f.Year % 100, f.Month, f.Day, f.Hour,
                  f.Minute, f.Second);
    return stamp;
}

// A camera passed in decides the name. Otherwise a form with exactly one camera uses that camera's
// name, and one with none or several uses "Multiple". The stamp is added before
// FixInvalidFilename, so the whole name is cleaned in one go, including characters an operator put
// into a camera name.
std::string TQZExportVideoForm::GetDefaultFileName(bool useBegin,
                                                   const TQZBaseClientCameraPtr& camera) const {
    std::string name;
    if (camera)
        name = camera->GetName();
    else if (Cameras.size() != 1)
        name = "Multiple";
    else
        name = Cameras.front() ? Cameras.front()->GetName() : std::string("Unknow");
    return FixInvalidFilename(name + FileNameStamp(useBegin));
}

// Proposes one base name for all three tabs. With the folder "/out" and a camera "Gate", the
// fields become "/out/Gate" plus the stamp plus ".qvc3" or ".avi". The Frames tab takes the base
// without an extension as a directory, so its pictures go into a folder of their own. Playback
// (source 1) stamps the begin of the period, other sources the current time.
void TQZExportVideoForm::InitOutputNames(uint8_t source) {
    const std::string folder = WithTrailingSlash(ReadSetting("LastOutputPath", DefaultExportFolder()));
    const std::string base = folder + GetDefaultFileName(source == 1, nullptr);
    OutputQVCEdit->setText(QText(base + ".qvc3"));
    OutputFileEdit->setText(QText(base + (Cameras.size() > 1 ? ".qzv" : ".avi")));
    OutputDirectoryEdit->setText(QText(base));
}

// ---------------------------------------------------------------------------------------------------------
// Buttons

void TQZExportVideoForm::OutputFileButtonClick() {
    QToolTip::hideText();
    // The chosen name replaces the field, and its folder is remembered as LastOutputPath, which
    // InitOutputNames reads for the next proposal. An empty answer means cancelled and changes
    // nothing. OutputQVCButtonClick works the same way and shares the setting, so both kinds of
    // file start from the same folder.
    const std::string chosen = ChooseVideoFile(OutputFileEdit->text().toStdString());
    if (chosen.empty()) return;
    OutputFileEdit->setText(QText(chosen));
    WriteSetting("LastOutputPath", FolderOf(chosen));
}

void TQZExportVideoForm::OutputQVCButtonClick() {
    const std::string chosen = ChooseQVCFile(OutputQVCEdit->text().toStdString());
    if (chosen.empty()) return;
    OutputQVCEdit->setText(QText(chosen));
    WriteSetting("LastOutputPath", FolderOf(chosen));
}

void TQZExportVideoForm::BrowseButtonClick() {
    const std::string current = OutputDirectoryEdit->text().toStdString();
    const std::string chosen = ChooseDirectory(FolderOf(current));
    if (chosen.empty()) return;
    // The operator picks the parent folder, and the proposed last part is kept: "/a/Gate_1" with
    // "/b" chosen becomes "/b/Gate_1". This works because FolderOf keeps the separator and so
    // splits the old path without remainder.
    OutputDirectoryEdit->setText(QText(WithTrailingSlash(chosen) + current.substr(FolderOf(current).size())));
}

void TQZExportVideoForm::ConfCompButtonClick() {
    QToolTip::hideText();
    // A failure in the compressor dialog is logged and goes no further. The check below then runs
    // on whatever CompressOptions holds, so the controls match it after a failure or a cancel too.
    try {
        ChooseVideoCompressor(this, 0, 0, *CompressOptions);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    CodecSupport = CheckCodecSupport(CompressOptions.get(), QRV1, 0, 0);
    // Puts synchronization and the frame rate back to the defaults for the codec, even if the same
    // codec was chosen again.
    UpdateCodecOptions();
}

// ---------------------------------------------------------------------------------------------------------
// Closing

bool TQZExportVideoForm::CanCloseWithOk() {
    // Checks just the visible tab, because that is the one FillOptions will export. Each refusal
    // shows its message and returns false, which makes done() keep the dialog open.
    QWidget* tab = PageControl->currentWidget();
    auto refuse = [](const char* text) {
        MessageDlg({mtInformation, text, mbOK, mbOK});
        return false;
    };
    if (tab == ExportVideoTabSheet && OutputFileEdit->text().isEmpty())
        return refuse("Please specify the output file.");
    if (tab == ExportFramesTabSheet) {
        if (OutputDirectoryEdit->text().isEmpty()) return refuse("Please specify the outpur directory.");
        std::error_code error;
        // The error_code form reports failure through its argument instead of throwing into the
        // dialog's event handling. A directory that already exists is not an error.
        std::filesystem::create_directories(OutputDirectoryEdit->text().toStdString(), error);
    }
    if (tab == ExportQVCTabSheet && OutputQVCEdit->text().isEmpty())
        return refuse("Please specify the output file.");
    return true;
}

// Copies the current tab's controls into Options, which CreateExporters reads after the dialog has
// closed. A branch sets just the fields its kind needs, so others keep their earlier value. The
// scale factor, the adjustment flag and the period are set below for every tab.
void TQZExportVideoForm::FillOptions() {
    QWidget* tab = PageControl->currentWidget();
    const QComboBox* scaleDown = nullptr;
    const QCheckBox* adjustment = nullptr;
    if (tab == ExportFramesTabSheet) {
        Options.FPS = 15;
        Options.SplitLimitMB = kSplitLimitMax;
        Options.Kind = ekFrames;
        Options.IncludeTimeStamp = IncludeTimeStampCheckBox->isChecked();
        // Stands if no format button is checked. Otherwise the first checked one wins, and its
        // position selects the extension.
        Options.FrameExtension = ".bmp";
        int index = 0;
        for (QRadioButton* radio : {BMPRadioButton, JPGRadioButton, PNGRadioButton, DDSRadioButton}) {
            if (radio->isChecked()) {
                Options.FrameExtension = kExportFrameExtensions[index];
                break;
            }
            ++index;
        }
        Options.FrameLimit = LimitFramesCheckbox->isChecked() ? LimitFramesEdit->text().toLongLong() : 0;
        Options.JPEGQuality = JPegCompQualityTrackBar->value();
        Options.OutputName = OutputDirectoryEdit->text().toStdString();
        Options.StartCounter = StartCounterEdit->text().toLongLong();
        Options.FrameIntervalSec = GetFrameInterval();
        scaleDown = FrameScaleDownCombo;
        adjustment = ProcessClientAdjFramesCheckBox;
    } else if (tab == ExportQVCTabSheet) {
        Options.Kind = ekVirtualCamera;
        Options.OutputName = OutputQVCEdit->text().toStdString();
        Options.SplitLimitMB = 0;
        Options.FrameIntervalSec = 0;
    } else {
        Options.FPS = TargetFPSSpinEdit->value();
        Options.SplitLimitMB = SplitFileSpinEdit->value();
        Options.Kind = ekVideo;
        Options.TimeSynchronization = RealTimeCheckBox->isChecked();
        Options.OutputName = OutputFileEdit->text().toStdString();
        Options.FrameIntervalSec = GetFrameInterval();
        scaleDown = VideoScaleDownCombo;
        adjustment = ProcessClientAdjVideoCheckBox;
    }
    const int index = scaleDown ? scaleDown->currentIndex() : -1;
    // Index 0, 1, 2 or 3 gives 1, 2, 4 or 8. The virtual-camera tab has no combo, so its index of
    // -1 falls back to 1; an empty selection does the same.
    Options.ScaleDown = index >= 0 && index <= 3 ? 1 << index : 1;
    Options.ApplyClientAdjustment = adjustment && adjustment->isChecked();
    GetInterval(Options.StartTime, Options.EndTime);
}

void TQZExportVideoForm::done(int result) {
    // Accept, cancel and closing the window all arrive here. Returning without calling the base
    // class leaves the dialog open, which is how a failed check refuses OK. The check applies to
    // the properties page of an export job, so neither cancelling nor the progress page is held up
    // by it.
    if (Mode == 2 && result == QDialog::Accepted && PageList->currentWidget() == PropertiesPage &&
        !CanCloseWithOk())
        return;
    // Runs before the base call, while the tab and its controls are still as the operator left
    // them. Code that runs after exec() returns works from Options and not from the widgets.
    if (Mode == 2) FillOptions();
    QDialog::done(result);
}

// Meant to be called after the dialog was accepted, since it reads the Options that done() filled.
// The result has one entry per camera in the same order, with null for a null camera. outputName
// receives the name from the dialog, which for several cameras is the ".qzv" descriptor and not
// one of the videos.
TQZVideoExporterArray TQZExportVideoForm::CreateExporters(std::string& outputName) {
    outputName = Options.OutputName;
    // Every file of the job gets a name of its own before anything is written: two cameras of one name (on
    // two sites, or one camera chosen twice) would otherwise write over each other.
    std::vector<std::string> names;
    if (Cameras.size() > 1) {
        std::vector<TQZExportNameSource> sources;
        const TQZClientCameraMgrPtr registry = ClientCameraMgr();
        for (const TQZBaseClientCameraPtr& camera : Cameras) {
            TQZExportNameSource source;
            if (camera) {
                source.CameraName = camera->GetName();
                if (registry)
                    if (const TQZSiteDataPtr site = registry->GetSiteData(camera->GetSiteID()))
                        source.SiteName = site->GetSiteName();
            }
            // Added even for a null camera, so that names[i] below still belongs to Cameras[i].
            sources.push_back(source);
        }
        names = UniqueExportFileNames(sources, FileNameStamp(true));
    }
    TQZVideoExporterArray exporters;
    for (size_t i = 0; i < Cameras.size(); ++i) {
        const TQZBaseClientCameraPtr& camera = Cameras[i];
        if (!camera) {
            exporters.push_back(nullptr);
            continue;
        }
        // A copy per camera, so that changing the output name for one does not reach the next.
        // With several cameras the videos go beside the descriptor: "/out/all.qzv" puts them in
        // "/out/" under their unique names with ".avi". A single camera keeps the chosen name as
        // it is.
        TQZExportVideoOptions options = Options;
        if (Cameras.size() > 1)
            options.OutputName = WithTrailingSlash(FolderOf(Options.OutputName)) + names[i] + ".avi";
        exporters.push_back(
            std::make_shared<TQZVideoExporter>(camera, options, CompressOptions.get(), CodecSupport));
    }
    return exporters;
}

// ---------------------------------------------------------------------------------------------------------
// Settings

std::string TQZExportVideoForm::ReadSetting(const std::string& name, const std::string& defaultValue) {
    // Yields the default when there is no configuration, no such section or no such name, and also
    // when reading throws. Callers can use the result directly, and a damaged store costs no more
    // than a remembered path.
    if (!LocalConfig) return defaultValue;
    try {
        TQZStorageAccess access(*LocalConfig, kSettingsSection, TQZStorageAccess::Read);
        if (!access.Data() || !access->Exists(name)) return defaultValue;
        return access->GetString(name, defaultValue);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return defaultValue;
    }
}

void TQZExportVideoForm::WriteSetting(const std::string& name, const std::string& value) {
    if (!LocalConfig) return;
    try {
        {
            // The inner block ends the write access before Save runs, so the configuration is not
            // saved while this section is still open for writing. An error in either step is
            // logged and the export carries on.
            TQZStorageAccess access(*LocalConfig, kSettingsSection, TQZStorageAccess::Write);
            if (access.Data()) access->SetString(name, value);
        }
        LocalConfig->Save();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// ---------------------------------------------------------------------------------------------------------
// The free procedures

int32_t ExecuteExportFrameDialog(uint8_t source, const TQZBaseClientCameraPtr& camera,
                                 const IQZVideoFramePtr& frame,
                                 const TQZPlaybackFrameExportLog& playbackLog) {
    // Shows the frame modally and returns 1 when the dialog was accepted and 2 otherwise,
    // including when the shader could not be set up. The form lives on the stack, so the handler
    // below can refer to it and to playbackLog for as long as exec() runs.
    TQZExportVideoForm form(QApplication::activeWindow());
    form.InitForFrame(source, frame, 0, camera);
    // InitForFrame may leave Shader null, which is allowed and means no adjustment. A shader that
    // exists without its resources ends the dialog before it is shown.
    if (form.Shader && !form.Shader->ResourcesOK) {
        MessageDlg(
            {mtError, "Followng error occured during export:\n\r" + form.Shader->GetErrorText(), mbOK, mbOK});
        return 2;
    }
    if (frame)
        form.FrameResolutionLabel->setText(
            QStringLiteral("%1x%2").arg(frame->GetWidth()).arg(frame->GetHeight()));
    form.FrameResolutionLabel->show();
    form.setWindowTitle(QStringLiteral("Export frame"));
    form.resize(405, 400);
    form.OkButton->setText(QStringLiteral("Save"));
    // OK saves the frame where the operator chooses.
    QObject::disconnect(form.OkButton, &QPushButton::clicked, &form, &QDialog::accept);
    QObject::connect(
        form.OkButton, &QPushButton::clicked, &form, [&form, camera, frame, source, &playbackLog] {
            QToolTip::hideText();
            std::string initial;
            if (frame && camera) {
                const std::string folder = WithTrailingSlash(
                    TQZExportVideoForm::ReadSetting("LastOutputFramePath", DefaultExportFolder()));
                // The proposed name carries the time of the picture, not the time of saving, and
                // the extension used last. Without a frame or a camera the proposal stays empty.
                const TFileTimeFields f = DecodeFileTime(UTCTimeToLocalFileTime(frame->GetImageTime()));
                char stamp[32];
                std::snprintf(stamp, sizeof stamp, "_%02d%02d%02d_%02d%02d%02d", f.Year % 100, f.Month, f.Day,
                              f.Hour, f.Minute, f.Second);
                initial = folder + FixInvalidFilename(camera->GetName() + stamp) +
                          TQZExportVideoForm::ReadSetting("LastOutputFrameExt", ".bmp");
            }
            const std::string chosen = form.ChooseFrameFile(initial);
            // Cancelling the file dialog returns to the frame dialog, which stays open for another
            // try.
            if (chosen.empty()) return;
            TQZExportVideoOptions options;
            // One picture is saved at top JPEG quality and without scaling down. The dialog offers
            // no controls for either, so the values are set here.
            options.JPEGQuality = 100;
            options.ScaleDown = 1;
            options.Kind = ekSingleFrame;
            options.OutputName = chosen;
            options.ApplyClientAdjustment = form.ApplyClientAdjCheckBoxFrame->isChecked();
            // The folder and extension are stored for the next proposal. extension() includes the
            // dot, "shot.png" giving ".png", so it can be appended directly, just like the ".bmp"
            // default above.
            TQZExportVideoForm::WriteSetting("LastOutputFramePath", FolderOf(chosen));
            TQZExportVideoForm::WriteSetting("LastOutputFrameExt",
                                             std::filesystem::path(chosen).extension().string());
            {
                // The exporter lives in a block of its own, so it is destroyed, and done with the
                // file, before the export is logged and the dialog closes.
                TQZVideoExporter exporter(camera, options, nullptr, form.CodecSupport);
                if (exporter.AddFrame(frame, nullptr, false) != efrTaken)
                    MessageDlg({mtError,
                                "Followng error occured during export:\n\rThe frame could not be saved.",
                                mbOK, mbOK});
            }
            if (camera && frame) {
                // Source 0 is live monitoring and has a log call of its own. For playback the
                // caller supplies the logging function, which may be empty.
                if (source == 0)
                    LogVideoMonitoringFrameExport(camera->GetName(), frame->GetImageTime());
                else if (playbackLog)
                    playbackLog(camera->GetName(), frame->GetImageTime());
            }
            form.accept();
        });
    return form.exec() == QDialog::Accepted ? 1 : 2;
}

namespace {

// Shared by the dialogs for one and for several cameras; the form must already have been through
// InitForCamera or InitForCameras. Returns 1 for accepted and 2 for anything else.
int32_t RunVideoDialog(TQZExportVideoForm& form, TUTCTime begin, TUTCTime end,
                       TQZExportVideoForm::TIntervalChange onIntervalChange) {
    form.setWindowTitle(QStringLiteral("Configure export"));
    form.resize(448, 316);
    form.OkButton->setText(QStringLiteral("Export"));
    form.OnIntervalChange = std::move(onIntervalChange);
    if (form.Source == 1) {
        // Sets the period without calling onIntervalChange, because SetInterval silences the
        // handlers. The caller hears about changes the operator makes, not about the values it
        // passed in.
        form.SetInterval(begin, end);
    } else {
        const TUTCTime now = GetUTCNow();
        // Begin and end are equal here, which is possible because the minimum distance is enforced
        // by the change handlers and not by SetInterval.
        form.SetInterval(now, now);
    }
    // Must follow SetInterval. For playback the names carry the begin of the period, and those
    // made during setup used whatever the pickers held at that time.
    form.InitOutputNames(form.Source);
    return form.exec() == QDialog::Accepted ? 1 : 2;
}

} // namespace

int32_t ExecuteExportOneVideoDialog(uint8_t source, const TQZBaseClientCameraPtr& camera,
                                    TQZVideoExporterPtr& exporter, TUTCTime begin, TUTCTime end,
                                    TQZExportVideoForm::TIntervalChange onIntervalChange) {
    TQZExportVideoForm form(QApplication::activeWindow());
    form.InitForCamera(source, camera, 0);
    const int32_t result = RunVideoDialog(form, begin, end, std::move(onIntervalChange));
    // exporter is assigned just when the dialog was accepted; after a cancel it keeps the caller's
    // value. An accepted dialog without a camera gives null, so callers have to test the pointer
    // as well as the result.
    if (result == 1) {
        std::string outputName;
        const TQZVideoExporterArray exporters = form.CreateExporters(outputName);
        exporter = exporters.empty() ? nullptr : exporters.front();
    }
    return result;
}

int32_t ExecuteExportVideoDialog(uint8_t source, const std::vector<TGUID>& cameraIDs,
                                 TQZVideoExporterArray& exporters, TUTCTime begin, TUTCTime end,
                                 TQZExportVideoForm::TIntervalChange onIntervalChange,
                                 std::string& outputName) {
    // Both results are emptied first, so after a cancel the caller does not see exporters or a
    // name from an earlier run.
    exporters.clear();
    outputName.clear();
    TQZExportVideoForm form(QApplication::activeWindow());
    form.InitForCameras(source, cameraIDs, 0);
    const int32_t result = RunVideoDialog(form, begin, end, std::move(onIntervalChange));
    if (result == 1) exporters = form.CreateExporters(outputName);
    return result;
}

void StartExportProgressDialog(std::function<void()> onAbort,
                               TQZExportVideoForm::TFollowExport onFollowExport) {
    // Removes the window of an earlier export, keeping to one at a time. The new form has no
    // parent and is not deleted on close: closing merely hides it, and it exists until the next
    // start or StopExportProgressDialog deletes it.
    delete g_progressForm.data();
    auto* form = new TQZExportVideoForm();
    g_progressForm = form;
    // No cameras are needed, since just the progress page (page 1) is shown.
    form->InitForCameras(0, {}, 1);
    form->setWindowTitle(QStringLiteral("Exporting"));
    if (onAbort)
        QObject::connect(form->CancelProgressButton, &QPushButton::clicked, form, std::move(onAbort));
    form->resize(405, 426);
    form->OnFollowExport = std::move(onFollowExport);
    form->PreviewImage->clear();
    form->FollowExportCheckBox->setChecked(true);
    // setChecked does not emit clicked, so the starting state is reported to the caller by hand.
    if (form->OnFollowExport) form->OnFollowExport(true);
    form->setModal(false);
    form->show();
}

// Updates the window if there is one and does nothing otherwise, so an export can report without
// knowing whether its window still exists. It touches widgets and therefore belongs on the GUI
// thread.
void SetExportProgressDialogStatus(const QImage* preview, const std::string& status, bool repaint,
                                   float progress) {
    TQZExportVideoForm* form = g_progressForm.data();
    if (!form) return;
    // Draws at once instead of waiting for the event loop, for callers that keep the GUI thread
    // busy while exporting.
    if (repaint) form->repaint();
    // A negative, infinite or NaN progress leaves the gauge as it is, so a caller can pass -1 to
    // change just the title or the preview. Valid values are percentages and are rounded, 41.6
    // showing as 42.
    if (progress >= 0 && std::isfinite(progress))
        form->ProgressGauge->setValue(int(std::nearbyint(progress)));
    // The picture is stretched to the label without keeping its proportions, and is skipped while
    // the preview box is unchecked.
    if (preview && !preview->isNull() && form->ShowPreviewChechBox->isChecked())
        form->PreviewImage->setPixmap(QPixmap::fromImage(preview->scaled(form->PreviewImage->size())));
    // The status is appended without a separator, so it has to bring its own: " 42%" gives
    // "Exporting 42%".
    form->setWindowTitle(status.empty() ? QStringLiteral("Exporting")
                                        : QStringLiteral("Exporting") + QText(status));
}

void SetExportProgressDialogFocus() {
    if (TQZExportVideoForm* form = g_progressForm.data()) form->activateWindow();
}

void StopExportProgressDialog() {
    // Deleting null does nothing, so this can be called when no window was opened or twice in a
    // row. The pointer is null afterwards.
    delete g_progressForm.data();
}

TQZExportVideoForm* ExportProgressDialog() {
    return g_progressForm.data();
}

// Lets an export find out beforehand whether a preview picture is wanted, and skip making one.
// False when there is no window.
bool ExportProgressShowsPreview() {
    const TQZExportVideoForm* form = g_progressForm.data();
    return form && form->ShowPreviewChechBox->isChecked();
}

// Connects the display windows to the two dialogs of this module by registering a pair of
// callbacks. The caller receives the undo procedure for that registration and decides when to run
// it.
TQZUndoProc InstallVideoExport(TQZPlaybackFrameExportLog playbackLog) {
    TQZDisplayExportDialogs dialogs;
    dialogs.ExportOneVideo = [](const TQZBaseClientCameraPtr& camera) -> IQZLiveVideoExporterPtr {
        TQZVideoExporterPtr exporter;
        // Live export has no period to choose, so both ends are the current moment. A cancelled
        // dialog and one that produced no exporter both come back as null.
        const TUTCTime now = GetUTCNow();
        if (ExecuteExportOneVideoDialog(0, camera, exporter, now, now, nullptr) != 1 || !exporter)
            return nullptr;
        auto live = std::make_shared<TQZLiveVideoExporter>(exporter);
        // The split file names are derived from the output name the operator accepted, so this
        // comes after the dialog and before the exporter is handed out.
        live->InitSplitFileNames(exporter->Options().OutputName);
        return live;
    };
    // The log function is moved into the callback, which keeps it alive for as long as the
    // callback exists. ExecuteExportFrameDialog takes it by reference and is finished with it when
    // it returns.
    dialogs.ExportFrame = [playbackLog = std::move(playbackLog)](uint8_t kind,
                                                                 const TQZBaseClientCameraPtr& camera,
                                                                 const IQZVideoFramePtr& frame) {
        // Kind 0 stays live monitoring, and any other value is treated as playback, whose exports
        // go to playbackLog.
        ExecuteExportFrameDialog(kind == 0 ? 0 : 1, camera, frame, playbackLog);
    };
    TQZUndoList undo;
    undo.Set(&SetDisplayExportDialogs, std::move(dialogs));
    return undo.Release();
}
