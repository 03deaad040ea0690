/*
 * Edits the display manager's settings in a modal dialog that reaches the manager through an
 * IQZDisplaySettingsHost. Names and the shown state go to the host as soon as the user changes
 * them, while the other switches stay in their widgets until Finish(true) stores them;
 * Finish(false) puts back the names read at the opening. PaintDesktop scales the monitors into the
 * panel and leaves their rectangles in MonitorRects, which DesktopClick then searches. The
 * time-line refresh switch is process-wide state behind one mutex, read and written by the host
 * and replaceable by SetTimeLineRefreshSwitch.
 */
#include "shell/display/QZDisplayMgrSettingsDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>
#include <mutex>
#include <utility>

#include "foundation/QZDebugLog.h"
#include "platform/gl/QZGLDevice.h"
#include "shell/display/QZDisplayManager.h"
#include "shell/display/QZMonitors.h"
#include "uikit/QZDialogs.h"
#include "video/QZClientOEMHandler.h"
#include "video/QZDirectX.h"
#include "foundation/QZFontFamilies.h"

namespace {
int Round(double value) {
    return int(std::nearbyint(value));
}

// Guards the three variables below and stays held while an installed function runs. That function
// must therefore not call SetTimeLineRefreshSwitch or reach this switch again, because a
// std::mutex cannot be locked twice by one thread.
std::mutex g_switchLock;
// Install or clear this together with g_setRefresh: reading tests only the getter and writing only
// the setter, so a lone half would read one value and write another.
std::function<bool()> g_getRefresh;
std::function<void(bool)> g_setRefresh;
// Keeps its last value while a setter is installed, and that value counts again once empty
// functions are put back.
bool g_refresh = true;

// The settings host is the switch's only reader and writer: the playback's switch once installed, the
// process's own value until then.
bool GetTimeLineAutoRefresh() {
    std::lock_guard guard(g_switchLock);
    return g_getRefresh ? g_getRefresh() : g_refresh;
}

void SetTimeLineAutoRefresh(bool value) {
    std::lock_guard guard(g_switchLock);
    if (g_setRefresh)
        g_setRefresh(value);
    else
        g_refresh = value;
}

// Index in Pages, given by the order of the addWidget calls in the constructor: monitor page 0,
// global page 1, debug page 2. Reordering those calls means changing this constant and the literal
// 0 in SelectTab.
constexpr int kGlobalPage = 1;
} // namespace

// Swaps both functions under one lock, so a reader cannot meet a new getter with an old setter.
// Passing the returned pair back in restores the former state, including the empty functions that
// select g_refresh.
TQZTimeLineRefreshSwitch SetTimeLineRefreshSwitch(std::function<bool()> get, std::function<void(bool)> set) {
    std::lock_guard guard(g_switchLock);
    return {std::exchange(g_getRefresh, std::move(get)), std::exchange(g_setRefresh, std::move(set))};
}

// ---------------------------------------------------------------------------------------------------------
// The desktop drawing

