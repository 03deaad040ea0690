// The main window's status bar, views page and tour drop-down.
#include <QAction>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QStatusBar>
#include <QToolTip>
#include <QTreeWidget>

#include <charconv>

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "shell/window/MainFrm.h"
#include "uikit/QZDialogs.h"

namespace {

// Processor panel: its text is a number, drawn as "CPU: n.n% ", red above 90.
class TCPUPanel : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    // Paints in place of QLabel's own painting: the label's text is only the raw number, and
    // CPUUsageText turns it into the shown string and decides the colour on each paint. The label
    // text therefore has to stay a bare number, as UpdateCPUPanel writes it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        bool red = false;
        const std::string text = TMainForm::CPUUsageText(this->text().toStdString(), red);
        if (red) painter.setPen(Qt::red);
        painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(text));
    }
};

// Shows the connection hint while the mouse is over the site panel.
class THintFilter : public QObject {
  public:
    // The form is passed as the parent too, so Qt deletes the filter with the form and the plain
    // pointer needs no ownership.
    THintFilter(TMainForm* form, QObject* parent) : QObject(parent), m_form(form) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returning false lets every other event go on to the panel untouched.
        if (event->type() != QEvent::ToolTip) return false;
        auto* help = static_cast<QHelpEvent*>(event);
        std::string hint;
        try {
            // The hint is built afresh for each tooltip request, so it shows the connection states
            // of that moment. Without a manager, or when the query throws, it stays empty and a
            // tooltip still on screen is hidden.
            if (m_form->ConnectionManager)
                hint = TMainForm::ConnectionHintText(m_form->ConnectionManager->GetConnectedSites());
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        if (hint.empty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos() + QPoint(10, 0), QString::fromStdString(hint),
                               static_cast<QWidget*>(watched));
        // True stops the event here, otherwise QLabel's own tooltip handling would run after ours.
        return true;
    }

  private:
    TMainForm* m_form;
};

// Each result is a format with exactly one %s, which ConnectionHintText fills with the server's
// address text. A new status needs the same single placeholder.
const char* ConnectionStatusFormat(TQZConnectionStatus status) {
    switch (status) {
    case csDisconnected:
        return "Disconnected from %s";
    case csConnecting:
        return "Connecting to %s";
    case csAuthentication:
        return "Authenticating %s";
    case csConnected:
        return "Connected to %s";
    case csReconnecting:
        return "Reconnecting to %s";
    case csDisconnecting:
        return "Disconnecting from %s";
    }
    // Reached only for a value outside the cases above: the address is then shown alone.
    return "%s";
}

} // namespace

// Has to run before the other status functions, because they index StatusPanels directly. The
// position in the widths array is the panel number used elsewhere: 0 is the connection image, 1
// carries the connection hint, 3 the receive speed, 4 the processor load and 5 the status text.
void TMainForm::CreateStatusBar() {
    StatusBar = new QStatusBar(this);
    setStatusBar(StatusBar);
    StatusBar->setSizeGripEnabled(false);
    const int widths[] = {22, 200, 140, 64, 84, 50};
    for (int i = 0; i < 6; ++i) {
        QLabel* panel = i == 4 ? new TCPUPanel(StatusBar) : new QLabel(StatusBar);
        // The last panel runs on to the bar's end (the version label aside), so a longer status text shows
        // whole.
        if (i == 5)
            panel->setMinimumWidth(widths[i]);
        else
            panel->setFixedWidth(widths[i]);
        if (i == 3) panel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A stretch of 1 for the last panel alone gives it the spare width; the others have 0 and
        // keep their fixed widths.
        StatusBar->addWidget(panel, i == 5 ? 1 : 0);
        StatusPanels.push_back(panel);
    }
    ConnectionStatusImage = StatusPanels[0];
    StatusPanels[1]->installEventFilter(new THintFilter(this, this));
    // Right of the status text, before the version; hidden while nothing is dropped, so the bar looks as
    // it always does then.
    DroppedPicturesPanel = new QLabel(StatusBar);
    DroppedPicturesPanel->setObjectName("DroppedPicturesPanel");
    QPalette warning = DroppedPicturesPanel->palette();
    warning.setColor(QPalette::WindowText, Qt::red);
    DroppedPicturesPanel->setPalette(warning);
    // The tooltip states the number of refreshes as seconds, which is right as long as
    // RefreshStatusBar runs once a second. A different timer interval would need a different text.
    DroppedPicturesPanel->setToolTip(QString::fromStdString(Format(
        "Pictures not shown in the last %d seconds: the computer could not decode or draw them in time",
        {kQZDropWindowRefreshes})));
    // Stays hidden until RefreshDroppedPictures has a text to show.
    DroppedPicturesPanel->hide();
    StatusBar->addWidget(DroppedPicturesPanel);
    VersionLabel = new QLabel(StatusBar);
    // A permanent widget sits at the far right and is not covered by the bar's temporary messages.
    StatusBar->addPermanentWidget(VersionLabel);
}

