/*
 * Builds the settings page of a detector that measures speed and counts objects between two lines,
 * and converts its controls to and from the stored configuration. The two lines are drawn as one
 * four-corner figure on the video's paper, whose UserData points to a pair of line records owned
 * by the page. LoadConfig fills the controls and creates the figure with its pair; GetEditedConfig
 * reads the corners back into the pair and writes both lines. Line settings that have no visible
 * control travel through the pair unchanged. One set of line sliders serves both lines, so
 * EditLine must store the old line before it shows the new one.
 */
#include "alarms/QZAlarmBaseFrames.h"
#include "foundation/QZDataRead.h"
#include "alarms/QZAlarmSpeedAndCountFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "alarms/QZAlarmDetectorFrames.h"
#include "alarms/QZAlarmStoredValues.h"
#include "analytics/QZPaperPerspectiveDirection.h"
#include "analytics/QZVideoMonitor.h"
#include "analytics/QZVirtualPaper.h"

namespace {

using namespace qzalarmvalues;

} // namespace

// Finds the label by name, "DistanceTrackBar" giving "DistanceLabel", and puts the slider value
// after its first opening bracket. "Distance (m)" at 36 becomes "Distance (36m)"; a caption
// without a bracket, such as "Slow weight" at 512, becomes "Slow weight (512)". A slider with
// another name ending, or with no matching label, is left alone.
void UpdateTrackBarLabel(QWidget* owner, QSlider* bar) {
    if (!owner || !bar) return;
    QString name = bar->objectName();
    if (!name.endsWith("TrackBar")) return;
    name.chop(8);
    auto* label = owner->findChild<QLabel*>(name + "Label");
    if (!label) return;
    QString text = label->text();
    const QString position = QString::number(bar->value());
    const qsizetype open = text.indexOf('(');
    if (open < 0) {
        text += " (" + position + ")";
    } else {
        // Only the digits right after the bracket are replaced, so the unit survives repeated
        // updates: "(36m)" at 40 becomes "(40m)". With no digits yet the replaced length is 0 and
        // the number is simply inserted.
        qsizetype end = open + 1;
        while (end < text.size() && text[end].isDigit())
            ++end;
        text.replace(open + 1, end - open - 1, position);
    }
    label->setText(text);
}

// ---------------------------------------------------------------------------------------------------------
// Counting lines

void TQZCountingLineSettings::LoadFromQZData(const IQZDataPtr& data) {
    // Each field passes its own current value as the fallback, so a key that gives no value leaves
    // the field as it was.
    X1 = IntegerOr(data, "X1Virtual", X1);
    Y1 = IntegerOr(data, "Y1Virtual", Y1);
    X0 = IntegerOr(data, "X0Virtual", X0);
    Y0 = IntegerOr(data, "Y0Virtual", Y0);
    SlowWeight = IntegerOr(data, "SlowWeight", SlowWeight);
    FastWeight = IntegerOr(data, "FastWeight", FastWeight);
    Sensitivity = IntegerOr(data, "Sensitivity", Sensitivity);
    // CounterLimit has no control on the page; it is kept here only so that SaveToQZData can write
    // it back.
    CounterLimit = IntegerOr(data, "CounterLimit", CounterLimit);
    ThicknessVirtual = IntegerOr(data, "ThicknessVirtual", ThicknessVirtual);
    ScaleDownForMotion = IntegerOr(data, "ScaleDownForMotion", ScaleDownForMotion);
    MotionDetectorThreshold = IntegerOr(data, "MotionDetectorThreshold", MotionDetectorThreshold);
}

// Writes the same eleven keys that LoadFromQZData reads. The corner fields must be brought up to
// date from the figure first, as GetEditedConfig does, because dragging the figure does not touch
// this record.
IQZDataPtr TQZCountingLineSettings::SaveToQZData() const {
    IQZDataPtr data = CreateQZData();
    data->SetInteger("X0Virtual", X0);
    data->SetInteger("Y0Virtual", Y0);
    data->SetInteger("X1Virtual", X1);
    data->SetInteger("Y1Virtual", Y1);
    data->SetInteger("SlowWeight", SlowWeight);
    data->SetInteger("FastWeight", FastWeight);
    data->SetInteger("Sensitivity", Sensitivity);
    data->SetInteger("CounterLimit", CounterLimit);
    data->SetInteger("ThicknessVirtual", ThicknessVirtual);
    data->SetInteger("ScaleDownForMotion", ScaleDownForMotion);
    data->SetInteger("MotionDetectorThreshold", MotionDetectorThreshold);
    return data;
}