TQZDesktopDrawing ComputeDesktopDrawing(const QSize& panelSize, const std::vector<QRect>& monitors) {
    // Example: monitors of 1920x1080 at x 0 and x 1920 in a 400x200 panel. The desktop is
    // 3840x1080, the scale min(390/3840, 190/1080) = 0.1016, the area 390x110 at (5, 45). The
    // first monitor becomes 193x107 at (5, 45), the second the same size at (200, 45).
    TQZDesktopDrawing result;
    if (monitors.empty()) return result;
    QRect desktop;
    // united ignores a null rectangle, so the empty start value does not pull the point (0, 0)
    // into the desktop.
    for (const QRect& monitor : monitors)
        desktop = desktop.united(monitor);
    const double dw = desktop.width(), dh = desktop.height(), dl = desktop.left(), dt = desktop.top();
    if (dw <= 0 || dh <= 0) return result;
    const double pw = panelSize.width(), ph = panelSize.height();
    // The smaller scale lets both sides fit; the 10 pixels taken off leave a margin of 5 on each
    // side.
    const double s = std::min((pw - 10) / dw, (ph - 10) / dh);
    const int areaWidth = Round(dw * s), areaHeight = Round(dh * s);
    const int x0 = Round(((pw - 10) - areaWidth) / 2 + 5), y0 = Round(((ph - 10) - areaHeight) / 2 + 5);
    result.Area = QRect(x0, y0, areaWidth, areaHeight);
    for (const QRect& monitor : monitors) {
        const double l = monitor.left(), t = monitor.top(), w = monitor.width(), h = monitor.height();
        // The desktop's left edge is the leftmost one, so dl - l is zero or negative and fabs
        // makes it a distance. With a second monitor at x -1920, the primary at 0 gets 1920/3840 =
        // 0.5 of the area's width.
        const int left = x0 + Round(areaWidth * std::fabs((dl - l) / dw));
        const int top = y0 + Round(areaHeight * std::fabs((dt - t) / dh));
        // The 2 pixels keep a gap between neighbouring monitors, which PaintDesktop needs for its
        // coloured frames.
        const int width = Round(areaWidth * w / dw) - 2;
        // Derived from the already reduced width to keep the monitor's proportions: 1080/1920 *
        // 193 rounds to 109, less 2 is 107. A monitor without width gets height 0 instead of a
        // division by zero.
        const int height = w > 0 ? Round(h / w * width) - 2 : 0;
        result.MonitorRects.push_back(QRect(left, top, width, height));
    }
    return result;
}

// Aspect is width over height. One side of the rectangle is kept, the height when vertical and the
// width otherwise, and the other follows from the aspect. For 193x107 and aspect 2 the height is
// 96, placed 5 pixels down; vertical with aspect 1 gives a width of 107, placed 43 pixels in.
QRect FitLayoutRect(const QRect& rect, float aspect, bool vertical) {
    // isfinite is tested as well because a NaN compares false with <= 0 and would slip through
    // into the sizes.
    if (!std::isfinite(aspect) || aspect <= 0) aspect = kDefaultLayoutAspect;
    int width = rect.width(), height = rect.height();
    if (vertical)
        width = Round(height * double(aspect));
    else
        height = Round(width / double(aspect));
    return QRect(rect.left() + (rect.width() - width) / 2, rect.top() + (rect.height() - height) / 2, width,
                 height);
}

// ---------------------------------------------------------------------------------------------------------
// The host over the display manager

namespace {
// Holds only a reference, so the manager must outlive the host. Writes go straight to the
// manager's fields and setters; nothing is buffered here.
class TManagerHost : public IQZDisplaySettingsHost {
  public:
    explicit TManagerHost(TQZDisplayManager& manager) : m_manager(manager) {}

