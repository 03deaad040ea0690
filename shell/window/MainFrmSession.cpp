// The main window's session: connect and disconnect, the command line, the session lock and power events,
// and the client configuration record kept in the local settings store.
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "comm/QZConfigStorage.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZSysUtils.h"
#include "foundation/UTCTime.h"
#include "shell/window/MainFrm.h"
#include "shell/program/QZSessionLockSource.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZServerWaitLoop.h"

namespace {

// Lower bound for the side panel width that LoadClientConfig restores: a stored 120 becomes 215, a
// stored 300 stays 300.
constexpr int kPropertiesSplitterMinSize = 215;

std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A sub-tree for reading: the item when it is a tree, else a new empty tree (the record stays as it is).
IQZDataPtr ReadTree(const IQZDataPtr& data, std::string_view name) {
    // A null record also gives an empty tree, so callers can read values with their defaults and
    // need no null check.
    if (!data) return CreateQZData();
    const int32_t index = data->IndexOfName(name);
    // The entry found counts only when its name equals the asked one exactly; otherwise the
    // sub-tree is treated as absent.
    if (index < 0 || data->GetName(index) != name) return CreateQZData();
    try {
        // An entry that is null or throws on reading falls through to the empty tree at the end.
        if (IQZDataPtr tree = data->GetQZDataByIndex(index)) return tree;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    return CreateQZData();
}

// The navigation pages in their fixed order (the "Monitors" page is out of the tabs outside Live).
std::vector<QWidget*> NavigationPages(const TMainForm& form) {
    // The position in this list is what the configuration stores as "ActivePageIndex", so
    // reordering the pages would make existing records open a different page. Index 5 means
    // MapsPage whether or not MonitorsPage is among the tabs.
    return {form.CamerasPage,  form.ViewsPage, form.LayoutsPage, form.MonitorsPage,
            form.OptionsPanel, form.MapsPage,  form.PTZPage};
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Command line.

void TMainForm::ConnectTo(const std::string& text) {
    // Text that parses as a GUID is taken as an ID; everything else is taken as a name.
    TGUID id;
    if (TryStrToGUID(text, id))
        ConnectionManager->ConnectByID(id);
    else
        ConnectionManager->ConnectByName(text);
}

bool TMainForm::ParseConnectionParams(bool& playbackRequested) {
    playbackRequested = false;
    // Tested before the "/playback" switch, so a remote monitor module never gets as far as that
    // switch or the login dialog. It skips Arguments[0] and takes the site from Arguments[1].
    if (MonitorModuleFrame && MonitorModuleFrame->IsRemote()) {
        if (Arguments.size() > 1)
            ConnectTo(Arguments[1]);
        else
            ConnectionManager->ConnectDefault();
        // True means that a connect was requested, not that it succeeded; ConnectActionExecute
        // asks IsConnected afterwards.
        return true;
    }
    // The playback form needs four arguments: the switch, the site, the camera and the date-time.
    // Only the first two are used here; StartInPlaybackMode reads the others once the site is
    // connected.
    if (Arguments.size() < 4) return false;
    if (Lower(Arguments[0]) != "/playback") return false;
    playbackRequested = true;
    ConnectTo(Arguments[1]);
    return true;
}

void TMainForm::StartInPlaybackMode() {
    if (Arguments.size() < 4 || !SessionServices || !DisplayManager) return;
    TGUID cameraID;
    // A camera the session services cannot find opens nothing, and no message is shown.
    if (!SessionServices->FindCamera(Arguments[2], cameraID)) return;
    // The date-time in the user's locale format; an unreadable one opens nothing.
    const QString text = QString::fromStdString(Arguments[3]);
    const QLocale locale;
    // Three formats are tried in turn and the first valid result wins: short locale, long locale,
    // ISO. Text that both a locale format and ISO could read is therefore read the locale's way.
    QDateTime local = locale.toDateTime(text, QLocale::ShortFormat);
    if (!local.isValid()) local = locale.toDateTime(text, QLocale::LongFormat);
    if (!local.isValid()) local = QDateTime::fromString(text, Qt::ISODate);
    if (!local.isValid()) return;
    const QDate date = local.date();
    const QTime time = local.time();
    // The date and time fields are packed as local time and turned into UTC only in the call
    // below, which passes UTC to the display manager.
    const TFileTime localTime = EncodeFileTime(date.year(), date.month(), date.day(), time.hour(),
                                               time.minute(), time.second(), time.msec());
    DisplayManager->OpenCameraInPlayback(cameraID, TGUID{}, LocalFileTimeToUTCTime(localTime));
    // The fifth argument is optional. Without "start", in upper or lower case, the camera is
    // opened but PlaybackPlay is not called.
    if (Arguments.size() > 4 && Lower(Arguments[4]) == "start") SessionServices->PlaybackPlay();
}

// ---------------------------------------------------------------------------------------------------
// Connect and disconnect.

namespace {
constexpr const char* kConnectCancelledText = "Connecting cancelled by user.";
} // namespace

// The way to connect is chosen in a fixed order: the command line, then the login kept for
// ReconnectDescID, then the login dialog. An exception in any step is shown to the user and skips
// the steps after it.
void TMainForm::ConnectActionExecute() {
    try {
        // The call also rewrites PlaybackFromCommandLine on each connect, and the display steps
        // further down depend on that value.
        if (!ParseConnectionParams(PlaybackFromCommandLine)) {
            if (IsNullGUID(ReconnectDescID)) {
                ConnectionManager->ConnectWithLoginDialog();
            } else {
                // The login of the previous connection, kept by the connection manager: nothing typed,
                // nothing logged.
                ConnectionManager->ConnectWithLastLogin(ReconnectDescID);
                // Cleared only after the call has returned, so an exception leaves the ID in place
                // for another try. While it is set, Disconnect asks nothing and SessionChange
                // ignores a lock, so it must not outlive the reconnect.
                ReconnectDescID = TGUID{};
            }
        }
        TQZShellSiteConnection primary;
        const bool hasPrimary = ConnectionManager->GetPrimarySite(primary);
        {
            // The components' first loads (the maps) are the connect's last steps: a Cancel in one of their
            // waits cancels the connect, as a Cancel in the site's own lists does, and the calls the
            // components' queued notices make while the box is up end at once.
            const TQZServerWaitOperation operation;
            // The counter is compared before and after, so only a cancel made during
            // InitComponents matters. With 3 before and 3 after the connect goes on; with 4 after
            // it is abandoned.
            const int64_t cancels = ServerWaitCancelCount();
            if (hasPrimary) SessionServices->InitComponents();
            // Without a connection there is nothing to abandon; the code then goes on to the
            // status update and leaves at the IsConnected test.
            if (ServerWaitCancelCount() != cancels && ConnectionManager->IsConnected()) {
                ShowError(kConnectCancelledText);
                AbandonConnect();
                return;
            }
        }
        // Comes before the early return so that the status bar is also brought up to date after a
        // failed connect.
        UpdateConnectionStatus();
        if (!ConnectionManager->IsConnected()) return;
        ConnectAction->setEnabled(false);
        DisconnectAction->setEnabled(true);
        if (DisplayManager) {
            RefillCameraTree();
            if (PlaybackFromCommandLine) {
                StartInPlaybackMode();
            } else if (hasPrimary && primary.SiteID == SiteID) {
                // The saved displays are loaded only when the primary site is the one remembered
                // in SiteID by Disconnect or by the stored configuration. For another site the
                // branch below leaves them unloaded.
                if (Displays) DisplayManager->LoadFromQZData(Displays, false);
                // Disconnect fills SlideShowChannels when a slide show was running and sets it to
                // null otherwise, so this brings back only a show that was interrupted.
                if (SlideShowChannels && SlideShowFrame) {
                    SlideShowFrame->Enter(false);
                    SlideShowFrame->LoadChannels(SlideShowChannels);
                }
            } else {
                // On a different site the slide show is entered again but the former site's
                // channels are not loaded into it.
                if (MainFrame) MainFrame->ClearMonitoringAlarmList();
                if (SlideShowChannels && SlideShowFrame) SlideShowFrame->Enter(false);
            }
            // The start set its layout before any site was connected: a display that nothing filled since
            // shows the site's cameras instead of staying empty.
            if (!PlaybackFromCommandLine) DisplayManager->FillEmptyDisplays();
            StartTour(-1);
        }
        // Disconnect undoes these two steps in reverse: it closes the notify session before the
        // sites are disconnected and frees the sound thread after that.
        SessionServices->CreateSoundThread();
        SessionServices->OpenNotifySession();
        if (MonitorModuleFrame && MonitorModuleFrame->IsRemote())
            SetFullScreen(true);
        else if (MonitorModuleFrame)
            MonitorModuleFrame->RefreshFarMonitors();
        if (MapsTree) MapsTree->RefreshMaps();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// The result is false only when the user or the configuration page refuses. Errors during the
// teardown are logged, and the method still finishes and returns true.
bool TMainForm::Disconnect() {
    const bool connected = ConnectionManager && ConnectionManager->IsConnected();
    bool result = true;
    // A set ReconnectDescID means the disconnect comes from a session lock or suspend, so it must
    // not wait for an answer.
    if (connected && IsNullGUID(ReconnectDescID)) {
        // In this mode the open page decides through ReleaseActivePage, in place of the question;
        // a missing page counts as consent.
        if (Mode == mmSystemConfiguration)
            result = !SystemPage || SystemPage->ReleaseActivePage();
        else
            result = Confirm("Are you sure to disconnect?", mbYes, mbYesNo, mrYes);
    }
    if (!result) return false;

    if (connected) {
        try {
            TQZShellSiteConnection primary;
            // Remembered while the connection can still name its primary site. The next connect
            // compares against it to decide whether the saved displays fit.
            if (ConnectionManager->GetPrimarySite(primary)) SiteID = primary.SiteID;
            if (SessionServices) SessionServices->CloseNotifySession();
            if (DisplayManager) {
                // Must run before ClearAllDisplays, otherwise the record would hold emptied
                // displays.
                Displays = DisplayManager->SaveToQZData();
                if (DisplayManager->IsSlideShowActive() && SlideShowFrame) {
                    // The channels are saved before the slide show is left, for the next connect
                    // to load.
                    SlideShowChannels = SlideShowFrame->SaveChannels();
                    SlideShowFrame->Leave();
                } else {
                    // Drops the channels of an earlier slide show, so the next connect does not
                    // reopen a show that was not running this time.
                    SlideShowChannels = nullptr;
                }
                DisplayManager->ClearAllDisplays();
                DisplayManager->SetLayoutOnAllDisplays(
                    LayoutCatalogue ? LayoutCatalogue->GetSinglePaneLayoutID() : TGUID{}, false);
            }
        } catch (const std::exception& e) {
            DebugPrint("Error during disconnecting: " + std::string(e.what()));
        }
    }
    // A separate try block, so that a failure while saving the displays above does not skip the
    // disconnect. It also runs when nothing was connected.
    try {
        if (EventViewPage) EventViewPage->ClearAllResults();
        if (ConnectionManager) ConnectionManager->DisconnectAll();
        if (SessionServices) SessionServices->DoneComponents();
    } catch (const std::exception& e) {
        DebugPrint("Error during disconnecting, cannot disconnect from site: " + std::string(e.what()));
    }
    UpdateConnectionStatus();
    try {
        if (SessionServices) SessionServices->FreeSoundThread();
    } catch (const std::exception& e) {
        DebugPrint("Cannot terminate SoundThread during disconnecting: " + std::string(e.what()));
    }
    // Reached after the logged errors above too, so the two actions still switch over to the
    // disconnected state.
    ConnectAction->setEnabled(true);
    DisconnectAction->setEnabled(false);
    RefillCameraTree();
    if (MapsTree) MapsTree->Clear();
    return true;
}

// Unlike Disconnect, this does not touch SiteID, Displays or SlideShowChannels, so a later connect
// to the remembered site can still restore them. The notify session and sound thread need no
// closing, because ConnectActionExecute starts them only after its cancel check.
void TMainForm::AbandonConnect() {
    try {
        if (ConnectionManager) ConnectionManager->DisconnectAll();
        if (SessionServices) SessionServices->DoneComponents();
    } catch (const std::exception& e) {
        DebugPrint("Error during disconnecting, cannot disconnect from site: " + std::string(e.what()));
    }
    UpdateConnectionStatus();
    ConnectAction->setEnabled(true);
    DisconnectAction->setEnabled(false);
    RefillCameraTree();
    if (MapsTree) MapsTree->Clear();
}

void TMainForm::UpdateConnectionStatus() {
    try {
        TQZShellSiteConnection primary;
        // All conditions must hold, so a connection whose primary site is offline is shown as
        // disconnected. GetPrimarySite comes last and fills the record used for the texts below.
        const bool connected = ConnectionManager && ConnectionManager->IsConnected() &&
                               ConnectionManager->IsPrimarySiteOnline() &&
                               ConnectionManager->GetPrimarySite(primary);
        m_shownOnline = connected;
        QStyle* style = QApplication::style();
        ConnectionStatusImage->setProperty("imageIndex", connected ? 0 : 1);
        ConnectionStatusImage->setPixmap(
            style->standardIcon(connected ? QStyle::SP_DialogApplyButton : QStyle::SP_DialogCancelButton)
                .pixmap(16, 14));
        ConnectionStatusImage->setToolTip(connected ? "Connected" : "Disconnected");
        if (connected) {
            // For the name "Office", host "nvr1" and port 80 the panel reads "Office (nvr1:80)".
            StatusPanels[1]->setText(QString::fromStdString(
                Format("%s (%s:%d)", {primary.Name, primary.ServerHost, primary.ServerPort})));
            StatusPanels[2]->setText(QString::fromStdString(ConnectionManager->GetLoginName()));
        } else {
            StatusPanels[1]->setText("Disconnected");
            StatusPanels[2]->clear();
        }
        ConnectionStatusImage->hide();
        // QWidget::repaint draws at once instead of in a later pass of the event loop, so the bar
        // is redrawn before this method returns.
        StatusBar->repaint();
        ConnectionStatusImage->show();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// ---------------------------------------------------------------------------------------------------
// Session lock and power events.

void TMainForm::SessionChange(uint32_t code) {
    try {
        if (code == WTS_SESSION_LOCK) {
            TQZShellSiteConnection primary;
            // The null test makes repeated notices harmless: a query suspend (0) followed by a
            // suspend (4) disconnects on the first, and the second finds the ID set and does
            // nothing.
            if (IsNullGUID(ReconnectDescID) && ConnectionManager &&
                ConnectionManager->GetPrimarySite(primary)) {
                // Set before Disconnect is called, since the set ID is what suppresses its
                // question.
                ReconnectDescID = ConnectionManager->GetLastDescriptionID();
                Disconnect();
            }
        } else if (code == WTS_SESSION_UNLOCK) {
            // Queued, so the reconnect, which may show windows and wait, runs from the event loop
            // and not inside the system notice. Without a remembered ID an unlock does nothing.
            if (!IsNullGUID(ReconnectDescID))
                QMetaObject::invokeMethod(
                    this, [this] { ReconnectAfterUnlock(); }, Qt::QueuedConnection);
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TMainForm::ReconnectAfterUnlock() {
    // Tested again because an unlock and a resume can each queue a call before the first one runs.
    // Once the kept login has been used the ID is null, and the second call ends here instead of
    // opening the login dialog.
    if (!IsNullGUID(ReconnectDescID)) ConnectActionExecute();
}

bool TMainForm::PowerEvent(uint32_t eventCode) {
    switch (eventCode) {
    case 0: // query suspend
    case 4: // suspend
        // A suspend is handled as a session lock: the site is disconnected before the machine
        // sleeps and its ID is kept for the resume.
        SessionChange(WTS_SESSION_LOCK);
        return true;
    // The suspend was refused, but code 0 may already have disconnected the site, so the
    // connection is brought back as after a resume.
    case 2: // query suspend failed
    case 6: // resume critical
    case 7: // resume suspend
        SessionChange(WTS_SESSION_UNLOCK);
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------------
// Stored client configuration.

void TMainForm::StoreClientConfig() {
    if (!LocalConfig) return;
    try {
        {
            TQZStorageAccess access(*LocalConfig, "Client", TQZStorageAccess::Write);
            // Removes everything stored under "Client" first, so keys that are no longer written
            // do not linger.
            access->Clear();
            access->SetQZData("ClientConfig", SaveClientConfig());
        }
        // The write access ends with the block above, before the store is saved.
        LocalConfig->Save();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TMainForm::RestoreClientConfig() {
    if (!LocalConfig) return;
    IQZDataPtr config;
    {
        TQZStorageAccess access(*LocalConfig, "Client", TQZStorageAccess::Read);
        // A missing record arrives as an empty tree, so LoadClientConfig also runs on a first
        // start and falls back to its defaults.
        config = ReadTree(access.Data(), "ClientConfig");
        LoadClientConfig(config);
    }
}

IQZDataPtr TMainForm::SaveClientConfig() {
    IQZDataPtr config = CreateQZData();
    // Taken from the field, not from the current connection; Disconnect is what copies the
    // connected site's ID and displays into the fields stored here.
    config->SetGUID("SiteID", SiteID);
    IQZDataPtr form = config->SetNewQZData("Form");
    // The bounds to return to, not those that fill the screen: a maximized window whose normal
    // size is 1200 x 800 stores 1200 x 800. In full screen mode they come from SavedBounds.
    const QRect bounds =
        (isMaximized() || isFullScreen()) ? (FullScreen ? SavedBounds : normalGeometry()) : geometry();
    form->SetInteger("Left", bounds.left());
    form->SetInteger("Top", bounds.top());
    form->SetInteger("Width", bounds.width());
    form->SetInteger("Height", bounds.height());
    if (SystemPage) form->SetInteger("ControlTreePanelWidth", SystemPage->GetTreePanelWidth());
    // In full screen mode the maximized state, the side panel and the alarm list are stored from
    // their Saved fields, because the current state is not the one to restore.
    form->SetBoolean("Maximized", FullScreen ? SavedMaximized : isMaximized());

    IQZDataPtr navigation = config->SetNewQZData("NavigationPanel");
    navigation->SetBoolean("Visible", FullScreen ? SavedPropertiesVisible : !PropertiesPanel->isHidden());
    navigation->SetInteger("Width", PropertiesPanel->width());
    const auto pages = NavigationPages(*this);
    // Looked up by widget rather than by tab number, which shifts when MonitorsPage is out of the
    // tabs. A current page that is not in the list is stored as 0.
    const auto active = std::find(pages.begin(), pages.end(), NavigationPanel->currentWidget());
    navigation->SetInteger("ActivePageIndex", active == pages.end() ? 0 : int32_t(active - pages.begin()));
    navigation->SetInteger("LayoutTabIndex", LayoutCatalogue ? LayoutCatalogue->GetTabIndex() : 0);
    navigation->SetInteger("CamerasFirstColumnSize", CameraTree ? CameraTree->GetFirstColumnWidth() : 100);

    IQZDataPtr alarms = config->SetNewQZData("AlarmPanel");
    alarms->SetBoolean("Visible",
                       FullScreen ? SavedAlarmListVisible : MainFrame && MainFrame->IsAlarmListVisible());
    alarms->SetInteger("Height", MainFrame ? MainFrame->GetAlarmListHeight() : 0);

    // The key is left out when there is no record; LoadClientConfig relies on its absence to set
    // Displays to null.
    if (Displays) config->SetQZData("Displays", Displays);
    if (BandwidthFrame) {
        IQZDataPtr bandwidth = BandwidthFrame->SaveToQZData();
        config->SetQZData("BandwidthConfig", bandwidth ? bandwidth : CreateQZData());
    }
    IQZDataPtr sort = CameraTree ? CameraTree->SaveToQZData() : nullptr;
    config->SetQZData("CameraTreeView", sort ? sort : CreateQZData());
    if (DisplayManager) {
        IQZDataPtr tours = DisplayManager->SaveTours();
        config->SetQZData("DisplayTours", tours ? tours : CreateQZData());
    }
    return config;
}

void TMainForm::LoadClientConfig(const IQZDataPtr& config) {
    // A record without the key gives a null ID.
    SiteID = config->GetGUIDOrNull("SiteID");

    IQZDataPtr form = ReadTree(config, "Form");
    // A missing value counts as maximized, so with an empty record the window keeps its present
    // geometry.
    if (!form->GetBoolean("Maximized", true)) {
        // Read before showNormal can change it; it supplies each coordinate the record lacks.
        const QRect current = geometry();
        showNormal();
        setGeometry(form->GetInteger("Left", current.left()), form->GetInteger("Top", current.top()),
                    form->GetInteger("Width", current.width()), form->GetInteger("Height", current.height()));
    }
    if (SystemPage) SystemPage->SetTreePanelWidth(form->GetInteger("ControlTreePanelWidth", 185));
    // Without live monitoring the rest of the record is ignored, and Displays and ActivePageIndex
    // keep their values.
    if (!MonitoringAllowed) return;

    IQZDataPtr navigation = ReadTree(config, "NavigationPanel");
    PropertiesPanel->setVisible(navigation->GetBoolean("Visible", !PropertiesPanel->isHidden()));
    const int width =
        std::max(kPropertiesSplitterMinSize, navigation->GetInteger("Width", PropertiesPanel->width()));
    PropertiesPanel->resize(width, PropertiesPanel->height());
    // The display area gets what is left: a splitter of 1000 with a panel of 215 leaves 785. If
    // the splitter is narrower than the panel, the rest is 0 and not negative.
    PropertiesSplitter->setSizes({width, std::max(0, PropertiesSplitter->width() - width)});
    const auto pages = NavigationPages(*this);
    ActivePageIndex = navigation->GetInteger("ActivePageIndex", 0);
    // The valid range is 0 to 6, and the page must also be in the tabs at the moment. Index 3
    // without the "Monitors" tab leaves the current page open, while ActivePageIndex keeps the
    // stored 3.
    if (ActivePageIndex >= 0 && ActivePageIndex < int32_t(pages.size()) &&
        NavigationPanel->indexOf(pages[ActivePageIndex]) >= 0)
        NavigationPanel->setCurrentWidget(pages[ActivePageIndex]);
    if (LayoutCatalogue) {
        const int32_t tab = navigation->GetInteger("LayoutTabIndex", 0);
        // A tab that does not exist falls back to the first: a stored 4 with three tabs selects 0.
        LayoutCatalogue->SetTabIndex(tab >= 0 && tab < LayoutCatalogue->GetTabCount() ? tab : 0);
    }
    if (CameraTree)
        CameraTree->SetFirstColumnWidth(
            navigation->GetInteger("CamerasFirstColumnSize", CameraTree->GetFirstColumnWidth()));
    ShowMonitorModulePanel(!MonitorModulePanel->isHidden());

    IQZDataPtr alarms = ReadTree(config, "AlarmPanel");
    if (MainFrame) {
        MainFrame->SetAlarmListVisible(alarms->GetBoolean("Visible", MainFrame->IsAlarmListVisible()));
        MainFrame->SetAlarmListHeight(alarms->GetInteger("Height", MainFrame->GetAlarmListHeight()));
    }

    // Tested here because ReadTree returns an empty tree for a missing key, whereas
    // ConnectActionExecute needs a null Displays to know that there is nothing to load.
    if (config->IndexOfName("Displays") >= 0 &&
        config->GetName(config->IndexOfName("Displays")) == "Displays") {
        Displays = ReadTree(config, "Displays");
        // Skipped for a playback start from the command line, where StartInPlaybackMode opens the
        // camera instead.
        if (DisplayManager && !PlaybackFromCommandLine) DisplayManager->LoadFromQZData(Displays, true);
    } else {
        Displays = nullptr;
    }
    // The older spelling of the key is taken over under the current one.
    const int32_t oldIndex = config->IndexOfName("BandwithConfig");
    if (oldIndex >= 0 && config->GetName(oldIndex) == "BandwithConfig") {
        const int32_t current = config->IndexOfName("BandwidthConfig");
        // When both spellings exist, the entry under the current one is deleted first, so the
        // older entry's value wins and the rename meets no duplicate. The rename goes by name, so
        // indexes shifted by the deletion do not matter.
        if (current >= 0 && config->GetName(current) == "BandwidthConfig") config->Delete(current);
        config->RenameByName("BandwithConfig", "BandwidthConfig");
    }
    // Must follow the rename, or a record with the older spelling would be read as empty.
    if (BandwidthFrame) BandwidthFrame->LoadFromQZData(ReadTree(config, "BandwidthConfig"));
    if (CameraTree) CameraTree->LoadFromQZData(ReadTree(config, "CameraTreeView"));
    if (DisplayManager) DisplayManager->LoadTours(ReadTree(config, "DisplayTours"));
}