// ---------------------------------------------------------------------------------------------------------
// Page

TQZAlarmDetectorSpeedAndCountSettingsFrame::TQZAlarmDetectorSpeedAndCountSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmCameraVideoSettingsFrame(args) {
    TQZPaintPaperOptions* options = VideoMonitor->GetPaintPaperOptions();
    options->EnablePaintPaper = true;
    options->SetPaintPaperMode(pmPersDirection);
    // One figure at most: Figure() and GetEditedConfig work with the first figure only.
    options->SetMaxPaintObject(1);
    VideoMonitor->PopUpMenuEnabled = true;
    // The detector measures on the raw picture: no client image processing on this video.
    VideoMonitor->OnCreateWnd = nullptr;
    DeleteButton->hide();

    Tabs = new QTabWidget(this);
    Tabs->setObjectName("Tabs");
    Body->addWidget(Tabs);
    // Gives each tab a vertical layout at once; NewBar later fetches it from the page and casts it
    // to QVBoxLayout, so the layout must exist before the first row is added.
    auto page = [this](const char* caption, QVBoxLayout** body) {
        auto* widget = new QWidget(Tabs);
        *body = new QVBoxLayout(widget);
        Tabs->addTab(widget, caption);
        return widget;
    };
    QVBoxLayout *basic, *lines, *advanced, *events, *categories;
    QWidget* basicPage = page("Basic", &basic);
    DistanceTrackBar = NewBar(basicPage, "Distance", "Distance (m)", 0, 100);
    SensitivityTrackBar = NewBar(basicPage, "Sensitivity", "Threshold of sensitivity ()", 0, 100);
    TimeWindowTrackBar = NewBar(basicPage, "TimeWindow", "Time window (min)", 1, 60);
    // Display only: the box is disabled at "Go Away", and neither LoadConfig nor GetEditedConfig
    // uses it.
    VehicleDirection = new QComboBox();
    VehicleDirection->setObjectName("VehicleDirection");
    VehicleDirection->addItems({"Approach", "Go Away"});
    VehicleDirection->setCurrentIndex(1);
    VehicleDirection->setEnabled(false);
    AddAlarmWidgetRow(basicPage, basic, {new QLabel("Vehicle direction"), VehicleDirection});

    QWidget* linesPage = page("Lines setup", &lines);
    LineTabs = new QTabWidget(linesPage);
    LineTabs->setObjectName("LineTabs");
    LineTabs->addTab(new QWidget(LineTabs), "Bottom");
    LineTabs->addTab(new QWidget(LineTabs), "Top");
    lines->addWidget(LineTabs);
    SlowWeightTrackBar = NewBar(linesPage, "SlowWeight", "Slow weight", 0, 1024);
    FastWeightTrackBar = NewBar(linesPage, "FastWeight", "Fast weight", 0, 1024);
    ThicknessTrackBar = NewBar(linesPage, "Thickness", "Thickness", 2, 6);
    MotionDetectorThresholdTrackBar =
        NewBar(linesPage, "MotionDetectorThreshold", "Motion detector threshold", 0, 100);
    ScaleDownForMotion = NewAlarmSpin("ScaleDownForMotion", 64);
    AddAlarmWidgetRow(linesPage, lines, {new QLabel("Scale down for motion:"), ScaleDownForMotion});

    QWidget* advancedPage = page("Advanced", &advanced);
    ShowAdvancedInfo = new QCheckBox("Show advanced informations");
    ShowAdvancedInfo->setObjectName("ShowAdvancedInfo");
    AddAlarmWidgetRow(advancedPage, advanced, {ShowAdvancedInfo});
    CountToInitializeSyncTrackBar =
        NewBar(advancedPage, "CountToInitializeSync", "Count to initialize sync", 0, 100);
    MinAvgSpeedTrackBar = NewBar(advancedPage, "MinAvgSpeed", "Min average speed ( km/h)", 0, 100);

    QWidget* eventsPage = page("Events", &events);
    events->addWidget(new QLabel("Average speed limits (km/h):", eventsPage));
    AvgSpeedLow = NewAlarmDoubleSpin("AvgSpeedLow", 300, 1);
    AvgSpeedHigh = NewAlarmDoubleSpin("AvgSpeedHigh", 300, 1);
    AddAlarmWidgetRow(eventsPage, events,
                      {new QLabel("Low:"), AvgSpeedLow, new QLabel("High:"), AvgSpeedHigh});
    events->addWidget(new QLabel("Object count limits:", eventsPage));
    CountLow = NewAlarmSpin("CountLow", 1000000);
    CountHigh = NewAlarmSpin("CountHigh", 1000000);
    AddAlarmWidgetRow(eventsPage, events, {new QLabel("Low:"), CountLow, new QLabel("High:"), CountHigh});

    QWidget* categoriesPage = page("Categorization", &categories);
    categories->addWidget(new QLabel("Categories lengths (in meter):", categoriesPage));
    CategoryA = NewAlarmDoubleSpin("CategoryA", 1000, 2);
    CategoryB = NewAlarmDoubleSpin("CategoryB", 1000, 2);
    CategoryC1 = NewAlarmDoubleSpin("CategoryC1", 1000, 2);
    AddAlarmWidgetRow(categoriesPage, categories, {new QLabel("Category A:"), CategoryA});
    AddAlarmWidgetRow(categoriesPage, categories, {new QLabel("Category B:"), CategoryB});
    AddAlarmWidgetRow(categoriesPage, categories, {new QLabel("Category C1:"), CategoryC1});
    for (QVBoxLayout* body : {basic, lines, advanced, events, categories})
        body->addStretch();

    // Gives a newly added figure its own pair and a starting thickness of 77 virtual units for
    // both lines. LoadConfig suspends this handler while it restores stored lines, since it would
    // replace their thickness and attach an empty pair.
    Paper()->OnAdd = [this](TQZVirtualPaper*, TQZPaperPoints* added) {
        auto* figure = dynamic_cast<TQZPaperPerspctivedDirection*>(added);
        if (!figure) return;
        figure->UserData = NewPair();
        figure->SetThickness01Virtual(77);
        figure->SetThickness23Virtual(77);
    };
    // A null figure or one of another class clears m_selected, after which EditLine falls back to
    // Figure().
    Paper()->OnSelect = [this](TQZVirtualPaper*, TQZPaperPoints* figure) {
        m_selected = dynamic_cast<TQZPaperPerspctivedDirection*>(figure);
    };
    // Shows a new thickness on the selected figure straight away; the line record receives it
    // later, in StoreLineSettings. The slider counts screen pixels, while the figure takes virtual
    // units. Changes made by ShowLineSettings are ignored, otherwise merely showing a line would
    // rewrite the figure with a rounded or clamped value.
    connect(ThicknessTrackBar, &QSlider::valueChanged, this, [this](int pixels) {
        if (m_showingLine || !m_selected) return;
        const int32_t value = ControlPixelToVirtual(VideoMonitor, {pixels, 0}).x();
        if (LineTabs->currentIndex() == 0)
            m_selected->SetThickness01Virtual(value);
        else
            m_selected->SetThickness23Virtual(value);
        VideoMonitor->update();
    });
    connect(LineTabs, &QTabWidget::currentChanged, this, [this](int index) { EditLine(index + 1); });

    // Must follow the creation of the controls and the paper callbacks: LoadConfig uses the
    // controls without null checks, and its default figure gets a pair only through OnAdd.
    Finish();
    Tabs->setCurrentIndex(0);
    Paper()->Select(nullptr);
    // Hides "Lines setup" and "Advanced". Their controls still exist, and the advanced values are
    // still loaded and saved.
    Tabs->setTabVisible(1, false);
    Tabs->setTabVisible(2, false);
    // Marks no line as being edited. Otherwise GetEditedConfig would copy the hidden line sliders
    // over the stored line values, with the thickness limited to the slider's 2 to 6 pixels.
    for (auto& pair : m_pairs)
        pair->Edited = 0;
    for (QSlider* bar : {DistanceTrackBar, SensitivityTrackBar, TimeWindowTrackBar})
        UpdateTrackBarLabel(this, bar);
}