    int32_t GetDisplayCount() override { return 1 + m_manager.GetAdditionalDisplayCount(); }
    std::string GetDisplayName(int32_t index) override {
        IQZManagedDisplayPtr display = Display(index);
        return display ? display->GetDisplayName() : std::string();
    }
    void SetDisplayName(int32_t index, const std::string& name) override {
        if (IQZManagedDisplayPtr display = Display(index)) display->SetDisplayName(name);
    }
    bool IsDisplayShown(int32_t index) override {
        // The primary has no Shown flag of its own, so the answer is fixed; ShowDisplay ignores
        // index 0 to match.
        if (index <= 0) return true;
        TQZAdditionalDisplay* additional = m_manager.GetAdditionalDisplay(index - 1);
        return additional && additional->Shown;
    }
    void ShowDisplay(int32_t index, bool show) override {
        if (index > 0) m_manager.ShowAdditionalDisplay(index - 1, show);
    }
    // Tries three sources in turn: the live layout while the primary's layouts are parked, the
    // layout kept for a hidden additional display, and last what the display itself stores. The
    // caller owns the result.
    std::unique_ptr<TQZLayout> GetDisplayLayout(int32_t index) override {
        if (index == 0 && m_manager.GetLayoutsParked()) {
            auto layout = std::make_unique<TQZLayout>();
            // With layouts parked but no live layout, the result is a default-constructed layout,
            // not null.
            if (const TQZLayout* live = m_manager.GetLiveLayout()) layout->Assign(*live);
            return layout;
        }
        // A hidden display without a HiddenLayout falls through to the display object below, which
        // may be null and then gives null.
        if (index > 0)
            if (TQZAdditionalDisplay* additional = m_manager.GetAdditionalDisplay(index - 1);
                additional && !additional->Shown && additional->HiddenLayout) {
                auto layout = std::make_unique<TQZLayout>();
                layout->Assign(*additional->HiddenLayout);
                return layout;
            }
        IQZManagedDisplayPtr display = Display(index);
        return display ? display->StoreLayout() : nullptr;
    }
    // Fills in what it can find: without a device for the monitor the driver and adapter names
    // stay empty, and without a matching monitor the device name does.
    TQZMonitorAdapter GetAdapter(int32_t index) override {
        TQZMonitorAdapter adapter;
        const std::vector<TQZMonitor> monitors = GetMonitors();
        const int32_t monitor = MonitorIndex(index);
        if (monitor >= 0 && monitor < int32_t(monitors.size()))
            adapter.DeviceName = monitors[size_t(monitor)].Name;
        TQZDirectX* device = QZDirectXManager ? QZDirectXManager->GetByMonitor(monitor) : nullptr;
        if (device && device->GetDevice()) {
            // The dialog's "driver" is the renderer's version text and its "adapter" the
            // renderer's name, both from the device's Caps.
            adapter.DriverName = device->GetDevice()->Caps().Version;
            adapter.AdapterName = device->GetDevice()->Caps().Renderer;
        }
        return adapter;
    }
    TQZDisplaySettings GetSettings() override {
        TQZDisplaySettings s;
        s.DisableDropCameraGroups = m_manager.DisableDropCameraGroups;
        s.DisableDropCameraToSpot = m_manager.DisableDropCameraToSpot;
        s.OptimizeToPerformance = m_manager.GetOptimizeToPerformance();
        s.RestoreSpotEnabled = m_manager.RestoreSpotEnabled;
        s.RestoreSpotTime = m_manager.RestoreSpotTime;
        s.AutomaticAddDetectorsToPlayback = m_manager.AutomaticAddDetectorsToPlayback;
        s.DisableTexts = m_manager.DisableTexts;
        s.HoldOneCore = m_manager.GetHoldOneCore();
        s.TimeLineAutoRefresh = GetTimeLineAutoRefresh();
        return s;
    }
    // Writes every field unconditionally. A caller that wants to keep some values must start from
    // GetSettings, as Finish does.
    void SetSettings(const TQZDisplaySettings& s) override {
        m_manager.DisableDropCameraGroups = s.DisableDropCameraGroups;
        m_manager.DisableDropCameraToSpot = s.DisableDropCameraToSpot;
        m_manager.SetOptimizeToPerformance(s.OptimizeToPerformance);
        m_manager.RestoreSpotEnabled = s.RestoreSpotEnabled;
        m_manager.RestoreSpotTime = s.RestoreSpotTime;
        m_manager.AutomaticAddDetectorsToPlayback = s.AutomaticAddDetectorsToPlayback;
        m_manager.DisableTexts = s.DisableTexts;
        m_manager.SetHoldOneCore(s.HoldOneCore);
        SetTimeLineAutoRefresh(s.TimeLineAutoRefresh);
    }

  private:
    // Null when there is no additional display for the index; the callers above turn that into an
    // empty name, a null layout or no action.
    IQZManagedDisplayPtr Display(int32_t index) {
        if (index == 0) return m_manager.GetDisplay(0);
        TQZAdditionalDisplay* additional = m_manager.GetAdditionalDisplay(index - 1);
        return additional ? additional->Display : nullptr;
    }
    // -1 stands for an unknown additional display and fails the range check in GetAdapter.
    int32_t MonitorIndex(int32_t index) {
        if (index == 0) return 0;
        TQZAdditionalDisplay* additional = m_manager.GetAdditionalDisplay(index - 1);
        return additional ? additional->MonitorIndex : -1;
    }
    TQZDisplayManager& m_manager;
};
} // namespace

std::unique_ptr<IQZDisplaySettingsHost> CreateDisplaySettingsHost(TQZDisplayManager& manager) {
    return std::make_unique<TManagerHost>(manager);
}

