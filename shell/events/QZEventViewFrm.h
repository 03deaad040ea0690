#pragma once
// The page of the Alarm Events mode: a connected site and a time interval chosen in its header, a query
// started and stopped there with its progress, and the eight event query pages as its tabs, which run the
// queries and show their results.
#include <QDateTime>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "comm/QZSiteConnection.h"
#include "shell/events/QZEventQueryFrames.h"
#include "uikit/QZControlFrame.h"

class QAction;
class QCheckBox;
class QDateEdit;
class QProgressBar;
class QSpinBox;
class QTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;

QZ_EXCEPTION_CLASS(EQZEventViewFrame, QZException)

// What the page needs of the program: the connected sites and their changes, and the live engine's bandwidth
// limit. The default goes to the process's connection manager and live video engine.
class IQZEventViewSites {
  public:
    virtual ~IQZEventViewSites() = default;
    virtual std::vector<IQZSiteConnectionPtr> GetConnectedSiteConnections() = 0;
    // Nil when the site is not connected.
    virtual IQZSiteConnectionPtr GetSiteConnection(const TGUID& siteID) = 0;
    // Site changes (kind 1 connected, 4 disconnected, 5 changed), on any thread.
    virtual void Subscribe(std::function<void(const TGUID& siteID, uint8_t kind)> handler) = 0;
    virtual void Unsubscribe() = 0;
    // -1: not limited.
    virtual int32_t GetBandwidthLimit() = 0;
};
using IQZEventViewSitesPtr = std::shared_ptr<IQZEventViewSites>;
IQZEventViewSitesPtr CreateProgramEventViewSites();

// Whether a finished query's result may be shown: "" when so, else the error ("Could not find any event." for
// none, "Invalid event time" when the first event lies before the start or the last not before the end; what
// went wrong is also logged).
std::string CheckEventQueryResult(int32_t count, TUTCTime first, TUTCTime last, TUTCTime start, TUTCTime end);

class TQZEventViewFrame : public TQZControlTabFrame {
    Q_OBJECT
  public:
    // sites nil: the program's.
    TQZEventViewFrame(const std::string& caption, QWidget* parent = nullptr,
                      IQZEventViewSitesPtr sites = nullptr);
    ~TQZEventViewFrame() override;

    // Every page drops its result; errors are shown.
    void ClearResults();
    // The connection of the site selected in the list; nil when none.
    IQZSiteConnectionPtr GetSelectedSiteConnection();
    // Rebuilds the site list and selects the remembered site, else the first. The pages are prepared for the
    // selected site and their trees filled when it is another site than the one they have, or always when
    // reloadPages (the operator's "&Refresh"): a site that connects while another stays selected leaves the
    // pages' lists as they are.
    void RefreshSites(bool reloadPages = true);
    void StartQuery();
    void StopQuery();
    // The running query's notices, on the UI thread: finished, or progress with its position.
    void QueryFinished();
    void QueryProgress(int32_t position);
    // A site change from the connection manager, on the UI thread.
    void SiteChanged(const TGUID& siteID, uint8_t kind);

    IQZEventQueryPtr GetRunningQuery();
    // Sets the pickers to the day up to now (NowProc). Showing the page does so again until the user has
    // changed a picker, so the end is never left at the time the page was made.
    void ResetInterval();

    std::function<QDateTime()> NowProc;

    QDateEdit* StartDatePicker = nullptr;
    QTimeEdit* StartTimePicker = nullptr;
    QDateEdit* EndDatePicker = nullptr;
    QTimeEdit* EndTimePicker = nullptr;
    QSpinBox* CacheEventCountSpinEdit = nullptr;
    QCheckBox* CompressionCheckBox = nullptr;
    QAction* RefreshSitesAction = nullptr;
    QAction* StartQueryAction = nullptr;
    QAction* StopQueryAction = nullptr;
    QTreeWidget* SitesVST = nullptr;
    QWidget* ProgressPanel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    std::vector<TQZEventQueryPage*> Pages;
    // The pickers as the pages take them.
    IQZDateTimeControlsPtr StartControls, EndControls;
    bool CompressionTouched = false;
    bool IntervalTouched = false;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Prepares every page for the selected site and fills their trees (the detectors asked from the server
    // once for all pages), unless the pages have that site already and again is false.
    void SiteSelectionChanged(bool again = false);

    IQZEventViewSitesPtr m_sites;
    std::mutex m_queryLock;
    IQZEventQueryPtr m_runningQuery;
    QPointer<TQZEventQueryPage> m_queryPage;
    std::shared_ptr<IQZEventQueryReceiver> m_receiver;
    bool m_settingInterval = false;
    // The site the pages were last prepared for (null: none).
    TGUID m_pagesSiteID{};
};

// Makes the page with the caption "&Events" on the panel; an error is shown and nil returned.
TQZEventViewFrame* CreateEventViewFrame(QWidget* panel, IQZEventViewSitesPtr sites = nullptr);