TQZAlarmDetectorSpeedAndCountSettingsFrame::~TQZAlarmDetectorSpeedAndCountSettingsFrame() {
    // The figures die with the video control after this; they must not point at freed pairs meanwhile.
    if (TQZVirtualPaper* paper = Paper()) {
        // The handler captures this page and adds to m_pairs, so it must not run once the page's
        // members are being destroyed.
        paper->OnAdd = nullptr;
        for (const auto& item : paper->Items)
            if (auto* figure = dynamic_cast<TQZPaperPerspctivedDirection*>(item.get()))
                figure->UserData = nullptr;
    }
}

// Names the more distant ancestor explicitly, so a DoShow of the direct base,
// TQZAlarmCameraVideoSettingsFrame, is not run from here.
void TQZAlarmDetectorSpeedAndCountSettingsFrame::DoShow() {
    TQZAlarmOnBoardCameraDetectorSettingsFrame::DoShow();
}

void TQZAlarmDetectorSpeedAndCountSettingsFrame::PaintDetectorInfo(TQZDirectX* directX) {
    Video->PaintKeptMotionInfo(directX);
}

// Names the label and slider with a common prefix, which is how UpdateTrackBarLabel pairs them.
// The page must already have a QVBoxLayout. The range is set before the signal is connected, so a
// minimum above 0 moves the slider without a label update.
QSlider* TQZAlarmDetectorSpeedAndCountSettingsFrame::NewBar(QWidget* page, const char* name,
                                                            const char* caption, int minimum, int maximum) {
    auto* label = new QLabel(caption);
    label->setObjectName(QString(name) + "Label");
    label->setMinimumWidth(170);
    auto* bar = new QSlider(Qt::Horizontal);
    bar->setObjectName(QString(name) + "TrackBar");
    bar->setRange(minimum, maximum);
    auto* row = AddAlarmWidgetRow(page, static_cast<QVBoxLayout*>(page->layout()), {label, bar});
    static_cast<QHBoxLayout*>(row->layout())->setStretchFactor(bar, 1);
    connect(bar, &QSlider::valueChanged, this, [this, bar] { UpdateTrackBarLabel(this, bar); });
    return bar;
}