// ---------------------------------------------------------------------------------------------------------
// The dialog

class TQZMonitorPanel : public QWidget {
  public:
    // Passes painting and clicks on to the dialog. Both use this widget's coordinates, so a click
    // can be compared with MonitorRects without conversion. The dialog declares this class a
    // friend because PaintDesktop is private.
    TQZMonitorPanel(TQZDisplayMgrSettingsDialog* dialog, QWidget* parent)
        : QWidget(parent), m_dialog(dialog) {
        setMinimumSize(320, 160);
    }

  protected:
    void paintEvent(QPaintEvent*) override { m_dialog->PaintDesktop(this); }
    void mousePressEvent(QMouseEvent* event) override { m_dialog->DesktopClick(event->position().toPoint()); }

  private:
    TQZDisplayMgrSettingsDialog* m_dialog;
};

namespace {
QCheckBox* AddCheck(QVBoxLayout* layout, const char* caption, const char* hint = nullptr) {
    auto* box = new QCheckBox(QString::fromUtf8(caption));
    if (hint) box->setToolTip(QString::fromUtf8(hint));
    // The box is created without a parent; adding it to a layout that is already set on a widget
    // makes that widget its parent and owner.
    layout->addWidget(box);
    return box;
}
} // namespace

// Works in a fixed order: build the widgets, load names and settings, connect the signals, then
// show tab 0. The host is kept by reference and must outlive the dialog.
TQZDisplayMgrSettingsDialog::TQZDisplayMgrSettingsDialog(IQZDisplaySettingsHost& host, QWidget* parent)
    : QDialog(parent), m_host(host) {
    setWindowTitle("DisplayManager Settings");
    auto* outer = new QVBoxLayout(this);
    auto* headerImage = new QLabel;
    outer->addWidget(headerImage);
    auto* group = new QGroupBox(" Monitors ");
    outer->addWidget(group);
    auto* groupLayout = new QVBoxLayout(group);
    TabControl = new QTabBar;
    groupLayout->addWidget(TabControl);
    Pages = new QStackedWidget;
    groupLayout->addWidget(Pages);

    // The monitor page.
    auto* monitorPage = new QWidget;
    auto* monitorLayout = new QVBoxLayout(monitorPage);
    auto* infoLabel = new QLabel("Monitor in&fo:");
    MonitorInfoMemo = new QPlainTextEdit;
    MonitorInfoMemo->setReadOnly(true);
    // The buddy gives the label's & shortcut a target: Alt+F moves the focus to the memo, as Alt+N
    // does to the name field.
    infoLabel->setBuddy(MonitorInfoMemo);
    auto* nameLabel = new QLabel("Monitor &name:");
    MonitorNameEdit = new QLineEdit;
    nameLabel->setBuddy(MonitorNameEdit);
    MonitorEnable = new QCheckBox("&Enable this monitor");
    for (QWidget* widget : {static_cast<QWidget*>(infoLabel), static_cast<QWidget*>(MonitorInfoMemo),
                            static_cast<QWidget*>(nameLabel), static_cast<QWidget*>(MonitorNameEdit),
                            static_cast<QWidget*>(MonitorEnable)})
        monitorLayout->addWidget(widget);
    Pages->addWidget(monitorPage);

    // The global page: "Global" and "Playback".
    auto* globalPage = new QTabWidget;
    auto* globalSheet = new QWidget;
    auto* globalLayout = new QVBoxLayout(globalSheet);
    DisableDropCameraGroups = AddCheck(globalLayout, "Disable dropping camera groups",
                                       "Prevents accidental layout changes by turning off the camera group "
                                       "drag&drop function.");
    DisableDropCameraToSpot =
        AddCheck(globalLayout, "Disable dropping camera to spot on alarm",
                 "Allows to concentrate on the current camera layout by preventing unwanted "
                 "layout changes in case of alarm.");
    OptimizeToPerformance =
        AddCheck(globalLayout, "Optimize to performance",
                 "Disable sharpening on small images and try to decode images in lower quality");
    AutomaticAddDetectors =
        AddCheck(globalLayout, "Automatically add camera detectors to playback",
                 "By adding a camera to the playback using drag&drop the associated detectors "
                 "will be added as well.");
    RestoreSpotEnabled = AddCheck(globalLayout, "Enable restore spot's camera after alarm");
    // Hidden, as are its label and the spin box, but still loaded below and stored by Finish, so
    // these widgets carry the values through the dialog and cannot simply be removed.
    RestoreSpotEnabled->setVisible(false);
    auto* restoreLabel = new QLabel("Restore after (sec):");
    restoreLabel->setVisible(false);
    RestoreSpotTime = new QSpinBox;
    // The spin box clamps what it is given: a loaded time of 3600 becomes 1200, and Finish stores
    // that if the restore option is on.
    RestoreSpotTime->setRange(1, 1200);
    RestoreSpotTime->setVisible(false);
    globalLayout->addWidget(restoreLabel);
    globalLayout->addWidget(RestoreSpotTime);
    globalPage->addTab(globalSheet, "Global");
    auto* playbackSheet = new QWidget;
    auto* playbackLayout = new QVBoxLayout(playbackSheet);
    DisableTimeLineRefresh = AddCheck(playbackLayout, "Disable automatically refreshing of timeline");
    globalPage->addTab(playbackSheet, "Playback");
    Pages->addWidget(globalPage);

    // The debug page no tab selects.
    auto* debugPage = new QWidget;
    auto* debugLayout = new QVBoxLayout(debugPage);
    // Both boxes on this page are loaded and stored like the visible ones, so an OK keeps their
    // values.
    DisableTexts = AddCheck(debugLayout, "Disable texts");
    HoldOneCore = AddCheck(debugLayout, "Hold one CPU core for rendering");
    Pages->addWidget(debugPage);

    // Added beside Pages, not into it, so the desktop drawing stays visible whichever tab is
    // selected.
    MonitorPanel = new TQZMonitorPanel(this, group);
    groupLayout->addWidget(MonitorPanel);

    auto* footer = new QWidget;
    auto* footerLayout = new QHBoxLayout(footer);
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    footerLayout->addWidget(buttons);
    outer->addWidget(footer);
    try {
        QZClientOEMHandler()->ApplyDialogBranding(footer, headerImage);
    } catch (const std::exception& e) {
        DebugPrintProcException(e); // no branding: the plain dialog
    }
    // accept and reject only end exec(); nothing is stored or undone until the caller passes the
    // result to Finish.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // 1. Tabs: the displays, then "Global settings"; every name remembered.
    m_loading = true;
    // The count is taken once. From here on an index below m_names.size() means a display, and the
    // tab after those is the global one.
    const int32_t count = m_host.GetDisplayCount();
    for (int32_t i = 0; i < count; ++i) {
        m_names.push_back(m_host.GetDisplayName(i));
        TabControl->addTab(QString::fromStdString(m_names.back()));
    }
    TabControl->addTab("Global settings");
    // 2. The settings.
    const TQZDisplaySettings settings = m_host.GetSettings();
    DisableDropCameraGroups->setChecked(settings.DisableDropCameraGroups);
    DisableDropCameraToSpot->setChecked(settings.DisableDropCameraToSpot);
    OptimizeToPerformance->setChecked(settings.OptimizeToPerformance);
    RestoreSpotEnabled->setChecked(settings.RestoreSpotEnabled);
    // With the option off the box shows 20 whatever is stored. Finish then leaves the stored time
    // alone, so a saved 300 survives.
    RestoreSpotTime->setValue(settings.RestoreSpotEnabled ? settings.RestoreSpotTime : 20);
    AutomaticAddDetectors->setChecked(settings.AutomaticAddDetectorsToPlayback);
    DisableTexts->setChecked(settings.DisableTexts);
    HoldOneCore->setChecked(settings.HoldOneCore);
    // The box says "disable" while the setting says "refresh", hence the negation here and again
    // in Finish.
    DisableTimeLineRefresh->setChecked(!settings.TimeLineAutoRefresh);
    m_loading = false;

    // Connected only after the tabs exist, because adding the first tab to a QTabBar already emits
    // currentChanged.
    connect(TabControl, &QTabBar::currentChanged, this, [this](int index) { SelectTab(index); });
    // textEdited reports typing but not setText, so filling the field in SelectTab does not write
    // a name back. m_names is left untouched here, as Finish needs the old names for a cancel.
    connect(MonitorNameEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        const int index = TabControl->currentIndex();
        if (index < 0 || index >= int(m_names.size())) return;
        m_host.SetDisplayName(index, text.toStdString());
        TabControl->setTabText(index, text);
    });
    // clicked is not emitted by setChecked, so the correction below cannot start this handler
    // again. The change takes effect at once, and a cancel does not reverse it.
    connect(MonitorEnable, &QCheckBox::clicked, this, [this](bool checked) {
        const int index = TabControl->currentIndex();
        if (index <= 0 || index >= int(m_names.size())) return;
        try {
            m_host.ShowDisplay(index, checked);
        } catch (const std::exception& e) {
            ShowException(e);
        }
        // Reads the real state back, since ShowDisplay may have thrown and left the display as it
        // was.
        MonitorEnable->setChecked(m_host.IsDisplayShown(index));
        MonitorPanel->update();
    });
    TabControl->setCurrentIndex(0);
    // Called directly because setCurrentIndex emits nothing when tab 0 is already current.
    SelectTab(0);
}