// Gives an empty string for an index out of range. For panel 4 it returns the stored number, such
// as "12.5", not the "CPU: 12.5% " that is painted.
std::string TMainForm::StatusPanelText(int index) const {
    if (index < 0 || index >= int(StatusPanels.size())) return {};
    return StatusPanels[index]->text().toStdString();
}

void TMainForm::SetStatusText(const std::string& text) {
    StatusPanels[5]->setText(QString::fromStdString(text));
    // repaint() draws at once instead of waiting for the event loop, so a text set just before
    // long work on this thread is still seen.
    StatusPanels[5]->repaint();
}

// Takes bytes and shows decimal kilobits, changing to megabits from 1500 kbit/s. 187500 bytes per
// second gives 1500 and so "1.5 Mbps "; 187000 gives "1496 kbps ". The trailing space keeps the
// right-aligned text off the panel's edge.
std::string TMainForm::ReceiveSpeedText(double bytesPerSecond) {
    const double kbits = bytesPerSecond * 8 / 1000;
    if (kbits >= 1500) return Format("%.1f Mbps", {kbits / 1000}) + " ";
    return Format("%.0f kbps", {kbits}) + " ";
}

// The empty string for zero is what makes RefreshDroppedPictures hide the panel.
std::string TMainForm::DroppedPicturesText(uint64_t recentDrops) {
    if (recentDrops == 0) return {};
    return Format("Dropped pictures: %u", {recentDrops});
}

std::string TMainForm::CPUUsageText(const std::string& panelText, bool& red) {
    double value = 0;
    const char* begin = panelText.data();
    // from_chars ignores the locale and expects a point as the decimal sign, which matches what
    // QString::number writes in UpdateCPUPanel.
    const auto [end, error] = std::from_chars(begin, begin + panelText.size(), value);
    // The whole text has to be a number: an empty panel, or one with anything after the digits,
    // counts as 0 and is drawn as "CPU: 0.0% ".
    if (error != std::errc() || end != begin + panelText.size()) value = 0;
    // Strictly above 90, and judged on the text already rounded to one decimal: a load of 90.04
    // arrives as "90.0" and stays in the normal colour, 90.06 arrives as "90.1" and turns red.
    red = value > 90;
    return Format("CPU: %0.1f%%", {value}) + " ";
}

std::string TMainForm::ConnectionHintText(const std::vector<TQZShellSiteConnection>& sites) {
    std::string hint;
    // With one site the lines are just its servers. With two or more, each site gets a heading
    // line and its servers are indented by two spaces below it.
    const bool several = sites.size() > 1;
    for (const auto& site : sites) {
        if (several) hint += site.Name + ":\r\n";
        for (const auto& server : site.Servers) {
            if (several) hint += "  ";
            hint += Format(ConnectionStatusFormat(server.Status), {server.AddressText}) + "\r\n";
        }
    }
    // Drops the line break after the last line. The size check matters when there are no sites:
    // the unsigned 0 - 2 would wrap to a huge length.
    if (hint.size() >= 2) hint.resize(hint.size() - 2);
    return hint;
}