// The page owns the pairs through unique_ptr, so their addresses stay valid when the vector grows;
// figures hold these addresses as plain pointers.
TQZCountingLinePair* TQZAlarmDetectorSpeedAndCountSettingsFrame::NewPair() {
    m_pairs.push_back(std::make_unique<TQZCountingLinePair>());
    return m_pairs.back().get();
}

TQZPaperPerspctivedDirection* TQZAlarmDetectorSpeedAndCountSettingsFrame::Figure() const {
    return Paper()->GetItemOfClass<TQZPaperPerspctivedDirection>(0);
}

// Looks the figure's UserData up among the owned pairs instead of casting it, so a null or unknown
// pointer yields null and is never dereferenced.
TQZCountingLinePair*
TQZAlarmDetectorSpeedAndCountSettingsFrame::PairOf(TQZPaperPerspctivedDirection* figure) const {
    if (!figure) return nullptr;
    for (const auto& pair : m_pairs)
        if (pair.get() == figure->UserData) return pair.get();
    return nullptr;
}

// m_showingLine stays set while the sliders move, so the thickness handler does not write back to
// the figure. Sensitivity is left out because one slider on the "Basic" tab serves both lines.
void TQZAlarmDetectorSpeedAndCountSettingsFrame::ShowLineSettings(TQZCountingLineSettings& line) {
    m_showingLine = true;
    ThicknessTrackBar->setValue(ControlVirtualToPixel(VideoMonitor, {line.ThicknessVirtual, 0}).x());
    MotionDetectorThresholdTrackBar->setValue(line.MotionDetectorThreshold);
    SlowWeightTrackBar->setValue(line.SlowWeight);
    FastWeightTrackBar->setValue(line.FastWeight);
    ScaleDownForMotion->setValue(line.ScaleDownForMotion);
    m_showingLine = false;
}

// Counterpart of ShowLineSettings, converting the thickness from pixels back to virtual units. It
// overwrites the record with whatever the sliders hold, so call it only for the line they
// currently show.
void TQZAlarmDetectorSpeedAndCountSettingsFrame::StoreLineSettings(TQZCountingLineSettings& line) {
    line.ThicknessVirtual = ControlPixelToVirtual(VideoMonitor, {ThicknessTrackBar->value(), 0}).x();
    line.MotionDetectorThreshold = MotionDetectorThresholdTrackBar->value();
    line.SlowWeight = SlowWeightTrackBar->value();
    line.FastWeight = FastWeightTrackBar->value();
    line.ScaleDownForMotion = ScaleDownForMotion->value();
    line.Sensitivity = SensitivityTrackBar->value();
}