void TQZDisplayMgrSettingsDialog::SelectTab(int32_t index) {
    if (index < 0 || index >= TabControl->count()) return;
    if (TabControl->currentIndex() != index) {
        TabControl->setCurrentIndex(index); // comes back here through the signal
        return;
    }
    // The global tab leaves SelectedMonitor as it was, so the drawing keeps the red frame on the
    // last chosen monitor.
    if (index == TabControl->count() - 1) {
        Pages->setCurrentIndex(kGlobalPage);
        return;
    }
    // One page serves all the displays, so its fields are refilled at each selection.
    Pages->setCurrentIndex(0);
    // The primary display cannot be switched off.
    MonitorEnable->setChecked(m_host.IsDisplayShown(index));
    MonitorEnable->setEnabled(index > 0);
    const TQZMonitorAdapter adapter = m_host.GetAdapter(index);
    MonitorInfoMemo->setPlainText(QString::fromStdString("Driver name: " + adapter.DriverName +
                                                         "\nDevice name: " + adapter.DeviceName +
                                                         "\nAdapter name: " + adapter.AdapterName));
    MonitorNameEdit->setText(QString::fromStdString(m_host.GetDisplayName(index)));
    SelectedMonitor = index;
    MonitorPanel->update();
}

// On a cancel only names need restoring here, because the check boxes have not reached the host.
// On OK the names are already there and the settings follow.
void TQZDisplayMgrSettingsDialog::Finish(bool ok) {
    if (!ok) {
        for (size_t i = 0; i < m_names.size(); ++i)
            m_host.SetDisplayName(int32_t(i), m_names[i]);
        return;
    }
    // Starting from the current settings matters for RestoreSpotTime, the one field that may stay
    // unassigned below.
    TQZDisplaySettings settings = m_host.GetSettings();
    settings.DisableDropCameraGroups = DisableDropCameraGroups->isChecked();
    settings.DisableDropCameraToSpot = DisableDropCameraToSpot->isChecked();
    settings.OptimizeToPerformance = OptimizeToPerformance->isChecked();
    settings.RestoreSpotEnabled = RestoreSpotEnabled->isChecked();
    if (RestoreSpotEnabled->isChecked()) settings.RestoreSpotTime = RestoreSpotTime->value();
    settings.AutomaticAddDetectorsToPlayback = AutomaticAddDetectors->isChecked();
    settings.DisableTexts = DisableTexts->isChecked();
    settings.HoldOneCore = HoldOneCore->isChecked();
    settings.TimeLineAutoRefresh = !DisableTimeLineRefresh->isChecked();
    m_host.SetSettings(settings);
}