void TMainForm::RefreshStatusBar() {
    // Each step has its own try block, so a failure in one is logged and the later ones still run
    // in the same refresh.
    try {
        // The connection's own state, not only connects and disconnects of the window: a site whose
        // server went away shows "Disconnected" until it is connected again.
        const bool online =
            ConnectionManager && ConnectionManager->IsConnected() && ConnectionManager->IsPrimarySiteOnline();
        if (online != m_shownOnline) UpdateConnectionStatus();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    try {
        // The domain's further sites connect after the login, on a thread of their own ("Connect to all
        // sites"), or later from System Configuration: the camera tree of the Live and Playback pages
        // follows, its checked detectors kept.
        if (CameraTree && (Mode == mmLive || Mode == mmPlayback) && CameraTree->SiteListChanged())
            CameraTree->FillTree(Mode, CameraTree->GetCheckedDetectors(), true);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    try {
        const double speed = ConnectionManager ? ConnectionManager->GetReceivedSpeed() : 0;
        StatusPanels[3]->setText(QString::fromStdString(ReceiveSpeedText(speed)));
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    try {
        RefreshDroppedPictures();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// The panel counts the pictures dropped over the last few seconds, not since the program started: it tells
// the operator that pictures are being lost now (and how many), it goes away by itself a few seconds after
// the machine caught up, and a burst hours ago does not leave a large figure standing. A few seconds
// rather than one, so that a short burst stays long enough to be read.
void TMainForm::RefreshDroppedPictures() {
    // The manager's count is a running total, so the recent drops are the difference between the
    // newest and the oldest reading kept. Without a manager the total is 0. m_dropReadings must
    // already hold a reading on entry, as back() needs one; each pass leaves at least one behind.
    const uint64_t total = DisplayManager ? DisplayManager->GetDroppedPictureCount() : 0;
    // A count that went down started again (a new session's engine): the readings start again from it.
    if (total < m_dropReadings.back()) m_dropReadings.clear();
    m_dropReadings.push_back(total);
    // One reading more than the number of refreshes is kept, since n intervals have n + 1 ends.
    // With a window of 3, the readings 10, 10, 14, 15 show 5 drops; if the total then stays at 15,
    // the panel empties once both 10s and the 14 have moved out.
    if (m_dropReadings.size() > size_t(kQZDropWindowRefreshes) + 1)
        m_dropReadings.erase(m_dropReadings.begin());
    const std::string text = DroppedPicturesText(m_dropReadings.back() - m_dropReadings.front());
    DroppedPicturesPanel->setText(QString::fromStdString(text));
    DroppedPicturesPanel->setVisible(!text.empty());
}

void TMainForm::UpdateCPUPanel(double usage) {
    // Only stores the number; TCPUPanel adds the caption and the colour when it paints. One
    // decimal with a point is the form CPUUsageText can read back.
    StatusPanels[4]->setText(QString::number(usage, 'f', 1));
}

// ---------------------------------------------------------------------------------------------------
// Views page and the change-view drop-down.

void TMainForm::OnViewsListChange() {
    // Tree and drop-down are emptied and rebuilt together, so they list the same views. Without a
    // manager or a view store both stay empty.
    ViewsTree->clear();
    ChangeViewPopup->clear();
    if (!DisplayManager || !DisplayManager->HasViewStore()) return;
    // Adds one group to both places: a bold root with a child for each view in the tree, and an
    // entry for each view in the menu. Only the children have a parent item, and the other
    // functions here use that to tell a view from a heading.
    auto addRoot = [this](const char* caption, const std::vector<TQZShellView>& views, const char* none) {
        auto* root = new QTreeWidgetItem(ViewsTree, QStringList(QString::fromUtf8(caption)));
        QFont bold = root->font(0);
        bold.setBold(true);
        bold.setPointSize(10);
        root->setFont(0, bold);
        for (const auto& view : views) {
            auto* node = new QTreeWidgetItem(root, QStringList(QString::fromStdString(view.Name)));
            // The ID is kept as text in the item's user data; the popup's actions and
            // LoadSelectedView parse it back from there, so names need not be unique.
            node->setData(0, Qt::UserRole, QString::fromStdString(GUIDToName(view.ID)));
            QAction* item = ChangeViewPopup->addAction(QString::fromStdString(view.Name));
            // The ID is captured by value because the list of views is gone by the time the entry
            // is clicked.
            connect(item, &QAction::triggered, this, [this, id = view.ID] {
                try {
                    if (DisplayManager) DisplayManager->LoadView(id);
                } catch (const std::exception& e) {
                    ShowException(e);
                }
            });
        }
        // A disabled entry stands in for an empty group in the menu; in the tree only the heading
        // is left.
        if (views.empty()) ChangeViewPopup->addAction(QString::fromUtf8(none))->setEnabled(false);
        root->setExpanded(true);
    };
    addRoot("Local Views", DisplayManager->GetLocalViews(), "No local views");
    ChangeViewPopup->addSeparator();
    addRoot("Global Views", DisplayManager->GetGlobalViews(), "No global views");
}

void TMainForm::CreateViewsPopup() {
    ViewsPopup = new QMenu(this);
    QAction* edit = ViewsPopup->addAction("&Edit");
    QAction* apply = ViewsPopup->addAction("&Apply");
    QAction* remove = ViewsPopup->addAction("&Delete");
    remove->setShortcut(Qt::Key_Delete);
    // The action also belongs to the tree, and with the widget context the Delete key works only
    // while the tree has the focus, not while the user types elsewhere in the window.
    remove->setShortcutContext(Qt::WidgetShortcut);
    ViewsTree->addAction(remove);
    ViewsPopup->addSeparator();
    QAction* refresh = ViewsPopup->addAction("Refresh");
    // Fills id and returns true only for a view's item whose stored text parses as a GUID; a
    // heading or no current item gives false.
    auto selectedView = [this](TGUID& id) {
        QTreeWidgetItem* item = ViewsTree->currentItem();
        return item && item->parent() &&
               TryStrToGUID(item->data(0, Qt::UserRole).toString().toStdString(), id);
    };
    // Shows an exception to the user here, because Qt does not support exceptions passing out of a
    // slot through its event loop. The step runs before guarded returns, so the callers can
    // capture their locals by reference.
    auto guarded = [](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            ShowException(e);
        }
    };
    connect(apply, &QAction::triggered, this, [this, guarded] { guarded([&] { LoadSelectedView(); }); });
    connect(edit, &QAction::triggered, this, [this, selectedView, guarded] {
        TGUID id;
        if (DisplayManager && selectedView(id)) guarded([&] { DisplayManager->EditView(id); });
    });
    connect(remove, &QAction::triggered, this, [this, selectedView, guarded] {
        TGUID id;
        // Checked again here because the Delete key can arrive without the context menu having
        // been opened. The ID is read before the question, so the answer applies to the view that
        // was current when it was asked.
        if (!DisplayManager || !selectedView(id)) return;
        if (!Confirm("Are you sure?", mbNo, mbYesNo, mrYes)) return;
        guarded([&] { DisplayManager->DeleteView(id); });
        ViewsTree->viewport()->update();
    });
    connect(refresh, &QAction::triggered, this, [this, guarded] {
        if (DisplayManager) guarded([&] { DisplayManager->RefreshViews(); });
    });
    ViewsTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ViewsTree, &QTreeWidget::customContextMenuRequested, this,
            [this, edit, apply, remove](const QPoint& at) {
                // A right click makes the item under the mouse the current one, which is what the
                // actions work on. Over empty space itemAt gives null, so there is no current item
                // and the three view actions are disabled, while Refresh stays available.
                ViewsTree->setCurrentItem(ViewsTree->itemAt(at));
                QTreeWidgetItem* item = ViewsTree->currentItem();
                const bool view = item && item->parent();
                for (QAction* action : {edit, apply, remove})
                    action->setEnabled(view);
                ViewsPopup->popup(ViewsTree->viewport()->mapToGlobal(at) + QPoint(1, 1));
            });
}

// Does nothing for a heading or without a selection. An exception from loading goes to the caller;
// the Apply action catches it with guarded.
void TMainForm::LoadSelectedView() {
    QTreeWidgetItem* item = ViewsTree->currentItem();
    if (!item || !item->parent() || !DisplayManager) return;
    TGUID id;
    if (TryStrToGUID(item->data(0, Qt::UserRole).toString().toStdString(), id)) DisplayManager->LoadView(id);
}

// ---------------------------------------------------------------------------------------------------
// Tours.

void TMainForm::FillTourPopup() {
    StartDisplayTourPopup->clear();
    if (!DisplayManager) return;
    const std::vector<std::string> tours = DisplayManager->GetTourNames();
    if (tours.empty()) {
        StartDisplayTourPopup->addAction("No view change tours")->setEnabled(false);
        return;
    }
    // An index that matches no tour leaves all entries unchecked.
    const int32_t current = DisplayManager->GetCurrentTour();
    for (int32_t i = 0; i < int32_t(tours.size()); ++i) {
        QAction* item = StartDisplayTourPopup->addAction(QString::fromStdString(tours[i]));
        item->setCheckable(true);
        item->setChecked(i == current);
        // The entry carries the tour's position in the list, not its name, so the popup has to be
        // filled again whenever the tours change.
        connect(item, &QAction::triggered, this, [this, i] { StartTour(i); });
    }
}

void TMainForm::StartTour(int32_t index) {
    if (!DisplayManager) return;
    try {
        const bool running = DisplayManager->StartTour(index);
        // The button's check mark follows the manager's answer rather than the click, so it goes
        // out when StartTour reports that no tour is running.
        StartDisplayTourAction->setChecked(running);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}