// The order matters: the sliders still hold the previous line's values, so these are stored before
// Edited changes, and only then is the new line shown. Any value other than 1 or 2 ends editing.
// Without a figure that has a pair, nothing happens.
void TQZAlarmDetectorSpeedAndCountSettingsFrame::EditLine(int32_t which) {
    TQZCountingLinePair* pair = PairOf(m_selected ? m_selected : Figure());
    if (!pair) return;
    if (TQZCountingLineSettings* edited = pair->EditedLine()) StoreLineSettings(*edited);
    pair->Edited = which == 1 || which == 2 ? which : 0;
    if (TQZCountingLineSettings* line = pair->EditedLine()) ShowLineSettings(*line);
}

void TQZAlarmDetectorSpeedAndCountSettingsFrame::LoadConfig(const IQZDataPtr& config) {
    ShutdownAtLowBrightness->setChecked(BooleanOr(config, "ShutdownAtLowBrightness", false));
    ShowAdvancedInfo->setChecked(BooleanOr(config, "ShowAdvancedInfo", false));
    CountToInitializeSyncTrackBar->setValue(IntegerOr(config, "CountToInitializeSync", 20));
    MinAvgSpeedTrackBar->setValue(RoundEven(NumberOr(config, "MinAvgSpeedKmPerH", 27.0)));
    // The page works in whole minutes: the default 900 seconds shows as 15, and 930 also shows as
    // 15 and is saved as 900. Anything under a minute gives 0, which the slider raises to its
    // minimum of 1.
    TimeWindowTrackBar->setValue(IntegerOr(config, "TimeWindowInSec", 900) / 60);
    AvgSpeedLow->setValue(NumberOr(config, "AvgSpeedKmPerHLowLimit", 0.0));
    AvgSpeedHigh->setValue(NumberOr(config, "AvgSpeedKmPerHHighLimit", 0.0));
    CountLow->setValue(IntegerOr(config, "CountLowLimit", 0));
    CountHigh->setValue(IntegerOr(config, "CountHighLimit", 0));
    DistanceTrackBar->setValue(IntegerOr(config, "DistanceM", 36));
    const IQZDataPtr categories = FindQZData(config, "Categorization");
    CategoryA->setValue(NumberOr(categories, "A", 2.0));
    CategoryB->setValue(NumberOr(categories, "B", 5.5));
    CategoryC1->setValue(NumberOr(categories, "C1", 10.0));

    // Collects only nested data entries, skipping other types. The first two become the lines;
    // with fewer than two the default figure is used.
    std::vector<IQZDataPtr> lines;
    if (const IQZDataPtr list = FindQZData(config, "Lines"))
        for (int32_t i = 0; i < list->GetCount(); ++i)
            if (list->GetDataTypeByIndex(i) == dtQZData) lines.push_back(list->GetQZDataByIndex(i));
    if (lines.size() < 2) {
        // The default figure around the centre: counting edges 150 px wide, 200 px apart.
        const TQZRect client = VideoMonitor->ClientRect();
        const int cx = (client.Left + client.Right) / 2, cy = (client.Top + client.Bottom) / 2;
        // The corners are client pixels here, hence the final false; stored lines below pass
        // virtual coordinates and true. In a 640 by 480 client the centre is (320, 240), giving
        // (395, 340), (245, 340), (245, 140) and (395, 140), so the first line is the lower one.
        // OnAdd supplies the pair.
        Paper()->AddPerspectiveDirection({cx + 75, cy + 100}, {cx - 75, cy + 100}, {cx - 75, cy - 100},
                                         {cx + 75, cy - 100}, 77, 77, false);
        SensitivityTrackBar->setValue(26);
    } else {
        TQZCountingLinePair* pair = NewPair();
        pair->First.LoadFromQZData(lines[0]);
        pair->Second.LoadFromQZData(lines[1]);
        const TQZCountingLineSettings &first = pair->First, &second = pair->Second;
        // Takes the handler away while the stored figure is added, then clears the member
        // explicitly, because a moved-from callback is not guaranteed to be empty.
        auto onAdd = std::move(Paper()->OnAdd);
        Paper()->OnAdd = nullptr;
        TQZPaperPerspctivedDirection* figure = nullptr;
        // The handler is put back on failure too; without it, figures added later would have no
        // pair and their lines would not be saved.
        try {
            // Corners run around the figure: first line start, first line end, second line end,
            // second line start. The second line is therefore passed X1/Y1 before X0/Y0;
            // GetEditedConfig undoes the same order.
            figure = Paper()->AddPerspectiveDirection({first.X0, first.Y0}, {first.X1, first.Y1},
                                                      {second.X1, second.Y1}, {second.X0, second.Y0},
                                                      first.ThicknessVirtual, second.ThicknessVirtual, true);
        } catch (...) {
            Paper()->OnAdd = std::move(onAdd);
            throw;
        }
        Paper()->OnAdd = std::move(onAdd);
        // Done by hand because OnAdd was suspended; PairOf finds the stored settings only through
        // this pointer.
        figure->UserData = pair;
        SensitivityTrackBar->setValue(first.Sensitivity);
    }
    // A slider emits valueChanged only when its value really changes. A stored distance of 0
    // equals the slider's initial value, so its label would stay without a number if it were not
    // refreshed here.
    for (QSlider* bar : {DistanceTrackBar, SensitivityTrackBar, TimeWindowTrackBar,
                         CountToInitializeSyncTrackBar, MinAvgSpeedTrackBar})
        UpdateTrackBarLabel(this, bar);
}