// Uses the rectangles of the last paint, so nothing is hit before the first one. Where monitors
// overlap, the first match wins. A monitor without a display tab is skipped: with 2 displays the
// global tab is 2, and a click on monitor 2 fails 2 < 2.
void TQZDisplayMgrSettingsDialog::DesktopClick(const QPoint& point) {
    for (size_t i = 0; i < MonitorRects.size(); ++i)
        if (MonitorRects[i].contains(point) && int(i) < TabControl->count() - 1) {
            SelectTab(int32_t(i));
            MonitorPanel->update();
            return;
        }
}

void TQZDisplayMgrSettingsDialog::PaintDesktop(QWidget* panel) {
    QPainter painter(panel);
    painter.fillRect(panel->rect(), QColor(0x80, 0x80, 0x80));
    std::vector<QRect> monitors;
    for (const TQZMonitor& monitor : m_host.GetMonitors())
        monitors.push_back(monitor.Rect);
    const TQZDesktopDrawing drawing = ComputeDesktopDrawing(panel->size(), monitors);
    // Stored at each paint so that clicks are tested against what is on the screen.
    MonitorRects = drawing.MonitorRects;
    for (size_t i = 0; i < MonitorRects.size(); ++i) {
        const QRect rect = MonitorRects[i];
        // QRect's right edge is inclusive: a GDI rectangle's exclusive right is one further.
        painter.setPen(Qt::black);
        painter.setBrush(QColor(0x80, 0x80, 0x80));
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
        std::unique_ptr<TQZLayout> layout;
        // A layout that cannot be read leaves its monitor blank; the exception must not leave a
        // paint event, and the other monitors are still drawn.
        try {
            if (int(i) < int(m_names.size())) layout = m_host.GetDisplayLayout(int32_t(i));
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        if (layout) {
            const QRect fitted = FitLayoutRect(rect, layout->Aspect, layout->Vertical);
            for (int32_t p = 0; p < layout->GetCount(); ++p) {
                const TQZLayoutItem* item = layout->GetItem(p);
                if (!item) continue;
                // Item edges are fractions of the layout. Left 0.5 and Right 1 in a fitted width
                // of 200 give a pane 100 pixels in and 100 wide.
                const QRect pane(fitted.left() + Round(item->Left * fitted.width()),
                                 fitted.top() + Round(item->Top * fitted.height()),
                                 Round((item->Right - item->Left) * fitted.width()),
                                 Round((item->Bottom - item->Top) * fitted.height()));
                painter.setBrush(item->Spot ? QColor(0xC0, 0xC0, 0xC0) : QColor(164, 164, 164));
                painter.drawRect(pane.adjusted(0, 0, -1, -1));
            }
        }
        // The monitor's number, as large as fits.
        QFont font(kQZSansFontFamily, 10, QFont::Bold);
        const QString number = QString::number(i);
        // Grows the font until the number would touch the monitor's width or height and keeps the
        // last size that fitted. Size 10 is used untested if 11 is already too large.
        for (int size = 11; size < 400; ++size) {
            QFont larger = font;
            larger.setPointSize(size);
            const QSize extent = QFontMetrics(larger).size(Qt::TextSingleLine, number);
            if (extent.width() >= rect.width() || extent.height() >= rect.height()) break;
            font = larger;
        }
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.setBrush(Qt::NoBrush);
        painter.drawText(rect, Qt::AlignCenter, number);
        painter.setPen(int32_t(i) == SelectedMonitor ? Qt::red : Qt::white);
        // Lies one pixel outside the outline on each side. In the example at ComputeDesktopDrawing
        // the first monitor covers x 5 to 197 with its frame at 198, and the second starts at 200
        // with its frame at 199, so the frames do not cover each other.
        painter.drawRect(rect.adjusted(-1, -1, 0, 0));
    }
}

void DisplayMgrSettingsDlgExecute(TQZDisplayManager* manager) {
    if (!manager) return;
    std::unique_ptr<IQZDisplaySettingsHost> host = CreateDisplaySettingsHost(*manager);
    // Declared after the host and so destroyed before it, as the dialog's reference requires.
    TQZDisplayMgrSettingsDialog dialog(*host);
    dialog.Finish(dialog.exec() == QDialog::Accepted);
}

#include "moc_QZDisplayMgrSettingsDlg.cpp"