IQZDataPtr TQZAlarmDetectorSpeedAndCountSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    config->SetBoolean("ShutdownAtLowBrightness", ShutdownAtLowBrightness->isChecked());
    config->SetBoolean("ShowAdvancedInfo", ShowAdvancedInfo->isChecked());
    config->SetInteger("CountToInitializeSync", CountToInitializeSyncTrackBar->value());
    config->SetDouble("MinAvgSpeedKmPerH", MinAvgSpeedTrackBar->value());
    // This value, the two line indices, MaxBufferSize and MeasureFromBeginingOfVehicle are written
    // as constants: no control shows them, and LoadConfig does not read them, so a different
    // stored value is replaced on saving.
    config->SetInteger("HighOfHolderPercent", 50);
    config->SetInteger("TimeWindowInSec", TimeWindowTrackBar->value() * 60);
    config->SetDouble("AvgSpeedKmPerHLowLimit", AvgSpeedLow->value());
    config->SetDouble("AvgSpeedKmPerHHighLimit", AvgSpeedHigh->value());
    config->SetInteger("CountLowLimit", CountLow->value());
    config->SetInteger("CountHighLimit", CountHigh->value());
    config->SetInteger("LineIndexToEstimationByThickness", 0);
    config->SetInteger("LineIndexToCount", 1);
    config->SetInteger("DistanceM", DistanceTrackBar->value());
    config->SetInteger("MaxBufferSize", 320);
    config->SetBoolean("MeasureFromBeginingOfVehicle", false);
    IQZDataPtr categories = config->SetNewQZData("Categorization");
    categories->SetDouble("A", CategoryA->value());
    categories->SetDouble("B", CategoryB->value());
    categories->SetDouble("C1", CategoryC1->value());
    IQZDataPtr lines = config->SetNewQZData("Lines");
    TQZPaperPerspctivedDirection* figure = Figure();
    // Without a figure, its pair or all its corners, "Lines" is written empty, and loading that
    // configuration brings up the default figure. Settings of a line still being edited are stored
    // first, since they exist only in the sliders until then.
    if (TQZCountingLinePair* pair = PairOf(figure); pair && figure->HasCorners()) {
        if (TQZCountingLineSettings* edited = pair->EditedLine()) StoreLineSettings(*edited);
        const QPoint c0 = figure->GetCorner0Virtual(), c1 = figure->GetCorner1Virtual();
        const QPoint c2 = figure->GetCorner2Virtual(), c3 = figure->GetCorner3Virtual();
        // Corners 0 and 1 are the ends of the first line; corner 3 is the start of the second and
        // corner 2 its end, matching the order used in LoadConfig. Swapping 2 and 3 would cross
        // the figure's sides on the next load.
        pair->First.X0 = c0.x(), pair->First.Y0 = c0.y(), pair->First.X1 = c1.x(), pair->First.Y1 = c1.y();
        pair->Second.X0 = c3.x(), pair->Second.Y0 = c3.y(), pair->Second.X1 = c2.x(),
        pair->Second.Y1 = c2.y();
        // Both lines get the one slider value. LoadConfig shows the first line's sensitivity, so a
        // differing second value is levelled on saving.
        pair->First.Sensitivity = pair->Second.Sensitivity = SensitivityTrackBar->value();
        lines->AddQZData(pair->First.SaveToQZData());
        lines->AddQZData(pair->Second.SaveToQZData());
    }
    return config;
}

#include "moc_QZAlarmSpeedAndCountFrame.cpp"
